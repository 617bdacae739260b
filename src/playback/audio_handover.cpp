#include "audio_handover.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "chase.h"

namespace qvt {

EngineCommand startCommand(std::shared_ptr<const MidiSong> song, const PlayOptions& options) {
    EngineCommand command;
    command.kind = EngineCommand::Kind::Start;
    if (options.startUs > 0) command.chase = makeChase(*song, options.startUs);
    command.song = std::move(song);
    command.options = options;
    return command;
}

EngineCommand seekCommand(const std::shared_ptr<const MidiSong>& song, double seconds) {
    EngineCommand command;
    command.kind = EngineCommand::Kind::Seek;
    // Past the end is the end: a larger offset (or no number at all) must not reach the sample
    // arithmetic. The chase is made here even past the end, so that the audio thread never has to.
    const double last = double(song->playedLengthUs()) / 1e6 + 1.0;
    command.seekUs = std::llround((seconds > 0 ? std::min(seconds, last) : 0.0) * 1e6);
    command.chase = makeChase(*song, command.seekUs);
    command.seekSong = song.get();
    return command;
}

uint64_t AudioHandover::post(EngineCommand& command) {
    command.sequence = ++posted_;
    return commands_.push(command) ? posted_ : 0;
}

void AudioHandover::dropCommands() {
    EngineCommand command;
    while (commands_.pop(command)) {
        acknowledge(command.sequence);
        command = EngineCommand{};
    }
}

void AudioHandover::freeRetired() {
    std::shared_ptr<const MidiSong> song;
    while (retired_.pop(song)) song.reset();
}

void AudioHandover::publish(const PlayState& state) {
    const uint64_t s = published_.sequence.load(std::memory_order_relaxed);
    published_.sequence.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    published_.clock.store(state.clock, std::memory_order_relaxed);
    published_.songStart.store(state.songStart, std::memory_order_relaxed);
    published_.songLength.store(state.songLength, std::memory_order_relaxed);
    published_.songStop.store(state.songStop, std::memory_order_relaxed);
    published_.playing.store(state.playing, std::memory_order_relaxed);
    published_.active.store(state.active, std::memory_order_relaxed);
    published_.hasLastEnd.store(state.hasLastEnd, std::memory_order_relaxed);
    published_.endStart.store(state.lastEnd.startSample, std::memory_order_relaxed);
    published_.endEnd.store(state.lastEnd.endSample, std::memory_order_relaxed);
    published_.anchorClock.store(state.anchorClock, std::memory_order_relaxed);
    published_.anchorSongUs.store(state.anchorSongUs, std::memory_order_relaxed);
    published_.rate.store(state.rate, std::memory_order_relaxed);
    published_.songLengthUs.store(state.songLengthUs, std::memory_order_relaxed);
    published_.seekCount.store(state.seekCount, std::memory_order_relaxed);
    published_.sequence.store(s + 2, std::memory_order_release);
}

PlayState AudioHandover::read() const {
    PlayState s;
    for (;;) {
        const uint64_t before = published_.sequence.load(std::memory_order_acquire);
        if (before & 1) {
            std::this_thread::yield();
            continue;
        }
        s.clock = published_.clock.load(std::memory_order_relaxed);
        s.songStart = published_.songStart.load(std::memory_order_relaxed);
        s.songLength = published_.songLength.load(std::memory_order_relaxed);
        s.songStop = published_.songStop.load(std::memory_order_relaxed);
        s.playing = published_.playing.load(std::memory_order_relaxed);
        s.active = published_.active.load(std::memory_order_relaxed);
        s.hasLastEnd = published_.hasLastEnd.load(std::memory_order_relaxed);
        s.lastEnd.startSample = published_.endStart.load(std::memory_order_relaxed);
        s.lastEnd.endSample = published_.endEnd.load(std::memory_order_relaxed);
        s.anchorClock = published_.anchorClock.load(std::memory_order_relaxed);
        s.anchorSongUs = published_.anchorSongUs.load(std::memory_order_relaxed);
        s.rate = published_.rate.load(std::memory_order_relaxed);
        s.songLengthUs = published_.songLengthUs.load(std::memory_order_relaxed);
        s.seekCount = published_.seekCount.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (published_.sequence.load(std::memory_order_relaxed) == before) return s;
    }
}

}  // namespace qvt
