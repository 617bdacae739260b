#!/usr/bin/env python3
"""Helpers of bench/module_sound.sh: songs that speak to a sound module beyond General MIDI, each
with a reference that plays the same notes in plain General MIDI, and their comparison.

  module_songs.py songs DIR              writes NAME.mid and NAME-ref.mid into DIR for each row
                                         (and NAME-dry.mid, the notes without the effect, for the
                                         effect rows) and prints one line a row: NAME, MEASURE and
                                         what the song uses, separated by tabs
  module_songs.py compare SONG.wav REF.wav MEASURE [DRY.wav]
                                         prints, by MEASURE:
                                         corr    "corr C", the correlation of the mono mixes,
                                                 sample by sample from time 0
                                         level   "level L", RMS of SONG over RMS of REF
                                         db      "D dB", the same in decibels
                                         pan     "pan D dB", SONG's left-to-right balance less REF's
                                         effect  "wet D dB", the energy of SONG less DRY over that
                                                 of REF less DRY (the effect's sound)
                                         cents   "C cents", the pitch of SONG's held note against
                                                 REF's
                                         silence "peak P", SONG's largest sample (of 32767)
                                         or "silent" when a render holds no sound
  module_songs.py wetness DIR            writes NAME.mid and NAME-dry.mid (the same with CC91 0)
                                         for piano, strings and flute at sends 40 and 127 and
                                         prints one line each: NAME and what it is
  module_songs.py wetdry WET.wav DRY.wav prints "D dB", the energy of WET less DRY over DRY's
"""
import array
import math
import operator
import os
import struct
import sys
import wave

from sound_tools import RATE, vlq

# Every song and reference: 1 ms per tick (600 ticks per quarter, 600000 us per quarter), set-up
# messages in the first 60 ms, notes from 200 ms in 250 ms steps, the end at END_MS.
STEP = 250
FIRST = 200
STEPS = 24
END_MS = FIRST + STEPS * STEP + 300

MELODY = [60, 64, 67, 72, 71, 67, 64, 62, 60, 65, 69, 72, 74, 72, 69, 65,
          67, 71, 74, 79, 77, 74, 71, 67]
COUNTER = [48, 55, 52, 55, 53, 57, 53, 57, 55, 59, 55, 59, 48, 55, 52, 55,
           53, 57, 60, 57, 55, 59, 62, 59]


# --- messages ----------------------------------------------------------------------------------

def roland(address, data):
    """A GS data set (DT1) to device 0x10, with its checksum."""
    body = list(address) + list(data)
    checksum = (128 - sum(body) % 128) % 128
    return bytes([0xF0, 0x41, 0x10, 0x42, 0x12] + body + [checksum, 0xF7])


GS_RESET = roland([0x40, 0x00, 0x7F], [0x00])
XG_ON = bytes([0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7])
GM2_ON = bytes([0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7])
# GS parts 1-9 sit at 40 11..19, part 10 at 40 10, parts 11-16 at 40 1A..1F.
GS_PART11_RHYTHM = roland([0x40, 0x1A, 0x15], [0x02])
GS_PART11_NORMAL = roland([0x40, 0x1A, 0x15], [0x00])
GS_MASTER_VOLUME_32 = roland([0x40, 0x00, 0x04], [0x20])
MASTER_VOLUME_32 = bytes([0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x20, 0xF7])
COARSE_TUNE_UP_2 = bytes([0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0x42, 0xF7])
FINE_TUNE_UP_50 = bytes([0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x00, 0x60, 0xF7])


def sysex(at, message):
    """A sysex event: F0, the length, then the message without its F0."""
    return (at, b"\xF0" + vlq(len(message) - 1) + message[1:])


def meta(at, kind, data):
    return (at, bytes([0xFF, kind]) + vlq(len(data)) + bytes(data))


def cc(at, ch, number, value):
    return (at, bytes([0xB0 | ch, number, value]))


