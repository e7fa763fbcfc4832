#!/usr/bin/env python3
"""Wraps video frames into an ASF file, as a camera that stores a vendor stream in ASF does.

Used by the ASF reader tests for contents ffmpeg does not write ("N264", "HKH4").

  make_asf.py OUT FRAMES FOURCC [--packet N] [--size WxH] [--step MS]

FRAMES holds the frames back to back, each behind a 4-byte little-endian length and a
key byte (1 for a key frame). Every frame becomes one media object of stream 1, cut
into single-payload packets of N bytes (default 1024) with times stepping by MS
milliseconds (default 40) after a preroll of 3000.
"""
import struct
import sys
import uuid


def guid(text):
    return uuid.UUID(text).bytes_le


HEADER = guid("75B22630-668E-11CF-A6D9-00AA0062CE6C")
FILE_PROPERTIES = guid("8CABDCA1-A947-11CF-8EE4-00C00C205365")
STREAM_PROPERTIES = guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365")
VIDEO_MEDIA = guid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B")
NO_ERROR_CORRECTION = guid("20FB5700-5B55-11CF-A8FD-00805F5C442B")
DATA = guid("75B22636-668E-11CF-A6D9-00AA0062CE6C")
PREROLL = 3000


def read_frames(path):
    b = open(path, "rb").read()
    frames, i = [], 0
    while i + 5 <= len(b):
        n = struct.unpack_from("<I", b, i)[0]
        frames.append((b[i + 5:i + 5 + n], b[i + 4] == 1))
        i += 5 + n
    return frames


def header_object(fourcc, width, height, packet, packets, duration):
    props = FILE_PROPERTIES + struct.pack("<Q", 104) + b"\x11" * 16 + struct.pack(
        "<QQQQQQIIII", 0, 0, packets, duration * 10000, duration * 10000, PREROLL, 2, packet, packet, 1000000)
    bih = struct.pack("<IiiHH4sIiiII", 40, width, height, 1, 24, fourcc, width * height * 3, 0, 0, 0, 0)
    specific = struct.pack("<IIBH", width, height, 2, len(bih)) + bih
    stream = STREAM_PROPERTIES + struct.pack("<Q", 78 + len(specific)) + VIDEO_MEDIA + NO_ERROR_CORRECTION + \
        struct.pack("<QIIHI", 0, len(specific), 0, 1, 0) + specific
    body = props + stream
    return HEADER + struct.pack("<QIBB", 30 + len(body), 2, 1, 2) + body


def packets_of(frames, packet, step):
    # Error correction (3 bytes), parsing information (flags 0x10: a 2-byte padding
    # length; properties 0x5D: 1-byte stream, object number and replicated length,
    # 4-byte offset), payload head (1 + 1 + 4 + 1 + 8 bytes): 28 bytes before the data.
    room = packet - 28
    out = []
    for number, (data, key) in enumerate(frames):
        t = PREROLL + number * step
        for at in range(0, max(len(data), 1), room):
            piece = data[at:at + room]
            pad = room - len(piece)
            p = b"\x82\x00\x00" + bytes([0x10, 0x5D]) + struct.pack("<HIH", pad, t, 0)
            p += bytes([0x81 if key else 0x01, number & 0xFF]) + struct.pack("<IB", at, 8)
            p += struct.pack("<II", len(data), t) + piece + b"\x00" * pad
            out.append(p)
    return out


def main(argv):
    out, frames_path, fourcc = argv[0], argv[1], argv[2].encode()
    packet, width, height, step = 1024, 176, 144, 40
    i = 3
    while i < len(argv):
        if argv[i] == "--packet":
            packet = int(argv[i + 1])
        elif argv[i] == "--size":
            width, height = (int(v) for v in argv[i + 1].split("x"))
        elif argv[i] == "--step":
            step = int(argv[i + 1])
        else:
            raise SystemExit("unknown argument " + argv[i])
        i += 2
    frames = read_frames(frames_path)
    packets = packets_of(frames, packet, step)
    head = header_object(fourcc, width, height, packet, len(packets), len(frames) * step)
    data = DATA + struct.pack("<Q", 50 + packet * len(packets)) + b"\x11" * 16 + struct.pack("<QH", len(packets), 0x0101)
    open(out, "wb").write(head + data + b"".join(packets))


if __name__ == "__main__":
    main(sys.argv[1:])
