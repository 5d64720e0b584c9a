/*
 * Runs the backup on a real temporary folder and checks what lies under "backup" afterwards. The
 * fixture gives each test its own folder and can plant backups with a chosen age, since the
 * pruning goes by the folders' modification times. The expected names count on "0.4.0" being the
 * running version.
 */
#include "app/updates/backup.h"

#include <gtest/gtest.h>

#include <set>

#include "app/updates/release_fixture.h"
#include "tests/support/test_certificate.h"

namespace lvx {
namespace {

namespace fs = std::filesystem;
using testing::read_whole_file;
using testing::write_whole_file;

// A set, because a directory is listed in no fixed order.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class BackupTest : public ::testing::Test {
 protected:
  fs::path data() const { return dir_.path(); }
  fs::path backup() const { return dir_.path() / "backup"; }

  // An older backup folder, modified `age` hours ago.
  void old_backup(const std::string& version, int age) {
    fs::create_directories(backup() / version);
    write_whole_file(backup() / version / "settings.json", "{}");
    // The time is set last: creating the file inside renews the folder's own time.
    fs::last_write_time(backup() / version, fs::file_time_type::clock::now() - std::chrono::hours(age));
  }

  testing::TempDir dir_;
};

TEST_F(BackupTest, CopiesTheJsonFilesOnly) {
  write_whole_file(data() / "settings.json", R"({"theme":"neon"})");
  write_whole_file(data() / "lineup.json", "[]");
  write_whole_file(data() / "notes.txt", "not a stored file");
  // The extension is compared with its case, so this one is passed over.
  write_whole_file(data() / "OLD.JSON", "not ours either");
  fs::create_directories(data() / "2026-12-24 Party");
  write_whole_file(data() / "2026-12-24 Party" / "1.jpg", "jpeg");
  // Only the top level is walked, so a JSON file further down is left out.
  write_whole_file(data() / "2026-12-24 Party" / "inner.json", "{}");
  // A folder named like a stored file, and a link to nothing, must not stop the backup.
  fs::create_directories(data() / "odd.json");
  fs::create_symlink(data() / "gone", data() / "dangling.json");

  auto status = back_up_data_files(data());
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ(names_in(backup()), (std::set<std::string>{"0.4.0"}));
  EXPECT_EQ(names_in(backup() / "0.4.0"), (std::set<std::string>{"settings.json", "lineup.json"}));
  EXPECT_EQ(read_whole_file(backup() / "0.4.0" / "settings.json"), R"({"theme":"neon"})");
}

TEST_F(BackupTest, ASecondBackupOfTheSameVersionReplacesItsCopies) {
  write_whole_file(data() / "settings.json", "first");
  ASSERT_TRUE(back_up_data_files(data()).ok());
  write_whole_file(data() / "settings.json", "second");
  ASSERT_TRUE(back_up_data_files(data()).ok());
  EXPECT_EQ(read_whole_file(backup() / "0.4.0" / "settings.json"), "second");
}

TEST_F(BackupTest, KeepsTheThreeMostRecentlyModifiedBackups) {
  write_whole_file(data() / "settings.json", "{}");
  old_backup("0.3.0", 1);
  old_backup("0.1.0", 30);
  old_backup("0.2.0", 20);
  // Now there are four folders, one more than is kept, and 0.1.0 at 30 hours is the oldest.
  ASSERT_TRUE(back_up_data_files(data()).ok());
  EXPECT_EQ(names_in(backup()), (std::set<std::string>{"0.2.0", "0.3.0", "0.4.0"}));

  // A fourth older one arriving later: the oldest goes, the running version's stays.
  old_backup("0.0.9", 40);
  ASSERT_TRUE(back_up_data_files(data()).ok());
  EXPECT_EQ(names_in(backup()), (std::set<std::string>{"0.2.0", "0.3.0", "0.4.0"}));
}

TEST_F(BackupTest, TheRunningVersionsFolderIsNeverRemovedEvenWhenOldest) {
  // No file to copy, so the folder keeps its old time.
  old_backup("0.4.0", 100);
  old_backup("0.3.0", 1);
  old_backup("0.2.0", 2);
  old_backup("0.1.0", 3);
  // Sorted from the oldest, the order is 0.4.0, 0.1.0, 0.2.0, 0.3.0 and the surplus is 1. That one
  // place falls on the running version, which is skipped, so all four stay.
  ASSERT_TRUE(back_up_data_files(data()).ok());
  EXPECT_EQ(names_in(backup()), (std::set<std::string>{"0.1.0", "0.2.0", "0.3.0", "0.4.0"}));
}

TEST_F(BackupTest, NoRoomForABackupIsAnError) {
  write_whole_file(data() / "settings.json", "{}");
  // A plain file under this name makes creating the folders fail before anything is copied.
  write_whole_file(data() / "backup", "a file where the folder belongs");
  auto status = back_up_data_files(data());
  ASSERT_FALSE(status.ok());
  // The front of the chain is the outer message; the system's own text is its cause.
  EXPECT_EQ(status.error().chain().front(), "no room for a backup");
  EXPECT_EQ(read_whole_file(data() / "backup"), "a file where the folder belongs");
}

}  // namespace
}  // namespace lvx