def program(at, ch, number, bank=None):
    ev = [] if bank is None else [cc(at, ch, 0, bank)]
    return ev + [(at, bytes([0xC0 | ch, number]))]


def dry(ch):
    # Steady and free of effects, after whatever the set-up messages reset.
    return [cc(60, ch, 7, 100), cc(60, ch, 11, 127), cc(60, ch, 10, 64),
            cc(60, ch, 91, 0), cc(60, ch, 93, 0)]


def notes(ch, keys, velocity=100, length=220, transpose=0):
    ev = []
    for i, key in enumerate(keys):
        at = FIRST + i * STEP
        ev.append((at, bytes([0x90 | ch, key + transpose, velocity])))
        ev.append((at + length, bytes([0x90 | ch, key + transpose, 0])))
    return ev


def drums(ch):
    # Kick on the beat, snare on the off-beat, closed hi-hat on every step.
    ev = []
    for i in range(STEPS):
        at = FIRST + i * STEP
        keys = [42] + ([36] if i % 4 == 0 else []) + ([38] if i % 4 == 2 else [])
        for key in keys:
            ev.append((at, bytes([0x90 | ch, key, 110])))
            ev.append((at + 100, bytes([0x90 | ch, key, 0])))
    return ev


# --- files -------------------------------------------------------------------------------------

def track(events, running=False):
    """A track chunk. Events: (ms, bytes) kept in order at equal times. With running, a channel
    message whose status equals the last one's goes without it; stray system bytes (F1-F6,
    F8-FE) leave that status in force, sysex and meta events end it."""
    body = bytearray()
    now = 0
    last = 0
    for at, data in sorted(events, key=lambda e: e[0]):
        status = data[0]
        if status < 0xF0:
            if running and status == last:
                data = data[1:]
            last = status
        elif status in (0xF0, 0xF7, 0xFF):
            last = 0
        body += vlq(at - now) + data
        now = at
    body += vlq(max(0, END_MS - now)) + b"\xFF\x2F\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + bytes(body)


def smf(*tracks):
    """Format 1: a tempo track, then the given tracks."""
    tempo = track([(0, b"\xFF\x51\x03\x09\x27\xC0")])
    return (b"MThd" + struct.pack(">IHHH", 6, 1, 1 + len(tracks), 600) + tempo
            + b"".join(tracks))


