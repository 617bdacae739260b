// Long runs through the player core on the real engine (the file output, rendered as fast as the
// machine allows): continuous play through a full archive, and a storm of commands. Whatever the
// run, every end is reported once and in order, and nothing leaks: descriptors, memory,
// temporary files, notes.

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive_bytes.h"
#include "event_loop.h"
#include "memory_budget.h"
#include "qvt/core/midi_writer.h"
#include "qvt/player/player_core.h"
#include "scratch_dir.h"
#include "sound_font.h"
#include "synth_device.h"

namespace {

using Mode = TMediaPlayer::TMPModes;

int countEntries(const std::string& folder) {
    int count = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

int openDescriptors() {
    return countEntries("/proc/self/fd");
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// A short song of its own: a few notes on a channel and a program that change with `n`.
std::vector<uint8_t> song(int n) {
    qvt::TrackBuilder track;
    track.add(0, qvt::WriterEvent::tempo(0, 500000));
    track.add(0, qvt::WriterEvent::programChange(0, n % 16, n % 128));
    for (int i = 0; i < 3; ++i)
        track.note(uint64_t(i) * 24, 20, n % 16, 40 + (n + i * 5) % 60, 100);
    return qvt::writeMidiFile(0, 96, {track.build(80)});
}

// The engine, device and core of a player whose temporary files go to a folder of the test's.
struct RealPlayer {
    RealPlayer() {
        ensureApplication();
        temp = dir.path() + "/tmp";
        ::mkdir(temp.c_str(), 0700);
        if (const char* old = std::getenv("TMPDIR")) oldTemp = old;
        setenv("TMPDIR", temp.c_str(), 1);
        qvt::EngineOptions options;
        options.driver = "file";
        options.fileRealTime = false;
        engine = std::make_unique<qvt::SynthEngine>(options);
        engine->waitUntilReady();
        device = std::make_unique<qvt::SynthDevice>(*engine);
        core = std::make_unique<PlayerCore>(*device);
        QObject::connect(core.get(), &PlayerCore::failed,
                         [this](const qvt::Error& e) { errors.push_back(e.what()); });
    }
    ~RealPlayer() {
        core.reset();
        device.reset();
        engine.reset();
        if (oldTemp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTemp.c_str(), 1);
    }
    // Temporary files of the player: the engine's own audio file is the one entry expected.
    int tempFiles() const { return countEntries(temp); }
    // After a stop, the notes die away at once.
    bool fallsSilent() {
        const QDeadlineTimer limit(3000);
        while (engine->sounding() && !limit.hasExpired()) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        return !engine->sounding();
    }

    ScratchDir dir;
    std::string temp;
    std::string oldTemp;  // TMPDIR before, put back after
    std::unique_ptr<qvt::SynthEngine> engine;
    std::unique_ptr<qvt::SynthDevice> device;
    std::unique_ptr<PlayerCore> core;
    std::vector<std::string> errors;
};

TEST(Soak, ContinuousPlayThroughAFullArchive) {
    if (!haveSoundFont()) GTEST_SKIP() << "no SoundFont";
    RealPlayer player;
    std::vector<std::vector<uint8_t>> songs;
    for (int n = 0; n < qvt::kMaxSongs; ++n) songs.push_back(song(n));
    const std::string archive = player.dir.write("full.qvt", archiveOf(songs));
    ASSERT_EQ(player.core->load(QString::fromStdString(archive)), PlayerCore::LoadResult::Loaded);

    // Each end that finds the sequencer stopped moves continuous play on by one song; the
    // selection it leaves is the next song's index.
    std::vector<int> ends;
    int fdsAfterFirst = 0;
    long memoryAfterFirst = 0;
    int tempAfterFirst = 0;
    QObject::connect(player.core.get(), &PlayerCore::notified, [&](Mode mode) {
        if (mode != Mode::mpStopped) return;
        ends.push_back(player.core->selectedIndex());
        if (ends.size() == 1) {
            fdsAfterFirst = openDescriptors();
            memoryAfterFirst = residentKiB();
            tempAfterFirst = player.tempFiles();
        }
        if (ends.size() == size_t(qvt::kMaxSongs)) player.core->stop();
    });
    player.core->setContinuous(true);
    player.core->play();
    const QDeadlineTimer limit(240000);
    while (ends.size() < size_t(qvt::kMaxSongs) && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    ASSERT_EQ(ends.size(), size_t(qvt::kMaxSongs)) << "continuous play stalled";
    for (size_t i = 0; i < ends.size(); ++i)
        ASSERT_EQ(ends[i], int((i + 1) % qvt::kMaxSongs)) << "end " << i;
    EXPECT_TRUE(player.errors.empty()) << player.errors.front();
    EXPECT_TRUE(player.fallsSilent());
    EXPECT_EQ(openDescriptors(), fdsAfterFirst);
    EXPECT_EQ(player.tempFiles(), tempAfterFirst);
    // Sanitizers keep freed memory resident for a while (and LeakSanitizer watches leaks).
    if (!qvt::test::kSanitized) {
        EXPECT_LT(residentKiB() - memoryAfterFirst, 4 * 1024) << "KiB grown over 254 songs";
    }
    player.core->release();
    EXPECT_EQ(player.tempFiles(), 1) << "only the engine's audio file is left";
}

// Random commands, back to back with only a turn of the event loop between some of them, as
// an impatient user (or a media key held down) sends them.
TEST(Soak, StormOfCommands) {
    if (!haveSoundFont()) GTEST_SKIP() << "no SoundFont";
    RealPlayer player;
    std::vector<std::vector<uint8_t>> songs;
    for (int n = 0; n < 6; ++n) songs.push_back(song(n));
    const QString first = QString::fromStdString(player.dir.write("a.qvt", archiveOf(songs)));
    const QString second =
        QString::fromStdString(player.dir.write("b.qvt", archiveOf({song(7), song(8)})));
    const QString broken =
        QString::fromStdString(player.dir.write("broken.qvt", std::vector<uint8_t>{3, 0, 0}));
    ASSERT_EQ(player.core->load(first), PlayerCore::LoadResult::Loaded);

    // The commands, each with its share of the storm (out of 10).
    using Run = std::function<void(PlayerCore&, std::mt19937&)>;
    const struct {
        const char* name;
        int share;
        Run run;
    } commands[] = {
        {"play", 2, [](PlayerCore& core, std::mt19937&) { core.play(); }},
        {"stop", 1, [](PlayerCore& core, std::mt19937&) { core.stop(); }},
        {"next", 1, [](PlayerCore& core, std::mt19937&) { core.next(); }},
        {"previous", 1, [](PlayerCore& core, std::mt19937&) { core.previous(); }},
        // As the list offers them: one of the songs shown.
        {"select", 1,
         [](PlayerCore& core, std::mt19937& random) {
             if (core.songCount() > 0) core.select(int(random() % unsigned(core.songCount())));
         }},
        {"toggle continuous", 1,
         [](PlayerCore& core, std::mt19937&) { core.setContinuous(!core.continuous()); }},
        {"load", 1,
         [&](PlayerCore& core, std::mt19937& random) {
             core.load(random() % 4 == 0 ? broken : (random() % 2 ? first : second));
         }},
        {"turn of the event loop", 2,
         [](PlayerCore&, std::mt19937&) {
             QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
         }},
    };
    std::vector<const char*> byDraw;
    std::vector<const Run*> runs;
    for (const auto& c : commands)
        for (int i = 0; i < c.share; ++i) {
            byDraw.push_back(c.name);
            runs.push_back(&c.run);
        }

    std::mt19937 random(20261215);
    std::vector<std::string> lately;  // the last commands, for a failure's message
    int fdsAtStart = 0;
    long memoryAtStart = 0;
    for (int i = 0; i < 1000; ++i) {
        if (i == 50) {
            fdsAtStart = openDescriptors();
            memoryAtStart = residentKiB();
        }
        const size_t draw = random() % byDraw.size();
        lately.push_back(std::to_string(i) + " " + byDraw[draw]);
        if (lately.size() > 12) lately.erase(lately.begin());
        (*runs[draw])(*player.core, random);
        // Whatever happened, the state holds together.
        SCOPED_TRACE(::testing::PrintToString(lately));
        const PlayerCore& core = *player.core;
        ASSERT_EQ(core.canNext(), core.archiveLoaded() && core.selectedIndex() >= 0 &&
                                      core.selectedIndex() < core.songCount() - 1);
        ASSERT_EQ(core.canPrevious(), core.archiveLoaded() && core.selectedIndex() > 0);
        ASSERT_LE(player.tempFiles(), 2) << "one song extracted at a time, beside the audio file";
    }
    player.core->stop();
    QCoreApplication::processEvents();
    EXPECT_TRUE(player.fallsSilent());
    EXPECT_EQ(player.core->mode(), Mode::mpNotReady);
    EXPECT_EQ(openDescriptors(), fdsAtStart);
    if (!qvt::test::kSanitized) {
        EXPECT_LT(residentKiB() - memoryAtStart, 4 * 1024) << "KiB grown over the storm";
    }
    // A song that played to its end with continuous play on starts the next; none of that may
    // fail on good archives.
    EXPECT_TRUE(player.errors.empty()) << player.errors.front();
    player.core->release();
    EXPECT_EQ(player.tempFiles(), 1);
}

}  // namespace
