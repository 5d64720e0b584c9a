/*
 * Runs the file store against real files, in a fresh temporary folder for each test. Loads are
 * checked by the value returned, the exact log lines and the files left behind, saves by the bytes
 * on disk. The last two tests put the save under stress: many threads saving into one folder, and
 * a child process killed at random moments while it replaces a file.
 */
#include "app/store/file_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "common/log.h"

namespace lvx {
namespace store_test {

// The record sits in a named namespace together with json_record, so that argument-dependent
// lookup on json::As<Prefs> can find the function.
struct Prefs {
  std::string name = "host";
  std::uint32_t level = 1;
  friend bool operator==(const Prefs&, const Prefs&) = default;
};
inline const auto& json_record(json::As<Prefs>) {
  // Built once and handed out by reference. The name has no default and so must be present in a
  // file; a missing level reads as 1.
  static const json::Record<Prefs> record("Prefs",
      json::field("name", &Prefs::name),
      json::field("level", &Prefs::level).by_default(1u));
  return record;
}

}  // namespace store_test

namespace {

namespace fs = std::filesystem;
using store_test::Prefs;

// A file that is missing also gives an empty string.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class FileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "store_XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer itself, so the string must be writable and
    // afterwards holds the real folder name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sorted because a folder is listed in no particular order. Any leftover, such as "new.json",
  // would show up here.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  // Differs from the defaults of Prefs, "host" and 1, so a result equal to it can be told from a
  // record filled with defaults.
  const Prefs fallback_{"fallback", 9};
};

TEST_F(FileStore, MissingFileGivesTheDefaultWithoutAWord) {
  LogCapture log;
  EXPECT_EQ(load_json_file(dir_ / "prefs.json", fallback_), fallback_);
  // Here the folder is missing as well. It counts as a missing file, and loading does not create
  // the folder.
  EXPECT_EQ(load_json_file(dir_ / "gone" / "prefs.json", fallback_), fallback_);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(files().empty());
}

TEST_F(FileStore, FileThatDoesNotReadIsReportedAndMovedAside) {
  struct Case {
    std::string content;
    std::string reason;
  };
  // The column is where reading stopped: in the duplicate case the second "name" closes at column
  // 20, and null ends at column 4. An empty file and a leading byte order mark count as broken
  // too.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{\"name\": \"a\"}", "expected value at line 1 column 1"},
      {"{\"name\": \"a\"}\n{}", "trailing characters at line 2 column 1"},
      {"null", "invalid type: null, expected struct Prefs at line 1 column 4"},
      {"{\"name\": \"a\", \"name\": \"a\"}", "duplicate field `name` at line 1 column 20"},
      // Not text at all: must not be left for the next save to overwrite.
      {"{\"name\": \"\xff\"}", "the text is not valid UTF-8"},
  };
  const fs::path path = dir_ / "prefs.json";
  for (const Case& c : cases) {
    LogCapture log;
    // Starting again from an empty folder makes each row's copy the first one, so the expected
    // name has no number.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write_bytes(path, c.content);
    EXPECT_EQ(load_json_file(path, fallback_), fallback_) << c.reason;
    // Comparing the whole list also proves that a failure is reported in one line and not twice.
    EXPECT_EQ(log.lines(), std::vector<std::string>{path.string() + " could not be read: " + c.reason +
                                                    "; moved aside as " + (dir_ / "prefs.broken.json").string()});
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(read_bytes(dir_ / "prefs.broken.json"), c.content);
  }
}

