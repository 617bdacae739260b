#include "play_options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "i18n.h"
#include "qvt/core/error.h"
#include "qvt/core/loop_points.h"

namespace qvt::cli {

namespace {

// A decimal number of digits with at most one point; nullopt for anything else.
std::optional<double> parseDecimal(const std::string& text) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    int points = 0;
    for (char c : text) {
        if (c == '.')
            ++points;
        else if (c < '0' || c > '9')
            return std::nullopt;
    }
    if (points > 1 || text == ".") return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace

std::optional<int64_t> parseTimeUs(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        const std::optional<double> seconds = parseDecimal(text);
        if (!seconds) return std::nullopt;
        return std::llround(*seconds * 1e6);
    }
    const std::string minutesText = text.substr(0, colon);
    const std::string secondsText = text.substr(colon + 1);
    const std::optional<double> minutes = parseDecimal(minutesText);
    const std::optional<double> seconds = parseDecimal(secondsText);
    if (!minutes || !seconds || minutesText.find('.') != std::string::npos || *seconds >= 60)
        return std::nullopt;
    return std::llround((*minutes * 60 + *seconds) * 1e6);
}

LoopChoice readLoopChoice(const ParsedArgs& args) {
    LoopChoice choice;
    if (args.has("loops")) {
        const std::string text = args.value("loops");
        bool digits = !text.empty() && text.size() <= 3;
        for (char c : text) digits = digits && c >= '0' && c <= '9';
        if (!digits) throw Error(Error::Code::NotALoopCount).name(text);
        choice.loops = std::atoi(text.c_str());
    }
    if (args.has("fade")) {
        const std::string text = args.value("fade");
        const std::optional<double> seconds = parseDecimal(text);
        if (!seconds || *seconds > 600) throw Error(Error::Code::NotAFade).name(text);
        choice.fadeSeconds = *seconds;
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
