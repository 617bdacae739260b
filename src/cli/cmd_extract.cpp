// extract: byte copies of songs, named as the window's Save as MIDI proposes them.

#include <unistd.h>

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
#include "qvt/core/naming.h"
#include "qvt/core/temp_file.h"

namespace qvt::cli {

namespace {

// Copies one song over `target`: a temporary file in the target's folder, synced and renamed, so
// the target is either untouched or complete.
void writeSong(const OpenArchive& archive, int number, const std::string& target,
               Progress* progress, uint64_t& done) {
    // Lives until the end of the function: an exception before commit() unwinds past it and leaves
    // the target as it was.
    ReplacingFile out(target);
    WriteBuffer buffer;
    const auto sink = [&out](const uint8_t* data, size_t n) { out.write(data, n); };
    // The index is not checked here, so the caller must pass a number from 1 to the size of the
    // table.
    copySong(*archive.stream, archive.table[size_t(number - 1)], number,
             [&](const uint8_t* data, size_t n) {
                 // Asked for every chunk, so an interrupt ends a long song midway, before anything
                 // is renamed.
                 throwIfInterrupted();
                 buffer.add(data, n, sink);
                 // Counts bytes taken from the archive; some may still wait in the buffer.
                 done += n;
                 if (progress) progress->update(done);
             });
    // WriteBuffer does not flush itself when destroyed, so without this the end of the song, up to
    // 256 KiB, would be missing from the committed file.
    buffer.flush(sink);
    // The last point at which an interrupt can still leave the old target in place.
    throwIfInterrupted();
    out.commit();
}

void writeToStdout(const OpenArchive& archive, int number) {
    WriteBuffer buffer;
    const auto sink = [](const uint8_t* data, size_t n) {
        // write() may accept less than it was given, as with a pipe: of 262144 bytes it may take
        // 65536, and the loop goes on with the other 196608.
        while (n > 0) {
            const ssize_t written = ::write(STDOUT_FILENO, data, n);
            // A signal cut the call short before it wrote anything. If it was the user's
            // interrupt, the throw ends the copy; otherwise the same bytes are tried again.
            if (written < 0 && errno == EINTR) {
                throwIfInterrupted();
                continue;
            }
            // A result of 0 sets no errno, so EIO stands in for it; looping on would never end.
            if (written <= 0)
                throw Error(Error::Code::StdoutWriteFailed).systemError(written < 0 ? errno : EIO);
            data += written;
            n -= size_t(written);
        }
    };
    copySong(*archive.stream, songEntry(archive, number), number,
             [&](const uint8_t* data, size_t n) { buffer.add(data, n, sink); });
    buffer.flush(sink);
}

int extractOne(const OpenArchive& archive, int number, const ParsedArgs& args) {
    // Looked up first, so a number outside the archive throws before any output is touched.
    const SongEntry& entry = songEntry(archive, number);
    const std::string output = args.value("output");
    // Standard output carries the song's bytes here, so no path is printed after them.
    if (output == "-") {
        writeToStdout(archive, number);
        return kExitOk;
    }
    const std::string name = proposedMidiName(archive.path, number);
    // For song 3 of Music.qvt: no -o gives Music_3.mid, an existing folder "out" gives
    // out/Music_3.mid, and anything else is taken as the file name itself.
    const std::string target = output.empty()        ? name
                               : isDirectory(output) ? joinPath(output, name)
                                                     : output;
    if (!args.has("force") && pathExists(target))
        throw Error(Error::Code::AlreadyExists).path(target);
    uint64_t done = 0;
    Progress progress(format(tr("Extracting %s"), target.c_str()), entry.size);
    writeSong(archive, number, target, &progress, done);
    progress.finish();
    std::printf("%s\n", target.c_str());
    return kExitOk;
}

int extractAll(const OpenArchive& archive, const ParsedArgs& args) {
    const std::string folder = args.value("output", ".");
    // Every obstacle is found before anything is written, so a refused run changes nothing.
    std::vector<Error> refusals;
    const std::vector<std::string> targets = filesForAllSongs(
        archive, folder, args.has("force"),
        [&](int number) { return proposedMidiName(archive.path, number); }, refusals);
    // Lists every file in the way, not just the first, and returns before the folder is made.
    if (!refusals.empty()) {
        for (const Error& refusal : refusals)
            std::fprintf(stderr, "qvt: %s\n", describe(refusal).c_str());
        return kExitFailure;
    }
    makeFolders(folder);

    uint64_t total = 0;
    for (const SongEntry& e : archive.table) total += e.size;
    Progress progress(tr("Extracting"), total);
    uint64_t done = 0;
    std::vector<std::string> failures;
    for (size_t i = 0; i < archive.table.size(); ++i) {
        const int number = int(i) + 1;
        // Where the count must stand after this song, however much of it gets copied. With sizes
        // 100 and 50, a second song that breaks off after 20 bytes leaves 120, and the end of the
        // loop sets 150.
        const uint64_t next = done + archive.table[i].size;
        // An error in this branch is not caught: a failed write, such as on a full disk, ends the
        // run, and the songs already committed stay.
        if (songInsideArchive(*archive.stream, archive.table[i])) {
            writeSong(archive, number, targets[i], &progress, done);
            // Clears the progress display before the path is printed; the flush then lets a reader
            // on a pipe see the path as soon as the file is there.
            progress.clear();
            std::printf("%s\n", targets[i].c_str());
            std::fflush(stdout);
        } else {
            // A song that runs past the end of the archive cannot be copied; the others still
            // can. The copy fails with the player's message and removes its temporary file.
            try {
                writeSong(archive, number, targets[i], nullptr, done);
            } catch (const Error& e) {
                failures.push_back(
                    format(tr("%s not written: %s"), targets[i].c_str(), describe(e).c_str()));
            }
        }
        done = next;
    }
    progress.finish();
    // Held back until the progress display has finished, so the two do not mix on the terminal.
    for (const std::string& line : failures) std::fprintf(stderr, "qvt: %s\n", line.c_str());
    return failures.empty() ? kExitOk : kExitFailure;
}

int runExtract(const ParsedArgs& args) {
    const std::vector<std::string>& pos = args.positional();
    const bool all = args.has("all");
    const int number = songNumberOrAll(args);
    // Many songs run together on one stream could not be told apart, so this is refused before the
    // archive is even opened.
    if (all && args.value("output") == "-") throw Error(Error::Code::AllNeedsFolder);
    // Installed before the first file is created, so that an interrupt is noticed by
    // throwIfInterrupted() and temporary files are cleaned up on the way out.
    installInterruptHandler();
    const OpenArchive archive = openArchive(pos[0]);
    return all ? extractAll(archive, args) : extractOne(archive, number, args);
}

}  // namespace

// The song number may be absent because of --all, hence one to two positional arguments;
// runExtract() sorts out the combination through songNumberOrAll().
Command extractCommand() {
    return {
        "extract",
        N_("copy songs out as MIDI files, named as Save as MIDI proposes (ARCHIVE_N.mid)"),
        N_("Usage: qvt extract [-f] ARCHIVE N [-o FILE]\n"
           "       qvt extract [-f] ARCHIVE --all [-o FOLDER]\n"
           "\n"
           "Copies song N (1, 2, ...), or every song, out of ARCHIVE byte for byte. Files are "
           "named\n"
           "as the player's Save as MIDI proposes: the archive's file name without its extension,\n"
           "\"_\", the song number and \".mid\" (Music.qvt, song 3: Music_3.mid). Each file is\n"
           "written to a temporary file first, synced and renamed, so an interrupted run leaves "
           "no\n"
           "half-written file. The paths written are printed, one per line.\n"
           "\n"
           "  -o, --output FILE|FOLDER  where to write: for one song a file name, a folder, or -\n"
           "                            for standard output; for --all a folder (created if\n"
           "                            missing). Default: the current folder.\n"
           "  -a, --all                 every song of the archive\n"
           "  -f, --force               replace existing files (otherwise nothing is written\n"
           "                            when any target exists)\n"
           "\n"
           "Exit status: 0 when every song was written, 1 when a file exists, a song lies past "
           "the\n"
           "end of the archive, or a read or write fails, 2 for bad usage, 130 when "
           "interrupted.\n"),
        {{"output", 'o', true}, {"all", 'a', false}, {"force", 'f', false}},
        1,
        2,
        runExtract};
}

}  // namespace qvt::cli
