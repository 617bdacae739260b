#include "qvt/player/media_player.h"

#include <QFile>
#include <QMetaObject>

TMediaPlayer::TMediaPlayer(qvt::SequencerDevice& device, QObject* parent)
    : QObject(parent), device_(device) {}

TMediaPlayer::~TMediaPlayer() {
    // Once close() has returned the device calls nothing of ours, and QObject's destructor drops
    // the notifications still queued, so none is handled after this.
    if (open_) device_.close();
}

void TMediaPlayer::Open() {
    if (open_) Close();
    const auto failed = [this] {
        if (device_.isOpen()) device_.close();
        if (takeNotify()) postNotify();
    };
    // A failure that is not the device's own is of unknown cause as far as the sequencer goes.
    try {
        device_.open(QFile::encodeName(FileName).toStdString());
    } catch (const qvt::Error& e) {
        failed();
        if (e.kind() == qvt::Error::Kind::Device) throw;
        throw qvt::Error(qvt::Error::Code::DeviceFailed);
    } catch (const std::exception&) {
        failed();
        throw qvt::Error(qvt::Error::Code::DeviceFailed);
    }
    open_ = true;
    if (takeNotify()) postNotify();
}

void TMediaPlayer::Play() {
    if (!open_) throw qvt::Error(qvt::Error::Code::DeviceNotOpen);
    takeNotify();  // a play notifies whether asked to or not
    finishPlay();  // a play still running is superseded
    const uint64_t play = ++lastPlay_;
    pendingPlay_ = play;
    bool started = false;
    try {
        started = device_.play([this, play] {
            // Called on the engine's own thread: hand the end over to ours.
            QMetaObject::invokeMethod(
                this, [this, play] { playEnded(play); }, Qt::QueuedConnection);
        });
    } catch (const qvt::Error& e) {
        pendingPlay_ = 0;  // nothing started, so nothing ends
        if (e.kind() == qvt::Error::Kind::Device) throw;
        throw qvt::Error(qvt::Error::Code::DeviceFailed);
    } catch (const std::exception&) {
        pendingPlay_ = 0;
        throw qvt::Error(qvt::Error::Code::DeviceFailed);
    }
    if (!started) finishPlay();
}

void TMediaPlayer::Stop() {
    if (!open_) throw qvt::Error(qvt::Error::Code::DeviceNotOpen);
    const bool notify = takeNotify();
    device_.stop();
    finishPlay();
    if (notify) postNotify();
}

void TMediaPlayer::Close() {
    if (!open_) return;
    const bool notify = takeNotify();
    closeDevice();
    if (notify) postNotify();
}

bool TMediaPlayer::Seek(double seconds) {
    // A play already told of as over stays over, even if the device has not let go of it yet.
    // (Nothing playing, or nothing open, the device refuses by itself.)
    if (pendingPlay_ == 0) return false;
    return device_.seek(seconds);
}

double TMediaPlayer::Position() const {
    return device_.position();
}

uint64_t TMediaPlayer::SeekCount() const {
    return device_.seekCount();
}

void TMediaPlayer::setRate(double rate) {
    device_.setRate(rate);
}

double TMediaPlayer::Rate() const {
    return device_.rate();
}

void TMediaPlayer::setVolume(double volume) {
    device_.setVolume(volume);
}

double TMediaPlayer::Volume() const {
    return device_.volume();
}

std::optional<qvt::Error> TMediaPlayer::TakeFailure() {
    return device_.takeFailure();
}

void TMediaPlayer::setNotify(bool value) {
    notify_ = value;
}

TMediaPlayer::TMPModes TMediaPlayer::Mode() const {
    if (!open_) return TMPModes::mpNotReady;
    return device_.isPlaying() ? TMPModes::mpPlaying : TMPModes::mpStopped;
}

bool TMediaPlayer::takeNotify() {
    const bool armed = notify_;
    notify_ = false;
    return armed;
}

void TMediaPlayer::postNotify() {
    QMetaObject::invokeMethod(
        this, [this] { emit OnNotify(); }, Qt::QueuedConnection);
}

void TMediaPlayer::finishPlay() {
    if (pendingPlay_ == 0) return;
    pendingPlay_ = 0;
    postNotify();
}

void TMediaPlayer::closeDevice() {
    device_.close();
    open_ = false;
    finishPlay();
}

void TMediaPlayer::playEnded(uint64_t play) {
    // A play that was stopped, closed or superseded first has had its notification already.
    if (play != pendingPlay_) return;
    pendingPlay_ = 0;
    emit OnNotify();
}
