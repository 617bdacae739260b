// TMediaPlayer against a device that the test drives: which notifications each command sequence
// produces, in which order, and what the notification handler reads from Mode.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_player.h"

namespace {

using Mode = TMediaPlayer::TMPModes;

// The application object is a static local, so the first call creates it and later calls do
// nothing. QCoreApplication takes argc by reference and needs argc and argv for its whole life,
// hence they are static too.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "test_media_player";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// Several passes, because a handler may itself cause more events: with continuous play, the end of
// a song starts the next one, whose notification must be delivered as well.
void processQueuedEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// A sequencer whose songs end only when the test says so.
class FakeDevice : public qvt::SequencerDevice {
public:
    void open(const std::string& path) override {
        // Counted before the failure, so a failed attempt counts too: "open fails while closed"
        // expects 1.
        ++opens;
        // Throws before path_ and open_ change, so a device that was open stays open here. That it
        // ends up closed after a failed reopening is left to the player.
        if (failWith) failWith();
        path_ = path;
        open_ = true;
    }
    // Keeps the callback until the song ends or stop() drops it. On a closed device it returns
    // false and keeps nothing.
    bool play(EndedCallback onEnded) override {
        if (!open_) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        onEnded_ = std::move(onEnded);
        playing_ = true;
        return true;
    }
    void stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        playing_ = false;
        // With the callback gone, an endSong() after this reports nothing.
        onEnded_ = nullptr;
    }
    void close() override {
        stop();
        open_ = false;
    }
    bool isOpen() const override { return open_; }
    bool isPlaying() const override { return playing_; }

    // The song reaches its end; the device reports it from its own thread.
    void endSong() {
        // The callback is taken out under the lock but called after its release: the mutex is not
        // recursive, so a callback that came back into play() or stop() on that thread would
        // otherwise lock it twice. Taking it out also means that one play() reports at most one
        // end.
        EndedCallback onEnded;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            playing_ = false;
            onEnded = std::move(onEnded_);
            onEnded_ = nullptr;
        }
        // Joined at once, so the callback has run in full on a foreign thread when endSong()
        // returns. Whatever it queued is then waiting for the event loop, which keeps the
        // scenarios deterministic.
        std::thread([onEnded] {
            if (onEnded) onEnded();
        }).join();
    }

    const std::string& path() const { return path_; }

    int opens = 0;
    std::function<void()> failWith;  // makes open() throw

private:
    std::mutex mutex_;
    EndedCallback onEnded_;
    std::string path_;
    std::atomic<bool> open_{false};
    std::atomic<bool> playing_{false};
};

// The window's side: its Play and Stop commands and its notification handler, as the program
// has them, with the standard error box reduced to a list of messages.
struct Window {
    Window() {
        ensureApplication();
        player = std::make_unique<TMediaPlayer>(device);
        QObject::connect(player.get(), &TMediaPlayer::OnNotify, [this] { MediaPlayerNotify(); });
    }

    // The request is armed after Play, so it serves the command that follows, such as the next
    // Open or Stop. If Open throws, Play and the arming are skipped.
    void tbPlayClick() {
        player->FileName = QString("/tmp/qvt%1.tmp").arg(selected);
        player->Open();
        player->Play();
        player->setNotify(true);
    }
    // On a closed player Stop raises an error, which skips Close and is swallowed here; "stop
    // while closed" therefore expects no errors.
    void tbStopClick() {
        try {
            player->Stop();
            player->Close();
        } catch (const EMCIDeviceError&) {
        }
    }
    void MediaPlayerNotify() {
        // Mode is read on delivery, not when the notification arose. Commands sent in between
        // show: an end followed by Stop in the same turn reads mpNotReady twice and never
        // mpStopped.
        const Mode mode = player->Mode();
        modesRead.push_back(mode);
        // Only a song that ended by itself leaves mpStopped to be read. After the Stop command the
        // player is closed, so continuous play does not move on.
        if (mode == Mode::mpStopped && continuousPlay) {
            selected = (selected + 1) % songCount;
            // Guarded because this runs inside a signal handler, and Qt does not support
            // exceptions passing through its event loop.
            guarded([this] { tbPlayClick(); });
        }
    }
    void guarded(const std::function<void()>& handler) {
        try {
            handler();
        } catch (const EMCIDeviceError& e) {
            errors.emplace_back(e.what());
        }
    }

