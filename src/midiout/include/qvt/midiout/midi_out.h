#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qvt/core/midi_file.h"
#include "qvt/device/sequencer_device.h"
#include "qvt/playback/engine_device.h"
#include "qvt/playback/song_play.h"

// The MIDI output: songs sent to another synthesizer or a sound module through JACK MIDI ports
// of the program's own, "qvtplayer:port-a" and "qvtplayer:port-b" (a song's second port, FF 21),
// instead of being played on FluidSynth. Nothing here links FluidSynth or a sound server.
//
// Threads, as in the synthesizer's engine (synth_engine.h), with JACK's process thread as the
// audio thread: the controlling thread calls every member and posts commands to the process
// thread through the same handover; the process thread runs the same scheduler and renderer,
// whose target writes each event into the port's buffer at its frame of JACK's cycle; the
// notifier thread tells of ends. JACK's own thread calls the shutdown callback, which only sets
// a flag.

namespace qvt {

// Which reset goes out before every song.
enum class MidiReset {
    Auto,  // the song's own when it starts with one; else GS or XG when its messages are of
           // that family; else General MIDI System On
    Gm,
    Gs,
    Xg,
    None,
};

// "auto", "gm", "gs", "xg", "none"; nullopt for anything else.
std::optional<MidiReset> parseMidiReset(const std::string& text);

// Where the ports go, and how.
struct MidiOutOptions {
    std::string portA;  // a JACK MIDI input port to connect port A to; empty: left unconnected
    std::string portB;
    MidiReset reset = MidiReset::Auto;
    std::string clientName = "qvtplayer";
    // A JACK server's name (as jackd -n); empty: the default one (JACK_DEFAULT_SERVER).
    std::string serverName;

    // "jack", "jack:PORT" (port A to PORT) or "jack:PORT-A,PORT-B". Throws qvt::Error
    // (UnknownMidiOut) for anything else.
    static MidiOutOptions fromTarget(const std::string& target);
    // From QVT_MIDI_OUT and QVT_MIDI_RESET; nullopt when QVT_MIDI_OUT is not set (the
    // synthesizer plays). Throws as fromTarget(), and UnknownMidiReset.
    static std::optional<MidiOutOptions> fromEnvironment();
};

// The JACK server's MIDI input ports (those a player can send to), other than this program's own.
// Throws qvt::Error (JackUnreachable) when no server answers.
std::vector<std::string> jackMidiInputPorts(const std::string& serverName = {});

// The MIDI output's engine: the JACK client with its two ports, opened by waitUntilReady() and
// again after the server went away. Its members are for one controlling thread.
class MidiOutEngine {
public:
    explicit MidiOutEngine(MidiOutOptions options);
    ~MidiOutEngine();  // silences the module (the panic) before it lets the ports go
    MidiOutEngine(const MidiOutEngine&) = delete;
    MidiOutEngine& operator=(const MidiOutEngine&) = delete;

    // Connects to the JACK server, makes the ports and connects them as asked. Throws
    // qvt::Error: JackUnreachable, JackPortMissing, JackConnectFailed, JackClientFailed.
    void waitUntilReady();

    // As SynthEngine::start(): `song` as the module is to hear it (songForModule()), from the
    // next cycle, or exactly at the end of a song that has reported its end; the panic first
    // when something played. Throws qvt::Error (JackServerGone, AudioOutputStopped).
    bool start(std::shared_ptr<const MidiSong> song, std::function<void()> onEnded,
               const PlayOptions& options = {});
    // The panic: sustain off, all notes off and all sound off on every channel of both ports.
    void stop();
    bool seek(double seconds);
    uint64_t seekCount() const;
    bool playing() const;
    bool sounding() const;
    double position() const;
    void setRate(double rate);
    double rate() const;
    // Universal master volume, the song's own scaled by it; 0 to 1.
    void setVolume(double volume);
    double volume() const;

    // The server went away (or stopped answering) since the client was opened.
    bool serverGone() const;
    // JackServerGone once after the server went away under a play; nullopt otherwise.
    std::optional<Error> takeFailure();
    int sampleRate() const;
    const MidiOutOptions& options() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The MIDI output's engine of a MidiOutDevice, made before the device and gone after it.
struct MidiOutEngineHolder {
    explicit MidiOutEngineHolder(MidiOutOptions options) : ownEngine(std::move(options)) {}
    MidiOutEngine ownEngine;
};

// The sequencer device of the window and of the media controls on the MIDI output: songs are
// read by our own reader, made ready for the module (songForModule()) as they open, and played
// by an engine of its own. Should the server go away while a song plays, the play ends as at its
// end; the next open() says why (the engine's errors).
class MidiOutDevice : private MidiOutEngineHolder, public EngineDevice<MidiOutEngine> {
public:
    explicit MidiOutDevice(MidiOutOptions options)
        : MidiOutEngineHolder(std::move(options)), EngineDevice(ownEngine) {}

    std::optional<Error> takeFailure() override { return engine().takeFailure(); }

protected:
    std::shared_ptr<const MidiSong> prepared(std::shared_ptr<const MidiSong> song) override;
};

// `song` as it goes to a module: the reset `policy` asks for at its start, then the pause a
// module needs after a reset (kResetPauseUs), and every system exclusive message given the time a
// MIDI cable takes to carry it (kCableBytesPerSecond), the later events moved on by as much.
std::shared_ptr<const MidiSong> songForModule(const MidiSong& song, MidiReset policy);

// How long a module is left alone after a reset: GS and XG modules need about 50 ms to take one,
// and 60 ms leaves a margin for the slower ones.
constexpr int64_t kResetPauseUs = 60000;
// What a MIDI cable carries: 31250 baud, 10 bits a byte.
constexpr int kCableBytesPerSecond = 3125;

}  // namespace qvt
