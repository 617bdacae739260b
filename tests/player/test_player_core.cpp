// The player core against a sequencer that the test drives: which notifications each command
// sequence produces, in which order, what the notification handler reads from the mode, and what
// continuous play does with it. Then TMediaPlayer's own contract.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive_bytes.h"
#include "event_loop.h"
#include "fake_sequencer.h"
#include "midi_bytes.h"
#include "qvt/core/error.h"
#include "qvt/core/midi_file.h"
#include "qvt/player/player_core.h"
#include "scratch_dir.h"

namespace {

namespace t = qvt::test;

using Mode = TMediaPlayer::TMPModes;

std::vector<std::vector<uint8_t>> threeSongs() {
    return {fakeSong(40, 1), fakeSong(50, 2), fakeSong(60, 3)};
}

// A song of `seconds` seconds (96 ticks per quarter at 120 bpm), named when a name is given.
t::Bytes namedSong(int seconds, const std::string& name) {
    t::Bytes events = name.empty() ? t::Bytes() : t::trackName(0, name);
    events = t::cat({events, t::noteOn(0, 0, 60, 100), t::noteOff(uint64_t(seconds) * 192, 0, 60),
                     t::endOfTrack()});
    return t::smf(0, 96, {events});
}

// A core on a loaded archive of three songs, with the errors it reports collected as a window
// would show them: thrown by commands, or reported for continuous play.
struct Player {
    Player() {
        ensureApplication();
        core = std::make_unique<PlayerCore>(device);
        QObject::connect(core.get(), &PlayerCore::notified,
                         [this](Mode mode) { modesRead.push_back(mode); });
        QObject::connect(core.get(), &PlayerCore::failed,
                         [this](const qvt::Error& e) { errors.push_back(e); });
        EXPECT_EQ(
            core->load(QString::fromStdString(dir.write("songs.qvt", archiveOf(threeSongs())))),
            PlayerCore::LoadResult::Loaded);
    }
    // The window's close: the song's temporary file goes with the archive.
    ~Player() {
        if (!core) return;
        // The test's own handlers may be gone already.
        core->blockSignals(true);
        core->release();
    }
    void guarded(const std::function<void()>& command) {
        try {
            command();
        } catch (const qvt::Error& e) {
            errors.push_back(e);
        }
    }

