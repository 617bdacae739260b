/*
 * Puts the player on D-Bus through two adaptors that hang on one service object, whose own state
 * is little more than the properties it last announced. Property reads are answered from
 * PlayerCore at once, while the playback slots queue their commands to the event loop. In the
 * other direction the core's changed signal leads to refresh(), which compares a fresh property
 * map with the announced one and signals the differences. start() keeps a fixed order: the
 * adaptors exist before the object is registered, and the object before a bus name is claimed, so
 * a client that sees the name finds the interfaces behind it.
 */
#include "mpris_service.h"

#include <unistd.h>

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QStringList>
#include <cmath>
#include <functional>

#include "qvt/device/sequencer_device.h"

namespace {

// Must stay equal to the interface in MprisPlayerAdaptor's class info, since clients match the
// first argument of PropertiesChanged against it.
const char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";

}  // namespace

// org.mpris.MediaPlayer2: the application.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(bool CanQuit READ yes)
    Q_PROPERTY(bool CanRaise READ yes)
    Q_PROPERTY(bool HasTrackList READ no)
    Q_PROPERTY(QStringList SupportedUriSchemes READ none)
    Q_PROPERTY(QStringList SupportedMimeTypes READ none)
public:
    // The service becomes the QObject parent, which both owns the adaptor and is what service()
    // casts back to.
    explicit MprisRootAdaptor(MprisService* service) : QDBusAbstractAdaptor(service) {}
    QString identity() const { return QStringLiteral("QVT Player"); }
    QString desktopEntry() const { return QStringLiteral("qvtplayer"); }
    bool yes() const { return true; }
    bool no() const { return false; }
    QStringList none() const { return {}; }

public slots:
    // Runs inside the D-Bus call, unlike Quit(), so the caller's reply waits for it.
    void Raise() { service()->player().raise(); }
    // Later, as the player's commands: the window's close may ask or show something.
    void Quit() {
        QMetaObject::invokeMethod(
            this, [this] { service()->player().quit(); }, Qt::QueuedConnection);
    }

private:
    MprisService* service() const { return static_cast<MprisService*>(parent()); }
};

// org.mpris.MediaPlayer2.Player: what plays and the commands. The window has no pause, so Pause
// stops; saying it can pause keeps the desktop's controls from greying the player out.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ minimumRate)
    Q_PROPERTY(double MaximumRate READ maximumRate)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ yes)
public:
    explicit MprisPlayerAdaptor(MprisService* service) : QDBusAbstractAdaptor(service) {
        // Position is not announced through PropertiesChanged, so a client that counts the time
        // itself learns of a jump only by this signal.
        connect(&service->player(), &PlayerCore::seeked, this,
                [this](double seconds) { emit Seeked(microseconds(seconds)); });
    }

    QString playbackStatus() const { return current(QStringLiteral("PlaybackStatus")).toString(); }
    QString loopStatus() const { return current(QStringLiteral("LoopStatus")).toString(); }
    // An unsupported status such as "Track" passes without effect or D-Bus error, and the next
    // read still gives the old mode.
    void setLoopStatus(const QString& status) {
        // Continuous play goes round the archive; there is no repeating of one song.
        if (status == QLatin1String("Playlist") || status == QLatin1String("None"))
            player().setContinuous(status == QLatin1String("Playlist"));
    }
    double rate() const { return player().rate(); }
    // A rate of 0 is a pause, which here stops; the song's tempo stays as it was.
    void setRate(double rate) {
        // Only an exact zero goes to Pause(), which queues; another rate reaches the core at once,
        // and is not compared with the minimum and maximum here.
        if (rate == 0.0)
            Pause();
        else
            player().setRate(rate);
    }
    double minimumRate() const { return qvt::kMinRate; }
    double maximumRate() const { return qvt::kMaxRate; }
    double volume() const { return player().volume(); }
    void setVolume(double volume) { player().setVolume(volume); }
    QVariantMap metadata() const { return current(QStringLiteral("Metadata")).toMap(); }
    // Read live and kept out of currentPlayerProperties(): it moves all the time, so refresh()
    // would find a difference on every call.
    qlonglong position() const { return microseconds(player().position()); }
    bool canGoNext() const { return current(QStringLiteral("CanGoNext")).toBool(); }
    bool canGoPrevious() const { return current(QStringLiteral("CanGoPrevious")).toBool(); }
    bool canPlay() const { return current(QStringLiteral("CanPlay")).toBool(); }
    bool canPause() const { return current(QStringLiteral("CanPause")).toBool(); }
    bool canSeek() const { return player().canSeek(); }
    bool yes() const { return true; }