def song_rows():
    """(name, measure, what the song uses, song, reference) for each row."""
    rows = []
    reference_drums = smf(track(program(20, 9, 0) + dry(9) + drums(9)))
    melody = program(20, 0, 0) + dry(0) + notes(0, MELODY)

    rows.append(("gs-drums", "corr", "GS reset, part 11 rhythm part, drums on ch 11",
                 smf(track([sysex(0, GS_RESET), sysex(20, GS_PART11_RHYTHM)]
                           + program(40, 10, 0) + dry(10) + drums(10))),
                 reference_drums))
    rows.append(("xg-drums", "corr", "XG system on, bank 127 on ch 11, drums there",
                 smf(track([sysex(0, XG_ON)] + program(20, 10, 0, bank=127) + dry(10)
                           + drums(10))),
                 reference_drums))
    rows.append(("gs-volume", "level", "GS master volume 32/127, melody",
                 smf(track([sysex(0, GS_MASTER_VOLUME_32)] + melody)),
                 smf(track(melody))))
    rows.append(("volume", "level", "universal master volume 32/127, melody",
                 smf(track([sysex(0, MASTER_VOLUME_32)] + melody)),
                 smf(track(melody))))
    piano = program(20, 0, 0) + dry(0) + notes(0, MELODY)
    rows.append(("ports", "corr", "port 0 piano ch 1, port 1 trumpet ch 1",
                 smf(track([meta(0, 0x21, [0])] + piano),
                     track([meta(0, 0x21, [1])] + program(20, 0, 56) + dry(0)
                           + notes(0, COUNTER, velocity=90))),
                 smf(track(piano),
                     track(program(20, 1, 56) + dry(1) + notes(1, COUNTER, velocity=90)))))
    rows.append(("gm2-drums", "corr", "GM2 system on, bank 120 on ch 3, drums there",
                 smf(track([sysex(0, GM2_ON)] + program(20, 2, 0, bank=120) + dry(2)
                           + drums(2))),
                 reference_drums))
    melody11 = program(50, 10, 0) + dry(10) + notes(10, MELODY)
    rows.append(("gs-normal", "corr", "GS part 11 rhythm, then normal, melody on ch 11",
                 smf(track([sysex(0, GS_RESET), sysex(20, GS_PART11_RHYTHM),
                            sysex(40, GS_PART11_NORMAL)] + melody11)),
                 smf(track(melody11))))
    beat = program(20, 9, 0) + dry(9) + drums(9)
    rows.append(("coarse-tune", "corr", "master coarse tuning +2, drums on ch 10",
                 smf(track([sysex(0, COARSE_TUNE_UP_2)] + melody + beat)),
                 smf(track(program(20, 0, 0) + dry(0) + notes(0, MELODY, transpose=2)
                           + beat))))
    # Channel fine tuning (RPN 0/1) +50 cents: data entry 0x60 0x00, then the null RPN.
    rpn = [cc(60, 0, 101, 0), cc(60, 0, 100, 1), cc(60, 0, 6, 0x60), cc(60, 0, 38, 0),
           cc(60, 0, 101, 127), cc(60, 0, 100, 127)]
    rows.append(("fine-tune", "corr", "master fine tuning +50 cents",
                 smf(track([sysex(0, FINE_TUNE_UP_50)] + melody)),
                 smf(track(melody + rpn))))
    # Each stray message stands where an event would, with its own delta time: a clock byte
    # right after every note-on, a song select halfway through every note.
    strays = []
    for i in range(STEPS):
        at = FIRST + i * STEP
        strays += [(at, b"\xF8"), (at + 110, b"\xF3\x01")]
    rows.append(("stray-bytes", "corr", "F8 and F3 01 between events, running status",
                 smf(track(melody + strays, running=True)),
                 smf(track(melody))))
    return rows


def xg(address, data):
    """An XG parameter change to device 0x10."""
    return bytes([0xF0, 0x43, 0x10, 0x4C] + list(address) + list(data) + [0xF7])


def steady(ch):
    # Volume, expression and pan steady; the sends left to the song.
    return [cc(60, ch, 7, 100), cc(60, ch, 11, 127), cc(60, ch, 10, 64)]


def held(ch, shift=0):
    # A flute holding A4 for 800 ms: a steady pitch to measure.
    return program(20, ch, 73) + [(FIRST, bytes([0x90 | ch, 69 + shift, 100])),
                                  (FIRST + 800, bytes([0x90 | ch, 69 + shift, 0]))]


