/*
 * Plain value types that together hold one snapshot, with View at the top and one struct for each
 * part below it. They carry no logic: whoever fills a View decides the values, and the writers in
 * view_json.cpp read it without changing it. An empty optional in these structs is written as null
 * under its key, not left out, so adding a field here shows nothing until a writer names it too.
 */
#pragma once
// The snapshot of everything the two windows show, written ten times a second.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/lineup.h"
#include "app/records/party.h"
#include "app/records/past.h"
#include "app/records/problems.h"
#include "app/records/settings.h"
#include "app/records/songs.h"
#include "app/records/update_state.h"

namespace lvx {

struct SoundView {
  VocalMode mode = VocalMode::Off;
  bool loading = false;
  bool muted = false;
  std::optional<float> loudness;
  // Written as a JSON float, so fractions of a millisecond can be kept.
  float behindMs = 0.0f;
  std::uint64_t dropouts = 0;
  std::optional<ProblemKind> problem;
};

struct MicView {
  bool on = false;
  float peak = 0.0f;
  std::optional<ProblemKind> problem;
};

struct NextView {
  Entry entry;
  std::optional<std::uint64_t> startsInMs;  // none: the show waits for the host
  std::optional<std::uint32_t> photo;
};

struct ApplauseView {
  Entry entry;
  std::string singer;
  // Empty and 0 differ: empty is written as null, 0 as a score.
  std::optional<std::uint8_t> first;  // the first round's score, in a battle's second round
  std::uint8_t score = 0;
  std::uint64_t leftMs = 0;
};

struct VerdictView {
  Entry entry;
  // Starts as two zeros, and both places are written, in index order.
  std::array<std::uint8_t, 2> scores{};
};

struct PartyView {
  std::optional<Entry> singing;
  std::optional<ApplauseView> applause;
  std::optional<VerdictView> verdict;
  std::optional<NextView> next;
  std::vector<Entry> lineup;
  std::optional<Problem> problem;
};

struct DoorsView {
  std::string name;
  std::string link;
  bool online = false;
  bool refused = false;
  std::uint64_t opened = 0;
  std::uint64_t openHours = 0;
  HouseRules rules;
  std::vector<Guest> guests;
  std::vector<Waiting> wishes;
  std::vector<Photo> photos;
};

struct RecapView {
  std::uint64_t opened = 0;
  Recap recap;  // its keys stand between "opened" and "photos"
  std::vector<std::uint32_t> photos;
};

struct SongView {
  std::uint64_t version = 0;
  std::string title;
  std::string artist;
  std::uint64_t lengthMs = 0;
  // Signed, unlike lengthMs, so the writer must use integer() for it.
  std::int64_t heardMs = 0;
  bool playing = false;
  LyricsState lyrics = LyricsState::Looking;
  std::optional<Gap> gap;
  std::int32_t key = 0;
  float tempo = 1.0f;
  float speed = 1.0f;
};

struct SpotifyView {
  bool signedIn = false;
  bool signingIn = false;
};

// The parts held directly are present in each snapshot; doors, recap, wheel, song and secondMic
// can be null.
struct View {
  SoundView sound;
  MicView mic;
  std::optional<MicView> secondMic;
  PartyView party;
  std::optional<DoorsView> doors;
  std::optional<RecapView> recap;
  std::optional<Wheel> wheel;
  std::string version;
  UpdateState update;
  std::optional<SongView> song;
  SpotifyView spotify;
  Settings settings;
};

}  // namespace lvx
