// list and check: what the reader makes of every song of an archive.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive_io.h"
#include "commands.h"
#include "i18n.h"
#include "messages.h"
#include "qvt/core/error.h"
#include "qvt/core/song_reader.h"
#include "qvt/playback/synth_settings.h"
#include "qvt/playback/tone_check.h"
#include "sound_fonts.h"
#include "text.h"

namespace qvt::cli {

namespace {

// What the reader did to play a sound song although its file is not quite right.
std::vector<std::string> remarksOn(const SongReport& r) {
    // An empty result means that there is nothing to say: runCheck() then prints no line for the
    // song, and soundStatus() adds no brackets.
    std::vector<std::string> remarks;
    if (r.skippedBytes > 0)
        remarks.push_back(
            format(trn("%s stray byte skipped", "%s stray bytes skipped", r.skippedBytes),
                   std::to_string(r.skippedBytes).c_str()));
    // Ports fold onto two by their parity, 3 onto 1 and 4 onto 0. Only the highest is named, even
    // if the song uses several above 1.
    if (r.highestPort > 1)
        remarks.push_back(format(tr("port %s played as port %s"),
                                 std::to_string(r.highestPort).c_str(),
                                 std::to_string(r.highestPort % 2).c_str()));
    remarks.insert(remarks.end(), r.remarks.begin(), r.remarks.end());
    return remarks;
}

// What the SoundFonts lack of what a song plays, and what plays instead.
std::vector<std::string> toneRemarks(const ToneShortfall& s) {
    std::vector<std::string> remarks;
    // A negative `played` means that nothing stands in: the pair 56 and 0 reads "kit 56 played as
    // kit 0", 56 and -1 reads "kit 56 missing".
    for (const auto& [asked, played] : s.kits)
        remarks.push_back(played < 0
                              ? format(tr("kit %s missing"), std::to_string(asked).c_str())
                              : format(tr("kit %s played as kit %s"), std::to_string(asked).c_str(),
                                       std::to_string(played).c_str()));
    // A count of zero adds no remark. The caller picks the singular or plural pattern from the
    // same number, so both must be given the same field.
    const auto count = [&](int n, const char* pattern) {
        if (n > 0) remarks.push_back(format(pattern, std::to_string(n).c_str()));
    };
    count(s.subCapital, trn("%s variation as its sub-capital tone",
                            "%s variations as sub-capital tones", unsigned(s.subCapital)));
    count(s.capital, trn("%s variation as its capital tone", "%s variations as capital tones",
                         unsigned(s.capital)));
    count(s.missing, trn("%s tone missing", "%s tones missing", unsigned(s.missing)));
    return remarks;
}

// The effects a song sets up that play as the nearest FluidSynth has, or not at all.
std::vector<std::string> effectRemarks(const std::vector<EffectApproximation>& effects) {
    using Effect = EffectApproximation::Effect;
    std::vector<std::string> remarks;
    for (const EffectApproximation& e : effects) {
        // The fallback for an effect without a name, at least two hex digits: type 5 shows as
        // 0x05. It is a named variable so that c_str() stays valid in the calls below.
        const std::string type = format("0x%02X", e.type);
        switch (e.effect) {
            case Effect::Reverb:
                remarks.push_back(
                    e.name ? format(tr("reverb %s played as a reverb"), e.name)
                           : format(tr("reverb type %s played as a reverb"), type.c_str()));
                break;
            case Effect::Chorus:
                remarks.push_back(
                    e.name ? format(tr("chorus %s played as a chorus"), e.name)
                           : format(tr("chorus type %s played as a chorus"), type.c_str()));
                break;
            case Effect::Variation:
                // Neither this nor the insertion remark names the type, since no substitute plays
                // whichever it is.
                remarks.push_back(tr("XG variation effect not played"));
                break;
            case Effect::Insertion:
                remarks.push_back(tr("XG insertion effect not played"));
                break;
        }
    }
    return remarks;
}

// The player's SoundFonts, judging every song as it is read; when there are no SoundFonts to
// judge against (qvt list and check need none), the effects alone.
struct ToneJudge {
    // Falls back in steps: SoundFonts found and loaded, then a check without any, which still
    // reports effects, then no check at all, for which look() returns an empty function. None of
    // these failures reaches the command, so a missing SoundFont cannot make list or check fail.
    ToneJudge() {
        try {
            fonts = findSoundFonts(soundFontSetting());
            check = std::make_unique<ToneCheck>(fonts);
            // Set last, so it is true only when both the search and the loading succeeded.
            judgesTones = true;
        } catch (const Error&) {
            try {
                check = std::make_unique<ToneCheck>(SoundFontStack{});
            } catch (const Error&) {
                check.reset();
            }
        }
    }
    // The returned function holds `this`, so the judge must outlive the survey and must not be
    // moved while the survey is in use; the commands declare it first for that reason.
    SongSurvey::Look look() {
        if (!check) return {};
        return [this](const MidiSong& song) {
            const ToneShortfall shortfall = check->check(song);
            std::vector<std::string> remarks;
            // Without SoundFonts the tone part of the result says nothing about what the user will
            // hear, so only the effects are kept.
            if (judgesTones) remarks = toneRemarks(shortfall);
            // Tested before the effects are added: a song with effect remarks alone must not bring
            // up the line that names the SoundFonts.
            if (!remarks.empty()) judged = true;
            for (std::string& remark : effectRemarks(shortfall.effects))
                remarks.push_back(std::move(remark));
            return remarks;
        };
    }
    // "judged against the SoundFonts ...", once any song lacked something.
    std::string line() const {
        // Depends on what look()'s function has met so far, so it is meaningful only after the
        // songs have been inspected.
        return judged ? format(tr("tones judged against the SoundFonts %s"),
                               soundFontNames(fonts).c_str())
                      : std::string();
    }

