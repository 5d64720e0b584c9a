#pragma once
// Rich records for the golden tests and the benchmark: every optional part present
// somewhere, texts with quotes, control characters and text beyond ASCII.

#include <cstddef>

#include "app/records/lineup.h"
#include "app/records/party.h"
#include "app/records/past.h"
#include "app/records/settings.h"
#include "app/records/songs.h"
#include "app/records/view.h"

namespace lvx::samples {

Wish wish(std::size_t i);
Entry entry(std::size_t i);  // every third has a guest, every fifth a rival
Settings settings();
Lineup lineup();
SongTunings tunings();
OpenParty party();
std::vector<PastParty> past_parties();
std::vector<Left> rooms();

// Nothing open, nothing playing, no second microphone.
View empty_view();
// 200 singers in the line, 100 wishes, 50 guests, 300 photos, every part present.
View busy_view();

}  // namespace lvx::samples
