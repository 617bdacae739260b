#include "mpris_controls.h"

#include <QAction>
#include <QComboBox>

#include "main_form.h"

MainFormControls::MainFormControls(TMainForm& form, std::function<double()> songPosition)
    : form_(form), songPosition_(std::move(songPosition)) {
    connect(&form, &TMainForm::stateChanged, this, &PlayerControls::stateChanged);
}

PlayerState MainFormControls::state() const {
    PlayerState s;
    s.playing = form_.mediaPlayer().Mode() == TMediaPlayer::TMPModes::mpPlaying;
    s.canPlay = form_.action("tbPlay")->isEnabled();
    s.canGoNext = form_.action("tbNext")->isEnabled();
    s.canGoPrevious = form_.action("tbPrev")->isEnabled();
    s.continuous = form_.action("mnuAllRepeat")->isChecked();
    if (form_.archiveLoaded()) {
        s.archivePath = form_.songFileName();
        s.songNumber = form_.songList()->currentIndex() + 1;
    }
    return s;
}

double MainFormControls::position() const {
    const bool playing = form_.mediaPlayer().Mode() == TMediaPlayer::TMPModes::mpPlaying;
    return playing && songPosition_ ? songPosition_() : 0.0;
}

void MainFormControls::trigger(const char* action) {
    form_.action(action)->trigger();
}

void MainFormControls::play() {
    trigger("tbPlay");
}
void MainFormControls::stop() {
    trigger("tbStop");
}
void MainFormControls::next() {
    trigger("tbNext");
}
void MainFormControls::previous() {
    trigger("tbPrev");
}

void MainFormControls::setContinuous(bool on) {
    if (form_.action("mnuAllRepeat")->isChecked() != on) trigger("tbAllRepeat");
}

void MainFormControls::raise() {
    form_.setWindowState(form_.windowState() & ~Qt::WindowMinimized);
    form_.show();
    form_.raise();
    form_.activateWindow();
}

void MainFormControls::quit() {
    // As the menu's Exit: the window closes with its clean-up, and the program ends with it.
    trigger("mnuExit");
}
