#include "qvt/core/midi_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <queue>

#include "qvt/core/error.h"
#include "qvt/core/file_io.h"
#include "qvt/core/midi_constants.h"

namespace qvt {

namespace {

__extension__ typedef unsigned __int128 Wide;

using Code = Error::Code;

std::string chunkName(const uint8_t* id) {
    const char digits[] = "0123456789ABCDEF";
    std::string name;
    for (int i = 0; i < 4; ++i) {
        if (id[i] >= 0x20 && id[i] < 0x7F)
            name += char(id[i]);
        else
            name += std::string("\\x") + digits[id[i] >> 4] + digits[id[i] & 15];
    }
    return name;
}

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint16_t be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

int64_t saturate(Wide v) {
    constexpr auto max = std::numeric_limits<int64_t>::max();
    return v > Wide(max) ? max : int64_t(v);
}

int64_t saturatingAdd(int64_t a, int64_t b) {
    return b > std::numeric_limits<int64_t>::max() - a ? std::numeric_limits<int64_t>::max()
                                                       : a + b;
}

// Where an event's payload lies in the file.
struct PayloadSpan {
    size_t start = 0;
    uint32_t length = 0;
};

// Reads the events of one MTrk chunk body [begin, end) of the file. A song is read twice: once
// to validate it and count what it holds, then to store every event.
// Thrown while a file's first bytes are checked, when the answer lies beyond them.
struct BeyondPrefix {};
// Thrown when the file ends inside an event of a last track that runs past it: the track ends
// with its last complete event.
struct FileEndsInEvent {};

class TrackParser {
public:
    // Only the bytes before `available` may be read (see checkMidiPrefix). `cut`: the chunk
    // runs past the end of the file, which `end` is, so an event the file ends in is dropped.
    TrackParser(const uint8_t* file, size_t begin, size_t end, int trackNumber, bool cut,
                size_t available = SIZE_MAX)
        : file_(file),
          pos_(begin),
          end_(end),
          limit_(std::min(end, available)),
          track_(trackNumber),
          cut_(cut) {}

    // Reads the track with ticks counted from startTick and hands each event to
    // sink(event, payload, position of the event in the file); stores the first Track Name in
    // name unless it is null. Returns the track's end tick: that of its last event.
    template <class Sink>
    uint64_t parse(uint16_t track, uint64_t startTick, std::string* name, Sink&& sink) {
        lastEventTick_ = startTick;
        try {
            parseEvents(track, startTick, name, sink);
        } catch (const FileEndsInEvent&) {
        }
        return lastEventTick_;
    }

    // Bytes of stray system messages skipped so far.
    size_t skippedBytes() const { return skippedBytes_; }
    // The largest port a port meta event named, 0 when none did.
    int highestPort() const { return highestPort_; }

private:
    template <class Sink>
    void parseEvents(uint16_t track, uint64_t tick, std::string* name, Sink& sink) {
        uint8_t running = 0;
        uint8_t port = 0;
        while (pos_ < end_) {
            // A delta is at most 0x0FFFFFFF and a chunk holds fewer than 2^32 of them: the sum
            // stays far below 2^64.
            tick += readVlq();
            const size_t eventPos = pos_;
            // Its delta still counts: the next event's delta is measured from here.
            if (skipStrayMessage()) continue;
            MidiEvent ev;
            PayloadSpan data;
            ev.tick = tick;
            ev.track = track;
            uint8_t b = byte();
            if (!midi::isStatus(b)) {
                if (running == 0)
                    throw Error(Code::MidiNoRunningStatus).track(track_).byte(b).offset(eventPos);
                b = running;
            } else {
                ++pos_;
            }
            ev.status = b;
            bool endOfTrack = false;
            if (midi::isChannelStatus(b)) {
                running = b;
                ev.kind = MidiEvent::Kind::Channel;
                ev.data1 = dataByte(true);
                if (midi::channelDataLength(b) == 2) ev.data2 = dataByte(true);
            } else if (b == midi::kSysEx || b == midi::kSysExContinuation) {
                // Running status deliberately stays in force across sysex and meta events.
                ev.kind = MidiEvent::Kind::SysEx;
                data = payload(Code::MidiSysExPastEnd);
            } else if (b == midi::kMeta) {
                ev.kind = MidiEvent::Kind::Meta;
                ev.data1 = byte();
                ++pos_;
                data = payload(Code::MidiMetaPastEnd);
                if (ev.data1 == midi::kMetaTrackName && name && name->empty()) {
                    const uint8_t* text = file_ + data.start;
                    name->assign(text, std::find(text, file_ + pos_, uint8_t(0)));
                }
                if (ev.data1 == midi::kMetaPort && data.length == 1) {
                    port = file_[data.start];
                    highestPort_ = std::max(highestPort_, int(port));
                }
                endOfTrack = ev.data1 == midi::kMetaEndOfTrack;
            } else {
                throw Error(Code::MidiBadStatus).track(track_).byte(b).offset(eventPos);
            }
            // Two ports of 16 channels: higher ports are folded onto them.
            ev.port = port % 2;
            sink(ev, data, eventPos);
            lastEventTick_ = tick;
            if (endOfTrack) break;
        }
    }

