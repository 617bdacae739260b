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

// A time given as seconds ("90", "90.5") or minutes and seconds ("1:30", "1:30.5"), in
// microseconds; nullopt for anything else.
std::optional<int64_t> parseTimeUs(const std::string& text);

// Takes --loops and --fade from `args`. Throws qvt::Error (NotALoopCount, NotAFade).
LoopChoice readLoopChoice(const ParsedArgs& args);
// A line on standard error when --fade is given without --loops, which it needs to do anything.
void warnOfFadeWithoutLoops(const char* command, const ParsedArgs& args);

// How `song` is played for `choice` from `startUs`: its loop repeated when it marks one.
// `looped` says whether it does (false when loops were asked for and the song has none).
PlayOptions playOptionsFor(const MidiSong& song, const LoopChoice& choice, int64_t startUs,
                           bool& looped);

}  // namespace qvt::cli
