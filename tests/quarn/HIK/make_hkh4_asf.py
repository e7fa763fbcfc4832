#!/usr/bin/env python3
"""Wraps HIK frames into an ASF file whose one video stream is tagged "HKH4".

  make_hkh4_asf.py OUT FRAMES [PACKET_SIZE]

FRAMES holds the frames back to back, each as a 32-bit little-endian length, one key-flag
byte and the frame's bytes: HIK PS packs or HIK private groups. Each frame becomes one
media object of stream 1, presented 40 ms after the one before, cut into fixed-size
single-payload packets (no error-correction data beyond the usual two bytes, padding at
the end of a frame's last packet). Written from the published ASF layout for the tests
of the ASF file reader; only what that reader reads is filled in.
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
PACKET_OVERHEAD = 3 + 10 + 1 + 1 + 4 + 1 + 8  # error correction, parsing info, payload head


def read_frames(path):
    b = open(path, "rb").read()
    out, i = [], 0
    while i + 5 <= len(b):
        n = struct.unpack_from("<I", b, i)[0]
        out.append((b[i + 5:i + 5 + n], b[i + 4] != 0))
        i += 5 + n
    return out


def packets(frames, size):
    room = size - PACKET_OVERHEAD
    out = []
    for number, (data, key) in enumerate(frames):
        pres = 1000 + number * 40
        for at in range(0, len(data), room):
            piece = data[at:at + room]
            padding = room - len(piece)
            p = b"\x82\x00\x00"                      # error correction: two bytes of data
            p += bytes([0x10, 0x5D])                 # padding length a WORD; payload field widths
            p += struct.pack("<HIH", padding, pres, 40)
            p += bytes([0x01 | (0x80 if key else 0), number & 0xFF])
            p += struct.pack("<IB", at, 8) + struct.pack("<II", len(data), pres)
            p += piece + b"\x00" * padding
            out.append(p)
    return out


def main(argv):
    out, frames = argv[0], read_frames(argv[1])
    size = int(argv[2]) if len(argv) > 2 else 1024
    data_packets = packets(frames, size)
    bitmap = struct.pack("<IiiHH4sIiiII", 40, 160, 120, 1, 24, b"HKH4", 0, 0, 0, 0, 0)
    specific = struct.pack("<IIBH", 160, 120, 2, len(bitmap)) + bitmap
    stream = STREAM_PROPERTIES + struct.pack("<Q", 78 + len(specific)) + VIDEO_MEDIA + NO_ERROR_CORRECTION + \
        struct.pack("<QIIHI", 0, len(specific), 0, 1, 0) + specific
    file_size = 30 + 104 + len(stream) + 50 + len(data_packets) * size
    props = FILE_PROPERTIES + struct.pack("<Q", 104) + b"\x00" * 16 + \
        struct.pack("<QQQQQQIIII", file_size, 0, len(data_packets), 0, 0, 0, 2, size, size, 0)
    header = HEADER + struct.pack("<QIBB", 30 + len(props) + len(stream), 2, 1, 2) + props + stream
    data = DATA + struct.pack("<Q", 50 + len(data_packets) * size) + b"\x00" * 16 + \
        struct.pack("<QH", len(data_packets), 0x0101)
    with open(out, "wb") as f:
        f.write(header + data + b"".join(data_packets))


if __name__ == "__main__":
    main(sys.argv[1:])