TEST_F(FileStore, FileThatCannotBeReadIsReportedAndMovedAside) {
  LogCapture log;
  const fs::path path = dir_ / "prefs.json";
  fs::create_directory(path);  // opens, but every read fails
  EXPECT_EQ(load_json_file(path, fallback_), fallback_);
  // The reason is the system's text for the failed read; the parser has not seen anything yet.
  EXPECT_EQ(log.lines(), std::vector<std::string>{path.string() + " could not be read: Is a directory; moved aside as " +
                                                  (dir_ / "prefs.broken.json").string()});
  // The move is a rename, so it works on a folder just as on a file.
  EXPECT_TRUE(fs::is_directory(dir_ / "prefs.broken.json"));
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileStore, EarlierCopiesMovedAsideAreKeptTheOldestGoingFirst) {
  LogCapture log;
  // Two files in one folder: each has its own series of copies, so both get the name without a
  // number.
  write_bytes(dir_ / "settings.json", "[");
  write_bytes(dir_ / "lineup.json", "]");
  (void)load_json_file(dir_ / "settings.json", fallback_);
  (void)load_json_file(dir_ / "lineup.json", fallback_);
  EXPECT_EQ(read_bytes(dir_ / "settings.broken.json"), "[");
  EXPECT_EQ(read_bytes(dir_ / "lineup.broken.json"), "]");

  // The same file breaking again keeps the first copy: it may hold the only history left.
  write_bytes(dir_ / "settings.json", "{");
  (void)load_json_file(dir_ / "settings.json", fallback_);
  EXPECT_EQ(read_bytes(dir_ / "settings.broken.json"), "[");
  EXPECT_EQ(read_bytes(dir_ / "settings.broken.2.json"), "{");
  ASSERT_EQ(log.lines().size(), 3u);
  EXPECT_EQ(log.lines()[2], (dir_ / "settings.json").string() +
                                " could not be read: EOF while parsing an object at line 1 column 1; moved aside as " +
                                (dir_ / "settings.broken.2.json").string());

  // A few per file; the oldest goes first, and numbers are never reused.
  for (char c : std::string("abcdef")) {
    write_bytes(dir_ / "settings.json", std::string(1, c));
    (void)load_json_file(dir_ / "settings.json", fallback_);
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"lineup.broken.json", "settings.broken.4.json", "settings.broken.5.json",
                                               "settings.broken.6.json", "settings.broken.7.json",
                                               "settings.broken.8.json"}));
  EXPECT_EQ(read_bytes(dir_ / "settings.broken.8.json"), "f");
  EXPECT_EQ(read_bytes(dir_ / "lineup.broken.json"), "]");

  // Names that only look like copies are neither counted nor removed.
  write_bytes(dir_ / "settings.broken.x.json", "mine");
  write_bytes(dir_ / "settings.broken.09.json", "mine");
  write_bytes(dir_ / "settings.json", "g");
  (void)load_json_file(dir_ / "settings.json", fallback_);
  // The next number is one past the highest real copy, 8. Had "09" been read as 9, this would have
  // been 10.
  EXPECT_EQ(read_bytes(dir_ / "settings.broken.9.json"), "g");
  EXPECT_TRUE(fs::exists(dir_ / "settings.broken.x.json"));
  EXPECT_TRUE(fs::exists(dir_ / "settings.broken.09.json"));
  // Copies 4 to 9 are six, one too many, so 4 goes while the two lookalikes above stay.
  EXPECT_FALSE(fs::exists(dir_ / "settings.broken.4.json"));
}

TEST_F(FileStore, FailedMoveAsideIsReportedAndTheFileStays) {
  LogCapture log;
  // The copy's name would be longer than a file name may be.
  const fs::path path = dir_ / (std::string(245, 'p') + ".json");
  write_bytes(path, "{}");
  EXPECT_EQ(load_json_file(path, fallback_), fallback_);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0], path.string() + " could not be read: missing field `name` at line 1 column 2");
  EXPECT_EQ(log.lines()[1], "and could not be moved aside: File name too long");
  // The failed move leaves the content in place, so it can still be rescued by hand.
  EXPECT_EQ(read_bytes(path), "{}");
}

