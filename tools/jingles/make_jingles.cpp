// Writes the nine soundboard jingles as Ogg Vorbis files (stereo, 44,100 Hz) into the
// folder given as the only argument. Deterministic: the same program writes the same
// bytes (fixed noise seed, fixed stream serial numbers).

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44'100;
constexpr float kPi = std::numbers::pi_v<float>;

// A linear congruential generator that wraps modulo 2^32. Dropping the low 8 bits leaves 24, which
// a float holds exactly; dividing by 2^23 and subtracting 1 gives values from -1 up to but not
// including 1. Any added, removed or reordered next() call changes all later noise in that jingle.
struct Noise {
  std::uint32_t state = 12345;
  float next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
  }
};

// Rises from 0 to 1 over the attack, holds, then falls to 0 over the release, all in seconds. With
// length 2.6, attack 0.02 and release 0.3, t = 0.01 and t = 2.45 both give about 0.5. Past the
// length it stays at 0.
float envelope(float t, float length, float attack, float release) {
  if (t < attack) return t / attack;
  if (t > length - release) return std::max(0.0f, (length - t) / release);
  return 1.0f;
}

// The phase counts cycles, not radians. 0.25 gives 0.5, and 0.75 wraps to -0.5.
float saw(float phase) { return 2.0f * (phase - std::floor(phase + 0.5f)); }

using Voice = std::function<void(float t, Noise& noise, float& left, float& right)>;

// The name becomes the file name. The voice is called once per sample in time order, and most
// voices repeat the length in their own envelope, so change both together.
struct Jingle {
  const char* name;
  float seconds;
  Voice voice;
};

// A brassy chord or tone of a few partials.
float horn(float t, float hz) {
  // Partial k has strength 1/k. The six add up to at most 2.45, so the factor 0.3 keeps the result
  // within about 0.74.
  float v = 0;
  for (int k = 1; k <= 6; ++k) v += std::sin(2 * kPi * hz * static_cast<float>(k) * t) / static_cast<float>(k);
  return v * 0.3f;
}

std::vector<Jingle> jingles() {
  std::vector<Jingle> list;
  list.push_back({"goal_horn", 12.5f, [](float t, Noise&, float& l, float& r) {
    // The first envelope restarts every 2.5 seconds, which makes five blasts in 12.5 seconds; the
    // second fades out the whole.
    const float e = envelope(std::fmod(t, 2.5f), 2.5f, 0.05f, 0.4f) * envelope(t, 12.5f, 0.01f, 1.0f);
    l = r = e * 0.6f * (horn(t, 233.1f) + horn(t, 293.7f) * 0.7f);
  }});
  list.push_back({"air_horn", 2.6f, [](float t, Noise&, float& l, float& r) {
    const float e = envelope(t, 2.6f, 0.02f, 0.3f);
    l = r = e * 0.5f * (saw(440.0f * t) + saw(554.4f * t) + saw(659.3f * t)) / 3.0f;
  }});
  list.push_back({"cheer", 7.5f, [](float t, Noise& n, float& l, float& r) {
    const float e = envelope(t, 7.5f, 0.8f, 2.0f) * (0.7f + 0.3f * std::sin(2 * kPi * 0.7f * t));
    // Separate draws for left and right make the channels independent, which sounds wide.
    l = e * 0.4f * n.next();
    r = e * 0.4f * n.next();
  }});
  list.push_back({"applause", 5.9f, [](float t, Noise& n, float& l, float& r) {
    // The eighth power narrows the peaks into claps. The absolute value peaks twice per cycle, so
    // 7.3 Hz gives 14.6 claps a second on the left, against 12.2 on the right.
    const float clap = std::pow(std::fabs(std::sin(2 * kPi * 7.3f * t)), 8.0f);
    const float e = envelope(t, 5.9f, 0.3f, 1.5f);
    l = e * (0.2f + 0.3f * clap) * n.next();
    r = e * (0.2f + 0.3f * std::pow(std::fabs(std::sin(2 * kPi * 6.1f * t)), 8.0f)) * n.next();
  }});
  list.push_back({"boo", 6.0f, [](float t, Noise& n, float& l, float& r) {
    const float e = envelope(t, 6.0f, 0.5f, 1.5f);
    const float hz = 110.0f + 6.0f * std::sin(2 * kPi * 0.5f * t);
    l = r = e * (0.35f * std::sin(2 * kPi * hz * t) + 0.15f * std::sin(4 * kPi * hz * t) + 0.05f * n.next());
  }});
  list.push_back({"drum_roll", 6.2f, [](float t, Noise& n, float& l, float& r) {
    // A stroke every 0.06 seconds, each decayed to about 3% before the next. The line below swells
    // the roll from 0.3 to full strength.
    const float hit = std::exp(-std::fmod(t, 0.06f) * 60.0f);
    const float e = envelope(t, 6.2f, 0.1f, 0.4f) * (0.3f + 0.7f * t / 6.2f);
    l = r = e * 0.5f * hit * n.next();
    // Replaces the roll with one last hit that dies away over the final half second.
    if (t > 5.7f) l = r = 0.6f * std::exp(-(t - 5.7f) * 8.0f) * n.next();
  }});
  list.push_back({"rimshot", 3.6f, [](float t, Noise& n, float& l, float& r) {
    float v = 0;
    for (float start : {0.0f, 0.25f, 0.75f}) {
      const float u = t - start;
      // The guard matters: before a hit starts u is negative, and the decay would be a large gain
      // instead.
      if (u >= 0) v += std::exp(-u * 30.0f) * (n.next() * 0.5f + std::sin(2 * kPi * 180.0f * u) * 0.5f);
    }
    if (t > 0.75f) v += 0.2f * std::exp(-(t - 0.75f) * 1.5f) * n.next();
    l = r = 0.6f * v;
  }});
  list.push_back({"tada", 3.4f, [](float t, Noise&, float& l, float& r) {
    // Steps up a fourth after 0.2 seconds. The factors 1.26 and 1.5 below add a major third and a
    // fifth to either note.
    const float hz = t < 0.2f ? 392.0f : 523.3f;
    const float e = envelope(t, 3.4f, 0.01f, 1.5f);
    l = r = e * 0.5f * (horn(t, hz) + horn(t, hz * 1.26f) * 0.6f + horn(t, hz * 1.5f) * 0.5f) / 2.0f;
  }});
  list.push_back({"sad_trombone", 4.9f, [](float t, Noise&, float& l, float& r) {
    const float notes[4] = {293.7f, 277.2f, 261.6f, 246.9f};
    // A new note every 0.8 seconds: t = 1.0 gives index 1. From 2.4 seconds on the index is held
    // at 3, the last and lowest note, which also gets the vibrato.
    const int i = std::min(3, static_cast<int>(t / 0.8f));
    const float vibrato = i == 3 ? 1.0f + 0.01f * std::sin(2 * kPi * 5.0f * t) : 1.0f;
    const float e = envelope(std::fmod(t, 0.8f), i == 3 ? 4.9f : 0.8f, 0.03f, 0.1f) * envelope(t, 4.9f, 0.01f, 0.8f);
    l = r = e * 0.5f * horn(t, notes[i] * vibrato);
  }});
  return list;
}

