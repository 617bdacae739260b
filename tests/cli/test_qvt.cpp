// The qvt executable driven as a user or a script drives it: arguments in, exit status, standard
// output, standard error and files out. Archives and songs are built here as bytes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive_bytes.h"
#include "memory_budget.h"
#include "messages.h"
#include "midi_bytes.h"
#include "qvt/core/error.h"
#include "qvt/core/midi_file.h"
#include "qvt/core/song_archive.h"
#include "scratch_dir.h"
#include "tiny_sound_font.h"
#include "wav_file.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace qvt::test;
namespace fs = std::filesystem;

const char kSoundFont[] = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

struct Result {
    int status = -1;  // exit status, or 128 + signal when killed
    std::string out;
    std::string err;

    std::vector<std::string> outLines() const { return lines(out); }
    std::vector<std::string> errLines() const { return lines(err); }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }
};

struct RunOptions {
    std::string cwd;
    std::map<std::string, std::string> env;
    // Called with each chunk of standard output as it arrives, and the child's pid.
    std::function<void(const std::string& outSoFar, pid_t child)> onOutput;
    // Called in the child just before qvt starts (to set limits).
    std::function<void()> beforeExec;
};

// Runs qvt with the arguments; both output streams are read to the end.
Result runQvt(const std::vector<std::string>& args, const RunOptions& options = {}) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        // English unless the test asks for another language.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(name);
        setenv("LANG", "C", 1);
        for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        if (options.beforeExec) options.beforeExec();
        std::vector<char*> argv{const_cast<char*>(QVT_CLI_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QVT_CLI_PATH, argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    Result result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, size_t(got));
            if (i == 0 && options.onOutput) options.onOutput(result.out, child);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Runs qvt on a pseudo-terminal of `columns` columns (standard input, output and error alike)
// and returns all it wrote there. `onScreen` sees the output so far as it arrives and returns what
// to type on the terminal's keyboard ("\x03" for Ctrl+C); `status` gets the exit status. The
// terminal's descriptor is `terminal`, for resizing it meanwhile.
std::string runQvtOnTerminal(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             const std::function<std::string(const std::string&)>& onScreen,
                             int& status, unsigned short columns = 100, int* terminal = nullptr) {
    int master = -1;
    winsize size{};
    size.ws_row = 40;
    size.ws_col = columns;
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) return {};
    if (terminal) *terminal = master;
    if (child == 0) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(name);
        setenv("LANG", "C", 1);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(QVT_CLI_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QVT_CLI_PATH, argv.data());
        _exit(127);
    }
    std::string screen;
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, 60000) <= 0) {  // a minute without a word: give up
            kill(child, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once qvt has exited and the terminal is closed
        screen.append(buffer, size_t(got));
        const std::string keys = onScreen ? onScreen(screen) : std::string();
        if (!keys.empty() && write(master, keys.data(), keys.size()) != ssize_t(keys.size())) {
            kill(child, SIGKILL);
            break;
        }
    }
    close(master);
    int raw = 0;
    waitpid(child, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return screen;
}

// A song of `quarters` quarter notes at 120 beats per minute, 96 ticks per quarter.
Bytes song(int quarters, const std::string& name = {}, int format = 1) {
    Bytes events = name.empty() ? Bytes{} : trackName(0, name);
    events = cat({events, tempo(0, 500000), programChange(0, 0, 0), noteOn(0, 0, 60, 100),
                  noteOff(uint64_t(96 * quarters), 0, 60), endOfTrack()});
    return smf(format, 96, {events});
}

// A second and a half as loud as General MIDI gets: eight channels of the same saw lead playing
// the same chord in unison at full velocity, volume and expression, over kicks and crashes.
// Rendered as it is, it goes far past full scale.
Bytes loudSong() {
    Bytes events = tempo(0, 500000);
    const int chord[] = {45, 52, 57, 64};
    for (int ch = 0; ch < 8; ++ch)
        events = cat({events, programChange(0, ch, 81), controlChange(0, ch, 7, 127),
                      controlChange(0, ch, 11, 127)});
    for (int ch = 0; ch < 8; ++ch)
        for (const int key : chord) events = cat({events, noteOn(0, ch, key, 127)});
    for (int beat = 0; beat < 6; ++beat)  // every 250 ms
        events = cat({events, noteOn(beat == 0 ? 0 : 48, 9, 36, 127), noteOn(0, 9, 49, 127)});
    bool first = true;
    for (int ch = 0; ch < 8; ++ch)
        for (const int key : chord) {
            events = cat({events, noteOff(first ? 48 : 0, ch, key)});
            first = false;
        }
    return smf(0, 96, {cat({events, endOfTrack()})});
}

// An organ chord on four channels held for `seconds`: it sounds to the end, so the whole song
// is rendered, at a few dozen voices.
Bytes heldChord(int seconds) {
    Bytes events = tempo(0, 500000);
    for (int ch = 0; ch < 4; ++ch)
        events = cat({events, programChange(0, ch, 19), noteOn(0, ch, 48 + 7 * ch, 90),
                      noteOn(0, ch, 52 + 7 * ch, 90)});
    bool first = true;
    for (int ch = 0; ch < 4; ++ch) {
        events = cat({events, noteOff(first ? uint64_t(seconds) * 192 : 0, ch, 48 + 7 * ch),
                      noteOff(0, ch, 52 + 7 * ch)});
        first = false;
    }
    return smf(0, 96, {cat({events, endOfTrack()})});
}

// A header that announces a track the file does not have.
Bytes brokenSong() {
    return cat({header(1, 2, 96), track(endOfTrack())});
}

// What qvt says about a song the reader refuses, in English (this process never sets a locale).
std::string readerMessage(const Bytes& bytes) {
    try {
        qvt::parseMidiFile(bytes);
    } catch (const qvt::Error& e) {
        return qvt::cli::describeBare(e);
    }
    return "(no error)";
}

// The index points song `number` (1-based) past the end of the file by `extra` bytes.
Bytes withSongPastEnd(Bytes archive, int number, uint32_t extra) {
    const size_t sizeAt = 1 + size_t(number - 1) * qvt::kSongEntrySize + 5;
    uint32_t size = uint32_t(archive[sizeAt]) | uint32_t(archive[sizeAt + 1]) << 8 |
                    uint32_t(archive[sizeAt + 2]) << 16 | uint32_t(archive[sizeAt + 3]) << 24;
    size += extra;
    for (int i = 0; i < 4; ++i) archive[sizeAt + size_t(i)] = uint8_t(size >> (8 * i));
    return archive;
}

std::string pastEndMessage(const std::string& archivePath, int number) {
    auto stream = qvt::ArchiveStream::open(archivePath);
    const auto table = qvt::readSongTable(*stream);
    try {
        qvt::copySong(*stream, table[size_t(number - 1)], number, [](const uint8_t*, size_t) {});
    } catch (const qvt::Error& e) {
        return qvt::cli::describeBare(e);
    }
    return "(no error)";
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, separator)) cells.push_back(cell);
    return cells;
}

bool haveSoundFont() {
    return access(kSoundFont, R_OK) == 0;
}

// 16-bit samples of a PCM WAV file's data chunk.
std::vector<int16_t> wavSamples(const Bytes& wav) {
    std::vector<int16_t> samples;
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0) return samples;
    size_t pos = 12;
    while (pos + 8 <= wav.size()) {
        const uint32_t length = uint32_t(wav[pos + 4]) | uint32_t(wav[pos + 5]) << 8 |
                                uint32_t(wav[pos + 6]) << 16 | uint32_t(wav[pos + 7]) << 24;
        if (std::memcmp(&wav[pos], "data", 4) == 0) {
            for (size_t i = pos + 8; i + 1 < wav.size() && i + 1 < pos + 8 + length; i += 2)
                samples.push_back(int16_t(uint16_t(wav[i] | wav[i + 1] << 8)));
            break;
        }
        pos += 8 + length + (length & 1);
    }
    return samples;
}

int peak(const std::vector<int16_t>& samples) {
    int p = 0;
    for (int16_t s : samples) p = std::max(p, std::abs(int(s)));
    return p;
}

class Qvt : public ::testing::Test {
protected:
    ScratchDir dir;
    const Bytes named = song(2, "Intro Theme");  // 1 s
    const Bytes plain = song(180, {}, 0);        // 90 s, format 0, no name
    const Bytes broken = brokenSong();
    std::string goodArchive() { return dir.write("good.qvt", archiveOf({named, plain})); }
};

TEST_F(Qvt, ListShowsOneRowPerSongWithTheReadersVerdict) {
    const std::string path =
        dir.write("mixed.qvt", withSongPastEnd(archiveOf({named, plain, broken, named}), 4, 100));
    const uint32_t first = 1 + 4 * 9;
    const std::vector<std::vector<std::string>> expected = {
        {"No", "Offset", "Size", "Format", "Tracks", "Length", "Name", "Status"},
        {"1", std::to_string(first), std::to_string(named.size()), "1", "1", "0:01", "Intro Theme",
         "ok"},
        {"2", std::to_string(first + named.size()), std::to_string(plain.size()), "0", "1", "1:30",
         "", "ok"},
        {"3", std::to_string(first + named.size() + plain.size()), std::to_string(broken.size()),
         "-", "-", "-", "", readerMessage(broken)},
        {"4", std::to_string(first + named.size() + plain.size() + broken.size()),
         std::to_string(named.size() + 100), "-", "-", "-", "", pastEndMessage(path, 4)},
    };

    const Result tsv = runQvt({"list", "--tsv", path});
    EXPECT_EQ(tsv.status, 0) << tsv.err;
    const auto rows = tsv.outLines();
    ASSERT_EQ(rows.size(), expected.size()) << tsv.out;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(split(rows[i], '\t'), expected[i]) << rows[i];
    }

    // The table holds the same cells, aligned: every row is as wide up to the Status column.
    const Result table = runQvt({"list", path});
    EXPECT_EQ(table.status, 0);
    const auto lines = table.outLines();
    ASSERT_EQ(lines.size(), expected.size()) << table.out;
    const size_t statusColumn = lines[0].find("Status");
    EXPECT_EQ(lines[1].substr(statusColumn), "ok");
    EXPECT_NE(lines[1].find("Intro Theme"), std::string::npos);
    EXPECT_EQ(lines[3].substr(statusColumn), readerMessage(broken));
}