    uint8_t byte() const {
        if (pos_ >= limit_) {
            if (pos_ < end_) throw BeyondPrefix{};
            if (cut_) throw FileEndsInEvent{};
            throw Error(Code::MidiTrackEndsEarly).track(track_).offset(pos_);
        }
        return file_[pos_];
    }

    // Real-time bytes between a channel message's data bytes are skipped when realTimeSkipped.
    uint8_t dataByte(bool realTimeSkipped) {
        for (;;) {
            const uint8_t b = byte();
            if (!midi::isStatus(b)) {
                ++pos_;
                return b;
            }
            if (!realTimeSkipped || !midi::isRealTime(b))
                throw Error(Code::MidiStatusInData).track(track_).byte(b).offset(pos_);
            ++pos_;
            ++skippedBytes_;
        }
    }

    // A real-time byte or a system common message where an event belongs has no place in a
    // file, but cannot be taken for anything else: it is skipped with its data bytes (none after
    // the undefined 0xF4 and 0xF5, as a module takes them), leaving running status as it was.
    // Returns whether there was one.
    bool skipStrayMessage() {
        const uint8_t b = byte();
        const int length = midi::isRealTime(b) ? 0 : midi::systemCommonDataLength(b);
        if (length < 0) return false;
        ++pos_;
        for (int i = 0; i < length; ++i) dataByte(false);
        skippedBytes_ += 1 + size_t(length);
        return true;
    }

    uint32_t readVlq() {
        const size_t start = pos_;
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = byte();
            ++pos_;
            value = value << 7 | (b & midi::kDataMask);
            if (!midi::isStatus(b)) return value;
        }
        throw Error(Code::MidiVlqTooLong).track(track_).offset(start);
    }

    // Checks a VLQ length and the bytes it announces, and returns where they lie.
    PayloadSpan payload(Code pastEnd) {
        const size_t lengthPos = pos_;
        const uint32_t length = readVlq();
        if (length > end_ - pos_) {
            if (cut_) throw FileEndsInEvent{};
            throw Error(pastEnd).track(track_).value(length).offset(lengthPos);
        }
        const PayloadSpan span{pos_, length};
        pos_ += length;
        return span;
    }

    const uint8_t* file_;
    size_t pos_;
    size_t end_;
    size_t limit_;
    int track_;
    bool cut_;
    uint64_t lastEventTick_ = 0;
    size_t skippedBytes_ = 0;
    int highestPort_ = 0;
};

// Converts ticks to microseconds for one stretch of constant tempo (or for SMPTE time).
class Clock {
public:
    explicit Clock(int16_t division) {
        if (division < 0) {
            const int frames = -int8_t(uint16_t(division) >> 8);
            // 29 stands for 30 drop-frame, which runs at 29.97 frames per second.
            const uint64_t framesTimes100 = frames == 29 ? 2997 : uint64_t(frames) * 100;
            smpteDivisor_ = framesTimes100 * uint64_t(division & 0xFF);
        } else {
            ticksPerQuarter_ = uint64_t(division);
        }
    }

    bool smpte() const { return smpteDivisor_ != 0; }

