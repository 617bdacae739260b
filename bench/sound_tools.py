#!/usr/bin/env python3
"""Helpers of bench/sound_dropouts.sh: test songs, a time-stamping recorder, and the analyses.

  sound_tools.py songs DIR                 writes the test songs (*.mid) into DIR
  sound_tools.py record OUT.raw LOG DEVICE records DEVICE (s16le, 44.1 kHz, stereo) with parec,
                                           logging the wall time of every chunk, until SIGTERM
  sound_tools.py dropouts OUT.raw LOG KEYS.txt            held chord: dropouts, Play and Stop latency
  sound_tools.py dense OUT.raw RENDER.wav                 dense song against its offline render
  sound_tools.py steps OUT.raw                            song switch against a step inside a song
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
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
