#include "qvt/core/loop_points.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "qvt/core/midi_constants.h"

namespace qvt {

namespace {

constexpr uint8_t kMetaText = 0x01;
constexpr uint8_t kMetaMarker = 0x06;

// The marker or text event's words, trimmed and in lower case; empty for other events.
std::string markerText(const MidiSong& song, const MidiEvent& e) {
    if (e.kind != MidiEvent::Kind::Meta || (e.data1 != kMetaText && e.data1 != kMetaMarker))
        return {};
    const ByteView bytes = song.payload(e);
    std::string text;
    for (uint8_t b : bytes)
        if (!std::isspace(b)) text += char(std::tolower(b));
    return text;
}

}  // namespace

std::optional<LoopPoints> findLoopPoints(const MidiSong& song) {
    std::optional<LoopPoints> loop;
    for (const MidiEvent& e : song.events) {
        const bool controller = e.kind == MidiEvent::Kind::Channel &&
                                midi::messageType(e.status) == midi::kControlChange &&
                                e.data1 == midi::cc::kLoopStart;
        if (!loop) {
            if (controller || markerText(song, e) == "loopstart") loop = LoopPoints{e.timeUs, -1};
        } else if (markerText(song, e) == "loopend") {
            loop->endUs = e.timeUs;
            break;
        }
    }
    if (!loop) return std::nullopt;
    const int64_t lengthUs = song.playedLengthUs();
    if (loop->endUs < 0) loop->endUs = lengthUs;
    if (loop->endUs <= loop->startUs) return std::nullopt;
    return loop;
}

}  // namespace qvt
