// Test kit for the other firms' recorder formats: streams built head field by head field
// around access units that ffmpeg makes at test time, with a record of every frame put
// in (kind, picture type, codec, size, rate, stamp, number, payload) for a reader's
// frames to be checked against.
#ifndef KAVRO_TESTS_COMMON_VENDORFIXTURES_H
#define KAVRO_TESTS_COMMON_VENDORFIXTURES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "ContainerReaderFixtures.h"
#include "ProbeUnits.h"
#include "Quarn/Quarn.h"
#include "TestUtil.h"

namespace vendorfix {

using Bytes = std::vector<uint8_t>;

// kH264B: libx264's defaults (B frames); kH264Slices: two slices per picture (of a noisy
// picture: the H.264 parser reads no slice header from a unit of under 9 bytes).
enum Codec { kH264, kH265, kMpeg4, kMjpeg, kH264B, kH264Slices };

struct Unit {
    Bytes data;
    int subType = 0;  // ffprobe's picture type as a frame subtype
};

// The access units of the stream ffmpeg makes with these arguments (frames pictures of
// source), with ffprobe's picture types; empty when either fails.
inline std::vector<Unit> MakeUnits(const std::string& args, const char* ext, const char* source = "testsrc",
                                   int frames = 20)
{
    std::vector<Unit> units;
    const std::string path = testutil::TempPath(ext);
    if (!testutil::Ffmpeg(std::string("-f lavfi -i ") + source + "=size=176x144:rate=25 -frames:v " +
                          std::to_string(frames) + " " + args + " " + path)) {
        return units;
    }
    const Bytes file = testutil::ReadFile(path);
    for (const esfix::ProbedUnit& u : esfix::ProbeUnits(path)) {
        if (u.pos + u.size > file.size()) return {};
        Unit unit;
        unit.data.assign(file.begin() + static_cast<long>(u.pos), file.begin() + static_cast<long>(u.pos + u.size));
        unit.subType = esfix::SubtypeOf(u.pictType);
        units.push_back(std::move(unit));
    }
    return units;
}

// H.264 access units of libx264 with its default three B frames, placed without
// adaptation, over a moving pattern, made once per process.
inline const std::vector<Unit>& UnitsWithBFrames()
{
    static const std::vector<Unit> made =
        MakeUnits("-c:v libx264 -g 10 -x264-params b-adapt=0 -pix_fmt yuv420p -f h264", ".h264", "testsrc2");
    return made;
}

// Access units of a 176x144, 25 fps stream with a key frame every 10 frames (and no B
// frames but for kH264B), made once per process; empty when ffmpeg or ffprobe fails.
inline const std::vector<Unit>& Units(Codec codec)
{
    static std::map<int, std::vector<Unit>> made;
    auto it = made.find(codec);
    if (it != made.end()) return it->second;
    std::vector<Unit>& units = made[codec];
    static const char* const kArgs[] = {
        "-c:v libx264 -preset ultrafast -g 10 -bf 0 -pix_fmt yuv420p -f h264",
        "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=10:min-keyint=10:bframes=0 "
        "-pix_fmt yuv420p -f hevc",
        "-c:v mpeg4 -g 10 -bf 0 -f m4v",
        "-c:v mjpeg -pix_fmt yuvj420p -f mjpeg",
        "-c:v libx264 -g 10 -pix_fmt yuv420p -f h264",
        // Noise keeps every slice above the few bytes of a skipped one.
        "-vf noise=alls=24:allf=t -c:v libx264 -preset ultrafast -g 10 -bf 0 -slices 2 -pix_fmt yuv420p -f h264",
    };
    static const char* const kExt[] = {".h264", ".hevc", ".m4v", ".mjpeg", ".h264", ".h264"};
    if (codec != kMjpeg) return units = MakeUnits(kArgs[codec], kExt[codec]);
    const std::string path = testutil::TempPath(kExt[codec]);
    if (!testutil::Ffmpeg(std::string("-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 20 ") + kArgs[codec] + " " +
                          path)) {
        return units;
    }
    // ffprobe gives no packet positions for raw JPEG: each picture ends at its EOI.
    const Bytes file = testutil::ReadFile(path);
    for (size_t at = 0, i = 0; i + 1 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xD9) {
            Unit unit;
            unit.data.assign(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(i + 2));
            units.push_back(std::move(unit));
            at = i + 2;
        }
    }
    return units;
}

// 8 kHz mono G.711 A-law samples, made once per process.
inline const Bytes& Alaw()
{
    static Bytes made;
    static bool tried = false;
    if (!tried) {
        tried = true;
        const std::string path = testutil::TempPath(".alaw");
        if (testutil::Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 -c:a pcm_alaw -f alaw " + path)) {
            made = testutil::ReadFile(path);
        }
    }
    return made;
}