    int64_t duration(uint64_t ticks, uint32_t usPerQuarter) const {
        if (smpte()) return saturate(Wide(ticks) * 100000000u / smpteDivisor_);
        return saturate(Wide(ticks) * usPerQuarter / ticksPerQuarter_);
    }

private:
    uint64_t ticksPerQuarter_ = 0;
    uint64_t smpteDivisor_ = 0;
};

void checkHeader(const uint8_t* data, size_t size, size_t& headerEnd, int& format, int& ntrks,
                 int16_t& division) {
    if (size < 4 || std::memcmp(data, "MThd", 4) != 0) throw Error(Code::NotMidi);
    if (size < 8) throw Error(Code::MidiHeaderTruncated).offset(size);
    const uint32_t length = be32(data + 4);
    if (length < 6) throw Error(Code::MidiHeaderTooShort).value(length).offset(4);
    if (length > size - 8) throw Error(Code::MidiHeaderTruncated).offset(size);
    headerEnd = 8 + size_t(length);
    format = be16(data + 8);
    ntrks = be16(data + 10);
    division = int16_t(be16(data + 12));
    if (format > 2) throw Error(Code::MidiBadFormat).value(uint64_t(format)).offset(8);
    if (ntrks == 0) throw Error(Code::MidiNoTracks).offset(10);
    if (division == 0) throw Error(Code::MidiZeroDivision).offset(12);
    if (division < 0) {
        const int frames = -int8_t(uint16_t(division) >> 8);
        if (frames != 24 && frames != 25 && frames != 29 && frames != 30)
            throw Error(Code::MidiBadSmpteFrames).value(uint64_t(frames)).offset(12);
        if ((division & 0xFF) == 0) throw Error(Code::MidiZeroSmpteTicks).offset(13);
    }
}

struct TrackSpan {
    size_t begin = 0;
    size_t end = 0;
};

// Finds the first ntrks MTrk chunks, skipping chunks of other types; anything after the last
// track is ignored, so trailing padding or garbage does not spoil a complete song. The last
// track alone may run past the end of the file: its span ends there, and `missing` says by how
// many bytes (0 when every track is whole).
std::vector<TrackSpan> findTracks(const uint8_t* data, size_t size, size_t available, size_t pos,
                                  int ntrks, size_t& missing) {
    missing = 0;
    std::vector<TrackSpan> tracks;
    tracks.reserve(size_t(ntrks));
    while (int(tracks.size()) < ntrks) {
        if (pos == size)
            throw Error(Code::MidiMissingTracks).limit(uint64_t(ntrks)).value(tracks.size());
        if (size - pos < 8) throw Error(Code::MidiChunkTruncated).offset(pos);
        if (available < pos + 8) throw BeyondPrefix{};
        const uint8_t* id = data + pos;
        const uint32_t length = be32(data + pos + 4);
        const bool isTrack = std::memcmp(id, "MTrk", 4) == 0;
        if (length > size - pos - 8 && isTrack && int(tracks.size()) + 1 == ntrks) {
            missing = length - (size - pos - 8);
            tracks.push_back({pos + 8, size});
            break;
        }
        if (length > size - pos - 8) {
            Error error(isTrack ? Code::MidiTrackChunkPastEnd : Code::MidiChunkPastEnd);
            error.value(length).limit(size - pos - 8).offset(pos);
            if (isTrack) throw error.track(int(tracks.size()) + 1);
            throw error.name(chunkName(id));
        }
        if (isTrack) tracks.push_back({pos + 8, pos + 8 + length});
        pos += 8 + size_t(length);
    }
    return tracks;
}

// Works out where each event goes in the song's list, given the ticks of the events stored track
// after track (each track ordered by tick): by tick, then by track, then by order in the track.
// Returns an empty list when the order is already right (at most one track has events). Within a
// track the places only grow, so storing the events there writes one stream per track.
std::vector<uint32_t> mergeOrder(const std::vector<uint64_t>& ticks,
                                 const std::vector<size_t>& trackStarts) {
    struct Head {
        uint64_t tick;
        size_t track;
        bool operator>(const Head& o) const {
            return tick != o.tick ? tick > o.tick : track > o.track;
        }
    };
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
    std::vector<size_t> next(trackStarts.begin(), trackStarts.end() - 1);
    for (size_t t = 0; t + 1 < trackStarts.size(); ++t)
        if (next[t] < trackStarts[t + 1]) heads.push({ticks[next[t]], t});
    if (heads.size() < 2) return {};

    // kMaxMidiEvents keeps every place within 32 bits.
    std::vector<uint32_t> destination(ticks.size());
    uint32_t out = 0;
    while (!heads.empty()) {
        const size_t t = heads.top().track;
        heads.pop();
        const size_t end = trackStarts[t + 1];
        // Take every event of this track that still comes before the other tracks' heads.
        do {
            destination[next[t]++] = out++;
        } while (next[t] < end && (heads.empty() || !(Head{ticks[next[t]], t} > heads.top())));
        if (next[t] < end) heads.push({ticks[next[t]], t});
    }
    return destination;
}

void buildTiming(MidiSong& song, const Clock& clock) {
    auto& map = song.tempoMap;
    map.assign(1, TempoChange{});
    for (const MidiEvent& ev : song.events) {
        if (ev.kind != MidiEvent::Kind::Meta || ev.data1 != midi::kMetaTempo) continue;
        const ByteView data = song.payload(ev);
        if (data.size() < 3) continue;
        const uint32_t tempo = uint32_t(data[0]) << 16 | uint32_t(data[1]) << 8 | data[2];
        if (tempo == 0) continue;  // would stop time: keep the tempo already in force
        if (ev.tick == map.back().tick) {
            map.back().usPerQuarter = tempo;
            continue;
        }
        const TempoChange& last = map.back();
        const int64_t time =
            saturatingAdd(last.timeUs, clock.duration(ev.tick - last.tick, last.usPerQuarter));
        map.push_back({ev.tick, time, tempo});
    }

    auto timeAt = [&clock](const TempoChange& segment, uint64_t tick) {
        return saturatingAdd(segment.timeUs,
                             clock.duration(tick - segment.tick, segment.usPerQuarter));
    };
    // Every tempo change is an event, so none lies beyond the song's end.
    song.lengthUs = timeAt(map.back(), song.lengthTicks);
    if (song.lengthUs > kMaxSongLengthUs)
        throw Error(Code::MidiSongTooLong)
            .value(uint64_t(song.lengthUs / 3600000000))
            .limit(uint64_t(kMaxSongLengthUs / 3600000000));

    size_t segment = 0;
    for (MidiEvent& ev : song.events) {
        while (segment + 1 < map.size() && map[segment + 1].tick <= ev.tick) ++segment;
        ev.timeUs = timeAt(map[segment], ev.tick);
    }
}

// The first pass over a file: checks everything but the song's length, counts the events and
// their payload bytes, and learns where each track starts on the time line (format 2 plays them
// one after another). A song with too many events is refused here, before anything is allocated
// for them. Reads only the first `available` bytes, throwing BeyondPrefix when it needs more.
struct Survey {
    int16_t division = 0;
    std::vector<TrackSpan> spans;
    std::vector<uint64_t> starts;
    size_t missing = 0;  // bytes of the last track past the end of the file
    size_t eventCount = 0;
    size_t payloadBytes = 0;
    std::vector<uint64_t> ticks;      // of every event, track after track (when asked for)
    std::vector<size_t> trackStarts;  // where each track's events start in ticks, and the end
};

Survey survey(const uint8_t* data, size_t size, size_t available, MidiSong& song, bool keepTicks) {
    if (size > kMaxMidiFileSize)
        throw Error(Code::FileTooLarge).value(size).limit(kMaxMidiFileSize);
    Survey s;
    size_t headerEnd = 0;
    checkHeader(data, size, headerEnd, song.format, song.trackCount, s.division);
    song.division = uint16_t(s.division);
    s.spans = findTracks(data, size, available, headerEnd, song.trackCount, s.missing);
    song.missingBytes = s.missing;
    s.starts.assign(s.spans.size(), 0);
    const bool whole = available >= size;
    // Every event takes at least 2 bytes: the ticks never need more room than this.
    if (keepTicks) s.ticks.reserve(std::min(kMaxMidiEvents, size / 2) + 1);
    for (size_t t = 0; t < s.spans.size(); ++t) {
        s.trackStarts.push_back(s.eventCount);
        const bool cut = s.missing > 0 && t + 1 == s.spans.size();
        TrackParser parser(data, s.spans[t].begin, s.spans[t].end, int(t) + 1, cut, available);
        const uint64_t end = parser.parse(
            uint16_t(t), s.starts[t], t == 0 && whole ? &song.firstTrackName : nullptr,
            [&](const MidiEvent& ev, const PayloadSpan& payload, size_t pos) {
                if (++s.eventCount > kMaxMidiEvents)
                    throw Error(Code::MidiTooManyEvents).limit(kMaxMidiEvents).offset(pos);
                if (ev.kind != MidiEvent::Kind::Channel)
                    s.payloadBytes += sizeof(uint32_t) + payload.length;
                if (keepTicks) s.ticks.push_back(ev.tick);
            });
        song.skippedBytes += parser.skippedBytes();
        song.highestPort = std::max(song.highestPort, parser.highestPort());
        song.lengthTicks = std::max(song.lengthTicks, end);
        if (song.format == 2 && t + 1 < s.spans.size()) s.starts[t + 1] = end;
    }
    s.trackStarts.push_back(s.eventCount);
    return s;
}

}  // namespace

