#!/usr/bin/env python3
"""Builds an animated GIF from RGBA PNG frames (no imaging library needed).

usage: make_gif.py out.gif delay_cs background_hex frame.png...
Pixels are blended over the background colour (where the animation is
shown) and fully transparent pixels stay transparent.
"""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', path
    pos, idat, width = 8, b'', 0
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height, depth, ctype = struct.unpack('>IIBB', body[:10])
            assert depth == 8 and ctype == 6, 'RGBA 8-bit PNG expected'
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, rows


def lzw(indices, min_size):
    clear, end = 1 << min_size, (1 << min_size) + 1
    out, bits, nbits = bytearray(), 0, 0
    size = min_size + 1

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 255)
            bits >>= 8
            nbits -= 8

    table = {(i,): i for i in range(clear)}
    nxt = end + 1
    emit(clear)
    cur = (indices[0],)
    for px in indices[1:]:
        key = cur + (px,)
        if key in table:
            cur = key
            continue
        emit(table[cur])
        if nxt < 4096:
            table[key] = nxt
            nxt += 1
            if nxt > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear)
            table = {(i,): i for i in range(clear)}
            nxt, size = end + 1, min_size + 1
        cur = (px,)
    emit(table[cur])
    emit(end)
    if nbits:
        out.append(bits & 255)
    return bytes(out)


def main():
    out, delay, bg = sys.argv[1], int(sys.argv[2]), sys.argv[3].lstrip('#')
    bgc = tuple(int(bg[i:i + 2], 16) for i in (0, 2, 4))
    frames = [read_png(p) for p in sys.argv[4:]]
    w, h = frames[0][0], frames[0][1]
    pixels = []
    for _, _, rows in frames:
        fr = []
        for line in rows:
            for x in range(w):
                r, g, b, a = line[x * 4:x * 4 + 4]
                if a < 8:
                    fr.append(None)
                else:
                    k = a / 255
                    fr.append(tuple(int(round((c * k + bc * (1 - k)) / 17)) * 17 for c, bc in zip((r, g, b), bgc)))
        pixels.append(fr)
    counts = {}
    for fr in pixels:
        for p in fr:
            if p is not None:
                counts[p] = counts.get(p, 0) + 1
    palette = [bgc] + sorted(counts, key=lambda c: -counts[c])[:255]
    index = {}

    def nearest(c):
        if c not in index:
            index[c] = min(range(1, len(palette)), key=lambda i: sum((a - b) ** 2 for a, b in zip(c, palette[i])))
        return index[c]

    data = bytearray(b'GIF89a' + struct.pack('<HHBBB', w, h, 0xF7, 0, 0))
    for i in range(256):
        data += bytes(palette[i] if i < len(palette) else (0, 0, 0))
    data += b'\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00'
    for fr in pixels:
        data += b'\x21\xF9\x04' + struct.pack('<BHB', 0x09, delay, 0) + b'\x00'
        data += b'\x2C' + struct.pack('<HHHHB', 0, 0, w, h, 0)
        codes = lzw([0 if p is None else nearest(p) for p in fr], 8)
        data += b'\x08'
        for i in range(0, len(codes), 255):
            chunk = codes[i:i + 255]
            data += bytes([len(chunk)]) + chunk
        data += b'\x00'
    data += b'\x3B'
    open(out, 'wb').write(data)


if __name__ == '__main__':
    main()
