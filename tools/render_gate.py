#!/usr/bin/env python3
"""The work of tools/render_gate.sh: renders every line of tests/renders/renders.txt with a
build's qvt and compares the sound with references/NAME.txt, or with --update rewrites those.

  render_gate.py QVT [--update]

Every render is made twice: a "render" line with qvt render --all (its songs packed into one
archive per set of options) and with qvt render of that song alone, a "play" line by qvt play
through the file output twice; the two must be identical, or the render is not reproducible and
no reference can hold it. A reference keeps the hash of the samples, and for each 50 ms the
CRC-32 of its samples and their RMS and peak level, so that a changed render is told by where it
first differs and by how much it moved.
"""
import array
import hashlib
import math
import operator
import os
import shlex
import subprocess
import sys
import tempfile
import wave
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "tests", "renders")
REFERENCES = os.path.join(CORPUS, "references")
WINDOW_MS = 50


class Render:
    def __init__(self, name, song, command, options):
        self.name, self.song, self.command, self.options = name, song, command, options

    def describe(self):
        return " ".join(["qvt", self.command] + self.options + ["songs/" + self.song])


def read_list():
    renders, names = [], set()
    with open(os.path.join(CORPUS, "renders.txt"), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = shlex.split(line, comments=True)
            if not words:
                continue
            if len(words) < 3 or words[2] not in ("render", "play") or words[0] in names:
                sys.exit(f"renders.txt:{number}: NAME SONG render|play [OPTIONS...], "
                         "each NAME once")
            names.add(words[0])
            renders.append(Render(words[0], words[1], words[2], words[3:]))
    return renders


def run(command, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            **kwargs)
    if result.returncode != 0:
        sys.exit(f"render gate: {' '.join(command)} failed ({result.returncode}):\n{result.stdout}")


def pack(qvt, archive, songs):
    run([qvt, "pack", "-f", archive] + [os.path.join(CORPUS, "songs", s) for s in songs])


def samples(path):
    with wave.open(path, "rb") as w:
        if (w.getnchannels(), w.getsampwidth(), w.getframerate()) != (2, 2, 44100):
            sys.exit(f"render gate: {path} is not 44.1 kHz 16-bit stereo")
        return w.readframes(w.getnframes())


def render_all(qvt, renders, scratch):
    """Renders every line into scratch; returns {name: sample data}."""
    out = {}
    groups = {}
    for r in renders:
        if r.command == "render":
            groups.setdefault(tuple(r.options), []).append(r)
    for number, (options, group) in enumerate(groups.items()):
        archive = os.path.join(scratch, f"set{number}.qvt")
        pack(qvt, archive, [r.song for r in group])
        folder = os.path.join(scratch, f"set{number}")
        run([qvt, "render", archive, "--all", "-o", folder, "-j", str(os.cpu_count() or 2)]
            + list(options))
        for index, r in enumerate(group, 1):
            alone = os.path.join(scratch, r.name + ".wav")
            run([qvt, "render", archive, str(index), "-o", alone] + list(options))
            out[r.name] = samples(alone)
            if samples(os.path.join(folder, f"set{number}_{index}.wav")) != out[r.name]:
                sys.exit(f"render gate: {r.name}: qvt render --all and qvt render of the song "
                         f"alone differ ({r.describe()}): the render is not reproducible")
    env = dict(os.environ, QVT_AUDIO_DRIVER="file", QVT_AUDIO_FILE_PACE="fast")
    for r in renders:
        if r.command != "play":
            continue
        archive = os.path.join(scratch, r.name + ".qvt")
        pack(qvt, archive, [r.song])
        takes = []
        for take in (1, 2):
            path = os.path.join(scratch, f"{r.name}-{take}.wav")
            run([qvt, "play"] + r.options + [archive, "1"], env=dict(env, QVT_AUDIO_FILE=path))
            takes.append(samples(path))
        if takes[0] != takes[1]:
            sys.exit(f"render gate: {r.name}: two runs of {r.describe()} differ: the render is "
                     "not reproducible")
        out[r.name] = takes[0]
    return out


# --- summaries -----------------------------------------------------------------------------------

def db(level):
    return 20 * math.log10(level / 32768) if level > 0 else -math.inf


def summarise(data):
    """(sha256, frames, [(crc, rms, peak)] per window) of 16-bit stereo sample data."""
    pcm = array.array("h")
    pcm.frombytes(data)
    if sys.byteorder == "big":
        pcm.byteswap()
    step = 44100 * WINDOW_MS // 1000 * 2
    windows = []
    for start in range(0, len(pcm), step):
        part = pcm[start:start + step]
        rms = math.sqrt(sum(map(operator.mul, part, part)) / len(part))
        peak = max(max(part), -min(part))
        windows.append((zlib.crc32(data[start * 2:(start + step) * 2]), rms, peak))
    return hashlib.sha256(data).hexdigest(), len(pcm) // 2, windows


def level_text(level):
    return "-inf" if level == -math.inf else f"{level:.2f}"


def write_reference(r, data):
    digest, frames, windows = summarise(data)
    lines = [f"# {r.describe()}: written by tools/render_gate.sh --update",
             f"sha256 {digest}", f"frames {frames}",
             f"# each {WINDOW_MS} ms: CRC-32 of its samples, RMS and peak of both channels in dBFS"]
    lines += [f"{crc:08x} {level_text(db(rms))} {level_text(db(peak))}"
              for crc, rms, peak in windows]
    with open(os.path.join(REFERENCES, r.name + ".txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def read_reference(name):
    path = os.path.join(REFERENCES, name + ".txt")
    if not os.path.exists(path):
        return None
    digest, frames, windows = None, 0, []
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "sha256":
                digest = words[1]
            elif words[0] == "frames":
                frames = int(words[1])
            else:
                level = [32768 * 10 ** (float(w) / 20) for w in words[1:3]]
                windows.append((int(words[0], 16), level[0], level[1]))
    return digest, frames, windows


def overall(windows, frames):
    """RMS and peak of a whole render from its windows (the last one may be short)."""
    per = 44100 * WINDOW_MS // 1000
    weights = [per] * (len(windows) - 1) + [frames - per * (len(windows) - 1)] if windows else []
    energy = sum(w * rms * rms for w, (_, rms, _) in zip(weights, windows))
    return math.sqrt(energy / frames) if frames else 0, max((p for _, _, p in windows), default=0)


def correlation(a, b):
    n = min(len(a), len(b))
    a, b = a[:n], b[:n]
    if n < 2:
        return math.nan
    ma, mb = sum(a) / n, sum(b) / n
    cov = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    va = sum((x - ma) ** 2 for x in a)
    vb = sum((y - mb) ** 2 for y in b)
    return cov / math.sqrt(va * vb) if va > 0 and vb > 0 else math.nan


def change(before, after):
    if before > 0 and after > 0:
        moved = db(after) - db(before)
        return "unchanged" if abs(moved) < 0.005 else f"{moved:+.2f} dB"
    return "from silence" if after > 0 else "to silence" if before > 0 else "silent both"


def compare(r, data, reference):
    """None when the render is the reference's, else what moved, as lines."""
    digest, frames, windows = summarise(data)
    ref_digest, ref_frames, ref_windows = reference
    if digest == ref_digest and frames == ref_frames:
        return None
    seconds = WINDOW_MS / 1000
    differing = [i for i in range(max(len(windows), len(ref_windows)))
                 if i >= len(windows) or i >= len(ref_windows)
                 or windows[i][0] != ref_windows[i][0]]
    if not differing:
        return [f"{r.name}: its samples' hash is not the one of references/{r.name}.txt, but every "
                "window's CRC is: the reference was edited by hand (tools/render_gate.sh --update)"]
    first = differing[0]
    rms, peak = overall(windows, frames)
    ref_rms, ref_peak = overall(ref_windows, ref_frames)
    moves = [(abs(db(w[1]) - db(v[1])), i, db(w[1]) - db(v[1]))
             for i, (w, v) in enumerate(zip(windows, ref_windows)) if w[1] > 0 and v[1] > 0]
    lines = [f"{r.name} ({r.describe()}): the sound differs from references/{r.name}.txt",
             f"  first difference at {first * seconds:.2f} s; {len(differing)} of "
             f"{max(len(windows), len(ref_windows))} windows of {WINDOW_MS} ms differ",
             f"  length {ref_frames / 44100:.3f} s -> {frames / 44100:.3f} s",
             f"  RMS {level_text(db(ref_rms))} -> {level_text(db(rms))} dBFS "
             f"({change(ref_rms, rms)}), peak {level_text(db(ref_peak))} -> "
             f"{level_text(db(peak))} dBFS ({change(ref_peak, peak)})"]
    if moves:
        _, at, by = max(moves)
        lines.append(f"  largest RMS change in a window: {by:+.2f} dB at {at * seconds:.2f} s")
    lines.append(f"  correlation of the RMS envelopes: "
                 f"{correlation([w[1] for w in windows], [w[1] for w in ref_windows]):.4f}")
    return lines


def main(argv):
    if len(argv) not in (2, 3) or (len(argv) == 3 and argv[2] != "--update"):
        sys.exit(__doc__)
    qvt, update = argv[1], len(argv) == 3
    renders = read_list()
    with tempfile.TemporaryDirectory(prefix="qvt-render-gate-") as scratch:
        rendered = render_all(qvt, renders, scratch)
    listed = {r.name + ".txt" for r in renders}
    stale = sorted(set(os.listdir(REFERENCES)) - listed) if os.path.isdir(REFERENCES) else []
    if update:
        os.makedirs(REFERENCES, exist_ok=True)
        for r in renders:
            write_reference(r, rendered[r.name])
        for name in stale:
            os.remove(os.path.join(REFERENCES, name))
        print(f"render gate: wrote {len(renders)} references"
              + (f", removed {', '.join(stale)}" if stale else ""))
        return 0
    failures = []
    for r in renders:
        reference = read_reference(r.name)
        if reference is None:
            failures.append([f"{r.name} ({r.describe()}): no reference references/{r.name}.txt"])
            continue
        moved = compare(r, rendered[r.name], reference)
        if moved:
            failures.append(moved)
    for name in stale:
        failures.append([f"references/{name}: no line of renders.txt renders it"])
    if failures:
        for lines in failures:
            print("render gate: " + "\n".join(lines), file=sys.stderr)
        print(f"render gate: FAILED, {len(failures)} of {len(renders)} renders are not as their "
              "references. If the sound was meant to change, run tools/render_gate.sh --update "
              "BUILD_DIR and say in the commit which songs changed and why.", file=sys.stderr)
        return 1
    print(f"render gate: {len(renders)} renders as their references, each made twice alike")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
