#include "play_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "i18n.h"
#include "qvt/core/error.h"
#include "qvt/core/loop_points.h"

namespace qvt::cli {

namespace {

constexpr uint64_t kUsPerSecond = 1000000;

// Seconds as digits with at most one point ("90", "90.5", ".5"), of any length, in microseconds
// (a seventh decimal rounds); limitUs + 1 for anything larger, nullopt for anything else. Read
// in integers: a double would lose the last digits of large times.
std::optional<uint64_t> parseMicroseconds(const std::string& text, uint64_t limitUs) {
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    if (whole.empty() && fraction.empty()) return std::nullopt;
    const uint64_t limitSeconds = limitUs / kUsPerSecond + 1;
    const std::optional<uint64_t> seconds =
        whole.empty() ? std::optional<uint64_t>(0) : parseCount(whole, limitSeconds);
    if (!seconds) return std::nullopt;
    uint64_t us = 0;
    bool roundUp = false;
    for (size_t i = 0; i < fraction.size(); ++i) {
        const char c = fraction[i];
        if (c < '0' || c > '9') return std::nullopt;
        if (i < 6) us = us * 10 + uint64_t(c - '0');
        if (i == 6) roundUp = c >= '5';
    }
    for (size_t i = fraction.size(); i < 6; ++i) us *= 10;
    return std::min(limitUs + 1, *seconds * kUsPerSecond + us + uint64_t(roundUp));
}

}  // namespace

int64_t parseTimeUs(const std::string& text) {
    const uint64_t limitUs = uint64_t(kMaxTimeSeconds) * kUsPerSecond;
    const size_t colon = text.find(':');
    std::optional<uint64_t> us;
    if (colon == std::string::npos) {
        us = parseMicroseconds(text, limitUs);
    } else {
        const uint64_t minuteUs = 60 * kUsPerSecond;
        const std::optional<uint64_t> minutes =
            parseCount(text.substr(0, colon), limitUs / minuteUs + 1);
        const std::optional<uint64_t> part = parseMicroseconds(text.substr(colon + 1), minuteUs);
        if (minutes && part && *part < minuteUs)
            us = std::min(limitUs + 1, *minutes * minuteUs + *part);
    }
    if (!us) throw Error(Error::Code::NotATime).name(text);
    if (*us > limitUs)
        throw Error(Error::Code::TimeOutOfRange).name(text).limit(uint64_t(kMaxTimeSeconds));
    return int64_t(*us);
}

LoopChoice readLoopChoice(const ParsedArgs& args) {
    LoopChoice choice;
    if (args.has("loops")) {
        const std::string text = args.value("loops");
        const std::optional<uint64_t> loops = parseCount(text, kMaxLoops);
        if (!loops) throw Error(Error::Code::NotALoopCount).name(text);
        if (*loops > uint64_t(kMaxLoops))
            throw Error(Error::Code::LoopCountOutOfRange).name(text).limit(kMaxLoops);
        choice.loops = int(*loops);
    }
    if (args.has("fade")) {
        const std::string text = args.value("fade");
        const uint64_t limitUs = uint64_t(kMaxFadeSeconds) * kUsPerSecond;
        const std::optional<uint64_t> us = parseMicroseconds(text, limitUs);
        if (!us) throw Error(Error::Code::NotAFade).name(text);
        if (*us > limitUs)
            throw Error(Error::Code::FadeOutOfRange).name(text).limit(kMaxFadeSeconds);
        choice.fadeSeconds = double(*us) / double(kUsPerSecond);
    } else if (choice.loops > 0) {
        choice.fadeSeconds = kDefaultFadeSeconds;
    }
    return choice;
}

void warnOfFadeWithoutLoops(const char* command, const ParsedArgs& args) {
    if (args.has("fade") && !args.has("loops"))
        std::fprintf(stderr, "%s: %s\n", command,
                     tr("--fade does nothing without --loops: the song plays once, unfaded"));
}

PlayOptions playOptionsFor(const MidiSong& song, const LoopChoice& choice, int64_t startUs,
                           bool& looped) {
    PlayOptions options;
    options.startUs = startUs;
    looped = false;
    if (choice.loops <= 0) return options;
    const std::optional<LoopPoints> loop = findLoopPoints(song);
    if (!loop) return options;
    looped = true;
    options.loopStartUs = loop->startUs;
    options.loopEndUs = loop->endUs;
    options.loops = choice.loops;
    options.fadeSeconds = choice.fadeSeconds;
    return options;
}

}  // namespace qvt::cli