// A song asking for tones and kits the SoundFonts lack is sound; list and check say what plays
// instead, counting only what notes play, each tone or kit once, and name the SoundFonts they
// judged against. A song that lacks nothing reads as before.
TEST_F(Qvt, ListAndCheckSayWhatTheSoundFontsLackAndWhatPlaysInstead) {
    const std::string font =
        dir.write("font.sf2", tinySoundFont({{0, 0}, {0, 4}, {0, 5}, {8, 4}, {128, 0}, {128, 24}}));
    const Bytes gsReset = sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
    const auto note = [](int ch) { return cat({noteOn(0, ch, 60, 100), noteOff(10, ch, 60)}); };
    const Bytes lacking = smf(0, 96,
                              {cat({gsReset,
                                    controlChange(0, 0, 0, 9),
                                    programChange(0, 0, 4),
                                    note(0),
                                    note(0),
                                    controlChange(0, 1, 0, 3),
                                    programChange(0, 1, 5),
                                    note(1),
                                    controlChange(0, 2, 0, 2),
                                    programChange(0, 2, 5),
                                    note(2),
                                    programChange(0, 3, 7),
                                    note(3),
                                    controlChange(0, 4, 0, 1),
                                    programChange(0, 4, 4),
                                    programChange(0, 9, 56),
                                    note(9),
                                    programChange(0, 9, 26),
                                    note(9),
                                    endOfTrack()})});
    const std::string path = dir.write("lacking.qvt", archiveOf({named, lacking}));
    RunOptions options;
    options.env["QVT_SOUNDFONT"] = font;
    const std::string status =
        "ok (kit 26 played as kit 24; kit 56 played as kit 0; 1 variation as its sub-capital "
        "tone; 2 variations as capital tones; 1 tone missing)";
    const std::string judged = "tones judged against the SoundFonts " + font;

    const Result tsv = runQvt({"list", "--tsv", path}, options);
    EXPECT_EQ(tsv.status, 0) << tsv.err;
    ASSERT_EQ(tsv.outLines().size(), 3u) << tsv.out;
    EXPECT_EQ(split(tsv.outLines()[1], '\t').back(), "ok");
    EXPECT_EQ(split(tsv.outLines()[2], '\t').back(), status);
    const Result table = runQvt({"list", path}, options);
    ASSERT_EQ(table.outLines().size(), 4u) << table.out;
    EXPECT_EQ(table.outLines()[3], "(" + judged + ")");

    const Result check = runQvt({"check", path}, options);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out,
              path + ": song 2: " + status + "\n" + path + ": ok, 2 songs\n" + judged + "\n");
    EXPECT_EQ(runQvt({"check", "-q", path}, options).out, "");

    // Against SoundFonts that hold it all, nothing to say.
    const std::string whole = dir.write("whole.sf2", tinySoundFont({{0, 0},
                                                                    {0, 4},
                                                                    {0, 5},
                                                                    {0, 7},
                                                                    {9, 4},
                                                                    {3, 5},
                                                                    {2, 5},
                                                                    {128, 0},
                                                                    {128, 56},
                                                                    {128, 26}}));
    options.env["QVT_SOUNDFONT"] = whole;
    EXPECT_EQ(runQvt({"check", path}, options).out, path + ": ok, 2 songs\n");
}

TEST_F(Qvt, ListMakesShiftJisTrackNamesReadable) {
    // "曲" in Shift-JIS, and a tab that would break the columns.
    const std::string sjis = "\x8B\xC8\tA";
    const std::string path = dir.write("sjis.qvt", archiveOf({song(2, sjis)}));
    const Result r = runQvt({"list", "--tsv", path});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.outLines().size(), 2u);
    EXPECT_EQ(split(r.outLines()[1], '\t')[6], "曲 A");
}

TEST_F(Qvt, ArchivesThatCannotBeLoadedFailWithThePlayersMessage) {
    const std::string notArchive = dir.write("text.qvt", Bytes{'h', 'e', 'l', 'l', 'o'});
    std::string formatMessage;
    try {
        qvt::readSongTable(*qvt::ArchiveStream::open(notArchive));
    } catch (const qvt::Error& e) {
        formatMessage = qvt::cli::describeBare(e);
    }
    ASSERT_FALSE(formatMessage.empty());
    for (const std::string command : {"list", "check", "extract"}) {
        std::vector<std::string> args{command, notArchive};
        if (command == "extract") args.push_back("1");
        const Result r = runQvt(args);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_NE((command == "check" ? r.out : r.err).find(formatMessage), std::string::npos)
            << command << ": " << r.out << r.err;

        args[1] = dir.file("missing.qvt");
        const Result missing = runQvt(args);
        EXPECT_EQ(missing.status, 1) << command;
        EXPECT_NE((missing.out + missing.err).find("missing.qvt"), std::string::npos);
    }
}

TEST_F(Qvt, CheckExitsZeroOnlyWhenEverySongIsSound) {
    const std::string good = goodArchive();
    const std::string bad =
        dir.write("bad.qvt", withSongPastEnd(archiveOf({named, broken, plain, named}), 4, 1));

    const Result ok = runQvt({"check", good});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.outLines(), std::vector<std::string>{good + ": ok, 2 songs"});
    EXPECT_EQ(runQvt({"check", "-q", good}).out, "");

    const Result r = runQvt({"check", "--quiet", good, bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.outLines(),
              (std::vector<std::string>{bad + ": song 2: " + readerMessage(broken),
                                        bad + ": song 4: " + pastEndMessage(bad, 4)}));
}

TEST_F(Qvt, ExtractWritesByteCopiesUnderTheProposedNames) {
    struct Case {
        std::string archiveName;
        std::vector<std::string> extraArgs;
        std::string expectedFile;  // relative to the scratch folder
    };
    const Case cases[] = {
        {"Music.qvt", {}, "Music_2.mid"},
        {"Songs.old.qvt", {}, "Songs.old_2.mid"},
        {".qvt", {}, "_2.mid"},
        {"Music.qvt", {"-o", "chosen.mid"}, "chosen.mid"},
        {"Music.qvt", {"--output=sub"}, "sub/Music_2.mid"},
    };
    fs::create_directory(dir.file("sub"));
    for (const Case& c : cases) {
        const std::string archive = dir.write(c.archiveName, archiveOf({named, plain}));
        std::vector<std::string> args{"extract", archive, "2"};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        const Result r = runQvt(args, {dir.path(), {}, {}, {}});
        EXPECT_EQ(r.status, 0) << c.expectedFile << ": " << r.err;
        EXPECT_EQ(ScratchDir::read(dir.file(c.expectedFile)), plain) << c.expectedFile;
        EXPECT_EQ(r.out, c.expectedFile + "\n");
        fs::remove(dir.file(c.expectedFile));
    }

    const Result toStdout = runQvt({"extract", goodArchive(), "1", "-o", "-"});
    EXPECT_EQ(toStdout.status, 0);
    EXPECT_EQ(Bytes(toStdout.out.begin(), toStdout.out.end()), named);
}

TEST_F(Qvt, ExtractReplacesAnExistingFileOnlyWithForce) {
    const std::string archive = goodArchive();
    const std::string target = dir.write("good_1.mid", Bytes{'o', 'l', 'd'});

    const Result refused = runQvt({"extract", archive, "1"}, {dir.path(), {}, {}, {}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--force"), std::string::npos);
    EXPECT_EQ(ScratchDir::read(target), (Bytes{'o', 'l', 'd'}));

    const Result forced = runQvt({"extract", "-f", archive, "1"}, {dir.path(), {}, {}, {}});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(ScratchDir::read(target), named);
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"good.qvt", "good_1.mid"}));
}

TEST_F(Qvt, ExtractFailuresLeaveNoFileBehind) {
    const std::string archive =
        dir.write("cut.qvt", withSongPastEnd(archiveOf({named, plain}), 2, 10));
    const Result pastEnd = runQvt({"extract", archive, "2"}, {dir.path(), {}, {}, {}});
    EXPECT_EQ(pastEnd.status, 1);
    EXPECT_NE(pastEnd.err.find(pastEndMessage(archive, 2)), std::string::npos) << pastEnd.err;

    const Result noSuchSong = runQvt({"extract", archive, "3"}, {dir.path(), {}, {}, {}});
    EXPECT_EQ(noSuchSong.status, 1);
    EXPECT_NE(noSuchSong.err.find("has 2 songs"), std::string::npos) << noSuchSong.err;

    const Result noFolder = runQvt({"extract", archive, "1", "-o", dir.file("none/x.mid")});
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"cut.qvt"});
}

TEST_F(Qvt, ExtractAllWritesEverySongOrNothingWhenATargetExists) {
    const std::vector<Bytes> songs{named, plain, song(3, "Third")};
    const std::string archive = dir.write("set.qvt", archiveOf(songs));
    const std::string out = dir.file("out/deeper");

    const Result first = runQvt({"extract", archive, "--all", "-o", out});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"set_1.mid", "set_2.mid", "set_3.mid"}));
    for (size_t i = 0; i < songs.size(); ++i)
        EXPECT_EQ(ScratchDir::read(out + "/set_" + std::to_string(i + 1) + ".mid"), songs[i]);

    // One target in the way: nothing at all is written.
    fs::remove(out + "/set_1.mid");
    fs::remove(out + "/set_3.mid");
    const Result refused = runQvt({"extract", archive, "-a", "-o", out});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errLines().size(), 1u) << refused.err;
    EXPECT_NE(refused.err.find("set_2.mid"), std::string::npos);
    EXPECT_EQ(filesIn(out), std::vector<std::string>{"set_2.mid"});

    dir.write("out/deeper/set_2.mid", Bytes{1, 2, 3});
    const Result forced = runQvt({"extract", archive, "--all", "--force", "-o", out});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(ScratchDir::read(out + "/set_2.mid"), plain);
    EXPECT_EQ(filesIn(out).size(), 3u);
}

TEST_F(Qvt, ExtractAllCopiesWhatItCanAndReportsTheRest) {
    const std::string archive =
        dir.write("cut.qvt", withSongPastEnd(archiveOf({named, plain, named}), 2, 500));
    const Result r = runQvt({"extract", archive, "--all"}, {dir.path(), {}, {}, {}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find(pastEndMessage(archive, 2)), std::string::npos);
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"cut.qvt", "cut_1.mid", "cut_3.mid"}));
}

// Index records, as many as given, after the count byte.
Bytes indexOf(const std::vector<qvt::SongEntry>& table) {
    return qvt::encodeSongTable(table);
}

