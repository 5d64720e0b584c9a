// The six stored files through the file store: what a save leaves on disk, what a load
// gives back, and the defaults when a file is missing or does not read.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/records/files.h"
#include "app/records/samples.h"
#include "common/log.h"

namespace lvx {
namespace {

// Gives each test a folder of its own, named after the running test, so that tests do not see each
// other's files.
class StoredFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = std::filesystem::path(::testing::TempDir()) /
            ("records_files_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Removes what an interrupted run may have left. The folder is not created again, so a test's
    // first save has to make it.
    std::filesystem::remove_all(data_);
  }
  void TearDown() override { std::filesystem::remove_all(data_); }

  // Binary mode keeps line ends as they are on disk, which the exact comparisons need. A missing
  // file reads as an empty string.
  std::string read(const char* name) const {
    std::ifstream in(data_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Creates the folder first, because SetUp leaves none and an ofstream does not make directories.
  void put(const char* name, std::string_view text) const {
    std::filesystem::create_directories(data_);
    std::ofstream(data_ / name, std::ios::binary) << text;
  }

  std::filesystem::path data_;
};

// All six saves come before the first load, so two files sharing one name would show up as a wrong
// record.
TEST_F(StoredFiles, EachFileSavesAndLoadsBack) {
  ASSERT_TRUE(save_settings_file(data_, samples::settings()).ok());
  ASSERT_TRUE(save_lineup_file(data_, samples::lineup()).ok());
  ASSERT_TRUE(save_songs_file(data_, samples::tunings()).ok());
  ASSERT_TRUE(save_party_file(data_, samples::party()).ok());
  ASSERT_TRUE(save_parties_file(data_, samples::past_parties()).ok());
  ASSERT_TRUE(save_rooms_file(data_, samples::rooms()).ok());
  EXPECT_EQ(load_settings_file(data_), samples::settings());
  EXPECT_EQ(load_lineup_file(data_), samples::lineup());
  EXPECT_EQ(load_songs_file(data_), samples::tunings());
  EXPECT_EQ(load_party_file(data_), samples::party());
  EXPECT_EQ(load_parties_file(data_), samples::past_parties());
  EXPECT_EQ(load_rooms_file(data_), samples::rooms());
  // The save went through an optional; it must leave the same bytes as writing the plain party.
  EXPECT_EQ(read("party.json"), write_party(samples::party()));
  EXPECT_EQ(read("lineup.json"), write_lineup(samples::lineup()));
}

TEST_F(StoredFiles, NoOpenPartyIsNull) {
  ASSERT_TRUE(save_party_file(data_, std::nullopt).ok());
  EXPECT_EQ(read("party.json"), "null");
  EXPECT_EQ(load_party_file(data_), std::nullopt);
  ASSERT_TRUE(save_parties_file(data_, {}).ok());
  EXPECT_EQ(read("parties.json"), "[]");
}

TEST_F(StoredFiles, MissingFilesGiveTheDefaultsSilently) {
  LogCapture log;
  EXPECT_EQ(load_settings_file(data_), Settings::defaults());
  EXPECT_FALSE(load_settings_file(data_).guided);
  EXPECT_EQ(load_lineup_file(data_), Lineup{});
  EXPECT_TRUE(load_songs_file(data_).empty());
  EXPECT_EQ(load_party_file(data_), std::nullopt);
  EXPECT_TRUE(load_parties_file(data_).empty());
  EXPECT_TRUE(load_rooms_file(data_).empty());
  // Missing files are the normal state of a first start, so not one of the loads above may log a
  // line.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(StoredFiles, AFileThatDoesNotReadIsReportedAndGivesTheDefault) {
  LogCapture log;
  // The stored words are lower-case, so the capital letter alone makes this variant unknown.
  put("settings.json", R"({"theme":"Club"})");
  EXPECT_EQ(load_settings_file(data_), Settings::defaults());
  // The folder `..` is the fault under test: joined to a path it would climb out of its parent.
  // One bad member costs the whole list.
  put("rooms.json", R"([{"code":"abcdefghijk2","opened":1,"folder":"..","ended":2,"recap":{"name":"P","songs":0,"singers":0,"loudest":[]},"told":false}])");
  EXPECT_TRUE(load_rooms_file(data_).empty());
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[0].find("settings.json could not be read: unknown variant `Club`"), std::string::npos);
  EXPECT_NE(log.lines()[1].find("rooms.json could not be read: invalid value: string \"..\", expected a folder name"),
            std::string::npos);
  // The unreadable file no longer stands under its own name, so a later save cannot overwrite it.
  EXPECT_FALSE(std::filesystem::exists(data_ / "settings.json"));
}

}  // namespace
}  // namespace lvx
