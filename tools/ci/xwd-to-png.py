#!/usr/bin/env python3
"""Crops a rectangle out of an X server's screen dump (the XWD file Xvfb
keeps with -fbdir, 24 or 32 bits a pixel, TrueColor) and writes it as a PNG.

    xwd-to-png.py SCREEN.xwd OUT.png X Y WIDTH HEIGHT

The same pixels give the same bytes, so an unchanged screen leaves the PNG
as it was."""
import struct
import sys
import zlib


def crop(dump, x, y, width, height):
    header = struct.unpack(">25I", dump[:100])
    header_size, _version, pixmap_format, depth, screen_w, screen_h = header[:6]
    bits_per_pixel, bytes_per_line = header[11], header[12]
    red_mask, green_mask, blue_mask = header[14:17]
    colours = header[19]
    if pixmap_format != 2 or depth not in (24, 32) or bits_per_pixel != 32:
        raise SystemExit("xwd-to-png: only 24-bit TrueColor screens (ZPixmap, 32 bits a pixel)")
    if (red_mask, green_mask, blue_mask) != (0xFF0000, 0xFF00, 0xFF):
        raise SystemExit("xwd-to-png: unexpected colour masks")
    if x < 0 or y < 0 or x + width > screen_w or y + height > screen_h:
        raise SystemExit("xwd-to-png: the rectangle leaves the screen")
    byte_order = header[7]  # 0: least significant byte first
    start = header_size + colours * 12
    rows = []
    for row in range(y, y + height):
        line = dump[start + row * bytes_per_line + 4 * x:start + row * bytes_per_line + 4 * (x + width)]
        out = bytearray(b"\0")  # PNG filter: none
        for p in range(0, len(line), 4):
            b0, b1, b2, b3 = line[p:p + 4]
            out += bytes((b2, b1, b0)) if byte_order == 0 else bytes((b1, b2, b3))
        rows.append(bytes(out))
    return b"".join(rows)


def png(width, height, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 7:
        raise SystemExit(__doc__)
    source, target = sys.argv[1], sys.argv[2]
    x, y, width, height = (int(v) for v in sys.argv[3:])
    with open(source, "rb") as f:
        dump = f.read()
    data = png(width, height, crop(dump, x, y, width, height))
    try:
        with open(target, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    with open(target, "wb") as f:
        f.write(data)


main()
