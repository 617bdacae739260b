#include "qvt/player/player_core.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <vector>

#include "qvt/core/error.h"
#include "qvt/core/song_reader.h"
#include "qvt/core/temp_file.h"
#include "shown_name.h"

namespace {

// Gives the bytes the file system calls expect; extractSelected() goes the other way with
// decodeName().
std::string localPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Runs `command`; returns false, with the error, when it throws.
template <typename Command>
bool attempt(Command command, std::optional<qvt::Error>& failure) {
    try {
        command();
        return true;
    } catch (const qvt::Error& error) {
        failure = error;
    } catch (const std::exception& error) {
        // The exception's text travels in the name, which errorText() shows as the whole message
        // for DeviceFailed.
        failure = qvt::Error(qvt::Error::Code::DeviceFailed).name(error.what());
    }
    return false;
}

// The song's name and length, as qvt list reads them; nothing of a song that cannot be read as a
// MIDI file.
void readSongDetails(const qvt::ArchiveStream& stream, const qvt::SongEntry& entry, int number,
                     QString& name, int64_t& lengthUs) {
    name.clear();
    lengthUs = 0;
    try {
        const qvt::SongReport report = qvt::SongSurvey(stream).inspect(entry, number);
        if (!report.playable) return;
        name = shownTrackName(report.firstTrackName);
        lengthUs = report.lengthUs;
    } catch (const std::exception&) {
        // Out of memory: told by its number alone, as a song that cannot be read.
    }
}

}  // namespace

// Emits `changed` once when the outermost command or notification is done, also when it throws.
class PlayerCore::ChangeScope {
public:
    explicit ChangeScope(PlayerCore& core) : core_(core) { ++core_.changeDepth_; }
    ~ChangeScope() {
        // For play() the depth reaches 3 (perform, playSelected, extractSelected) and only the
        // return to 0 emits. A command sent from a slot of `changed` therefore opens a new
        // outermost scope and emits again.
        if (--core_.changeDepth_ > 0) return;
        core_.followPlaying();
        emit core_.changed();
    }
    ChangeScope(const ChangeScope&) = delete;
    ChangeScope& operator=(const ChangeScope&) = delete;

private:
    PlayerCore& core_;
};

PlayerCore::PlayerCore(qvt::SequencerDevice& device, QObject* parent)
    : QObject(parent), player_(new TMediaPlayer(device, this)) {
    connect(player_, &TMediaPlayer::OnNotify, this, &PlayerCore::MediaPlayerNotify);
    watch_.setInterval(kWatchIntervalMs);
    connect(&watch_, &QTimer::timeout, this, &PlayerCore::watchDevice);
}

// player_ is a child object, deleted by QObject's destructor after this class's own members are
// gone. It may close the device then, so the device must still exist.
PlayerCore::~PlayerCore() = default;

PlayerCore::LoadResult PlayerCore::load(const QString& path) {
    ChangeScope scope(*this);
    // Until this load succeeds nothing may read an archive: the commands that would are off.
    releaseArchive();
    updateNavigation();

    std::unique_ptr<qvt::ArchiveStream> stream = qvt::ArchiveStream::open(localPath(path));
    std::vector<qvt::SongEntry> table;
    try {
        table = qvt::readSongTable(*stream);
    } catch (const qvt::Error& error) {
        // Only this code becomes a return value; other errors go on to the caller. The local
        // stream is closed either way.
        if (error.code() != qvt::Error::Code::NotAnArchive) throw;
        return LoadResult::NotAnArchive;
    }
    songCount_ = int(table.size());
    // An empty archive gets index 0 too: next stays off because 0 < -1 is false, and
    // extractSelected() refuses the index by the table's size.
    selected_ = 0;
    // Also makes the cached song details stale and detaches playingIndex() from a song of the
    // previous archive.
    ++listGeneration_;
    stream_ = std::move(stream);
    table_ = std::make_unique<std::vector<qvt::SongEntry>>(std::move(table));
    stopOffered_ = true;
    archivePath_ = path;
    updateNavigation();
    return LoadResult::Loaded;
}