public slots:
    void Play() {
        // The test is made when the queued command runs, not when the call arrives, so it sees
        // what commands queued earlier have done.
        later([](PlayerCore& p) {
            if (!p.playing()) p.play();
        });
    }
    void Pause() { Stop(); }
    void PlayPause() {
        // With no pause to resume from, this toggles between stopping and starting the song again;
        // the direction is decided when the command runs.
        later([](PlayerCore& p) {
            if (p.playing())
                p.stop();
            else
                p.play();
        });
    }
    void Stop() {
        later([](PlayerCore& p) {
            if (p.playing()) p.stop();
        });
    }
    void Next() {
        later([](PlayerCore& p) { p.next(); });
    }
    void Previous() {
        later([](PlayerCore& p) { p.previous(); });
    }
    // From where the song is heard now; before its start is its start, past its end ends it.
    // Nothing plays: nothing happens, as Play starts a song from its beginning.
    void Seek(qlonglong Offset) {
        // Offset is signed microseconds: -5000000 moves back 5.0 seconds.
        later([Offset](PlayerCore& p) { p.seekBy(double(Offset) / 1e6); });
    }
    // Only the song told of as the current track, and only within it: anything else is a
    // request about something no longer there, and is ignored.
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
        // The path and position are copied into the command, because the reference to TrackId need
        // not outlive the D-Bus call.
        later([path = TrackId.path(), Position](PlayerCore& p) {
            const SongInfo song = p.selectedSong();
            // Song numbers count from 1 and playingIndex() from 0, so selected song 3 must play as
            // index 2. The metadata describes the selected song, which need not be the one that
            // plays.
            if (song.number < 1 || p.playingIndex() != song.number - 1) return;
            if (path != MprisService::trackId(song.number).path()) return;
            // Both ends are allowed; a song whose length is 0 accepts only position 0.
            if (Position < 0 || Position > song.lengthUs) return;
            p.seek(double(Position) / 1e6);
        });
    }
    // No URI schemes are offered.
    void OpenUri(const QString& Uri) { Q_UNUSED(Uri) }

signals:
    void Seeked(qlonglong position);

private:
    MprisService* service() const { return static_cast<MprisService*>(parent()); }
    PlayerCore& player() const { return service()->player(); }
    // The command runs once the caller has its answer: it may wait for the synthesizer or show
    // an error box, and the desktop must not hang on it meanwhile.
    void later(std::function<void(PlayerCore&)> command) {
        // With the adaptor as context, a command still queued when the adaptor is destroyed is
        // dropped instead of reaching a dead object.
        QMetaObject::invokeMethod(
            this, [this, command = std::move(command)] { command(player()); },
            Qt::QueuedConnection);
    }
    // Rounds to the nearest microsecond, as the product can land just below a whole number; 2.5
    // seconds give 2500000.
    static qlonglong microseconds(double seconds) { return std::llround(seconds * 1e6); }
    // Builds the whole map to take one value, so that a property read and refresh() cannot
    // disagree about how the value is derived.
    QVariant current(const QString& name) const {
        return service()->currentPlayerProperties()[name];
    }
};

