#!/usr/bin/env python3
"""Wraps elementary streams into an MPEG-2 program stream with a stream map.

Used by the PS reader tests: ffmpeg's own PS muxer writes no stream map, so the streams
are packed here, independently of the library's writer.

  make_ps.py OUT [--video KIND PATH] [--audio KIND PATH] [--split N]
             [--kves BIAS DATE] [--date45 DATE] [--hik] [--second-audio]

KIND is h264, h265 or mpeg2 for video, aac or mp2 for audio. --split N cuts every frame
into PES packets of at most N payload bytes (0: one PES per frame). --kves puts the
maker's "KVES" blocks (with the given bias and packed date) into the map entries,
--date45 the maker's date descriptor into the program info, --hik HIK's descriptors
0x40-0x43. --second-audio also sends every audio frame as stream 0xC1.
"""
import struct
import sys


def start_codes(b):
    out, i = [], 0
    while True:
        i = b.find(b"\x00\x00\x01", i)
        if i < 0 or i + 3 >= len(b):
            return out
        out.append(i - 1 if i > 0 and b[i - 1] == 0 else i)
        i += 3


def split_annexb(b, hevc):
    units, cur, key = [], None, False
    for sc in start_codes(b):
        h = sc + (3 if b[sc + 2] == 1 else 4)
        t = (b[h] >> 1) & 0x3F if hevc else b[h] & 0x1F
        if t == (35 if hevc else 9):
            if cur is not None:
                units.append((b[cur:sc], key))
            cur, key = sc, False
        if (16 <= t <= 21) if hevc else t == 5:
            key = True
    if cur is not None:
        units.append((b[cur:], key))
    return units


def split_mpeg2(b):
    units, cur, have, key, i = [], 0, False, False, 0
    while True:
        i = b.find(b"\x00\x00\x01", i)
        if i < 0 or i + 6 > len(b):
            break
        code = b[i + 3]
        if code in (0xB3, 0xB8, 0x00):
            if have:
                units.append((b[cur:i], key))
                cur, have = i, False
            if code == 0:
                have, key = True, ((b[i + 5] >> 3) & 7) == 1
        i += 3
    if have:
        units.append((b[cur:], key))
    return units


def split_adts(b):
    out, i = [], 0
    while i + 7 <= len(b) and b[i] == 0xFF:
        n = ((b[i + 3] & 3) << 11) | (b[i + 4] << 3) | (b[i + 5] >> 5)
        out.append(b[i:i + n])
        i += n
    return out, 1024


def split_mp2(b):
    rates = [44100, 48000, 32000]
    br1 = [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384]
    out, i = [], 0
    while i + 4 <= len(b) and b[i] == 0xFF:
        bri, sri, pad = b[i + 2] >> 4, (b[i + 2] >> 2) & 3, (b[i + 2] >> 1) & 1
        n = 144 * br1[bri] * 1000 // rates[sri] + pad
        out.append(b[i:i + n])
        i += n
    return out, 1152


def ts(prefix, v):
    v &= (1 << 33) - 1
    return bytes([(prefix << 4) | (((v >> 30) & 7) << 1) | 1, (v >> 22) & 0xFF, (((v >> 15) & 0x7F) << 1) | 1,
                  (v >> 7) & 0xFF, ((v & 0x7F) << 1) | 1])


def pack_header(scr):
    scr &= (1 << 33) - 1
    return bytes([0, 0, 1, 0xBA, 0x44 | (((scr >> 30) & 7) << 3) | ((scr >> 28) & 3), (scr >> 20) & 0xFF,
                  (((scr >> 15) & 0x1F) << 3) | 4 | ((scr >> 13) & 3), (scr >> 5) & 0xFF, ((scr & 0x1F) << 3) | 4,
                  1, 0x01, 0x89, 0xC3, 0xF8])


def pes(sid, payload, pts=None, dts=None):
    if pts is None:
        head = b"\x80\x00\x00"
    elif dts is None:
        head = b"\x80\x80\x05" + ts(2, pts)
    else:
        head = b"\x80\xC0\x0A" + ts(3, pts) + ts(1, dts)
    return b"\x00\x00\x01" + bytes([sid]) + struct.pack(">H", len(head) + len(payload)) + head + payload


def crc32(b):
    c = 0xFFFFFFFF
    for x in b:
        c ^= x << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) if c & 0x80000000 else c << 1
            c &= 0xFFFFFFFF
    return c


def stream_map(entries, program_info=b""):
    es = b"".join(bytes([t, sid]) + struct.pack(">H", len(info)) + info for t, sid, info in entries)
    body = b"\xE0\xFF" + struct.pack(">H", len(program_info)) + program_info + struct.pack(">H", len(es)) + es
    m = b"\x00\x00\x01\xBC" + struct.pack(">H", len(body) + 4) + body
    return m + struct.pack(">I", crc32(m))


def kves_video(bias, date, w, h, encode):
    return b"KVES" + struct.pack(">HHHHHH", 1, encode, (w + bias) & 0xFFFF, (h + bias) & 0xFFFF, 250, 10) + \
        struct.pack("<I", date)