    ScratchDir dir;
    FakeSequencer device;
    std::unique_ptr<PlayerCore> core;
    std::vector<Mode> modesRead;
    std::vector<qvt::Error> errors;
};

enum Step {
    Play,         // the Play command
    PlayFailing,  // the Play command on a song the device cannot open
    Stop,         // the Stop command
    End,          // the device reaches the end of the song
    FailOpens,    // from now on the device cannot open anything
    ContinuousOn,
    CloseWindow,  // the core is destroyed
};

void run(Player& player, Step step) {
    switch (step) {
        case Play:
            player.device.failOpens = nullptr;
            player.guarded([&] { player.core->play(); });
            break;
        case PlayFailing:
            player.device.failNextOpen = "MIDIファイルとして読めません";
            player.guarded([&] { player.core->play(); });
            break;
        case Stop:
            player.core->stop();
            break;
        case End:
            player.device.finishSong();
            break;
        case FailOpens:
            player.device.failOpens = [] {
                throw qvt::Error(qvt::Error::Code::DeviceFailed)
                    .name("MIDIファイルとして読めません");
            };
            break;
        case ContinuousOn:
            player.core->setContinuous(true);
            break;
        case CloseWindow:
            player.core->release();
            player.core.reset();
            break;
    }
}

const Mode N = Mode::mpNotReady;
const Mode S = Mode::mpStopped;
const Mode P = Mode::mpPlaying;

struct Scenario {
    const char* name;
    std::vector<Step> before;  // each followed by the event loop
    std::vector<Step> steps;   // sent back to back, then the event loop
    std::vector<Mode> modesRead;
    Mode modeAfter;
    int errors;
    int opens;     // in total
    int selected;  // the selected song afterwards (all start at the first)
};

TEST(PlayerCore, Scenarios) {
    const Scenario scenarios[] = {
        {"play while closed", {}, {Play}, {}, P, 0, 1, 0},
        {"song ends, continuous play off", {Play}, {End}, {S}, S, 0, 1, 0},
        {"song ends, continuous play on", {ContinuousOn, Play}, {End}, {S, P}, P, 0, 2, 1},
        {"stop while playing", {Play}, {Stop}, {N, N}, N, 0, 1, 0},
        {"stop while playing, continuous play on",
         {ContinuousOn, Play},
         {Stop},
         {N, N},
         N,
         0,
         1,
         0},
        {"stop after the end", {Play, End}, {Stop}, {N}, N, 0, 1, 0},
        {"stop while closed", {}, {Stop}, {}, N, 0, 0, 0},
        {"second stop", {Play, Stop}, {Stop}, {}, N, 0, 1, 0},
        {"play while playing", {Play}, {Play}, {P, P}, P, 0, 2, 0},
        {"play after the end", {Play, End}, {Play}, {P}, P, 0, 2, 0},
        {"open fails after the end", {Play, End}, {PlayFailing}, {N}, N, 1, 2, 0},
        {"open fails while playing", {Play}, {PlayFailing}, {N, N}, N, 1, 2, 0},
        {"open fails while closed", {}, {PlayFailing}, {}, N, 1, 1, 0},
        {"continuous play stops at a song that cannot be opened",
         {ContinuousOn, Play, FailOpens},
         {End},
         {S, N},
         N,
         1,
         2,
         1},
        {"end and stop in one turn of the loop", {Play}, {End, Stop}, {N, N}, N, 0, 1, 0},
        {"end and play in one turn of the loop", {Play}, {End, Play}, {P, P}, P, 0, 2, 0},
        {"window closed while playing", {Play}, {CloseWindow}, {}, N, 0, 1, 0},
        {"window closed with the end queued", {Play}, {End, CloseWindow}, {}, N, 0, 1, 0},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        Player player;
        for (Step step : scenario.before) {
            run(player, step);
            processQueuedEvents();
        }
        player.modesRead.clear();
        for (Step step : scenario.steps) run(player, step);
        processQueuedEvents();

        EXPECT_EQ(player.modesRead, scenario.modesRead);
        EXPECT_EQ(int(player.errors.size()), scenario.errors);
        EXPECT_EQ(player.device.opens(), scenario.opens);
        const Mode after = player.core ? player.core->mode() : N;
        EXPECT_EQ(after, scenario.modeAfter);
        if (player.core) {
            EXPECT_EQ(player.core->selectedIndex(), scenario.selected);
        }
        // The device is open exactly when the player says it is.
        EXPECT_EQ(player.device.isOpen(), after != N);
        EXPECT_EQ(player.device.isPlaying(), after == P);
    }
}

// After the last song the first one plays, from a fresh copy of its bytes, and the navigation
// follows the selection.
TEST(PlayerCore, ContinuousPlayWrapsToTheFirstSong) {
    Player player;
    player.core->setContinuous(true);
    player.core->select(2);
    EXPECT_FALSE(player.core->canNext());
    player.core->play();
    processQueuedEvents();
    player.device.finishSong();
    processQueuedEvents();
    EXPECT_EQ(player.core->selectedIndex(), 0);
    EXPECT_TRUE(player.core->canNext());
    EXPECT_FALSE(player.core->canPrevious());
    ASSERT_EQ(player.device.opened.size(), 2u);
    EXPECT_EQ(player.device.opened.back(), player.core->tempFileName().toStdString());
    EXPECT_EQ(ScratchDir::read(player.device.opened.back()), threeSongs()[0]);
    EXPECT_TRUE(player.errors.empty());
}

// A device that fails under the song (the MIDI output's server going away) ends the play with its
// reason, once, as an error of continuous play is; the next song does not start.
TEST(PlayerCore, ADeviceThatFailsUnderTheSongSaysWhyAndEndsContinuousPlay) {
    Player player;
    player.core->setContinuous(true);
    player.core->play();
    processQueuedEvents();
    player.device.failUnderSong(qvt::Error(qvt::Error::Code::JackServerGone));
    processQueuedEvents();
    ASSERT_EQ(player.errors.size(), 1u);
    EXPECT_EQ(player.errors[0].code(), qvt::Error::Code::JackServerGone);
    EXPECT_EQ(player.device.opens(), 1);
    EXPECT_EQ(player.core->selectedIndex(), 0);
    // The next end is an ordinary one.
    player.core->play();
    processQueuedEvents();
    player.device.finishSong();
    processQueuedEvents();
    EXPECT_EQ(player.errors.size(), 1u);
    EXPECT_EQ(player.device.opens(), 3);
}

// Next and Previous restart only a song that plays; otherwise only the selection moves.
TEST(PlayerCore, NextAndPreviousRestartOnlyWhatPlays) {
    Player player;
    player.core->next();
    EXPECT_EQ(player.core->selectedIndex(), 1);
    EXPECT_EQ(player.device.opens(), 0);
    player.core->play();
    player.core->next();
    EXPECT_EQ(player.core->selectedIndex(), 2);
    EXPECT_EQ(player.device.opens(), 2);
    EXPECT_EQ(ScratchDir::read(player.device.opened.back()), threeSongs()[2]);
    player.core->next();  // the last song has no next
    EXPECT_EQ(player.core->selectedIndex(), 2);
    EXPECT_EQ(player.device.opens(), 2);
    player.core->previous();
    EXPECT_EQ(player.device.opens(), 3);
    EXPECT_EQ(ScratchDir::read(player.device.opened.back()), threeSongs()[1]);
}

// The blink phase belongs to the core and runs on from one song into the next; a notification
// that finds the sequencer not stopped shows the plain picture.
TEST(PlayerCore, BlinkPhaseRunsOnAcrossSongs) {
    Player player;
    player.core->tick();
    EXPECT_EQ(player.core->playPicture(), 1) << "nothing plays: the tick changes nothing";
    player.core->play();
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        player.core->tick();
        seen.push_back(player.core->playPicture());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 6, 1}));
    player.core->play();  // cut short: the old play's notification resets the picture
    processQueuedEvents();
    EXPECT_EQ(player.core->playPicture(), 1);
    player.core->tick();
    EXPECT_EQ(player.core->playPicture(), 6) << "the phase continues";
}

