#include "player_core.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <optional>

#include "error.h"
#include "temp_file.h"

namespace {

std::string localPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

}  // namespace

// Emits `changed` once when the outermost command or notification is done, also when it throws.
class PlayerCore::ChangeScope {
public:
    explicit ChangeScope(PlayerCore& core) : core_(core) { ++core_.changeDepth_; }
    ~ChangeScope() {
        if (--core_.changeDepth_ == 0) emit core_.changed();
    }
    ChangeScope(const ChangeScope&) = delete;
    ChangeScope& operator=(const ChangeScope&) = delete;

private:
    PlayerCore& core_;
};

PlayerCore::PlayerCore(qvt::SequencerDevice& device, QObject* parent)
    : QObject(parent), player_(new TMediaPlayer(device, this)) {
    connect(player_, &TMediaPlayer::OnNotify, this, &PlayerCore::MediaPlayerNotify);
}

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
        if (error.code() != qvt::Error::Code::NotAnArchive) throw;
        return LoadResult::NotAnArchive;
    }
    songCount_ = int(table.size());
    selected_ = 0;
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
    if (!tempFileName_.isEmpty()) ::unlink(localPath(tempFileName_).c_str());
}

QString PlayerCore::extractSelected() {
    ChangeScope scope(*this);
    deleteTempFile();
    if (!archiveLoaded() || selected_ < 0 || size_t(selected_) >= table_->size())
        throw qvt::Error(qvt::Error::Code::NoSongSelected);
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

void PlayerCore::play() {
    ChangeScope scope(*this);
    // With no archive fully loaded (after a failed load) there is nothing to play.
    if (!archiveLoaded()) return;
    extractSelected();
    player_->FileName = tempFileName_;
    player_->Open();
    player_->Play();
    player_->setNotify(true);
}

void PlayerCore::stop() {
    ChangeScope scope(*this);
    try {
        player_->Stop();
        player_->Close();
    } catch (const qvt::Error&) {
        // Stopping what is not playing is not worth a message.
    }
}

void PlayerCore::next() {
    ChangeScope scope(*this);
    if (!nextEnabled_) return;
    select(selected_ + 1);
    if (playing()) play();
}

void PlayerCore::previous() {
    ChangeScope scope(*this);
    if (!previousEnabled_) return;
    select(selected_ - 1);
    if (playing()) play();
}

void PlayerCore::select(int index) {
    ChangeScope scope(*this);
    selected_ = index >= 0 && index < songCount_ ? index : -1;
    updateNavigation();
}

void PlayerCore::setContinuous(bool on) {
    ChangeScope scope(*this);
    continuous_ = on;
}

void PlayerCore::updateNavigation() {
    const bool loaded = archiveLoaded();
    previousEnabled_ = loaded && selected_ > 0;
    nextEnabled_ = loaded && selected_ >= 0 && selected_ < songCount_ - 1;
}

void PlayerCore::tick() {
    ChangeScope scope(*this);
    if (!playing()) return;
    blinkState_ = !blinkState_;
    playPicture_ = blinkState_ ? 1 : 6;
}

void PlayerCore::MediaPlayerNotify() {
    std::optional<qvt::Error> failure;
    const TMediaPlayer::TMPModes modeRead = mode();
    {
        ChangeScope scope(*this);
        if (modeRead != TMediaPlayer::TMPModes::mpStopped) {
            playPicture_ = 1;
        } else if (continuous_) {
            select(selected_ + 1 == songCount_ ? 0 : selected_ + 1);
            try {
                play();
            } catch (const qvt::Error& error) {
                failure = error;
            } catch (const std::exception& error) {
                failure = qvt::Error(qvt::Error::Code::DeviceFailed).name(error.what());
            }
        }
    }
    emit notified(modeRead);
    if (failure) emit failed(*failure);
}
