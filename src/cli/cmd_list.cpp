// list and check: what the reader makes of every song of an archive.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive_io.h"
#include "commands.h"
#include "error.h"
#include "i18n.h"
#include "messages.h"
#include "text.h"

namespace qvt::cli {

namespace {

// inspectSong() for every song of an archive, reading each range of the file once: an index may
// name one large song 255 times.
class Inspector {
public:
    explicit Inspector(const OpenArchive& archive) : archive_(archive) {}

    SongReport operator()(size_t index) {
        const SongEntry& entry = archive_.table[index];
        const int number = int(index) + 1;
        const auto key = std::make_pair(entry.offset, entry.size);
        const auto known = read_.find(key);
        if (known != read_.end()) {
            SongReport report = known->second;
            report.number = number;
            report.entry = entry;
            return report;
        }
        SongReport report = inspectSong(*archive_.stream, entry, number);
        // Only what the reader said: the archive's own messages name the song.
        if (songInsideArchive(*archive_.stream, entry)) read_.emplace(key, report);
        return report;
    }

private:
    const OpenArchive& archive_;
    std::map<std::pair<uint32_t, uint32_t>, SongReport> read_;
};

std::vector<std::string> rowOf(const SongReport& r) {
    const bool parsed = r.sound;
    return {std::to_string(r.number),
            std::to_string(r.entry.offset),
            std::to_string(r.entry.size),
            parsed ? std::to_string(r.format) : "-",
            parsed ? std::to_string(r.trackCount) : "-",
            parsed ? formatDuration(r.lengthUs) : "-",
            printableName(r.firstTrackName),
            r.problem ? describeBare(*r.problem) : tr("ok")};
}

void printTable(const std::vector<std::vector<std::string>>& rows, bool tabs) {
    // Numbers are right-aligned, texts left-aligned; the last column is never padded.
    const bool rightAligned[] = {true, true, true, true, true, true, false, false};
    std::vector<int> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], displayWidth(row[c]));
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            if (tabs) {
                line += (c > 0 ? "\t" : "") + row[c];
                continue;
            }
            const std::string pad(size_t(widths[c] - displayWidth(row[c])), ' ');
            if (c > 0) line += "  ";
            if (rightAligned[c])
                line += pad + row[c];
            else
                line += c + 1 < row.size() ? row[c] + pad : row[c];
        }
        std::printf("%s\n", line.c_str());
    }
}

int runList(const ParsedArgs& args) {
    const OpenArchive archive = openArchive(args.positional()[0]);
    std::vector<std::vector<std::string>> rows;
    rows.push_back({tr("No"), tr("Offset"), tr("Size"), tr("Format"), tr("Tracks"), tr("Length"),
                    tr("Name"), tr("Status")});
    Inspector inspect(archive);
    for (size_t i = 0; i < archive.table.size(); ++i) rows.push_back(rowOf(inspect(i)));
    printTable(rows, args.has("tsv"));
    return kExitOk;
}

int runCheck(const ParsedArgs& args) {
    bool allSound = true;
    for (const std::string& path : args.positional()) {
        std::vector<Error> problems;
        size_t songs = 0;
        try {
            const OpenArchive archive = openArchive(path);
            songs = archive.table.size();
            Inspector inspect(archive);
            for (size_t i = 0; i < songs; ++i) {
                const SongReport report = inspect(i);
                if (report.problem) problems.push_back(Error(*report.problem).song(int(i) + 1));
            }
        } catch (const Error& e) {
            problems.push_back(e);
        }
        for (Error& problem : problems) {
            if (problem.path().empty()) problem.path(path);
            std::printf("%s\n", describe(problem).c_str());
        }
        if (problems.empty() && !args.has("quiet"))
            std::printf("%s\n", format(trn("%s: ok, %s song", "%s: ok, %s songs", songs),
                                       path.c_str(), std::to_string(songs).c_str())
                                    .c_str());
        allSound = allSound && problems.empty();
        std::fflush(stdout);
    }
    return allSound ? kExitOk : kExitFailure;
}

}  // namespace

Command listCommand() {
    return {
        "list",
        N_("one row per song: offset, size, MIDI format, tracks, length, name, status"),
        N_("Usage: qvt list [--tsv] ARCHIVE\n"
           "\n"
           "Prints one row per song of ARCHIVE: its number, offset and size in the archive, the\n"
           "MIDI file format, the number of tracks, the length (m:ss), the name of the first "
           "track\n"
           "if it has one, and a status: \"ok\", or what is wrong with that song, in the words of\n"
           "the player's MIDI reader.\n"
           "\n"
           "  --tsv       tab-separated columns without padding, for scripts\n"
           "\n"
           "Exit status: 0 when the archive could be listed (broken songs included), 1 when it\n"
           "cannot be read as an archive, 2 for bad usage.\n"),
        {{"tsv", '\0', false}},
        1,
        1,
        runList};
}

Command checkCommand() {
    return {
        "check",
        N_("validate archives with the player's reader; status 1 if any song is broken"),
        N_("Usage: qvt check [-q] ARCHIVE...\n"
           "\n"
           "Reads the index of each ARCHIVE and every song in it with the same reader as the\n"
           "player. Prints one line per problem, \"ARCHIVE: song N: what is wrong\", and for each\n"
           "sound archive \"ARCHIVE: ok, N songs\".\n"
           "\n"
           "  -q, --quiet  print the problems only\n"
           "\n"
           "Exit status: 0 when every song of every archive is sound, 1 otherwise, 2 for bad "
           "usage.\n"),
        {{"quiet", 'q', false}},
        1,
        SIZE_MAX,
        runCheck};
}

}  // namespace qvt::cli
