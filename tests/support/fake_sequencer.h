#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qvt/device/sequencer_device.h"

// A sequencer device under the test's control: it records what it was told and ends a song only
// when the test says so, reporting the end from a thread of its own as the real device does. It
// keeps the rate and volume exactly as told, so that a test sees whether they were brought inside
// their bounds before.
class FakeSequencer : public qvt::SequencerDevice {
public:
    std::vector<std::string> commands;  // "open <path>", "play", "stop", "close"
    std::vector<std::string> opened;    // paths, in order
    std::string failNextOpen;           // when set, the next open fails with this description
    std::function<void()> failOpens;    // when set, every open calls it (and it throws)
    double playedSeconds = 0;           // what position() says while a song is open
    std::vector<double> seeks;          // every seek a playing song took, in seconds
    double rateSet = 1.0;               // what rate() says: the last setRate()
    double volumeSet = 1.0;             // what volume() says: the last setVolume(), or the mixer's

    void open(const std::string& path) override {
        close();
        commands.push_back("open " + path);
        if (!failNextOpen.empty()) {
            std::string message;
            message.swap(failNextOpen);
            throw qvt::Error(qvt::Error::Code::DeviceFailed).name(message);
        }
        if (failOpens) failOpens();
        opened.push_back(path);
        open_ = true;
    }
    bool play(EndedCallback onEnded) override {
        commands.push_back("play");
        if (!open_) return false;
        playing_ = true;
        onEnded_ = std::move(onEnded);
        return true;
    }
    void stop() override {
        commands.push_back("stop");
        playing_ = false;
        onEnded_ = nullptr;
    }
    void close() override {
        if (!open_) return;
        commands.push_back("close");
        open_ = playing_ = false;
        onEnded_ = nullptr;
    }
    bool isOpen() const override { return open_; }
    bool isPlaying() const override { return playing_; }
    double position() const override { return open_ ? playedSeconds : 0.0; }
    bool seek(double seconds) override {
        if (!playing_) return false;
        seeks.push_back(seconds);
        playedSeconds = seconds;
        ++seekCount_;
        return true;
    }
    uint64_t seekCount() const override { return seekCount_; }
    void setRate(double rate) override { rateSet = rate; }
    double rate() const override { return rateSet; }
    void setVolume(double volume) override { volumeSet = volume; }
    double volume() const override { return volumeSet; }

    // The song jumps of its own accord (a loop) to `seconds`.
    void jump(double seconds) {
        playedSeconds = seconds;
        ++seekCount_;
    }

    // Every open asked for, failed ones included.
    int opens() const {
        return int(std::count_if(commands.begin(), commands.end(),
                                 [](const std::string& c) { return c.rfind("open ", 0) == 0; }));
    }

    // The end is told while the song still sounds, as the engine tells it ahead of time so that
    // the next song can start without a gap.
    void tellEndAhead() {
        const EndedCallback ended = onEnded_;
        std::thread([ended] {
            if (ended) ended();
        }).join();
    }

    // The device fails under the song that plays (its output goes away): the play ends, and
    // takeFailure() says why.
    void failUnderSong(const qvt::Error& error) {
        failure_ = error;
        finishSong();
    }
    std::optional<qvt::Error> takeFailure() override {
        return std::exchange(failure_, std::nullopt);
    }

    // The song has played to its end.
    void finishSong() {
        if (!playing_) return;
        playing_ = false;
        auto ended = std::move(onEnded_);
        onEnded_ = nullptr;
        std::thread([ended] {
            if (ended) ended();
        }).join();
    }

private:
    bool open_ = false;
    bool playing_ = false;
    uint64_t seekCount_ = 0;
    EndedCallback onEnded_;
    std::optional<qvt::Error> failure_;
};