void PlayerCore::release() {
    ChangeScope scope(*this);
    deleteTempFile();
    releaseArchive();
    updateNavigation();
}

void PlayerCore::releaseArchive() {
    stream_.reset();
    table_.reset();
}

void PlayerCore::deleteTempFile() {
    // A file that cannot be deleted is left behind; nothing else depends on it.
    if (!tempFileName_.isEmpty()) qvt::removeTempFile(localPath(tempFileName_));
}

QString PlayerCore::extractSelected() {
    ChangeScope scope(*this);
    deleteTempFile();
    // archiveLoaded() has to come first, since table_ is null without an archive. An index of -1
    // from select() ends here as well.
    if (!archiveLoaded() || selected_ < 0 || size_t(selected_) >= table_->size())
        throw qvt::Error(qvt::Error::Code::NoSongSelected);
    // The old file is gone already, so if the extraction throws, no name of a deleted file stays
    // behind.
    tempFileName_.clear();
    tempFileName_ = QFile::decodeName(QByteArray::fromStdString(qvt::extractSong(
        *stream_, (*table_)[size_t(selected_)], selected_ + 1, localPath(QDir::tempPath()))));
    return tempFileName_;
}

bool PlayerCore::saveSelectedAs(const QString& target) {
    ChangeScope scope(*this);
    extractSelected();
    try {
        qvt::copyFileReplacing(localPath(tempFileName_), localPath(target));
    } catch (const qvt::Error&) {
        return false;
    }
    return true;
}

template <typename Command>
void PlayerCore::perform(Command command, bool mayWait) {
    if (mayWait) emit busy(true);
    std::optional<qvt::Error> failure;
    bool done;
    {
        // The inner block makes the order busy(true), `changed`, busy(false), `failed`, so
        // listeners have the new state before they hear of the error.
        ChangeScope scope(*this);
        done = attempt(command, failure);
    }
    if (mayWait) emit busy(false);
    if (!done) emit failed(*failure);
}

void PlayerCore::play() {
    // The first song may wait for the SoundFont to finish loading.
    perform([this] { playSelected(); }, true);
}

void PlayerCore::playSelected() {
    ChangeScope scope(*this);
    // With no archive fully loaded (after a failed load) there is nothing to play.
    if (!archiveLoaded()) return;
    extractSelected();
    player_->FileName = tempFileName_;
    player_->Open();
    player_->Play();
    player_->setNotify(true);
    playingIndex_ = selected_;
    playingGeneration_ = listGeneration_;
    seekCount_ = player_->SeekCount();
}

void PlayerCore::stop() {
    perform([this] {
        try {
            player_->Stop();
            // Closing in the same command means the notification queued by Stop() finds mpNotReady
            // rather than mpStopped, so continuous play does not go on to the next song.
            player_->Close();
        } catch (const qvt::Error&) {
            // Stopping what is not playing is not worth a message.
        }
    });
}

void PlayerCore::next() {
    perform([this] {
        if (!nextEnabled_) return;
        select(selected_ + 1);
        // When nothing plays, only the selection moves.
        if (playing()) playSelected();
    });
}

void PlayerCore::previous() {
    perform([this] {
        if (!previousEnabled_) return;
        select(selected_ - 1);
        if (playing()) playSelected();
    });
}

void PlayerCore::select(int index) {
    ChangeScope scope(*this);
    // An index outside the list selects nothing: with 5 songs, 5 becomes -1, and both navigation
    // commands go off.
    selected_ = index >= 0 && index < songCount_ ? index : -1;
    updateNavigation();
}

void PlayerCore::setContinuous(bool on) {
    ChangeScope scope(*this);
    continuous_ = on;
}

