#include "mpris_service.h"

#include <unistd.h>

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <exception>
#include <vector>

#include "midi_file.h"
#include "song_archive.h"
#include "track_name.h"

namespace {

const char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";

}  // namespace

SongInfo readSongInfo(const QString& path, int number) {
    try {
        const auto stream = qvt::ArchiveStream::open(QFile::encodeName(path).toStdString());
        const std::vector<qvt::SongEntry> table = qvt::readSongTable(*stream);
        if (number < 1 || size_t(number) > table.size()) return {};
        const qvt::SongEntry& entry = table[size_t(number - 1)];
        if (entry.size > qvt::kMaxMidiFileSize) return {};
        std::vector<uint8_t> bytes;
        bytes.reserve(entry.size);
        qvt::copySong(*stream, entry, number, [&bytes](const uint8_t* data, size_t n) {
            bytes.insert(bytes.end(), data, data + n);
        });
        const qvt::MidiSong song = qvt::parseMidiFile(bytes);
        return {number, decodeTrackName(song.firstTrackName), song.lengthUs, path};
    } catch (const std::exception&) {
        return {};
    }
}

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
    explicit MprisRootAdaptor(MprisService* service) : QDBusAbstractAdaptor(service) {}
    QString identity() const { return QStringLiteral("QVT Player"); }
    QString desktopEntry() const { return QStringLiteral("qvtplayer"); }
    bool yes() const { return true; }
    bool no() const { return false; }
    QStringList none() const { return {}; }

public slots:
    void Raise() { service()->controls().raise(); }
    // Later, as the player's commands: the window's close may ask or show something.
    void Quit() {
        QMetaObject::invokeMethod(
            this, [this] { service()->controls().quit(); }, Qt::QueuedConnection);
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
    Q_PROPERTY(double Rate READ one WRITE ignore)
    Q_PROPERTY(double MinimumRate READ one)
    Q_PROPERTY(double MaximumRate READ one)
    Q_PROPERTY(double Volume READ one WRITE ignore)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ no)
    Q_PROPERTY(bool CanControl READ yes)
public:
    explicit MprisPlayerAdaptor(MprisService* service) : QDBusAbstractAdaptor(service) {}

    QString playbackStatus() const { return current(QStringLiteral("PlaybackStatus")).toString(); }
    QString loopStatus() const { return current(QStringLiteral("LoopStatus")).toString(); }
    void setLoopStatus(const QString& status) {
        // Continuous play goes round the archive; there is no repeating of one song.
        if (status == QLatin1String("Playlist") || status == QLatin1String("None"))
            controls().setContinuous(status == QLatin1String("Playlist"));
    }
    double one() const { return 1.0; }
    void ignore(double) {}
    QVariantMap metadata() const { return current(QStringLiteral("Metadata")).toMap(); }
    qlonglong position() const { return qlonglong(controls().position() * 1e6); }
    bool canGoNext() const { return current(QStringLiteral("CanGoNext")).toBool(); }
    bool canGoPrevious() const { return current(QStringLiteral("CanGoPrevious")).toBool(); }
    bool canPlay() const { return current(QStringLiteral("CanPlay")).toBool(); }
    bool canPause() const { return current(QStringLiteral("CanPause")).toBool(); }
    bool yes() const { return true; }
    bool no() const { return false; }

public slots:
    void Play() {
        later([](PlayerControls& c) {
            if (!c.state().playing) c.play();
        });
    }
    void Pause() { Stop(); }
    void PlayPause() {
        later([](PlayerControls& c) {
            if (c.state().playing)
                c.stop();
            else
                c.play();
        });
    }
    void Stop() {
        later([](PlayerControls& c) {
            if (c.state().playing) c.stop();
        });
    }
    void Next() {
        later([](PlayerControls& c) { c.next(); });
    }
    void Previous() {
        later([](PlayerControls& c) { c.previous(); });
    }
    // Nothing to seek in: CanSeek is false.
    void Seek(qlonglong Offset) { Q_UNUSED(Offset) }
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
        Q_UNUSED(TrackId)
        Q_UNUSED(Position)
    }
    // No URI schemes are offered.
    void OpenUri(const QString& Uri) { Q_UNUSED(Uri) }