// A failed load keeps the list but releases the archive: nothing can be played or saved, and
// Stop stays offered for the song that may still play.
TEST(PlayerCore, FailedLoadReleasesTheArchive) {
    Player player;
    player.core->play();
    const auto result = player.core->load(
        QString::fromStdString(player.dir.write("bad.qvt", std::vector<uint8_t>{1, 2, 3})));
    EXPECT_EQ(result, PlayerCore::LoadResult::NotAnArchive);
    EXPECT_FALSE(player.core->archiveLoaded());
    EXPECT_EQ(player.core->songCount(), 3);
    EXPECT_FALSE(player.core->canPlay() || player.core->canSave() || player.core->canNext());
    EXPECT_TRUE(player.core->canStop());
    EXPECT_EQ(player.core->mode(), Mode::mpPlaying) << "the song goes on";
    player.core->play();
    EXPECT_EQ(player.device.opens(), 1) << "nothing to play without an archive";
    EXPECT_THROW(player.core->load(player.dir.file("missing.qvt").c_str()), std::exception);
}

// Makes the index of `archive` claim `size` bytes for song `number` (1-based).
void claimSongSize(t::Bytes& archive, int number, uint32_t size) {
    const size_t at = 1 + size_t(number - 1) * qvt::kSongEntrySize + 5;
    for (size_t i = 0; i < 4; ++i) archive[at + i] = uint8_t(size >> (8 * i));
}

