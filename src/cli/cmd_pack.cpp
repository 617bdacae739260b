// pack: a new archive from Standard MIDI Files, each checked with the player's reader first.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive_io.h"
#include "commands.h"
#include "i18n.h"
#include "interrupt.h"
#include "messages.h"
#include "progress.h"
#include "qvt/core/error.h"
#include "qvt/core/file_io.h"
#include "qvt/core/midi_file.h"
#include "qvt/core/song_archive.h"
#include "qvt/core/temp_file.h"

namespace qvt::cli {

namespace {

// Song offsets are 32-bit: the whole archive must end within 4 GiB.
constexpr uint64_t kMaxArchiveSize = uint64_t(1) << 32;

uint64_t fileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw Error(Error::Code::CannotOpen).path(path).systemError(errno);
    return uint64_t(st.st_size);
}

// Appends the file to the archive; fails when it no longer has the size it had when checked.
void appendSong(ReplacingFile& out, const std::string& path, uint64_t expected, Progress& progress,
                uint64_t& done) {
    // O_NONBLOCK keeps the open from hanging when the path has become a pipe without a writer
    // since it was checked; for regular files it changes nothing.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) throw Error(Error::Code::CannotOpen).path(path).systemError(errno);
    std::vector<uint8_t> buffer(256 * 1024);
    uint64_t copied = 0;
    for (;;) {
        throwIfInterrupted();
        const size_t got = readSome(fd.get(), buffer.data(), buffer.size(), path);
        if (got == 0) break;
        copied += uint64_t(got);
        // A file that has grown is noticed before the excess is written. With 300000 bytes
        // expected, full reads bring copied to 262144 and then 524288, and the loop ends there.
        if (copied > expected) break;
        out.write(buffer.data(), size_t(got));
        done += uint64_t(got);
        progress.update(done);
    }
    // Catches both a file that grew and one that shrank. The offsets in the index are already
    // written and rest on the expected size, so a different length would shift all later songs;
    // the exception prevents the commit.
    if (copied != expected) throw Error(Error::Code::FileChanged).path(path);
}

// Whether `output` is the same file as one of `inputs`, however named (./name, a hard link, a
// symbolic link): the archive would replace the song it was to hold.
bool isOneOf(const std::string& output, const std::vector<std::string>& inputs) {
    struct stat out {};
    if (::stat(output.c_str(), &out) != 0) return false;
    for (const std::string& input : inputs) {
        struct stat in {};
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            return true;
    }
    return false;
}

bool endsInQvt(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name.size() <= 4) return false;
    std::string type = name.substr(name.size() - 4);
    for (char& c : type) c = char(std::tolower(static_cast<unsigned char>(c)));
    return type == ".qvt";
}

int runPack(const ParsedArgs& args) {
    const std::vector<std::string>& pos = args.positional();
    const std::string& output = pos[0];
    const std::vector<std::string> inputs(pos.begin() + 1, pos.end());
    if (inputs.empty()) throw Error(Error::Code::NoSongsToPack);
    if (inputs.size() > size_t(kMaxSongs))
        throw Error(Error::Code::TooManySongs).value(inputs.size()).limit(uint64_t(kMaxSongs));
    if (isDirectory(output)) throw Error(Error::Code::IsFolder).path(output);
    // Not even --force replaces a song with the archive: the usual slip is a forgotten OUT.qvt.
    if (isOneOf(output, inputs)) throw Error(Error::Code::OutputIsInput).path(output);
    if (!args.has("force") && !endsInQvt(output))
        throw Error(Error::Code::OutputNotQvt).path(output);
    if (!args.has("force") && pathExists(output))
        throw Error(Error::Code::AlreadyExists).path(output);
    installInterruptHandler();

    // Every song is read as the player will read it; any problem means nothing is written.
    std::vector<uint64_t> sizes;
    std::vector<Error> problems;
    {
        Progress progress(tr("Checking"), inputs.size());
        for (size_t i = 0; i < inputs.size(); ++i) {
            throwIfInterrupted();
            try {
                // The player would play a file cut short in its last track, but an archive is
                // made of whole songs.
                const MidiSong song = readMidiFile(inputs[i]);
                if (song.missingBytes > 0)
                    throw Error(Error::Code::MidiLastTrackCutShort)
                        .value(song.missingBytes)
                        .track(song.trackCount);
                sizes.push_back(fileSize(inputs[i]));
            } catch (const Error& e) {
                problems.push_back(e);
                if (problems.back().path().empty()) problems.back().path(inputs[i]);
                sizes.push_back(0);
            }
            progress.update(i + 1);
        }
    }
    if (!problems.empty()) {
        for (const Error& problem : problems)
            std::fprintf(stderr, "qvt: %s\n", describe(problem).c_str());
        std::fprintf(stderr, "qvt: %s\n", format(tr("%s not written"), output.c_str()).c_str());
        return kExitFailure;
    }

    std::vector<SongEntry> table;
    uint64_t offset = 1 + inputs.size() * kSongEntrySize;
    for (uint64_t size : sizes) {
        table.push_back({0, uint32_t(offset), uint32_t(size)});
        offset += size;
    }
    if (offset > kMaxArchiveSize)
        throw Error(Error::Code::ArchiveTooLarge).value(offset).limit(kMaxArchiveSize);

    ReplacingFile out(output);
    const std::vector<uint8_t> index = encodeSongTable(table);
    out.write(index.data(), index.size());
    Progress progress(tr("Packing"), offset);
    uint64_t done = index.size();
    for (size_t i = 0; i < inputs.size(); ++i) appendSong(out, inputs[i], sizes[i], progress, done);
    throwIfInterrupted();
    out.commit();
    progress.finish();
    std::printf("%s\n",
                format(trn("%s: %s song, %s bytes", "%s: %s songs, %s bytes", inputs.size()),
                       output.c_str(), std::to_string(inputs.size()).c_str(),
                       std::to_string(offset).c_str())
                    .c_str());
    return kExitOk;
}

}  // namespace

Command packCommand() {
    return {
        "pack",
        N_("write a new archive from Standard MIDI Files"),
        N_("Usage: qvt pack [-f] OUT.qvt SONG.mid...\n"
           "\n"
           "Writes a new archive holding the given MIDI files in the order given (at most 255),\n"
           "each a byte copy. Every file is first read with the player's MIDI reader; when any is\n"
           "refused, each problem is printed and nothing is written. The archive is written to a\n"
           "temporary file, synced and renamed, so an interrupted run leaves no half-written "
           "file.\n"
           "\n"
           "  -f, --force  replace OUT.qvt if it exists, or write it under a name not ending\n"
           "               in .qvt; never in place of one of the songs\n"
           "\n"
           "Exit status: 0 when the archive was written, 1 when a song is refused, more than 255\n"
           "are given, the songs exceed 4 GiB, OUT.qvt exists or a write fails, 2 for bad usage\n"
           "(no song given, OUT.qvt one of the songs or not ending in .qvt), 130 when\n"
           "interrupted.\n"),
        {{"force", 'f', false}},
        1,
        SIZE_MAX,
        runPack};
}

}  // namespace qvt::cli
