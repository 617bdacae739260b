// Where game music marks its loop: controller 111, or "loopStart"/"loopEnd" markers.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "midi_bytes.h"
#include "qvt/core/loop_points.h"
#include "qvt/core/midi_file.h"

namespace {

using namespace qvt::test;

Bytes marker(uint64_t delta, const std::string& text) {
    return meta(delta, 0x06, Bytes(text.begin(), text.end()));
}
Bytes text(uint64_t delta, const std::string& words) {
    return meta(delta, 0x01, Bytes(words.begin(), words.end()));
}

// 1000 ticks per quarter at the default 0.5 s per quarter: a tick is 500 us.
std::optional<qvt::LoopPoints> loopOf(const Bytes& events) {
    return qvt::findLoopPoints(qvt::parseMidiFile(smf(0, 1000, {events})));
}

TEST(LoopPoints, StartAndEnd) {
    struct Case {
        const char* what;
        Bytes events;
        std::optional<qvt::LoopPoints> loop;
    };
    const Bytes notes = cat({noteOn(0, 0, 60, 100), noteOff(4000, 0, 60)});  // 2 s
    const Case cases[] = {
        {"no marks", cat({notes, endOfTrack()}), std::nullopt},
        {"controller 111 on any channel, to the end",
         cat({noteOn(0, 0, 60, 100), controlChange(1000, 9, 111, 0), noteOff(3000, 0, 60),
              endOfTrack()}),
         qvt::LoopPoints{500000, 2000000}},
        {"markers, in any case and with blanks",
         cat({marker(0, " LoopStart "), notes, marker(0, "loopend"), endOfTrack(2000)}),
         qvt::LoopPoints{0, 2000000}},
        {"a text event as the start, controller 111 later ignored",
         cat({noteOn(0, 0, 60, 100), text(200, "loopStart"), controlChange(200, 0, 111, 0),
              noteOff(3600, 0, 60), endOfTrack()}),
         qvt::LoopPoints{100000, 2000000}},
        {"an end before any start does not count",
         cat({marker(0, "loopEnd"), controlChange(1000, 0, 111, 0), notes, endOfTrack()}),
         qvt::LoopPoints{500000, 2500000}},
        {"a start at the very end is no loop",
         cat({notes, controlChange(0, 0, 111, 0), endOfTrack()}), std::nullopt},
        {"other markers are not loop points", cat({marker(0, "loop"), notes, endOfTrack()}),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(loopOf(c.events), c.loop);
    }
}

}  // namespace
