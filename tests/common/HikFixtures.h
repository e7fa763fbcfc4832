// HIK private streams built head field by head field around libx264 access units and
// 8 kHz A-law blocks, with a record of every frame put in.
#ifndef KAVRO_TESTS_COMMON_HIKFIXTURES_H
#define KAVRO_TESTS_COMMON_HIKFIXTURES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Quarn/Quarn.h"
#include "VendorFixtures.h"

namespace hikfix {

using vendorfix::Bytes;
using vendorfix::Head;
using vendorfix::Append;

enum HeadKind {
    kNoHead,    // groups only, explicit picture sizes
    kFileHead,  // "4HKH" file head, PAL size codes
    kFileNtsc,  // "4HKH" file head, NTSC size codes
    kMediaHead, // "IMKH" media head naming H.264, explicit sizes
    kHkh4,      // "HKH4" at 0 (what detection looks for), explicit sizes
};

struct Options {
    HeadKind head = kNoHead;
    bool audio = true;  // one A-law block group after each video group
    size_t frames = 20;
};

struct Put {
    int type = QN_FRAME_TYPE_VIDEO;
    int subType = 0;
    int codec = 0;
    int width = 0, height = 0, rate = 0;
    int seq = 0;
    int samples = 0, bits = 0, channels = 0;
    QN_TIME time{};
    Bytes payload;
};

struct Fixture {
    Bytes bytes;
    std::vector<Put> put;
    std::vector<size_t> groups;  // offset of each group head
};

const uint32_t kPal = 0x1001, kNtsc = 0x1002;
const uint32_t kAlaw = 0x7111;
const size_t kAudioBlock = 160;

// 2019-12-31 23:59:50 plus one second per 25 video frames, packed.
inline uint32_t PackedDate(size_t frame, QN_TIME& t)
{
    const uint32_t s = 50 + static_cast<uint32_t>(frame / 25);
    t = QN_TIME{2019, 12, 31, 23, 59, static_cast<int>(s), 0};
    return (19u << 26) | (12u << 22) | (31u << 17) | (23u << 12) | (59u << 6) | s;
}

inline Bytes FileHead(uint32_t videoFormat)
{
    return Head(40).Text(0, "4HKH").Le(18, videoFormat, 2).Le(20, 0x1001, 2).Le(22, 16, 2).Le(24, 8000, 4)
        .Le(32, kAlaw, 4).b;
}
inline Bytes MediaHead()
{
    return Head(40).Text(0, "IMKH").Le(4, 0x0101, 2).Le(8, 1, 2).Le(10, 256, 2).Le(12, kAlaw, 2).Le(14, 1, 1)
        .Le(15, 16, 1).Le(16, 8000, 4).Le(20, 64000, 4).b;
}

// A group head: video (sizeField the image_size) or audio, with blocks.
inline Bytes GroupHead(bool audio, uint32_t blocks, uint32_t sizeField, uint32_t date, uint32_t seq)
{
    return Head(48).Le(0, 1, 4).Le(4, seq, 4).Le(8, seq * 40, 4).Le(12, audio ? 0x1001 : 0x1000, 4)
        .Le(16, 0x1000 + blocks, 4).Le(20, sizeField, 4).Le(24, 0x1001, 4).Le(28, 0x1000 + 25, 4).Le(44, date, 4).b;
}
inline Bytes Block(uint16_t type, const Bytes& data, uint32_t flags = 0)
{
    Bytes b = Head(20).Le(0, type, 2).Le(8, flags, 4).Le(16, data.size(), 4).b;
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline bool HasStartCode(const Bytes& d) { return d.size() >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1; }

// The stream; empty when the units cannot be made.
inline Fixture Build(const Options& o = Options())
{
    Fixture fx;
    const std::vector<vendorfix::Unit>& units = vendorfix::Units(vendorfix::kH264);
    if (units.empty() || vendorfix::Alaw().empty()) return fx;
    const bool fileHead = o.head == kFileHead || o.head == kFileNtsc;
    if (fileHead) fx.bytes = FileHead(o.head == kFileHead ? kPal : kNtsc);
    if (o.head == kMediaHead) fx.bytes = MediaHead();
    if (o.head == kHkh4) fx.bytes = Head(40).Text(0, "HKH4").b;
    const uint32_t sizeField = fileHead ? 0x1002 : (176u | (144u << 16));
    const int height = o.head == kFileNtsc ? 128 : 144;
    const bool audioKnown = fileHead || o.head == kMediaHead;
    const Bytes& alaw = vendorfix::Alaw();
    int videoSeq = 0, audioSeq = 0;
    for (size_t k = 0; k < o.frames && k < units.size(); ++k) {
        Put v;
        const uint32_t date = PackedDate(k, v.time);
        const Bytes& d = units[k].data;
        v.subType = units[k].subType;
        v.codec = o.head == kMediaHead ? QN_ENCODE_VIDEO_HI_H264 : 129;
        v.width = 176;
        v.height = height;
        v.rate = 25;
        v.seq = ++videoSeq;
        const Bytes block = Block(v.subType == 0 ? 0x1003 : 0x1004, d);
        v.payload = HasStartCode(d) ? d : block;
        fx.groups.push_back(fx.bytes.size());
        vendorfix::Append(fx.bytes, GroupHead(false, 1, sizeField, date, static_cast<uint32_t>(k)));
        vendorfix::Append(fx.bytes, block);
        fx.put.push_back(v);
        if (!o.audio) continue;
        Put a;
        a.type = QN_FRAME_TYPE_AUDIO;
        a.time = v.time;
        a.codec = audioKnown ? 14 : 0;
        a.width = 176;
        a.height = height;
        a.rate = 25;
        a.seq = ++audioSeq;
        if (audioKnown) {
            a.samples = 8000;
            a.bits = 16;
            a.channels = 1;
        }
        a.payload.assign(alaw.begin() + static_cast<long>((k * kAudioBlock) % (alaw.size() - kAudioBlock)),
                         alaw.begin() + static_cast<long>((k * kAudioBlock) % (alaw.size() - kAudioBlock) + kAudioBlock));
        fx.groups.push_back(fx.bytes.size());
        vendorfix::Append(fx.bytes, GroupHead(true, 1, 0, date, static_cast<uint32_t>(k)));
        vendorfix::Append(fx.bytes, Block(0x1001, a.payload));
        fx.put.push_back(a);
    }
    return fx;
}

// ---------------------------------------------------------------------------------------
// HIK program streams

// A stream packed by tests/quarn/PS/make_ps.py --hik around a libx264 stream with its
// default B frames (-bf 2, 160x120, 25 fps, a key frame every 25) and 8 kHz A-law, with
// the elementary streams and ffprobe's packets of it.
struct PsFixture {
    std::string path;
    Bytes bytes;
    Bytes video;             // the H.264 stream put in
    size_t audioFrames = 0;  // A-law frames of 320 bytes put in
    std::vector<testutil::ProbePacket> probedVideo, probedAudio;
    std::vector<Bytes> packs;  // the stream cut at its pack starts (the media head goes with the first)
};

// "--split 700 --imkh" and so on: make_ps.py's options after the streams. Made once per
// process for each option string; an empty path when a tool fails.
inline const PsFixture& MakePs(const std::string& extra)
{
    static std::map<std::string, PsFixture> made;
    auto it = made.find(extra);
    if (it != made.end()) return it->second;
    PsFixture& fx = made[extra];
    static std::string ts, h264, alaw, times;
    if (ts.empty()) {
        const std::string t = testutil::TempPath(".ts"), v = testutil::TempPath(".h264"), a = testutil::TempPath(".alaw"),
                          l = testutil::TempPath(".txt");
        const bool ok =
            testutil::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libx264 "
                          "-bf 2 -g 25 -x264-params aud=1 -pix_fmt yuv420p '" + t + "'") == 0 &&
            testutil::Run("ffmpeg -nostdin -v error -y -i '" + t + "' -c:v copy -f h264 '" + v + "'") == 0 &&
            testutil::Run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 -f alaw '" +
                          a + "'") == 0 &&
            testutil::Run("ffprobe -v error -select_streams v -show_entries packet=pts,dts -of csv=p=0 '" + t +
                          "' | tr ',' ' ' > '" + l + "'") == 0;
        if (!ok) return fx;
        ts = t, h264 = v, alaw = a, times = l;
    }
    const std::string out = testutil::TempPath(".mpg");
    if (testutil::Run("python3 " + std::string(KAVRO_SOURCE_DIR) + "/tests/quarn/PS/make_ps.py '" + out +
                      "' --video h264 '" + h264 + "' --audio alaw '" + alaw + "' --times '" + times + "' --hik " +
                      extra) != 0)
        return fx;
    fx.path = out;
    fx.bytes = testutil::ReadFile(out);
    fx.video = testutil::ReadFile(h264);
    fx.audioFrames = testutil::ReadFile(alaw).size() / 320;
    for (const testutil::ProbePacket& p : testutil::ProbePackets(out))
        (p.codecType == "video" ? fx.probedVideo : fx.probedAudio).push_back(p);
    size_t start = 0;
    for (size_t i = 4; i + 4 <= fx.bytes.size(); ++i) {
        if (fx.bytes[i] == 0 && fx.bytes[i + 1] == 0 && fx.bytes[i + 2] == 1 && fx.bytes[i + 3] == 0xBA) {
            fx.packs.emplace_back(fx.bytes.begin() + static_cast<long>(start), fx.bytes.begin() + static_cast<long>(i));
            start = i;
        }
    }
    fx.packs.emplace_back(fx.bytes.begin() + static_cast<long>(start), fx.bytes.end());
    return fx;
}