def kves_audio(bias, date, rate, encode):
    return b"KVES" + struct.pack(">HHIHH", 1, encode, (rate + bias) & 0xFFFFFFFF, (16 + bias) & 0xFFFF,
                                 (1 + bias) & 0xFFFF) + struct.pack("<I", date)


def hik_descriptors():
    # 0x40: 2024-03-05 06:07:08.200, as the reader's bit layout takes it.
    y, mo, d, h, mi, s, ms = 24, 3, 5, 6, 7, 8, 200
    b7 = (mo << 4) | (d >> 1)
    b8 = ((d & 1) << 7) | (h << 2) | (mi >> 4)
    b9 = ((mi & 0xF) << 4) | (s >> 2)
    b10 = ((s & 3) << 6) | ((ms >> 5) & 0x3F)
    b11 = (ms & 0x1F) << 3
    stream = bytes([0x40, 10]) + b"HK" + b"\x00\x00" + bytes([y, b7, b8, b9, b10, b11])
    device = bytes([0x41, 18]) + b"HK" + b"DEVICE0123456789"
    video = bytes([0x42, 14]) + b"\x00" * 4 + struct.pack(">HH", 160, 120) + bytes([0x20, 0, 0, 0, (3600 >> 7) & 0xFF,
                                                                                   ((3600 & 0x7F) << 1) | 1])
    audio = bytes([0x43, 9]) + struct.pack(">H", 0) + bytes([1]) + \
        bytes([(8000 >> 14) & 0xFF, (8000 >> 6) & 0xFF, (8000 & 0x3F) << 2]) + \
        bytes([(24000 >> 14) & 0xFF, (24000 >> 6) & 0xFF, (24000 & 0x3F) << 2])
    return stream + device, video, audio


def main(argv):
    out = argv[0]
    video = audio = None
    split, kves, date45, hik, second = 0, None, None, False, False
    i = 1
    while i < len(argv):
        a = argv[i]
        if a == "--video":
            video = (argv[i + 1], open(argv[i + 2], "rb").read())
            i += 3
        elif a == "--audio":
            audio = (argv[i + 1], open(argv[i + 2], "rb").read())
            i += 3
        elif a == "--split":
            split = int(argv[i + 1])
            i += 2
        elif a == "--kves":
            kves = (int(argv[i + 1]), int(argv[i + 2]))
            i += 3
        elif a == "--date45":
            date45 = int(argv[i + 1])
            i += 2
        elif a == "--hik":
            hik = True
            i += 1
        elif a == "--second-audio":
            second = True
            i += 1
        else:
            raise SystemExit("unknown argument " + a)

    events = []
    vtype = atype = None
    if video:
        kind, data = video
        units = split_mpeg2(data) if kind == "mpeg2" else split_annexb(data, kind == "h265")
        vtype = {"h264": 0x1B, "h265": 0x24, "mpeg2": 0x02}[kind]
        vencode = {"h264": 8, "h265": 12, "mpeg2": 9}[kind]
        for n, (u, key) in enumerate(units):
            events.append((90000 + n * 3600, 1, u, key))
    if audio:
        kind, data = audio
        frames, samples = split_adts(data) if kind == "aac" else split_mp2(data)
        atype = {"aac": 0x0F, "mp2": 0x03}[kind]
        aencode = {"aac": 26, "mp2": 31}[kind]
        for n, f in enumerate(frames):
            events.append((90000 + n * samples * 90000 // 48000, 0, f, True))
    events.sort(key=lambda e: (e[0], e[1]))

    program_info = b""
    vinfo = ainfo = b""
    if date45 is not None:
        program_info += bytes([0x45, 22]) + b"KV" + b"\xFF" * 16 + struct.pack("<I", date45)
    if hik:
        p, vinfo, ainfo = hik_descriptors()
        program_info += p
    if kves:
        bias, date = kves
        if vtype:
            vinfo += kves_video(bias, date, 160, 120, vencode)
        if atype:
            ainfo += kves_audio(bias, date, 48000, aencode)
    entries = []
    if vtype:
        entries.append((vtype, 0xE0, vinfo))
    if atype:
        entries.append((atype, 0xC0, ainfo))
        if second:
            entries.append((atype, 0xC1, b""))
    psm = stream_map(entries, program_info)
    system = bytes([0, 0, 1, 0xBB, 0, 9, 0x80, 0xC3, 0x51, 0x04, 0xE1, 0xFF, 0xE0, 0xE0, 0xE8])

    ps = bytearray()
    first = True
    for t, is_video, data, key in events:
        ps += pack_header(t - 3600)
        if first or (is_video and key):
            ps += system + psm
            first = False
        if is_video:
            pieces = [data] if split == 0 else [data[k:k + split] for k in range(0, len(data), split)]
            for k, piece in enumerate(pieces):
                ps += pes(0xE0, piece, t, t - 3600) if k == 0 else pes(0xE0, piece)
        else:
            ps += pes(0xC0, data, t)
            if second:
                ps += pes(0xC1, data, t)
    ps += b"\x00\x00\x01\xB9"
    open(out, "wb").write(ps)


if __name__ == "__main__":
    main(sys.argv[1:])
