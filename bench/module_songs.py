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
                                         centroid "centroid xR", the spectral centroids' ratio
                                         peak    "peak xR", how far SONG's spectrum rises above
                                                 REF's at its highest, against their median
                                         rise    "rise xR", the attack times' ratio
                                         fall    "fall xR", the release times' ratio
                                         depth   "vib +C cents", the held flute's vibrato depth
                                         rate    "rate xR", its vibrato rate's ratio
                                         onset   "onset +S s", when its vibrato starts
                                         glide   "glide M ms", how long the second note of the
                                                 glide line glides, less REF's
                                         shift   "shift +C c", the shift of REF's spectrum that
                                                 best matches SONG's (a drum's pitch)
                                         head    "head D dB", the first 30 ms of a drum hit
                                         tail    "tail D dB", 150 ms to 1.3 s after a drum hit
                                         (these need python3-numpy)
                                         or "silent" when a render holds no sound
  module_songs.py wetness DIR            writes NAME.mid and NAME-dry.mid (the same with CC91 0)
                                         for piano, strings and flute at sends 40 and 127 and
                                         prints one line each: NAME and what it is
  module_songs.py wetdry WET.wav DRY.wav prints "D dB", the energy of WET less DRY over DRY's
  module_songs.py dense DIR              writes dense-edits.mid, a dense GS song with every tone,
                                         tuning, glide and drum key edit in use, dense-plain.mid,
                                         the same notes without them, and dense-neutral.mid, the
                                         edits at their values of no change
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


def nrpn(at, ch, msb, lsb, value):
    return [cc(at, ch, 99, msb), cc(at, ch, 98, lsb), cc(at, ch, 6, value)]


def rpn(at, ch, lsb, msb_value, lsb_value):
    return [cc(at, ch, 101, 0), cc(at, ch, 100, lsb), cc(at, ch, 6, msb_value),
            cc(at, ch, 38, lsb_value)]


def line_of(ch, prog, keys, start=FIRST, length=300, step=310):
    ev = program(20, ch, prog)
    for i, key in enumerate(keys):
        ev += [(start + i * step, bytes([0x90 | ch, key, 100])),
               (start + i * step + length, bytes([0x90 | ch, key, 0]))]
    return ev


