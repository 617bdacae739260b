#!/usr/bin/env python3
"""Draw QVT Player's pictures and program icons and write them as PNG files.

A developer tool, run by hand after changing a picture; the PNGs it writes are committed and the
build only packs them into the program's resources:

    python3 tools/draw_images.py                           # writes resources/images/*.png
    python3 tools/draw_images.py --preview /tmp/sheet.png  # and an enlarged sheet to look at

The 16 x 16 pictures and the two small icons are pixel art, one character a pixel, in the classic
16 colours. The desktop icon sizes are rendered from a vector description of the same note, with
anti-aliasing, so they stay smooth at every size. Only the standard library is used, and the output
is byte for byte the same on every run.
"""

import argparse
import math
import os
import struct
import sys
import zlib

# The classic 16-colour palette, one letter each; "." is transparent.
PALETTE = {
    ".": (0, 0, 0, 0),
    "K": (0x00, 0x00, 0x00, 255),  # black
    "M": (0x80, 0x00, 0x00, 255),  # maroon
    "G": (0x00, 0x80, 0x00, 255),  # green
    "O": (0x80, 0x80, 0x00, 255),  # olive
    "N": (0x00, 0x00, 0x80, 255),  # navy
    "P": (0x80, 0x00, 0x80, 255),  # purple
    "T": (0x00, 0x80, 0x80, 255),  # teal
    "D": (0x80, 0x80, 0x80, 255),  # grey (dark)
    "S": (0xC0, 0xC0, 0xC0, 255),  # silver
    "R": (0xFF, 0x00, 0x00, 255),  # red
    "L": (0x00, 0xFF, 0x00, 255),  # lime
    "Y": (0xFF, 0xFF, 0x00, 255),  # yellow
    "B": (0x00, 0x00, 0xFF, 255),  # blue
    "F": (0xFF, 0x00, 0xFF, 255),  # fuchsia
    "A": (0x00, 0xFF, 0xFF, 255),  # aqua
    "W": (0xFF, 0xFF, 0xFF, 255),  # white
}


class Image:
    """A width x height picture of straight (not premultiplied) RGBA tuples."""

    def __init__(self, width, height, fill=(0, 0, 0, 0)):
        self.width = width
        self.height = height
        self.pixels = [fill] * (width * height)

    def get(self, x, y):
        return self.pixels[y * self.width + x]

    def set(self, x, y, rgba):
        self.pixels[y * self.width + x] = rgba

    @classmethod
    def from_grid(cls, rows):
        height = len(rows)
        width = len(rows[0])
        image = cls(width, height)
        for y, row in enumerate(rows):
            if len(row) != width:
                raise ValueError(f"row {y} is {len(row)} wide, expected {width}: {row!r}")
            for x, ch in enumerate(row):
                image.set(x, y, PALETTE[ch])
        return image


