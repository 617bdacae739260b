// render: a song rendered offline by the player's scheduler and synthesizer settings into an
// audio file, as fast as the machine allows.

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "archive_io.h"
#include "commands.h"
#include "error.h"
#include "fluid_target.h"
#include "interrupt.h"
#include "naming.h"
#include "offline_render.h"
#include "progress.h"
#include "synth_engine.h"

namespace qvt::cli {

namespace {

std::string lowerExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

int runRender(const ParsedArgs& args) {
    const std::vector<std::string>& pos = args.positional();
    const int number = parseSongNumber(pos[1]);
    std::string output = args.value("output");
    const std::string soundFontOption = args.value("soundfont");
    if (output.empty()) {
        const std::string name = proposedMidiName(pos[0], number);
        output = name.substr(0, name.size() - 4) + ".wav";
    }
    const std::string type = lowerExtension(output);
    if (type != "wav" && type != "flac")
        throw UsageError("the output must end in .wav or .flac: " + output);
    const AudioFileFormat format = type == "flac" ? AudioFileFormat::Flac : AudioFileFormat::Wav;
    installInterruptHandler();

    const OpenArchive archive = openArchive(pos[0]);

    const std::shared_ptr<const MidiSong> song = readArchivedSong(archive, number);
    if (!args.has("force") && pathExists(output))
        throw Error(Error::Kind::Open, output + " already exists (use --force to replace it)");
    const std::string soundFont = findSoundFont(
        soundFontOption.empty() ? EngineOptions::fromEnvironment().soundFont : soundFontOption);
    if (!canWriteAudioFile(format))
        throw Error(Error::Kind::Format, "this FluidSynth cannot write ." + type + " files");

    std::optional<Progress> progress;
    const auto onProgress = [&](int64_t done, int64_t total) {
        if (pendingSignal() != 0) return false;
        if (!progress)
            progress.emplace("Rendering song " + std::to_string(number), uint64_t(total));
        progress->update(uint64_t(done));
        return true;
    };
    bool complete = false;
    try {
        complete = renderSongToFile(*song, output, format, soundFont, onProgress);
    } catch (const Error& e) {
        if (e.kind() != Error::Kind::Io) throw;
        const std::string message = e.what();
        const size_t reason = message.find(": ");
        throw Error(
            Error::Kind::Io,
            "cannot write " + output + (reason == std::string::npos ? "" : message.substr(reason)));
    }
    if (!complete) throw Interrupted(pendingSignal());
    if (progress) progress->finish();
    std::printf("%s\n", output.c_str());
    return kExitOk;
}

}  // namespace

Command renderCommand() {
    return {
        "render",
        "render a song to a WAV or FLAC file, faster than real time",
        "Usage: qvt render [-f] ARCHIVE N [-o FILE.wav|FILE.flac] [--soundfont FILE]\n"
        "\n"
        "Renders song N of ARCHIVE offline with the player's scheduler, synthesizer settings\n"
        "and SoundFont, into a 44.1 kHz 16-bit stereo WAV or FLAC file (chosen by the file's\n"
        "extension). The song ends at its last event; its notes then ring out for at most two\n"
        "seconds. The file is written beside the target under a temporary name and renamed\n"
        "when complete.\n"
        "\n"
        "  -o, --output FILE   the audio file (default: ARCHIVE_N.wav in the current folder)\n"
        "  --soundfont FILE    the SoundFont (default: $QVT_SOUNDFONT, else the system's\n"
        "                      General MIDI SoundFont, as the player)\n"
        "  -f, --force         replace FILE if it exists\n"
        "\n"
        "Exit status: 0 when the file was written, 1 when the song is broken, the SoundFont\n"
        "cannot be loaded, FILE exists or a write fails, 2 for bad usage, 130 when interrupted.\n",
        {{"output", 'o', true}, {"force", 'f', false}, {"soundfont", '\0', true}},
        2,
        2,
        runRender};
}

}  // namespace qvt::cli