// Hand-made pieces of HIK program streams, for the demultiplexer's edge cases.
namespace ps {

// A pack header; with counter >= 0 six stuffing bytes whose last four carry it.
inline Bytes Pack(uint64_t scr = 0, int64_t counter = -1)
{
    Bytes b = {0, 0, 1, 0xBA,
               static_cast<uint8_t>(0x44 | (((scr >> 30) & 7) << 3) | ((scr >> 28) & 3)),
               static_cast<uint8_t>(scr >> 20),
               static_cast<uint8_t>((((scr >> 15) & 0x1F) << 3) | 4 | ((scr >> 13) & 3)),
               static_cast<uint8_t>(scr >> 5),
               static_cast<uint8_t>(((scr & 0x1F) << 3) | 4),
               1, 0x01, 0x89, 0xC3, 0xF8};
    if (counter >= 0) {
        b[13] = 0xFE;
        const uint32_t c = static_cast<uint32_t>(counter);
        for (uint8_t x : {uint8_t(0), uint8_t(0), uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)})
            b.push_back(x);
    }
    return b;
}

// Descriptor 0x40 for a calendar time (the readers' 0x2FF mask keeps milliseconds whose
// bit 8 is clear).
inline Bytes StreamDescriptor(const QN_TIME& t)
{
    const unsigned mo = t.nMonth, d = t.nDay, h = t.nHour, mi = t.nMinute, s = t.nSecond, ms = t.nMilliSecond;
    return {0x40, 10, 'H', 'K', 0, 0, static_cast<uint8_t>(t.nYear - 2000), static_cast<uint8_t>((mo << 4) | (d >> 1)),
            static_cast<uint8_t>(((d & 1) << 7) | (h << 2) | (mi >> 4)), static_cast<uint8_t>(((mi & 0xF) << 4) | (s >> 2)),
            static_cast<uint8_t>(((s & 3) << 6) | ((ms >> 5) & 0x3F)), static_cast<uint8_t>((ms & 0x1F) << 3)};
}