std::unique_ptr<MprisService> MprisService::start(PlayerCore& player, QDBusConnection bus) {
    if (!bus.isConnected()) return nullptr;
    std::unique_ptr<MprisService> service(new MprisService(player, bus));
    // ExportAdaptors publishes the two adaptors, not the service's own members. On failure
    // serviceName_ is still empty, so the destructor leaves the path alone, which something else
    // on this connection may hold.
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), service.get(),
                            QDBusConnection::ExportAdaptors))
        return nullptr;
    // The plain name is tried first; when it is taken, process 4242 asks for the same name with
    // ".instance4242" appended.
    const QString names[] = {
        QString::fromLatin1(kServiceName),
        QStringLiteral("%1.instance%2").arg(QLatin1String(kServiceName)).arg(getpid())};
    for (const QString& name : names) {
        if (bus.registerService(name)) {
            // A name that is set also switches on the signals in refresh() and the cleanup in the
            // destructor.
            service->serviceName_ = name;
            return service;
        }
    }
    // Undone by hand, since the destructor skips its cleanup while serviceName_ is empty.
    bus.unregisterObject(QString::fromLatin1(kObjectPath));
    return nullptr;
}

MprisService::MprisService(PlayerCore& player, QDBusConnection bus)
    : player_(player), bus_(std::move(bus)) {
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    // Taken before connecting, so the first refresh() reports only what changed since the start;
    // clients read the initial values themselves.
    announced_ = currentPlayerProperties();
    connect(&player_, &PlayerCore::changed, this, &MprisService::refresh);
}

MprisService::~MprisService() {
    if (!serviceName_.isEmpty()) {
        bus_.unregisterService(serviceName_);
        bus_.unregisterObject(QString::fromLatin1(kObjectPath));
    }
}

// Every key is present in every state, which refresh() relies on: it walks the new map only and
// would miss a key that vanished. With no song, Metadata is an empty map, not an absent one.
QVariantMap MprisService::currentPlayerProperties() const {
    const bool playing = player_.playing();
    return {
        {QStringLiteral("PlaybackStatus"),
         playing ? QStringLiteral("Playing") : QStringLiteral("Stopped")},
        {QStringLiteral("LoopStatus"),
         player_.continuous() ? QStringLiteral("Playlist") : QStringLiteral("None")},
        {QStringLiteral("Metadata"), metadata()},
        {QStringLiteral("CanGoNext"), player_.canNext()},
        {QStringLiteral("CanGoPrevious"), player_.canPrevious()},
        {QStringLiteral("CanPlay"), player_.canPlay()},
        // Pause stops, so it can whenever something plays or could.
        {QStringLiteral("CanPause"), player_.canPlay() || playing},
        {QStringLiteral("CanSeek"), player_.canSeek()},
        {QStringLiteral("Rate"), player_.rate()},
        {QStringLiteral("Volume"), player_.volume()},
    };
}

QDBusObjectPath MprisService::trackId(int songNumber) {
    return QDBusObjectPath(QStringLiteral("/org/qvtplayer/song/%1").arg(songNumber));
}

QVariantMap MprisService::metadata() const {
    const SongInfo song = player_.selectedSong();
    if (song.archivePath.isEmpty() || song.number < 1) return {};
    // A song without a name is titled by its number, so song 7 shows as "7". The track id is
    // wrapped as an object path, the D-Bus type MPRIS asks for, not as a string.
    QVariantMap map{
        {QStringLiteral("mpris:trackid"), QVariant::fromValue(trackId(song.number))},
        {QStringLiteral("xesam:title"),
         song.name.isEmpty() ? QString::number(song.number) : song.name},
        {QStringLiteral("xesam:album"), QFileInfo(song.archivePath).fileName()},
        {QStringLiteral("xesam:trackNumber"), song.number},
    };
    // An unknown length is left out instead of being announced as 0.
    if (song.lengthUs > 0) map.insert(QStringLiteral("mpris:length"), qlonglong(song.lengthUs));
    return map;
}

void MprisService::refresh() {
    const QVariantMap now = currentPlayerProperties();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (announced_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    // Stored before the early return, so playerProperties() is current even when no signal goes
    // out.
    announced_ = now;
    if (changed.isEmpty() || serviceName_.isEmpty()) return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    // The last argument would list properties whose values must be fetched again; it is empty
    // because the new values travel in the signal.
    signal << QString::fromLatin1(kPlayerInterface) << changed << QStringList();
    bus_.send(signal);
}

#include "mpris_service.moc"
