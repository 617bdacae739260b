#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <memory>

#include "qvt/player/player_core.h"

// The player on the session bus as an MPRIS 2 media player, so that media keys, the desktop's
// media controls and tools such as playerctl can drive it. It is a client of the player core as
// the window is: it reads the core's state and sends it the same commands.
class MprisService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kServiceName = "org.mpris.MediaPlayer2.qvtplayer";
    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

    // Registers the player on `bus`; null (and nothing said) when the bus is not there or the
    // player cannot be registered. A second running player takes a name of its own.
    static std::unique_ptr<MprisService> start(PlayerCore& player,
                                               QDBusConnection bus = QDBusConnection::sessionBus());
    ~MprisService() override;

    const QString& serviceName() const { return serviceName_; }
    PlayerCore& player() const { return player_; }
    // The track id of the song numbered `songNumber` (from 1).
    static QDBusObjectPath trackId(int songNumber);
    // The properties of the player interface, except Position, as last announced.
    const QVariantMap& playerProperties() const { return announced_; }
    // The same, as they are now.
    QVariantMap currentPlayerProperties() const;

private:
    MprisService(PlayerCore& player, QDBusConnection bus);
    void refresh();
    QVariantMap metadata() const;

    PlayerCore& player_;
    QDBusConnection bus_;
    QString serviceName_;
    QVariantMap announced_;
};
