/*
 * Adapts the main window to the media control interface. State is read afresh from the window's
 * player core at each call and nothing is cached here, while most commands go out by triggering
 * the window's named actions. The form is held by reference, so it must outlive this object.
 */
#include "mpris_controls.h"

#include <QAction>

#include "main_form.h"

MainFormControls::MainFormControls(TMainForm& form, std::function<double()> songPosition)
    : form_(form), songPosition_(std::move(songPosition)) {
    connect(&form, &TMainForm::stateChanged, this, &PlayerControls::stateChanged);
}

PlayerState MainFormControls::state() const {
    const PlayerCore& player = form_.player();
    PlayerState s;
    s.playing = player.playing();
    s.canPlay = player.canPlay();
    s.canGoNext = player.canNext();
    s.canGoPrevious = player.canPrevious();
    s.continuous = player.continuous();
    if (player.archiveLoaded()) {
        s.archivePath = player.archivePath();
        // The list index counts from 0 and the reported number from 1, so index 0 is song 1.
        s.songNumber = player.selectedIndex() + 1;
    }
    return s;
}

double MainFormControls::position() const {
    // An empty songPosition function is allowed and gives 0.
    return form_.player().playing() && songPosition_ ? songPosition_() : 0.0;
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
    // The action is a toggle, so it is triggered only when the state differs; asking twice for the
    // same state must not flip it back.
    if (form_.player().continuous() != on) trigger("tbAllRepeat");
}

void MainFormControls::raise() {
    // Clears just the minimised bit, so a maximised window comes back maximised.
    form_.setWindowState(form_.windowState() & ~Qt::WindowMinimized);
    form_.show();
    form_.raise();
    form_.activateWindow();
}

void MainFormControls::quit() {
    // As the menu's Exit: the window closes with its clean-up, and the program ends with it.
    trigger("mnuExit");
}
