// qvt's command line on any arguments: the option parser with the options of play and render,
// then every argument as a time, a song number, a count and the loops and fade. Whatever comes
// in, a value is in its range or refused as a mistake of usage, and a value that is read
// agrees with its digits.
//
// Input: the arguments, separated by NUL bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "play_options.h"
#include "qvt/core/error.h"

namespace {

using qvt::Error;

// Refused as a mistake on the command line that names what was given; anything else traps.
void checkRefusal(const Error& e, const std::string* given) {
    if (e.kind() != Error::Kind::Usage) __builtin_trap();
    if (given && e.name() != *given) __builtin_trap();
}

// The digits without their leading zeros ("0" for none but zeros).
std::string significant(const std::string& digits) {
    const size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

void checkValue(const std::string& text) {
    const uint64_t limit = 255;
    const std::optional<uint64_t> count = qvt::cli::parseCount(text, limit);
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (count.has_value() != digits) __builtin_trap();
    if (count && *count <= limit && std::to_string(*count) != significant(text)) __builtin_trap();
    if (count && *count > limit + 1) __builtin_trap();
    if (count && *count == limit + 1 && significant(text).size() <= 3 &&
        std::stoul(significant(text)) <= limit)
        __builtin_trap();

    try {
        const int number = qvt::cli::parseSongNumber(text);
        if (number < 1 || number > 255 || !count || uint64_t(number) != *count) __builtin_trap();
    } catch (const Error& e) {
        checkRefusal(e, &text);
    }

    try {
        const int64_t us = qvt::cli::parseTimeUs(text);
        if (us < 0 || us > qvt::cli::kMaxTimeSeconds * 1000000) __builtin_trap();
        // Whole seconds are read exactly.
        if (count && *count <= limit && us != int64_t(*count) * 1000000) __builtin_trap();
        // Minutes and seconds are the minutes' microseconds and the seconds'.
        const size_t colon = text.find(':');
        if (colon != std::string::npos) {
            const std::optional<uint64_t> minutes =
                qvt::cli::parseCount(text.substr(0, colon), 1000000);
            const int64_t seconds = qvt::cli::parseTimeUs(text.substr(colon + 1));
            if (!minutes || (*minutes <= 1000000 && us != int64_t(*minutes) * 60000000 + seconds))
                __builtin_trap();
        }
    } catch (const Error& e) {
        checkRefusal(e, &text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size && args.size() <= 16; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += char(data[i]);
    }
    for (const std::string& arg : args) checkValue(arg);

    const std::vector<qvt::cli::OptionDef> defs = {
        {"output", 'o', true}, {"all", 'a', false},        {"jobs", 'j', true},
        {"force", 'f', false}, {"continuous", 'c', false}, {"start", '\0', true},
        {"loops", '\0', true}, {"fade", '\0', true},       {"soundfont", '\0', true}};
    try {
        const qvt::cli::ParsedArgs parsed = qvt::cli::parseArgs(args, defs);
        const qvt::cli::LoopChoice choice = qvt::cli::readLoopChoice(parsed);
        if (choice.loops < 0 || choice.loops > qvt::cli::kMaxLoops) __builtin_trap();
        if (!(choice.fadeSeconds >= 0 && choice.fadeSeconds <= qvt::cli::kMaxFadeSeconds))
            __builtin_trap();
        if (parsed.has("start")) (void)qvt::cli::parseTimeUs(parsed.value("start"));
        (void)qvt::cli::songNumberOrAll(parsed);
    } catch (const Error& e) {
        checkRefusal(e, nullptr);
    }
    return 0;
}