signals:
    void Seeked(qlonglong position);

private:
    MprisService* service() const { return static_cast<MprisService*>(parent()); }
    PlayerControls& controls() const { return service()->controls(); }
    // The window's command runs once the caller has its answer: it may wait for the synthesizer
    // or show an error box, and the desktop must not hang on it meanwhile.
    void later(void (*command)(PlayerControls&)) {
        QMetaObject::invokeMethod(
            this, [this, command] { command(controls()); }, Qt::QueuedConnection);
    }
    QVariant current(const QString& name) const {
        return service()->currentPlayerProperties()[name];
    }
};

std::unique_ptr<MprisService> MprisService::start(PlayerControls& controls, QDBusConnection bus) {
    if (!bus.isConnected()) return nullptr;
    std::unique_ptr<MprisService> service(new MprisService(controls, bus));
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), service.get(),
                            QDBusConnection::ExportAdaptors))
        return nullptr;
    const QString names[] = {
        QString::fromLatin1(kServiceName),
        QStringLiteral("%1.instance%2").arg(QLatin1String(kServiceName)).arg(getpid())};
    for (const QString& name : names) {
        if (bus.registerService(name)) {
            service->serviceName_ = name;
            return service;
        }
    }
    bus.unregisterObject(QString::fromLatin1(kObjectPath));
    return nullptr;
}

MprisService::MprisService(PlayerControls& controls, QDBusConnection bus)
    : controls_(controls), bus_(std::move(bus)) {
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    state_ = controls_.state();
    player_ = currentPlayerProperties();
    connect(&controls_, &PlayerControls::stateChanged, this, &MprisService::refresh);
}

MprisService::~MprisService() {
    if (!serviceName_.isEmpty()) {
        bus_.unregisterService(serviceName_);
        bus_.unregisterObject(QString::fromLatin1(kObjectPath));
    }
}

QVariantMap MprisService::currentPlayerProperties() {
    const PlayerState s = controls_.state();
    return {
        {QStringLiteral("PlaybackStatus"),
         s.playing ? QStringLiteral("Playing") : QStringLiteral("Stopped")},
        {QStringLiteral("LoopStatus"),
         s.continuous ? QStringLiteral("Playlist") : QStringLiteral("None")},
        {QStringLiteral("Metadata"), metadata()},
        {QStringLiteral("CanGoNext"), s.canGoNext},
        {QStringLiteral("CanGoPrevious"), s.canGoPrevious},
        {QStringLiteral("CanPlay"), s.canPlay},
        // Pause stops, so it can whenever something plays or could.
        {QStringLiteral("CanPause"), s.canPlay || s.playing},
    };
}

QVariantMap MprisService::metadata() {
    const PlayerState s = controls_.state();
    if (s.archivePath.isEmpty() || s.songNumber < 1) return {};
    const QFileInfo file(s.archivePath);
    if (cached_.path != s.archivePath || cached_.number != s.songNumber ||
        cached_.modified != file.lastModified() || cached_.size != file.size()) {
        cached_ = {s.archivePath, s.songNumber, file.lastModified(), file.size(),
                   readSongInfo(s.archivePath, s.songNumber)};
    }
    const SongInfo& info = cached_.info;
    QVariantMap map{
        {QStringLiteral("mpris:trackid"),
         QVariant::fromValue(
             QDBusObjectPath(QStringLiteral("/org/qvtplayer/song/%1").arg(s.songNumber)))},
        {QStringLiteral("xesam:title"),
         info.name.isEmpty() ? QString::number(s.songNumber) : info.name},
        {QStringLiteral("xesam:album"), file.fileName()},
        {QStringLiteral("xesam:trackNumber"), s.songNumber},
    };
    if (info.lengthUs > 0) map.insert(QStringLiteral("mpris:length"), qlonglong(info.lengthUs));
    return map;
}

void MprisService::refresh() {
    state_ = controls_.state();
    const QVariantMap now = currentPlayerProperties();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (player_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    player_ = now;
    if (changed.isEmpty() || serviceName_.isEmpty()) return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(kPlayerInterface) << changed << QStringList();
    bus_.send(signal);
}

#include "mpris_service.moc"
