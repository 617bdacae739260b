#!/usr/bin/env python3
"""Writes the songs of the render gate into tests/renders/songs/. It ran once to make them; the
gate renders the committed files and never this, so that a change here or in bench/ leaves the
gate where it was. Run it again only to add songs (then add their lines to renders.txt and
their references with tools/render_gate.sh --update).

  make_corpus.py QVT   QVT: a built qvt, which takes the demo songs out of examples/demo.qvt

The songs: the four of the demo archive; the held chord, dense, steps and switch songs of
bench/sound_dropouts.sh; the song bench/seek.sh seeks in; the first busy song of
bench/render_all.sh, 6 s of it; the module songs of bench/module_sound.sh with their references;
and a few of this folder's own, a few seconds each: a loop marked by controller 111 and one by
loopStart/loopEnd markers, two ports with a drum part on the second, real-time and system common
bytes between the events of four channels, and a tutti loud enough for the limiter to act.
"""
import os
import struct
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
sys.path.insert(0, os.path.join(root, "bench"))
import busy_songs  # noqa: E402
import module_songs  # noqa: E402
import sound_tools  # noqa: E402
from sound_tools import smf, vlq  # noqa: E402


def seek_song():
    # As bench/seek.sh writes it: a tick is 1 ms until tick 4000, then 1.5 ms; instruments,
    # volume, pan, pedal, pitch-bend range and tempo change at tick 4000, the seek goes to 10.1 s.
    ev = [(0, bytes([0xC0, 0])), (0, bytes([0xC1, 19])), (0, bytes([0xB1, 91, 0]))]
    for t in range(0, 4000, 250):
        for key in (60, 64, 67) if (t // 250) % 2 == 0 else (62, 65, 69):
            ev += [(t, bytes([0x90, key, 90])), (t + 200, bytes([0x80, key, 64]))]
    ev += [(500, bytes([0x91, 96, 110])), (3500, bytes([0x81, 96, 64]))]
    ev += [(4000, b"\xFF\x51\x03\x0D\xBB\xA0"), (4000, bytes([0xC0, 48])),
           (4000, bytes([0xB0, 7, 90])), (4000, bytes([0xB0, 10, 20])),
           (4000, bytes([0xC2, 24])), (4000, bytes([0xB2, 64, 127])),
           (4000, bytes([0xB2, 101, 0])), (4000, bytes([0xB2, 100, 0])),
           (4000, bytes([0xB2, 6, 12]))]
    ev += [(4000, bytes([0xE2, 85, 74]))]
    keys = [(57, 60, 64), (55, 59, 62), (53, 57, 60), (52, 55, 59)]
    for i, t in enumerate(range(4100, 12000, 200)):
        if 6700 < t < 8100:
            continue
        for key in keys[i % 4]:
            ev += [(t, bytes([0x90, key, 80])), (t + 180, bytes([0x80, key, 64]))]
        if t > 8066:
            key = 72 + (i % 5) * 2
            ev += [(t + 100, bytes([0x92, key, 100])), (t + 150, bytes([0x82, key, 64]))]
    return smf(ev, 12000)


def text(at, kind, words):
    data = words.encode()
    return (at, bytes([0xFF, kind]) + vlq(len(data)) + data)


def phrase(ch, first, keys, step=250, length=200, velocity=96):
    ev = []
    for i, key in enumerate(keys):
        at = first + i * step
        ev += [(at, bytes([0x90 | ch, key, velocity])), (at + length, bytes([0x80 | ch, key, 64]))]
    return ev


def loop_cc111_song():
    # 1 s of intro, then a 2 s loop from controller 111: strings under a marimba line.
    ev = [(0, bytes([0xC0, 12])), (0, bytes([0xC1, 48])), (1000, bytes([0xB0, 111, 0]))]
    ev += phrase(0, 0, [72, 74, 76, 79])
    ev += phrase(0, 1000, [72, 76, 79, 84, 83, 79, 76, 74])
    ev += [(1000, bytes([0x91, 60, 70])), (2900, bytes([0x81, 60, 64]))]
    return smf(ev, 3000)


def loop_markers_song():
    # A marker loop from 0.5 s to 2 s, with notes past its end that a looping render never
    # reaches before its fade is over, and a pitch bend inside the loop that must not carry over.
    ev = [(0, bytes([0xC0, 24])), text(500, 0x06, "loopStart"), text(2000, 0x06, "loopEnd")]
    ev += phrase(0, 0, [64, 67, 71, 74, 76, 74, 71, 67, 64, 62], step=250)
    ev += [(1500, bytes([0xE0, 0, 80])), (1900, bytes([0xE0, 0, 64]))]
    return smf(ev, 3000)


def track(events, end_ms):
    body = bytearray()
    now = 0
    for at, data in sorted(events, key=lambda e: e[0]):
        body += vlq(at - now) + data
        now = at
    body += vlq(max(0, end_ms - now)) + b"\xFF\x2F\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + bytes(body)


def two_ports_song():
    # Port 0: piano on channel 1, drums on channel 10. Port 1: a flute on channel 1 and a
    # second drum part on channel 10 (the synthesizer's channels 17 and 26), panned apart.
    end = 3200
    tempo = track([(0, b"\xFF\x51\x03\x09\x27\xC0")], end)
    drums0 = [(at, bytes([0x99, 36, 110])) for at in range(0, 3000, 500)]
    drums0 += [(at + 100, bytes([0x89, 36, 0])) for at in range(0, 3000, 500)]
    drums1 = [(at, bytes([0x99, 42, 90])) for at in range(250, 3000, 500)]
    drums1 += [(at + 80, bytes([0x89, 42, 0])) for at in range(250, 3000, 500)]
    port0 = ([(0, b"\xFF\x21\x01\x00"), (0, bytes([0xC0, 0])), (0, bytes([0xB0, 10, 30]))]
             + phrase(0, 0, [60, 64, 67, 72, 67, 64, 60, 55, 60, 64, 67, 72]) + drums0)
    port1 = ([(0, b"\xFF\x21\x01\x01"), (0, bytes([0xC0, 73])), (0, bytes([0xB0, 10, 100])),
              (0, bytes([0xB9, 10, 100]))]
             + phrase(0, 125, [79, 76, 72, 76, 79, 84, 79, 76, 72, 67, 72, 76], length=120)
             + drums1)
    return (b"MThd" + struct.pack(">IHHH", 6, 1, 3, 600) + tempo + track(port0, end)
            + track(port1, end))


def stray_bytes_song():
    # Four channels in running status with clock, start, continue, stop, active sensing, tune
    # request, song position and song select bytes between and inside their phrases.
    ev = []
    for ch, program in enumerate((0, 11, 32, 52)):
        ev.append((0, bytes([0xC0 | ch, program])))
        ev += phrase(ch, ch * 60, [48 + ch * 7 + k for k in (0, 4, 7, 12, 7, 4, 0, 4)],
                     length=180, velocity=80)
    strays = [b"\xF8", b"\xFA", b"\xFB", b"\xFC", b"\xFE", b"\xF6", b"\xF2\x10\x00", b"\xF3\x02"]
    for i in range(24):
        ev.append((i * 90 + 5, strays[i % len(strays)]))
    body = bytearray(b"\x00\xFF\x51\x03\x09\x27\xC0")
    now = 0
    last = 0
    for at, data in sorted(ev, key=lambda e: e[0]):
        status = data[0]
        if status < 0xF0:
            if status == last:
                data = data[1:]
            last = status
        body += vlq(at - now) + data
        now = at
    body += vlq(2300 - now) + b"\xFF\x2F\x00"
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, 600) + b"MTrk" + struct.pack(">I", len(body))
            + bytes(body))


