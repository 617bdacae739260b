#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <vector>

#include "qvt/core/error.h"
#include "qvt/core/song_archive.h"
#include "qvt/player/media_player.h"

// What the player tells of the selected song.
struct SongInfo {
    int number = 0;        // counted from 1; 0 when no song of a loaded archive is selected
    QString name;          // the song's first track name (shownTrackName); empty when none
    int64_t lengthUs = 0;  // 0 when the song cannot be read as a MIDI file
    QString archivePath;   // empty while no archive is loaded
};

// The player without its window: the open archive and its index, the selected song, the
// sequencer, continuous play and the Play button's blink phase. It is the one face of the
// player: the window, the desktop's media controls (or a test, or a benchmark) send it commands
// and show the state they read back; `changed` says when to read.
//
// Commands run on the thread that owns the core; the sequencer's notifications arrive queued
// on that thread's event loop and are handled here: a song's end with continuous play on
// selects the next song and plays it.
class PlayerCore : public QObject {
    Q_OBJECT
public:
    enum class LoadResult { Loaded, NotAnArchive };

    // The device is shared with the rest of the program and must outlive the core.
    explicit PlayerCore(qvt::SequencerDevice& device, QObject* parent = nullptr);
    ~PlayerCore() override;

    // Releases the open archive, then opens `path` and reads its index; on success selects the
    // first song. Throws qvt::Error when the file cannot be opened or read. The song that plays
    // goes on either way.
    LoadResult load(const QString& path);
    // Deletes the current temporary file and releases the archive, as the window's close does.
    void release();

    // Copies the selected song into a fresh temporary file (deleting the previous one) and
    // returns its path. Throws qvt::Error when nothing can be extracted.
    QString extractSelected();
    // Extracts the selected song and puts it in place as `target`. Returns false when the copy
    // to the target failed (the old target is left as it was); extraction errors are thrown.
    bool saveSelectedAs(const QString& target);

    // The playing commands, whoever sends them. They throw nothing: an error is reported through
    // `failed` once the command is over.
    void play();      // the selected song from its start; nothing without a loaded archive
    void stop();      // stopping what is not playing is not worth a message
    void next();      // nothing at the last song; a song that plays is followed by the next one
    void previous();  // the same, towards the first song
    void setContinuous(bool on);
    // Moves the song that plays to `seconds` from its start (below 0: its start) and returns
    // true; past the end the song ends as at its end. Returns false, doing nothing, when no
    // song plays: Play always starts a song from its beginning. Errors go to `failed`.
    bool seek(double seconds);
    // The same, `offset` seconds from where the song is heard now (negative: back).
    bool seekBy(double offset);
    // The tempo of every song, scaled, from kMinRate to kMaxRate (values outside are brought
    // inside); it lasts while the program runs.
    void setRate(double rate);
    // The output's volume, 0 to 1 (values outside are brought inside).
    void setVolume(double volume);
    // The user picked `index` in the song list.
    void select(int index);
    // The once-a-second tick: while a song plays, flips the Play button's picture; looks at the
    // device's volume, which the desktop's mixer may change.
    void tick();
    // Asks the player's window to come to the front (raiseRequested), or to close as its Exit
    // command does (quitRequested). Nothing happens without a window.
    void raise();
    void quit();

    bool archiveLoaded() const { return stream_ && table_; }
    // The song numbers the list shows: those of the last archive that loaded, kept through a
    // failed load.
    int songCount() const { return songCount_; }
    int selectedIndex() const { return selected_; }
    // Bumped by every successful load, so that a view rebuilds its list.
    int listGeneration() const { return listGeneration_; }
    bool continuous() const { return continuous_; }
    bool canPlay() const { return archiveLoaded(); }
    bool canSave() const { return archiveLoaded(); }
    // Stop is offered from the first successful load on, since a song may still play after a
    // failed one.
    bool canStop() const { return stopOffered_; }
    bool canPrevious() const { return previousEnabled_; }
    bool canNext() const { return nextEnabled_; }
    // 1: the Play arrow, 6: its blink picture.
    int playPicture() const { return playPicture_; }
    const QString& archivePath() const { return archivePath_; }
    const QString& tempFileName() const { return tempFileName_; }
    TMediaPlayer::TMPModes mode() const { return player_->Mode(); }
    bool playing() const { return mode() == TMediaPlayer::TMPModes::mpPlaying; }
    TMediaPlayer& mediaPlayer() { return *player_; }
    // The selected song, read from the open archive the first time it is asked for after a
    // load or a selection (nothing of it is read before: the window does not need it).
    SongInfo selectedSong() const;
    // Seconds into the song that plays, as heard; 0 when none does.
    double position() const;
    // The song that plays (counted from 0), which the list may have left; -1 when none does or
    // when it is of an archive loaded before.
    int playingIndex() const {
        return playing() && playingGeneration_ == listGeneration_ ? playingIndex_ : -1;
    }
    bool canSeek() const { return playing(); }
    double rate() const { return player_->Rate(); }
    double volume() const { return player_->Volume(); }

signals:
    // The state has changed: emitted once at the end of every command (also one that throws)
    // and after each notification and tick.
    void changed();
    // A notification of the sequencer has been handled; `modeRead` is the mode it found.
    void notified(TMediaPlayer::TMPModes modeRead);
    // A playing command failed, or one started by a notification (the next song of continuous
    // play) did; the front end words the error.
    void failed(const qvt::Error& error);
    // The Play command has started (true) and is over (false): it may wait for the synthesizer
    // to be ready, so a window shows that it is busy.
    void busy(bool waiting);
    // The song that plays has moved other than by playing on: a seek, or a jump of the song's
    // own (a loop); `seconds` is where it is now.
    void seeked(double seconds);
    void raiseRequested();
    void quitRequested();

private:
    class ChangeScope;
    // A notification of the sequencer: a song's end, a cut-short play, a completed command.
    void MediaPlayerNotify();
    // Runs a playing command: `busy` around it when it may wait, `changed` once it is done, then
    // `failed` with its error, if any.
    template <typename Command>
    void perform(Command command, bool mayWait = false);
    // Plays the selected song; throws qvt::Error.
    void playSelected();
    void updateNavigation();
    void deleteTempFile();
    void releaseArchive();
    // While a song plays, a few times a second: tells of the device's own jumps and of a volume
    // changed from outside. The timer runs only while a song plays.
    void watchDevice();
    void followPlaying();

    static constexpr int kWatchIntervalMs = 200;

    // The one way to the device.
    TMediaPlayer* player_;
    std::unique_ptr<qvt::ArchiveStream> stream_;
    std::unique_ptr<std::vector<qvt::SongEntry>> table_;
    QString archivePath_;
    QString tempFileName_;
    int songCount_ = 0;
    int selected_ = -1;
    int listGeneration_ = 0;
    bool continuous_ = false;
    bool stopOffered_ = false;
    bool previousEnabled_ = false;
    bool nextEnabled_ = false;
    bool blinkState_ = false;
    int playPicture_ = 1;
    int changeDepth_ = 0;
    int playingIndex_ = -1;
    int playingGeneration_ = -1;  // the list's generation when the song began
    QTimer watch_;
    uint64_t seekCount_ = 0;  // the device's count last seen
    double volumeSeen_ = -1;  // the device's volume last told of
    // What was last read of a song: that of `index` in the list of `generation`.
    struct SongDetails {
        int generation = -1;
        int index = -1;
        QString name;
        int64_t lengthUs = 0;
    };
    mutable SongDetails songDetails_;
};