    // Declared before the player, so that it is destroyed after it: the player works on this
    // device up to its own end.
    FakeDevice device;
    std::unique_ptr<TMediaPlayer> player;
    bool continuousPlay = false;
    int selected = 0;
    int songCount = 3;
    std::vector<Mode> modesRead;
    std::vector<std::string> errors;
};

enum Step {
    Play,         // the Play command
    PlayFailing,  // the Play command on a file the device cannot open
    Stop,         // the Stop command
    End,          // the device reaches the end of the song
    FailNextOpen,
    ContinuousOn,
    CloseWindow,  // the player is destroyed
};

void run(Window& window, Step step) {
    switch (step) {
        case Play:
            // failWith stays set until it is replaced, so a plain Play has to clear what an
            // earlier step left there.
            window.device.failWith = nullptr;
            window.guarded([&] { window.tbPlayClick(); });
            break;
        case PlayFailing:
            window.device.failWith = [] { throw EMCIDeviceError("MIDIファイルとして読めません"); };
            window.guarded([&] { window.tbPlayClick(); });
            break;
        case Stop:
            window.tbStopClick();
            break;
        case End:
            window.device.endSong();
            break;
        case FailNextOpen:
            window.device.failWith = [] { throw EMCIDeviceError("MIDIファイルとして読めません"); };
            break;
        case ContinuousOn:
            window.continuousPlay = true;
            break;
        case CloseWindow:
            // Only the player goes; the device stays for the checks that follow. No other step but
            // End, FailNextOpen and ContinuousOn may come after this, as the commands use the
            // player.
            window.player.reset();
            break;
    }
}

// Short names keep the scenario table readable. N also stands for a player that has been
// destroyed.
const Mode N = Mode::mpNotReady;
const Mode S = Mode::mpStopped;
const Mode P = Mode::mpPlaying;

struct Scenario {
    const char* name;
    std::vector<Step> before;  // each followed by the event loop
    std::vector<Step> steps;   // sent back to back, then the event loop
    std::vector<Mode> modesRead;
    Mode modeAfter;
    // Counted over `before` and `steps` together, unlike modesRead, which is cleared between them.
    int errors;
    int opens;  // in total
};

TEST(MediaPlayer, Scenarios) {
    // Columns follow Scenario's fields. In "song ends, continuous play on", the end is read as S,
    // the handler plays the next song, and the request armed by the first Play is used up by that
    // Open, whose notification reads P: {S, P}, with 2 opens. Stopping a playing song gives two
    // notifications, stopping one that has ended gives one.
    const Scenario scenarios[] = {
        {"play while closed", {}, {Play}, {}, P, 0, 1},
        {"song ends, continuous play off", {Play}, {End}, {S}, S, 0, 1},
        {"song ends, continuous play on", {ContinuousOn, Play}, {End}, {S, P}, P, 0, 2},
        {"stop while playing", {Play}, {Stop}, {N, N}, N, 0, 1},
        {"stop while playing, continuous play on", {ContinuousOn, Play}, {Stop}, {N, N}, N, 0, 1},
        {"stop after the end", {Play, End}, {Stop}, {N}, N, 0, 1},
        {"stop while closed", {}, {Stop}, {}, N, 0, 0},
        {"second stop", {Play, Stop}, {Stop}, {}, N, 0, 1},
        {"play while playing", {Play}, {Play}, {P, P}, P, 0, 2},
        {"play after the end", {Play, End}, {Play}, {P}, P, 0, 2},
        {"open fails after the end", {Play, End}, {PlayFailing}, {N}, N, 1, 2},
        {"open fails while playing", {Play}, {PlayFailing}, {N, N}, N, 1, 2},
        {"open fails while closed", {}, {PlayFailing}, {}, N, 1, 1},
        {"continuous play stops at a song that cannot be opened",
         {ContinuousOn, Play, FailNextOpen},
         {End},
         {S, N},
         N,
         1,
         2},
        {"end and stop in one turn of the loop", {Play}, {End, Stop}, {N, N}, N, 0, 1},
        {"end and play in one turn of the loop", {Play}, {End, Play}, {P, P}, P, 0, 2},
        {"window closed while playing", {Play}, {CloseWindow}, {}, N, 0, 1},
        {"window closed with the end queued", {Play}, {End, CloseWindow}, {}, N, 0, 1},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        Window window;
        for (Step step : scenario.before) {
            run(window, step);
            processQueuedEvents();
        }
        window.modesRead.clear();
        // No event loop between the steps: notifications pile up and are all delivered after the
        // last command.
        for (Step step : scenario.steps) run(window, step);
        processQueuedEvents();

        EXPECT_EQ(window.modesRead, scenario.modesRead);
        EXPECT_EQ(int(window.errors.size()), scenario.errors);
        EXPECT_EQ(window.device.opens, scenario.opens);
        const Mode after = window.player ? window.player->Mode() : N;
        EXPECT_EQ(after, scenario.modeAfter);
        // The device is open exactly when the player says it is.
        EXPECT_EQ(window.device.isOpen(), after != N);
        EXPECT_EQ(window.device.isPlaying(), after == P);
    }
}

