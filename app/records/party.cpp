#include "app/records/party.h"

namespace lvx {

std::vector<Sung> add_sung_results(const Entry& entry, const std::vector<std::uint8_t>& scores) {
  std::vector<Sung> out;
  Sung first;
  first.singer = entry.singer;
  first.title = entry.song.title;
  first.artist = entry.song.artist;
  if (!scores.empty()) first.applause = scores[0];
  out.push_back(std::move(first));
  if (entry.rival) {
    Sung second;
    second.singer = *entry.rival;
    second.title = entry.song.title;
    second.artist = entry.song.artist;
    if (scores.size() >= 2) second.applause = scores[1];
    second.rival = true;
    out.push_back(std::move(second));
  }
  return out;
}

}  // namespace lvx
