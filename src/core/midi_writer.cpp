#include "qvt/core/midi_writer.h"

#include <algorithm>

#include "qvt/core/error.h"
#include "qvt/core/midi_constants.h"

namespace qvt {

namespace {

using namespace midi;

// `what` names the value for the programmer who passed it; no user ever sees it.
Error outOfRange(const char* what, uint64_t value) {
    return Error(Error::Code::MidiValueOutOfRange).name(what).value(value);
}

void putVlq(std::vector<uint8_t>& out, uint32_t value) {
    if (value > kMaxVlq) throw outOfRange("delta or length", value);
    uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = uint8_t(value & kDataMask);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.push_back(uint8_t(groups[--n] | kStatusBit));
    out.push_back(groups[0]);
}

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void putBe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

uint8_t data7(int value) {
    if (value < 0 || value > 0x7F) throw outOfRange("data byte", value);
    return uint8_t(value);
}

uint8_t channelStatus(int type, int channel) {
    if (channel < 0 || channel > 15) throw outOfRange("channel", channel);
    return uint8_t(type | channel);
}

WriterEvent channelEvent(uint32_t delta, uint8_t status, std::vector<uint8_t> data) {
    WriterEvent e;
    e.delta = delta;
    e.status = status;
    e.data = std::move(data);
    return e;
}

WriterEvent metaEvent(uint32_t delta, uint8_t type, std::vector<uint8_t> data) {
    WriterEvent e;
    e.delta = delta;
    e.status = kMeta;
    e.metaType = type;
    e.data = std::move(data);
    return e;
}

bool isEndOfTrack(const WriterEvent& e) {
    return e.status == kMeta && e.metaType == kMetaEndOfTrack;
}

bool isNoteOff(const WriterEvent& e) {
    const uint8_t type = messageType(e.status);
    return isChannelStatus(e.status) &&
           (type == kNoteOff || (type == kNoteOn && e.data.size() == 2 && e.data[1] == 0));
}

void writeTrack(std::vector<uint8_t>& out, const std::vector<WriterEvent>& events,
                const WriterOptions& options) {
    out.insert(out.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
    const size_t lengthAt = out.size() - 4;
    uint8_t running = 0;
    for (const WriterEvent& e : events) {
        putVlq(out, e.delta);
        if (isChannelStatus(e.status)) {
            if (e.data.size() != size_t(channelDataLength(e.status)))
                throw outOfRange("data bytes of a channel message", e.data.size());
            if (!options.runningStatus || e.status != running) out.push_back(e.status);
            running = e.status;
            for (uint8_t b : e.data) out.push_back(data7(b));
        } else if (e.status == kSysEx || e.status == kSysExContinuation || e.status == kMeta) {
            // Sysex and meta events cancel running status for readers that follow the letter
            // of the format; writing the status again afterwards suits every reader.
            running = 0;
            out.push_back(e.status);
            if (e.status == kMeta) out.push_back(data7(e.metaType));
            if (e.data.size() > kMaxVlq) throw outOfRange("payload length", e.data.size());
            putVlq(out, uint32_t(e.data.size()));
            out.insert(out.end(), e.data.begin(), e.data.end());
        } else {
            throw outOfRange("status byte", e.status);
        }
    }
    if (options.addEndOfTrack && (events.empty() || !isEndOfTrack(events.back())))
        out.insert(out.end(), {0x00, kMeta, kMetaEndOfTrack, 0x00});
    const size_t length = out.size() - lengthAt - 4;
    if (length > 0xFFFFFFFFu) throw outOfRange("track length", length);
    for (int i = 0; i < 4; ++i) out[lengthAt + size_t(i)] = uint8_t(length >> (24 - 8 * i));
}

}  // namespace

WriterEvent WriterEvent::noteOn(uint32_t delta, int channel, int key, int velocity) {
    return channelEvent(delta, channelStatus(kNoteOn, channel), {data7(key), data7(velocity)});
}

WriterEvent WriterEvent::noteOff(uint32_t delta, int channel, int key, int velocity) {
    return channelEvent(delta, channelStatus(kNoteOff, channel), {data7(key), data7(velocity)});
}

WriterEvent WriterEvent::programChange(uint32_t delta, int channel, int program) {
    return channelEvent(delta, channelStatus(kProgramChange, channel), {data7(program)});
}

WriterEvent WriterEvent::controlChange(uint32_t delta, int channel, int controller, int value) {
    return channelEvent(delta, channelStatus(kControlChange, channel),
                        {data7(controller), data7(value)});
}

WriterEvent WriterEvent::tempo(uint32_t delta, uint32_t usPerQuarter) {
    if (usPerQuarter > 0xFFFFFF) throw outOfRange("tempo", usPerQuarter);
    return metaEvent(
        delta, kMetaTempo,
        {uint8_t(usPerQuarter >> 16), uint8_t(usPerQuarter >> 8), uint8_t(usPerQuarter)});
}

WriterEvent WriterEvent::text(uint32_t delta, uint8_t metaType, const std::string& text) {
    return metaEvent(delta, metaType, std::vector<uint8_t>(text.begin(), text.end()));
}

WriterEvent WriterEvent::trackName(uint32_t delta, const std::string& name) {
    return text(delta, kMetaTrackName, name);
}

WriterEvent WriterEvent::timeSignature(uint32_t delta, int numerator, int denominatorPower) {
    return metaEvent(delta, kMetaTimeSignature, {data7(numerator), data7(denominatorPower), 24, 8});
}

WriterEvent WriterEvent::sysEx(uint32_t delta, std::vector<uint8_t> payload) {
    WriterEvent e;
    e.delta = delta;
    e.status = kSysEx;
    e.data = std::move(payload);
    return e;
}

WriterEvent WriterEvent::endOfTrack(uint32_t delta) {
    return metaEvent(delta, kMetaEndOfTrack, {});
}

std::vector<uint8_t> writeMidiFile(int format, int division,
                                   const std::vector<std::vector<WriterEvent>>& tracks,
                                   const WriterOptions& options) {
    if (format < 0 || format > 2) throw outOfRange("format", format);
    if (tracks.size() > 0xFFFF) throw outOfRange("tracks", tracks.size());
    // An SMPTE word may be given signed or as the raw 16-bit value.
    if (division == 0 || division < -0x8000 || division > 0xFFFF)
        throw outOfRange("division", division);
    size_t estimate = 14;
    for (const auto& t : tracks) estimate += 12 + t.size() * 4;
    std::vector<uint8_t> out;
    out.reserve(estimate);
    out.insert(out.end(), {'M', 'T', 'h', 'd'});
    putBe32(out, 6);
    putBe16(out, uint16_t(format));
    putBe16(out, uint16_t(tracks.size()));
    putBe16(out, uint16_t(division));
    for (const auto& t : tracks) writeTrack(out, t, options);
    return out;
}

TrackBuilder& TrackBuilder::add(uint64_t tick, WriterEvent event) {
    events_.push_back({tick, std::move(event)});
    return *this;
}

TrackBuilder& TrackBuilder::note(uint64_t tick, uint64_t length, int channel, int key,
                                 int velocity) {
    add(tick, WriterEvent::noteOn(0, channel, key, velocity));
    return add(tick + length, WriterEvent::noteOff(0, channel, key));
}

std::vector<WriterEvent> TrackBuilder::build(uint64_t endTick) const {
    std::vector<const Timed*> order;
    order.reserve(events_.size());
    for (const Timed& t : events_) order.push_back(&t);
    std::stable_sort(order.begin(), order.end(), [](const Timed* a, const Timed* b) {
        if (a->tick != b->tick) return a->tick < b->tick;
        return isNoteOff(a->event) && !isNoteOff(b->event);
    });
    std::vector<WriterEvent> track;
    track.reserve(order.size() + 1);
    uint64_t last = 0;
    for (const Timed* t : order) {
        if (isEndOfTrack(t->event)) continue;
        if (t->tick - last > kMaxVlq) throw outOfRange("gap in ticks", t->tick - last);
        track.push_back(t->event);
        track.back().delta = uint32_t(t->tick - last);
        last = t->tick;
    }
    const uint64_t end = std::max(last, endTick);
    if (end - last > kMaxVlq) throw outOfRange("gap in ticks", end - last);
    track.push_back(WriterEvent::endOfTrack(uint32_t(end - last)));
    return track;
}

}  // namespace qvt
