/*
 * Tests the media player's D-Bus interface from the outside, as a desktop's media controls would
 * use it. A fixture starts a private session bus, shows the window on a fake sequencer, and puts
 * the service and a client on two separate connections. A test sends calls through the client,
 * then compares the window, the fake device, the properties read back and the signals kept by the
 * recorder. Service and client share one thread, so waiting has to keep the event loop running or
 * neither calls nor signals would be handled.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <filesystem>

#include "archive_bytes.h"
#include "box_catcher.h"
#include "fake_sequencer.h"
#include "main_form.h"
#include "midi_bytes.h"
#include "mpris_service.h"
#include "scratch_dir.h"

namespace t = qvt::test;

namespace {

const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

// Polls `done` while running the event loop, and gives up once more than `ms` milliseconds have
// passed. The condition is tested before any event is processed, so one that already holds returns
// at once. The 1 ms sleep keeps the loop from spinning when no events are pending.
bool waitFor(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// A song of `seconds` seconds (96 ticks per quarter at 120 bpm), named when a name is given.
t::Bytes song(int seconds, const std::string& name) {
    t::Bytes events = name.empty() ? t::Bytes() : t::trackName(0, name);
    // At 120 bpm a second holds two quarters, so 192 ticks: a song of 3 seconds ends its note at
    // tick 576. No tempo event is written, because 120 bpm is what a MIDI file means without one.
    events = t::cat({events, t::noteOn(0, 0, 60, 100), t::noteOff(uint64_t(seconds) * 192, 0, 60),
                     t::endOfTrack()});
    return t::smf(0, 96, {events});
}

// A session bus of the test's own, and the player's and a client's connections to it.
class PrivateBus {
public:
    // Returns early when the daemon is missing or does not start. address_ then stays empty, which
    // is how running() tells the fixture to skip.
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) return;
        // Without forking, the daemon stays this object's child process, so the destructor can end
        // it. It prints the address of its socket on standard output, where the loop below reads
        // it.
        process_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                QStringLiteral("--print-address=1")});
        if (!process_.waitForStarted(5000)) return;
        QByteArray line;
        // The address may arrive in pieces, so output is gathered until a line end shows it is
        // complete. A hundred waits of 100 ms bound this to about 10 seconds.
        for (int i = 0; i < 100 && !line.contains('\n'); ++i) {
            process_.waitForReadyRead(100);
            line += process_.readAllStandardOutput();
        }
        address_ = QString::fromUtf8(line.trimmed());
    }
    ~PrivateBus() {
        // QtDBus keeps connections in a process-wide table by name. Unless they are removed here,
        // the next test asking for "player" would get the old connection, to a bus that is gone.
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool running() const { return !address_.isEmpty(); }
    // Names must differ within one bus: asking for a name already in use returns the existing
    // connection. The name is noted so that the destructor can drop it.
    QDBusConnection connect(const QString& name) {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess process_;
    QString address_;
    QStringList names_;
};

// Records the PropertiesChanged signals of the player interface.
class ChangeRecorder : public QObject {
    Q_OBJECT
public:
    // One map for each recorded signal, in order of arrival, holding just the properties which
    // that signal carried.
    QList<QVariantMap> changes;
    // The last value announced for `name`, or an invalid QVariant.
    QVariant last(const QString& name) const {
        // Searched from the newest back, because a signal need not carry every property. If the
        // latest one holds only Metadata, the last PlaybackStatus is found in an earlier map.
        for (auto it = changes.crbegin(); it != changes.crend(); ++it)
            if (it->contains(name)) return it->value(name);
        return {};
    }

    QList<qlonglong> seeks;  // the Seeked signals

public slots:
    // The signal belongs to the general Properties interface, and the interface it tells about is
    // its first argument. The subscription does not filter on that, so it is done here.
    void changed(const QString& interface, const QVariantMap& properties, const QStringList&) {
        if (interface == kPlayer) changes << properties;
    }
    void seeked(qlonglong position) { seeks << position; }
};

// Metadata arrives as a D-Bus argument inside a variant.
QVariantMap toMap(const QVariant& value) {
    // QtDBus leaves a map nested in a variant undecoded, as a QDBusArgument, which qdbus_cast
    // unpacks. Other values take the plain conversion, so a property that was never announced
    // gives an empty map.
    if (value.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(value);
    return value.toMap();
}

// The order of the members matters, since they are destroyed in reverse: the window goes before
// the device it was given, and the bus goes last, after the objects that hold connections to it.
class MprisTest : public ::testing::Test {
protected:
    PrivateBus bus;
    ScratchDir dir;
    FakeSequencer device;
    BoxCatcher boxes;
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<MprisService> service;
    // QDBusConnection has no default constructor, so this starts as an unconnected placeholder
    // that SetUp replaces.
    QDBusConnection client{QString()};
    ChangeRecorder recorder;
    std::string archive;

    void SetUp() override {
        // A skip here leaves out the test body but not TearDown, which therefore has to cope with
        // a window that was never made.
        if (!bus.running()) GTEST_SKIP() << "no dbus-daemon to run a private session bus";
        form = std::make_unique<TMainForm>(device, QStringList{});
        // The waits below run the event loop, and the blink timer would otherwise tick during
        // them.
        form->blinkTimer().stop();
        form->show();
        // The time the fake device reports as played. Position is given in microseconds, so a
        // playing song reads 12500000.
        device.playedSeconds = 12.5;
        service = MprisService::start(form->player(), bus.connect(QStringLiteral("player")));
        ASSERT_NE(service, nullptr);
        client = bus.connect(QStringLiteral("client"));
        ASSERT_TRUE(client.isConnected());
        // Both subscriptions are made before an archive is loaded, so the signals of the first
        // load are recorded too. The slots are named as strings, so their argument types must
        // match the declarations in ChangeRecorder.
        ASSERT_TRUE(client.connect(service->serviceName(), kPath,
                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"), &recorder,
                                   SLOT(changed(QString, QVariantMap, QStringList))));
        ASSERT_TRUE(client.connect(service->serviceName(), kPath, kPlayer, QStringLiteral("Seeked"),
                                   &recorder, SLOT(seeked(qlonglong))));
    }
    void TearDown() override {
        // The service was started on the window's player, so it goes first, while that player
        // still exists.
        service.reset();
        if (form) form->close();
    }
    // Loads an archive the way the user does, so that the window announces its new state.
    void load(const std::vector<t::Bytes>& songs) {
        archive = dir.write("Songs.qvt", archiveOf(songs));
        form->LoadSongFile(QString::fromStdString(archive));
    }
    QDBusMessage call(const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(service->serviceName(), kPath, interface, method);
        message.setArguments(arguments);
        // Waits in a local event loop. The service answers from this same thread, so a plain
        // blocking call would keep it from running and end in the 5 second timeout. A failure
        // comes back as an error message, which callers tell by its type.
        return client.call(message, QDBus::BlockWithGui, 5000);
    }
    // Reads a property through the bus rather than from the service object, so that the value has
    // passed through D-Bus types as it does for a real client. An error fails the test and yields
    // an invalid QVariant, so the caller's comparison can still run.
    QVariant get(const QString& interface, const QString& name) {
        const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"), {interface, name});
        if (reply.type() != QDBusMessage::ReplyMessage) {
            ADD_FAILURE() << "Get " << name.toStdString() << ": "
                          << reply.errorMessage().toStdString();
            return {};
        }
        // Get returns its value wrapped in a D-Bus variant, which has to be taken off to reach the
        // value itself.
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    // The value is wrapped in QDBusVariant because Set expects a variant; a bare string would give
    // the call the wrong signature. A normal reply is demanded even for values the player adjusts
    // or ignores, such as a Rate of 3.
    void set(const QString& name, const QVariant& value) {
        const QDBusMessage reply =
            call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                 {kPlayer, name, QVariant::fromValue(QDBusVariant(value))});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    QVariant player(const QString& name) { return get(kPlayer, name); }
    // Checks only that the call was answered without an error, not that it had an effect. A
    // command with nothing to act on must still answer normally.
    void command(const char* method) {
        const QDBusMessage reply = call(kPlayer, QString::fromLatin1(method));
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << method << ": " << reply.errorMessage().toStdString();
    }
    // Compares against the latest recorded value only. A value announced earlier satisfies this at
    // once if nothing has replaced it, so it proves a new signal only when the value was different
    // in between.
    bool announced(const QString& name, const QVariant& value) {
        return waitFor([&] { return recorder.last(name) == value; });
    }
    int selected() const { return form->songList()->currentIndex(); }
};

}  // namespace

// The private bus starts without any player, so the first service gets the plain name. CanSeek is
// false here because no song is playing.
TEST_F(MprisTest, AnswersAsTheApplication) {
    EXPECT_EQ(service->serviceName(), QLatin1String("org.mpris.MediaPlayer2.qvtplayer"));
    EXPECT_EQ(get(kRoot, QStringLiteral("Identity")).toString(), QLatin1String("QVT Player"));
    EXPECT_EQ(get(kRoot, QStringLiteral("DesktopEntry")).toString(), QLatin1String("qvtplayer"));
    EXPECT_TRUE(get(kRoot, QStringLiteral("CanQuit")).toBool());
    EXPECT_TRUE(get(kRoot, QStringLiteral("CanRaise")).toBool());
    EXPECT_FALSE(get(kRoot, QStringLiteral("HasTrackList")).toBool());
    EXPECT_FALSE(player(QStringLiteral("CanSeek")).toBool());
    EXPECT_TRUE(player(QStringLiteral("CanControl")).toBool());
    EXPECT_EQ(player(QStringLiteral("Rate")).toDouble(), 1.0);

    // A second player on the same bus takes a name of its own.
    const auto second = MprisService::start(form->player(), bus.connect(QStringLiteral("second")));
    ASSERT_NE(second, nullptr);
    // The first service still holds the plain name, so only the start of the second name is fixed;
    // what follows "instance" is left open.
    EXPECT_TRUE(second->serviceName().startsWith(
        QLatin1String("org.mpris.MediaPlayer2.qvtplayer.instance")));
}

TEST_F(MprisTest, NothingToPlayBeforeAnArchiveIsLoaded) {
    EXPECT_EQ(player(QStringLiteral("PlaybackStatus")).toString(), QLatin1String("Stopped"));
    for (const char* name : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"})
        EXPECT_FALSE(player(QString::fromLatin1(name)).toBool()) << name;
    EXPECT_TRUE(toMap(player(QStringLiteral("Metadata"))).isEmpty());
    // The commands are sent although the properties above say they are unavailable: they must be
    // answered, reach no device and raise no error box.
    for (const char* method : {"Play", "PlayPause", "Next", "Previous", "Stop"}) command(method);
    EXPECT_TRUE(device.commands.empty());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(MprisTest, MetadataNamesTheSelectedSong) {
    const std::string shiftJis = "\x83\x65\x83\x58\x83\x67";  // テスト
    // Half a second at 120 bpm, then 240 ticks at 60 bpm (2.5 s) and one more (1/96 s).
    const t::Bytes slower = t::smf(0, 96,
                                   {t::cat({t::noteOn(0, 0, 60, 100), t::tempo(96, 1000000),
                                            t::noteOff(240, 0, 60), t::endOfTrack(1)})});
    // The tempo change makes the last length a sum: 96 ticks give 500000 microseconds, 240 slower
    // ticks 2500000, and the closing tick 10416.67. The total of 3010416.67 is expected with its
    // fraction dropped.
    load({song(3, "First song"), song(2, shiftJis), song(1, ""), fakeSong(40, 9), slower});
    struct Case {
        int index;
        QString title;
        qlonglong length;  // 0: none given
    } cases[] = {
        {0, QStringLiteral("First song"), 3000000},
        {1, QStringLiteral("テスト"), 2000000},
        {2, QStringLiteral("3"), 1000000},
        {3, QStringLiteral("4"), 0},        // not a readable MIDI file: its number, no length
        {4, QStringLiteral("5"), 3010416},  // the tempo map followed, as the song plays
    };
    for (const Case& c : cases) {
        // Setting the index from code does not emit activated, which Qt keeps for a choice by the
        // user. The test emits it by hand so that the window reacts as to a click.
        form->songList()->setCurrentIndex(c.index);
        emit form->songList()->activated(c.index);
        const QVariantMap metadata = toMap(player(QStringLiteral("Metadata")));
        EXPECT_EQ(metadata.value(QStringLiteral("xesam:title")).toString(), c.title);
        EXPECT_EQ(metadata.value(QStringLiteral("xesam:album")).toString(),
                  QLatin1String("Songs.qvt"));
        EXPECT_EQ(metadata.value(QStringLiteral("xesam:trackNumber")).toInt(), c.index + 1);
        // A missing entry also converts to 0, so the 0 in the table matches metadata without a
        // length.
        EXPECT_EQ(metadata.value(QStringLiteral("mpris:length")).toLongLong(), c.length)
            << c.title.toStdString();
        // Track ids are object paths counted from 1, so index 0 is /org/qvtplayer/song/1.
        EXPECT_EQ(metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
                  QStringLiteral("/org/qvtplayer/song/%1").arg(c.index + 1));
        // The signal has to carry the same complete map that Get returned, not only the entries
        // that changed.
        EXPECT_TRUE(
            waitFor([&] { return toMap(recorder.last(QStringLiteral("Metadata"))) == metadata; }));
    }
}

TEST_F(MprisTest, CommandsRunTheWindowsOwnAndAreAnnounced) {
    load({song(3, "One"), song(3, "Two"), song(3, "Three")});
    EXPECT_TRUE(player(QStringLiteral("CanPlay")).toBool());
    EXPECT_TRUE(player(QStringLiteral("CanPause")).toBool());
    EXPECT_TRUE(player(QStringLiteral("CanGoNext")).toBool());
    EXPECT_FALSE(player(QStringLiteral("CanGoPrevious")).toBool());

    command("Play");
    EXPECT_EQ(form->mediaPlayer().Mode(), TMediaPlayer::TMPModes::mpPlaying);
    EXPECT_TRUE(announced(QStringLiteral("PlaybackStatus"), QStringLiteral("Playing")));
    EXPECT_EQ(player(QStringLiteral("Position")).toLongLong(), 12500000);
    command("Play");  // already playing: the song does not start again
    // device.opened gains an entry for each song started, so its size shows whether a command
    // restarted anything. It goes 1 for Play, 2 and 3 for the two Next commands that move, and 4
    // for Previous.
    EXPECT_EQ(device.opened.size(), 1u);

    // Next while playing: the list moves on and the next song plays, as after a click.
    command("Next");
    EXPECT_EQ(selected(), 1);
    ASSERT_EQ(device.opened.size(), 2u);
    // Comparing the bytes of the opened file shows which song is really playing, independently of
    // what the list displays.
    EXPECT_EQ(ScratchDir::read(device.opened.back()), song(3, "Two"));
    EXPECT_TRUE(announced(QStringLiteral("CanGoPrevious"), true));
    EXPECT_TRUE(waitFor([&] {
        return toMap(recorder.last(QStringLiteral("Metadata")))
                   .value(QStringLiteral("xesam:title")) == QStringLiteral("Two");
    }));

    command("Next");
    EXPECT_EQ(selected(), 2);
    EXPECT_TRUE(announced(QStringLiteral("CanGoNext"), false));
    command("Next");  // the window's Next is off at the last song
    EXPECT_EQ(selected(), 2);
    EXPECT_EQ(device.opened.size(), 3u);
    command("Previous");
    EXPECT_EQ(selected(), 1);
    EXPECT_EQ(device.opened.size(), 4u);

    command("Stop");
    EXPECT_EQ(form->mediaPlayer().Mode(), TMediaPlayer::TMPModes::mpNotReady);
    EXPECT_TRUE(announced(QStringLiteral("PlaybackStatus"), QStringLiteral("Stopped")));
    // Position falls back to 0 once stopped, instead of keeping the 12.5 seconds read while the
    // song played.
    EXPECT_EQ(player(QStringLiteral("Position")).toLongLong(), 0);

    // Next while stopped only moves through the list.
    command("Next");
    EXPECT_EQ(selected(), 2);
    EXPECT_EQ(device.opened.size(), 4u);

    // PlayPause starts a song when none plays and stops the one that does, so two in a row end in
    // Stopped.
    command("PlayPause");
    EXPECT_TRUE(announced(QStringLiteral("PlaybackStatus"), QStringLiteral("Playing")));
    command("PlayPause");
    EXPECT_TRUE(announced(QStringLiteral("PlaybackStatus"), QStringLiteral("Stopped")));
    command("Play");
    command("Pause");  // the window has no pause: it stops
    EXPECT_EQ(form->mediaPlayer().Mode(), TMediaPlayer::TMPModes::mpNotReady);
    EXPECT_TRUE(announced(QStringLiteral("PlaybackStatus"), QStringLiteral("Stopped")));
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(MprisTest, LoopStatusIsContinuousPlay) {
    load({song(1, "One"), song(1, "Two")});
    EXPECT_EQ(player(QStringLiteral("LoopStatus")).toString(), QLatin1String("None"));
    set(QStringLiteral("LoopStatus"), QStringLiteral("Playlist"));
    // The menu item and the toolbar button show the same setting, so a change from the bus has to
    // reach both.
    EXPECT_TRUE(form->action("mnuAllRepeat")->isChecked());
    EXPECT_TRUE(form->action("tbAllRepeat")->isChecked());
    EXPECT_TRUE(announced(QStringLiteral("LoopStatus"), QStringLiteral("Playlist")));
    set(QStringLiteral("LoopStatus"), QStringLiteral("Track"));  // no repeating of one song
    EXPECT_EQ(player(QStringLiteral("LoopStatus")).toString(), QLatin1String("Playlist"));

    // With continuous play on, the end of the last song starts the first, and the desktop is told.
    command("Next");
    // Next has moved the list to the second and last song, so its end must wrap to index 0. That
    // makes two files opened: the last song, then the first.
    command("Play");
    device.finishSong();
    EXPECT_TRUE(waitFor([&] { return device.opened.size() == 2; }));
    EXPECT_EQ(selected(), 0);
    EXPECT_TRUE(announced(QStringLiteral("CanGoPrevious"), false));

    // The window's own toggle is announced too.
    form->action("mnuAllRepeat")->trigger();
    // The menu item was triggered, and the toolbar button must have followed.
    EXPECT_FALSE(form->action("tbAllRepeat")->isChecked());
    EXPECT_TRUE(announced(QStringLiteral("LoopStatus"), QStringLiteral("None")));
    set(QStringLiteral("LoopStatus"), QStringLiteral("None"));
    // Continuous play is already off, so setting None again must leave it off rather than toggle
    // it.
    EXPECT_FALSE(form->action("mnuAllRepeat")->isChecked());

    // Without it the end of a song is the end of the play.
    device.finishSong();
    EXPECT_TRUE(announced(QStringLiteral("PlaybackStatus"), QStringLiteral("Stopped")));
    EXPECT_EQ(device.opened.size(), 2u);
}

TEST_F(MprisTest, CanSeekWhileASongPlays) {
    load({song(3, "One")});
    EXPECT_FALSE(player(QStringLiteral("CanSeek")).toBool());
    command("Play");
    // The expected value flips at each of the following steps, so a signal left from an earlier
    // step cannot satisfy a later wait.
    EXPECT_TRUE(announced(QStringLiteral("CanSeek"), true));
    EXPECT_TRUE(player(QStringLiteral("CanSeek")).toBool());
    device.finishSong();
    EXPECT_TRUE(announced(QStringLiteral("CanSeek"), false));
    command("Play");
    EXPECT_TRUE(announced(QStringLiteral("CanSeek"), true));
    command("Stop");
    EXPECT_TRUE(announced(QStringLiteral("CanSeek"), false));
}

// Seek moves from where the song is heard (12.5 s into the first song, of 120 s); SetPosition
// only within the current track when it is the one that plays. Each move is told by Seeked.
TEST_F(MprisTest, SeekAndSetPositionMoveTheSongThatPlays) {
    load({song(120, "One"), song(60, "Two")});
    // Packs the object path the service uses for a song number, so that the call carries a path
    // and not a string.
    const auto id = [](int number) { return QVariant::fromValue(MprisService::trackId(number)); };
    struct Case {
        const char* name;
        bool playing;
        int selected;  // the song the list shows (the first plays)
        const char* method;
        QVariantList arguments;
        std::vector<double> seeks;  // what reaches the device
        qlonglong position;         // what Position says afterwards
    };
    // From 12.5 seconds, 30 forward gives 42.5, and 60 back stops at 0. SetPosition accepts the
    // exact end, 120000000, but ignores one microsecond more. Ignored moves leave Position at
    // 12500000 while the song plays, and at 0 when stopped.
    const Case cases[] = {
        {"forward", true, 0, "Seek", {qlonglong(30000000)}, {42.5}, 42500000},
        {"back", true, 0, "Seek", {qlonglong(-5000000)}, {7.5}, 7500000},
        {"back past the start", true, 0, "Seek", {qlonglong(-60000000)}, {0}, 0},
        {"to a place", true, 0, "SetPosition", {id(1), qlonglong(90000000)}, {90}, 90000000},
        {"to the end", true, 0, "SetPosition", {id(1), qlonglong(120000000)}, {120}, 120000000},
        {"another track", true, 0, "SetPosition", {id(2), qlonglong(30000000)}, {}, 12500000},
        {"before the start", true, 0, "SetPosition", {id(1), qlonglong(-1)}, {}, 12500000},
        {"past the end", true, 0, "SetPosition", {id(1), qlonglong(120000001)}, {}, 12500000},
        {"the list shows another song",
         true,
         1,
         "SetPosition",
         {id(2), qlonglong(30000000)},
         {},
         12500000},
        {"stopped", false, 0, "Seek", {qlonglong(30000000)}, {}, 0},
        {"stopped, to a place", false, 0, "SetPosition", {id(1), qlonglong(30000000)}, {}, 0},
    };
    // Collects the Seeked values expected from all cases, in order, to be compared once at the
    // end. Refused moves add nothing, so a signal sent for one would show up as an extra entry.
    QList<qlonglong> told;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first song is selected before Play so that it is the one started. The case's own
        // selection follows, because moving the list during play changes what is shown and not
        // what is heard.
        form->player().select(0);
        if (c.playing != form->player().playing()) command(c.playing ? "Play" : "Stop");
        form->player().select(c.selected);
        // Each case starts at 12.5 seconds with no seeks recorded, so its numbers do not depend on
        // the cases before it.
        device.playedSeconds = 12.5;
        device.seeks.clear();
        const QDBusMessage reply = call(kPlayer, QString::fromLatin1(c.method), c.arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // Answered after the command has run: it runs once the caller has its answer.
        EXPECT_EQ(player(QStringLiteral("Position")).toLongLong(), c.position);
        EXPECT_EQ(device.seeks, c.seeks);
        for (double seconds : c.seeks) told << qlonglong(seconds * 1e6);
    }
    // Another archive loaded while the song plays on: its first song is the current track, but
    // not the one that plays.
    command("Play");
    load({song(120, "Other")});
    ASSERT_TRUE(form->player().playing());
    device.seeks.clear();
    // The id and the place are both valid for the new archive, whose song also lasts 120 seconds.
    // The move is refused only because the song heard is still the old one.
    call(kPlayer, QStringLiteral("SetPosition"), {id(1), qlonglong(30000000)});
    EXPECT_EQ(player(QStringLiteral("Position")).toLongLong(), 12500000);
    EXPECT_TRUE(device.seeks.empty());

    // Waits for the number of signals first, then compares the whole list, which also checks their
    // order.
    EXPECT_TRUE(waitFor([&] { return recorder.seeks.size() >= told.size(); }));
    EXPECT_EQ(recorder.seeks, told);
    EXPECT_EQ(selected(), 0) << "the window's list stays where it was put";
    EXPECT_TRUE(boxes.boxes.empty());
}

// A jump of the song's own (a loop) is told by Seeked too, with where the song went.
TEST_F(MprisTest, SeekedTellsOfTheSongsOwnJumps) {
    load({song(120, "One")});
    command("Play");
    device.jump(33.25);
    EXPECT_TRUE(waitFor([&] { return !recorder.seeks.isEmpty(); }));
    // Seeked carries microseconds, so 33.25 seconds becomes 33250000, and it is sent once.
    EXPECT_EQ(recorder.seeks, QList<qlonglong>{33250000});
}

TEST_F(MprisTest, RateAndVolumeRoundTripWithinTheirBounds) {
    load({song(120, "One")});
    EXPECT_EQ(player(QStringLiteral("MinimumRate")).toDouble(), 0.5);
    EXPECT_EQ(player(QStringLiteral("MaximumRate")).toDouble(), 2.0);
    struct Case {
        const char* property;
        double value;
        double reached;
    };
    // Values outside the range are brought to the nearest bound: rate stays within 0.5 and 2,
    // volume within 0 and 1. No song plays during these cases, so both settings must be taken
    // while stopped.
    const Case cases[] = {
        {"Rate", 1.5, 1.5},     {"Rate", 3, 2},    {"Rate", 0.1, 0.5},
        {"Volume", 0.25, 0.25}, {"Volume", -1, 0}, {"Volume", 1.5, 1},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.property);
        SCOPED_TRACE(std::string(c.property) + " " + std::to_string(c.value));
        set(name, c.value);
        EXPECT_EQ(name == QLatin1String("Rate") ? device.rateSet : device.volumeSet, c.reached);
        EXPECT_EQ(player(name).toDouble(), c.reached);
        EXPECT_TRUE(announced(name, c.reached));
    }

    // A rate of 0 pauses, which here stops; the tempo stays.
    command("Play");
    set(QStringLiteral("Rate"), 0.0);
    EXPECT_TRUE(announced(QStringLiteral("PlaybackStatus"), QStringLiteral("Stopped")));
    // The last Rate case left 0.5, and the 0 must not have replaced it.
    EXPECT_EQ(player(QStringLiteral("Rate")).toDouble(), 0.5);

    // The desktop's mixer moves the stream's volume: the media controls are told.
    command("Play");
    device.volumeSet = 0.6;
    // No Set call is made here: the player has to notice the device's new volume by itself while
    // this wait runs the event loop.
    EXPECT_TRUE(announced(QStringLiteral("Volume"), 0.6));
}

TEST_F(MprisTest, RaiseAndQuitAreTheWindows) {
    load({song(1, "One")});
    command("Play");
    // Read before Quit, so that the path is still known when the file's removal is checked.
    const QString temp = form->tempFileName();
    ASSERT_TRUE(std::filesystem::exists(temp.toStdString()));
    form->showMinimized();
    const QDBusMessage raised = call(kRoot, QStringLiteral("Raise"));
    EXPECT_EQ(raised.type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(form->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(form->isVisible());

    // The caller must get a normal reply even though the command closes the window.
    const QDBusMessage quit = call(kRoot, QStringLiteral("Quit"));
    EXPECT_EQ(quit.type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(std::filesystem::exists(temp.toStdString()));  // the window's clean-up ran
}

TEST_F(MprisTest, AnErrorBoxDoesNotKeepTheCallerWaiting) {
    load({song(1, "One")});
    device.failNextOpen = "no sound";
    QDBusMessage play = QDBusMessage::createMethodCall(service->serviceName(), kPath, kPlayer,
                                                       QStringLiteral("Play"));
    // Sent without waiting, so the test can go on to prepare its box handler. The service receives
    // the call only when waitFor below runs the event loop.
    QDBusPendingCall pending = client.asyncCall(play, 5000);
    bool answeredWhileShown = false;
    // Runs when the error box appears, and waits up to 2 seconds for the reply. It becomes true
    // only if the answer arrives before this handler returns, so the reply cannot depend on the
    // box being dismissed.
    boxes.onBox = [&] { answeredWhileShown = waitFor([&] { return pending.isFinished(); }, 2000); };
    EXPECT_TRUE(waitFor([&] { return !boxes.boxes.empty(); }));
    EXPECT_TRUE(answeredWhileShown);
    EXPECT_FALSE(pending.isError());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // The box adds a full stop to the device's message.
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("no sound."));
    EXPECT_EQ(player(QStringLiteral("PlaybackStatus")).toString(), QLatin1String("Stopped"));
}

TEST(MprisWithoutBus, IsSilentlyAbsent) {
    FakeSequencer device;
    TMainForm form(device, QStringList{});
    // No bus listens at this path, so the result is an unconnected connection, as on a system
    // without a session bus.
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    // Static, because a message handler is a plain function pointer and its lambda cannot capture
    // a local variable. It is cleared below since it outlives one run of the test.
    static QStringList said;
    said.clear();
    // Installed after the window is built, so only messages printed while the service tries to
    // start are counted.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { said << text; });
    EXPECT_EQ(MprisService::start(form.player(), none), nullptr);
    // Restored before the check, so that later messages go to the usual handler again.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(said.isEmpty()) << said.join(QLatin1Char('\n')).toStdString();
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

#include "test_mpris.moc"
