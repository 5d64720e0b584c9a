#include <cstdio>

#ifndef LVX_VERSION
#define LVX_VERSION "0.0.0"
#endif

int main() {
  std::printf("Lorvane Vudev %s, the karaoke party host\n", LVX_VERSION);
  return 0;
}
