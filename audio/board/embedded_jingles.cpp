/*
 * Embeds each jingle's file in the program's read-only data while assembling, and hands out views
 * of those bytes. LVX_EMBED puts one label before the bytes and one after them; embedded_jingle
 * keeps the label pairs in a table and picks one by index. The spans point at static data, so they
 * stay valid for the whole run and nobody frees them.
 */
#include "audio/board/embedded_jingles.h"

#define LVX_STR2(x) #x
#define LVX_STR(x) LVX_STR2(x)
// The end label stands before the extra zero byte, so that byte does not count towards the
// jingle's length.
#define LVX_EMBED(symbol, file)                                                          \
  __asm__(".section .rodata\n.balign 16\n.global " #symbol "_start\n" #symbol "_start:\n" \
          ".incbin \"" LVX_JINGLE_DIR "/" file "\"\n.global " #symbol "_end\n" #symbol   \
          "_end:\n.byte 0\n.previous\n");                                                \
  extern "C" const std::uint8_t symbol##_start[];                                        \
  extern "C" const std::uint8_t symbol##_end[];

LVX_EMBED(lvx_jingle_goal_horn, "goal_horn.ogg")
LVX_EMBED(lvx_jingle_air_horn, "air_horn.ogg")
LVX_EMBED(lvx_jingle_cheer, "cheer.ogg")
LVX_EMBED(lvx_jingle_applause, "applause.ogg")
LVX_EMBED(lvx_jingle_boo, "boo.ogg")
LVX_EMBED(lvx_jingle_drum_roll, "drum_roll.ogg")
LVX_EMBED(lvx_jingle_rimshot, "rimshot.ogg")
LVX_EMBED(lvx_jingle_tada, "tada.ogg")
LVX_EMBED(lvx_jingle_sad_trombone, "sad_trombone.ogg")

namespace lvx::audio {

std::span<const std::uint8_t> embedded_jingle(Jingle jingle) {
  struct Range {
    const std::uint8_t* start;
    const std::uint8_t* end;
  };
  static const Range ranges[kJingleCount] = {
      {lvx_jingle_goal_horn_start, lvx_jingle_goal_horn_end}, {lvx_jingle_air_horn_start, lvx_jingle_air_horn_end},
      {lvx_jingle_cheer_start, lvx_jingle_cheer_end},         {lvx_jingle_applause_start, lvx_jingle_applause_end},
      {lvx_jingle_boo_start, lvx_jingle_boo_end},             {lvx_jingle_drum_roll_start, lvx_jingle_drum_roll_end},
      {lvx_jingle_rimshot_start, lvx_jingle_rimshot_end},     {lvx_jingle_tada_start, lvx_jingle_tada_end},
      {lvx_jingle_sad_trombone_start, lvx_jingle_sad_trombone_end},
  };
  // The enumerator's value is the row number, so the rows must keep the enum's order.
  const auto& r = ranges[static_cast<int>(jingle)];
  return {r.start, static_cast<std::size_t>(r.end - r.start)};
}

}  // namespace lvx::audio