def loud_song():
    # 3 s of full velocities on eight parts at full volume and expression, with drums and
    # crashes: well past full scale before the limiter.
    parts = [(0, 29), (1, 30), (2, 61), (3, 48), (4, 16), (5, 56), (6, 33), (7, 52), (9, 0)]
    ev = sound_tools.setup(parts)
    for bar, root in enumerate((40, 45, 43)):
        t0 = bar * 1000
        for ch, _ in parts[:-1]:
            for k in (12, 19, 24, 28, 31):
                sound_tools.note(ev, ch, t0, 950, root + k)
        for beat in range(4):
            for key in (36, 38, 42) if beat % 2 else (36, 42):
                sound_tools.note(ev, 9, t0 + beat * 250, 100, key)
        sound_tools.note(ev, 9, t0, 900, 49)
        sound_tools.note(ev, 9, t0, 900, 57)
    return smf(ev, 3100)


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    out = os.path.join(here, "songs")
    os.makedirs(out, exist_ok=True)
    songs = {
        "chord": sound_tools.chord_song(),
        "dense": sound_tools.dense_song(),
        "steps": sound_tools.steps_song(),
        "switch": sound_tools.switch_song(),
        "seek": seek_song(),
        "busy": busy_songs.song(1, 6),
        "loud": loud_song(),
        "loop-cc111": loop_cc111_song(),
        "loop-markers": loop_markers_song(),
        "two-ports": two_ports_song(),
        "stray-bytes-4ch": stray_bytes_song(),
    }
    for name, _, _, song, reference in module_songs.song_rows():
        songs["module-" + name] = song
        if reference not in songs.values():  # several rows share one reference
            songs["module-" + name + "-ref"] = reference
    for name, data in songs.items():
        with open(os.path.join(out, name + ".mid"), "wb") as f:
            f.write(data)
    with tempfile.TemporaryDirectory() as scratch:
        demo = os.path.join(root, "examples", "demo.qvt")
        subprocess.run([argv[1], "extract", demo, "--all", "-o", scratch], check=True,
                       stdout=subprocess.DEVNULL)
        for n in range(1, 5):
            with open(os.path.join(scratch, f"demo_{n}.mid"), "rb") as f:
                data = f.read()
            with open(os.path.join(out, f"demo-{n}.mid"), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main(sys.argv)
