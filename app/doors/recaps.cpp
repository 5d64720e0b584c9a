/*
 * Sums up a party from its sung records and serves the recaps of past parties. make_recap works on
 * its arguments alone, grouping the records by singer and ranking them by applause and by number
 * of songs. The other functions copy what they need from the store under its lock, then read the
 * photo folders, so photo lists and counts reflect the disk at the time of the call.
 */
#include "app/doors/recaps.h"

#include <algorithm>
#include <map>

#include "app/doors/photos.h"
#include "common/text.h"

namespace lvx {

Recap make_recap(std::string_view name, const std::vector<Sung>& sung) {
  Recap recap;
  recap.name = std::string(name);
  // Rival records are left out of this total but still count for their singer below: Ana's record
  // and Bo's rival record make one song and two singers.
  recap.songs = static_cast<std::uint64_t>(std::count_if(sung.begin(), sung.end(), [](const Sung& s) { return !s.rival; }));

  struct Count {
    std::string lower;
    std::string singer;
    std::uint64_t songs = 0;
  };
  std::vector<Count> counts;
  struct Best {
    std::string singer;
    std::uint8_t score = 0;
  };
  std::map<std::string, Best> best;  // by lower-case name, so ties sort in byte order
  for (const Sung& record : sung) {
    std::string lower = to_lower(record.singer);
    // Singers are matched without regard to case and shown as first written: "Ana" followed by
    // "ANA" is one singer, "Ana", with two songs.
    auto found = std::find_if(counts.begin(), counts.end(), [&](const Count& c) { return c.lower == lower; });
    if (found != counts.end()) {
      ++found->songs;
    } else {
      counts.push_back({lower, record.singer, 1});
    }
    if (record.applause) {
      // Only a singer's best score is kept, and one without any applause score never enters the
      // loudest list.
      auto [at, fresh] = best.try_emplace(lower, Best{record.singer, *record.applause});
      if (!fresh) at->second.score = std::max(at->second.score, *record.applause);
    }
  }
  recap.singers = counts.size();

  std::vector<std::pair<std::string, Best>> scored(best.begin(), best.end());
  // The stable sort keeps the map's name order among equal scores: Ana 80, Bo 90, Cy 80 becomes
  // Bo, Ana, Cy.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second.score > b.second.score; });
  for (const auto& [lower, entry] : scored) {
    if (recap.loudest.size() == kLoudestLimit) break;
    recap.loudest.push_back({entry.singer, entry.score});
  }

  std::stable_sort(counts.begin(), counts.end(), [](const Count& a, const Count& b) { return a.songs > b.songs; });
  // There is a busiest singer only with a clear lead over a second one: 3 and 2 songs name the
  // first, while 3 and 3 or a lone singer name nobody.
  if (counts.size() >= 2 && counts[0].songs > counts[1].songs) recap.busiest = Busy{counts[0].singer, counts[0].songs};
  return recap;
}

void recap_show(Host& host, std::uint64_t opened) {
  DoorsStore* store = find_doors(host);
  if (store == nullptr) return;
  std::optional<PastParty> found;
  {
    std::lock_guard lock(store->past_mutex);
    for (const PastParty& party : store->past) {
      if (party.opened == opened) {
        found = PastParty{party.opened, party.folder, party.recap, {}};
        break;
      }
    }
  }
  std::optional<RecapView> shown;
  if (found) shown = RecapView{opened, found->recap, list_photo_ids(store->party_folder(found->folder))};
  std::lock_guard lock(store->recap_mutex);
  store->shown_recap = std::move(shown);
}

void recap_hide(Host& host) { host.doors->recap_hide(); }

std::vector<PastPartyRow> past_party_rows(Host& host) {
  DoorsStore* store = find_doors(host);
  if (store == nullptr) return {};
  std::vector<PastParty> copy;
  {
    std::lock_guard lock(store->past_mutex);
    copy = store->past;
  }
  std::vector<PastPartyRow> rows;
  rows.reserve(copy.size());
  for (PastParty& party : copy) {
    const std::uint64_t photos = list_photo_ids(store->party_folder(party.folder)).size();
    // The recap is moved out of the local copy, so the store keeps its own.
    rows.push_back({party.opened, std::move(party.recap), photos});
  }
  return rows;
}

}  // namespace lvx
