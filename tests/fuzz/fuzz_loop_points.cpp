// Loop points and the loops, fade and start of a play on any song the reader takes: the
// scheduler plays it to its end, reports that end once and where the play's length (qvt
// render's progress total) says, and no render call does more work than its budget. The first
// four bytes choose the loops, the fade, the block grid, where the play starts and the size of
// a render call; the rest is the song.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include "qvt/core/error.h"
#include "qvt/core/loop_points.h"
#include "qvt/core/midi_file.h"
#include "qvt/playback/offline_render.h"
#include "song_scheduler.h"

namespace {

// Counts the work of what it is sent, as the scheduler weighs it.
class WorkTarget : public qvt::SynthTarget {
public:
    void send(const qvt::MidiEvent& e, qvt::ByteView) override {
        const bool noteOn =
            e.kind == qvt::MidiEvent::Kind::Channel && (e.status & 0xF0) == 0x90 && e.data2 > 0;
        work += noteOn ? qvt::kNoteOnWork : qvt::kMessageWork;
    }
    void releaseAll() override { work += qvt::kLoopJumpWork; }
    void silenceAll() override {}
    void reset() override {}
    void render(float*, float*, int) override {}
    bool sounding() const override { return false; }

    int64_t work = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    std::shared_ptr<const qvt::MidiSong> song;
    try {
        song = std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(data + 4, size - 4));
    } catch (const qvt::Error&) {
        return 0;
    }
    const int rate = 1000;
    qvt::PlayOptions options;
    const auto loop = qvt::findLoopPoints(*song);
    if (loop) {
        options.loopStartUs = loop->startUs;
        options.loopEndUs = loop->endUs;
    } else {
        // Points of the input's own, anywhere, the song's end or beyond.
        options.loopStartUs = int64_t(data[1]) * 997;
        options.loopEndUs = options.loopStartUs + int64_t(data[2]) * 13;
    }
    options.loops = data[0] % 4;
    options.fadeSeconds = (data[0] >> 2) % 8;
    // At the start, a third or two in, at the end, or as far as a time goes.
    options.startUs = data[3] % 5 == 4 ? std::numeric_limits<int64_t>::max()
                                       : int64_t(data[3] % 5) * int64_t(song->playedLengthUs()) / 3;
    if (data[2] == 0xFF) options.loopEndUs = std::numeric_limits<int64_t>::max();
    const int block = 1024 << (data[3] >> 2) % 8;

    WorkTarget target;
    const int quantum = 1 + data[1] % 64;
    qvt::SongScheduler scheduler(target, rate, quantum, 0.5);
    int ended = 0;
    qvt::PlayEnd end;
    scheduler.start(
        song,
        [&](const qvt::PlayEnd& e) {
            ++ended;
            end = e;
        },
        options);
    static float left[1 << 17], right[1 << 17];
    // Enough calls for the play, its tail and, played late, every message at the least a call
    // sends.
    const int64_t calls = (qvt::playLengthSamples(*song, options, rate) + rate) / block +
                          int64_t(song->events.size()) * qvt::kNoteOnWork / qvt::kMinWorkPerCall +
                          10;
    for (int64_t call = 0; call < calls && scheduler.active(); ++call) {
        target.work = 0;
        scheduler.render(left, right, block);
        if (target.work >
            std::max<int64_t>(qvt::kMinWorkPerCall, int64_t(block) * qvt::kWorkPerFrame) +
                qvt::kLoopJumpWork)
            abort();
    }
    if (scheduler.active() || ended != 1) abort();
    // Played late, a song ends later than its length says; never earlier, but for the part of
    // a synth block by which a start inside the song is placed early to keep the blocks' grid.
    if (end.endSample - end.startSample <
        qvt::playLengthSamples(*song, options, rate) - (quantum - 1))
        abort();
    return 0;
}
