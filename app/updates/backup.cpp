/*
 * Copies the data folder's JSON files into a folder named after the running version, then thins
 * out the older backups. The target is created first, so it is among the folders counted later,
 * and nothing old is removed until every copy has succeeded. File system calls report through
 * error codes, and a failure that matters ends the work with a Status.
 */
#include "app/updates/backup.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "app/updates/version.h"

namespace lvx {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBackupsKept = 3;

Error file_error(const std::error_code& ec) { return Error(ec.message()); }

}  // namespace

Status back_up_data_files(const fs::path& data_folder) {
  const fs::path root = data_folder / "backup";
  const fs::path target = root / std::string(kProgramVersion);
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return error_with_cause("no room for a backup", file_error(ec));

  fs::directory_iterator entries(data_folder, ec);
  if (ec) return file_error(ec);
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return file_error(ec);
    const fs::directory_entry& entry = *entries;
    const fs::path& path = entry.path();
    if (path.extension() != ".json" || !path.has_filename()) continue;
    // A folder that happens to be named like a JSON file is not a stored file.
    // A link to nothing is skipped too.
    std::error_code type_ec;
    const bool regular = entry.is_regular_file(type_ec);
    if (type_ec && type_ec != std::errc::no_such_file_or_directory) return file_error(type_ec);
    if (!regular) continue;
    fs::copy_file(path, target / path.filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) return error_with_cause("a file could not be copied", file_error(ec));
  }
  // A failed increment turns the iterator into the end one, so the loop stops and the error shows
  // up only here.
  if (ec) return file_error(ec);

  struct Backup {
    fs::path path;
    std::optional<fs::file_time_type> modified;  // none: unreadable, sorts first
  };
  std::vector<Backup> backups;
  fs::directory_iterator folders(root, ec);
  if (ec) return file_error(ec);
  for (const fs::directory_iterator end; folders != end; folders.increment(ec)) {
    if (ec) return file_error(ec);
    std::error_code time_ec;
    const fs::file_time_type modified = folders->last_write_time(time_ec);
    backups.push_back({folders->path(), time_ec ? std::nullopt : std::optional(modified)});
  }
  if (ec) return file_error(ec);

  std::stable_sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) {
    // Entries without a time count as oldest; two of them compare equal, which keeps the ordering
    // strict as the sort requires.
    if (!a.modified || !b.modified) return !a.modified && b.modified;
    return *a.modified < *b.modified;
  });
  // Five backups give a surplus of 2. With two, the unsigned subtraction would wrap, hence the
  // test.
  const std::size_t surplus = backups.size() > kBackupsKept ? backups.size() - kBackupsKept : 0;
  for (std::size_t i = 0; i < surplus; ++i) {
    // Overwriting files does not renew a folder's time, so the target can sort among the oldest.
    // Skipping it removes no other in its place, so four backups can stay.
    if (backups[i].path == target) continue;
    fs::remove_all(backups[i].path, ec);
    if (ec) return error_with_cause("an old backup could not be removed", file_error(ec));
  }
  return ok_status();
}

}  // namespace lvx

