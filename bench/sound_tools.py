#!/usr/bin/env python3
"""Helpers of bench/sound_dropouts.sh: test songs, a time-stamping recorder, and the analyses.

  sound_tools.py songs DIR                 writes the test songs (*.mid) into DIR
  sound_tools.py record OUT.raw LOG DEVICE records DEVICE (s16le, 44.1 kHz, stereo) with parec,
                                           logging the wall time of every chunk, until SIGTERM
  sound_tools.py dropouts OUT.raw LOG KEYS.txt            held chord: dropouts, Play and Stop latency
  sound_tools.py dense OUT.raw RENDER.wav                 dense song against its offline render
  sound_tools.py steps OUT.raw                            song switch against a step inside a song
  sound_tools.py loud DIR                  writes the loud songs of bench/loud_songs.sh into DIR
  sound_tools.py levels A.wav [B.wav]      samples at full scale (|s| >= 32767), peak and RMS; with
                                           B, both over their common length and the RMS ratio A/B
"""
import array
import json
import os
import signal
import struct
import subprocess
import sys
import time
import wave

RATE = 44100
MS = RATE // 1000


# --- songs -------------------------------------------------------------------------------------

def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def smf(events, end_ms):
    """events: (ms, bytes) at 1 ms per tick (600 ticks per quarter, 600000 us per quarter)."""
    body = bytearray(b"\x00\xFF\x51\x03\x09\x27\xC0")
    now = 0
    for at, data in sorted(events, key=lambda e: e[0]):
        body += vlq(at - now) + data
        now = at
    body += vlq(max(0, end_ms - now)) + b"\xFF\x2F\x00"
    track = b"MTrk" + struct.pack(">I", len(body)) + bytes(body)
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 600) + track


def chord_song():
    # A church organ chord held for 12 s, the reverb off so that the level is steady.
    ev = [(0, bytes([0xC0, 19])), (0, bytes([0xB0, 91, 0])), (0, bytes([0xB0, 93, 0]))]
    for key in (48, 55, 60, 64, 67):
        ev.append((10, bytes([0x90, key, 100])))
        ev.append((12010, bytes([0x80, key, 64])))
    return smf(ev, 12100)


def dense_song():
    # 20 s: eight melodic channels in sixteenths and chords, drums, reverb and chorus full up.
    ev = []
    programs = [0, 48, 33, 25, 56, 73, 19, 61]
    for ch, program in enumerate(programs):
        ev += [(0, bytes([0xC0 | ch, program])), (0, bytes([0xB0 | ch, 91, 127])),
               (0, bytes([0xB0 | ch, 93, 100])), (0, bytes([0xB0 | ch, 7, 90]))]
    ev += [(0, bytes([0xB9, 91, 127]))]
    for step in range(160):  # 125 ms steps
        at = step * 125
        for ch in range(8):
            for k in range(3 if ch in (1, 6) else 1):
                key = 40 + ((step * 5 + ch * 7 + k * 4) % 40)
                ev.append((at, bytes([0x90 | ch, key, 70 + (step * 3 + ch) % 50])))
                ev.append((at + 110 + (ch % 3) * 120, bytes([0x80 | ch, key, 64])))
        for drum in ((36,) if step % 4 == 0 else ()) + ((38,) if step % 8 == 4 else ()) + (42,):
            ev.append((at, bytes([0x99, drum, 110])))
            ev.append((at + 60, bytes([0x89, drum, 64])))
    return smf(ev, 20100)


def click(at):
    # Claves, dry: a sharp onset that dies away within 0.3 s.
    return [(at, bytes([0x99, 75, 127])), (at + 50, bytes([0x89, 75, 64]))]


def dry():
    return [(0, bytes([0xB9, 91, 0])), (0, bytes([0xB9, 93, 0]))]


def steps_song():
    # Three clicks 0.8 s apart, the end 0.8 s after the last.
    return smf(dry() + click(0) + click(800) + click(1600), 2400)


def switch_song():
    # One click at its start, the end 0.8 s later.
    return smf(dry() + click(0), 800)


def write_songs(folder):
    for name, data in (("chord", chord_song()), ("dense", dense_song()),
                       ("steps", steps_song()), ("switch", switch_song())):
        with open(os.path.join(folder, name + ".mid"), "wb") as f:
            f.write(data)


# Loud songs: many voices, drums, full velocities, volume and expression up. Each channel gets
# its program, volume 127, expression 127 and the default reverb and chorus.

