#pragma once

#include <QObject>
#include <QString>
#include <stdexcept>
#include <string>

namespace qvt {
class SequencerDevice;
}

// Raised by Open, Play and Stop. Its message is meant for the user as it stands.
class EMCIDeviceError : public std::runtime_error {
public:
    explicit EMCIDeviceError(const std::string& message) : std::runtime_error(message) {}
};

// The sequencer as the window sees it: opens one MIDI file at a time, plays it, stops it, and
// reports the end of a play (and, when asked, the completion of Open, Close and Stop) through
// OnNotify. Notifications are queued to the owning thread's event loop, so they are handled
// after the handler that sent the command has returned.
class TMediaPlayer : public QObject {
    Q_OBJECT
public:
    enum class TMPModes { mpNotReady, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };

    // The device is shared with the rest of the program and must outlive this object.
    explicit TMediaPlayer(qvt::SequencerDevice& device, QObject* parent = nullptr);
    ~TMediaPlayer() override;  // closes an open sequencer; waits, does not notify

    QString FileName;

    void Open();
    void Play();
    void Stop();
    void Close();
    void setNotify(bool value);
    TMPModes Mode() const;

signals:
    void OnNotify();

    // ... the implementation's private parts
};
