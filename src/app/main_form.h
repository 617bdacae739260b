#pragma once

#include <QFileDialog>
#include <QIcon>
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "media_player.h"
#include "song_archive.h"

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
    void MediaPlayerNotify();
    void TimerTimer();
    void DisplayHint(const QString& hint);

    // Read-only views for the tests and the status of the window.
    bool archiveLoaded() const { return SongStream && SongTable; }
    const QString& songFileName() const { return SongFileName; }
    const QString& tempFileName() const { return TempFileName; }
    const QString& saveDir() const { return SaveDir; }
    int playPictureIndex() const { return playPicture; }
    QAction* action(const char* name) const;
    QComboBox* songList() const;
    QString statusText() const;
    TMediaPlayer& mediaPlayer() { return *MediaPlayer; }
    QFileDialog& openDialog();
    QTimer& blinkTimer() { return Timer; }
    QFileDialog& saveDialog();

    // The proposed name of a song saved as a MIDI file: folder, archive name without its last
    // extension, "_", song number, ".mid".
    static QString proposedSaveName(const QString& saveDir, const QString& archivePath,
                                    int songNumber);

signals:
    // After every command the window has run: its mode, song or commands may have changed.
    void stateChanged();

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
    void releaseArchive();
    void deleteTempFile();
    void setPlayPicture(int index);
    void setNavigation(bool prevEnabled, bool nextEnabled);
    void setArchiveCommands(bool enabled);
    // Runs a command; an error that leaves it is shown in the standard error box.
    void guarded(const std::function<void()>& command);
    void wire(QAction* action, void (TMainForm::*handler)());

    std::unique_ptr<Ui::MainForm> ui;
    std::vector<QIcon> ImageList;
    std::unique_ptr<qvt::ArchiveStream> SongStream;
    std::unique_ptr<std::vector<qvt::SongEntry>> SongTable;
    QString SongFileName;
    QString TempFileName;
    QString SaveDir;
    QStringList commandLine;
    bool shownOnce = false;
    int playPicture = 1;
    TMediaPlayer* MediaPlayer = nullptr;
    QTimer Timer;
    std::unique_ptr<QFileDialog> OpenDialog;
    std::unique_ptr<QFileDialog> SaveDialog;
};