TEST_F(FileStore, GoodFilesReadAsTheirRecord) {
  LogCapture log;
  // Fields may come in any order, and an unknown one is skipped without a report.
  write_bytes(dir_ / "prefs.json", "{\"level\": 4, \"unknown\": [1], \"name\": \"é\"}\n");
  EXPECT_EQ(load_json_file(dir_ / "prefs.json", fallback_), (Prefs{"é", 4}));
  write_bytes(dir_ / "party.json", " \n null \n");
  // For an optional record null is a proper value: the result is empty, not the fallback, and the
  // file is not moved aside.
  EXPECT_EQ(load_json_file(dir_ / "party.json", std::optional<Prefs>(fallback_)), std::nullopt);
  // A reader of the caller's own.
  auto upper_limit = [](std::string_view text) -> Result<Prefs> {
    LVX_TRY_ASSIGN(Prefs p, json::parse<Prefs>(text));
    if (p.level > 5) return Error("level too high");
    return p;
  };
  write_bytes(dir_ / "limits.json", "{\"name\": \"x\", \"level\": 6}");
  // Valid JSON that the reader refuses is treated like a broken file: fallback, report and move.
  EXPECT_EQ(load_json_file(dir_ / "limits.json", fallback_, upper_limit), fallback_);
  // The single line also shows that the two good loads above were silent.
  EXPECT_EQ(log.lines(), std::vector<std::string>{(dir_ / "limits.json").string() + " could not be read: level too high; moved aside as " +
                                                  (dir_ / "limits.broken.json").string()});
}

TEST_F(FileStore, SaveWritesTheFileFormAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(save_json_file(dir_ / "prefs.json", Prefs{"Ann \"A\"", 3}).ok());
  // The file form is indented by two spaces, escapes quotes and has no line break at its end.
  EXPECT_EQ(read_bytes(dir_ / "prefs.json"), "{\n  \"name\": \"Ann \\\"A\\\"\",\n  \"level\": 3\n}");
  ASSERT_TRUE(save_json_file(dir_ / "parties.json", std::vector<Prefs>{}).ok());
  EXPECT_EQ(read_bytes(dir_ / "parties.json"), "[]");
  ASSERT_TRUE(save_json_file(dir_ / "party.json", std::optional<Prefs>()).ok());
  // The counterpart of the null read in the test above: an empty optional is written as null.
  EXPECT_EQ(read_bytes(dir_ / "party.json"), "null");
  EXPECT_EQ(files(), (std::vector<std::string>{"parties.json", "party.json", "prefs.json"}));
  // A writer of the caller's own that fails touches no file.
  auto refuse = [](std::string&, const Prefs&) -> Status { return Error("cannot write that"); };
  Status refused = save_json_file(dir_ / "other.json", Prefs{}, refuse);
  // The writer runs before the file layer is called, so its error comes back unchanged and neither
  // the target nor "new.json" appears.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "cannot write that");
  EXPECT_EQ(files(), (std::vector<std::string>{"parties.json", "party.json", "prefs.json"}));
  EXPECT_EQ(load_json_file(dir_ / "prefs.json", fallback_), (Prefs{"Ann \"A\"", 3}));
}

TEST_F(FileStore, SaveCreatesAFolderThatWasDeleted) {
  const fs::path path = dir_ / "data" / "app" / "prefs.json";
  ASSERT_TRUE(save_json_file(path, Prefs{}).ok());
  // Folders are made anew on each save, so one deleted while the program runs does not stop later
  // saves.
  fs::remove_all(dir_ / "data");
  ASSERT_TRUE(save_json_file(path, Prefs{"again", 2}).ok());
  EXPECT_EQ(load_json_file(path, fallback_), (Prefs{"again", 2}));
}

TEST_F(FileStore, SaveFailuresLeaveTheTargetAsItWas) {
  // A bare name is refused because both the temporary file and the final flush need a folder to
  // work in.
  Status no_folder = save_json_file(fs::path("prefs.json"), Prefs{});
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().text(), "the file has no folder");

  // A target that cannot be replaced: the rename fails, "new.json" keeps the new text.
  const fs::path path = dir_ / "prefs.json";
  // A folder with something in it stands where the file should go; rename refuses to put a file
  // over a folder.
  fs::create_directories(path / "held");
  Status held = save_json_file(path, Prefs{"new", 2});
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error().text(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(path / "held"));
  EXPECT_EQ(read_bytes(dir_ / "new.json"), json::file_text(Prefs{"new", 2}));
  // The next save empties and reuses it.
  fs::remove_all(path);
  // The leftover is opened with truncation, so nothing of the failed save remains in the result.
  ASSERT_TRUE(save_json_file(path, Prefs{"later", 3}).ok());
  EXPECT_EQ(read_bytes(path), json::file_text(Prefs{"later", 3}));
  EXPECT_FALSE(fs::exists(dir_ / "new.json"));

  // A folder that cannot be made.
  write_bytes(dir_ / "plain", "x");
  // The parent is a plain file, so making the folders fails before any file is opened.
  Status blocked = save_json_file(dir_ / "plain" / "prefs.json", Prefs{});
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().text(), "Not a directory");
}

