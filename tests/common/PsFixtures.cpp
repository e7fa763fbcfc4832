/*
 * Makes short elementary streams with ffmpeg, cuts them into access units or audio frames, and
 * takes program stream bytes apart again. The path from MakeEs leads to a file whose bytes go to
 * the splitter for that format; Walk returns PES payloads that can be compared with those units.
 * The splitters and Walk parse the bytes themselves and share no state, so the path cache in
 * MakeEs is all that lasts between calls. SplitAdts and SplitMpegAudio stop quietly at a header
 * they cannot follow, while Walk reports through ok whether it reached the end.
 */
#include "PsFixtures.h"

#include <map>
#include <mutex>

#include "TestUtil.h"

namespace psfix {

std::string MakeEs(const std::string& kind) {
    static std::mutex mu;
    static std::map<std::string, std::string> made;
    // Held through the ffmpeg run, so a second thread asking for the same kind waits and then gets
    // the cached path.
    std::lock_guard<std::mutex> lock(mu);
    auto it = made.find(kind);
    if (it != made.end()) return it->second;
    const std::string video = "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -pix_fmt yuv420p ";
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 ";
    std::string path, args;
    if (kind == "h264") {
        path = testutil::TempPath(".h264");
        // The inserted delimiters are what SplitAnnexB cuts at; without them it would find no
        // units.
        args = video + "-c:v libx264 -bf 0 -g 25 -keyint_min 25 -sc_threshold 0 -bsf:v h264_metadata=aud=insert -f h264 ";
    } else if (kind == "h265") {
        path = testutil::TempPath(".h265");
        args = video +
               "-c:v libx265 -x265-params keyint=25:min-keyint=25:bframes=0:scenecut=0:open-gop=0:log-level=error "
               "-bsf:v hevc_metadata=aud=insert -f hevc ";
    } else if (kind == "mpeg2") {
        path = testutil::TempPath(".m2v");
        args = video + "-c:v mpeg2video -bf 0 -g 25 -f mpeg2video ";
    } else if (kind == "aac") {
        path = testutil::TempPath(".aac");
        args = tone + "-ac 1 -c:a aac -b:a 64k -f adts ";
    } else if (kind == "mp2") {
        path = testutil::TempPath(".mp2");
        args = tone + "-ac 1 -c:a mp2 -b:a 64k -f mp2 ";
    } else if (kind == "alaw") {
        path = testutil::TempPath(".alaw");
        args = "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=2 -ac 1 -c:a pcm_alaw -f alaw ";
    } else {
        return "";
    }
    if (!testutil::Ffmpeg(args + path)) path.clear();
    // A failed run is cached as an empty path too, so ffmpeg is not tried again for that kind in
    // this process.
    made[kind] = path;
    return path;
}

namespace {
// Positions of 3- and 4-byte start codes (the position of the first 00).
std::vector<size_t> StartCodes(const Bytes& b) {
    std::vector<size_t> out;
    for (size_t i = 0; i + 3 <= b.size();) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            // A zero just before 00 00 01 makes it a 4-byte code: 00 00 00 01 at 10 is matched at
            // 11 and reported as 10.
            out.push_back(i > 0 && b[i - 1] == 0 ? i - 1 : i);
            i += 3;
        } else {
            ++i;
        }
    }
    return out;
}

// Index of the NAL header byte, for an sc from StartCodes. It can equal b.size() when the stream
// ends on a start code, so callers check it before reading.
size_t CodeEnd(const Bytes& b, size_t sc) { return b[sc + 2] == 1 ? sc + 3 : sc + 4; }
}  // namespace

// Bytes ahead of the first delimiter are dropped, and a stream without delimiters gives an empty
// result.
std::vector<Unit> SplitAnnexB(const Bytes& es, bool hevc) {
    std::vector<Unit> out;
    std::vector<size_t> sc = StartCodes(es);
    size_t cur = SIZE_MAX;
    bool key = false;
    for (size_t k = 0; k < sc.size(); ++k) {
        const size_t h = CodeEnd(es, sc[k]);
        if (h >= es.size()) break;
        // H.264 keeps the type in the low five bits, HEVC in the six bits below the top one: 0x09
        // gives 9 and 0x46 gives 35.
        const int type = hevc ? (es[h] >> 1) & 0x3F : es[h] & 0x1F;
        const bool aud = hevc ? type == 35 : type == 9;
        if (aud) {
            // ffmpeg's HEVC parser leaves the leading zero of a 4-byte start code with the
            // unit before it; cut the same way so that sizes compare with ffprobe's.
            const size_t at = hevc && cur != SIZE_MAX ? h - 3 : sc[k];
            if (cur != SIZE_MAX) out.push_back({Bytes(es.begin() + cur, es.begin() + at), key});
            cur = at;
            key = false;
        }
        // Type 5 is an H.264 IDR slice, 16 to 21 are HEVC random access pictures. One such NAL
        // unit marks the whole access unit as key.
        if (hevc ? (type >= 16 && type <= 21) : type == 5) key = true;
    }
    if (cur != SIZE_MAX) out.push_back({Bytes(es.begin() + cur, es.end()), key});
    return out;
}