// Indexes built to make the tool work hard: each is answered at once, with the reader's or the
// archive's own message for every song, while qvt's whole address space stays under 80 MiB.
TEST_F(Qvt, HostileArchivesAreAnsweredQuicklyInBoundedMemory) {
    constexpr uint32_t kMiB = 1024 * 1024;
    const uint32_t first = 1 + 255 * 9;
    const Bytes eot = endOfTrack();
    const Bytes tiny = smf(0, 96, {eot});

    // 255 entries claimed, 10 bytes in the file.
    const std::string claims = dir.write("claims.qvt", Bytes{255, 0, 10, 0, 0, 0, 4, 0, 0, 0});
    // One real song, then 254 songs of 64 MiB that the 3 KB file does not hold.
    std::vector<qvt::SongEntry> pastEnd(255, {0, first, 64 * kMiB});
    pastEnd[0].size = uint32_t(tiny.size());
    Bytes pastEndBytes = cat({indexOf(pastEnd), tiny});
    pastEndBytes.resize(3000, 0);
    const std::string pastEndPath = dir.write("pastend.qvt", pastEndBytes);
    // Songs overlapping each other and the index, and a range past 4 GiB.
    const std::vector<qvt::SongEntry> odd = {
        {0, 37, uint32_t(tiny.size())}, {0, 0, 40}, {0, 37, 14}, {0, 0xFFFFFF00, 0x1000}};
    const std::string oddPath = dir.write("odd.qvt", cat({indexOf(odd), tiny}));
    // A 2 GiB sparse file: 255 overlapping songs of 64 MiB, each a header and a track of zeros.
    std::vector<qvt::SongEntry> sparse;
    for (uint32_t i = 0; i < 255; ++i) sparse.push_back({0, first + i * 7 * kMiB, 64 * kMiB});
    const std::string sparsePath = dir.write("sparse.qvt", indexOf(sparse));
    {
        const int fd = open(sparsePath.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const Bytes head = cat({header(0, 1, 96), Bytes{'M', 'T', 'r', 'k'}, be32(64 * kMiB - 22)});
        for (const qvt::SongEntry& e : sparse)
            ASSERT_EQ(pwrite(fd, head.data(), head.size(), off_t(e.offset)), ssize_t(head.size()));
        ASSERT_EQ(ftruncate(fd, off_t(2048) * kMiB), 0);
        close(fd);
    }

    const std::string zeros =
        "track 1: data byte 0x00 without a status byte (no running status) (at byte 23)";
    std::vector<std::string> sparseProblems;
    for (int n = 1; n <= 255; ++n)
        sparseProblems.push_back(sparsePath + ": song " + std::to_string(n) + ": " + zeros);
    std::vector<std::string> pastEndProblems;
    for (int n = 2; n <= 255; ++n)
        pastEndProblems.push_back(pastEndPath + ": song " + std::to_string(n) + ": " +
                                  pastEndMessage(pastEndPath, n));
    std::string notArchive;
    try {
        qvt::readSongTable(*qvt::ArchiveStream::open(claims));
    } catch (const qvt::Error& e) {
        notArchive = qvt::cli::describe(qvt::Error(e).path(claims));
    }
    const std::vector<std::string> oddProblems = {
        oddPath + ": song 2: " + readerMessage(Bytes(40, 0)),
        oddPath + ": song 3: " + readerMessage(Bytes(tiny.begin(), tiny.begin() + 14)),
        oddPath + ": song 4: " + pastEndMessage(oddPath, 4)};

    RunOptions limited;
    limited.cwd = dir.path();
    limited.beforeExec = [] {
        if (qvt::test::kSanitized) return;
        const rlimit r{80 * kMiB, 80 * kMiB};
        setrlimit(RLIMIT_AS, &r);
    };
    struct Case {
        std::string path;
        std::vector<std::string> problems;
        size_t songs;  // rows that list shows; 0: not an archive
    };
    const Case cases[] = {{claims, {notArchive}, 0},
                          {pastEndPath, pastEndProblems, 255},
                          {oddPath, oddProblems, 4},
                          {sparsePath, sparseProblems, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Result check = runQvt({"check", "-q", c.path}, limited);
        EXPECT_EQ(check.status, 1) << check.err;
        const std::vector<std::string> lines = check.outLines();
        EXPECT_EQ(lines.size(), c.problems.size());
        for (size_t i = 0; i < std::min(lines.size(), c.problems.size()); ++i) {
            if (lines[i] == c.problems[i]) continue;
            ADD_FAILURE() << lines[i] << "\ninstead of\n" << c.problems[i];
            break;
        }
        EXPECT_EQ(check.err, "");

        const Result list = runQvt({"list", "--tsv", c.path}, limited);
        EXPECT_EQ(list.status, c.songs == 0 ? 1 : 0) << list.err;
        EXPECT_EQ(list.outLines().size(), c.songs == 0 ? 0 : c.songs + 1);
    }

    // extract --all copies what lies inside the file, byte for byte, and names the rest.
    fs::create_directory(dir.file("out"));
    const Result r = runQvt({"extract", oddPath, "--all", "-o", "out"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find(pastEndMessage(oddPath, 4)), std::string::npos);
    EXPECT_EQ(filesIn(dir.file("out")),
              (std::vector<std::string>{"odd_1.mid", "odd_2.mid", "odd_3.mid"}));
    EXPECT_EQ(ScratchDir::read(dir.file("out/odd_1.mid")), tiny);
    const Result many = runQvt({"extract", pastEndPath, "--all", "-o", "many"}, limited);
    EXPECT_EQ(many.status, 1);
    EXPECT_EQ(many.errLines().size(), 254u);
    EXPECT_EQ(filesIn(dir.file("many")), std::vector<std::string>{"pastend_1.mid"});
}

TEST_F(Qvt, PackThenExtractAllRoundTripsByteForByte) {
    const std::vector<Bytes> songs{named, plain, song(5, "Five", 0), song(1)};
    std::vector<std::string> args{"pack", dir.file("packed.qvt")};
    for (size_t i = 0; i < songs.size(); ++i)
        args.push_back(dir.write("in" + std::to_string(i) + ".mid", songs[i]));
    const Result packed = runQvt(args);
    ASSERT_EQ(packed.status, 0) << packed.err;

    // The index then the songs back to back, exactly; the player's loader takes it.
    EXPECT_EQ(ScratchDir::read(dir.file("packed.qvt")), archiveOf(songs));
    EXPECT_EQ(qvt::readSongTable(*qvt::ArchiveStream::open(dir.file("packed.qvt"))).size(),
              songs.size());

    const Result extracted =
        runQvt({"extract", dir.file("packed.qvt"), "--all", "-o", dir.file("x")});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    for (size_t i = 0; i < songs.size(); ++i)
        EXPECT_EQ(ScratchDir::read(dir.file("x/packed_" + std::to_string(i + 1) + ".mid")),
                  songs[i]);
}

TEST_F(Qvt, PackRefusesBadInputAndWritesNothing) {
    const std::string good = dir.write("good.mid", named);
    const std::string bad = dir.write("bad.mid", broken);
    const std::string out = dir.file("out.qvt");

    const Result refused = runQvt({"pack", out, good, bad, dir.file("missing.mid")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(bad + ": " + readerMessage(broken)), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("missing.mid"), std::string::npos);
    EXPECT_FALSE(fs::exists(out));

    const Result tooMany = runQvt([&] {
        std::vector<std::string> args{"pack", out};
        args.insert(args.end(), 256, good);
        return args;
    }());
    EXPECT_EQ(tooMany.status, 1);
    EXPECT_NE(tooMany.err.find("255"), std::string::npos);
    EXPECT_FALSE(fs::exists(out));

    const std::string existing = dir.write("existing.qvt", Bytes{9, 9});
    EXPECT_EQ(runQvt({"pack", existing, good}).status, 1);
    EXPECT_EQ(ScratchDir::read(existing), (Bytes{9, 9}));
    EXPECT_EQ(runQvt({"pack", "--force", existing, good}).status, 0);
    EXPECT_EQ(ScratchDir::read(existing), archiveOf({named}));

    EXPECT_EQ(filesIn(dir.path()),
              (std::vector<std::string>{"bad.mid", "existing.qvt", "good.mid"}));
}

TEST_F(Qvt, UsageErrorsExitWithTwoAndPointToHelp) {
    const std::string a = goodArchive();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"help", "bogus"},
        {"list"},
        {"list", a, a},
        {"list", "--bogus", a},
        {"check"},
        {"extract", a},
        {"extract", a, "1", "--all"},
        {"extract", a, "0"},
        {"extract", a, "two"},
        {"extract", a, "1", "-o"},
        {"extract", a, "--all", "-o", "-"},
        {"pack", dir.file("new.qvt")},
        {"render", a, "1", "-o", dir.file("x.mp3")},
        {"play", a, "1", "2"},
        {"play", a, "1", "--force"},
    };
    for (const auto& args : cases) {
        const Result r = runQvt(args);
        std::string shown;
        for (const auto& s : args) shown += s + " ";
        EXPECT_EQ(r.status, 2) << shown << r.err;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_NE(r.err.find("help"), std::string::npos) << shown << r.err;
    }
    EXPECT_FALSE(fs::exists(dir.file("new.qvt")));
}

TEST_F(Qvt, EveryCommandHasHelp) {
    for (const std::string command : {"list", "check", "extract", "render", "pack", "play"}) {
        for (const auto& args :
             {std::vector<std::string>{command, "--help"},
              std::vector<std::string>{"help", command}, std::vector<std::string>{command, "-h"}}) {
            const Result r = runQvt(args);
            EXPECT_EQ(r.status, 0) << command;
            EXPECT_EQ(r.out.rfind("Usage: qvt " + command, 0), 0u) << r.out;
        }
    }
    const Result overview = runQvt({"--help"});
    EXPECT_EQ(overview.status, 0);
    for (const std::string command : {"list", "check", "extract", "render", "pack", "play"})
        EXPECT_NE(overview.out.find("\n  " + command + " "), std::string::npos) << command;

    const Result version = runQvt({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("qvt 1.", 0), 0u) << version.out;
}

bool haveJapaneseLocale() {
    const bool made = std::setlocale(LC_ALL, "ja_JP.UTF-8") != nullptr;
    std::setlocale(LC_ALL, "C");
    return made;
}

// Kana or kanji: their UTF-8 forms start with the bytes E3 to E9.
bool hasJapanese(const std::string& line) {
    return std::any_of(line.begin(), line.end(),
                       [](char c) { return uint8_t(c) >= 0xE3 && uint8_t(c) <= 0xE9; });
}

// Two English words in a row: what a half-translated line shows. The program's name and what
// the user types (commands, placeholders) are not words of a language.
bool hasEnglishWords(const std::string& line) {
    static const std::regex pair("([A-Za-z]{2,}) ([A-Za-z]{2,})");
    static const std::set<std::string> typed = {"qvt",     "QVT",     "Player",    "help",   "list",
                                                "extract", "COMMAND", "ARGUMENTS", "ARCHIVE"};
    for (auto it = std::sregex_iterator(line.begin(), line.end(), pair);
         it != std::sregex_iterator(); ++it) {
        if (!typed.count((*it)[1]) && !typed.count((*it)[2])) return true;
    }
    return false;
}

// The system's words for errno in the language of a locale, as qvt gives them under it.
std::string reasonIn(const char* localeName, int err) {
    const locale_t locale = newlocale(LC_ALL_MASK, localeName, locale_t(0));
    if (!locale) return std::strerror(err);
    const std::string reason = strerror_l(err, locale);
    freelocale(locale);
    return reason;
}

bool isAscii(const std::string& line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return uint8_t(c) < 0x80; });
}

// The archive never replaces one of its own songs, whatever name the output is given (the same
// name, ./name, a hard link, a symbolic link) and with --force too; an output that does not end
// in .qvt needs --force. Each refusal says why in either language and leaves every file as it was.
TEST_F(Qvt, PackNeverWritesOverItsInputs) {
    const std::string victim = dir.write("victim.mid", named);
    const std::string other = dir.write("other.mid", plain);
    ASSERT_EQ(link(victim.c_str(), dir.file("linked.qvt").c_str()), 0);
    ASSERT_EQ(symlink("victim.mid", dir.file("pointing.qvt").c_str()), 0);
    const std::vector<std::string> before = filesIn(dir.path());
    struct Case {
        std::vector<std::string> args;  // run in the scratch folder
        std::string shown;              // the output as the message names it
    };
    const Case sameFile[] = {
        {{"pack", "-f", "victim.mid", "victim.mid", "other.mid"}, "victim.mid"},
        {{"pack", "victim.mid", "victim.mid", "other.mid"}, "victim.mid"},
        {{"pack", "-f", "./victim.mid", "other.mid", "victim.mid"}, "./victim.mid"},
        {{"pack", "-f", victim, "other.mid", "victim.mid"}, victim},
        {{"pack", "-f", "linked.qvt", "victim.mid"}, "linked.qvt"},
        {{"pack", "linked.qvt", "other.mid", "victim.mid"}, "linked.qvt"},
        {{"pack", "-f", "pointing.qvt", "victim.mid"}, "pointing.qvt"},
    };
    for (const bool japanese : {false, true}) {
        if (japanese && !haveJapaneseLocale()) {
            std::cout << "[  SKIPPED ] no ja_JP.UTF-8 locale on this system\n";
            continue;
        }
        const RunOptions options{dir.path(), {{"LANG", japanese ? "ja_JP.UTF-8" : "C"}}, {}, {}};
        const auto firstLine = [](const Result& r) { return r.err.substr(0, r.err.find('\n')); };
        for (const Case& c : sameFile) {
            std::string shown;
            for (const auto& arg : c.args) shown += arg + " ";
            SCOPED_TRACE(shown + (japanese ? "in Japanese" : ""));
            const Result r = runQvt(c.args, options);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(firstLine(r),
                      "qvt pack: " + c.shown +
                          (japanese ? " は収める曲のひとつです: 書き込むアーカイブの名前を先に、"
                                      "曲をその後に指定してください"
                                    : " is one of the songs to pack: name the archive to write "
                                      "first, then the songs"));
        }
        const Result notQvt = runQvt({"pack", "songs.mid", "victim.mid", "other.mid"}, options);
        EXPECT_EQ(notQvt.status, 2);
        EXPECT_EQ(firstLine(notQvt),
                  japanese ? "qvt pack: songs.mid の名前が .qvt で終わっていません (その名前で"
                             "アーカイブを書き込むには --force を付けてください)"
                           : "qvt pack: songs.mid does not end in .qvt (use --force to write the "
                             "archive under that name)");
        EXPECT_EQ(filesIn(dir.path()), before);
        EXPECT_EQ(ScratchDir::read(victim), named);
        EXPECT_EQ(ScratchDir::read(other), plain);
    }

    // With --force the name is the user's choice; a .qvt in capitals needs none.
    const RunOptions here{dir.path(), {}, {}, {}};
    EXPECT_EQ(runQvt({"pack", "-f", "songs.mid", "victim.mid", "other.mid"}, here).status, 0);
    EXPECT_EQ(ScratchDir::read(dir.file("songs.mid")), archiveOf({named, plain}));
    EXPECT_EQ(runQvt({"pack", "SONGS.QVT", "victim.mid"}, here).status, 0);
    EXPECT_EQ(ScratchDir::read(dir.file("SONGS.QVT")), archiveOf({named}));
    EXPECT_EQ(ScratchDir::read(victim), named);
}

// Values of the commands' options and song numbers that they cannot use: each mistake says the
// value in either language, before anything is opened or played.
TEST_F(Qvt, OptionValuesThatCannotBeUsedAreNamed) {
    const std::string a = goodArchive();
    struct Case {
        std::vector<std::string> args;
        std::string english;
        std::string japanese;
    };
    const Case cases[] = {
        {{"play", a, "--start", "1:99"},
         "'1:99' is not a time (seconds, or minutes:seconds)",
         "'1:99' は時間ではありません (秒、または分:秒)"},
        {{"play", a, "--loops", "x"},
         "'x' is not a number of loops (0 to 999)",
         "'x' はループの回数ではありません (0 から 999)"},
        {{"render", a, "1", "--fade", "1e3"},
         "'1e3' is not a fade in seconds (0 to 600)",
         "'1e3' はフェードの秒数ではありません (0 から 600)"},
        // Values past what the option takes, some of them past what a machine number holds:
        // read naively, 2^64 + 1 becomes 1 and 999999999999 minutes a time before the start.
        {{"play", a, "--start", "999999999999:59"},
         "'999999999999:59' is out of range: a time is at most 9223372036854 seconds",
         "'999999999999:59' は範囲外です: 時間は 9223372036854 秒までです"},
        {{"play", a, "--start", "9223372036855"},
         "'9223372036855' is out of range: a time is at most 9223372036854 seconds",
         "'9223372036855' は範囲外です: 時間は 9223372036854 秒までです"},
        {{"play", a, "--loops", "18446744073709551617"},
         "'18446744073709551617' is out of range: at most 999 loops",
         "'18446744073709551617' は範囲外です: ループは 999 回までです"},
        {{"render", a, "1", "--loops", "1", "--fade", "600.5"},
         "'600.5' is out of range: a fade lasts at most 600 seconds",
         "'600.5' は範囲外です: フェードは 600 秒までです"},
        {{"render", a, "--all", "-j", "18446744073709551617"},
         "'18446744073709551617' is out of range: at most 255 songs are rendered at once",
         "'18446744073709551617' は範囲外です: 同時に書き出せるのは 255 曲までです"},
        {{"extract", a, "4294967297"},
         "'4294967297' is out of range: an archive holds at most 255 songs",
         "'4294967297' は範囲外です: アーカイブの曲は 255 曲までです"},
        {{"render", a, "1", "--format", "ogg"},
         "unknown audio format 'ogg' (wav or flac)",
         "音声ファイルの種類 'ogg' は使えません (wav か flac)"},
        {{"render", a, "--all", "-j", "0"},
         "'0' is not a number of songs to render at once (1, 2, ...)",
         "'0' は同時に書き出す曲の数ではありません (1, 2, ...)"},
        {{"render", a, "1", "-o", "x.wav", "--format", "flac"},
         "x.wav does not end in .flac, as --format asks",
         "x.wav の拡張子が --format で指定した .flac ではありません"},
    };
    for (const bool japanese : {false, true}) {
        if (japanese && !haveJapaneseLocale()) {
            std::cout << "[  SKIPPED ] no ja_JP.UTF-8 locale on this system\n";
            continue;
        }
        const RunOptions options{dir.path(), {{"LANG", japanese ? "ja_JP.UTF-8" : "C"}}, {}, {}};
        for (const Case& c : cases) {
            const std::string& command = c.args[0];
            std::string shown;
            for (const auto& arg : c.args) shown += arg + " ";
            SCOPED_TRACE(shown + (japanese ? "in Japanese" : ""));
            const Result r = runQvt(c.args, options);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            const std::string help = "'qvt " + command + " --help'";
            EXPECT_EQ(r.err, "qvt " + command + ": " + (japanese ? c.japanese : c.english) + "\n" +
                                 (japanese ? help + " で使い方を確かめてください。"
                                           : "Try " + help + ".") +
                                 "\n");
        }
    }
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"good.qvt"}));
}

