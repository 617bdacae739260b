// Writes the demo song archive: four public-domain tunes, arranged for this program.
//
//   make_demo OUTPUT.qvt
//
// Every song is read back through the MIDI reader and the archive through the archive reader, so a
// mistake in the tunes or the writer shows up here rather than in the player.

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "qvt/core/error.h"
#include "qvt/core/midi_file.h"
#include "qvt/core/midi_writer.h"
#include "qvt/core/song_archive.h"
#include "qvt/core/temp_file.h"

namespace {

using qvt::TrackBuilder;
using qvt::WriterEvent;
using Track = std::vector<WriterEvent>;

constexpr int kQuarter = 480;
constexpr int kBar = 4 * kQuarter;

struct Note {
    std::vector<int> keys;  // empty for a rest
    int length = 0;
};

int duration(const std::string& token, size_t& i) {
    int length = 0;
    switch (i < token.size() ? token[i] : '\0') {
        case 'w':
            length = 4 * kQuarter;
            break;
        case 'h':
            length = 2 * kQuarter;
            break;
        case 'q':
            length = kQuarter;
            break;
        case 'e':
            length = kQuarter / 2;
            break;
        case 's':
            length = kQuarter / 4;
            break;
        default:
            throw std::invalid_argument("no duration in \"" + token + "\"");
    }
    ++i;
    if (i < token.size() && token[i] == '.') {
        length += length / 2;
        ++i;
    }
    return length;
}

int pitch(const std::string& token, size_t& i) {
    static const int kSteps[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    const char name = token[i];
    if (name < 'A' || name > 'G') throw std::invalid_argument("bad note \"" + token + "\"");
    int key = kSteps[name - 'A'];
    ++i;
    if (i < token.size() && (token[i] == '#' || token[i] == 'b')) key += token[i++] == '#' ? 1 : -1;
    if (i >= token.size() || token[i] < '0' || token[i] > '8')
        throw std::invalid_argument("no octave in \"" + token + "\"");
    return key + 12 * (token[i++] - '0' + 1);  // C4 is 60
}

// Notes written as "C4q", "F#4e.", "r h" for a rest, "C4+E4+G4h" for a chord.
std::vector<Note> tune(const std::string& text) {
    std::vector<Note> notes;
    size_t start = 0;
    while ((start = text.find_first_not_of(" \n|", start)) != std::string::npos) {
        const size_t end = std::min(text.find_first_of(" \n|", start), text.size());
        const std::string token = text.substr(start, end - start);
        start = end;
        Note note;
        size_t i = 0;
        if (token[0] == 'r') {
            ++i;
        } else {
            note.keys.push_back(pitch(token, i));
            while (i < token.size() && token[i] == '+') note.keys.push_back(pitch(token, ++i));
        }
        note.length = duration(token, i);
        if (i != token.size()) throw std::invalid_argument("bad token \"" + token + "\"");
        notes.push_back(note);
    }
    return notes;
}

// Plays the notes from tick on; each sounds for most of its length, so repeated notes are heard
// as two. Returns the tick after the last note.
// A part may be doubled in unison on a second channel (`twin`, or -1 for none): through
// FluidSynth's default gain a solo tune at full velocity peaks about 13 dB below full scale, and
// the same voice twice, started together, adds 6 dB where no controller can.
uint64_t play(TrackBuilder& track, uint64_t tick, const std::vector<Note>& notes, int channel,
              int velocity, int transpose = 0, int twin = -1) {
    for (const Note& n : notes) {
        for (int key : n.keys) {
            for (int c : {channel, twin})
                if (c >= 0)
                    track.note(tick, uint64_t(n.length) * 9 / 10, c, key + transpose, velocity);
        }
        tick += uint64_t(n.length);
    }
    return tick;
}

// Program, full channel volume and pan for the channel and its twin, if any.
TrackBuilder& setUp(TrackBuilder& track, int channel, int program, int pan, int twin = -1) {
    for (int c : {channel, twin}) {
        if (c < 0) continue;
        track.add(0, WriterEvent::programChange(0, c, program))
            .add(0, WriterEvent::controlChange(0, c, 7, 127))
            .add(0, WriterEvent::controlChange(0, c, 10, pan));
    }
    return track;
}

TrackBuilder instrument(const std::string& name, int channel, int program, int pan = 64,
                        int twin = -1) {
    TrackBuilder track;
    track.add(0, WriterEvent::trackName(0, name));
    setUp(track, channel, program, pan, twin);
    return track;
}

TrackBuilder conductor(const std::string& title, uint32_t usPerQuarter, int numerator,
                       int denominatorPower) {
    TrackBuilder track;
    track.add(0, WriterEvent::trackName(0, title))
        .add(0, WriterEvent::text(0, 0x02, "Public domain; arranged for QVT Player"))
        .add(0, WriterEvent::timeSignature(0, numerator, denominatorPower))
        .add(0, WriterEvent::tempo(0, usPerQuarter));
    return track;
}

// Twinkle, Twinkle, Little Star: format 0, piano over a walking bass, GM reset first.
std::vector<uint8_t> twinkle() {
    const std::string verse = "C4q C4q G4q G4q | A4q A4q G4h | F4q F4q E4q E4q | D4q D4q C4h";
    const std::string middle = "G4q G4q F4q F4q | E4q E4q D4h";
    const std::string home = "C3h C3h | F2h C3h | F2h C3h | G2h C3h";
    const std::string away = "C3h F2h | C3h G2h";

    TrackBuilder track;
    track.add(0, WriterEvent::sysEx(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}))
        .add(0, WriterEvent::trackName(0, "Twinkle, Twinkle, Little Star"))
        .add(0, WriterEvent::timeSignature(0, 4, 2))
        .add(0, WriterEvent::tempo(0, 600000));
    setUp(track, 0, 0, 64, 2);
    setUp(track, 1, 32, 64, 3);
    uint64_t tick =
        play(track, 0, tune(verse + " " + middle + " " + middle + " " + verse), 0, 127, 12, 2);
    play(track, 0, tune(home + " " + away + " " + away + " " + home), 1, 120, 0, 3);
    return qvt::writeMidiFile(0, kQuarter, {track.build(tick)});
}

// Ode to Joy: melody, string chords and cello, slowing down over the last two bars.
std::vector<uint8_t> odeToJoy() {
    const std::string a = "E4q E4q F4q G4q | G4q F4q E4q D4q | C4q C4q D4q E4q |";
    const std::string melody = a + " E4q. D4e D4h " + a + " D4q. C4e C4h" +
                               " D4q D4q E4q C4q | D4q E4e F4e E4q C4q | D4q E4e F4e E4q D4q |"
                               " C4q D4q G3h " +
                               a + " D4q. C4e C4h";
    // One chord per half bar, C or G, for the strings and the cello.
    std::string chords;
    std::string bass;
    for (const char* bar : {"CC", "GG", "CC", "CG", "CC", "GG", "CC", "GC", "GC", "GC", "GG", "CG",
                            "CC", "GG", "CC", "GC"}) {
        for (const char* half = bar; *half; ++half) {
            chords += *half == 'C' ? "C4+E4+G4h " : "B3+D4+G4h ";
            bass += *half == 'C' ? "C3h " : "G2h ";
        }
    }

    TrackBuilder tempo = conductor("Ode to Joy", 500000, 4, 2);
    tempo.add(14 * kBar, WriterEvent::tempo(0, 600000))
        .add(15 * kBar, WriterEvent::tempo(0, 750000));
    TrackBuilder violin = instrument("Violin", 0, 40, 54, 3);
    TrackBuilder strings = instrument("Strings", 1, 48, 74, 4);
    TrackBuilder cello = instrument("Cello", 2, 42, 84, 5);
    const uint64_t end = play(violin, 0, tune(melody), 0, 127, 12, 3);
    play(strings, 0, tune(chords), 1, 90, 0, 4);
    play(cello, 0, tune(bass), 2, 110, 0, 5);
    return qvt::writeMidiFile(
        1, kQuarter, {tempo.build(end), violin.build(end), strings.build(end), cello.build(end)});
}

// Frère Jacques as a round: four voices, each entering two bars after the previous one and
// singing the tune twice.
std::vector<uint8_t> frereJacques() {
    const std::string verse =
        "C4q D4q E4q C4q | C4q D4q E4q C4q | E4q F4q G4h | E4q F4q G4h |"
        " G4e A4e G4e F4e E4q C4q | G4e A4e G4e F4e E4q C4q | C4q G3q C4h | C4q G3q C4h";
    const std::vector<Note> notes = tune(verse + " " + verse);
    struct Voice {
        const char* name;
        int program;
        int transpose;
        int pan;
    };
    const Voice voices[] = {{"Flute", 73, 12, 40},
                            {"Oboe", 68, 0, 88},
                            {"Clarinet", 71, 0, 56},
                            {"Bassoon", 70, -12, 72}};

    std::vector<TrackBuilder> builders;
    uint64_t end = 0;
    for (int v = 0; v < 4; ++v) {
        TrackBuilder track = instrument(voices[v].name, v, voices[v].program, voices[v].pan);
        end = play(track, uint64_t(v) * 2 * kBar, notes, v, 127, voices[v].transpose);
        builders.push_back(std::move(track));
    }
    std::vector<Track> tracks{conductor("Frère Jacques (round)", 400000, 4, 2).build(end)};
    for (const TrackBuilder& b : builders) tracks.push_back(b.build(end));
    return qvt::writeMidiFile(1, kQuarter, tracks);
}

// Greensleeves in 6/8: recorder over an arpeggiated nylon guitar.
std::vector<uint8_t> greensleeves() {
    const std::string verse =
        "C5q D5e E5e. F5s E5e | D5q B4e G4e. A4s B4e | C5q A4e A4e. G#4s A4e | B4q G#4e E4q A4e |"
        " C5q D5e E5e. F5s E5e | D5q B4e G4e. A4s B4e | C5e. B4s A4e G#4e. F#4s G#4e | A4h. |";
    const std::string chorus =
        " G5q. G5e. F#5s E5e | D5q B4e G4e. A4s B4e | C5q A4e A4e. G#4s A4e | B4q G#4e E4q. |"
        " G5q. G5e. F#5s E5e | D5q B4e G4e. A4s B4e | C5e. B4s A4e G#4e. F#4s G#4e | A4h.";
    const int pickup = kQuarter / 2;
    const int bar = 3 * kQuarter;

    TrackBuilder tempo = conductor("Greensleeves", 750000, 6, 3);
    TrackBuilder recorder = instrument("Recorder", 0, 74, 52, 2);
    TrackBuilder guitar = instrument("Nylon guitar", 1, 24, 76);
    const uint64_t end = play(recorder, 0, tune("A4e " + verse + chorus), 0, 127, 0, 2);

    // Broken chords, each tone left ringing to the end of its chord.
    struct Chord {
        int root;  // in the bass octave
        bool minor;
    };
    const Chord am{45, true}, g{43, false}, e{40, false}, c{48, false};
    const std::vector<std::vector<Chord>> bars = {{am}, {g}, {am}, {e}, {am}, {g}, {am, e}, {am},
                                                  {c},  {g}, {am}, {e}, {c},  {g}, {am, e}, {am}};
    const int pattern[] = {0, 7, 12 + 3, 12, 12 + 3, 7};  // third added below
    uint64_t tick = pickup;
    for (const auto& chords : bars) {
        const int eighths = 6 / int(chords.size());
        for (const Chord& ch : chords) {
            const uint64_t chordEnd = tick + uint64_t(eighths) * (kQuarter / 2);
            for (int i = 0; i < eighths; ++i) {
                int offset = pattern[i];
                if (offset == 15 && !ch.minor) offset = 16;
                const uint64_t at = tick + uint64_t(i) * (kQuarter / 2);
                guitar.note(at, chordEnd - at - 10, 1, ch.root + offset, i == 0 ? 127 : 115);
            }
            tick = chordEnd;
        }
    }
    if (tick != end || end != uint64_t(pickup + 16 * bar))
        throw std::logic_error("Greensleeves: melody and guitar differ in length");
    return qvt::writeMidiFile(1, kQuarter,
                              {tempo.build(end), recorder.build(end), guitar.build(end)});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.qvt\n", argv[0]);
        return 2;
    }
    try {
        const std::vector<std::vector<uint8_t>> songs = {twinkle(), odeToJoy(), frereJacques(),
                                                         greensleeves()};
        std::vector<qvt::SongEntry> table(songs.size());
        uint32_t offset = uint32_t(qvt::encodeSongTable(table).size());
        for (size_t i = 0; i < songs.size(); ++i) {
            const qvt::MidiSong song = qvt::parseMidiFile(songs[i]);
            std::printf("%zu: %s, %.1f s, %zu events, %zu bytes\n", i + 1,
                        song.firstTrackName.c_str(), double(song.lengthUs) / 1e6,
                        song.events.size(), songs[i].size());
            table[i].offset = offset;
            table[i].size = uint32_t(songs[i].size());
            offset += table[i].size;
        }

        qvt::ReplacingFile out(argv[1]);
        const std::vector<uint8_t> index = qvt::encodeSongTable(table);
        out.write(index.data(), index.size());
        for (const auto& song : songs) out.write(song.data(), song.size());
        out.commit();

        const auto stream = qvt::ArchiveStream::open(argv[1]);
        if (qvt::readSongTable(*stream).size() != songs.size())
            throw std::logic_error("the archive does not read back");
        std::printf("wrote %s (%u bytes)\n", argv[1], offset);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
