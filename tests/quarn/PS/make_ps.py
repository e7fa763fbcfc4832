#!/usr/bin/env python3
"""Wraps elementary streams into an MPEG-2 program stream with a stream map.

Used by the PS reader tests: ffmpeg's own PS muxer writes no stream map, so the streams
are packed here, independently of the library's writer.

  make_ps.py OUT [--video KIND PATH] [--audio KIND PATH] [--split N] [--times PATH]
             [--kves BIAS DATE] [--date45 DATE] [--hik] [--imkh] [--second-audio]

KIND is h264, h265 or mpeg2 for video, aac, mp2 or alaw (8 kHz, 40 ms frames) for audio.
--split N cuts every frame into PES packets of at most N payload bytes (0: one PES per
frame). --times names a file of "pts dts" lines (90 kHz), one per video access unit in
decoding order, for streams with B frames. --kves puts the maker's "KVES" blocks (with
the given bias and packed date) into the map entries, --date45 the maker's date
descriptor into the program info, --second-audio also sends every audio frame as stream
0xC1.

--hik writes as HIK equipment does: descriptors 0x40-0x44 (0x42 names two B frames per
group when the stream has B frames), the PES priority bit on I and P frames but not on B
frames, a last PES header byte with HIK's flags (bit 0: more PES of this frame follow,
bit 1: this PES continues the frame before), six pack stuffing bytes whose last four
count the video frames, and audio only between groups (never between a P frame and the
B frames after it). --imkh puts HIK's 40-byte media-info head before the stream.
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


def split_alaw(b):
    return [b[i:i + 320] for i in range(0, len(b) - 319, 320)], 320


def read_ue(bits, pos):
    zeros = 0
    while pos < len(bits) and bits[pos] == 0:
        zeros += 1
        pos += 1
    pos += 1
    v = 0
    for _ in range(zeros):
        v = (v << 1) | (bits[pos] if pos < len(bits) else 0)
        pos += 1
    return (1 << zeros) - 1 + v, pos


def h264_slice_kind(unit):
    """'I', 'P' or 'B' from the first slice header of an access unit."""
    for sc in start_codes(unit):
        h = sc + (3 if unit[sc + 2] == 1 else 4)
        if h < len(unit) and unit[h] & 0x1F in (1, 5):
            bits = [(x >> (7 - k)) & 1 for x in unit[h + 1:h + 9] for k in range(8)]
            _, pos = read_ue(bits, 0)
            t, _ = read_ue(bits, pos)
            return {0: "P", 1: "B", 2: "I"}.get(t % 5, "P")
    return "I"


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


def pack_header(scr, counter=None):
    scr &= (1 << 33) - 1
    head = bytes([0, 0, 1, 0xBA, 0x44 | (((scr >> 30) & 7) << 3) | ((scr >> 28) & 3), (scr >> 20) & 0xFF,
                  (((scr >> 15) & 0x1F) << 3) | 4 | ((scr >> 13) & 3), (scr >> 5) & 0xFF, ((scr & 0x1F) << 3) | 4,
                  1, 0x01, 0x89, 0xC3, 0xF8])
    if counter is None:
        return head
    return head[:13] + b"\xFE\xFF\xFF" + struct.pack(">I", counter & 0xFFFFFFFF)


def pes(sid, payload, pts=None, dts=None, hik_flags=None, priority=False):
    """hik_flags: None for a plain header, else the value of HIK's last header byte."""
    first = 0x88 if priority else 0x80
    if pts is None:
        fields, flags = b"", 0x00
    elif dts is None:
        fields, flags = ts(2, pts), 0x80
    else:
        fields, flags = ts(3, pts) + ts(1, dts), 0xC0
    if hik_flags is not None:
        fields += bytes([hik_flags])
    head = bytes([first, flags, len(fields)]) + fields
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


def media_info_head():
    # "IMKH", version, device, system format 2 (PS), video format 0x100, A-law audio
    # 0x7111 mono, 16 bits, 8000 Hz, 64 kbit/s.
    return b"IMKH" + struct.pack("<HHHHHBBII", 0x0101, 0, 2, 0x100, 0x7111, 1, 16, 8000, 64000) + b"\x00" * 16