// The same broken input under LANG=C and LANG=ja_JP.UTF-8: every line qvt prints is in the one
// language, the system's reasons included, and the reader's verdicts read as the window's.
TEST_F(Qvt, SpeaksEnglishOrJapaneseNeverAMix) {
    const std::string notArchive = dir.write("text.qvt", Bytes{'h', 'e', 'l', 'l', 'o'});
    const std::string mixed =
        dir.write("mixed.qvt", withSongPastEnd(archiveOf({song(2), broken, song(3)}), 3, 10));
    const std::string good = dir.write("good.qvt", archiveOf({song(2), song(3)}));
    const std::string badSong = dir.write("bad.mid", broken);
    struct Run {
        std::vector<std::string> args;
        int status;
    };
    const Run runs[] = {
        {{"check", notArchive, dir.file("missing.qvt"), mixed, good}, 1},
        {{"list", mixed}, 0},
        {{"extract", mixed, "4"}, 1},
        {{"extract", mixed, "1", "-o", dir.file("none/x.mid")}, 1},  // with the system's reason
        {{"extract", mixed, "--all", "-o", dir.path()}, 1},
        {{"pack", dir.file("out.qvt"), badSong, dir.file("gone.mid")}, 1},
        {{"list", "--bogus", mixed}, 2},
        {{"extract", mixed}, 2},
        {{"--help"}, 0},
        {{"help", "list"}, 0},
    };
    struct Language {
        const char* lang;
        std::vector<std::string> checkLines;  // what `check` says first
        std::function<bool(const std::string&)> inLanguage;
    };
    const Language languages[] = {
        {"C",
         {notArchive + ": not a QVT song archive",
          "cannot open " + dir.file("missing.qvt") + ": " + reasonIn("C", ENOENT),
          mixed + ": song 2: the MIDI file is missing tracks: the header announces 2, there are "
                  "only 1",
          mixed + ": song 3: the song's data runs past the end of the archive",
          good + ": ok, 2 songs"},
         isAscii},
        {"ja_JP.UTF-8",
         {notArchive + ": QVTファイルではありません",
          "ファイル " + dir.file("missing.qvt") +
              " は開けません: " + reasonIn("ja_JP.UTF-8", ENOENT),
          mixed + ": 曲 2: MIDIファイルのトラックが足りません: ヘッダーでは 2 個ですが、1 "
                  "個しかありません",
          mixed + ": 曲 3: 曲のデータがアーカイブの終わりを越えています", good + ": 正常, 2 曲"},
         [](const std::string& line) { return hasJapanese(line) && !hasEnglishWords(line); }},
    };
    for (const Language& language : languages) {
        SCOPED_TRACE(language.lang);
        if (std::string(language.lang) != "C" && !haveJapaneseLocale()) {
            std::cout << "[  SKIPPED ] no " << language.lang << " locale on this system\n";
            continue;
        }
        RunOptions options{dir.path(), {{"LANG", language.lang}}, {}, {}};
        EXPECT_EQ(runQvt(runs[0].args, options).outLines(), language.checkLines);
        for (const Run& run : runs) {
            std::string shown;
            for (const auto& a : run.args) shown += a + " ";
            const Result r = runQvt(run.args, options);
            EXPECT_EQ(r.status, run.status) << shown << r.err;
            EXPECT_FALSE(r.out.empty() && r.err.empty()) << shown;
            for (const std::string& line : Result::lines(r.out + r.err))
                if (!line.empty()) {
                    EXPECT_TRUE(language.inLanguage(line)) << shown << "\n" << line;
                }
        }
    }
}