bool PlayerCore::seek(double seconds) {
    // Turned away before it is a command, which would tell of a change; and std::max below
    // would make a NaN the song's start.
    if (!std::isfinite(seconds) || !playing()) return false;
    const double target = std::max(0.0, seconds);
    bool moved = false;
    perform([&] { moved = player_->Seek(target); });
    if (!moved) return false;
    // Told here, where it is known: the device's count has moved by this seek already. A seek
    // past the end has ended the song instead, which its notification tells.
    seekCount_ = player_->SeekCount();
    if (playing()) emit seeked(target);
    return true;
}

bool PlayerCore::seekBy(double offset) {
    return seek(position() + offset);
}

void PlayerCore::setRate(double rate) {
    if (std::isnan(rate)) return;
    ChangeScope scope(*this);
    player_->setRate(qvt::clampRate(rate));
}

void PlayerCore::setVolume(double volume) {
    if (std::isnan(volume)) return;
    ChangeScope scope(*this);
    player_->setVolume(std::clamp(volume, 0.0, 1.0));
}

void PlayerCore::raise() {
    emit raiseRequested();
}

void PlayerCore::quit() {
    emit quitRequested();
}

SongInfo PlayerCore::selectedSong() const {
    SongInfo info;
    if (!archiveLoaded()) return info;
    info.archivePath = archivePath_;
    if (selected_ < 0 || size_t(selected_) >= table_->size()) return info;
    info.number = selected_ + 1;
    // The details are kept by generation and index. A song that cannot be read is remembered too,
    // as empty details, so it is not parsed again on every call.
    if (songDetails_.generation != listGeneration_ || songDetails_.index != selected_) {
        songDetails_.generation = listGeneration_;
        songDetails_.index = selected_;
        readSongDetails(*stream_, (*table_)[size_t(selected_)], info.number, songDetails_.name,
                        songDetails_.lengthUs);
    }
    info.name = songDetails_.name;
    info.lengthUs = songDetails_.lengthUs;
    return info;
}

double PlayerCore::position() const {
    return playing() ? player_->Position() : 0.0;
}

// These flags are stored, so this must run after each change of archive, count or selection. With
// 3 songs, index 0 allows only next and index 2 only previous; the test for >= 0 keeps -1 from
// allowing next.
void PlayerCore::updateNavigation() {
    const bool loaded = archiveLoaded();
    previousEnabled_ = loaded && selected_ > 0;
    nextEnabled_ = loaded && selected_ >= 0 && selected_ < songCount_ - 1;
}

void PlayerCore::tick() {
    // Opened before the test, so a tick emits `changed` and refreshes the volume even when nothing
    // plays.
    ChangeScope scope(*this);
    if (!playing()) return;
    blinkState_ = !blinkState_;
    playPicture_ = blinkState_ ? 1 : 6;
}

void PlayerCore::followPlaying() {
    if (!playing())
        watch_.stop();
    else if (!watch_.isActive())
        watch_.start();
    // `changed` is about to tell of it.
    volumeSeen_ = player_->Volume();
}

void PlayerCore::watchDevice() {
    if (!playing()) return;  // the notification of the end is on its way
    const uint64_t count = player_->SeekCount();
    if (count != seekCount_) {
        seekCount_ = count;
        emit seeked(position());
    }
    const double volume = player_->Volume();
    if (volume != volumeSeen_) {
        volumeSeen_ = volume;
        emit changed();
    }
}

void PlayerCore::MediaPlayerNotify() {
    std::optional<qvt::Error> failure;
    bool failedToPlay = false;
    const TMediaPlayer::TMPModes modeRead = mode();
    {
        ChangeScope scope(*this);
        if (modeRead != TMediaPlayer::TMPModes::mpStopped) {
            playPicture_ = 1;
        } else if ((failure = player_->TakeFailure())) {
            // The device failed under the song (its output went away): that is said, and
            // continuous play ends there.
            playPicture_ = 1;
            failedToPlay = true;
        } else if (continuous_) {
            select(selected_ + 1 == songCount_ ? 0 : selected_ + 1);
            failedToPlay = !attempt([this] { playSelected(); }, failure);
        }
    }
    emit notified(modeRead);
    if (failedToPlay) emit failed(*failure);
}