// The song's number, name, length and archive come from the archive the core holds open, read
// once per song and read again after every load. Of a song that cannot be read, whatever its
// index claims, only the number is told.
TEST(PlayerCore, SelectedSongIsReadFromTheOpenArchive) {
    ensureApplication();
    ScratchDir dir;
    FakeSequencer device;
    PlayerCore core(device);
    EXPECT_EQ(core.selectedSong().number, 0);
    EXPECT_TRUE(core.selectedSong().archivePath.isEmpty());

    const QString path = QString::fromStdString(dir.file("songs.qvt"));
    const t::Bytes last = namedSong(1, "Past the end");
    t::Bytes songs =
        archiveOf({namedSong(3, "First song"), namedSong(2, "\x83\x65\x83\x58\x83\x67"),
                   namedSong(1, ""), fakeSong(40, 9), namedSong(1, "Too large"), last});
    claimSongSize(songs, 5, uint32_t(qvt::kMaxMidiFileSize) + 1);
    claimSongSize(songs, 6, uint32_t(last.size()) + 1);
    dir.write("songs.qvt", songs);
    ASSERT_EQ(core.load(path), PlayerCore::LoadResult::Loaded);
    // From here on the file is gone from its folder: only what the core holds open can be read.
    ASSERT_EQ(::unlink(dir.file("songs.qvt").c_str()), 0);
    struct Case {
        int index;
        QString name;
        int64_t lengthUs;
    };
    const Case cases[] = {
        {0, QStringLiteral("First song"), 3000000},
        {1, QStringLiteral("テスト"), 2000000},  // Shift-JIS
        {2, QString(), 1000000},
        {3, QString(), 0},  // not a readable MIDI file
        {4, QString(), 0},  // larger than the reader takes
        {5, QString(), 0},  // running past the end of the archive
        {0, QStringLiteral("First song"), 3000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        core.select(c.index);
        const SongInfo song = core.selectedSong();
        EXPECT_EQ(song.number, c.index + 1);
        EXPECT_EQ(song.name, c.name);
        EXPECT_EQ(song.lengthUs, c.lengthUs);
        EXPECT_EQ(song.archivePath, path);
    }

    // Another archive at the same place, same song selected: its own song is told.
    dir.write("songs.qvt", archiveOf({namedSong(1, "Other")}));
    ASSERT_EQ(core.load(path), PlayerCore::LoadResult::Loaded);
    EXPECT_EQ(core.selectedSong().name, QStringLiteral("Other"));
    EXPECT_EQ(core.selectedSong().lengthUs, 1000000);

    // After a failed load there is no song to tell of.
    ASSERT_EQ(core.load(QString::fromStdString(dir.write("bad.qvt", {1, 2, 3}))),
              PlayerCore::LoadResult::NotAnArchive);
    EXPECT_EQ(core.selectedSong().number, 0);
    EXPECT_TRUE(core.selectedSong().archivePath.isEmpty());
}

// The playing commands throw nothing, whoever sends them: an error comes out as `failed` once
// the new state has been announced and, for Play, once its busy spell is over, so that a window
// shows its box with the plain cursor back.
TEST(PlayerCore, PlayingCommandsReportTheirErrorsLast) {
    struct Case {
        const char* name;
        bool playFirst;
        std::function<void(PlayerCore&)> command;
        std::vector<std::string> reported;
    };
    const Case cases[] = {
        {"play",
         false,
         [](PlayerCore& c) { c.play(); },
         {"busy", "changed", "idle", "failed: no sound"}},
        {"next while playing",
         true,
         [](PlayerCore& c) { c.next(); },
         {"changed", "failed: no sound"}},
        {"previous while playing",
         true,
         [](PlayerCore& c) {
             c.select(2);
             c.previous();
         },
         {"changed", "changed", "failed: no sound"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player player;
        std::vector<std::string> seen;
        PlayerCore& core = *player.core;
        QObject::connect(&core, &PlayerCore::changed, [&] { seen.push_back("changed"); });
        QObject::connect(&core, &PlayerCore::busy,
                         [&](bool waiting) { seen.push_back(waiting ? "busy" : "idle"); });
        QObject::connect(&core, &PlayerCore::failed, [&](const qvt::Error& error) {
            seen.push_back("failed: " + error.name());
        });
        if (c.playFirst) core.play();
        processQueuedEvents();
        seen.clear();
        player.device.failNextOpen = "no sound";
        EXPECT_NO_THROW(c.command(core));
        EXPECT_EQ(seen, c.reported);
        EXPECT_FALSE(core.playing());
    }
}

// The position is that of the song that plays, and nothing once it has ended or stopped.
TEST(PlayerCore, PositionIsThatOfThePlayingSong) {
    Player player;
    player.device.playedSeconds = 2.5;
    EXPECT_EQ(player.core->position(), 0.0);
    player.core->play();
    EXPECT_EQ(player.core->position(), 2.5);
    player.device.finishSong();
    processQueuedEvents();
    EXPECT_EQ(player.core->position(), 0.0) << "the song has ended, the sequencer is still open";
    player.core->play();
    player.core->stop();
    EXPECT_EQ(player.core->position(), 0.0);
}

// What the window shows, which moving within a song leaves as it was.
struct WindowState {
    int selected;
    Mode mode;
    bool continuous, canNext, canPrevious;
    int opens;
    bool operator==(const WindowState& o) const {
        return selected == o.selected && mode == o.mode && continuous == o.continuous &&
               canNext == o.canNext && canPrevious == o.canPrevious && opens == o.opens;
    }
};
WindowState windowState(const Player& player) {
    const PlayerCore& c = *player.core;
    return {c.selectedIndex(), c.mode(),        c.continuous(),
            c.canNext(),       c.canPrevious(), player.device.opens()};
}

// Seeking moves only a song that plays, to a place not before its start, and tells where it went;
// nothing else of the player changes. The song is heard at 12 s.
TEST(PlayerCore, SeeksMoveOnlyTheSongThatPlays) {
    enum Before { Playing, Stopped, Ended, NothingPlayed };
    struct Case {
        const char* name;
        Before before;
        std::function<bool(PlayerCore&)> command;
        std::vector<double> seeks;  // what reaches the device, and is told
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"to a place", Playing, [](PlayerCore& c) { return c.seek(300); }, {300}},
        {"before the start", Playing, [](PlayerCore& c) { return c.seek(-5); }, {0}},
        {"forward", Playing, [](PlayerCore& c) { return c.seekBy(10); }, {22}},
        {"back", Playing, [](PlayerCore& c) { return c.seekBy(-5); }, {7}},
        {"back past the start", Playing, [](PlayerCore& c) { return c.seekBy(-30); }, {0}},
        {"to no number", Playing, [nan](PlayerCore& c) { return c.seek(nan); }, {}},
        {"by no number", Playing, [nan](PlayerCore& c) { return c.seekBy(nan); }, {}},
        {"stopped", Stopped, [](PlayerCore& c) { return c.seek(30); }, {}},
        {"stopped, forward", Stopped, [](PlayerCore& c) { return c.seekBy(10); }, {}},
        {"after the song's end", Ended, [](PlayerCore& c) { return c.seek(30); }, {}},
        {"before any play", NothingPlayed, [](PlayerCore& c) { return c.seek(30); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player player;
        player.core->setContinuous(true);
        player.core->select(1);
        player.device.playedSeconds = 12;
        if (c.before != NothingPlayed) player.core->play();
        if (c.before == Stopped) player.core->stop();
        if (c.before == Ended) {
            player.core->setContinuous(false);
            player.device.finishSong();
        }
        processQueuedEvents();
        std::vector<double> told;
        QObject::connect(player.core.get(), &PlayerCore::seeked,
                         [&told](double seconds) { told.push_back(seconds); });
        const WindowState state = windowState(player);

        EXPECT_EQ(c.command(*player.core), !c.seeks.empty());
        processQueuedEvents();
        EXPECT_EQ(player.device.seeks, c.seeks);
        EXPECT_EQ(told, c.seeks);
        EXPECT_TRUE(windowState(player) == state);
        EXPECT_EQ(player.core->canSeek(), c.before == Playing);
        EXPECT_TRUE(player.errors.empty());
    }
}

// A jump of the song's own (a loop) is told as a seek is, once each: the player's own seeks are
// not told a second time when the device's count of them is looked at.
TEST(PlayerCore, TellsOfTheSongsOwnJumps) {
    Player player;
    std::vector<double> told;
    QObject::connect(player.core.get(), &PlayerCore::seeked,
                     [&told](double seconds) { told.push_back(seconds); });
    int changes = 0;
    QObject::connect(player.core.get(), &PlayerCore::changed, [&changes] { ++changes; });
    player.core->play();
    player.device.jump(4);
    EXPECT_TRUE(processEventsUntil([&] { return told.size() == 1; }));
    player.core->seek(10);
    // A volume changed outside is told by the same look at the device: once it is, the device
    // has been looked at since the seek.
    player.device.volumeSet = 0.5;
    changes = 0;
    EXPECT_TRUE(processEventsUntil([&] { return changes > 0; }));
    player.device.jump(20);
    EXPECT_TRUE(processEventsUntil([&] { return told.size() >= 3; }));
    EXPECT_EQ(told, (std::vector<double>{4, 10, 20}));
}

// The rate and the volume reach the device within their bounds, and each change is announced;
// so is a volume changed outside the player (the desktop's mixer) while a song plays.
TEST(PlayerCore, RateAndVolumeStayWithinTheirBounds) {
    struct Case {
        const char* name;
        void (PlayerCore::*set)(double);
        double value;
        double reached;  // what the device has afterwards
    };
    const Case cases[] = {
        {"rate", &PlayerCore::setRate, 1.5, 1.5},
        {"rate too low", &PlayerCore::setRate, 0.1, 0.5},
        {"rate too high", &PlayerCore::setRate, 3, 2},
        {"rate of no number", &PlayerCore::setRate, std::nan(""), 1},
        {"volume", &PlayerCore::setVolume, 0.25, 0.25},
        {"volume below 0", &PlayerCore::setVolume, -1, 0},
        {"volume above 1", &PlayerCore::setVolume, 1.5, 1},
        {"volume of no number", &PlayerCore::setVolume, std::nan(""), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player player;
        (player.core.get()->*c.set)(c.value);
        const bool rate = c.set == &PlayerCore::setRate;
        EXPECT_EQ(rate ? player.device.rateSet : player.device.volumeSet, c.reached);
        EXPECT_EQ(rate ? player.core->rate() : player.core->volume(), c.reached);
    }

    Player player;
    int changes = 0;
    QObject::connect(player.core.get(), &PlayerCore::changed, [&changes] { ++changes; });
    player.core->setVolume(0.5);
    EXPECT_EQ(changes, 1);
    player.core->play();
    player.device.volumeSet = 0.75;
    changes = 0;
    EXPECT_TRUE(processEventsUntil([&] { return changes > 0; }));
    EXPECT_EQ(player.core->volume(), 0.75);
}

TEST(MediaPlayer, CommandsThatNeedAnOpenSequencer) {
    ensureApplication();
    FakeSequencer device;
    TMediaPlayer player(device);
    for (const auto& command :
         std::vector<std::function<void()>>{[&] { player.Stop(); }, [&] { player.Play(); }}) {
        try {
            command();
            ADD_FAILURE() << "no error raised";
        } catch (const qvt::Error& e) {
            EXPECT_EQ(e, qvt::Error(qvt::Error::Code::DeviceNotOpen));
        }
    }
    player.Close();  // nothing to close: no error
    EXPECT_EQ(player.Mode(), Mode::mpNotReady);
}

TEST(MediaPlayer, OpenFailureText) {
    ensureApplication();
    const qvt::Error described =
        qvt::Error(qvt::Error::Code::DeviceFailed).name("MIDIファイルとして読めません");
    const qvt::Error unknown(qvt::Error::Code::DeviceFailed);
    const qvt::Error unreadable = qvt::Error(qvt::Error::Code::DeviceSongUnreadable)
                                      .cause(qvt::Error(qvt::Error::Code::NotMidi));
    struct Case {
        const char* name;
        std::function<void()> failure;
        qvt::Error error;  // what the player reports
    };
    const Case cases[] = {
        {"the device's description", [&] { throw described; }, described},
        {"the device's own error", [&] { throw unreadable; }, unreadable},
        {"a device error without text", [&] { throw unknown; }, unknown},
        {"some other error", [] { throw qvt::Error(qvt::Error::Code::NotMidi); }, unknown},
        {"some other failure", [] { throw std::bad_alloc(); }, unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSequencer device;
        device.failOpens = c.failure;
        TMediaPlayer player(device);
        player.FileName = "/tmp/qvt0.tmp";
        try {
            player.Open();
            ADD_FAILURE() << "no error raised";
        } catch (const qvt::Error& e) {
            EXPECT_EQ(e, c.error) << e.what();
        }
        EXPECT_EQ(player.Mode(), Mode::mpNotReady);
        EXPECT_FALSE(device.isOpen());
    }
}

// Only a play not yet told of as over moves: once its end has been told, it stays over even while
// the device plays out its last moments.
TEST(MediaPlayer, SeekMovesOnlyAPlayNotToldOfAsOver) {
    ensureApplication();
    struct Case {
        const char* name;
        std::function<void(TMediaPlayer&, FakeSequencer&)> before;
        bool moves;
    };
    const auto open = [](TMediaPlayer& p, FakeSequencer&) { p.Open(); };
    const auto play = [](TMediaPlayer& p, FakeSequencer&) {
        p.Open();
        p.Play();
    };
    const Case cases[] = {
        {"nothing open", [](TMediaPlayer&, FakeSequencer&) {}, false},
        {"open, not played", open, false},
        {"playing", play, true},
        {"stopped",
         [&](TMediaPlayer& p, FakeSequencer& d) {
             play(p, d);
             p.Stop();
         },
         false},
        {"end told ahead, still sounding",
         [&](TMediaPlayer& p, FakeSequencer& d) {
             play(p, d);
             d.tellEndAhead();
             processQueuedEvents();
             ASSERT_TRUE(d.isPlaying());
         },
         false},
        {"ended",
         [&](TMediaPlayer& p, FakeSequencer& d) {
             play(p, d);
             d.finishSong();
             processQueuedEvents();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSequencer device;
        TMediaPlayer player(device);
        player.FileName = "/tmp/qvt0.tmp";
        c.before(player, device);
        EXPECT_EQ(player.Seek(4.5), c.moves);
        EXPECT_EQ(device.seeks, c.moves ? std::vector<double>{4.5} : std::vector<double>{});
    }
}

TEST(MediaPlayer, ArmedRequestIsConsumedByTheNextCommandOnly) {
    ensureApplication();
    FakeSequencer device;
    TMediaPlayer player(device);
    int notifications = 0;
    QObject::connect(&player, &TMediaPlayer::OnNotify, [&] { ++notifications; });
    player.FileName = "/tmp/qvt0.tmp";
    player.setNotify(true);
    player.Open();   // notifies: the request was armed
    player.Close();  // does not: Open consumed it
    processQueuedEvents();
    EXPECT_EQ(notifications, 1);
}

}  // namespace