// Songs the reader plays although their files are not quite right: stray system bytes, ports
// above 1. list and check call them sound and say what was done, in either language; check
// -q has nothing to say about them.
TEST_F(Qvt, SongsPlayedDespiteTheirFilesAreSoundWithARemark) {
    auto songWith = [](const Bytes& first, const Bytes& inside) {
        return smf(1, 96,
                   {cat({first, noteOn(0, 0, 60, 100), inside, noteOff(96, 0, 60), endOfTrack()})});
    };
    const Bytes port = {0xFF, 0x21, 0x01};
    const std::string path = dir.write(
        "odd.qvt",
        archiveOf({named, songWith({}, event(0, {0xF2, 0x00, 0x10})),
                   songWith(cat({{0}, port, {2}}), event(0, {0xB0, 0x07, 0xF8, 0x64})),
                   songWith(cat({{0}, port, {3}}), {}), songWith(cat({{0}, port, {1}}), {})}));
    struct Language {
        const char* lang;
        std::string song;  // "song %s"
        std::vector<std::string> statuses;
        std::string summary;
    };
    const Language languages[] = {
        {"C",
         "song ",
         {"ok", "ok (3 stray bytes skipped)", "ok (1 stray byte skipped; port 2 played as port 0)",
          "ok (port 3 played as port 1)", "ok"},
         path + ": ok, 5 songs"},
        {"ja_JP.UTF-8",
         "曲 ",
         {"正常", "正常 (余分なバイト 3 個を読み飛ばしました)",
          "正常 (余分なバイト 1 個を読み飛ばしました; ポート 2 はポート 0 で演奏します)",
          "正常 (ポート 3 はポート 1 で演奏します)", "正常"},
         path + ": 正常, 5 曲"},
    };
    for (const Language& language : languages) {
        SCOPED_TRACE(language.lang);
        if (std::string(language.lang) != "C" && !haveJapaneseLocale()) {
            std::cout << "[  SKIPPED ] no " << language.lang << " locale on this system\n";
            continue;
        }
        const RunOptions options{dir.path(), {{"LANG", language.lang}}, {}, {}};
        const Result list = runQvt({"list", "--tsv", path}, options);
        EXPECT_EQ(list.status, 0) << list.err;
        std::vector<std::string> statuses;
        for (size_t row = 1; row < list.outLines().size(); ++row)
            statuses.push_back(split(list.outLines()[row], '\t').back());
        EXPECT_EQ(statuses, language.statuses);

        const Result check = runQvt({"check", path}, options);
        EXPECT_EQ(check.status, 0) << check.err;
        const std::vector<std::string> expected = {
            path + ": " + language.song + "2: " + language.statuses[1],
            path + ": " + language.song + "3: " + language.statuses[2],
            path + ": " + language.song + "4: " + language.statuses[3], language.summary};
        EXPECT_EQ(check.outLines(), expected);

        const Result quiet = runQvt({"check", "-q", path}, options);
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.out, "");
    }
}

// Effect types FluidSynth has no unit for play as the nearest it has, or not at all; list and
// check name each once per song, in either language, whether or not SoundFonts are judged (none
// here). A song that sets up only what FluidSynth has reads as before.
TEST_F(Qvt, ListAndCheckNameTheEffectsPlayedAsTheNearestThereIs) {
    const Bytes gsReset = sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
    const auto gs = [](uint8_t address, uint8_t value) {
        const uint8_t sum = uint8_t(128 - (0x40 + 0x01 + address + value) % 128) & 0x7F;
        return sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x01, address, value, sum, 0xF7});
    };
    const auto xg = [](Bytes addressAndData) {
        return sysex(0, cat({{0x43, 0x10, 0x4C}, addressAndData, {0xF7}}));
    };
    const Bytes xgOn = xg({0x00, 0x00, 0x7E, 0x00});
    const auto songOf = [](const Bytes& setUp) {
        return smf(0, 96, {cat({setUp, noteOn(0, 0, 60, 100), noteOff(96, 0, 60), endOfTrack()})});
    };
    struct Case {
        Bytes setUp;
        const char* english;
        const char* japanese;
    };
    const Case cases[] = {
        {cat({gsReset, gs(0x31, 6), gs(0x34, 80), gs(0x31, 6)}),
         "ok (reverb Delay played as a reverb)", "正常 (リバーブ Delay をリバーブで演奏)"},
        {cat({gsReset, gs(0x38, 5), gs(0x30, 7)}),
         "ok (chorus Flanger played as a chorus; reverb Panning Delay played as a reverb)",
         "正常 (コーラス Flanger をコーラスで演奏; リバーブ Panning Delay をリバーブで演奏)"},
        {cat({xgOn, xg({0x02, 0x01, 0x20, 0x43, 0x00}), xg({0x02, 0x01, 0x40, 0x05, 0x00}),
              xg({0x02, 0x01, 0x20, 0x05, 0x00})}),
         "ok (chorus Flanger played as a chorus; XG variation effect not played; chorus type 0x05 "
         "played as a chorus)",
         "正常 (コーラス Flanger をコーラスで演奏; XG バリエーションエフェクトは演奏しません; "
         "コーラスタイプ 0x05 をコーラスで演奏)"},
        {cat({xgOn, xg({0x02, 0x01, 0x20, 0x41, 0x00}), xg({0x02, 0x01, 0x40, 0x00, 0x00}),
              xg({0x03, 0x00, 0x00, 0x00, 0x00})}),
         "ok", "正常"},
        {cat({gsReset, gs(0x38, 2), gs(0x31, 4)}), "ok", "正常"},
    };
    std::vector<Bytes> songs;
    for (const Case& c : cases) songs.push_back(songOf(c.setUp));
    const std::string path = dir.write("effects.qvt", archiveOf(songs));
    for (const bool japanese : {false, true}) {
        SCOPED_TRACE(japanese ? "in Japanese" : "in English");
        if (japanese && !haveJapaneseLocale()) {
            std::cout << "[  SKIPPED ] no ja_JP.UTF-8 locale on this system\n";
            continue;
        }
        const RunOptions options{
            dir.path(),
            {{"LANG", japanese ? "ja_JP.UTF-8" : "C"}, {"QVT_SOUNDFONT", dir.file("none.sf2")}},
            {},
            {}};
        const Result list = runQvt({"list", "--tsv", path}, options);
        EXPECT_EQ(list.status, 0) << list.err;
        const Result check = runQvt({"check", path}, options);
        EXPECT_EQ(check.status, 0) << check.err;
        std::vector<std::string> statuses, expectedStatuses, expectedCheck;
        for (size_t row = 1; row < list.outLines().size(); ++row)
            statuses.push_back(split(list.outLines()[row], '\t').back());
        for (size_t i = 0; i < std::size(cases); ++i) {
            const std::string status = japanese ? cases[i].japanese : cases[i].english;
            expectedStatuses.push_back(status);
            if (status != (japanese ? "正常" : "ok"))
                expectedCheck.push_back(path + (japanese ? ": 曲 " : ": song ") +
                                        std::to_string(i + 1) + ": " + status);
        }
        expectedCheck.push_back(path + (japanese ? ": 正常, 5 曲" : ": ok, 5 songs"));
        EXPECT_EQ(statuses, expectedStatuses);
        EXPECT_EQ(check.outLines(), expectedCheck);
    }
}

// A song whose last track runs past the end of its file plays what is there, but is damaged:
// list shows it with its facts and says so, check fails on it, pack refuses it.
TEST_F(Qvt, ASongCutShortInItsLastTrackPlaysButIsDamaged) {
    const Bytes cut(named.begin(), named.end() - 1);
    const Bytes twoTracks = smf(1, 96, {endOfTrack(), Bytes(plain.begin() + 22, plain.end())});
    const Bytes cutMore(twoTracks.begin(), twoTracks.end() - 3);  // End of Track's 3 bytes
    const std::string path = dir.write("cut.qvt", archiveOf({named, cut, cutMore}));
    struct Language {
        const char* lang;
        std::string song;  // "song %s"
        std::string oneByte;
        std::string threeBytes;
    };
    const Language languages[] = {
        {"C", "song ", "cut short: the last 1 byte of track 1 is missing",
         "cut short: the last 3 bytes of track 2 are missing"},
        {"ja_JP.UTF-8", "曲 ", "途中で終わっています: トラック 1 の最後の 1 バイトがありません",
         "途中で終わっています: トラック 2 の最後の 3 バイトがありません"},
    };
    for (const Language& language : languages) {
        SCOPED_TRACE(language.lang);
        if (std::string(language.lang) != "C" && !haveJapaneseLocale()) {
            std::cout << "[  SKIPPED ] no " << language.lang << " locale on this system\n";
            continue;
        }
        const RunOptions options{dir.path(), {{"LANG", language.lang}}, {}, {}};
        const Result list = runQvt({"list", "--tsv", path}, options);
        EXPECT_EQ(list.status, 0) << list.err;
        ASSERT_EQ(list.outLines().size(), 4u) << list.out;
        const std::vector<std::string> row = split(list.outLines()[2], '\t');
        EXPECT_EQ(std::vector<std::string>(row.begin() + 3, row.end()),
                  (std::vector<std::string>{"1", "1", "0:01", "Intro Theme", language.oneByte}));
        EXPECT_EQ(split(list.outLines()[3], '\t').back(), language.threeBytes);

        const Result check = runQvt({"check", path}, options);
        EXPECT_EQ(check.status, 1);
        EXPECT_EQ(
            check.outLines(),
            (std::vector<std::string>{path + ": " + language.song + "2: " + language.oneByte,
                                      path + ": " + language.song + "3: " + language.threeBytes}));
    }

    const std::string file = dir.write("cut.mid", cut);
    const Result pack = runQvt({"pack", dir.file("out.qvt"), file});
    EXPECT_EQ(pack.status, 1);
    EXPECT_NE(pack.err.find(file + ": cut short: the last 1 byte of track 1 is missing"),
              std::string::npos)
        << pack.err;
    EXPECT_FALSE(fs::exists(dir.file("out.qvt")));
}

class QvtSound : public Qvt {
protected:
    void SetUp() override {
        if (!haveSoundFont()) GTEST_SKIP() << "no SoundFont at " << kSoundFont;
    }
    RunOptions soundOptions() const {
        return {dir.path(),
                {{"QVT_SOUNDFONT", kSoundFont},
                 {"QVT_AUDIO_DRIVER", "file"},
                 {"QVT_AUDIO_FILE", dir.file("played.wav")}},
                {},
                {}};
    }
};

