#pragma once
// The guests' photos on disk: one folder per party under the data folder's "photos", one
// file per photo named by its id and ".jpg". A photo is written under its ".new" name and
// then renamed, so a ".jpg" file always holds a whole photo.
//
// Threads: only the housekeeping writes and deletes photo files; commands and the view
// publisher read them from other threads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/doors/doors.h"
#include "common/result.h"

namespace lvx {

inline constexpr std::size_t kMaxPhotoFileBytes = 2'000'000;

// The payload of save_photo's refusals for what the bytes hold: too big, or not a photo.
struct PhotoContentRefused {};

// The folder name of a new party: safe on any file system and not used by another party.
std::string sanitize_file_name(std::string_view name, DoorsStore& store);
bool folder_name_taken(DoorsStore& store, std::string_view name);
bool room_uses_folder(LeftRooms& rooms, std::string_view name);

// The folder of the open party or of a past party with that opened time.
std::optional<std::filesystem::path> photo_folder(DoorsStore& store, std::uint64_t opened);
// For the commands: none when there is no such party.
Result<std::filesystem::path> photo_folder(Host& host, std::uint64_t opened);

Status save_photo(const std::filesystem::path& folder, std::uint32_t id, std::string_view bytes);
Result<std::string> read_photo(const std::filesystem::path& folder, std::uint32_t id);
// The bytes of photo `id` of a party's folder; the same failures as read_photo.
Result<std::string> read_photo_file(const std::filesystem::path& folder, std::uint32_t id);
// The photo as the stage shows it: "data:image/jpeg;base64," and the bytes.
std::string photo_data_url(std::string_view bytes);

// A file that counts as a photo, by the name it has on disk.
struct PhotoFile {
  std::uint32_t id = 0;
  std::filesystem::path path;
};
std::optional<std::uint32_t> photo_id_of(std::string_view file_name);
std::vector<PhotoFile> list_photo_files(const std::filesystem::path& folder);
std::vector<std::uint32_t> list_photo_ids(const std::filesystem::path& folder);
bool photo_exists(const std::filesystem::path& folder, std::uint32_t id);
// Deletes the photos of those ids under whatever name they were found, and the leftovers
// of interrupted writes.
void delete_photos(const std::filesystem::path& folder, const std::vector<std::uint32_t>& ids);
void delete_leftovers(const std::filesystem::path& folder);

// The host takes a photo away: it joins the party's removed photos, leaves the doors and
// the stage, its file goes at the next housekeeping and the room is told to hide it.
void photo_remove(Host& host, std::uint32_t id);

}  // namespace lvx
