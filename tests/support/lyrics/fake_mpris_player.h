#pragma once
// A fake MPRIS player (a small Python program on the session bus) for one test: it owns
// org.mpris.MediaPlayer2.<suffix>, plays "Song Title" by "First Artist" and "Second" from
// "Album Name", 215.25 s long, paused at 12.5 s, and obeys Play, Pause, Next and SetPosition.

#include <string>
#include <sys/types.h>

namespace lvx::testing {

// Whether some program owns the name on the session bus.
bool bus_name_has_owner(const std::string& name);

class FakeMprisPlayer {
 public:
  // Starts the player and waits until its name is on the bus.
  FakeMprisPlayer(const std::string& suffix, const std::string& identity);
  ~FakeMprisPlayer();
  FakeMprisPlayer(const FakeMprisPlayer&) = delete;
  FakeMprisPlayer& operator=(const FakeMprisPlayer&) = delete;

  bool running() const { return running_; }
  // Stops the process without ending it: it keeps its bus name but answers nothing.
  void freeze();

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace lvx::testing