void checkMidiPrefix(const uint8_t* data, size_t available, size_t size) {
    // The header's fields lie in its first 14 bytes.
    if (available < size && available < 14) return;
    MidiSong song;
    try {
        survey(data, size, std::min(available, size), song, false);
    } catch (const BeyondPrefix&) {
    }
}

std::optional<size_t> midiFileExtent(const uint8_t* data, size_t available, size_t size) {
    available = std::min(available, size);
    // The header's fields lie in its first 14 bytes.
    if (available < 14 || size > kMaxMidiFileSize) return std::nullopt;
    try {
        size_t headerEnd = 0;
        int format = 0;
        int ntrks = 0;
        int16_t division = 0;
        checkHeader(data, size, headerEnd, format, ntrks, division);
        size_t missing = 0;
        const size_t end = findTracks(data, size, available, headerEnd, ntrks, missing).back().end;
        // More of the file would give more of its last track.
        if (missing == 0) return end;
    } catch (const Error&) {
    } catch (const BeyondPrefix&) {
    }
    return std::nullopt;
}

MidiSong parseMidiFile(const uint8_t* data, size_t size) {
    MidiSong song;
    Survey first = survey(data, size, size, song, true);
    const int16_t division = first.division;

    // Second pass: each event straight to its place, so the list is built in one allocation and
    // never moved; the ticks are let go before it is made.
    const std::vector<uint32_t> destination = mergeOrder(first.ticks, first.trackStarts);
    std::vector<uint64_t>().swap(first.ticks);
    // The payload store is smaller than the file plus 4 bytes per event: 32-bit places suffice.
    song.events.resize(first.eventCount);
    song.payloads.reserve(first.payloadBytes);
    size_t index = 0;
    for (size_t t = 0; t < first.spans.size(); ++t) {
        const bool cut = first.missing > 0 && t + 1 == first.spans.size();
        TrackParser(data, first.spans[t].begin, first.spans[t].end, int(t) + 1, cut)
            .parse(uint16_t(t), first.starts[t], nullptr,
                   [&](const MidiEvent& ev, const PayloadSpan& payload, size_t) {
                       MidiEvent& stored =
                           song.events[destination.empty() ? index : destination[index]];
                       ++index;
                       stored = ev;
                       if (ev.kind == MidiEvent::Kind::Channel) return;
                       stored.payloadAt = uint32_t(song.payloads.size());
                       const uint32_t length = payload.length;
                       const auto* lengthBytes = reinterpret_cast<const uint8_t*>(&length);
                       song.payloads.insert(song.payloads.end(), lengthBytes,
                                            lengthBytes + sizeof length);
                       song.payloads.insert(song.payloads.end(), data + payload.start,
                                            data + payload.start + payload.length);
                   });
    }
    buildTiming(song, Clock(division));
    return song;
}

ByteView MidiSong::payload(const MidiEvent& event) const {
    if (event.kind == MidiEvent::Kind::Channel) return {};
    uint32_t length = 0;
    std::memcpy(&length, payloads.data() + event.payloadAt, sizeof length);
    return {payloads.data() + event.payloadAt + sizeof length, length};
}

int64_t MidiSong::playedLengthUs() const {
    return events.empty() ? lengthUs : std::max<int64_t>(lengthUs, events.back().timeUs);
}

MidiSong parseMidiFile(const std::vector<uint8_t>& bytes) {
    return parseMidiFile(bytes.data(), bytes.size());
}

MidiSong readMidiFile(const std::string& path) {
    return parseMidiFile(readWholeFile(path, kMaxMidiFileSize));
}

}  // namespace qvt