def tone_rows():
    """(name, measure, what the song uses, song, reference, dry) for a part's tone edits, its
    tuning and voice mode, portamento and a rhythm part's keys, each against the same song
    without the message: the measure says how far it moved the sound."""
    rows = []
    saw = line_of(0, 81, [48, 52, 55, 60]) + [cc(60, 0, 91, 0)]
    piano = line_of(0, 0, [69], length=1000) + [cc(60, 0, 91, 0)]  # let go at 1.2 s
    flute = line_of(0, 73, [69], length=1500) + [cc(60, 0, 91, 0)]
    vibes = line_of(0, 11, [69], length=1000) + [cc(60, 0, 91, 0)]
    dark = nrpn(40, 0, 1, 0x20, 40)
    vibrato = nrpn(40, 0, 1, 0x09, 127)

    def row(name, measure, label, reset, edit, notes_):
        rows.append((name, measure, label, smf(track([sysex(0, reset)] + edit + notes_)),
                     smf(track([sysex(0, reset)] + notes_)), None))

    def row_over(name, measure, label, reset, base, edit, notes_):
        # The edit against the same song with `base` alone.
        rows.append((name, measure, label, smf(track([sysex(0, reset)] + base + edit + notes_)),
                     smf(track([sysex(0, reset)] + base + notes_)), None))

    row_over("nrpn-vib-rate", "rate", "NRPN 01 08 = 80, vibrato rate (GS)", GS_RESET, vibrato,
             nrpn(50, 0, 1, 0x08, 80), flute)
    row("nrpn-vib-depth", "depth", "NRPN 01 09 = 127, vibrato depth (GS)", GS_RESET, vibrato,
        flute)
    row_over("nrpn-vib-delay", "onset", "NRPN 01 0A = 120, vibrato delay (GS)", GS_RESET,
             vibrato, nrpn(50, 0, 1, 0x0A, 120), flute)
    row("nrpn-cutoff", "centroid", "NRPN 01 20 = 24, cutoff (GS)", GS_RESET,
        nrpn(40, 0, 1, 0x20, 24), saw)
    row_over("nrpn-resonance", "peak", "NRPN 01 21 = 127, resonance (GS)", GS_RESET, dark,
             nrpn(50, 0, 1, 0x21, 127), saw)
    row("nrpn-attack", "rise", "NRPN 01 63 = 100, attack (GS)", GS_RESET,
        nrpn(40, 0, 1, 0x63, 100), piano)
    row("nrpn-decay", "db", "NRPN 01 64 = 32, decay, vibraphone (GS)", GS_RESET,
        nrpn(40, 0, 1, 0x64, 32), vibes)
    row("nrpn-release", "fall", "NRPN 01 66 = 88, release (GS)", GS_RESET,
        nrpn(40, 0, 1, 0x66, 88), piano)
    row("cc74", "centroid", "CC74 = 24, cutoff (XG)", XG_ON, [cc(40, 0, 74, 24)], saw)
    row_over("cc71", "peak", "CC71 = 127, resonance (XG)", XG_ON, dark, [cc(50, 0, 71, 127)],
             saw)
    row("cc73", "rise", "CC73 = 100, attack (XG)", XG_ON, [cc(40, 0, 73, 100)], piano)
    row("cc72", "fall", "CC72 = 88, release (XG)", XG_ON, [cc(40, 0, 72, 88)], piano)
    row("cc74-gm2", "centroid", "CC74 = 24, cutoff (GM2)", GM2_ON, [cc(40, 0, 74, 24)], saw)
    row("gs-part-cutoff", "centroid", "GS part 40 11 32 = 24, cutoff", GS_RESET,
        [sysex(40, roland([0x40, 0x11, 0x32], [24]))], saw)
    row("gs-part-depth", "depth", "GS part 40 11 31 = 127, vibrato depth", GS_RESET,
        [sysex(40, roland([0x40, 0x11, 0x31], [127]))], flute)
    row("xg-part-cutoff", "centroid", "XG part 08 00 18 = 24, cutoff", XG_ON,
        [sysex(40, xg([0x08, 0x00, 0x18], [24]))], saw)
    row("xg-part-attack", "rise", "XG part 08 00 1A = 100, attack", XG_ON,
        [sysex(40, xg([0x08, 0x00, 0x1A], [100]))], piano)

    bent = [(60, bytes([0xE0, 0x7F, 0x7F]))]
    row("gm2-bend-cents", "cents", "GM2 bend range 0 + 64 cents, bent up", GM2_ON,
        rpn(40, 0, 0, 0, 64) + bent, held(0))
    wheel = [cc(60, 0, 1, 127)]
    row_over("gm2-mod-depth", "depth", "GM2 RPN 0 5 = 1 semitone, CC1 127", GM2_ON, wheel,
             rpn(40, 0, 5, 1, 0), flute)
    row("gs-scale", "cents", "GS scale tuning 40 11 49 = A +50", GS_RESET,
        [sysex(40, roland([0x40, 0x11, 0x49], [114]))], held(0))
    chord = program(20, 0, 73) + [cc(60, 0, 91, 0)]
    for key in (60, 64, 67):
        chord += [(FIRST, bytes([0x90, key, 100])), (FIRST + 1000, bytes([0x90, key, 0]))]
    row("gs-mono", "db", "GS part mono 40 11 13 = 0, a chord", GS_RESET,
        [sysex(40, roland([0x40, 0x11, 0x13], [0]))], chord)

    # The flute's E4, then C5 at 600 ms: apart, or overlapping.
    staccato = program(20, 0, 73) + [cc(60, 0, 91, 0), (FIRST, b"\x90\x40\x64"),
                                     (500, b"\x90\x40\x00"), (600, b"\x90\x48\x64"),
                                     (1600, b"\x90\x48\x00")]
    legato = program(20, 0, 73) + [cc(60, 0, 91, 0), (FIRST, b"\x90\x40\x64"),
                                   (600, b"\x90\x48\x64"), (600, b"\x90\x40\x00"),
                                   (1600, b"\x90\x48\x00")]
    on = [cc(40, 0, 65, 127)]
    row("glide-40", "glide", "CC5 = 40, CC65 on, staccato (GS)", GS_RESET,
        [cc(40, 0, 5, 40)] + on, staccato)
    row("glide-legato", "glide", "CC5 = 40, CC65 on, legato (GS)", GS_RESET,
        [cc(40, 0, 5, 40)] + on, legato)
    row("glide-no-time", "glide", "CC65 on, no CC5, staccato", GS_RESET, on, staccato)
    row("glide-cc84", "glide", "CC84 = 64 before C5, CC65 off", GS_RESET,
        [cc(40, 0, 5, 40), cc(590, 0, 84, 64)],
        program(20, 0, 73) + [cc(60, 0, 91, 0), (600, b"\x90\x48\x64"),
                              (1600, b"\x90\x48\x00")])

    # A rhythm part's keys: a snare every 200 ms, or one hit.
    snares = program(20, 9, 0) + steady(9) + notes(9, [38] * 8, velocity=110, length=100)
    hit = program(20, 9, 0) + steady(9) + [(FIRST, b"\x99\x26\x6E"), (FIRST + 100, b"\x99\x26\x00")]
    held_hit = program(20, 9, 0) + steady(9) + [(FIRST, b"\x99\x26\x6E"),
                                               (FIRST + 1000, b"\x99\x26\x00")]
    no_reverb = [sysex(30, xg([0x02, 0x01, 0x0C], [0]))]

    def drum(at, setup, key, parameter, value):
        return [sysex(at, xg([0x30 + setup, key, parameter], [value]))]

    row("drum-pitch", "shift", "GS NRPN 18 26 = 76, snare +12", GS_RESET,
        nrpn(80, 9, 0x18, 38, 76), snares)
    row("drum-fine", "shift", "XG NRPN 19 26 = 114, snare +50 cents", XG_ON,
        nrpn(80, 9, 0x19, 38, 114), snares)
    row("xg-drum-fine", "shift", "XG drum set-up 30 26 01 = 24, -40 cents", XG_ON,
        drum(80, 0, 38, 0x01, 24), snares)
    wet = [cc(70, 9, 91, 127), cc(70, 9, 93, 0)]
    silent = [sysex(30, roland([0x40, 0x01, 0x33], [0])), sysex(30, roland([0x40, 0x01, 0x3A], [0]))]
    rows.append(("drum-reverb", "effect", "GS NRPN 1D 26 = 0, CC91 127 (wet: -inf)",
                 smf(track([sysex(0, GS_RESET)] + wet + nrpn(80, 9, 0x1D, 38, 0) + snares)),
                 smf(track([sysex(0, GS_RESET)] + wet + snares)),
                 smf(track([sysex(0, GS_RESET)] + silent + wet + snares))))
    chorus = [cc(70, 9, 91, 0), cc(70, 9, 93, 127)]
    rows.append(("drum-chorus", "effect", "GS NRPN 1E 26 = 0, CC93 127 (wet: -inf)",
                 smf(track([sysex(0, GS_RESET)] + chorus + nrpn(80, 9, 0x1E, 38, 0) + snares)),
                 smf(track([sysex(0, GS_RESET)] + chorus + snares)),
                 smf(track([sysex(0, GS_RESET), sysex(30, roland([0x40, 0x01, 0x3A], [0]))]
                           + chorus + snares))))
    row("drum-cutoff", "centroid", "XG drum set-up 30 26 0B = 24, cutoff", XG_ON,
        drum(80, 0, 38, 0x0B, 24), snares)
    row_over("drum-resonance", "peak", "XG drum set-up 30 26 0C = 127", XG_ON,
             drum(80, 0, 38, 0x0B, 40), drum(90, 0, 38, 0x0C, 127), snares)
    row_over("drum-attack", "head", "XG NRPN 16 26 = 32, attack rate", XG_ON, no_reverb,
             nrpn(80, 9, 0x16, 38, 32), hit)
    row_over("drum-decay1", "tail", "XG drum set-up 30 26 0E = 112, held", XG_ON, no_reverb,
             drum(80, 0, 38, 0x0E, 112), held_hit)
    row_over("drum-decay2", "tail", "XG drum set-up 30 26 0F = 112", XG_ON, no_reverb,
             drum(80, 0, 38, 0x0F, 112), hit)
    row_over("drum-decay", "tail", "XG NRPN 17 26 = 112, both decays", XG_ON, no_reverb,
             nrpn(80, 9, 0x17, 38, 112), hit)
    kit0 = program(20, 0, 0, bank=127) + steady(0) + notes(0, [38] * 8, velocity=110, length=100)
    row_over("xg-setup2", "db", "XG part mode 3, set-up 31 26 02 = 32", XG_ON,
             [sysex(30, xg([0x08, 0x00, 0x07], [3]))], drum(80, 1, 38, 0x02, 32), kit0)
    row_over("xg-mode1", "db", "XG part mode 1, 30 26 02 = 32 (0 dB)", XG_ON,
             [sysex(30, xg([0x08, 0x00, 0x07], [1]))], drum(80, 0, 38, 0x02, 32), kit0)
    return rows