def setup(channels):
    ev = []
    for ch, program in channels:
        if ch != 9:
            ev.append((0, bytes([0xC0 | ch, program])))
        ev += [(0, bytes([0xB0 | ch, 7, 127])), (0, bytes([0xB0 | ch, 11, 127]))]
    return ev


def note(ev, ch, at, length, key, velocity=127):
    ev.append((at, bytes([0x90 | ch, key, velocity])))
    ev.append((at + length, bytes([0x80 | ch, key, 64])))


def rock_song():
    # 30 s at 120 bpm: drums and bass, a verse of two distorted guitars in power chords, then a
    # chorus with a third guitar an octave up, brass stabs, organ and strings, crashes on every
    # bar; then the verse and the chorus again.
    ev = setup([(0, 29), (1, 30), (2, 33), (3, 61), (4, 16), (5, 48), (6, 30), (9, 0)])
    roots = [40, 45, 43, 38]  # E A G D
    form = ["intro"] * 2 + ["verse"] * 4 + ["chorus"] * 3 + ["verse"] * 2 + ["chorus"] * 4
    for bar, section in enumerate(form):
        root = roots[bar % 4]
        t0 = bar * 2000
        chorus = section == "chorus"
        for eighth in range(8):
            at = t0 + eighth * 250
            note(ev, 2, at, 230, root)
            note(ev, 9, at, 100, 42)  # closed hi-hat
            if section == "intro":
                continue
            for ch in (0, 1) + ((6,) if chorus else ()):
                for k in (0, 7, 12):
                    note(ev, ch, at, 230, root + (24 if ch == 6 else 12) + k,
                         127 if chorus else 105)
        for beat in range(4):
            at = t0 + beat * 500
            note(ev, 9, at, 100, 36)  # kick
            if beat % 2:
                note(ev, 9, at, 100, 38)  # snare
                note(ev, 9, at, 100, 40)
            if chorus:
                for k in (12, 16, 19):  # brass stabs on the beat
                    note(ev, 3, at, 200, root + 12 + k)
        if chorus:
            note(ev, 9, t0, 1500, 49)  # crashes
            note(ev, 9, t0, 1500, 57)
            for k in (12, 19, 24, 28):
                note(ev, 4, t0, 1980, root + k)
                note(ev, 5, t0, 1980, root + k)
    return smf(ev, len(form) * 2000 + 500)


