#!/usr/bin/env python3
"""Helpers of bench/module_sound.sh: songs that speak to a sound module beyond General MIDI, each
with a reference that plays the same notes in plain General MIDI, and their comparison.

  module_songs.py songs DIR              writes NAME.mid and NAME-ref.mid into DIR for each row and
                                         prints one line a row: NAME, MEASURE (corr or level) and
                                         what the song uses, separated by tabs
  module_songs.py compare SONG.wav REF.wav MEASURE
                                         prints "corr C" (correlation of the mono mixes, sample by
                                         sample from time 0) or "level L" (RMS of SONG over RMS of
                                         REF), or "silent" when a render holds no sound
"""
import array
import math
import operator
import os
import struct
import sys
import wave

from sound_tools import vlq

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


def write_songs(folder):
    for name, measure, label, song, reference in song_rows():
        for suffix, data in (("", song), ("-ref", reference)):
            with open(os.path.join(folder, name + suffix + ".mid"), "wb") as f:
                f.write(data)
        print(f"{name}\t{measure}\t{label}")


# --- comparison --------------------------------------------------------------------------------

def load_mono(path):
    """The sum of the channels of a 16-bit WAV file, as integers."""
    with wave.open(path) as w:
        if w.getsampwidth() != 2:
            raise SystemExit(f"{path}: the render must be 16-bit")
        channels = w.getnchannels()
        s = array.array("h")
        s.frombytes(w.readframes(w.getnframes()))
    if sys.byteorder == "big":
        s.byteswap()
    mono = s[0::channels]
    for c in range(1, channels):
        mono = array.array("l", map(operator.add, mono, s[c::channels]))
    return array.array("l", mono)


def compare(song_path, ref_path, measure):
    a = load_mono(song_path)
    b = load_mono(ref_path)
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


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__)
    command, args = argv[1], argv[2:]
    if command == "songs" and len(args) == 1:
        write_songs(*args)
    elif command == "compare" and len(args) == 3:
        compare(*args)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