// A file size limit makes a write fail part way with EFBIG, as a full disk would with ENOSPC.
// Every command that writes then exits with 1 and a message, leaves no partial or temporary
// file, and keeps what it wrote before. Each case runs in a folder of its own.
TEST_F(QvtSound, WritesThatFailPartWayLeaveNothingBehind) {
    const Bytes big = song(2, std::string(6000, 'x'));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> filesAfter;  // besides the inputs
        std::string target;                   // the file whose write fails
    };
    const Case cases[] = {
        {"extract", {"extract", "songs.qvt", "2"}, {}, "songs_2.mid"},
        {"extract to a chosen file",
         {"extract", "songs.qvt", "2", "-o", "chosen.mid"},
         {},
         "chosen.mid"},
        {"extract --all", {"extract", "songs.qvt", "--all"}, {"songs_1.mid"}, "songs_2.mid"},
        {"pack", {"pack", "packed.qvt", "small.mid", "big.mid"}, {}, "packed.qvt"},
        {"render", {"render", "songs.qvt", "1", "-o", "out.wav"}, {}, "out.wav"},
        {"render --all", {"render", "songs.qvt", "--all", "-j", "1"}, {}, "songs_1.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.file(c.name);
        fs::create_directory(folder);
        const Bytes archive = archiveOf({named, big});
        dir.write(std::string(c.name) + "/songs.qvt", archive);
        dir.write(std::string(c.name) + "/small.mid", named);
        dir.write(std::string(c.name) + "/big.mid", big);
        RunOptions options = soundOptions();
        options.cwd = folder;
        options.beforeExec = [] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit small{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &small);
        };
        const Result r = runQvt(c.args, options);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        // The message names the file asked for, not the temporary one.
        EXPECT_NE(r.err.find(c.target), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(".tmp"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        std::vector<std::string> expected = {"big.mid", "small.mid", "songs.qvt"};
        expected.insert(expected.end(), c.filesAfter.begin(), c.filesAfter.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(filesIn(folder), expected);
        if (!c.filesAfter.empty()) {
            EXPECT_EQ(ScratchDir::read(folder + "/songs_1.mid"), named);
        }
        EXPECT_EQ(ScratchDir::read(folder + "/songs.qvt"), archive);
    }
}

// A folder that cannot be written to: each command says so, exits with 1 and leaves the folder
// as it was.
TEST_F(QvtSound, ReadOnlyTargetFoldersAreRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write into read-only folders";
    const std::string archive = goodArchive();
    const std::string song = dir.write("song.mid", named);
    fs::create_directory(dir.file("ro"));
    dir.write("ro/old.mid", plain);
    chmod(dir.file("ro").c_str(), 0555);
    const std::vector<std::vector<std::string>> commands = {
        {"extract", archive, "1", "-o", "ro"},
        {"extract", archive, "--all", "-o", "ro"},
        {"pack", "ro/new.qvt", song},
        {"render", archive, "1", "-o", "ro/new.wav"},
        {"render", archive, "--all", "-o", "ro"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[2]);
        const Result r = runQvt(args, soundOptions());
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("ro"), std::string::npos) << r.err;
        EXPECT_EQ(filesIn(dir.file("ro")), std::vector<std::string>{"old.mid"});
        EXPECT_EQ(ScratchDir::read(dir.file("ro/old.mid")), plain);
    }
    chmod(dir.file("ro").c_str(), 0755);
}

TEST_F(QvtSound, RenderWritesAnAudibleFile) {
    const std::string archive = goodArchive();
    const Result wav = runQvt({"render", archive, "1", "-o", "one.wav"}, soundOptions());
    ASSERT_EQ(wav.status, 0) << wav.err;
    const std::vector<int16_t> samples = wavSamples(ScratchDir::read(dir.file("one.wav")));
    // One second of song at 44.1 kHz stereo, plus what rings out afterwards.
    EXPECT_GE(samples.size(), size_t(2 * 44100));
    EXPECT_GT(peak(samples), 1000);

    const Result flac = runQvt({"render", archive, "1", "-o", "one.flac"}, soundOptions());
    ASSERT_EQ(flac.status, 0) << flac.err;
    const Bytes flacBytes = ScratchDir::read(dir.file("one.flac"));
    ASSERT_GE(flacBytes.size(), 4u);
    EXPECT_EQ(std::string(flacBytes.begin(), flacBytes.begin() + 4), "fLaC");

    // The default name follows the MIDI name, and an existing file stays without --force.
    EXPECT_EQ(runQvt({"render", archive, "1"}, soundOptions()).out, "good_1.wav\n");
    const Result again = runQvt({"render", archive, "1", "-o", "one.wav"}, soundOptions());
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(filesIn(dir.path()),
              (std::vector<std::string>{"good.qvt", "good_1.wav", "one.flac", "one.wav"}));
}

// Debian's GS add-on stacked over the General MIDI SoundFont, as the default stack has it: a GS
// song's SFX variation (bank 1 program 123, a dog) and SFX kit (56) play from the add-on, sample
// for sample as the add-on alone plays them, where the General MIDI SoundFont alone gives the
// capital tone and the Standard kit; a song of capital tones sounds as with General MIDI alone.
TEST_F(QvtSound, StackedSoundFontsPlayTheAddOnsVariationsAndKit) {
    const char addOn[] = "/usr/share/sounds/sf2/FluidR3_GS.sf2";
    if (access(addOn, R_OK) != 0)
        GTEST_SKIP() << "Debian's GS add-on (fluid-soundfont-gs) is not installed";
    const Bytes gsReset = sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
    Bytes sfx = cat({gsReset, tempo(0, 500000), controlChange(0, 0, 0, 1), programChange(0, 0, 123),
                     programChange(0, 9, 56)});
    for (int key = 48; key < 72; key += 4)
        sfx = cat({sfx, noteOn(0, 0, 60, 100), noteOn(0, 9, key, 110), noteOff(48, 0, 60),
                   noteOff(0, 9, key)});
    const std::string archive =
        dir.write("gs.qvt", archiveOf({smf(0, 96, {cat({sfx, endOfTrack()})}), named}));
    const auto render = [&](const std::string& song, const std::vector<std::string>& fonts,
                            const std::string& out) {
        std::vector<std::string> args{"render", archive, song, "-o", out};
        for (const std::string& font : fonts) args.insert(args.end(), {"--soundfont", font});
        RunOptions options = soundOptions();
        options.env["QVT_SOUNDFONT"] = "";  // the default stack unless fonts are named
        const Result r = runQvt(args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        return wavSamples(ScratchDir::read(dir.file(out)));
    };
    const std::vector<int16_t> stacked = render("1", {}, "stacked.wav");
    const std::vector<int16_t> named2 = render("1", {kSoundFont, addOn}, "named.wav");
    const std::vector<int16_t> addOnAlone = render("1", {addOn}, "add-on.wav");
    const std::vector<int16_t> gmAlone = render("1", {kSoundFont}, "gm.wav");
    ASSERT_GT(stacked.size(), size_t(2 * 44100));
    EXPECT_GT(rms(stacked, 0, stacked.size()), 0.01);
    EXPECT_EQ(stacked, named2);
    EXPECT_EQ(stacked, addOnAlone);
    ASSERT_EQ(gmAlone.size(), stacked.size());
    std::vector<int16_t> difference(stacked.size());
    for (size_t i = 0; i < stacked.size(); ++i)
        difference[i] = int16_t((int(stacked[i]) - gmAlone[i]) / 2);
    EXPECT_GT(rms(difference, 0, difference.size()), 0.3 * rms(gmAlone, 0, gmAlone.size()));

    EXPECT_EQ(render("2", {}, "plain-stacked.wav"), render("2", {kSoundFont}, "plain-gm.wav"));
}

// SoundFonts without General MIDI's tones or its Standard kit play what they hold, with a
// warning that names them, what they lack and what to do; a complete set says nothing.
TEST_F(QvtSound, SoundFontsLackingGeneralMidiAreSaidToOnRenderAndPlay) {
    std::vector<TinyPreset> everyTone{{128, 0}};
    for (int program = 0; program < 128; ++program) everyTone.push_back({0, program});
    const std::string gm = dir.write("gm.sf2", tinySoundFont(everyTone));
    const std::string variations = dir.write("variations.sf2", tinySoundFont({{1, 0}, {8, 4}}));
    const std::string kitless = dir.write("kitless.sf2", tinySoundFont({{0, 0}}));
    const std::string archive = goodArchive();
    const struct {
        const char* name;
        std::vector<std::string> fonts;
        std::string warning;  // empty: none
    } cases[] = {
        {"complete", {gm}, ""},
        {"stacked over a complete one", {gm, variations}, ""},
        {"no bank 0",
         {variations},
         "warning: the SoundFont " + variations +
             " lacks 128 of General MIDI's 128 tones and the Standard drum kit, so parts that "
             "need them play nothing; give a General MIDI SoundFont first (--soundfont GM.sf2 "
             "--soundfont ADD-ON.sf2, or QVT_SOUNDFONT=GM.sf2:ADD-ON.sf2)"},
        {"two, with one tone and no kit",
         {kitless, variations},
         "warning: the SoundFonts " + kitless + ", " + variations +
             " lack 127 of General MIDI's 128 tones and the Standard drum kit, so parts that need "
             "them play nothing; give a General MIDI SoundFont first (--soundfont GM.sf2 "
             "--soundfont ADD-ON.sf2, or QVT_SOUNDFONT=GM.sf2:ADD-ON.sf2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> fontArgs;
        for (const std::string& font : c.fonts)
            fontArgs.insert(fontArgs.end(), {"--soundfont", font});
        std::vector<std::string> renderArgs{"render", archive, "1", "-o", "out.wav", "-f"};
        renderArgs.insert(renderArgs.end(), fontArgs.begin(), fontArgs.end());
        const Result render = runQvt(renderArgs, soundOptions());
        EXPECT_EQ(render.status, 0) << render.err;
        EXPECT_EQ(render.err, c.warning.empty() ? "" : "qvt render: " + c.warning + "\n");
        EXPECT_TRUE(fs::exists(dir.file("out.wav")));

        std::vector<std::string> playArgs{"play", archive, "1"};
        playArgs.insert(playArgs.end(), fontArgs.begin(), fontArgs.end());
        RunOptions fast = soundOptions();
        fast.env["QVT_AUDIO_FILE_PACE"] = "fast";
        const Result play = runQvt(playArgs, fast);
        EXPECT_EQ(play.status, 0) << play.err;
        if (c.warning.empty())
            EXPECT_EQ(play.err.find("warning"), std::string::npos) << play.err;
        else
            EXPECT_NE(play.err.find("qvt play: " + c.warning + "\n"), std::string::npos)
                << play.err;
    }
    // In QVT_SOUNDFONT as a list, the same.
    RunOptions listed = soundOptions();
    listed.env["QVT_SOUNDFONT"] = kitless + ":" + variations;
    const Result render = runQvt({"render", archive, "1", "-o", "out.wav", "-f"}, listed);
    EXPECT_EQ(render.status, 0);
    EXPECT_NE(render.err.find("the SoundFonts " + kitless + ", " + variations + " lack 127"),
              std::string::npos)
        << render.err;
    const Result version = runQvt({"--version"}, listed);
    EXPECT_NE(version.out.find("SoundFonts: " + kitless + ", " + variations + "\n"),
              std::string::npos)
        << version.out;
}

// A song whose loop (controller 111 at 1 s, to its end at 2 s) is played twice more and faded
// out over a second lasts 5 s; one that marks no loop renders once, with a note. qvt list shows
// the loop.
TEST_F(QvtSound, RenderRepeatsTheLoopThenFades) {
    const Bytes looped =
        smf(0, 96,
            {cat({tempo(0, 500000), programChange(0, 0, 0), noteOn(0, 0, 60, 100),
                  controlChange(192, 0, 111, 0), noteOff(192, 0, 60), endOfTrack()})});
    const std::string archive = dir.write("loops.qvt", archiveOf({looped, song(2)}));
    const Result list = runQvt({"list", "--tsv", archive});
    ASSERT_EQ(list.outLines().size(), 3u) << list.out;
    EXPECT_EQ(split(list.outLines()[1], '\t').back(), "ok (loops 0:01 to 0:02)");
    EXPECT_EQ(split(list.outLines()[2], '\t').back(), "ok");

    const Result r = runQvt({"render", archive, "1", "--loops", "2", "--fade", "1", "-o", "l.wav"},
                            soundOptions());
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t frames = wavSamples(ScratchDir::read(dir.file("l.wav"))).size() / 2;
    EXPECT_GE(frames, size_t(5 * 44100));
    EXPECT_LE(frames, size_t(5 * 44100 + 2048));  // the last block, and the limiter's delay

    const Result once =
        runQvt({"render", archive, "2", "--loops", "2", "-o", "o.wav"}, soundOptions());
    ASSERT_EQ(once.status, 0) << once.err;
    EXPECT_NE(once.err.find("song 2 marks no loop"), std::string::npos) << once.err;
    EXPECT_EQ(runQvt({"render", archive, "1", "--loops", "x"}, soundOptions()).status, 2);
}

// A song far past full scale comes out of render and play just under it: not one 16-bit sample
// at full scale, yet as loud as the ceiling allows.
TEST_F(QvtSound, LoudSongNeverReachesFullScale) {
    const std::string archive = dir.write("loud.qvt", archiveOf({loudSong()}));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string file;
    };
    const Case cases[] = {
        {"render", {"render", archive, "1", "-o", "loud.wav"}, "loud.wav"},
        {"play", {"play", archive, "1"}, "played.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options = soundOptions();
        options.env["QVT_AUDIO_FILE_PACE"] = "fast";
        const Result r = runQvt(c.args, options);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<int16_t> samples = wavSamples(ScratchDir::read(dir.file(c.file)));
        ASSERT_GE(samples.size(), size_t(2 * 44100));
        const auto atFullScale = std::count_if(samples.begin(), samples.end(),
                                               [](int16_t s) { return s >= 32767 || s <= -32767; });
        EXPECT_EQ(atFullScale, 0);
        EXPECT_GT(peak(samples), 32000);  // taken down to the ceiling, no further
    }
}

TEST_F(QvtSound, RenderRefusesABrokenSong) {
    const std::string archive = dir.write("b.qvt", archiveOf({named, broken}));
    const Result r = runQvt({"render", archive, "2", "-o", "x.wav"}, soundOptions());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(readerMessage(broken)), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"b.qvt"});
}

// Names of the temporary files render writes beside its targets, in `folder`.
std::vector<std::string> renderTempFiles(const std::string& folder) {
    std::vector<std::string> temps;
    for (const std::string& name : filesIn(folder))
        if (name.rfind(".qvt-render-", 0) == 0) temps.push_back(name);
    return temps;
}

// Every song of an archive with a broken one among them, rendered one or two at a time, to WAV
// and to FLAC: each file is, byte for byte, the file that rendering its song alone writes; the
// broken song is reported and skipped, and without a terminal standard error has nothing but
// the summary and that report. One at a time, the longest song comes first.
TEST_F(QvtSound, RenderAllWritesEachSongAsRenderingItAloneDoes) {
    // 1 s, broken, 2.5 s, 1.5 s.
    const std::string archive =
        dir.write("set.qvt", archiveOf({named, broken, song(5, "Third"), loudSong()}));
    const std::vector<int> good = {1, 3, 4};
    fs::create_directory(dir.file("alone"));
    for (const char* type : {"wav", "flac"})
        for (const int n : good) {
            const std::string file = "alone/set_" + std::to_string(n) + "." + type;
            const Result r =
                runQvt({"render", archive, std::to_string(n), "-o", file}, soundOptions());
            ASSERT_EQ(r.status, 0) << file << ": " << r.err;
        }
    struct Case {
        std::string folder;
        std::vector<std::string> options;
        std::string type;
    };
    const Case cases[] = {
        {"one_at_a_time", {"-j", "1"}, "wav"},
        {"two_at_a_time", {"--jobs=2"}, "wav"},
        {"flac", {"-j", "2", "--format", "flac"}, "flac"},
        {"flac_by_core_count", {"--format=FLAC"}, "flac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::vector<std::string> args{"render", archive, "--all", "-o", c.folder};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = runQvt(args, soundOptions());
        EXPECT_EQ(r.status, 1) << r.err;

        std::vector<std::string> expectedFiles, expectedPaths;
        for (const int n : good) {
            const std::string name = "set_" + std::to_string(n) + "." + c.type;
            expectedFiles.push_back(name);
            expectedPaths.push_back(c.folder + "/" + name);
            const Bytes alone = ScratchDir::read(dir.file("alone/" + name));
            ASSERT_GT(alone.size(), 1000u);
            EXPECT_TRUE(ScratchDir::read(dir.file(c.folder + "/" + name)) == alone) << name;
        }
        EXPECT_EQ(filesIn(dir.file(c.folder)), expectedFiles);
        std::vector<std::string> printed = r.outLines();
        if (c.options == std::vector<std::string>{"-j", "1"}) {
            const std::string path = c.folder + "/set_";
            EXPECT_EQ(printed,
                      (std::vector<std::string>{path + "3.wav", path + "4.wav", path + "1.wav"}));
        }
        std::sort(printed.begin(), printed.end());
        EXPECT_EQ(printed, expectedPaths);

        const std::vector<std::string> said = r.errLines();
        ASSERT_EQ(said.size(), 2u) << r.err;
        EXPECT_EQ(said[0].rfind("Rendered 3 of 4 songs: ", 0), 0u) << said[0];
        EXPECT_NE(said[0].find("x real time"), std::string::npos) << said[0];
        EXPECT_EQ(said[1], "qvt: " + c.folder + "/set_2." + c.type +
                               " not written: song 2: " + readerMessage(broken));
        EXPECT_EQ(r.err.find_first_of("\r\033"), std::string::npos) << "no progress on a pipe";
    }
}

// Before anything is rendered: a file in the way refuses the whole run unless --force, and so do
// mistakes on the command line (exit status 2), each with its own message. --format names the
// file of a single song too.
TEST_F(QvtSound, RenderAllDecidesBeforeRenderingAnything) {
    const std::string archive = dir.write("a.qvt", archiveOf({named, song(3, "Second")}));
    fs::create_directory(dir.file("out"));
    dir.write("out/a_2.wav", Bytes{'o', 'l', 'd'});
    dir.write("file", Bytes{'x'});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;  // part of what standard error says
    };
    const Case refusals[] = {
        {{"render", archive, "--all", "-o", "out"}, 1, "out/a_2.wav already exists (use --force"},
        {{"render", archive, "--all", "-o", "file"}, 1, "file is not a folder"},
        {{"render", archive, "1", "--all"}, 2, "give either a song number or --all, not both"},
        {{"render", archive}, 2, "give a song number or --all"},
        {{"render", archive, "--all", "-o", "-"}, 2, "--all needs a folder, not -"},
        {{"render", archive, "--all", "-o", "out2", "--format", "ogg"},
         2,
         "unknown audio format 'ogg' (wav or flac)"},
        {{"render", archive, "--all", "-o", "out2", "-j", "0"},
         2,
         "'0' is not a number of songs to render at once"},
        {{"render", archive, "--all", "-o", "out2", "-j", "two"},
         2,
         "'two' is not a number of songs to render at once"},
        {{"render", archive, "1", "-o", "x.wav", "--format", "flac"},
         2,
         "x.wav does not end in .flac, as --format asks"},
    };
    for (const Case& c : refusals) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const Result r = runQvt(c.args, soundOptions());
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        if (c.status == 2) {
            EXPECT_NE(r.err.find("Try 'qvt render --help'."), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"a.qvt", "file", "out"}));
        EXPECT_EQ(filesIn(dir.file("out")), std::vector<std::string>{"a_2.wav"});
    }
    EXPECT_EQ(ScratchDir::read(dir.file("out/a_2.wav")), (Bytes{'o', 'l', 'd'}));

    const Result forced = runQvt({"render", "-f", archive, "--all", "-o", "out"}, soundOptions());
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(filesIn(dir.file("out")), (std::vector<std::string>{"a_1.wav", "a_2.wav"}));
    EXPECT_GT(peak(wavSamples(ScratchDir::read(dir.file("out/a_2.wav")))), 1000);

    const Result one = runQvt({"render", archive, "2", "--format", "flac"}, soundOptions());
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "a_2.flac\n");
}

