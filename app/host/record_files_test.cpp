/*
 * Checks that the line, a song's tuning and the settings survive a restart, using real files in a
 * temporary folder. One host makes the changes and saves them, then a second host over the same
 * folder has to read them back.
 */
#include "app/host/record_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/host/host.h"
#include "common/json_reader.h"
#include "common/log.h"
#include "tests/support/host/host_rig.h"

namespace lvx {
namespace {

// The process id keeps test runs going on at the same time apart, and clearing first removes what
// an earlier run with the same id left.
std::filesystem::path fresh_folder(const char* name) {
  auto path = std::filesystem::temp_directory_path() / ("lvx-host-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

class NothingPlays final : public NowPlayingWatcher {
 public:
  NowPlaying snapshot() const override { return {}; }
  void stop() override {}
};

std::shared_ptr<Host> host_over(testing::HostRig& rig, DataFolderFiles& files, const std::filesystem::path& data) {
  HostServices services{rig.sound, files, rig.player, rig.spotify, std::make_shared<testing::NoLyrics>(),
                        [](std::shared_ptr<LyricsCache>) -> std::unique_ptr<NowPlayingWatcher> {
                          return std::make_unique<NothingPlays>();
                        },
                        {}, PlayerProgram{}};
  return create_host(rig.sim.platform(), std::move(services), data);
}

TEST(DataFolderFiles, TheLineTuningsAndSettingsComeBackFromTheirFilesAfterARestart) {
  const auto data = fresh_folder("restart");
  testing::HostRig rig;
  DataFolderFiles files;
  {
    auto host = host_over(rig, files, data);
    ASSERT_TRUE(host->line_state->line_add("Anna", std::nullopt, testing::wish_for("1111111111111111111111",
                                                                                 testing::query("Blue Sky", "Ann Lee", 1))));
    host->line_state->save_song_tuning("Blue Sky", "Ann Lee", TuningPatch{-3, std::nullopt});
    auto patch = json::parse_value(R"({"theme": "disco", "pauseSeconds": 500})");
    ASSERT_TRUE(patch.ok());
    ASSERT_TRUE(change_settings(*host, *patch).ok());
    // Saves before the scope drops this host; the one created next shares only the rig, the files
    // object and the folder with it.
    host_tick_and_save(*host);
  }
  auto again = host_over(rig, files, data);
  EXPECT_EQ(settings_copy(*again).theme, Theme::Disco);
  EXPECT_EQ(settings_copy(*again).pauseSeconds, 120u);  // clamped
  const auto ahead = again->line_state->entries_ahead();
  ASSERT_EQ(ahead.size(), 1u);
  EXPECT_EQ(ahead[0].singer, "Anna");
  // The tuning is found under the lower-case title and artist joined by a newline. The patch set
  // only -3, so the other value reads 1.0.
  EXPECT_EQ(again->line_state->song_tuning("blue sky\nann lee"), (Tuning{-3, 1.0f}));

  auto unknown = json::parse_value(R"({"loudness": 1})");
  ASSERT_TRUE(unknown.ok());
  // A patch with an unknown setting is refused with an error rather than ignored.
  EXPECT_FALSE(change_settings(*again, *unknown).ok());
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace lvx