def mix_rows():
    """(name, measure, what the song uses, song, reference, dry) for the module's mix: the
    parts' parameters by system exclusive and the effects' set-up, each against the same in
    plain General MIDI. The songs set their parts up after 60 ms, where steady() sets volume."""
    rows = []
    line = program(20, 0, 0) + steady(0) + notes(0, MELODY)

    def with_sends(reverb=None, chorus=None, ch=0, keys=MELODY):
        ev = program(20, ch, 0) + steady(ch) + notes(ch, keys)
        if reverb is not None:
            ev.append(cc(70, ch, 91, reverb))
        if chorus is not None:
            ev.append(cc(70, ch, 93, chorus))
        return ev

    def part(*messages, at=80):
        return [sysex(at, m) for m in messages]

    dry = smf(track(with_sends(0, 0)))
    rows.append(("gs-level", "db", "GS part level 40 1x 19 = 40 (CC7 40)",
                 smf(track([sysex(0, GS_RESET)] + line + part(roland([0x40, 0x11, 0x19], [40])))),
                 smf(track(line + [cc(80, 0, 7, 40)])), None))
    rows.append(("xg-volume", "db", "XG part volume 08 nn 0B = 40 (CC7 40)",
                 smf(track([sysex(0, XG_ON)] + line + part(xg([0x08, 0x00, 0x0B], [40])))),
                 smf(track(line + [cc(80, 0, 7, 40)])), None))
    rows.append(("gs-pan", "pan", "GS part pan 40 1x 1C = 16 (CC10 16)",
                 smf(track([sysex(0, GS_RESET)] + line + part(roland([0x40, 0x11, 0x1C], [16])))),
                 smf(track(line + [cc(80, 0, 10, 16)])), None))
    rows.append(("xg-pan", "pan", "XG part pan 08 nn 0E = 110 (CC10 110)",
                 smf(track([sysex(0, XG_ON)] + line + part(xg([0x08, 0x00, 0x0E], [110])))),
                 smf(track(line + [cc(80, 0, 10, 110)])), None))
    rows.append(("gs-reverb-send", "effect", "GS reverb send 40 1x 22 = 100 (CC91 100)",
                 smf(track([sysex(0, GS_RESET)] + with_sends(chorus=0)
                           + part(roland([0x40, 0x11, 0x22], [100])))),
                 smf(track(with_sends(100, 0))), dry))
    rows.append(("xg-reverb-send", "effect", "XG reverb send 08 nn 13 = 100 (CC91 100)",
                 smf(track([sysex(0, XG_ON)] + with_sends(chorus=0)
                           + part(xg([0x08, 0x00, 0x13], [100])))),
                 smf(track(with_sends(100, 0))), dry))
    rows.append(("gs-chorus-send", "effect", "GS chorus send 40 1x 21 = 100 (CC93 100)",
                 smf(track([sysex(0, GS_RESET)] + with_sends(reverb=0)
                           + part(roland([0x40, 0x11, 0x21], [100])))),
                 smf(track(with_sends(0, 100))), dry))
    rows.append(("xg-chorus-send", "effect", "XG chorus send 08 nn 12 = 100 (CC93 100)",
                 smf(track([sysex(0, XG_ON)] + with_sends(reverb=0)
                           + part(xg([0x08, 0x00, 0x12], [100])))),
                 smf(track(with_sends(0, 100))), dry))
    rows.append(("gs-key-shift", "cents", "GS key shift 40 1x 16 = +5 (notes +5)",
                 smf(track([sysex(0, GS_RESET)] + held(0) + part(roland([0x40, 0x11, 0x16],
                                                                        [0x45])))),
                 smf(track(held(0, 5))), None))
    rows.append(("xg-note-shift", "cents", "XG note shift 08 nn 08 = -7 (notes -7)",
                 smf(track([sysex(0, XG_ON)] + held(0) + part(xg([0x08, 0x00, 0x08], [0x39])))),
                 smf(track(held(0, -7))), None))
    trumpet = program(20, 0, 56) + steady(0) + notes(0, MELODY)
    rows.append(("gs-tone", "corr", "GS tone number 40 1x 00-01 = 0, 56 (trumpet)",
                 smf(track([sysex(0, GS_RESET)] + line
                           + part(roland([0x40, 0x11, 0x00], [0, 56])))),
                 smf(track(trumpet)), None))
    rows.append(("xg-program", "corr", "XG bank 08 nn 01-02 = 0, program 03 = 56",
                 smf(track([sysex(0, XG_ON)] + line
                           + part(xg([0x08, 0x00, 0x01], [0]), xg([0x08, 0x00, 0x02], [0]),
                                  xg([0x08, 0x00, 0x03], [56])))),
                 smf(track(trumpet)), None))
    both = program(20, 1, 56) + steady(1) + notes(1, MELODY)
    rows.append(("gs-rx", "corr", "GS Rx channel 40 12 02 = ch 1, part 2 a trumpet",
                 smf(track([sysex(0, GS_RESET)] + line + steady(1)
                           + part(roland([0x40, 0x12, 0x02], [0]),
                                  roland([0x40, 0x12, 0x01], [56]), at=40))),
                 smf(track(line + both)), None))
    rows.append(("xg-rx", "corr", "XG Rx channel 08 01 04 = ch 1, program 56",
                 smf(track([sysex(0, XG_ON)] + line + steady(1)
                           + part(xg([0x08, 0x01, 0x04], [0]), xg([0x08, 0x01, 0x03], [56]),
                                  at=40))),
                 smf(track(line + both)), None))
    rows.append(("gs-rx-off", "silence", "GS Rx channel 40 11 02 = off (peak: silent)",
                 smf(track([sysex(0, GS_RESET)] + part(roland([0x40, 0x11, 0x02], [16]), at=40)
                           + line)),
                 smf(track(line)), None))
    rows.append(("cc7-after", "db", "CC7 100 after GS part level 20 (CC7 100)",
                 smf(track([sysex(0, GS_RESET)] + line + part(roland([0x40, 0x11, 0x19], [20]))
                           + [cc(90, 0, 7, 100)])),
                 smf(track(line)), None))
    rows.append(("level-after", "db", "GS part level 20 after CC7 100 (CC7 20)",
                 smf(track([sysex(0, GS_RESET)] + line + part(roland([0x40, 0x11, 0x19], [20]),
                                                               at=90))),
                 smf(track(line + [cc(90, 0, 7, 20)])), None))
    # The defaults: every part sends 40 to the reverb, also with no reset.
    default = smf(track(with_sends(40, 0)))
    rows.append(("default-send", "effect", "no reset, no CC91 (CC91 40)",
                 smf(track(program(20, 0, 0) + steady(0) + notes(0, MELODY))), default, dry))
    rows.append(("gs-default-send", "effect", "GS reset, no CC91 (CC91 40)",
                 smf(track([sysex(0, GS_RESET)] + program(20, 0, 0) + steady(0)
                           + notes(0, MELODY))), default, dry))
    rows.append(("xg-default-send", "effect", "XG System On, no CC91 (CC91 40)",
                 smf(track([sysex(0, XG_ON)] + program(20, 0, 0) + steady(0)
                           + notes(0, MELODY))), default, dry))
    # The effects' set-up: twice the level is twice the send.
    send80 = smf(track(with_sends(80, 0)))
    rows.append(("gs-reverb-level", "effect", "GS reverb level 40 01 33 = 127 (CC91 80)",
                 smf(track([sysex(0, GS_RESET), sysex(40, roland([0x40, 0x01, 0x33], [127]))]
                           + with_sends(40, 0))), send80, dry))
    rows.append(("xg-reverb-return", "effect", "XG reverb return 02 01 0C = 127 (CC91 80)",
                 smf(track([sysex(0, XG_ON), sysex(40, xg([0x02, 0x01, 0x0C], [127]))]
                           + with_sends(40, 0))), send80, dry))
    chorus80 = smf(track(with_sends(0, 80)))
    rows.append(("gs-chorus-level", "effect", "GS chorus level 40 01 3A = 127 (CC93 80)",
                 smf(track([sysex(0, GS_RESET), sysex(40, roland([0x40, 0x01, 0x3A], [127]))]
                           + with_sends(0, 40))), chorus80, dry))
    rows.append(("xg-chorus-return", "effect", "XG chorus return 02 01 2C = 127 (CC93 80)",
                 smf(track([sysex(0, XG_ON), sysex(40, xg([0x02, 0x01, 0x2C], [127]))]
                           + with_sends(0, 40))), chorus80, dry))
    rows.append(("xg-reverb-off", "corr", "XG reverb type 02 01 00 = no effect (CC91 0)",
                 smf(track([sysex(0, XG_ON), sysex(40, xg([0x02, 0x01, 0x00], [0, 0]))]
                           + with_sends(40, 0))), dry, None))
    # Types and times: against the default hall, in the wet sound's energy (a shorter reverb
    # is below 0 dB, a longer one above).
    rows.append(("gs-room", "effect", "GS reverb macro 40 01 30 = Room 1 (vs. Hall 2)",
                 smf(track([sysex(0, GS_RESET), sysex(40, roland([0x40, 0x01, 0x30], [0]))]
                           + with_sends(40, 0))), default, dry))
    rows.append(("gs-time", "effect", "GS reverb time 40 01 34 = 127 (vs. 64)",
                 smf(track([sysex(0, GS_RESET), sysex(40, roland([0x40, 0x01, 0x34], [127]))]
                           + with_sends(40, 0))), default, dry))
    rows.append(("xg-room", "effect", "XG reverb type 02 01 00 = Room 1 (vs. Hall 1)",
                 smf(track([sysex(0, XG_ON), sysex(40, xg([0x02, 0x01, 0x00], [2, 0]))]
                           + with_sends(40, 0))), default, dry))
    rows.append(("gs-reset-effects", "effect", "GS reverb level 127, then GS reset (default)",
                 smf(track([sysex(0, roland([0x40, 0x01, 0x33], [127])),
                            sysex(20, GS_RESET)] + with_sends(40, 0))), default, dry))
    # A rhythm part's key edits, against the same snares without them.
    snares = program(20, 9, 0) + steady(9) + notes(9, [38] * 8, velocity=110, length=100)

    def drum_nrpn(msb, key, value):
        return [cc(80, 9, 99, msb), cc(80, 9, 98, key), cc(80, 9, 6, value)]

    rows.append(("gs-drum-level", "db", "GS NRPN 1A 26 = 32, snare (about -24 dB)",
                 smf(track([sysex(0, GS_RESET)] + snares + drum_nrpn(0x1A, 38, 32))),
                 smf(track([sysex(0, GS_RESET)] + snares)), None))
    rows.append(("xg-drum-level", "db", "XG drum set-up 30 26 02 = 32, snare (about -24 dB)",
                 smf(track([sysex(0, XG_ON)] + snares + part(xg([0x30, 38, 0x02], [32])))),
                 smf(track([sysex(0, XG_ON)] + snares)), None))
    rows.append(("gs-drum-pan", "pan", "GS NRPN 1C 26 = 10, snare (to the left)",
                 smf(track([sysex(0, GS_RESET)] + snares + drum_nrpn(0x1C, 38, 10))),
                 smf(track([sysex(0, GS_RESET)] + snares)), None))
    return rows