TEST_F(FileStore, SavesFromManyThreadsNeverMixTheirFiles) {
  // All files of a folder share "new.json": without the one save lock they would trade content.
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  // One slot for each thread, so no lock is needed; they are read after the join.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes its own letter 20000 times and its own number, so a file that got
      // another thread's content, or a mix, cannot compare equal.
      Prefs p{std::string(20000, static_cast<char>('a' + t)), static_cast<std::uint32_t>(t)};
      for (int i = 0; i < 30; ++i) {
        Status s = save_json_file(dir_ / ("file" + std::to_string(t) + ".json"), p);
        if (!s.ok()) failures[t] = s.error().text();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], "");
    Prefs back = load_json_file(dir_ / ("file" + std::to_string(t) + ".json"), fallback_);
    EXPECT_EQ(back, (Prefs{std::string(20000, static_cast<char>('a' + t)), static_cast<std::uint32_t>(t)}));
  }
}

TEST_F(FileStore, SaveKilledAtAnyMomentLeavesTheOldOrTheNewFileWhole) {
  const fs::path path = dir_ / "parties.json";
  // About a million characters in the names alone, so a save takes long enough for a kill to land
  // inside it.
  auto make = [](char c) {
    std::vector<Prefs> list;
    for (int i = 0; i < 2000; ++i) list.push_back(Prefs{std::string(500, c), static_cast<std::uint32_t>(i)});
    return list;
  };
  const std::vector<Prefs> a = make('a');
  const std::vector<Prefs> b = make('b');
  // The target must exist before the first kill; otherwise an early one would leave no file to
  // read.
  ASSERT_TRUE(save_json_file(path, a).ok());

  // A fixed seed repeats the same series of delays, though where each kill lands still depends on
  // the machine.
  std::mt19937 rng(12345);
  // Four seconds are enough on an idle machine; a loaded one (or a sanitizer build) gets
  // more time to reach the rounds that make the test mean something.
  const auto start = std::chrono::steady_clock::now();
  // Stops at 150 rounds, or after 4 s once 20 are done, or after 60 s in any case. The check at
  // the end fails a run that timed out with fewer than 20.
  const auto enough = [&](int done) {
    const auto spent = std::chrono::steady_clock::now() - start;
    return done >= 150 || (spent > std::chrono::seconds(4) && done >= 20) || spent > std::chrono::seconds(60);
  };
  int rounds = 0;
  while (!enough(rounds)) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child saves the two lists in turn for ever and so does not fall through into the
    // parent's part of the test.
    if (child == 0) {
      for (bool flip = false;; flip = !flip) (void)save_json_file(path, flip ? a : b);
    }
    // Between 0 and 14.999 ms, so kills fall at different steps of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 15000));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting makes sure the child is gone before the file is read, so no write can still change
    // it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Death by signal shows that the child was still saving and had not ended by itself.
    ASSERT_TRUE(WIFSIGNALED(status));

    // Parsed directly, because load_json_file would move a torn file aside and return a fallback
    // instead of showing the parser's error.
    Result<std::vector<Prefs>> back = json::parse<std::vector<Prefs>>(read_bytes(path));
    ASSERT_TRUE(back.ok()) << "round " << rounds << ": " << back.error().text();
    // Comparing complete lists also catches a file that parses but mixes records of both.
    ASSERT_TRUE(back.value() == a || back.value() == b) << "round " << rounds;
    ++rounds;
  }
  EXPECT_GE(rounds, 20);
}

}  // namespace
}  // namespace lvx