// A head written field by field; ids are byte sequences, fields little-endian.
class Head {
public:
    explicit Head(size_t size) : b(size, 0) {}
    Head& Id(size_t at, uint32_t id)
    {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
        return *this;
    }
    Head& Le(size_t at, uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
    Head& Be(size_t at, uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
        return *this;
    }
    Head& Text(size_t at, const char* text)
    {
        std::memcpy(b.data() + at, text, std::strlen(text));
        return *this;
    }
    Bytes b;
};

// What the reader must give back for one frame put in.
struct Put {
    int type = QN_FRAME_TYPE_VIDEO;
    int subType = 0;
    int codec = 0;
    int width = 0, height = 0, rate = 0;
    int timeStamp = 0;
    int seq = 0;
    int samples = 0, bits = 0, channels = 0;
    int incomplete = 0;
    Bytes payload;
    size_t at = 0;  // offset of the frame's first byte in the stream
    int64_t utc = -1;  // the second since 1970 whose local calendar time the frame carries
};

enum Format {
    kSanli, kDvr, kHuangHe, kLangChi, kLanXing, kLvff, kMdvrx, kPu8000, kH3c, kTdwy, kZwsj, kXgzt,
    kCrearo, kDali, kDongYang, kHengYi, kKaer, kLiyuan, kStarEx,
};

struct FormatInfo {
    const char* name;
    int type;
    size_t headSize;       // the head a length field lies in
    size_t lengthOffset;   // offset of the length field in the video head; 0 when none
    int lengthBytes;
    bool borders;          // the format has border ids
    bool bigEndian = false;  // the length field's byte order
    bool detected = true;    // the demuxer tells the format from its data
};

inline const FormatInfo& Info(Format f)
{
    static const FormatInfo kInfo[] = {
        {"Sanli", QN_STREAM_TYPE_SANLI, 32, 4, 4, true},
        {"Dvr", QN_STREAM_TYPE_DVR, 16, 4, 4, true},
        {"HuangHe", QN_STREAM_TYPE_HUANGHE, 44, 4, 4, true},
        {"LangChi", QN_STREAM_TYPE_LANGCHI, 28, 20, 4, true},
        {"LanXing", QN_STREAM_TYPE_LX, 28, 8, 4, false},
        {"Lvff", QN_STREAM_TYPE_LVFF, 16, 4, 4, true},
        {"Mdvrx", QN_STREAM_TYPE_MDVRX, 168, 0, 0, true},
        {"Pu8000", QN_STREAM_TYPE_PU8000, 24, 16, 4, true},
        {"H3c", QN_STREAM_TYPE_H3C, 24, 18, 2, false},
        {"Tdwy", QN_STREAM_TYPE_TDWY, 32, 20, 4, true},
        {"Zwsj", QN_STREAM_TYPE_ZWSJ, 8, 0, 0, true},
        {"Xgzt", QN_STREAM_TYPE_XGZT, 72, 64, 8, true},
        // Crearo packets (the frames are cut from the joined payloads); DongYang's head is
        // the length field and two bytes before each slice.
        {"Crearo", QN_STREAM_TYPE_CREARO, 13, 4, 4, true, true},
        {"Dali", QN_STREAM_TYPE_DALI, 24, 20, 4, true, true},
        {"DongYang", QN_STREAM_TYPE_DONGYANG, 4, 0, 2, false, false, false},
        {"HengYi", QN_STREAM_TYPE_HENGYI, 22, 14, 4, true, false, false},
        {"Kaer", QN_STREAM_TYPE_KAER, 16, 10, 2, false},
        {"Liyuan", QN_STREAM_TYPE_LIYUAN, 16, 4, 4, true},
        {"StarEx", QN_STREAM_TYPE_STAR_EX, 8, 0, 0, true},
    };
    return kInfo[f];
}

// The codec number a format's reader gives a video codec.
inline int CodecNumber(Format f, Codec c)
{
    if (c == kH264B || c == kH264Slices) c = kH264;
    if (f == kXgzt || f == kCrearo || f == kDongYang) return QN_ENCODE_VIDEO_KV_H264;
    if (f == kXgzt || f == kKaer || f == kStarEx) return QN_ENCODE_VIDEO_KV_H264;
    if (f == kLiyuan) return c == kMpeg4 ? QN_ENCODE_VIDEO_MPEG4 : QN_ENCODE_VIDEO_KV_H264;
    if (f == kLanXing) {
        static const int kLx[] = {QN_ENCODE_VIDEO_KV_H264, QN_ENCODE_VIDEO_KV_H265, QN_ENCODE_VIDEO_MPEG4,
                                  QN_ENCODE_VIDEO_JPEG};
        return kLx[c];
    }
    static const int kClassified[] = {QN_ENCODE_VIDEO_HI_H264, QN_ENCODE_VIDEO_KV_H265, QN_ENCODE_VIDEO_MPEG4, 0};
    return kClassified[c];
}

inline bool HasStamps(Format f)
{
    return f == kHuangHe || f == kLangChi || f == kLanXing || f == kLvff || f == kTdwy;
}

// How a Liyuan frame carries its H.264: N264 units behind 16-bit or 32-bit lengths, the
// counted N264 unit table, or Annex B in pieces of one NAL unit each. MPEG-4 goes plain.
enum LiyuanForm { kN264Short, kN264Wide, kN264Counted, kPieces };

struct Options {
    Codec codec = kH264;
    const std::vector<Unit>* units = nullptr;  // the units to wrap; default Units(codec)
    LiyuanForm liyuan = kN264Short;
    bool oldCounter = false;  // Liyuan: the rate in the number field, an 8-bit counter
    bool audio = true;     // audio frames after each video frame, where the format has them
    bool prefix = true;    // what detection looks for before the first frame
    size_t frames = 20;    // video frames (at most the units made)
    uint32_t firstStamp = 1000;
};

struct Fixture {
    Bytes bytes;
    std::vector<Put> put;
    std::vector<size_t> videoStarts;  // offset of each video frame's first head
    size_t largest = 0;               // bytes of the longest frame
};

inline void Append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

// The NAL units of an H.264 access unit, each with its start code.
inline std::vector<Bytes> SplitNals(const Bytes& au)
{
    std::vector<size_t> at;
    for (size_t i = 0; i + 3 <= au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            at.push_back(i > 0 && au[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<Bytes> nals;
    for (size_t k = 0; k < at.size(); ++k) {
        const size_t end = k + 1 < at.size() ? at[k + 1] : au.size();
        nals.emplace_back(au.begin() + static_cast<long>(at[k]), au.begin() + static_cast<long>(end));
    }
    return nals;
}

// The NAL units of an access unit without their start codes.
inline std::vector<Bytes> NalBodies(const Bytes& au)
{
    std::vector<Bytes> out;
    for (const Bytes& nal : SplitNals(au)) {
        size_t k = 0;
        while (k < nal.size() && nal[k] == 0) ++k;
        out.emplace_back(nal.begin() + static_cast<long>(k + 1), nal.end());
    }
    return out;
}

inline int NalType(const Bytes& body) { return body.empty() ? -1 : body[0] & 0x1F; }

// The units again, each behind a 4-byte start code; SEI left out when asked.
inline Bytes AnnexB4(const std::vector<Bytes>& bodies, bool withoutSei = false)
{
    Bytes out;
    for (const Bytes& b : bodies) {
        if (withoutSei && NalType(b) == 6) continue;
        Append(out, {0, 0, 0, 1});
        Append(out, b);
    }
    return out;
}

// N264 length-prefixed packing: a 4-byte form head (FF FF FF FF for 32-bit lengths,
// then 4 more bytes), then per unit its length (start code included) and, for 16-bit
// lengths, 2 filler bytes, then the unit behind 00 00 00 01.
inline Bytes N264LengthPrefixed(const std::vector<Bytes>& bodies, bool wide)
{
    Bytes out = wide ? Bytes{0xFF, 0xFF, 0xFF, 0xFF, 'N', '2', '6', '4'} : Bytes{'N', '2', '6', '4'};
    for (const Bytes& b : bodies) {
        const uint64_t n = b.size() + 4;
        Append(out, wide ? Head(4).Le(0, n, 4).b : Head(4).Le(0, n, 2).Text(2, "\x5A\x5A").b);
        Append(out, {0, 0, 0, 1});
        Append(out, b);
    }
    return out;
}

// N264 counted packing: FF FF FF FF, the unit count, then per unit a 32-bit length and
// the unit's bytes, padded to a multiple of 4.
inline Bytes N264Counted(const std::vector<Bytes>& bodies)
{
    Bytes out = Head(8).Id(0, 0xFFFFFFFFu).Le(4, bodies.size(), 4).b;
    for (const Bytes& b : bodies) {
        Append(out, Head(4).Le(0, b.size(), 4).b);
        Append(out, b);
        while (out.size() % 4 != 0) out.push_back(0xEE);
    }
    return out;
}

// The older N264 packing (in Star and ASF files): per unit a 16-bit length that counts
// its start code, 2 filler bytes, the unit behind 00 00 00 01.
inline Bytes N264Old(const std::vector<Bytes>& bodies)
{
    Bytes out;
    for (const Bytes& b : bodies) {
        Append(out, Head(4).Le(0, b.size() + 4, 2).Le(2, 0x5A5A, 2).b);
        Append(out, {0, 0, 0, 1});
        Append(out, b);
    }
    return out;
}

// What the older repacking makes of it: each unit behind 00 00 00 01, the sequence
// parameter set cut to its fixed 16 bytes, SEI left out.
inline Bytes N264OldRepacked(const std::vector<Bytes>& bodies)
{
    Bytes out;
    for (const Bytes& b : bodies) {
        if (NalType(b) == 6) continue;
        Bytes unit = {0, 0, 0, 1};
        Append(unit, b);
        if (NalType(b) == 7 && unit.size() > 16) unit.resize(16);
        Append(out, unit);
    }
    return out;
}

// Star Ex: per unit a 32-bit length that counts the start code, then the unit.
inline Bytes StarExPayload(const std::vector<Bytes>& bodies)
{
    Bytes out;
    for (const Bytes& b : bodies) {
        Append(out, Head(4).Le(0, b.size() + 4, 4).b);
        Append(out, {0, 0, 0, 1});
        Append(out, b);
    }
    return out;
}

// A Kaer packet: the 16-byte head (its last 4 bytes the 00 00 00 01 flag) and data.
inline Bytes KaerPacket(uint16_t frameNum, uint16_t packetNum, uint8_t hundredths, uint8_t judge, const Bytes& data)
{
    Bytes p = Head(16).Le(0, frameNum, 2).Le(2, packetNum, 2).Le(4, 0x5A5A5A5Au, 4).Le(8, hundredths, 1)
                  .Le(9, judge, 1).Le(10, data.size() + 4, 2).Id(12, 1).b;
    Append(p, data);
    return p;
}

// A Liyuan frame: the "NWJK" head, the payload and the "nwjk" tail.
inline Bytes LiyuanFrame(int media, uint8_t rate, uint32_t seq, const Bytes& payload)
{
    Bytes f = Head(16).Text(0, "NWJK").Le(4, payload.size(), 4).Le(9, rate, 1).Le(11, media, 1).Le(12, seq, 4).b;
    Append(f, payload);
    Append(f, {'n', 'w', 'j', 'k'});
    return f;
}

namespace detail {

struct Builder {
    Format f;
    Options o;
    Fixture fx;
    int videoSeq = 0, audioSeq = 0;
    size_t alawAt = 0;

    Bytes NextAlaw(size_t n)
    {
        const Bytes& a = Alaw();
        Bytes out(n, 0xD5);
        for (size_t i = 0; i < n && !a.empty(); ++i) out[i] = a[(alawAt + i) % a.size()];
        alawAt += n;
        return out;
    }

    void Frame(const Bytes& frame)
    {
        fx.largest = std::max(fx.largest, frame.size());
        Append(fx.bytes, frame);
    }

    void Video(const Unit& u, uint32_t stamp)
    {
        const Bytes& d = u.data;
        const uint64_t n = d.size();
        const bool key = u.subType == 0;
        Put p;
        p.subType = u.subType;
        p.codec = CodecNumber(f, o.codec);
        // LanXing carries no picture attributes over; the MPEG-4 parser finds them only
        // in key frames.
        const bool noSize = f == kLanXing && o.codec == kMpeg4 && !key;
        p.width = noSize ? 0 : 176;
        p.height = noSize ? 0 : 144;
        p.rate = 25;
        p.timeStamp = HasStamps(f) ? static_cast<int>(stamp) : 0;
        p.seq = ++videoSeq;
        if (f == kKaer || f == kLiyuan || f == kStarEx) {
            p.at = fx.bytes.size();
            fx.videoStarts.push_back(fx.bytes.size());
            Repacked(u, stamp, p);
            return;
        }
        p.payload = d;
        p.at = fx.bytes.size();
        fx.videoStarts.push_back(fx.bytes.size());
        Bytes fr;
        switch (f) {
        case kKaer:
        case kLiyuan:
        case kStarEx: return;  // built by Repacked
        case kSanli:
            fr = Head(32).Id(0, 0x000D5354).Le(4, n, 4).Le(8, p.seq, 4).Le(13, u.subType, 1).Le(14, 25, 1).Le(15, 1, 1)
                     .Le(16, stamp, 4).b;
            break;
        case kDvr: fr = Head(16).Id(0, key ? 0x10000902 : 0x90000902).Le(4, n, 4).b; break;
        case kHuangHe:
            fr = Head(44).Id(0, key ? 0x0000010B : 0x0000010E).Le(4, n + 32, 4).Le(8, p.seq, 4).Le(12, 0x06070809, 4)
                     .Le(22, 176, 2).Le(24, 144, 2).Le(28, 25, 2).Le(36, stamp, 4).Le(40, 0x0A0B0C0D, 4).b;
            break;
        case kLangChi: {
            fr = Head(28).Id(0, 0x000001B3).Le(4, stamp, 8).Le(12, 1, 4).Le(16, p.seq, 4).Le(20, n, 4).b;
            if (key) {
                Head k(60);
                k.Text(0, "LAUNCHDIGITAL").Le(28, 176, 2).Le(30, 144, 2);
                if (o.codec == kH264) k.Text(20, "H264");
                Append(fr, k.b);
            }
            break;
        }
        case kLanXing: {
            static const int kCodec[] = {4, 5, 1, 2};
            fr = Head(28).Id(0, 0xDB1F9DBF).Le(4, 2, 1).Le(8, n, 4).Le(12, p.seq, 4).Le(16, stamp, 4)
                     .Le(24, kCodec[o.codec], 1).Le(26, 25, 1).b;
            break;
        }
        case kLvff: fr = Head(16).Text(0, "00dc").Le(4, n + 8, 4).Le(8, stamp, 4).Le(13, u.subType, 1).Le(14, 25, 2).b; break;
        case kMdvrx:
            fr = key ? Head(168).Text(0, "00dc").b : Head(64).Text(0, "01dc").b;
            if (o.codec == kH264) std::memcpy(fr.data() + 4, "H264", 4);
            break;
        case kPu8000:
            fr = Head(24).Id(0, 0x01000000).Le(4, 1, 4).Le(8, stamp, 4).Le(16, n, 4).Le(20, u.subType, 1)
                     .Le(21, key ? 5 : 8, 1).Le(22, p.seq, 2).b;
            break;
        case kTdwy: fr = Head(32).Id(0, 0x00000002).Le(12, p.seq, 4).Le(16, stamp, 4).Le(20, n, 4).b; break;
        case kZwsj: fr = Head(8).Text(0, "JVS").Le(3, key ? 1 : 2, 1).b; break;
        case kH3c: {
            // Packets of at most 700 bytes; the last carries the end bit.
            for (size_t at = 0, k = 0; at < d.size(); ++k) {
                const size_t len = std::min<size_t>(700, d.size() - at);
                const bool last = at + len == d.size();
                Bytes pk = Head(24).Id(0, 0x57130000).Le(12, last ? 0x80 : 0, 1).Le(13, 25, 1).Le(14, k, 2)
                               .Le(17, 6, 1).Le(18, len, 2).Le(20, p.seq, 2).b;
                pk.insert(pk.end(), d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + len));
                Frame(pk);
                at += len;
            }
            fx.largest = std::max<size_t>(fx.largest, d.size());
            fx.put.push_back(std::move(p));
            return;
        }
        case kCrearo:
            // Cut into packets once the stream is whole (Packetize).
            crearoAt.push_back(crearoEs.size());
            Append(crearoEs, d);
            fx.put.push_back(std::move(p));
            return;
        case kDali: {
            // Calendar seconds and hundredths in H.264 heads; MPEG-4 heads carry no time.
            const uint32_t index = static_cast<uint32_t>(p.seq - 1);
            const uint32_t second = kDaliEpoch + index / 25;
            const uint32_t tens = (index % 25) * 4;
            const uint64_t pre = fx.put.empty() ? 0 : fx.put.back().payload.size();
            if (o.codec == kMpeg4) {
                fr = Head(16).Id(0, 0x55AAAA55).Be(4, pre, 4).Be(8, second, 4).Le(13, key ? 1 : 0, 1).Be(14, n, 2).b;
                p.timeStamp = 0;
            } else {
                fr = Head(24).Id(0, 0x55AAAA55).Be(4, pre, 4).Be(8, 25, 4).Le(13, u.subType, 1).Le(14, key ? 1 : 0, 1)
                         .Le(15, tens, 1).Be(16, second, 4).Be(20, n, 4).b;
                p.timeStamp = static_cast<int32_t>(second * 1000u + tens * 10u);
                p.utc = second;
            }
            break;
        }
        case kDongYang:
            // Each NAL unit behind its length (start code included) and two bytes.
            for (const Bytes& nal : SplitNals(d)) {
                Bytes slice = Head(4).Le(0, nal.size(), 2).Le(2, 0x5A5A, 2).b;
                Append(slice, nal);
                Frame(slice);
            }
            fx.largest = std::max<size_t>(fx.largest, d.size());
            fx.put.push_back(std::move(p));
            return;
        case kHengYi:
            fr = Head(22).Id(0, 0x000001C7).Le(4, key ? 1 : 2, 1).Le(5, p.seq, 4).Le(14, n + 4, 4).Le(18, stamp, 4).b;
            break;
        case kXgzt: {
            // One packet per NAL unit.
            for (const Bytes& nal : SplitNals(d)) {
                Bytes pk = Head(72).Text(0, "AAAAAAAA").Le(16, ++xgztPacket, 8).Le(28, 25, 4).Le(48, stamp, 8)
                               .Le(64, nal.size(), 8).b;
                Append(pk, nal);
                Append(pk, Bytes(4, 0xFF));
                Frame(pk);
            }
            fx.largest = std::max<size_t>(fx.largest, d.size());
            fx.put.push_back(std::move(p));
            return;
        }
        }
        Append(fr, d);
        Frame(fr);
        fx.put.push_back(std::move(p));
    }
    uint64_t xgztPacket = 0;
    Bytes crearoEs = {};                // the joined payloads
    std::vector<size_t> crearoAt = {};  // where each unit starts in them
    static const uint32_t kDaliEpoch = 1767225600u;  // 2026-01-01 00:00:00 UTC

    // Crearo packets of 500 to 1200 payload bytes, cut across the units.
    void Packetize()
    {
        size_t unit = 0;
        for (size_t off = 0, k = 0; off < crearoEs.size(); ++k) {
            const size_t n = std::min<size_t>(500 + (k * 211) % 700, crearoEs.size() - off);
            const size_t headAt = fx.bytes.size();
            for (; unit < crearoAt.size() && crearoAt[unit] < off + n; ++unit) {
                fx.put[unit].at = headAt + 13 + (crearoAt[unit] - off);
                fx.videoStarts[unit] = headAt;
            }
            Bytes pk = Head(13).Id(0, 0x23232323).Be(4, n + 17, 4).Be(10, k, 2).b;
            pk.insert(pk.end(), crearoEs.begin() + static_cast<long>(off), crearoEs.begin() + static_cast<long>(off + n));
            Append(pk, {'@', '@', '@', '@'});
            Frame(pk);
            off += n;
        }
    }

    uint16_t kaerFrame = 0;
    uint32_t kaerClock[2] = {0, 0};
    bool kaerClockSet[2] = {false, false};

    // The clock the Kaer reader keeps per kind: 10 ms per hundredth, forwards only.
    int KaerTime(int kind, uint32_t stamp)
    {
        const uint32_t h = (stamp / 10) % 100;
        if (!kaerClockSet[kind]) {
            kaerClockSet[kind] = true;
            kaerClock[kind] = h * 10;
        } else {
            const uint32_t last = (kaerClock[kind] / 10) % 100;
            kaerClock[kind] += ((h + 100 - last) % 100) * 10;
        }
        return static_cast<int>(kaerClock[kind]);
    }

    void Repacked(const Unit& u, uint32_t stamp, Put& p)
    {
        const std::vector<Bytes> bodies = NalBodies(u.data);
        Bytes fr;
        switch (f) {
        case kKaer: {
            // Every unit starts a packet; units longer than 600 bytes go on in packets
            // marked as continuations.
            ++kaerFrame;
            uint16_t packet = 0;
            for (const Bytes& b : bodies) {
                for (size_t at = 0; at < b.size() || at == 0;) {
                    const size_t len = std::min<size_t>(600, b.size() - at);
                    Append(fr, KaerPacket(kaerFrame, packet++, static_cast<uint8_t>((stamp / 10) % 100),
                                          at == 0 ? 0 : 0x80,
                                          Bytes(b.begin() + static_cast<long>(at),
                                                b.begin() + static_cast<long>(at + len))));
                    at += len;
                    if (len == 0) break;
                }
            }
            p.payload = AnnexB4(bodies);
            p.timeStamp = KaerTime(0, stamp);
            break;
        }
        case kLiyuan: {
            const uint8_t rate = o.oldCounter ? static_cast<uint8_t>(p.seq + 253) : 25;
            const uint32_t seq = o.oldCounter ? 25 : static_cast<uint32_t>(p.seq + 99);
            if (o.oldCounter) p.seq += 253;
            else p.seq += 99;
            p.timeStamp = 0;
            if (o.codec == kMpeg4) {
                fr = LiyuanFrame(0x10, rate, seq, u.data);
                p.payload = u.data;
                break;
            }
            switch (o.liyuan) {
            case kN264Short:
            case kN264Wide:
                fr = LiyuanFrame(0x40, rate, seq, N264LengthPrefixed(bodies, o.liyuan == kN264Wide));
                p.payload = AnnexB4(bodies, true);
                break;
            case kN264Counted:
                fr = LiyuanFrame(0x40, rate, seq, N264Counted(bodies));
                p.payload = AnnexB4(bodies);
                break;
            case kPieces:
                // One piece per unit: the picture is whole with its slice.
                for (const Bytes& nal : SplitNals(u.data)) Append(fr, LiyuanFrame(0x62, rate, seq, nal));
                p.payload = u.data;
                break;
            }
            break;
        }
        default: {
            fr = Head(8).Id(0, 0xFFFFFFFFu).Le(4, u.subType == 0 ? 1 : 3, 4).b;
            Append(fr, StarExPayload(bodies));
            p.payload = AnnexB4(bodies, true);
            p.timeStamp = 0;
            break;
        }
        }
        Frame(fr);
        fx.put.push_back(std::move(p));
    }

    void KaerAudio(uint32_t stamp)
    {
        Put p;
        p.type = QN_FRAME_TYPE_AUDIO;
        p.at = fx.bytes.size();
        p.codec = QN_ENCODE_AUDIO_G711A;
        p.samples = 8000, p.bits = 8, p.channels = 1;
        p.seq = ++audioSeq;
        p.payload = NextAlaw(320);
        p.timeStamp = KaerTime(1, stamp);
        ++kaerFrame;
        Frame(KaerPacket(kaerFrame, 0, static_cast<uint8_t>((stamp / 10) % 100), 0x50, p.payload));
        fx.put.push_back(std::move(p));
    }

    void Audio(uint32_t stamp)
    {
        Put p;
        p.type = QN_FRAME_TYPE_AUDIO;
        p.at = fx.bytes.size();
        Bytes fr;
        switch (f) {
        case kTdwy:
            p.payload = NextAlaw(320);
            p.codec = QN_ENCODE_AUDIO_G711A;
            p.samples = 8000, p.bits = 16, p.channels = 1;
            fr = Head(4).Id(0, 0x0001A000).b;
            break;
        case kH3c:
            p.payload = NextAlaw(320);
            p.samples = 8000, p.bits = 16, p.channels = 1;
            p.seq = ++audioSeq;
            fr = Head(24).Id(0, 0x57130000).Le(12, 0x80, 1).Le(17, 0, 1).Le(18, 320, 2).b;
            break;
        case kLangChi:
            p.payload = NextAlaw(320);
            p.seq = ++audioSeq;
            fr = Head(28).Id(0, 0x000001B3).Le(4, stamp, 8).Le(12, 16, 4).Le(16, p.seq, 4).Le(24, 320, 4).b;
            p.timeStamp = static_cast<int>(stamp);
            break;
        case kLanXing:
            p.payload = NextAlaw(320);
            p.incomplete = 1;
            fr = Head(28).Id(0, 0xDB1F9DBF).Le(4, 1, 1).Le(8, 320, 4).Le(16, stamp, 4).b;
            break;
        case kPu8000:
            p.payload = NextAlaw(320);
            fr = Head(24).Id(0, 0x01000000).Le(4, 1, 4).Le(8, stamp, 4).Le(16, 320, 4).Le(21, 0, 1).b;
            break;
        case kHengYi:
            // The sample rate comes from the file head alone; the codec is not named.
            p.payload = NextAlaw(320);
            p.samples = o.prefix ? 8000 : 0, p.bits = 16, p.channels = 1;
            p.seq = ++audioSeq;
            fr = Head(22).Id(0, 0x000001C7).Le(4, 8, 1).Le(5, p.seq, 4).Le(14, 320 + 4, 4).Le(18, stamp, 4).b;
            break;
        case kKaer: KaerAudio(stamp); return;
        case kMdvrx:
            // Audio chunks end frames and are not delivered.
            fr = Head(8).Text(0, "03wb").Le(4, 320, 4).b;
            Append(fr, NextAlaw(320));
            Frame(fr);
            return;
        default: return;
        }
        Append(fr, p.payload);
        Frame(fr);
        fx.put.push_back(std::move(p));
    }
};

}  // namespace detail

// A stream of the format around the codec's units; empty when the units cannot be made.
inline Fixture Build(Format f, const Options& o = Options())
{
    detail::Builder b{f, o, {}};
    const std::vector<Unit>& units = o.units != nullptr ? *o.units : Units(o.codec);
    if (units.empty() || (o.audio && Alaw().empty() && f != kMdvrx)) return {};
    if (o.prefix) {
        if (f == kLvff) Append(b.fx.bytes, {'L', 'V', 'F', 'F', 'L', 'V', 'F', 'F'});
        if (f == kMdvrx) Append(b.fx.bytes, {'M', 'D', 'V', 'R', 'X', 0, 0, 0});
        if (f == kKaer) {
            Append(b.fx.bytes, {'K', 'A', 'E', 'R'});
            Append(b.fx.bytes, Bytes(12, 0xFF));
        }
        if (f == kHengYi) {
            Append(b.fx.bytes, Head(19).Id(0, 0x000001C6).Le(4, 1767225600u, 4).Le(10, 25, 2).Le(12, 8000, 2)
                                   .Le(15, 176, 2).Le(17, 144, 2).b);
        }
    }
    // Without its head a Dali stream is read as H.264.
    if (f == kDali && (o.prefix || o.codec == kMpeg4)) {
        const char* text = o.codec == kMpeg4 ? "DALIMP4" : "DALI264";
        Append(b.fx.bytes, Bytes(text, text + 7));
    }
    const size_t n = std::min(o.frames, units.size());
    for (size_t i = 0; i < n; ++i) {
        const uint32_t stamp = o.firstStamp + static_cast<uint32_t>(40 * i);
        b.Video(units[i], stamp);
        if (o.audio) b.Audio(stamp);
    }
    if (f == kCrearo) b.Packetize();
    return b.fx;
}

// The frames of a run, without the records that are not frames (length errors, the
// TDWY "other" records), checked against what was put in. Numbers a reader counts
// itself follow the frames it has seen, so after damage (numbered false) they are only
// checked to rise by one per frame of a kind.
inline void ExpectFrames(const std::vector<crfix::Got>& got, const std::vector<Put>& put, const std::string& what,
                         bool numbered = true)
{
    std::vector<const crfix::Got*> frames;
    for (const crfix::Got& g : got) {
        if (g.f.errorFlags == 0 && g.f.frameType != QN_FRAME_TYPE_UNKNOWN) frames.push_back(&g);
    }
    ASSERT_EQ(frames.size(), put.size()) << what;
    for (size_t i = 0; i < put.size(); ++i) {
        const Kavro::Quarn::FrameInfo& f = frames[i]->f;
        const Put& p = put[i];
        SCOPED_TRACE(what + " frame " + std::to_string(i));
        EXPECT_EQ(int(f.frameType), p.type);
        EXPECT_EQ(int(f.frameSubType), p.subType);
        EXPECT_EQ(int(f.frameEncodeType), p.codec);
        EXPECT_EQ(int(f.timeStamp), p.timeStamp);
        if (numbered) {
            EXPECT_EQ(int(f.frameSeq), p.seq);
        } else {
            for (size_t j = i + 1; j < put.size(); ++j) {
                if (put[j].type != p.type) continue;
                EXPECT_EQ(int(frames[j]->f.frameSeq) - int(f.frameSeq), put[j].seq - p.seq);
                break;
            }
        }
        EXPECT_EQ(int(f.incompleteFrameFlag), p.incomplete);
        if (p.utc >= 0) {
            const time_t t = static_cast<time_t>(p.utc);
            std::tm tm{};
            localtime_r(&t, &tm);
            EXPECT_EQ(f.frameTime.nYear, tm.tm_year + 1900);
            EXPECT_EQ(f.frameTime.nMonth, tm.tm_mon + 1);
            EXPECT_EQ(f.frameTime.nDay, tm.tm_mday);
            EXPECT_EQ(f.frameTime.nHour, tm.tm_hour);
            EXPECT_EQ(f.frameTime.nMinute, tm.tm_min);
            EXPECT_EQ(f.frameTime.nSecond, tm.tm_sec);
        }
        if (p.type == QN_FRAME_TYPE_VIDEO) {
            EXPECT_EQ(int(f.width), p.width);
            EXPECT_EQ(int(f.height), p.height);
            EXPECT_EQ(int(f.frameRate), p.rate);
        } else {
            EXPECT_EQ(int(f.samplesPerSec), p.samples);
            EXPECT_EQ(int(f.bitsPerSample), p.bits);
            EXPECT_EQ(int(f.channels), p.channels);
        }
        EXPECT_TRUE(frames[i]->payload == p.payload) << "payload " << frames[i]->payload.size() << " of "
                                                     << p.payload.size();
    }
}

}  // namespace vendorfix

#endif