def write_songs(folder):
    rows = [row + (None,) for row in song_rows()] + mix_rows()
    for name, measure, label, song, reference, dry in rows:
        for suffix, data in (("", song), ("-ref", reference), ("-dry", dry)):
            if data is None:
                continue
            with open(os.path.join(folder, name + suffix + ".mid"), "wb") as f:
                f.write(data)
        print(f"{name}\t{measure}\t{label}")


# --- comparison --------------------------------------------------------------------------------

def load_channels(path):
    """The samples of a 16-bit WAV file and its number of channels."""
    with wave.open(path) as w:
        if w.getsampwidth() != 2:
            raise SystemExit(f"{path}: the render must be 16-bit")
        channels = w.getnchannels()
        s = array.array("h")
        s.frombytes(w.readframes(w.getnframes()))
    if sys.byteorder == "big":
        s.byteswap()
    return s, channels


def load_mono(path):
    """The sum of the channels of a 16-bit WAV file, as integers."""
    s, channels = load_channels(path)
    mono = s[0::channels]
    for c in range(1, channels):
        mono = array.array("l", map(operator.add, mono, s[c::channels]))
    return array.array("l", mono)


def energy(x):
    return sum(map(operator.mul, x, x))


def decibels(ratio):
    return "-inf" if ratio <= 0 else f"{10 * math.log10(ratio):+.1f}"