// Ctrl+C while a long song renders, after two short ones are written beside it: exit 130, the
// short ones stay as they were written, and neither the long song's file nor its temporary file
// remains.
TEST_F(QvtSound, RenderAllInterruptedKeepsOnlyTheFinishedFiles) {
    const std::string archive =
        dir.write("x.qvt", archiveOf({heldChord(600), song(2, "A"), song(3, "B")}));
    fs::create_directory(dir.file("alone"));
    for (const char* n : {"2", "3"})
        ASSERT_EQ(runQvt({"render", archive, n, "-o", std::string("alone/x_") + n + ".wav"},
                         soundOptions())
                      .status,
                  0);
    RunOptions options = soundOptions();
    bool sent = false, tempSeen = false;
    options.onOutput = [&](const std::string& out, pid_t child) {
        if (sent || Result::lines(out).size() < 2) return;
        // Both short songs are written; the long one is under way while its temporary file is
        // there.
        for (int i = 0; i < 2000 && !tempSeen; ++i) {
            tempSeen = renderTempFiles(dir.file("out")).size() == 1;
            if (!tempSeen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(child, SIGINT);
        sent = true;
    };
    const Result r = runQvt({"render", archive, "--all", "-o", "out", "-j", "2"}, options);
    EXPECT_TRUE(tempSeen) << "the long song was never seen rendering";
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("Rendered 2 of 3 songs"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("qvt: interrupted"), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(dir.file("out")), (std::vector<std::string>{"x_2.wav", "x_3.wav"}));
    for (const char* name : {"x_2.wav", "x_3.wav"})
        EXPECT_TRUE(ScratchDir::read(dir.file(std::string("out/") + name)) ==
                    ScratchDir::read(dir.file(std::string("alone/") + name)))
            << name;
}

// On a terminal: a line per song under way with its percentage, in song order, and a line for
// the whole below them, the block redrawn in place; Ctrl+C typed there leaves no file behind.
TEST_F(QvtSound, RenderAllOnATerminalShowsEachSongAndTheWhole) {
    const std::string archive =
        dir.write("t.qvt", archiveOf({heldChord(600), heldChord(600), song(2, "C")}));
    const std::string redraw = "\r\033[2A\033[J";  // back up over a block of three lines
    const std::regex row("^Rendering song ([12]) +\\[[#.]+\\] +[0-9]+%$");
    const std::regex whole("^0 of 3 songs done, [0-9]+:[0-9]{2} of audio, [0-9.]+x real time$");
    // The lines of the last whole block drawn over an earlier one, each up to its "\r" (of the
    // terminal's "\r\n", or of the next redraw).
    const auto lastBlock = [&](const std::string& shown) {
        for (size_t at = shown.rfind(redraw); at != std::string::npos && at > 0;
             at = shown.rfind(redraw, at - 1)) {
            std::vector<std::string> lines = Result::lines(shown.substr(at + redraw.size()));
            for (std::string& line : lines) line = line.substr(0, line.find('\r'));
            if (lines.size() >= 3 && std::regex_search(lines[2], whole)) return lines;
        }
        return std::vector<std::string>{};
    };
    std::vector<std::string> lines;  // the block on the screen when Ctrl+C was typed
    int status = -1;
    const std::string screen = runQvtOnTerminal(
        {"render", archive, "--all", "-o", dir.file("out"), "-j", "2"},
        {{"QVT_SOUNDFONT", kSoundFont}},
        [&](const std::string& shown) {
            if (!lines.empty()) return std::string();
            lines = lastBlock(shown);
            return std::string(lines.empty() ? "" : "\x03");
        },
        status);
    ASSERT_GE(lines.size(), 3u) << screen;
    EXPECT_EQ(status, 130) << screen;
    std::smatch m;
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(std::regex_search(lines[i], m, row)) << lines[i];
        EXPECT_EQ(m[1], std::to_string(i + 1));
        EXPECT_LT(lines[i].size(), 100u) << "fits the terminal";
    }
    EXPECT_NE(screen.find("Rendered 0 of 3 songs"), std::string::npos) << screen;
    EXPECT_EQ(filesIn(dir.file("out")), std::vector<std::string>{});
}

TEST_F(QvtSound, PlayRunsToTheEndOfTheSong) {
    const std::string archive = dir.write("p.qvt", archiveOf({named, song(1, "Short")}));
    const Result r = runQvt({"play", archive, "2"}, soundOptions());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.outLines(), std::vector<std::string>{"Song 2/2  0:01  Short"});
    EXPECT_GT(peak(wavSamples(ScratchDir::read(dir.file("played.wav")))), 1000);

    const Result bad =
        runQvt({"play", dir.write("b.qvt", archiveOf({named, broken})), "2"}, soundOptions());
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(readerMessage(broken)), std::string::npos) << bad.err;
}