// Descriptor 0x42: picture size, B frames per group, frame duration in 90 kHz ticks.
inline Bytes VideoDescriptor(unsigned w, unsigned h, unsigned bFrames, uint32_t timeInfo)
{
    return {0x42, 14, 0, 0, 0, 0, static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), static_cast<uint8_t>(h >> 8),
            static_cast<uint8_t>(h), static_cast<uint8_t>(bFrames << 5), 0, 0, static_cast<uint8_t>(timeInfo >> 15),
            static_cast<uint8_t>(timeInfo >> 7), static_cast<uint8_t>(((timeInfo & 0x7F) << 1) | 1)};
}

// Descriptor 0x43: sample rate and bit rate.
inline Bytes AudioDescriptor(uint32_t rate, uint32_t bitRate)
{
    return {0x43, 9, 0, 0, 1, static_cast<uint8_t>(rate >> 14), static_cast<uint8_t>(rate >> 6),
            static_cast<uint8_t>((rate & 0x3F) << 2), static_cast<uint8_t>(bitRate >> 14),
            static_cast<uint8_t>(bitRate >> 6), static_cast<uint8_t>((bitRate & 0x3F) << 2)};
}

// A stream map: program info, then an H.264 video entry and an A-law audio entry with
// their descriptors, and a CRC field (not checked by the readers).
inline Bytes Map(const Bytes& programInfo, const Bytes& videoInfo, const Bytes& audioInfo)
{
    Bytes es = {0x1B, 0xE0, static_cast<uint8_t>(videoInfo.size() >> 8), static_cast<uint8_t>(videoInfo.size())};
    Append(es, videoInfo);
    for (uint8_t x : {uint8_t(0x90), uint8_t(0xC0), uint8_t(audioInfo.size() >> 8), uint8_t(audioInfo.size())})
        es.push_back(x);
    Append(es, audioInfo);
    Bytes body = {0xE0, 0xFF, static_cast<uint8_t>(programInfo.size() >> 8), static_cast<uint8_t>(programInfo.size())};
    Append(body, programInfo);
    body.push_back(static_cast<uint8_t>(es.size() >> 8));
    body.push_back(static_cast<uint8_t>(es.size()));
    Append(body, es);
    const size_t len = body.size() + 4;
    Bytes m = {0, 0, 1, 0xBC, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    Append(m, body);
    for (int i = 0; i < 4; ++i) m.push_back(0);
    return m;
}

// A PES with a PTS (90 kHz) and HIK's flag byte; priority marks I and P frames.
inline Bytes Pes(uint8_t id, const Bytes& payload, uint64_t pts, bool priority = true, uint8_t flags = 0)
{
    Bytes head = {static_cast<uint8_t>(priority ? 0x88 : 0x80), 0x80, 6,
                  static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)), static_cast<uint8_t>(pts >> 22),
                  static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
                  static_cast<uint8_t>(((pts << 1) & 0xFE) | 1), flags};
    const size_t len = head.size() + payload.size();
    Bytes b = {0, 0, 1, id, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    Append(b, head);
    Append(b, payload);
    return b;
}

}  // namespace ps

}  // namespace hikfix

#endif
