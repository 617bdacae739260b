#!/usr/bin/env python3
"""Songs for bench/render_all.sh: busy General MIDI arrangements, each its own.

  busy_songs.py DIR COUNT SECONDS   writes DIR/busy_1.mid ... DIR/busy_COUNT.mid, each SECONDS
                                    long: eight instruments and drums in eighth notes at 120 bpm,
                                    with held pads and chords, 30 to 60 voices at once

The songs differ in their instruments, keys and rhythm (song number as the seed), so that no
renderer meets the same notes twice.
"""
import os
import random
import struct
import sys

from sound_tools import vlq  # beside this file

TICKS = 96  # per quarter note; an eighth is 48


def song(number, seconds):
    """One format 0 Standard MIDI File of `seconds` at 120 bpm."""
    rng = random.Random(number)
    events = []  # (tick, order, bytes): note-offs before note-ons at the same tick

    end = seconds * 4 * 48

    def note(tick, length, channel, key, velocity):
        # Every note ends by the end of the song: with a held pad left on, FluidSynth's own
        # renderer was seen writing on without end.
        events.append((tick, 1, bytes([0x90 | channel, key, velocity])))
        events.append((min(tick + length, end), 0, bytes([0x80 | channel, key, 0])))

    events.append((0, 0, b"\xFF\x51\x03\x07\xA1\x20"))  # 500000 us per quarter
    melodic = [0, 4, 24, 25, 32, 33, 40, 41, 48, 49, 52, 56, 60, 61, 65, 68, 71, 73, 80, 81, 88, 89]
    programs = rng.sample(melodic, 8)
    for ch, program in enumerate(programs):
        events.append((0, 0, bytes([0xC0 | ch, program])))
        events.append((0, 0, bytes([0xB0 | ch, 7, 90 + rng.randrange(20)])))
        events.append((0, 0, bytes([0xB0 | ch, 10, 20 + ch * 12])))  # spread across the stereo field
        events.append((0, 0, bytes([0xB0 | ch, 91, 40 + rng.randrange(40)])))  # reverb
        events.append((0, 0, bytes([0xB0 | ch, 93, rng.randrange(40)])))  # chorus
    root = 40 + rng.randrange(12)
    scale = [0, 2, 4, 5, 7, 9, 11]
    eighths = seconds * 4
    for i in range(eighths):
        tick = i * 48
        bar, step = divmod(i, 8)
        chord = (bar * 3 + number) % 7
        if step == 0:
            # A held pad chord on channels 0 and 1, a bar long.
            for k in (0, 2, 4, 6):
                key = root + 12 + scale[(chord + k) % 7] + 12 * ((chord + k) // 7)
                note(tick, 8 * 48, 0, key, 70)
                note(tick, 8 * 48, 1, key + 12, 60)
        # Bass on 2, arpeggios and melodies on 3 to 7.
        note(tick, 40, 2, root - 12 + scale[(chord + (0, 4, 2, 4)[step % 4]) % 7], 95)
        for ch in range(3, 8):
            if rng.random() < 0.7:
                degree = chord + rng.randrange(8)
                key = root + 12 * (ch % 3) + scale[degree % 7] + 12 * (degree // 7)
                note(tick, 48 * rng.choice((1, 1, 2, 3)), ch, min(key, 108), 70 + rng.randrange(40))
        # Drums: kick, snare, hats, a crash each four bars.
        note(tick, 24, 9, 42 if step % 2 else 44, 80)
        if step in (0, 3, 4):
            note(tick, 24, 9, 36, 110)
        if step in (2, 6):
            note(tick, 24, 9, 38, 105)
        if step == 0 and bar % 4 == 0:
            note(tick, 24, 9, 49, 100)
    events.sort(key=lambda e: (e[0], e[1]))
    track = bytearray()
    now = 0
    for tick, _, data in events:
        track += vlq(tick - now) + data
        now = tick
    track += vlq(end - now) + b"\xFF\x2F\x00"
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS) +
            b"MTrk" + struct.pack(">I", len(track)) + bytes(track))


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    folder, count, seconds = argv[1], int(argv[2]), int(argv[3])
    os.makedirs(folder, exist_ok=True)
    for n in range(1, count + 1):
        with open(os.path.join(folder, "busy_%d.mid" % n), "wb") as f:
            f.write(song(n, seconds))


if __name__ == "__main__":
    main(sys.argv)