// Each message says what happened and what to do about it, and an option or setting that does
// nothing gets a line saying so rather than silence.
TEST_F(QvtSound, MessagesSayWhatHappenedAndWhatToDo) {
    const std::string good = goodArchive();
    const std::string bad = dir.write("b.qvt", archiveOf({named, broken}));
    const std::string text = dir.write("notes.sf2", {'n', 'o', 't', 'e', 's', '\n'});
    ::mkdir(dir.file("wavs").c_str(), 0700);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int status;
        std::string said;  // a line of standard error, whole
    };
    const Case cases[] = {
        {"a song to pack that is not there",
         {"pack", "out.qvt", "missing.mid"},
         {},
         1,
         "qvt: cannot open missing.mid: No such file or directory"},
        {"a broken song to play, named with its archive",
         {"play", bad, "2"},
         {},
         1,
         "qvt: " + bad + ": song 2: " + readerMessage(broken)},
        {"a folder that is not there",
         {"render", good, "1", "-o", "nodir/x.wav"},
         {},
         1,
         "qvt: cannot write nodir/x.wav: there is no folder nodir/ (make it first, or name "
         "another)"},
        {"a folder that is not there, for a song into a folder",
         {"render", good, "1", "-o", "nodir/"},
         {},
         1,
         "qvt: cannot write nodir/good_1.wav: there is no folder nodir/ (make it first, or name "
         "another)"},
        {"--fade without --loops, playing",
         {"play", good, "1", "--fade", "2"},
         {},
         0,
         "qvt play: --fade does nothing without --loops: the song plays once, unfaded"},
        {"--fade without --loops, rendering",
         {"render", good, "1", "--fade", "2", "-o", "faded.wav"},
         {},
         0,
         "qvt render: --fade does nothing without --loops: the song plays once, unfaded"},
        {"a period that is no number",
         {"play", good, "1"},
         {{"QVT_AUDIO_PERIOD", "abc"}},
         0,
         "qvt play: QVT_AUDIO_PERIOD=abc is not a number of frames from 64 to 65536: 1024 is "
         "used"},
        {"a period too small",
         {"play", good, "1"},
         {{"QVT_AUDIO_PERIOD", "8"}},
         0,
         "qvt play: QVT_AUDIO_PERIOD=8 is not a number of frames from 64 to 65536: 1024 is used"},
        {"--start past the end",
         {"play", good, "1", "--start", "9:00"},
         {},
         0,
         "qvt play: --start 9:00 is past the end of song 1, which lasts 0:01: it ends at once"},
        {"an output there is not",
         {"play", good, "1"},
         {{"QVT_AUDIO_DRIVER", "bogus"}},
         1,
         "qvt: there is no sound output bogus (QVT_AUDIO_DRIVER); there are: pulseaudio, alsa, "
         "file"},
        {"a text file for a SoundFont",
         {"render", good, "1", "--soundfont", text, "-o", "text.wav"},
         {},
         1,
         "qvt: cannot load the SoundFont " + text + ": it is not a SoundFont (an SF2 or SF3 file)"},
        {"no SoundFont",
         {"render", good, "1", "-o", "none.wav"},
         {{"QVT_SOUNDFONT", dir.file("none.sf2")}},
         1,
         "qvt: no SoundFont found (looked for: " + dir.file("none.sf2") +
             "); install fluid-soundfont-gm, or name a SoundFont with --soundfont or "
             "QVT_SOUNDFONT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options = soundOptions();
        options.env["QVT_AUDIO_FILE_PACE"] = "fast";
        for (const auto& [name, value] : c.env) options.env[name] = value;
        const Result r = runQvt(c.args, options);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::vector<std::string> lines = r.errLines();
        if (c.said.find("there are: ") != std::string::npos) {
            // FluidSynth's own outputs follow ours.
            ASSERT_EQ(lines.size(), 1u) << r.err;
            EXPECT_EQ(lines[0].substr(0, c.said.size()), c.said);
        } else {
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.said), lines.end()) << r.err;
        }
        // No library speaks before us, and no temporary file is spoken of.
        if (c.status != 0) {
            EXPECT_EQ(lines.size(), c.args[0] == "pack" ? 2u : 1u) << r.err;
        }
        EXPECT_EQ(r.err.find("temporary"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir.file("out.qvt")));
}

// A folder given for one song takes it under the name --all gives it, as extract does.
TEST_F(QvtSound, RenderOfOneSongIntoAFolder) {
    const std::string good = goodArchive();
    ::mkdir(dir.file("wavs").c_str(), 0700);
    for (const std::string& folder : {std::string("wavs/"), std::string("wavs")}) {
        SCOPED_TRACE(folder);
        const Result r = runQvt({"render", "-f", good, "1", "-o", folder}, soundOptions());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.outLines(), std::vector<std::string>{"wavs/good_1.wav"});
    }
    EXPECT_EQ(filesIn(dir.file("wavs")), std::vector<std::string>{"good_1.wav"});
    EXPECT_GT(peak(wavSamples(ScratchDir::read(dir.file("wavs/good_1.wav")))), 1000);
}

// The status lines drawn on a terminal: each redraw from its "\r" up to the next, with the
// clearing to the end of the line taken off.
std::vector<std::string> statusDraws(const std::string& screen) {
    std::vector<std::string> draws;
    for (size_t at = screen.find('\r'); at != std::string::npos;) {
        const size_t next = screen.find_first_of("\r\n", at + 1);
        std::string draw = screen.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        const size_t clear = draw.find("\033[K");
        if (clear != std::string::npos) draw.erase(clear);
        if (draw.rfind("Song ", 0) == 0) draws.push_back(draw);
        at = next == std::string::npos ? next : screen.find('\r', next);
    }
    return draws;
}

// On a narrow terminal the status line is cut to its width, never wrapped, and when the
// terminal is resized the next line fits the new width at once.
TEST_F(QvtSound, PlayStatusLineFitsTheTerminalAsItIsResized) {
    const std::string name = "A very long song name, " + std::string(60, 'x') + " and more";
    const std::string archive = dir.write("n.qvt", archiveOf({song(12, name)}));  // 6 s
    int terminal = -1;
    int status = -1;
    long drawsBeforeResize = -1;
    const std::string screen = runQvtOnTerminal(
        {"play", archive}, soundOptions().env,
        [&](const std::string& shown) {
            const long draws = long(statusDraws(shown).size());
            if (drawsBeforeResize < 0 && draws > 0) {
                winsize size{};
                size.ws_row = 40;
                size.ws_col = 30;
                ioctl(terminal, TIOCSWINSZ, &size);
                drawsBeforeResize = draws;
            }
            // Two draws after the resize: the first of them may have been under way.
            return std::string(drawsBeforeResize > 0 && draws >= drawsBeforeResize + 2 ? "q" : "");
        },
        status, 50, &terminal);
    EXPECT_EQ(status, 0) << screen;
    const std::vector<std::string> draws = statusDraws(screen);
    ASSERT_GE(draws.size(), 3u) << screen;
    // One column stays free: 49 of 50, then 29 of 30.
    EXPECT_TRUE(std::regex_match(draws.front(),
                                 std::regex("Song 1/1  0:0[0-6] / 0:06  " + name.substr(0, 26))))
        << draws.front();
    EXPECT_TRUE(std::regex_match(draws.back(), std::regex("Song 1/1  0:0[0-6] / 0:06  A very")))
        << draws.back();
    for (const std::string& draw : draws) EXPECT_LT(draw.size(), 50u) << draw;
    // Nothing wrapped: the status line is one line, ended once.
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 1) << screen;
}

// Without --continuous the songs do not wrap: n on the last song ends as its end does, and p on
// the first starts it again.
TEST_F(QvtSound, PlayKeysStopAtTheEndsWithoutContinuousPlay) {
    const std::string archive = dir.write("k.qvt", archiveOf({song(12, "One"), song(12, "Two")}));
    int status = -1;
    bool pressed = false;
    const std::string last = runQvtOnTerminal(
        {"play", archive, "2"}, soundOptions().env,
        [&](const std::string& shown) {
            if (pressed || statusDraws(shown).empty()) return std::string();
            pressed = true;
            return std::string("n");
        },
        status);
    EXPECT_EQ(status, 0) << last;
    for (const std::string& draw : statusDraws(last)) EXPECT_EQ(draw.substr(0, 8), "Song 2/2");

    bool again = false;
    const std::string first = runQvtOnTerminal(
        {"play", archive, "1"}, soundOptions().env,
        [&](const std::string& shown) {
            if (statusDraws(shown).empty()) return std::string();
            if (!again) {
                again = true;
                return std::string("p");
            }
            // The first song started anew on a line of its own: enough.
            const size_t ended = shown.find('\n');
            return std::string(
                ended != std::string::npos && !statusDraws(shown.substr(ended)).empty() ? "q" : "");
        },
        status);
    EXPECT_EQ(status, 0) << first;
    const std::vector<std::string> draws = statusDraws(first);
    const size_t ended = first.find('\n');
    ASSERT_NE(ended, std::string::npos) << first;
    EXPECT_FALSE(statusDraws(first.substr(ended)).empty()) << first;
    for (const std::string& draw : draws) EXPECT_EQ(draw.substr(0, 8), "Song 1/2");
}

TEST_F(QvtSound, ContinuousPlayWrapsAroundUntilInterrupted) {
    const std::string archive =
        dir.write("c.qvt", archiveOf({song(1, "One"), broken, song(1, "Three")}));
    RunOptions options = soundOptions();
    bool sent = false;
    options.onOutput = [&sent](const std::string& out, pid_t child) {
        // Song 1, past the broken song 2 to song 3, then song 1 again: then Ctrl+C.
        const size_t first = out.find("Song 1/3");
        if (!sent && first != std::string::npos &&
            out.find("Song 1/3", first + 1) != std::string::npos) {
            kill(child, SIGINT);
            sent = true;
        }
    };
    const Result r = runQvt({"play", "--continuous", archive}, options);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(r.outLines(),
              (std::vector<std::string>{"Song 1/3  0:01  One", "Song 3/3  0:01  Three",
                                        "Song 1/3  0:01  One"}));
    EXPECT_NE(r.err.find("song 2: " + readerMessage(broken)), std::string::npos) << r.err;
}

}  // namespace
