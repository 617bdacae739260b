#include "archive_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "error.h"

namespace qvt::cli {

OpenArchive openArchive(const std::string& path) {
    OpenArchive archive;
    archive.path = path;
    try {
        archive.stream = ArchiveStream::open(path);
        archive.table = readSongTable(*archive.stream);
    } catch (Error& e) {
        if (e.path().empty()) e.path(path);
        throw;
    }
    return archive;
}

const SongEntry& songEntry(const OpenArchive& archive, int number) {
    const int count = int(archive.table.size());
    if (number < 1 || number > count)
        throw Error(Error::Code::NoSuchSong).path(archive.path).song(number).value(uint64_t(count));
    return archive.table[size_t(number - 1)];
}

bool songInsideArchive(const ArchiveStream& stream, const SongEntry& entry) {
    if (entry.size == 0) return true;
    uint8_t last = 0;
    return stream.readAt(uint64_t(entry.offset) + entry.size - 1, &last, 1) == 1;
}

MidiSong readSong(const ArchiveStream& stream, const SongEntry& entry, int number) {
    // The reader refuses such songs anyway; refusing before reading keeps memory bounded.
    if (entry.size > kMaxMidiFileSize)
        throw Error(Error::Code::FileTooLarge).value(entry.size).limit(kMaxMidiFileSize);
    // The index may claim any size: ask the file before allocating it. Then a broken song
    // mostly shows itself early: its first megabyte, then its first eight, are checked before
    // the rest is read, so an index of songs in a hole of a sparse file is answered quickly.
    checkSongRange(stream, entry, number);
    // Grown with what is checked, so a song refused early never costs its full size; not
    // cleared first, as the reads fill it.
    std::unique_ptr<uint8_t[]> bytes;
    size_t have = 0;
    for (const size_t step : {size_t(1) << 20, size_t(8) << 20, size_t(entry.size)}) {
        const size_t want = std::min(step, size_t(entry.size));
        if (want <= have) continue;
        std::unique_ptr<uint8_t[]> grown(new uint8_t[want]);
        if (have > 0) std::memcpy(grown.get(), bytes.get(), have);
        bytes = std::move(grown);
        if (stream.readAt(uint64_t(entry.offset) + have, bytes.get() + have, want - have) !=
            want - have) {
            checkSongRange(stream, entry, number);
            throw Error(Error::Code::FileShrank).path(stream.path());
        }
        have = want;
        if (have < entry.size) checkMidiPrefix(bytes.get(), have, entry.size);
    }
    return parseMidiFile(bytes.get(), have);
}

std::shared_ptr<const MidiSong> readArchivedSong(const OpenArchive& archive, int number) {
    const SongEntry& entry = songEntry(archive, number);
    try {
        return std::make_shared<const MidiSong>(readSong(*archive.stream, entry, number));
    } catch (Error& e) {
        e.song(number);
        throw;
    }
}

SongReport inspectSong(const ArchiveStream& stream, const SongEntry& entry, int number) {
    SongReport report;
    report.number = number;
    report.entry = entry;
    try {
        const MidiSong song = readSong(stream, entry, number);
        report.format = song.format;
        report.trackCount = song.trackCount;
        report.lengthUs = song.lengthUs;
        report.firstTrackName = song.firstTrackName;
        report.skippedBytes = song.skippedBytes;
        report.highestPort = song.highestPort;
        report.sound = true;
    } catch (const Error& e) {
        report.problem = e;
    }
    return report;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

void makeFolders(const std::string& path) {
    if (path.empty() || isDirectory(path)) return;
    const size_t slash = path.find_last_not_of('/') == std::string::npos
                             ? std::string::npos
                             : path.rfind('/', path.find_last_not_of('/'));
    if (slash != std::string::npos && slash > 0) makeFolders(path.substr(0, slash));
    if (::mkdir(path.c_str(), 0777) != 0 && !(errno == EEXIST && isDirectory(path)))
        throw Error(Error::Code::CannotCreateFolder).path(path).systemError(errno);
}

}  // namespace qvt::cli
