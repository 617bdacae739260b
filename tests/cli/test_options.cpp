// How qvt reads the values of its command line: counts and times at and past their limits, and
// values whose digits would overflow a machine number if read naively.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "play_options.h"
#include "qvt/core/error.h"

namespace {

using qvt::Error;
using Code = qvt::Error::Code;

// The code of the error `read` throws, or nullopt when it throws none.
template <typename Read>
std::optional<Code> refusal(Read&& read) {
    try {
        read();
    } catch (const Error& e) {
        return e.code();
    }
    return std::nullopt;
}

TEST(Options, CountsAreReadWithoutOverflow) {
    struct Case {
        const char* text;
        std::optional<uint64_t> value;  // with a limit of 255
    };
    const Case cases[] = {
        {"0", 0},
        {"007", 7},
        {"255", 255},
        {"256", 256},
        {"99999", 256},
        // 2^64 + 1 and 2^32 + 1: read digit by digit into a machine number, they come out as 1.
        {"18446744073709551617", 256},
        {"4294967297", 256},
        {"000000000000000000000000000012", 12},
        {"", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qvt::cli::parseCount(c.text, 255), c.value);
    }
}

TEST(Options, SongNumbersAreOneTo255) {
    EXPECT_EQ(qvt::cli::parseSongNumber("1"), 1);
    EXPECT_EQ(qvt::cli::parseSongNumber("255"), 255);
    struct Case {
        const char* text;
        Code code;
    };
    const Case cases[] = {
        {"0", Code::NotASongNumber},
        {"x", Code::NotASongNumber},
        {"", Code::NotASongNumber},
        {"256", Code::SongNumberOutOfRange},
        {"18446744073709551617", Code::SongNumberOutOfRange},
        {"4294967297", Code::SongNumberOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(refusal([&] { qvt::cli::parseSongNumber(c.text); }), c.code);
    }
}

TEST(Options, TimesFitInMicrosecondsOrAreRefused) {
    const int64_t max = qvt::cli::kMaxTimeSeconds;
    struct Accepted {
        std::string text;
        int64_t us;
    };
    const Accepted accepted[] = {
        {"0", 0},
        {"90.5", 90500000},
        {"1:30", 90000000},
        {"1:30.25", 90250000},
        {"0:59.999999", 59999999},
        {"007:00", 420000000},
        {std::to_string(max), max * 1000000},
        {std::to_string(max / 60) + ":" + std::to_string(max % 60), max * 1000000},
    };
    for (const Accepted& c : accepted) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qvt::cli::parseTimeUs(c.text), c.us);
    }
    struct Refused {
        std::string text;
        Code code;
    };
    const Refused refused[] = {
        {"999999999999:59", Code::TimeOutOfRange},
        {std::to_string(max + 1), Code::TimeOutOfRange},
        {std::to_string(max) + ".5", Code::TimeOutOfRange},
        {std::to_string(max / 60) + ":" + std::to_string(max % 60 + 1), Code::TimeOutOfRange},
        {std::to_string(max / 60 + 1) + ":00", Code::TimeOutOfRange},
        {"18446744073709551617:00", Code::TimeOutOfRange},
        {std::string(400, '9'), Code::TimeOutOfRange},  // more than a double holds
        {std::string(400, '9') + ":00", Code::TimeOutOfRange},
        {"1:60", Code::NotATime},
        {"1.5:00", Code::NotATime},
        {"-1", Code::NotATime},
        {"1e3", Code::NotATime},
        {"1:2:3", Code::NotATime},
        {"", Code::NotATime},
        {":", Code::NotATime},
        {"1:", Code::NotATime},
        {".", Code::NotATime},
        {"nan", Code::NotATime},
        {"inf", Code::NotATime},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(refusal([&] { qvt::cli::parseTimeUs(c.text); }), c.code);
    }
}

TEST(Options, LoopsAndFadesStayWithinTheirLimits) {
    const std::vector<qvt::cli::OptionDef> defs = {{"loops", '\0', true}, {"fade", '\0', true}};
    const auto choice = [&](std::vector<std::string> args) {
        return qvt::cli::readLoopChoice(qvt::cli::parseArgs(args, defs));
    };
    EXPECT_EQ(choice({"--loops", "999"}).loops, 999);
    EXPECT_EQ(choice({"--loops", "2"}).fadeSeconds, qvt::cli::kDefaultFadeSeconds);
    EXPECT_EQ(choice({"--fade", "600"}).fadeSeconds, 600);
    EXPECT_EQ(choice({"--fade", "0000000000000.5"}).fadeSeconds, 0.5);
    struct Refused {
        std::vector<std::string> args;
        Code code;
    };
    const Refused refused[] = {
        {{"--loops", "1000"}, Code::LoopCountOutOfRange},
        {{"--loops", "18446744073709551617"}, Code::LoopCountOutOfRange},
        {{"--loops", "4294967297"}, Code::LoopCountOutOfRange},
        {{"--loops", "-1"}, Code::NotALoopCount},
        {{"--fade", "600.0001"}, Code::FadeOutOfRange},
        {{"--fade", std::string(400, '9')}, Code::FadeOutOfRange},
        {{"--fade", "1e9"}, Code::NotAFade},
        {{"--fade", ""}, Code::NotAFade},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(refusal([&] { choice(c.args); }), c.code);
    }
}

}  // namespace
