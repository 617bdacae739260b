#pragma once

#include <QDBusConnection>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <memory>

#include "mpris_controls.h"
#include "player_core.h"

// Reads song `number` (from 1) of the archive at `path`. A song that cannot be read gives no
// name and no length: the desktop then shows the song's number alone.
SongInfo readSongInfo(const QString& path, int number);

// The player on the session bus as an MPRIS 2 media player, so that media keys, the desktop's
// media controls and tools such as playerctl can drive it.
class MprisService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kServiceName = "org.mpris.MediaPlayer2.qvtplayer";
    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

    // Registers the player on `bus`; null (and nothing said) when the bus is not there or the
    // player cannot be registered. A second running player takes a name of its own.
    static std::unique_ptr<MprisService> start(PlayerControls& controls,
                                               QDBusConnection bus = QDBusConnection::sessionBus());
    ~MprisService() override;

    const QString& serviceName() const { return serviceName_; }
    PlayerControls& controls() const { return controls_; }
    const PlayerState& state() const { return state_; }
    // The properties of the player interface, except Position, as last announced.
    const QVariantMap& playerProperties() const { return player_; }
    // The same, as they are now.
    QVariantMap currentPlayerProperties();

private:
    MprisService(PlayerControls& controls, QDBusConnection bus);
    void refresh();
    QVariantMap metadata();

    PlayerControls& controls_;
    QDBusConnection bus_;
    QString serviceName_;
    PlayerState state_;
    QVariantMap player_;
    // The last song read, so that the timer's refreshes do not read it again.
    struct CachedSong {
        QString path;
        int number = 0;
        QDateTime modified;
        qint64 size = -1;
        SongInfo info;
    } cached_;
};
