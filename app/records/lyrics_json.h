#pragma once
// The JSON form of one song's lyrics: the `lyrics` reply and the timed lines of the room's
// lyrics message.

#include <string>

#include "common/json.h"
#include "lyrics/lyrics.h"

namespace lvx {

const json::Record<LyricWord>& json_record(json::As<LyricWord>);  // no end time in any form
const json::Record<LyricLine>& json_record(json::As<LyricLine>);

// {"kind": ..., then that kind's keys}, compact.
void write_lyrics(json::Output& out, const SongLyrics& lyrics);
std::string write_lyrics(const SongLyrics& lyrics);
void write_lyric_line(json::Output& out, const LyricLine& line);
void write_lyric_word(json::Output& out, const LyricWord& word);

}  // namespace lvx