def dense_edits(length, neutral):
    """The edits of dense_songs(): changing values, or each at its value of no change (64, or
    full level and sends), which moves nothing and costs what handling them costs."""
    edits = []
    for at in range(100, length, 2000):
        for key in (36, 38, 42):
            for msb, value in ((0x18, 66), (0x19, 70), (0x1A, 100), (0x1C, 50), (0x1D, 30),
                               (0x1E, 20), (0x14, 50), (0x17, 70)):
                if neutral:
                    value = 127 if msb in (0x1A, 0x1D, 0x1E) else 64
                    if msb == 0x1C:
                        continue
                edits += nrpn(at, 9, msb, key, value)
    for ch in range(16):
        if ch == 9:
            continue
        part = ch + 1 if ch < 9 else ch
        for at in range(100, length, 500):
            v = 64 if neutral else 40 + (at // 500 * 13 + ch) % 48
            for lsb in (0x08, 0x09, 0x0A, 0x20, 0x21, 0x63, 0x64, 0x66):
                edits += nrpn(at, ch, 1, lsb, v)
            edits.append(sysex(at + 10, roland([0x40, 0x10 | part, 0x32], [v])))
        if ch < 4:
            edits += [cc(50, ch, 5, 30), cc(50, ch, 65, 0 if neutral else 127)]
            if not neutral:
                edits += [cc(at - 5, ch, 84, 60) for at in range(1000 + ch * 7, length, 1000)]
        elif ch == 4:
            edits.append(sysex(50, roland([0x40, 0x15, 0x40],
                                          [64] * 12 if neutral else
                                          [70, 60, 80, 50, 64, 70, 60, 80, 50, 64, 70, 60])))
        elif ch == 5:
            edits.append(sysex(50, roland([0x40, 0x16, 0x13], [1 if neutral else 0])))
    return edits


def dense_songs(folder):
    """A minute of a GS song on 16 channels, eighth notes on 15 of them and sixteenths of drums,
    with and without every edit: tone edits by NRPN and part message on every part every
    500 ms, portamento on four, scale tuning and mono on others, drum key edits on every key
    played, renewed every 2 s; and the same edits at their values of no change."""
    length = 60000
    plain = [sysex(0, GS_RESET)]
    for ch in range(16):
        if ch == 9:
            plain += program(20, 9, 0)
            for at in range(200, length, 125):
                for key in (42,) + ((36,) if at % 500 == 200 else ()) + \
                        ((38,) if at % 1000 == 700 else ()):
                    plain += [(at, bytes([0x99, key, 100])), (at + 60, bytes([0x99, key, 0]))]
            continue
        plain += program(20, ch, [0, 24, 32, 48, 56, 65, 73, 81][ch % 8])
        for i, at in enumerate(range(200 + ch * 7, length, 250)):
            key = 48 + (ch * 5 + i * 7) % 24
            plain += [(at, bytes([0x90 | ch, key, 90])), (at + 220, bytes([0x80 | ch, key, 64]))]
    end = [(length + 1000, b"\xFF\x01\x00")]
    for name, ev in (("dense-plain", plain + end),
                     ("dense-edits", plain + dense_edits(length, False) + end),
                     ("dense-neutral", plain + dense_edits(length, True) + end)):
        with open(os.path.join(folder, name + ".mid"), "wb") as f:
            f.write(smf(track(ev)))


def write_songs(folder):
    rows = [row + (None,) for row in song_rows()] + mix_rows() + tone_rows()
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


# --- the tone's measures (numpy) ----------------------------------------------------------------

def as_float(x):
    import numpy as np
    return np.asarray(x, dtype=float)


def spectrum(x):
    """The magnitude spectrum up to 5 kHz, summed over 2048-sample windows."""
    import numpy as np
    n = 2048
    frames = as_float(x)[:len(x) // n * n].reshape(-1, n)
    return np.abs(np.fft.rfft(frames, axis=1)).sum(axis=0)[1:5000 * n // RATE]


def centroid(x):
    import numpy as np
    s = spectrum(x)
    return float((s * np.arange(1, len(s) + 1)).sum() / s.sum()) * RATE / 2048


def band_peak(x, reference):
    import numpy as np
    a, b = spectrum(x), spectrum(reference)
    keep = b > 1e-3 * b.max()
    ratio = a[keep] / b[keep]
    return float(ratio.max() / np.median(ratio))


def envelope(x):
    """RMS per 5 ms."""
    import numpy as np
    n = RATE // 200
    f = as_float(x)[:len(x) // n * n].reshape(-1, n)
    return np.sqrt((f * f).mean(axis=1))


def rise_seconds(x):
    """From the note's onset (1 % of its highest level) until it reaches 90 %."""
    e = envelope(x)
    return float((e >= 0.9 * e.max()).argmax() - (e >= 0.01 * e.max()).argmax()) / 200


def fall_seconds(x, off):
    e = envelope(x)
    i = int(off * 200)
    below = (e[i:] < 0.1 * e[i]).nonzero()[0]
    return (below[0] if len(below) else len(e) - i) / 200


def pitch_track(x, start, end):
    """Cents against 440 Hz every 5 ms, from the autocorrelation's best lag over 20 ms (275 to
    735 Hz), refined between samples."""
    import numpy as np
    x = as_float(x)
    window, out = 882, []
    for at in range(int(start * RATE), min(int(end * RATE), len(x) - window - 200), 220):
        frame = x[at:at + window]
        ac = np.array([frame @ x[at + lag:at + lag + window] for lag in range(59, 162)])
        best = int(ac[1:-1].argmax()) + 1
        a, b, c = ac[best - 1], ac[best], ac[best + 1]
        d = a - 2 * b + c
        lag = 59 + best + (0.5 * (a - c) / d if d else 0)
        out.append(1200 * math.log2(RATE / lag / 440))
    return np.array(out)


def vibrato(x):
    """Depth (cents either way, of a triangle) and rate (Hz) of the held note's vibrato from 0.7
    to 1.7 s, and its onset: when the pitch first strays 25 cents after 0.25 s."""
    import numpy as np
    t = pitch_track(x, 0.7, 1.7)
    t = t - np.median(t)
    depth = math.sqrt(3 * float((t * t).mean()))
    rate = float(((t[:-1] < 0) & (t[1:] >= 0)).sum()) / (len(t) / 200)
    o = pitch_track(x, 0.25, 1.7)
    o = o - np.median(o)
    strays = (abs(o) > 25).nonzero()[0]
    onset = 0.25 + (strays[0] / 200 if len(strays) else 1.45)
    return depth, rate, onset


def glide_ms(x):
    """How long the note at 600 ms takes to settle within 40 cents of where it is from 1.3 to
    1.6 s."""
    t = pitch_track(x, 0.6, 1.6)
    target = float(t[140:].mean())
    away = (abs(t - target) > 40).nonzero()[0]
    return (away[-1] + 1) * 5 if len(away) else 0


def shift_cents(x, reference):
    """The shift, in steps of 5 cents, at which REF's spectrum best matches SONG's."""
    import numpy as np
    a, b = spectrum(x), spectrum(reference)
    bins = np.arange(len(b), dtype=float)
    best, best_cents = -2.0, 0
    for cents in range(-300, 1505, 5):
        shifted = np.interp(bins / 2 ** (cents / 1200), bins, b, right=0)
        c = float(a @ shifted / math.sqrt((a @ a) * (shifted @ shifted) or 1))
        if c > best:
            best, best_cents = c, cents
    return best_cents


def window_db(x, reference, start, end):
    a = as_float(x)[int(start * RATE):int(end * RATE)]
    b = as_float(reference)[int(start * RATE):int(end * RATE)]
    ea, eb = float(a @ a), float(b @ b)
    return "silent" if eb == 0 else decibels(ea / eb)


def compare_tone(a, b, measure):
    if measure == "centroid":
        return f"centroid x{centroid(a) / centroid(b):.2f}"
    if measure == "peak":
        return f"peak x{band_peak(a, b):.1f}"
    if measure == "rise":
        return f"rise x{rise_seconds(a) / max(rise_seconds(b), 0.005):.1f}"
    if measure == "fall":
        return f"fall x{fall_seconds(a, 1.2) / max(fall_seconds(b, 1.2), 0.005):.1f}"
    if measure in ("depth", "rate", "onset"):
        (da, ra, oa), (db, rb, ob) = vibrato(a), vibrato(b)
        if measure == "depth":
            return f"vib {da - db:+.0f} cents"
        if measure == "rate":
            return f"rate x{ra / rb:.2f}" if rb else "no vibrato"
        return f"onset {oa - ob:+.2f} s"
    if measure == "glide":
        return f"glide {glide_ms(a) - glide_ms(b)} ms"
    if measure == "shift":
        return f"shift {shift_cents(a, b):+d} c"
    if measure == "head":
        return f"head {window_db(a, b, 0.2, 0.23)} dB"
    return f"tail {window_db(a, b, 0.35, 1.5)} dB"


TONE_MEASURES = ("centroid", "peak", "rise", "fall", "depth", "rate", "onset", "glide", "shift",
                 "head", "tail")


def compare(song_path, ref_path, measure, dry_path=None):
    a = load_mono(song_path)
    b = load_mono(ref_path)
    if measure in TONE_MEASURES:
        print(compare_tone(a, b, measure))
        return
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
    elif command == "dense" and len(args) == 1:
        dense_songs(*args)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
