#!/usr/bin/env python3
"""Draws tavik's application icon: a cartridge behind a joypad, as pixel art.

Two hand-drawn grids: 32 x 32 for the large sizes (scaled by whole pixels to
32, 64, 128 and 256 and written as an SVG of rectangles) and a simpler 16 x 16
one for the small sizes (16 and, tripled, 48). Writes PNG files with zlib
alone, so nothing beyond Python's standard library is needed:

    dist/icons/make_icons.py [OUTPUT_DIR]

OUTPUT_DIR defaults to the folder of this script; files go to
OUTPUT_DIR/<size>/io.github.tavik.tavikemu.png and
OUTPUT_DIR/io.github.tavik.tavikemu.svg. The output is the same on every run.
"""
import os
import struct
import sys
import zlib

ICON_NAME = "io.github.tavik.tavikemu"

PALETTE = {
    ".": None,                 # transparent
    "K": (0x1c, 0x1c, 0x24),   # outline
    "L": (0xbc, 0xbc, 0xc6),   # cartridge, lit edge
    "G": (0x8e, 0x8e, 0x98),   # cartridge body
    "D": (0x5e, 0x5e, 0x68),   # cartridge shade and grip ridges
    "S": (0x5c, 0x94, 0xfc),   # label: sky
    "Y": (0xfc, 0xd8, 0x60),   # label: sun
    "H": (0x38, 0xb8, 0x38),   # label: hill
    "h": (0x1e, 0x78, 0x28),   # label: hill shade
    "W": (0xe6, 0xe6, 0xea),   # joypad rim, lit
    "w": (0xa8, 0xa8, 0xb2),   # joypad rim, shade
    "F": (0x2a, 0x2a, 0x32),   # joypad face plate
    "g": (0x58, 0x58, 0x62),   # face plate stripes
    "P": (0x82, 0x82, 0x8c),   # D-pad
    "p": (0x4c, 0x4c, 0x56),   # D-pad centre and shade
    "s": (0xb4, 0xb4, 0xbe),   # Select and Start
    "R": (0xe0, 0x28, 0x28),   # A and B
    "r": (0xff, 0x8c, 0x8c),   # A and B, highlight
    "d": (0x98, 0x14, 0x18),   # A and B, shade
}

GRID32 = [
    "................................",
    ".....KKKKKKKKKKKKKKKKKKKKKK.....",
    ".....KLLLLLLLLLLLLLLLLLLLGK.....",
    ".....KLGGGGGGGGGGGGGGGGGGDK.....",
    ".....KLDDDDDDDDDDDDDDDDDDDK.....",
    ".....KLGGGGGGGGGGGGGGGGGGDK.....",
    ".....KLDDDDDDDDDDDDDDDDDDDK.....",
    ".....KLGGGGGGGGGGGGGGGGGGDK.....",
    ".....KLGKKKKKKKKKKKKKKKKGDK.....",
    ".....KLGKSSSSSSSSSSSSSSKGDK.....",
    ".....KLGKSSSSSSSSSSSYYSKGDK.....",
    ".....KLGKSSSSSSSSSSYYYYKGDK.....",
    ".....KLGKSSSHSSSSSSSYYSKGDK.....",
    ".....KLGKSSHHHSSSSSSSSSKGDK.....",
    ".....KLGKSHHhHHSSSSHHHSKGDK.....",
    ".....KLGKHHhhhHHHHHHhHHKGDK.....",
    "..KKKKKKKKKKKKKKKKKKKKKKKKKKKK..",
    ".KWWWWWWWWWWWWWWWWWWWWWWWWWWWwK.",
    ".KWFFFFFFFFFFFFFFFFFFFFFFFFFFwK.",
    ".KWFFFPPPFFFggggggFFFFFFFFFFFwK.",
    ".KWFFFPPPFFFFFFFFFFFFFFFFFFFFwK.",
    ".KWFPPPPPPPFggggggFFrRFFFrRFFwK.",
    ".KWFPPPpPPpFFFFFFFFrRRRFrRRRFwK.",
    ".KWFPPPPPPpFFssFssFRRRdFRRRdFwK.",
    ".KWFFFPPpFFFFssFssFFddFFFddFFwK.",
    ".KWFFFPPpFFFFFFFFFFFFFFFFFFFFwK.",
    ".KWFFFFFFFFFFFFFFFFFFFFFFFFFFwK.",
    ".KWFFFFFFFFFFFFFFFFFFFFFFFFFFwK.",
    ".KwwwwwwwwwwwwwwwwwwwwwwwwwwwwK.",
    "..KKKKKKKKKKKKKKKKKKKKKKKKKKKK..",
    "................................",
    "................................",
]

GRID16 = [
    "...KKKKKKKKKK...",
    "...KLGGGGGGDK...",
    "...KLDDDDDDDK...",
    "...KLGGGGGGDK...",
    "...KLKSSSYKDK...",
    "...KLKHSSSKDK...",
    "...KLKHHHHKDK...",
    ".KKKKKKKKKKKKKK.",
    "KWWWWWWWWWWWWWwK",
    "KWFFFFFFFFFFFFwK",
    "KWFFPFFFFFFFFFwK",
    "KWFPPPFFRRFRRFwK",
    "KWFFPFFFddFddFwK",
    "KWFFFFFFFFFFFFwK",
    "KwwwwwwwwwwwwwwK",
    ".KKKKKKKKKKKKKK.",
]


def check(grid, size):
    assert len(grid) == size, (size, len(grid))
    for y, row in enumerate(grid):
        assert len(row) == size, (size, y, len(row))
        for c in row:
            assert c in PALETTE, (size, y, c)


def png(grid, scale):
    """The grid scaled by `scale` as an RGBA PNG file's bytes."""
    rows = []
    for line in grid:
        px = bytearray()
        for c in line:
            rgb = PALETTE[c]
            px += (bytes((0, 0, 0, 0)) if rgb is None else bytes(rgb + (255,))) * scale
        rows += [b"\x00" + bytes(px)] * scale
    side = len(grid) * scale

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
            + chunk(b"IEND", b""))


def svg(grid):
    """The grid as an SVG image: one rectangle per run of a colour in a row."""
    n = len(grid)
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           f'<svg xmlns="http://www.w3.org/2000/svg" width="{n * 8}" height="{n * 8}" '
           f'viewBox="0 0 {n} {n}" shape-rendering="crispEdges">',
           '  <title>tavik</title>']
    for y, line in enumerate(grid):
        x = 0
        while x < n:
            c = line[x]
            end = x
            while end < n and line[end] == c:
                end += 1
            if PALETTE[c] is not None:
                colour = "#%02x%02x%02x" % PALETTE[c]
                out.append(f'  <rect x="{x}" y="{y}" width="{end - x}" height="1" fill="{colour}"/>')
            x = end
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    check(GRID32, 32)
    check(GRID16, 16)
    sizes = {16: (GRID16, 1), 48: (GRID16, 3), 32: (GRID32, 1), 64: (GRID32, 2),
             128: (GRID32, 4), 256: (GRID32, 8)}
    for size, (grid, scale) in sorted(sizes.items()):
        folder = os.path.join(out_dir, str(size))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ICON_NAME + ".png"), "wb") as f:
            f.write(png(grid, scale))
    with open(os.path.join(out_dir, ICON_NAME + ".svg"), "w", encoding="utf-8") as f:
        f.write(svg(GRID32))


if __name__ == "__main__":
    main()
