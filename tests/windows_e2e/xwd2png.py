#!/usr/bin/env python3
"""Converts the screen that Xvfb keeps as an XWD file (Xvfb -fbdir) into a PNG.

    xwd2png.py XWD_FILE PNG_FILE

Only what Xvfb writes: a ZPixmap of 24 or 32 bits per pixel in a 32-bit unit, with red, green
and blue masks in the header."""
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    (header_size, _version, pixmap_format, _depth, width, height, _xoffset, byte_order,
     _unit, _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask,
     blue_mask, _bits_per_rgb, _colormap_entries, ncolors, *_rest) = fields
    if pixmap_format != 2 or bits_per_pixel != 32:
        raise SystemExit(f"xwd2png: unsupported screen format {pixmap_format}/{bits_per_pixel}")
    start = header_size + ncolors * 12
    order = "<" if byte_order == 0 else ">"
    shifts = [(mask, (mask & -mask).bit_length() - 1) for mask in (red_mask, green_mask, blue_mask)]
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line: start + y * bytes_per_line + width * 4]
        pixels = struct.unpack(f"{order}{width}I", line)
        row = bytearray(b"\0")  # filter type: none
        for p in pixels:
            for mask, shift in shifts:
                row.append((p & mask) >> shift)
        rows.append(bytes(row))
    return width, height, b"".join(rows)


def write_png(path, width, height, raw):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6))
    png += chunk(b"IEND", b"")
    open(path, "wb").write(png)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    write_png(sys.argv[2], *read_xwd(sys.argv[1]))