def hik_descriptors(b_frames=1, rate=8000, bit_rate=24000):
    # 0x40: 2024-03-05 06:07:08.200, as the reader's bit layout takes it.
    y, mo, d, h, mi, s, ms = 24, 3, 5, 6, 7, 8, 200
    b7 = (mo << 4) | (d >> 1)
    b8 = ((d & 1) << 7) | (h << 2) | (mi >> 4)
    b9 = ((mi & 0xF) << 4) | (s >> 2)
    b10 = ((s & 3) << 6) | ((ms >> 5) & 0x3F)
    b11 = (ms & 0x1F) << 3
    stream = bytes([0x40, 10]) + b"HK" + b"\x00\x00" + bytes([y, b7, b8, b9, b10, b11])
    device = bytes([0x41, 18]) + b"HK" + b"DEVICE0123456789"
    video = bytes([0x42, 14]) + b"\x00" * 4 + struct.pack(">HH", 160, 120) + \
        bytes([b_frames << 5, 0, 0, 0, (3600 >> 7) & 0xFF, ((3600 & 0x7F) << 1) | 1])
    # 0x44: the whole picture shown, from 0, 0.
    clip = bytes([0x44, 8]) + struct.pack(">HHHH", 0, 0, 160, 120)
    audio = bytes([0x43, 9]) + struct.pack(">H", 0) + bytes([1]) + \
        bytes([(rate >> 14) & 0xFF, (rate >> 6) & 0xFF, (rate & 0x3F) << 2]) + \
        bytes([(bit_rate >> 14) & 0xFF, (bit_rate >> 6) & 0xFF, (bit_rate & 0x3F) << 2])
    return stream + device, video + clip, audio


def main(argv):
    out = argv[0]
    video = audio = None
    split, kves, date45, hik, second, imkh, times = 0, None, None, False, False, False, None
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
        elif a == "--imkh":
            imkh = True
            i += 1
        elif a == "--times":
            times = [tuple(int(x) for x in line.split()) for line in open(argv[i + 1]) if line.strip()]
            i += 2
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
            if times is not None and n < len(times):
                pts, dts = times[n]
            else:
                pts = dts = 90000 + n * 3600
            slice_kind = h264_slice_kind(u) if kind == "h264" else ("I" if key else "P")
            events.append((dts, 1, u, key, pts, slice_kind))
    if audio:
        kind, data = audio
        frames, samples = {"aac": split_adts, "mp2": split_mp2, "alaw": split_alaw}[kind](data)
        arate = 8000 if kind == "alaw" else 48000
        atype = {"aac": 0x0F, "mp2": 0x03, "alaw": 0x90}[kind]
        aencode = {"aac": 26, "mp2": 31, "alaw": 14}[kind]
        for n, f in enumerate(frames):
            t = 90000 + n * samples * 90000 // arate
            events.append((t, 0, f, True, t, "A"))
    events.sort(key=lambda e: (e[0], e[1]))
    has_b = any(e[5] == "B" for e in events)
    if hik:
        # Audio waits for the end of a group: it never comes between a P frame and its B frames.
        placed, held, in_group = [], [], False
        for e in events:
            if e[1] == 0 and in_group and has_b:
                held.append(e)
                continue
            if e[1] == 1 and e[5] != "B":
                placed += held
                held = []
                in_group = e[5] == "P"
            placed.append(e)
        events = placed + held

    program_info = b""
    vinfo = ainfo = b""
    if date45 is not None:
        program_info += bytes([0x45, 22]) + b"KV" + b"\xFF" * 16 + struct.pack("<I", date45)
    if hik:
        p, vinfo, ainfo = hik_descriptors(2 if has_b else 1, 8000, 64000 if audio and audio[0] == "alaw" else 24000)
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

    ps = bytearray(media_info_head() if imkh else b"")
    first = True
    # From 2: the stuffing FF FF 00 00 00 01 would read as a start code to a reader that
    # scans the pack instead of skipping its stuffing.
    counter = 2
    for t, is_video, data, key, pts, slice_kind in events:
        if is_video:
            counter += 1
        ps += pack_header(t - 3600, counter if hik else None)
        if first or (is_video and key):
            ps += system + psm
            first = False
        if is_video:
            pieces = [data] if split == 0 else [data[k:k + split] for k in range(0, len(data), split)]
            priority = hik and slice_kind != "B"
            for k, piece in enumerate(pieces):
                flags = None
                if hik:
                    flags = (1 if k + 1 < len(pieces) else 0) | (2 if k > 0 else 0)
                if k == 0:
                    if times is not None:
                        ps += pes(0xE0, piece, pts, dts=t, hik_flags=flags, priority=priority)
                    else:
                        ps += pes(0xE0, piece, t, t - 3600, hik_flags=flags, priority=priority)
                else:
                    ps += pes(0xE0, piece, hik_flags=flags, priority=priority)
        else:
            ps += pes(0xC0, data, t, hik_flags=0 if hik else None)
            if second:
                ps += pes(0xC1, data, t)
    ps += b"\x00\x00\x01\xB9"
    open(out, "wb").write(ps)


if __name__ == "__main__":
    main(sys.argv[1:])
