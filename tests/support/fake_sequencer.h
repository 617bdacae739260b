#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sequencer_device.h"

// A sequencer device under the test's control: it records what it was told and ends a song only
// when the test says so, reporting the end from a thread of its own as the real device does.
class FakeSequencer : public qvt::SequencerDevice {
public:
    std::vector<std::string> commands;  // "open <path>", "play", "stop", "close"
    std::vector<std::string> opened;    // paths, in order
    std::string failNextOpen;           // when set, the next open fails with this description
    std::function<void()> failOpens;    // when set, every open calls it (and it throws)
    double playedSeconds = 0;           // what position() says while a song is open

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

    // Every open asked for, failed ones included.
    int opens() const {
        return int(std::count_if(commands.begin(), commands.end(),
                                 [](const std::string& c) { return c.rfind("open ", 0) == 0; }));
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
    EndedCallback onEnded_;
};
