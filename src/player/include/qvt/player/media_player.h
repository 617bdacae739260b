#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

#include "qvt/device/sequencer_device.h"

// The sequencer as the window sees it: opens one MIDI file at a time, plays it, stops it, and
// reports the end of a play (and, when asked, the completion of Open, Close and Stop) through
// OnNotify. Notifications are queued to the owning thread's event loop, so they are handled
// after the handler that sent the command has returned.
class TMediaPlayer : public QObject {
    Q_OBJECT
public:
    enum class TMPModes {
        mpNotReady,
        mpStopped,
        mpPlaying,
        mpRecording,
        mpSeeking,
        mpPaused,
        mpOpen
    };

    // The device is shared with the rest of the program and must outlive this object.
    explicit TMediaPlayer(qvt::SequencerDevice& device, QObject* parent = nullptr);
    ~TMediaPlayer() override;  // closes an open sequencer; waits, does not notify

    QString FileName;

    // The commands throw qvt::Error of Kind::Device (the sequencer's EMCIDeviceError):
    // DeviceNotOpen when nothing is open, the device's own error when Open fails, and
    // DeviceFailed when the device failed in some other way.

    void Open();
    void Play();
    void Stop();
    void Close();
    // Moves the play that runs to `seconds` from the song's start. Returns false, doing nothing,
    // when nothing plays; past the end the play ends as at the song's end, and notifies so.
    bool Seek(double seconds);
    // Seconds into the open song, as heard; 0 when nothing is open.
    double Position() const;
    // How many times the song has moved other than by playing on (seeks and loop jumps), as the
    // device counts them.
    uint64_t SeekCount() const;
    // The device's settings that last while the program runs, open or not: the tempo scale
    // (kMinRate to kMaxRate) and the output's volume (0 to 1); values outside are brought inside.
    void setRate(double rate);
    double Rate() const;
    void setVolume(double volume);
    double Volume() const;
    // Why the last play ended short, when the device failed under it; given once.
    std::optional<qvt::Error> TakeFailure();
    // Arms (true) a one-shot request that the next Open, Close or Stop notifies on completion.
    void setNotify(bool value);
    TMPModes Mode() const;

signals:
    void OnNotify();

private:
    bool takeNotify();
    void postNotify();
    // Posts the running play's notification, if it has not had one yet.
    void finishPlay();
    void closeDevice();
    void playEnded(uint64_t play);

    qvt::SequencerDevice& device_;
    bool open_ = false;
    bool notify_ = false;
    // The play whose notification is still owed; 0 when none is.
    uint64_t pendingPlay_ = 0;
    uint64_t lastPlay_ = 0;
};
