#pragma once

#include <QObject>
#include <QString>
#include <functional>

class TMainForm;

// What the desktop's media controls read of the player.
struct PlayerState {
    bool playing = false;
    bool canPlay = false;
    bool canGoNext = false;
    bool canGoPrevious = false;
    bool continuous = false;
    QString archivePath;  // empty while no archive is loaded
    int songNumber = 0;   // the selected song, counted from 1; 0 when none is
};

// The player as the desktop's media controls drive it: its state, and its own commands, run as
// if the user had chosen them.
class PlayerControls : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual PlayerState state() const = 0;
    // Seconds into the song that plays; 0 when none does.
    virtual double position() const = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual void next() = 0;
    virtual void previous() = 0;
    virtual void setContinuous(bool on) = 0;
    virtual void raise() = 0;
    virtual void quit() = 0;

signals:
    void stateChanged();
};

// The main window's controls: each command triggers the window's own tool button, so it runs
// only when the button is enabled, and everything that follows a click (the list, the blinking,
// continuous play, the error box) follows.
class MainFormControls : public PlayerControls {
    Q_OBJECT
public:
    // songPosition: seconds into the song the synthesizer plays.
    MainFormControls(TMainForm& form, std::function<double()> songPosition);

    PlayerState state() const override;
    double position() const override;
    void play() override;
    void stop() override;
    void next() override;
    void previous() override;
    void setContinuous(bool on) override;
    void raise() override;
    void quit() override;

private:
    void trigger(const char* action);

    TMainForm& form_;
    std::function<double()> songPosition_;
};
