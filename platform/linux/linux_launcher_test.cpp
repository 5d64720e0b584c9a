#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/linux/linux_platform.h"

namespace lvx {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A private default handler for a scheme of our own records the arguments it got.
// The address is full of shell syntax: run through a shell, it would create a file.
TEST(LinuxLauncher, HandsTheAddressOverAsOneArgumentWithoutAShell) {
  const fs::path dir = fs::temp_directory_path() / ("lvx-launcher-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data" / "applications");
  fs::create_directories(dir / "config");
  const fs::path record = dir / "args.txt";
  const fs::path pwned = dir / "pwned";
  const fs::path handler = dir / "handler.sh";
  {
    std::ofstream script(handler);
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << record << ".tmp\nmv " << record
           << ".tmp " << record << "\n";
  }
  fs::permissions(handler, fs::perms::owner_all);
  {
    std::ofstream desktop(dir / "data" / "applications" / "lvxtest.desktop");
    desktop << "[Desktop Entry]\nType=Application\nName=lvxtest\nExec=" << handler.string()
            << " %u\nMimeType=x-scheme-handler/lvxtest;\n";
  }
  {
    std::ofstream list(dir / "config" / "mimeapps.list");
    list << "[Default Applications]\nx-scheme-handler/lvxtest=lvxtest.desktop\n";
  }
  // GIO reads these on first use, which is in this process only here.
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (dir / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

  const std::string uri = "lvxtest://host/x?a=1&b=$(touch " + pwned.string() + ")`touch " + pwned.string() +
                          "`;touch " + pwned.string();
  LinuxLauncher launcher;
  ASSERT_TRUE(launcher.open_uri(uri).ok());
  // The handler runs as a process of its own; give it a bounded while to finish.
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(record));
  EXPECT_EQ(read_file(record), uri + "\n");
  EXPECT_FALSE(fs::exists(pwned));
  fs::remove_all(dir);
}

TEST(LinuxLauncher, AnAddressNoProgramTakesIsAnError) {
  const fs::path dir = fs::temp_directory_path() / ("lvx-launcher-none-" + std::to_string(getpid()));
  fs::create_directories(dir);
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  setenv("XDG_DATA_DIRS", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  LinuxLauncher launcher;
  auto status = launcher.open_uri("lvx-no-such-scheme:anything");
  ASSERT_FALSE(status.ok());
  EXPECT_FALSE(status.error().text().empty());
  fs::remove_all(dir);
}

TEST(LinuxSystemInfo, HostNameIsTheSystems) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(LinuxSystemInfo().host_name(), std::string(name));
}

}  // namespace
}  // namespace lvx
