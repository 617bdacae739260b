#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "options.h"
#include "qvt/core/midi_file.h"
#include "qvt/playback/song_play.h"

namespace qvt::cli {

// --loops N and --fade SECONDS of play and render.
struct LoopChoice {
    int loops = 0;
    double fadeSeconds = 0;
};

// The fade when loops are asked for and no fade is given.
constexpr double kDefaultFadeSeconds = 10.0;

// The most loops --loops takes, and the longest fade --fade takes, in seconds.
constexpr int kMaxLoops = 999;
constexpr int kMaxFadeSeconds = 600;
// The longest time a time option takes: what 64-bit microseconds hold.
constexpr int64_t kMaxTimeSeconds = INT64_MAX / 1000000;

// A time given as seconds ("90", "90.5") or minutes and seconds ("1:30", "1:30.5"), in
// microseconds. Throws qvt::Error (NotATime; TimeOutOfRange past kMaxTimeSeconds).
int64_t parseTimeUs(const std::string& text);

// Takes --loops and --fade from `args`. Throws qvt::Error (NotALoopCount, LoopCountOutOfRange,
// NotAFade, FadeOutOfRange).
LoopChoice readLoopChoice(const ParsedArgs& args);
// A line on standard error when --fade is given without --loops, which it needs to do anything.
void warnOfFadeWithoutLoops(const char* command, const ParsedArgs& args);

// How `song` is played for `choice` from `startUs`: its loop repeated when it marks one.
// `looped` says whether it does (false when loops were asked for and the song has none).
PlayOptions playOptionsFor(const MidiSong& song, const LoopChoice& choice, int64_t startUs,
                           bool& looped);

}  // namespace qvt::cli