def orchestra_song():
    # 25 s: strings and horns softly, a long crescendo (expression from 50 up) as brass, choir
    # and timpani join, a tutti with the strings in octaves and cymbal crashes, and a last chord.
    parts = [(0, 48), (1, 49), (2, 43), (3, 61), (4, 56), (5, 60), (6, 52), (7, 57)]
    ev = setup(parts + [(10, 47), (9, 0)])
    chords = [(48, 52, 55), (53, 57, 60), (50, 53, 57), (55, 59, 62), (48, 52, 55)]
    for n, chord in enumerate(chords):
        t0 = n * 5000
        players = [0, 1, 2, 5] if n == 0 else [0, 1, 2, 5, 6] if n == 1 else [p for p, _ in parts]
        for ch in players:
            octaves = {0: (0, 12, 24), 1: (0, 12), 2: (-24, -12)}.get(ch, (0, 12))
            for octave in octaves:
                for key in chord:
                    note(ev, ch, t0, 4900, key + octave, 90 if n == 0 else 127)
        for step in range(50):  # expression: one long swell over the first four chords
            at = t0 + step * 100
            level = 127 if n >= 3 else min(127, 50 + (n * 50 + step) * 77 // 150)
            for ch, _ in parts:
                ev.append((at, bytes([0xB0 | ch, 11, level])))
        if n >= 1:
            for hit in range(0, 5000, 80):  # timpani roll on the root
                note(ev, 10, t0 + hit, 70, chord[0] - 12, min(127, 70 + n * 12 + hit // 200))
        if n >= 3:
            note(ev, 9, t0, 1500, 49)
            note(ev, 9, t0 + 2500, 1500, 57)
    return smf(ev, 25300)


def electronic_song():
    # 30 s at 128 bpm: four-on-the-floor kick with claps and open hats and a synth bass in
    # sixteenths, then a pad, then the lead (a saw and a second lead in unison) for the drop.
    ev = setup([(0, 38), (1, 81), (2, 87), (4, 89), (9, 0)])
    beat = 60000 // 128  # ms
    sixteenth = beat // 4
    roots = [45, 41, 43, 40]  # A F G E
    for bar in range(16):
        root = roots[bar % 4]
        t0 = bar * 4 * beat
        for b in range(4):
            at = t0 + b * beat
            note(ev, 9, at, 100, 36)
            note(ev, 9, at + 2 * sixteenth, 80, 46)
            if b % 2:
                note(ev, 9, at, 100, 39)
        for k in range(16):
            at = t0 + k * sixteenth
            note(ev, 0, at, sixteenth - 10, root - 12 + (12 if k % 4 == 2 else 0))
            if bar >= 8:
                key = root + 24 + (0, 3, 7, 12, 15, 12, 7, 3)[k % 8]
                for ch in (1, 2):
                    note(ev, ch, at, sixteenth - 10, key)
        if bar >= 4:
            for k in (12, 15, 19, 24):
                note(ev, 4, t0, 4 * beat - 20, root + k)
    return smf(ev, 16 * 4 * beat + 300)


def write_loud_songs(folder):
    for name, data in (("rock", rock_song()), ("orchestra", orchestra_song()),
                       ("electronic", electronic_song())):
        with open(os.path.join(folder, name + ".mid"), "wb") as f:
            f.write(data)


def pcm16(path):
    with wave.open(path) as w:
        if w.getsampwidth() != 2:
            raise SystemExit(path + ": not 16-bit")
        rate, channels = w.getframerate(), w.getnchannels()
        s = array.array("h")
        s.frombytes(w.readframes(w.getnframes()))
    return s, rate, channels


def levels(path, other=None):
    """Samples at full scale, peak and RMS of a 16-bit WAV file; with a second file, the RMS of
    both over the stretch they share from their starts (renderers let songs ring out for
    different times) and its ratio, first over second."""
    files = [pcm16(path)] + ([pcm16(other)] if other else [])
    common = min(len(s) for s, _, _ in files)
    out = []
    for s, rate, channels in files:
        shared = s[:common]
        out.append({"seconds": round(len(s) / channels / rate, 2),
                    "full_scale": sum(1 for v in s if v >= 32767 or v <= -32767),
                    "peak": max((abs(v) for v in s), default=0),
                    "rms": round((sum(v * v for v in shared) / len(shared)) ** 0.5 / 32768, 5)
                    if shared else 0.0})
    result = out[0]
    if other:
        result = {"first": out[0], "second": out[1],
                  "common_seconds": round(common / files[0][2] / files[0][1], 2),
                  "rms_ratio": round(out[0]["rms"] / out[1]["rms"], 3) if out[1]["rms"] else None}
    print(json.dumps(result))


# --- recording ---------------------------------------------------------------------------------

def record(out_path, log_path, device):
    proc = subprocess.Popen(["parec", "-d", device, "--raw", "--format=s16le", "--rate=44100",
                             "--channels=2", "--latency-msec=5"], stdout=subprocess.PIPE)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    total = 0
    with open(out_path, "wb") as out, open(log_path, "w") as log:
        fd = proc.stdout.fileno()
        while not stop:
            try:
                chunk = os.read(fd, 4096)
            except InterruptedError:
                continue
            if not chunk:
                break
            now = time.time()
            out.write(chunk)
            total += len(chunk)
            log.write(f"{now:.6f} {total}\n")
    proc.terminate()
    proc.wait()


def load_raw(path):
    samples = array.array("h")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    n = len(samples) // 2
    # The louder channel of each frame.
    return [max(abs(samples[2 * i]), abs(samples[2 * i + 1])) for i in range(n)]


def load_log(path):
    rows = []
    with open(path) as f:
        for line in f:
            t, b = line.split()
            rows.append((float(t), int(b) // 4))
    return rows


def wall_time(log, frame):
    """When frame `frame` left the server: the arrival of its chunk, less what followed it."""
    for t, frames in log:
        if frames > frame:
            return t - (frames - 1 - frame) / RATE
    return None


# --- analyses ----------------------------------------------------------------------------------

def near_silent_runs(level, start, end, threshold, min_len=MS):
    """Runs of at least `min_len` frames below `threshold` in [start, end): (begin, length)."""
    runs = []
    run = 0
    for i in range(start, end):
        if level[i] < threshold:
            run += 1
        else:
            if run >= min_len:
                runs.append((i - run, run))
            run = 0
    if run >= min_len:
        runs.append((end - run, run))
    return runs


def onset(level, threshold, start=0):
    for i in range(start, len(level)):
        if level[i] >= threshold:
            return i
    return None


def held_chord(raw, log_path, keys_path):
    level = load_raw(raw)
    log = load_log(log_path)
    keys = json.load(open(keys_path))
    peak = max(level) if level else 0
    result = {"peak": peak}
    first = onset(level, peak * 0.05) if peak else None
    if first is None:
        print(json.dumps({"error": "no sound recorded"}))
        return
    # Where the song itself holds the chord: from 0.5 s after the first sound for 7 s, or up to
    # the Stop key if that came first.
    end = first + int(7.5 * RATE)
    if "stop" in keys:
        stop_frame = None
        for t, frames in log:
            if t >= keys["stop"]:
                stop_frame = frames
                break
        if stop_frame is not None:
            end = min(end, stop_frame - int(0.1 * RATE))
    end = min(end, len(level))
    start = first + RATE // 2
    peak = max(level[start:end])
    runs = near_silent_runs(level, start, end, peak * 0.005)
    result["seconds"] = round((end - start) / RATE, 2)
    result["dropouts"] = len(runs)
    result["silent_ms"] = round(sum(r[1] for r in runs) / MS, 1)
    heard = wall_time(log, first)
    if heard is not None:
        result["play_ms"] = round((heard - keys["play"]) * 1000, 1)
    if "stop" in keys:
        # Silence: the level stays under 3 % of the peak (-30 dB) from here on.
        last_loud = None
        for i in range(len(level) - 1, first, -1):
            if level[i] >= peak * 0.03:
                last_loud = i
                break
        if last_loud is not None:
            quiet = wall_time(log, last_loud + 1)
            if quiet is not None:
                result["stop_ms"] = round((quiet - keys["stop"]) * 1000, 1)
    print(json.dumps(result))


def load_wav(path):
    with wave.open(path) as w:
        frames = w.readframes(w.getnframes())
        width = w.getsampwidth()
        channels = w.getnchannels()
    if width != 2:
        raise SystemExit("the render must be 16-bit")
    s = array.array("h")
    s.frombytes(frames)
    n = len(s) // channels
    return [max(abs(s[channels * i + c]) for c in range(channels)) for i in range(n)]


def dense(raw, render_path):
    rec = load_raw(raw)
    ref = load_wav(render_path)
    rec_peak = max(rec) if rec else 0
    ref_peak = max(ref) if ref else 0
    a = onset(rec, rec_peak * 0.02) if rec_peak else None
    b = onset(ref, ref_peak * 0.02) if ref_peak else None
    if a is None or b is None:
        print(json.dumps({"error": "no sound recorded"}))
        return
    length = min(len(rec) - a, len(ref) - b, int(19.5 * RATE))
    runs = near_silent_runs(rec, a, a + length, rec_peak * 0.005)
    # A near-silent stretch of the recording counts when the render sounds there.
    missing = []
    for begin, n in runs:
        window = ref[begin - a + b: begin - a + b + n]
        if window and max(window) >= ref_peak * 0.02:
            missing.append((begin, n))
    print(json.dumps({"seconds": round(length / RATE, 2), "dropouts": len(missing),
                      "silent_ms": round(sum(n for _, n in missing) / MS, 1)}))


def steps(raw):
    level = load_raw(raw)
    peak = max(level) if level else 0
    if not peak:
        print(json.dumps({"error": "no sound recorded"}))
        return
    # Onsets: the level rising past 30 % of the peak after 100 ms below 5 %.
    onsets = []
    quiet = 0
    for i, v in enumerate(level):
        if v < peak * 0.05:
            quiet += 1
        elif v >= peak * 0.3:
            if quiet >= 100 * MS:
                onsets.append(i)
            quiet = 0
    # steps.mid then switch.mid over and over: step, step, switch, switch, step, step, ...
    step_gaps, switch_gaps = [], []
    for k in range(len(onsets) - 1):
        gap = (onsets[k + 1] - onsets[k]) / MS
        (step_gaps if k % 4 in (0, 1) else switch_gaps).append(gap)
    med = lambda xs: round(sorted(xs)[len(xs) // 2], 2) if xs else None
    s, w = med(step_gaps), med(switch_gaps)
    print(json.dumps({"onsets": len(onsets), "step_ms": s, "switch_ms": w,
                      "extra_ms": round(w - s, 2) if s is not None and w is not None else None,
                      "worst_switch_ms": round(max(switch_gaps), 2) if switch_gaps else None}))


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__)
    command, args = argv[1], argv[2:]
    if command == "songs":
        write_songs(*args)
    elif command == "record":
        record(*args)
    elif command == "dropouts":
        held_chord(*args)
    elif command == "dense":
        dense(*args)
    elif command == "steps":
        steps(*args)
    elif command == "loud":
        write_loud_songs(*args)
    elif command == "levels":
        levels(*args)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