bool write_ogg(const std::string& path, const Jingle& jingle, int serial) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, 2, kRate, 0.0f) != 0) return false;
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  // Fixed serials, a different one for each jingle, keep the output repeatable; a random one would
  // change the bytes on every run.
  ogg_stream_init(&stream, serial);
  ogg_packet header, header_comment, header_code;
  vorbis_analysis_headerout(&dsp, &comment, &header, &header_comment, &header_code);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &header_comment);
  ogg_stream_packetin(&stream, &header_code);
  ogg_page page;
  // Flushing forces the three header packets out now, because Ogg Vorbis requires audio data to
  // begin on a fresh page.
  while (ogg_stream_flush(&stream, &page) != 0) {
    std::fwrite(page.header, 1, static_cast<std::size_t>(page.header_len), file);
    std::fwrite(page.body, 1, static_cast<std::size_t>(page.body_len), file);
  }
  // A new generator for each file, so a jingle's noise does not depend on those written before it.
  Noise noise;
  const int total = static_cast<int>(jingle.seconds * kRate);
  constexpr int kChunk = 1024;
  bool end = false;
  // Runs until the end-of-stream page is written, not until the samples run out. For 12.5 seconds,
  // 551,250 samples go in as 538 full chunks and one of 338; the next pass has n = 0.
  for (int done = 0; !end;) {
    const int n = std::min(kChunk, total - done);
    if (n > 0) {
      float** buffer = vorbis_analysis_buffer(&dsp, n);
      for (int i = 0; i < n; ++i) {
        float l = 0, r = 0;
        jingle.voice(static_cast<float>(done + i) / kRate, noise, l, r);
        // Voices may add up to more than full scale, so samples are limited here.
        buffer[0][i] = std::clamp(l, -1.0f, 1.0f);
        buffer[1][i] = std::clamp(r, -1.0f, 1.0f);
      }
      vorbis_analysis_wrote(&dsp, n);
      done += n;
    } else {
      // Writing zero samples tells the encoder that the input is over, so it marks its last packet
      // as the end of the stream.
      vorbis_analysis_wrote(&dsp, 0);
    }
    // The encoder buffers, so one chunk may yield no block or several; all that are ready must be
    // drained.
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      // No packet is taken here, because packets come out through the bitrate calls that follow.
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&stream, &packet);
        // A page comes out only once enough packets have gathered or the stream ends.
        while (!end && ogg_stream_pageout(&stream, &page) != 0) {
          std::fwrite(page.header, 1, static_cast<std::size_t>(page.header_len), file);
          std::fwrite(page.body, 1, static_cast<std::size_t>(page.body_len), file);
          if (ogg_page_eos(&page)) end = true;
        }
      }
    }
  }
  // Cleared in reverse order of setup; the info goes last because the encoder state refers to it.
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return std::fclose(file) == 0;
}

}  // namespace

// Exits with 2 for wrong usage and 1 at the first jingle that fails, leaving the files already
// written. The folder must exist, as opening a file does not create it.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_jingles FOLDER\n");
    return 2;
  }
  int serial = 1;
  for (const auto& jingle : jingles()) {
    const std::string path = std::string(argv[1]) + "/" + jingle.name + ".ogg";
    if (!write_ogg(path, jingle, serial++)) {
      std::fprintf(stderr, "could not write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
