/*
 * Gives the commands an opened archive, its songs and the paths to write to, with failures thrown
 * as qvt::Error. openArchive() comes first, since looking up an entry and reading a song rely on
 * the table and stream it fills.
 */
#include "archive_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "qvt/core/error.h"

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
    // Checked before the subtraction below, which would turn 0 into a huge index.
    if (number < 1 || number > count)
        throw Error(Error::Code::NoSuchSong).path(archive.path).song(number).value(uint64_t(count));
    return archive.table[size_t(number - 1)];
}

std::shared_ptr<const MidiSong> readArchivedSong(const OpenArchive& archive, int number) {
    const SongEntry& entry = songEntry(archive, number);
    try {
        return std::make_shared<const MidiSong>(
            qvt::readArchivedSong(*archive.stream, entry, number));
    } catch (Error& e) {
        e.song(number);
        throw;
    }
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    // stat() follows links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool pathExists(const std::string& path) {
    struct stat st {};
    // lstat() does not follow links: a dangling link still counts as existing, and is refused as a
    // target without force.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::vector<std::string> filesForAllSongs(const OpenArchive& archive, const std::string& folder,
                                          bool force, const std::function<std::string(int)>& nameOf,
                                          std::vector<Error>& refusals) {
    if (pathExists(folder) && !isDirectory(folder))
        throw Error(Error::Code::NotAFolder).path(folder);
    std::vector<std::string> targets;
    for (size_t i = 0; i < archive.table.size(); ++i) {
        const std::string name = nameOf(int(i) + 1);
        std::string target = folder == "." ? name : joinPath(folder, name);
        if (!force && pathExists(target))
            refusals.push_back(Error(Error::Code::AlreadyExists).path(target));
        targets.push_back(std::move(target));
    }
    return targets;
}

void makeFolders(const std::string& path) {
    if (path.empty() || isDirectory(path)) return;
    // Finds the last slash before the final name, ignoring trailing ones: "a/b//" gives index 1,
    // hence the parent "a".
    const size_t slash = path.find_last_not_of('/') == std::string::npos
                             ? std::string::npos
                             : path.rfind('/', path.find_last_not_of('/'));
    // A slash at index 0 is the root, which needs no creating.
    if (slash != std::string::npos && slash > 0) makeFolders(path.substr(0, slash));
    // Another process may create the folder after the check above; EEXIST is then no failure,
    // provided that a folder is what is there.
    if (::mkdir(path.c_str(), 0777) != 0 && !(errno == EEXIST && isDirectory(path)))
        throw Error(Error::Code::CannotCreateFolder).path(path).systemError(errno);
}

}  // namespace qvt::cli
