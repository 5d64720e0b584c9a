#pragma once
// A party's look back, the recap on the stage and the past parties as the commands see them.
//
// Threads: any; the shown recap and the past parties each have their own lock, and the
// folders are read with no lock held.

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/doors/doors.h"
#include "app/records/past.h"
#include "app/records/replies.h"

namespace lvx {

inline constexpr std::size_t kLoudestLimit = 5;

Recap make_recap(std::string_view name, const std::vector<Sung>& sung);

// The past party of that time goes on the stage; a time no past party has clears it.
void recap_show(Host& host, std::uint64_t opened);
void recap_hide(Host& host);
std::vector<PastPartyRow> past_party_rows(Host& host);

}  // namespace lvx