TEST(MediaPlayer, ContinuousPlayOpensTheNextSong) {
    Window window;
    window.continuousPlay = true;
    // The last of three songs: (2 + 1) % 3 wraps to 0, hence the path with qvt0.
    window.selected = 2;
    run(window, Play);
    processQueuedEvents();
    run(window, End);
    processQueuedEvents();
    EXPECT_EQ(window.selected, 0);
    EXPECT_EQ(window.device.path(), "/tmp/qvt0.tmp");
}

TEST(MediaPlayer, CommandsThatNeedAnOpenSequencer) {
    ensureApplication();
    FakeDevice device;
    TMediaPlayer player(device);
    // Both commands run on the same player, which is still closed for the second, as the first
    // only raised its error.
    for (const auto& command :
         std::vector<std::function<void()>>{[&] { player.Stop(); }, [&] { player.Play(); }}) {
        try {
            command();
            ADD_FAILURE() << "no error raised";
        } catch (const EMCIDeviceError& e) {
            EXPECT_STREQ(e.what(), "MCI デバイスがありません");
        }
    }
    player.Close();  // nothing to close: no error
    EXPECT_EQ(player.Mode(), Mode::mpNotReady);
}

TEST(MediaPlayer, OpenFailureText) {
    struct Case {
        const char* name;
        std::function<void()> failure;
        const char* message;
    };
    // Callers catch only EMCIDeviceError, so other exceptions from the device must arrive as that
    // type. They get the same general text as a device error that has none.
    const Case cases[] = {
        {"the device's description",
         [] { throw EMCIDeviceError("MIDIファイルとして読めません: MThd がありません"); },
         "MIDIファイルとして読めません: MThd がありません"},
        {"a device error without text", [] { throw EMCIDeviceError(""); }, "原因不明のエラー"},
        {"some other failure", [] { throw std::bad_alloc(); }, "原因不明のエラー"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window window;
        window.device.failWith = c.failure;
        window.player->FileName = "/tmp/qvt0.tmp";
        try {
            // Called directly, not through guarded(), which would swallow the exception this test
            // examines.
            window.player->Open();
            ADD_FAILURE() << "no error raised";
        } catch (const EMCIDeviceError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(window.player->Mode(), Mode::mpNotReady);
        EXPECT_FALSE(window.device.isOpen());
    }
}

TEST(MediaPlayer, ArmedRequestIsConsumedByTheNextCommandOnly) {
    Window window;
    window.player->FileName = "/tmp/qvt0.tmp";
    window.player->setNotify(true);
    window.player->Open();   // notifies: the request was armed
    window.player->Close();  // does not: Open consumed it
    processQueuedEvents();
    // The loop runs only after Close, so the one notification, from Open, already reads
    // mpNotReady. A second N would mean that Close had notified too.
    EXPECT_EQ(window.modesRead, std::vector<Mode>{N});
}

}  // namespace