    SoundFontStack fonts;
    std::unique_ptr<ToneCheck> check;
    bool judgesTones = false;
    // Stays set from the first song that lacked a tone or kit, across every archive of the run.
    bool judged = false;
};

// "ok", followed by the remarks on the song in brackets when there are any; `withLoop`: and
// the loop it marks.
std::string soundStatus(const SongReport& r, bool withLoop = false) {
    std::string status = tr("ok");
    std::vector<std::string> remarks = remarksOn(r);
    // Only the list asks for the loop. In runCheck() a loop is no remark, and a song that merely
    // has one gets no line.
    if (withLoop && r.loop)
        remarks.push_back(format(tr("loops %s to %s"), formatDuration(r.loop->startUs).c_str(),
                                 formatDuration(r.loop->endUs).c_str()));
    // The first remark opens the bracket and later ones follow a semicolon, as in "ok (3 stray
    // bytes skipped; port 3 played as port 1)"; the closing bracket is added only if one was
    // opened.
    for (size_t i = 0; i < remarks.size(); ++i) status += (i == 0 ? " (" : "; ") + remarks[i];
    return remarks.empty() ? status : status + ")";
}

std::vector<std::string> rowOf(const SongReport& r) {
    // Fields the reader could not establish become "-" instead of being dropped, so the columns
    // stay in place for scripts that split on tabs. The eight fields must keep the order of the
    // header in runList() and of the alignments in printTable().
    const bool parsed = r.playable;
    return {std::to_string(r.number),
            std::to_string(r.entry.offset),
            std::to_string(r.entry.size),
            parsed ? std::to_string(r.format) : "-",
            parsed ? std::to_string(r.trackCount) : "-",
            parsed ? formatDuration(r.lengthUs) : "-",
            printableName(r.firstTrackName),
            r.problem ? describeBare(*r.problem) : soundStatus(r, true)};
}

void printTable(const std::vector<std::vector<std::string>>& rows, bool tabs) {
    // Numbers are right-aligned, texts left-aligned; the last column is never padded.
    const bool rightAligned[] = {true, true, true, true, true, true, false, false};
    // The first row sets the number of columns, so there must be at least one row and no later row
    // may be longer. runList() ensures both by putting the header first, even for an archive
    // without songs.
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
            // Cannot go negative, as the width is the maximum over this column: "512" in a column
            // of width 6 gets 3 spaces.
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
    // Opened before anything is printed, so an unreadable archive produces no header, only the
    // error.
    const OpenArchive archive = openArchive(args.positional()[0]);
    std::vector<std::vector<std::string>> rows;
    rows.push_back({tr("No"), tr("Offset"), tr("Size"), tr("Format"), tr("Tracks"), tr("Length"),
                    tr("Name"), tr("Status")});
    ToneJudge judge;
    SongSurvey survey(*archive.stream, judge.look());
    // Every row is collected before printing, because the column widths depend on the longest
    // entry.
    for (size_t i = 0; i < archive.table.size(); ++i)
        rows.push_back(rowOf(survey.inspect(archive.table[i], int(i) + 1)));
    printTable(rows, args.has("tsv"));
    // Left out with --tsv, where a line that is not a row would upset a script.
    if (!args.has("tsv") && !judge.line().empty()) std::printf("(%s)\n", judge.line().c_str());
    return kExitOk;
}

int runCheck(const ParsedArgs& args) {
    const bool quiet = args.has("quiet");
    bool allSound = true;
    // Shared by the archives, so the SoundFonts are searched for and loaded once, and one closing
    // line covers the run.
    ToneJudge judge;
    for (const std::string& path : args.positional()) {
        // The problems, and the sound songs with remarks, in the order of the songs.
        std::vector<std::string> lines;
        bool sound = true;
        size_t songs = 0;
        // Takes the error by value so that the path can be filled in. An error that already names
        // a file keeps that name.
        auto problem = [&](Error e) {
            if (e.path().empty()) e.path(path);
            lines.push_back(describe(e));
            sound = false;
        };
        try {
            // Opened inside the loop's try block, so an archive that cannot be read becomes one
            // problem line and the next archive is still checked.
            const OpenArchive archive = openArchive(path);
            songs = archive.table.size();
            // With --quiet no remark would be printed, so the songs are not judged at all;
            // `judged` then stays false and the closing line falls away too.
            SongSurvey survey(*archive.stream, quiet ? SongSurvey::Look() : judge.look());
            for (size_t i = 0; i < songs; ++i) {
                const SongReport report = survey.inspect(archive.table[i], int(i) + 1);
                // Only a problem makes the archive unsound. A song with remarks adds its line but
                // leaves `sound` alone, so "ok, N songs" still follows.
                if (report.problem)
                    problem(Error(*report.problem).song(int(i) + 1));
                else if (!quiet && !remarksOn(report).empty())
                    lines.push_back(path + ": " +
                                    format(tr("song %s"), std::to_string(i + 1).c_str()) + ": " +
                                    soundStatus(report));
            }
        } catch (const Error& e) {
            // Problems gathered before the failure are kept and printed ahead of this one.
            problem(e);
        }
        for (const std::string& line : lines) std::printf("%s\n", line.c_str());
        if (sound && !quiet)
            std::printf("%s\n", format(trn("%s: ok, %s song", "%s: ok, %s songs", songs),
                                       path.c_str(), std::to_string(songs).c_str())
                                    .c_str());
        // One unsound archive settles the exit status, however many sound ones come after it.
        allSound = allSound && sound;
        // Shows the result of an archive before the next one is read, also when the output goes to
        // a pipe.
        std::fflush(stdout);
    }
    if (!judge.line().empty()) std::printf("%s\n", judge.line().c_str());
    return allSound ? kExitOk : kExitFailure;
}

}  // namespace

// --tsv has no short form, hence the null character, and exactly one archive is accepted.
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
           "the player's MIDI reader. A song that plays although its file is not quite right\n"
           "says how in brackets: \"ok (3 stray bytes skipped)\" for bytes that have no place\n"
           "in a MIDI file, \"ok (port 3 played as port 1)\" when it names ports above 1. A song\n"
           "that marks a loop, as game music does (controller 111 or \"loopStart\" and "
           "\"loopEnd\"\n"
           "markers), says where it is: \"ok (loops 0:12 to 1:45)\"; qvt play and qvt render\n"
           "repeat it with --loops. A song whose tones or drum kits the SoundFonts lack (those\n"
           "qvt render loads) says what plays instead: \"ok (kit 56 played as kit 0; 2\n"
           "variations as capital tones)\"; a last line names the SoundFonts. An effect type\n"
           "the player has no unit for says what plays instead too: \"ok (reverb Delay played\n"
           "as a reverb)\".\n"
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

// Takes one archive or more, with no upper limit; runCheck() goes through them in the order given.
Command checkCommand() {
    return {
        "check",
        N_("validate archives with the player's reader; status 1 if any song is broken"),
        N_("Usage: qvt check [-q] ARCHIVE...\n"
           "\n"
           "Reads the index of each ARCHIVE and every song in it with the same reader as the\n"
           "player. Prints one line per problem, \"ARCHIVE: song N: what is wrong\", and for each\n"
           "sound archive \"ARCHIVE: ok, N songs\". A song that plays although its file is not\n"
           "quite right is sound; it gets a line that says how, as qvt list does:\n"
           "\"ARCHIVE: song N: ok (3 stray bytes skipped)\", or what plays instead of the tones\n"
           "and drum kits the SoundFonts lack; a last line then names the SoundFonts. Effect "
           "types\n"
           "the player has no unit for say what plays instead too, whatever the SoundFonts.\n"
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