def balance(path):
    s, channels = load_channels(path)
    if channels != 2:
        return None
    left, right = energy(s[0::2]), energy(s[1::2])
    return left / right if left > 0 and right > 0 else None


def pitch(x):
    """The fundamental of the held note from 400 to 500 ms, in Hz: the autocorrelation's first
    peak near its highest, refined between samples."""
    start, n = RATE * 4 // 10, RATE // 10
    frame = x[start:start + n]
    r = {}
    for lag in range(RATE // 2000 - 1, RATE // 100 + 2):
        r[lag] = sum(map(operator.mul, frame, x[start + lag:start + lag + n]))
    best = max(r.values())
    for lag in range(RATE // 2000, RATE // 100 + 1):
        a, b, c = r[lag - 1], r[lag], r[lag + 1]
        if b >= 0.9 * best and b >= a and b >= c:
            d = a - 2 * b + c
            return RATE / (lag + (0.5 * (a - c) / d if d else 0))
    return 0


def difference(a, b):
    n = max(len(a), len(b))
    a = a + array.array("l", [0] * (n - len(a)))
    b = b + array.array("l", [0] * (n - len(b)))
    return array.array("l", map(operator.sub, a, b))


def compare(song_path, ref_path, measure, dry_path=None):
    a = load_mono(song_path)
    b = load_mono(ref_path)
    if measure == "effect":
        d = load_mono(dry_path)
        wet, want = energy(difference(a, d)), energy(difference(b, d))
        print("silent" if want == 0 else f"wet {decibels(wet / want)} dB")
        return
    if measure == "silence":
        print(f"peak {max(map(abs, a), default=0)}")
        return
    if measure == "db":
        ea, eb = energy(a), energy(b)
        print("silent" if eb == 0 else f"{decibels(ea / eb)} dB")
        return
    if measure == "pan":
        ba, bb = balance(song_path), balance(ref_path)
        print("silent" if not ba or not bb else f"pan {decibels(ba / bb)} dB")
        return
    if measure == "cents":
        fa, fb = pitch(a), pitch(b)
        print("no pitch" if not fa or not fb else f"{1200 * math.log2(fa / fb):+.0f} cents")
        return
    # Both start at time 0; the shorter one goes on in silence.
    n = max(len(a), len(b))
    a.extend([0] * (n - len(a)))
    b.extend([0] * (n - len(b)))
    sa, sb = sum(a), sum(b)
    saa = sum(map(operator.mul, a, a))
    sbb = sum(map(operator.mul, b, b))
    if n == 0 or saa == 0 or sbb == 0:
        print("silent")
        return
    if measure == "level":
        print(f"level {math.sqrt(saa / sbb):.2f}")
        return
    sab = sum(map(operator.mul, a, b))
    va, vb = n * saa - sa * sa, n * sbb - sb * sb
    if va <= 0 or vb <= 0:
        print("silent")
        return
    print(f"corr {(n * sab - sa * sb) / math.sqrt(va * vb):.2f}")


def wetness_songs(folder):
    for prog, instrument in ((0, "piano"), (48, "strings"), (73, "flute")):
        for send in (40, 127):
            name = f"wet-{instrument}-{send}"
            for suffix, value in (("", send), ("-dry", 0)):
                ev = program(0, 0, prog) + [cc(0, 0, 91, value), cc(0, 0, 93, 0)]
                for i, key in enumerate((60, 64, 67, 72)):
                    ev += [(100 + 600 * i, bytes([0x90, key, 100])),
                           (400 + 600 * i, bytes([0x80, key, 64]))]
                with open(os.path.join(folder, name + suffix + ".mid"), "wb") as f:
                    f.write(smf(track(ev)))
            print(f"{name}\t{instrument}, CC91 {send}")


def wetdry(wet_path, dry_path):
    wet, dry = load_mono(wet_path), load_mono(dry_path)
    e = energy(dry)
    print("silent" if e == 0 else f"{decibels(energy(difference(wet, dry)) / e)} dB")


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__)
    command, args = argv[1], argv[2:]
    if command == "songs" and len(args) == 1:
        write_songs(*args)
    elif command == "compare" and len(args) in (3, 4):
        compare(*args)
    elif command == "wetness" and len(args) == 1:
        wetness_songs(*args)
    elif command == "wetdry" and len(args) == 2:
        wetdry(*args)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
