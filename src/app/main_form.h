#pragma once

#include <QFileDialog>
#include <QIcon>
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "qvt/player/player_core.h"

namespace Ui {
class MainForm;
}
class QAction;
class QComboBox;
class QStatusBar;

// The player's main window: the open archive, the song-number list, the commands and playback.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // The sequencer device is shared with the rest of the program and must outlive the window.
    // commandLine holds the program's arguments after the toolkit has taken its own options.
    TMainForm(qvt::SequencerDevice& device, QStringList commandLine, QWidget* parent = nullptr);
    ~TMainForm() override;

    void LoadSongFile(const QString& path);
    void ExtractSong();

    // Command handlers; each one is also reachable from its menu item or tool button.
    void mnuOpenClick();
    void mnuSaveAsClick();
    void mnuExitClick();
    void mnuAboutClick();
    void tbPlayClick();
    void tbStopClick();
    void tbPrevClick();
    void tbNextClick();
    void tbAllRepeatClick();
    void mnuAllRepeatClick();
    void cboNoChange();
    void TimerTimer();
    void DisplayHint(const QString& hint);

    // Read-only views for the tests and the status of the window.
    bool archiveLoaded() const { return Player->archiveLoaded(); }
    const QString& songFileName() const { return Player->archivePath(); }
    const QString& tempFileName() const { return Player->tempFileName(); }
    const QString& saveDir() const { return SaveDir; }
    int playPictureIndex() const { return playPicture; }
    PlayerCore& player() { return *Player; }
    const PlayerCore& player() const { return *Player; }
    QAction* action(const char* name) const;
    QComboBox* songList() const;
    QString statusText() const;
    TMediaPlayer& mediaPlayer() { return Player->mediaPlayer(); }
    QFileDialog& openDialog();
    QTimer& blinkTimer() { return Timer; }
    QFileDialog& saveDialog();
    // Runs a file dialog and leaves the keyboard with the window afterwards.
    int runDialog(QFileDialog& dialog);

    // The proposed name of a song saved as a MIDI file: folder, archive name without its last
    // extension, "_", song number, ".mid".
    static QString proposedSaveName(const QString& saveDir, const QString& archivePath,
                                    int songNumber);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    // Shows what the player core says: the song list, the enabled commands, the continuous-play
    // check marks and the Play button's picture. The one place that sets them.
    void refresh();
    // Brings the window to the front, un-minimised, as the desktop asks.
    void bringToFront();
    // Runs a command; an error that leaves it is shown in the standard error box.
    void guarded(const std::function<void()>& command);
    void wire(QAction* action, void (TMainForm::*handler)());

    std::unique_ptr<Ui::MainForm> ui;
    std::vector<QIcon> ImageList;
    QString SaveDir;
    QStringList commandLine;
    bool shownOnce = false;
    int playPicture = 1;
    int listGeneration = 0;
    PlayerCore* Player = nullptr;
    QTimer Timer;
    std::unique_ptr<QFileDialog> OpenDialog;
    std::unique_ptr<QFileDialog> SaveDialog;
};
