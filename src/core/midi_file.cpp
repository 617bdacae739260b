#include "midi_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <queue>

#include "error.h"

namespace qvt {

namespace {

__extension__ typedef unsigned __int128 Wide;

[[noreturn]] void fail(const std::string& message) {
    throw Error(Error::Kind::Format, message);
}

std::string at(size_t pos) {
    return " (位置 " + std::to_string(pos) + ")";
}

std::string hexByte(uint8_t b) {
    const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

std::string chunkName(const uint8_t* id) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        if (id[i] >= 0x20 && id[i] < 0x7F)
            name += char(id[i]);
        else
            name += "\\x" + hexByte(id[i]).substr(2);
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

class TrackParser {
public:
    // Only the bytes before `available` may be read (see checkMidiPrefix).
    TrackParser(const uint8_t* file, size_t begin, size_t end, int trackNumber,
                size_t available = SIZE_MAX)
        : file_(file),
          pos_(begin),
          end_(end),
          limit_(std::min(end, available)),
          label_("トラック " + std::to_string(trackNumber)) {}

    // Reads the track with ticks counted from startTick and hands each event to
    // sink(event, payload, position of the event in the file); stores the first Track Name in
    // name unless it is null. Returns the track's end tick.
    template <class Sink>
    uint64_t parse(uint16_t track, uint64_t startTick, std::string* name, Sink&& sink) {
        uint64_t tick = startTick;
        uint8_t running = 0;
        while (pos_ < end_) {
            // A delta is at most 0x0FFFFFFF and a chunk holds fewer than 2^32 of them: the sum
            // stays far below 2^64.
            tick += readVlq();
            const size_t eventPos = pos_;
            MidiEvent ev;
            PayloadSpan data;
            ev.tick = tick;
            ev.track = track;
            uint8_t b = byte();
            if (b < 0x80) {
                if (running == 0)
                    fail(label_ + ": ステータスバイトのないデータバイト " + hexByte(b) +
                         " があります (ランニングステータスがありません)" + at(eventPos));
                b = running;
            } else {
                ++pos_;
            }
            ev.status = b;
            bool endOfTrack = false;
            if (b < 0xF0) {
                running = b;
                ev.kind = MidiEvent::Kind::Channel;
                ev.data1 = dataByte();
                const uint8_t type = b & 0xF0;
                if (type != 0xC0 && type != 0xD0) ev.data2 = dataByte();
            } else if (b == 0xF0 || b == 0xF7) {
                // Running status deliberately stays in force across sysex and meta events.
                ev.kind = MidiEvent::Kind::SysEx;
                data = payload("システムエクスクルーシブ");
            } else if (b == 0xFF) {
                ev.kind = MidiEvent::Kind::Meta;
                ev.data1 = byte();
                ++pos_;
                data = payload("メタイベント");
                if (ev.data1 == 0x03 && name && name->empty()) {
                    const uint8_t* text = file_ + data.start;
                    name->assign(text, std::find(text, file_ + pos_, uint8_t(0)));
                }
                endOfTrack = ev.data1 == 0x2F;
            } else {
                fail(label_ + ": MIDIファイルに使えないステータスバイト " + hexByte(b) + " です" +
                     at(eventPos));
            }
            sink(ev, data, eventPos);
            if (endOfTrack) break;
        }
        return tick;
    }

private:
    uint8_t byte() const {
        if (pos_ >= limit_) {
            if (pos_ < end_) throw BeyondPrefix{};
            fail(label_ + " のデータが途中で終わっています" + at(pos_));
        }
        return file_[pos_];
    }

    uint8_t dataByte() {
        const uint8_t b = byte();
        if (b >= 0x80)
            fail(label_ + ": データバイトの位置にステータスバイト " + hexByte(b) + " があります" +
                 at(pos_));
        ++pos_;
        return b;
    }

    uint32_t readVlq() {
        const size_t start = pos_;
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = byte();
            ++pos_;
            value = value << 7 | (b & 0x7F);
            if (b < 0x80) return value;
        }
        fail(label_ + ": 可変長の数値が 4 バイトを超えています" + at(start));
    }

    // Checks a VLQ length and the bytes it announces, and returns where they lie.
    PayloadSpan payload(const char* what) {
        const size_t lengthPos = pos_;
        const uint32_t length = readVlq();
        if (length > end_ - pos_)
            fail(label_ + ": " + what + "の長さ " + std::to_string(length) +
                 " バイトがトラックの終わりを越えています" + at(lengthPos));
        const PayloadSpan span{pos_, length};
        pos_ += length;
        return span;
    }

    const uint8_t* file_;
    size_t pos_;
    size_t end_;
    size_t limit_;
    std::string label_;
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
    if (size < 4 || std::memcmp(data, "MThd", 4) != 0)
        fail("MIDIファイルではありません: 先頭に MThd がありません");
    if (size < 8) fail("MIDIファイルのヘッダーが途中で終わっています" + at(size));
    const uint32_t length = be32(data + 4);
    if (length < 6)
        fail("MIDIファイルのヘッダーが短すぎます: 長さ " + std::to_string(length) +
             " バイト (6 バイト以上が必要です)" + at(4));
    if (length > size - 8) fail("MIDIファイルのヘッダーが途中で終わっています" + at(size));
    headerEnd = 8 + size_t(length);
    format = be16(data + 8);
    ntrks = be16(data + 10);
    division = int16_t(be16(data + 12));
    if (format > 2)
        fail("対応していない MIDI ファイルの形式です: 形式 " + std::to_string(format) +
             " (0, 1, 2 のみ)" + at(8));
    if (ntrks == 0) fail("MIDIファイルにトラックがありません: トラック数が 0 です" + at(10));
    if (division == 0) fail("MIDIファイルの分解能 (四分音符あたりのティック数) が 0 です" + at(12));
    if (division < 0) {
        const int frames = -int8_t(uint16_t(division) >> 8);
        if (frames != 24 && frames != 25 && frames != 29 && frames != 30)
            fail("MIDIファイルの SMPTE フレーム数 " + std::to_string(frames) +
                 " は使えません (24, 25, 29, 30 のいずれか)" + at(12));
        if ((division & 0xFF) == 0)
            fail("MIDIファイルの SMPTE フレームあたりのティック数が 0 です" + at(13));
    }
}

struct TrackSpan {
    size_t begin = 0;
    size_t end = 0;
};

// Finds the first ntrks MTrk chunks, skipping chunks of other types; anything after the last
// track is ignored, so trailing padding or garbage does not spoil a complete song.
std::vector<TrackSpan> findTracks(const uint8_t* data, size_t size, size_t available, size_t pos,
                                  int ntrks) {
    std::vector<TrackSpan> tracks;
    tracks.reserve(size_t(ntrks));
    while (int(tracks.size()) < ntrks) {
        if (pos == size)
            fail("MIDIファイルのトラックが足りません: ヘッダーでは " + std::to_string(ntrks) +
                 " 個ですが、" + std::to_string(tracks.size()) + " 個しかありません");
        if (size - pos < 8) fail("MIDIファイルがチャンクの途中で終わっています" + at(pos));
        if (available < pos + 8) throw BeyondPrefix{};
        const uint8_t* id = data + pos;
        const uint32_t length = be32(data + pos + 4);
        const bool isTrack = std::memcmp(id, "MTrk", 4) == 0;
        if (length > size - pos - 8) {
            const std::string lengths = ": チャンクの長さ " + std::to_string(length) +
                                        " バイトに対し、残りは " + std::to_string(size - pos - 8) +
                                        " バイトです";
            if (isTrack)
                fail("トラック " + std::to_string(tracks.size() + 1) +
                     " のデータが途中で終わっています" + lengths + at(pos));
            fail("MIDIファイルのチャンク \"" + chunkName(id) + "\" が途中で終わっています" +
                 lengths + at(pos));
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
        if (ev.kind != MidiEvent::Kind::Meta || ev.data1 != 0x51) continue;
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
        fail("曲が長すぎます: 演奏時間が 24 時間を超えています (約 " +
             std::to_string(song.lengthUs / 3600000000) + " 時間)");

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
    size_t eventCount = 0;
    size_t payloadBytes = 0;
    std::vector<uint64_t> ticks;      // of every event, track after track (when asked for)
    std::vector<size_t> trackStarts;  // where each track's events start in ticks, and the end
};

Survey survey(const uint8_t* data, size_t size, size_t available, MidiSong& song, bool keepTicks) {
    if (size > kMaxMidiFileSize)
        fail("MIDIファイルが大きすぎます: " + std::to_string(size) + " バイト (上限 " +
             std::to_string(kMaxMidiFileSize) + " バイト)");
    Survey s;
    size_t headerEnd = 0;
    checkHeader(data, size, headerEnd, song.format, song.trackCount, s.division);
    song.division = uint16_t(s.division);
    s.spans = findTracks(data, size, available, headerEnd, song.trackCount);
    s.starts.assign(s.spans.size(), 0);
    const bool whole = available >= size;
    // Every event takes at least 2 bytes: the ticks never need more room than this.
    if (keepTicks) s.ticks.reserve(std::min(kMaxMidiEvents, size / 2) + 1);
    for (size_t t = 0; t < s.spans.size(); ++t) {
        s.trackStarts.push_back(s.eventCount);
        const uint64_t end =
            TrackParser(data, s.spans[t].begin, s.spans[t].end, int(t) + 1, available)
                .parse(uint16_t(t), s.starts[t], t == 0 && whole ? &song.firstTrackName : nullptr,
                       [&](const MidiEvent& ev, const PayloadSpan& payload, size_t pos) {
                           if (++s.eventCount > kMaxMidiEvents)
                               fail("MIDIファイルのイベントが多すぎます: " +
                                    std::to_string(kMaxMidiEvents) + " 個を超えています" + at(pos));
                           if (ev.kind != MidiEvent::Kind::Channel)
                               s.payloadBytes += sizeof(uint32_t) + payload.length;
                           if (keepTicks) s.ticks.push_back(ev.tick);
                       });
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
        TrackParser(data, first.spans[t].begin, first.spans[t].end, int(t) + 1)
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

MidiSong parseMidiFile(const std::vector<uint8_t>& bytes) {
    return parseMidiFile(bytes.data(), bytes.size());
}

MidiSong readMidiFile(const std::string& path) {
    const std::string cannotOpen = "ファイル " + path + " は開けません";
    // Non-blocking, so that a FIFO given by mistake cannot hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw Error(Error::Kind::Open, cannotOpen);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw Error(Error::Kind::Open, cannotOpen);
    if (uint64_t(st.st_size) > kMaxMidiFileSize)
        fail("MIDIファイルが大きすぎます: " + std::to_string(st.st_size) + " バイト (上限 " +
             std::to_string(kMaxMidiFileSize) + " バイト)");

    std::vector<uint8_t> bytes(size_t(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Error(Error::Kind::Io,
                        "ファイル " + path + " を読めません: " + std::strerror(errno));
        }
        if (got == 0)
            throw Error(Error::Kind::Io,
                        "ファイル " + path + " を読めません: 読み込み中にファイルが短くなりました");
        done += size_t(got);
    }
    return parseMidiFile(bytes);
}

}  // namespace qvt