std::vector<Unit> SplitMpeg2(const Bytes& es) {
    std::vector<Unit> out;
    size_t cur = 0;
    bool havePicture = false, key = false;
    for (size_t i = 0; i + 6 <= es.size(); ++i) {
        if (!(es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1)) continue;
        const uint8_t code = es[i + 3];
        if (code == 0xB3 || code == 0xB8 || code == 0x00) {
            // Cuts only once the unit holds a picture, so a sequence header, GOP header and
            // picture in a row stay together.
            if (havePicture) {
                out.push_back({Bytes(es.begin() + cur, es.begin() + i), key});
                cur = i;
                havePicture = false;
            }
            if (code == 0x00) {
                havePicture = true;
                key = ((es[i + 5] >> 3) & 7) == 1;
            }
        }
    }
    if (havePicture) out.push_back({Bytes(es.begin() + cur, es.end()), key});
    return out;
}

std::vector<Unit> SplitAdts(const Bytes& es) {
    std::vector<Unit> out;
    for (size_t i = 0; i + 7 <= es.size();) {
        // Tests the sync bits and the zero layer field but ignores the version and CRC bits, so
        // F0, F1, F8 and F9 pass.
        if (es[i] != 0xFF || (es[i + 1] & 0xF6) != 0xF0) break;
        // The 13-bit length includes the header: 50 2A 7F in bytes 3 to 5 gives 0 + 336 + 3 = 339.
        const size_t len = (static_cast<size_t>(es[i + 3] & 3) << 11) | (static_cast<size_t>(es[i + 4]) << 3) |
                           (es[i + 5] >> 5);
        if (len < 7 || i + len > es.size()) break;
        out.push_back({Bytes(es.begin() + i, es.begin() + i + len), true});
        i += len;
    }
    return out;
}