def png_bytes(image):
    """Encode as an 8-bit RGBA PNG, with no time stamp so the bytes never change."""

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = bytearray()
    for y in range(image.height):
        raw.append(0)  # filter type None
        for x in range(image.width):
            raw.extend(image.get(x, y))
    header = struct.pack(">IIBBBBB", image.width, image.height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# ---------------------------------------------------------------------------------------------
# The image list: nine 16 x 16 pictures shared by the tool bar and the menu, in index order.
# The transport glyphs (1 to 6) are about nine pixels high and sit low and to the right, so they
# line up with each other when the buttons are side by side.

OPEN_FOLDER = [
    "................",
    "................",
    "..........KKK...",
    ".........K...K..",
    ".KKKK......KKKKK",
    "KYYYYKKKKKK.KKK.",
    "KYWWWWWWWWK..K..",
    "KYWYYYYYYYK.....",
    "KYWYYYYYYYK.....",
    "KYWYKKKKKKKKKKKK",
    "KYWKOOOOOOOOOOK.",
    "KYKOOOOOOOOOOK..",
    "KKOOOOOOOOOOK...",
    "KKKKKKKKKKKK....",
    "................",
    "................",
]

PLAY = [
    "................",
    "................",
    "................",
    "................",
    "................",
    ".......N........",
    ".......NN.......",
    ".......NNN......",
    ".......NNNN.....",
    ".......NNNNN....",
    ".......NNNN.....",
    ".......NNN......",
    ".......NN.......",
    ".......N........",
    "................",
    "................",
]

PAUSE = [
    "................",
    "................",
    "................",
    "................",
    "................",
    ".....NNN..NNN...",
    ".....NNN..NNN...",
    ".....NNN..NNN...",
    ".....NNN..NNN...",
    ".....NNN..NNN...",
    ".....NNN..NNN...",
    ".....NNN..NNN...",
    ".....NNN..NNN...",
    ".....NNN..NNN...",
    "................",
    "................",
]

STOP = [
    "................",
    "................",
    "................",
    "................",
    "................",
    "................",
    ".....NNNNNNNN...",
    ".....NNNNNNNN...",
    ".....NNNNNNNN...",
    ".....NNNNNNNN...",
    ".....NNNNNNNN...",
    ".....NNNNNNNN...",
    ".....NNNNNNNN...",
    ".....NNNNNNNN...",
    "................",
    "................",
]

NEXT = [
    "................",
    "................",
    "................",
    "................",
    "................",
    "......N....NN...",
    "......NN...NN...",
    "......NNN..NN...",
    "......NNNN.NN...",
    "......NNNNNNN...",
    "......NNNN.NN...",
    "......NNN..NN...",
    "......NN...NN...",
    "......N....NN...",
    "................",
    "................",
]

PREVIOUS = [
    "................",
    "................",
    "................",
    "................",
    "................",
    "......NN....N...",
    "......NN...NN...",
    "......NN..NNN...",
    "......NN.NNNN...",
    "......NNNNNNN...",
    "......NN.NNNN...",
    "......NN..NNN...",
    "......NN...NN...",
    "......NN....N...",
    "................",
    "................",
]

FLOPPY = [
    "................",
    ".KKKKKKKKKKKKK..",
    ".KOKWWWWWWWKOOK.",
    ".KOKWDDDDDWKOOK.",
    ".KOKWWWWWWWKOOK.",
    ".KOKWDDDDDWKOOK.",
    ".KOKWWWWWWWKOOK.",
    ".KOOKKKKKKKOOOK.",
    ".KOOOOOOOOOOOOK.",
    ".KOOKKKKKKKKOOK.",
    ".KOOKSSSKKSKOOK.",
    ".KOOKSSSKKSKOOK.",
    ".KOOKSSSKKSKOOK.",
    ".KKKKKKKKKKKKKK.",
    "................",
    "................",
]

REPEAT = [
    "..........N.....",
    "..........NN....",
    "..........NNN...",
    "...NNNNNNNNNNN..",
    "..NNNNNNNNNNNN..",
    ".NN.......NNN...",
    ".NN.......NN....",
    ".NN.......N.....",
    ".....N.......NN.",
    "....NN.......NN.",
    "...NNN.......NN.",
    "..NNNNNNNNNNNN..",
    "..NNNNNNNNNNN...",
    "...NNN..........",
    "....NN..........",
    ".....N..........",
]


def image_list():
    play_bright = [row.replace("N", "B") for row in PLAY]
    grids = [OPEN_FOLDER, PLAY, PAUSE, STOP, NEXT, PREVIOUS, play_bright, FLOPPY, REPEAT]
    return [Image.from_grid(grid) for grid in grids]


# ---------------------------------------------------------------------------------------------
# The program icon: a yellow eighth note. The two small sizes are pixel art. 32 x 32 has a black
# outline; 16 x 16 has none, and its olive shading keeps it visible on a light background.

ICON_32 = [
    "................................",
    "..............KKKK..............",
    "..............KYYKK.............",
    "..............KYYYKK............",
    "..............KYYYYKK...........",
    "..............KYYYYYKK..........",
    "..............KYYYYYYKK.........",
    "..............KYYYYYYYKK........",
    "..............KYYYYYYYYKK.......",
    "..............KYYKYYYYYYKK......",
    "..............KYYKKYYYYYYK......",
    "..............KYYK.KKYYYYYK.....",
    "..............KYYK...KYYYYYK....",
    "..............KYYK....KYYYYK....",
    "..............KYYK.....KYYYK....",
    "..............KYYK.....KYYYK....",
    "..............KYYK.....KYYK.....",
    "..............KYYK.....KYYK.....",
    "..............KYYK....KYYK......",
    "..........KKKKKYYK....KYK.......",
    "........KKYYYYYYYK.....K........",
    ".......KYWWYYYYYYK..............",
    "......KYWYYYYYYYYK..............",
    ".....KYYYYYYYYYYYK..............",
    "....KYYYYYYYYYYYYK..............",
    "....KYYYYYYYYYYYOK..............",
    "....KYYYYYYYYYYOK...............",
    ".....KYYYYYYYOOK................",
    "......KKYYOOOKK.................",
    "........KKKKK...................",
    "................................",
    "................................",
]

ICON_16 = [
    "................",
    ".......YO.......",
    ".......YYO......",
    ".......YYYO.....",
    ".......YOYYO....",
    ".......YO.YYO...",
    ".......YO..YO...",
    ".......YO..YO...",
    ".......YO..O....",
    ".......YO.......",
    "....YYYYO.......",
    "...YWYYYO.......",
    "..YWYYYYO.......",
    "..YYYYYOO.......",
    "...YOOOO........",
    "................",
]


# ---------------------------------------------------------------------------------------------
# The same note as shapes in a unit square, for the desktop sizes. Each shape answers a signed
# distance (negative inside), so the black outline is simply the band just outside the union,
# and every colour edge can be anti-aliased by sampling only the pixels near it.

def _cubic(p0, p1, p2, p3, steps=24):
    """Points of a cubic Bezier curve after p0, up to and including p3."""
    points = []
    for i in range(1, steps + 1):
        t = i / steps
        u = 1 - t
        a, b, c, d = u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t
        points.append((a * p0[0] + b * p1[0] + c * p2[0] + d * p3[0],
                       a * p0[1] + b * p1[1] + c * p2[1] + d * p3[1]))
    return points


class Ellipse:
    def __init__(self, cx, cy, rx, ry, degrees):
        self.cx, self.cy, self.rx, self.ry, self.degrees = cx, cy, rx, ry, degrees
        angle = math.radians(degrees)
        self.cos, self.sin = math.cos(angle), math.sin(angle)

    def scaled(self, s):
        return Ellipse(self.cx * s, self.cy * s, self.rx * s, self.ry * s, self.degrees)

    def moved(self, dx, dy):
        return Ellipse(self.cx + dx, self.cy + dy, self.rx, self.ry, self.degrees)

    def distance(self, x, y):
        # A close approximation near the edge, which is all the anti-aliasing needs.
        dx, dy = x - self.cx, y - self.cy
        u = dx * self.cos + dy * self.sin
        v = -dx * self.sin + dy * self.cos
        k0 = math.hypot(u / self.rx, v / self.ry)
        k1 = math.hypot(u / (self.rx * self.rx), v / (self.ry * self.ry))
        if k1 == 0:
            return -min(self.rx, self.ry)
        return k0 * (k0 - 1) / k1


class Polygon:
    def __init__(self, points):
        self.points = points
        xs = [x for x, _ in points]
        ys = [y for _, y in points]
        self.box = (min(xs), min(ys), max(xs), max(ys))

    def scaled(self, s):
        return Polygon([(x * s, y * s) for x, y in self.points])

    def distance(self, x, y, far=float("inf")):
        """Exact signed distance, or any value of at least `far` when the point is that far."""
        x0, y0, x1, y1 = self.box
        outside = math.hypot(max(x0 - x, 0.0, x - x1), max(y0 - y, 0.0, y - y1))
        if outside >= far:
            return outside
        pts = self.points
        best = float("inf")
        inside = False
        ax, ay = pts[-1]
        for bx, by in pts:
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
            best = min(best, math.hypot(wx - ex * t, wy - ey * t))
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
                inside = not inside
            ax, ay = bx, by
        return -best if inside else best


def note_shapes():
    """Head, stem and flag of the eighth note, in a unit square, y pointing down."""
    head = Ellipse(0.345, 0.765, 0.190, 0.128, -24)
    stem_left, stem_right, stem_top = 0.455, 0.525, 0.075
    stem = Polygon([(stem_left, stem_top), (stem_right, stem_top),
                    (stem_right, 0.76), (stem_left, 0.76)])
    flag = [(stem_left, stem_top), (stem_right, stem_top)]
    flag += _cubic((stem_right, stem_top), (0.590, 0.175), (0.800, 0.230), (0.800, 0.460))
    flag += _cubic((0.800, 0.460), (0.800, 0.560), (0.770, 0.620), (0.720, 0.680))
    flag += _cubic((0.720, 0.680), (0.760, 0.560), (0.730, 0.400), (stem_right, 0.340))
    flag.append((stem_left, 0.340))
    return head, stem, Polygon(flag)


def render_note(size):
    """The note at any size, anti-aliased: yellow with a black outline about 1/28 of the size,
    an olive shadow under the head and a white gleam on it, as in the 32 x 32 pixel art."""
    head, stem, flag = (shape.scaled(size) for shape in note_shapes())
    shadow_cut = head.moved(-0.030 * size, -0.040 * size)  # the head minus this is its shadow
    gleam = Ellipse(head.cx - 0.085 * size, head.cy - 0.045 * size,
                    0.045 * size, 0.018 * size, -30)
    outline = max(1.0, size / 28.0)
    yellow, black = PALETTE["Y"][:3], PALETTE["K"][:3]
    olive, white = PALETTE["O"][:3], PALETTE["W"][:3]
    far = outline + 2.0

    def edges(x, y):
        """Distances that decide the colour at (x, y); their signs pick it."""
        d_head = head.distance(x, y)
        body = min(d_head, stem.distance(x, y, far), flag.distance(x, y, far))
        shadow = max(d_head, -shadow_cut.distance(x, y))
        return body, body - outline, shadow, gleam.distance(x, y)

    def colour(e):
        body, beyond, shadow, shine = e
        if beyond >= 0:
            return None
        if body >= 0:
            return black
        if shine < 0:
            return white
        if shadow < 0:
            return olive
        return yellow

    image = Image(size, size)
    sub = 6
    margin = 0.75 + 0.5  # half a pixel's diagonal, and slack for the ellipses' distances
    for py in range(size):
        for px in range(size):
            e = edges(px + 0.5, py + 0.5)
            if all(abs(d) > margin for d in e):
                rgb = colour(e)
                if rgb is not None:
                    image.set(px, py, rgb + (255,))
                continue
            acc = [0, 0, 0, 0]
            for sy in range(sub):
                for sx in range(sub):
                    rgb = colour(edges(px + (sx + 0.5) / sub, py + (sy + 0.5) / sub))
                    if rgb is not None:
                        acc[0] += rgb[0]
                        acc[1] += rgb[1]
                        acc[2] += rgb[2]
                        acc[3] += 1
            n = acc[3]
            if n:
                image.set(px, py, (round(acc[0] / n), round(acc[1] / n), round(acc[2] / n),
                                   round(255 * n / (sub * sub))))
    return image


DESKTOP_SIZES = (48, 64, 128, 256)


def all_images():
    """(file name, image) for every file this tool writes."""
    files = [(f"img{index}.png", image) for index, image in enumerate(image_list())]
    files.append(("qvtplayer-16.png", Image.from_grid(ICON_16)))
    files.append(("qvtplayer-32.png", Image.from_grid(ICON_32)))
    for size in DESKTOP_SIZES:
        files.append((f"qvtplayer-{size}.png", render_note(size)))
    for name, image in files:
        size = int(name[10:-4]) if name.startswith("qvtplayer-") else 16
        if (image.width, image.height) != (size, size):
            raise ValueError(f"{name} is {image.width} x {image.height}, expected {size} x {size}")
    return files


# ---------------------------------------------------------------------------------------------
# Preview: everything enlarged on a checker board (to show transparency) and on the button face.

def _blend(dst, src):
    a = src[3] / 255.0
    return tuple(round(src[i] * a + dst[i] * (1 - a)) for i in range(3)) + (255,)


def preview_sheet(files):
    pictures = [image for name, image in files if name.startswith("img")]
    icons = [image for name, image in files if name.startswith("qvtplayer")]
    gap = 8
    rows = []
    # Row 1 and 2: the nine pictures at 8x, on a checker board and on the button face colour.
    rows.append([(image, 8, "checker") for image in pictures])
    rows.append([(image, 8, (0xF0, 0xF0, 0xF0)) for image in pictures])
    # Row 3: the pictures at 2x and at 1x, as tool bars show them.
    rows.append([(image, 2, (0xF0, 0xF0, 0xF0)) for image in pictures]
                + [(image, 1, (0xF0, 0xF0, 0xF0)) for image in pictures])
    # Row 4: the small icons enlarged, the desktop sizes at 1x.
    rows.append([(icons[0], 8, "checker"), (icons[1], 4, "checker")]
                + [(image, 1, "checker") for image in icons[2:]])
    width = max(sum(img.width * s + gap for img, s, _ in row) for row in rows) + gap
    height = sum(max(img.height * s for img, s, _ in row) + gap for row in rows) + gap
    sheet = Image(width, height, (0x60, 0x60, 0x60, 255))
    top = gap
    for row in rows:
        left = gap
        for img, scale, ground in row:
            for y in range(img.height * scale):
                for x in range(img.width * scale):
                    if ground == "checker":
                        light = ((x // 8) + (y // 8)) % 2
                        base = (0xFF, 0xFF, 0xFF) if light else (0xCC, 0xCC, 0xCC)
                    else:
                        base = ground
                    sheet.set(left + x, top + y,
                              _blend(base, img.get(x // scale, y // scale)))
            left += img.width * scale + gap
        top += max(img.height * s for img, s, _ in row) + gap
    return sheet


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_out = os.path.join(here, "..", "resources", "images")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir", nargs="?", default=default_out,
                        help="folder for the PNG files (default: resources/images)")
    parser.add_argument("--preview", metavar="PNG", help="also write an enlarged preview sheet")
    args = parser.parse_args()

    files = all_images()
    os.makedirs(args.out_dir, exist_ok=True)
    for name, image in files:
        with open(os.path.join(args.out_dir, name), "wb") as f:
            f.write(png_bytes(image))
    if args.preview:
        with open(args.preview, "wb") as f:
            f.write(png_bytes(preview_sheet(files)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