std::vector<Unit> SplitMpegAudio(const Bytes& es) {
    static const int kRates1[3] = {44100, 48000, 32000};
    static const int kBr1L2[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static const int kBr2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    std::vector<Unit> out;
    for (size_t i = 0; i + 4 <= es.size();) {
        if (es[i] != 0xFF || (es[i + 1] & 0xE0) != 0xE0) break;
        const bool mpeg1 = (es[i + 1] & 0x08) != 0;
        const int bri = es[i + 2] >> 4, sri = (es[i + 2] >> 2) & 3, pad = (es[i + 2] >> 1) & 1;
        // These index values give no usable bit rate or sample rate; leaving here also keeps the
        // table lookups in range.
        if (bri == 0 || bri == 15 || sri == 3) break;
        const int rate = mpeg1 ? kRates1[sri] : kRates1[sri] / 2;
        const int br = (mpeg1 ? kBr1L2[bri] : kBr2[bri]) * 1000;
        // The division drops the fraction and the padding bit makes up for it: 64 kbit/s takes 192
        // bytes at 48 kHz, and 208 or 209 at 44.1 kHz.
        const size_t len = static_cast<size_t>(144 * br / rate + pad);
        if (i + len > es.size()) break;
        out.push_back({Bytes(es.begin() + i, es.begin() + i + len), true});
        i += len;
    }
    return out;
}

// piece must be above zero because the loop advances by it. The last piece may be short: 1000
// bytes cut by 320 end with 40.
std::vector<Unit> SplitFixed(const Bytes& es, size_t piece) {
    std::vector<Unit> out;
    for (size_t i = 0; i < es.size(); i += piece)
        out.push_back({Bytes(es.begin() + i, es.begin() + std::min(es.size(), i + piece)), true});
    return out;
}

Bytes Concat(const std::vector<Unit>& units) {
    Bytes out;
    for (const Unit& u : units) out.insert(out.end(), u.data.begin(), u.data.end());
    return out;
}

// There is no final inversion, so running on over a CRC stored high byte first brings the result
// to 0, which Walk tests for.
uint32_t MpegCrc32(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint32_t>(p[i]) << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

namespace {
// Joins the 33 bits of a PTS or DTS around their marker bits: 21 00 05 BF 21 gives 65536 + 24448 +
// 16 = 90000.
uint64_t ReadTs(const uint8_t* p) {
    return (static_cast<uint64_t>((p[0] >> 1) & 7) << 30) | (static_cast<uint64_t>(p[1]) << 22) |
           (static_cast<uint64_t>(p[2] >> 1) << 15) | (static_cast<uint64_t>(p[3]) << 7) | (p[4] >> 1);
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
}  // namespace

std::vector<PsUnit> Walk(const Bytes& ps, bool* ok) {
    std::vector<PsUnit> out;
    // Stays false through every early return, where the units before the break are still handed
    // back. Empty input counts as a full walk.
    if (ok != nullptr) *ok = false;
    size_t i = 0;
    const size_t n = ps.size();
    while (i < n) {
        if (i + 4 > n || ps[i] != 0 || ps[i + 1] != 0 || ps[i + 2] != 1) return out;
        PsUnit u;
        u.offset = i;
        u.streamId = ps[i + 3];
        const uint8_t* p = ps.data() + i;
        if (u.streamId == 0xBA) {
            if (i + 14 > n) return out;
            u.kind = PsUnit::kPack;
            // Marker bits split the 33-bit base into 3, 15 and 15 bits; the 9-bit extension is not
            // kept.
            u.scr = (static_cast<uint64_t>((p[4] >> 3) & 7) << 30) | (static_cast<uint64_t>(p[4] & 3) << 28) |
                    (static_cast<uint64_t>(p[5]) << 20) | (static_cast<uint64_t>(p[6] >> 3) << 15) |
                    (static_cast<uint64_t>(p[6] & 3) << 13) | (static_cast<uint64_t>(p[7]) << 5) | (p[8] >> 3);
            u.stuffing = p[13] & 7;
            u.size = 14 + u.stuffing;
        } else {
            if (i + 6 > n) return out;
            u.size = 6 + Be16(p + 4);
            if (i + u.size > n) return out;
            if (u.streamId == 0xBB) {
                u.kind = PsUnit::kSystem;
            } else if (u.streamId == 0xBC) {
                u.kind = PsUnit::kMap;
                // 16 bytes is the smallest map: 6 of start code and length, 2 of version, two
                // 2-byte lengths and the CRC. A bad CRC is recorded but does not stop the walk.
                u.crcOk = u.size >= 16 && MpegCrc32(p, u.size) == 0;
                if (u.size >= 16) {
                    u.versionByte = p[6];
                    const size_t infoLen = Be16(p + 8);
                    size_t k = 10;
                    if (k + infoLen + 2 <= u.size) {
                        u.programInfo.assign(p + k, p + k + infoLen);
                        k += infoLen;
                        u.esMapLength = Be16(p + k);
                        k += 2;
                        // Entries run to the CRC (not trusting the ES map length).
                        while (k + 4 <= u.size - 4) {
                            MapEntry e;
                            e.streamType = p[k];
                            e.streamId = p[k + 1];
                            const size_t l = Be16(p + k + 2);
                            if (k + 4 + l > u.size - 4) break;
                            e.esInfo.assign(p + k + 4, p + k + 4 + l);
                            u.entries.push_back(e);
                            k += 4 + l;
                        }
                    }
                }
            } else if ((u.streamId >= 0xC0 && u.streamId <= 0xEF) || u.streamId == 0xBD) {
                u.kind = PsUnit::kPes;
                // The flags and header length sit in bytes 7 and 8. A PES length of 0 makes the
                // size 6 and ends the walk here.
                if (u.size < 9) return out;
                const uint8_t flags = p[7] >> 6;
                u.headerDataLength = p[8];
                if (9 + u.headerDataLength > u.size) return out;
                if (flags & 2) {
                    u.hasPts = true;
                    u.pts = ReadTs(p + 9);
                }
                // 2 means a PTS alone, 3 a PTS with the DTS in the five bytes after it.
                if (flags == 3) {
                    u.hasDts = true;
                    u.dts = ReadTs(p + 14);
                }
                u.payload.assign(p + 9 + u.headerDataLength, p + u.size);
            }
        }
        // Units with other stream ids are kept too, as kOther, sized by their length field.
        out.push_back(u);
        i += u.size;
    }
    if (ok != nullptr) *ok = true;
    return out;
}

}  // namespace psfix
