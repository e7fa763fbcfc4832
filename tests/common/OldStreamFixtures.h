// Streams of the maker's old formats (KVPT, New in its three head variants, HB blocks,
// pure old audio) and of HanBang's V3.0 format, built head field by head field around
// access units that ffmpeg makes at test time and G.711 samples, with a record of every
// frame put in for a reader's frames to be checked against.
#ifndef KAVRO_TESTS_COMMON_OLDSTREAMFIXTURES_H
#define KAVRO_TESTS_COMMON_OLDSTREAMFIXTURES_H

#include <gtest/gtest.h>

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
#include "VendorFixtures.h"

namespace oldfix {

using Bytes = std::vector<uint8_t>;
using vendorfix::Append;
using vendorfix::Head;

enum Format { kKvpt, kNew4, kNew192, kNew193, kHb, kHbV30, kPureAudio };

// H.264 units of libx264 with its default B frames (176x144, 25 fps, GOP 10).
inline const std::vector<vendorfix::Unit>& H264BUnits()
{
    static const std::vector<vendorfix::Unit> made =
        vendorfix::MakeUnits("-c:v libx264 -g 10 -pix_fmt yuv420p -f h264", ".h264");
    return made;
}

// What a reader gives back for one frame put in.
struct Put {
    int type = QN_FRAME_TYPE_VIDEO;
    int subType = 0;
    int codec = 0;
    int streamType = 0;
    int width = 0, height = 0, rate = 0, deinterlace = 0;
    int samples = 0, bits = 0, channels = 0;
    int seq = 0;
    int timeStamp = 0;
    QN_TIME time{};
    Bytes payload;
    std::string osd;  // the OSD text an HB V3.0 I frame carries
};

struct Options {
    vendorfix::Codec codec = vendorfix::kMpeg4;
    bool bframes = false;   // H.264 with libx264's default B frames
    size_t frames = 20;     // video frames (at most the units made)
    size_t leadAudio = 0;   // audio frames before the first video frame
    bool audio = true;      // one audio frame after each video frame
    bool data = false;      // New: data frames of kinds 1 to 7 among the frames
    int hbV30Audio = 1;     // HB V3.0 audio algorithm: 1 A-law, 5 mu-law
    bool osd = true;        // HB V3.0: OSD text segments on I frames
    bool prefix = true;     // HB V3.0: the text detection looks for before the first frame
};

struct Fixture {
    Bytes bytes;
    std::vector<Put> put;
};

inline QN_TIME Time(int y, int mo, int d, int h, int mi, int s)
{
    QN_TIME t{};
    t.nYear = y, t.nMonth = mo, t.nDay = d, t.nHour = h, t.nMinute = mi, t.nSecond = s;
    return t;
}

inline uint32_t PackDate(const QN_TIME& t)
{
    return uint32_t(t.nSecond) | uint32_t(t.nMinute) << 6 | uint32_t(t.nHour) << 12 | uint32_t(t.nDay) << 17 |
           uint32_t(t.nMonth) << 22 | uint32_t(t.nYear - 2000) << 26;
}

// An old audio frame: the 8- or 16-byte head (codec byte, sample index) and the samples.
inline Bytes OldAudio(const Bytes& samples, int headLen = 8, int codec = QN_ENCODE_AUDIO_G711A, int rateIndex = 2)
{
    Bytes b = Head(static_cast<size_t>(headLen)).Id(0, 0x000001F0).Le(4, static_cast<uint64_t>(codec), 1)
                  .Le(5, static_cast<uint64_t>(rateIndex), 1).Le(6, samples.size(), 2).b;
    Append(b, samples);
    return b;
}

// The old family's view of an A-law audio frame.
inline Put AudioPut(const Bytes& samples, int streamType, int seq)
{
    Put p;
    p.type = QN_FRAME_TYPE_AUDIO;
    p.codec = QN_ENCODE_AUDIO_G711A;
    p.streamType = streamType;
    p.samples = 8000, p.bits = 16, p.channels = 1;
    p.seq = seq;
    p.payload = samples;
    return p;
}

// The hour, minute and second of the first group-of-VOP head in an MPEG-4 unit.
inline bool GroupTime(const Bytes& u, QN_TIME& t)
{
    for (size_t i = 0; i + 7 <= u.size(); ++i) {
        if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1 && u[i + 3] == 0xB3) {
            t = QN_TIME{};
            t.nHour = u[i + 4] >> 3;
            t.nMinute = ((u[i + 4] & 7) << 3) | (u[i + 5] >> 5);
            t.nSecond = ((u[i + 5] & 0x0F) << 2) | (u[i + 6] >> 6);
            return true;
        }
    }
    return false;
}

// A New head: the I head (16 bytes, 20 in variant 193) or the P head (8, or 12).
inline Bytes NewHead(Format f, bool key, bool h264, uint64_t bodyLen, int rate, int deint, int width, int height,
                     const QN_TIME& time, int reserved = 0)
{
    const uint32_t fbfd = h264 ? 0x1FD : 0x1FB, fafc = h264 ? 0x1FC : 0x1FA;
    const uint32_t id = f == kNew192 ? (key ? fafc : fbfd) : (key ? fbfd : fafc);
    if (key) {
        Head h(f == kNew193 ? 20 : 16);
        h.Id(0, id).Le(4, static_cast<uint64_t>(reserved), 1).Le(5, static_cast<uint64_t>(rate | deint << 5), 1)
            .Le(6, static_cast<uint64_t>(width / 8), 1).Le(7, static_cast<uint64_t>(height / 8), 1)
            .Le(8, PackDate(time), 4).Le(12, bodyLen, 4);
        if (f == kNew193) h.Le(16, 0xAAAAAAAAu, 4);
        return h.b;
    }
    Head h(f == kNew193 ? 12 : 8);
    h.Id(0, id).Le(4, bodyLen, 4);
    if (f == kNew193) h.Le(8, 0xAAAAAAAAu, 4);
    return h.b;
}

// A New data frame of kind k: its head, then the payload.
inline Bytes NewData(int kind, const Bytes& payload, Bytes* expectPayload = nullptr)
{
    static const int kHead[8] = {0, 12, 12, 0, 17, 16, 17, 12};
    const int headLen = kind >= 1 && kind <= 7 ? kHead[kind] : 0;
    Bytes b = Head(4).Id(0, 0x000001F1).b;
    // The kind byte follows the id; the rest of the data head is filler.
    Bytes rest(static_cast<size_t>(headLen > 4 ? headLen - 4 : 0), 0x33);
    if (!rest.empty()) rest[0] = static_cast<uint8_t>(kind);
    Append(b, rest);
    Bytes body = payload;
    if (headLen <= 4) body.insert(body.begin(), static_cast<uint8_t>(kind));
    Append(b, body);
    if (expectPayload != nullptr) expectPayload->assign(b.begin() + headLen, b.end());
    return b;
}

inline const std::vector<vendorfix::Unit>& UnitsOf(const Options& o)
{
    return o.bframes ? H264BUnits() : vendorfix::Units(o.codec);
}

// Bytes of G.711: n samples of A-law from the kit's tone.
inline Bytes Samples(size_t& at, size_t n)
{
    const Bytes& a = vendorfix::Alaw();
    Bytes out(n, 0xD5);
    for (size_t i = 0; i < n && !a.empty(); ++i) out[i] = a[(at + i) % a.size()];
    at += n;
    return out;
}

inline Fixture BuildKvpt(const Options& o)
{
    Fixture fx;
    const auto& units = vendorfix::Units(vendorfix::kMpeg4);
    size_t alaw = 0;
    int audioSeq = 0, videoSeq = 0;
    for (size_t i = 0; i < o.leadAudio; ++i) {
        const Bytes s = Samples(alaw, 160);
        Append(fx.bytes, OldAudio(s));
        fx.put.push_back(AudioPut(s, QN_STREAM_TYPE_AUDIO, ++audioSeq));
    }
    for (size_t i = 0; i < std::min(o.frames, units.size()); ++i) {
        const Bytes& u = units[i].data;
        Append(fx.bytes, Head(8).Text(0, "KVPT").Le(4, u.size(), 4).b);
        Append(fx.bytes, u);
        Put p;
        p.subType = units[i].subType == 0 ? 0 : 1;
        p.codec = QN_ENCODE_VIDEO_MPEG4;
        p.streamType = QN_STREAM_TYPE_KVPT;
        p.width = 176, p.height = 144, p.rate = 25, p.deinterlace = QN_DEINTERLACE_NONE;
        p.seq = ++videoSeq;
        p.payload = u;
        if (p.subType == 0 && GroupTime(u, p.time)) {
            p.timeStamp = ((p.time.nHour * 60 + p.time.nMinute) * 60 + p.time.nSecond) * 1000;
        }
        fx.put.push_back(p);
        // Audio only now and then: the selector takes the stream for KVPT where one
        // KVPT frame follows another.
        if (o.audio && i % 4 == 3) {
            const Bytes s = Samples(alaw, 160);
            Append(fx.bytes, OldAudio(s));
            fx.put.push_back(AudioPut(s, QN_STREAM_TYPE_AUDIO, ++audioSeq));
        }
    }
    return fx;
}

inline Fixture BuildNew(Format f, const Options& o)
{
    Fixture fx;
    const bool h264 = o.codec == vendorfix::kH264;
    const auto& units = UnitsOf(o);
    size_t alaw = 0;
    int audioSeq = 0, videoSeq = 0, dataSeq = 0;
    QN_TIME iTime{};
    for (size_t i = 0; i < o.leadAudio; ++i) {
        const Bytes s = Samples(alaw, 160);
        Append(fx.bytes, OldAudio(s));
        fx.put.push_back(AudioPut(s, QN_STREAM_TYPE_NEW, ++audioSeq));
    }
    for (size_t i = 0; i < std::min(o.frames, units.size()); ++i) {
        const Bytes& u = units[i].data;
        const bool key = units[i].subType == 0;
        const QN_TIME stored = Time(2026, 3, 14, 15, 9, static_cast<int>(i % 60));
        // The top byte of the length field does not count.
        Append(fx.bytes, NewHead(f, key, h264, u.size() | 0x5A000000u, 25, 0, 176, 144, stored));
        Append(fx.bytes, u);
        if (key) {
            iTime = stored;
            if (f != kNew193) iTime.nYear -= 16;  // the year repair of the 16-byte head
        }
        Put p;
        p.subType = key ? 0 : 1;
        p.codec = h264 ? QN_ENCODE_VIDEO_KV_H264 : QN_ENCODE_VIDEO_MPEG4;
        p.streamType = QN_STREAM_TYPE_NEW;
        p.width = 176, p.height = 144, p.rate = 25, p.deinterlace = QN_DEINTERLACE_NONE;
        p.seq = ++videoSeq;
        p.time = iTime;
        p.payload = u;
        fx.put.push_back(p);
        if (o.audio) {
            const Bytes s = Samples(alaw, 160);
            Append(fx.bytes, OldAudio(s));
            Put a = AudioPut(s, QN_STREAM_TYPE_NEW, ++audioSeq);
            a.time = iTime;
            fx.put.push_back(a);
        }
        if (o.data && i < 7) {
            Put d;
            d.type = QN_FRAME_TYPE_DATA;
            d.streamType = QN_STREAM_TYPE_NEW;
            d.seq = ++dataSeq;
            const std::string text = "data kind " + std::to_string(i + 1);
            Append(fx.bytes, NewData(static_cast<int>(i + 1), Bytes(text.begin(), text.end()), &d.payload));
            fx.put.push_back(d);
        }
    }
    return fx;
}

inline Fixture BuildHb(const Options& o)
{
    Fixture fx;
    const auto& units = vendorfix::Units(vendorfix::kMpeg4);
    Bytes es;
    for (size_t i = 0; i < std::min(o.frames, units.size()); ++i) {
        Append(es, units[i].data);
        Put p;
        p.subType = units[i].subType;
        p.codec = QN_ENCODE_VIDEO_MPEG4;
        p.streamType = QN_STREAM_TYPE_HB;
        p.width = 176, p.height = 144, p.rate = 25, p.deinterlace = QN_DEINTERLACE_NONE;
        p.seq = static_cast<int>(i + 1);
        p.payload = units[i].data;
        fx.put.push_back(p);
    }
    // The last block is padded; the padding belongs to the last frame.
    const size_t pad = (1024 - es.size() % 1024) % 1024;
    es.resize(es.size() + pad, 0);
    if (!fx.put.empty()) fx.put.back().payload.resize(fx.put.back().payload.size() + pad, 0);
    size_t alaw = 0;
    for (size_t b = 0; b * 1024 < es.size(); ++b) {
        const unsigned size = (176 / 16) << 3 | (144 / 16) << 9;
        Bytes block = Head(16).Id(0, 0x000001F2).Le(5, 25 << 3, 1).Le(6, size, 2).Id(8, 0x12345678u)
                          .Le(12, b + 1, 4).b;
        block.insert(block.end(), es.begin() + static_cast<long>(b * 1024), es.begin() + static_cast<long>(b * 1024 + 1024));
        Append(fx.bytes, block);
        if (o.audio && b % 2 == 1) Append(fx.bytes, OldAudio(Samples(alaw, 160), 16));
    }
    return fx;
}

// An HB V3.0 frame: the head, for video the video head and the OSD segments, the data.
inline Bytes V30Frame(int frameType, int algorithm, const Bytes& data, uint32_t index = 0, uint32_t seconds = 0,
                      const std::vector<std::string>& osd = {}, int width = 176, int height = 144, int rate = 25)
{
    const bool video = frameType >= 1 && frameType <= 4;
    Bytes segments;
    for (const std::string& text : osd) {
        const size_t size = 14 + text.size() + 1 + 3;  // the text, its zero byte and filler
        Append(segments, Head(14).Le(0, size, 2).Le(4, 10, 2).Le(6, 20, 2).b);
        segments.insert(segments.end(), text.begin(), text.end());
        segments.insert(segments.end(), 4, 0);
    }
    const size_t headerSize = 16 + (video ? 24 + segments.size() : 0);
    Bytes b = Head(16).Id(0, 0x680062FF)
                  .Le(4, headerSize | uint32_t(frameType) << 16 | uint32_t(algorithm) << 19 | uint32_t(osd.size()) << 24, 4)
                  .Le(12, data.size(), 4).b;
    if (video) {
        Append(b, Head(24).Le(0, 24u | 123u << 8 | uint32_t(width / 4) << 18, 4)
                      .Le(4, uint32_t(height / 4) | uint32_t(rate) << 13, 4).Le(8, index, 4).Le(16, seconds, 4).b);
        Append(b, segments);
    }
    Append(b, data);
    return b;
}

inline QN_TIME Utc(uint32_t seconds)
{
    const time_t t = seconds;
    struct tm u{};
    gmtime_r(&t, &u);
    return Time(u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec);
}

inline Fixture BuildHbV30(const Options& o)
{
    Fixture fx;
    if (o.prefix) Append(fx.bytes, Bytes{'H', 'B', 'G', 'K', 'S', 'T', 'R', 'E', 'A', 'M', 'V', '3', '0', 0, 0, 0});
    const auto& units = UnitsOf(o);
    size_t alaw = 0;
    static const int kAlg[] = {0, 4, 30, 29};
    static const int kCodec[] = {QN_ENCODE_VIDEO_HI_H264, QN_ENCODE_VIDEO_KV_H265, QN_ENCODE_VIDEO_MPEG4,
                                 QN_ENCODE_VIDEO_JPEG};
    for (size_t i = 0; i < std::min(o.frames, units.size()); ++i) {
        const uint32_t seconds = 1767225600u + static_cast<uint32_t>(i);  // 2026-01-01 00:00:00 UTC on
        const int sub = units[i].subType;
        const int frameType = sub == 0 ? 1 : sub == 1 ? 2 : 3;
        std::vector<std::string> osd;
        if (frameType == 1 && o.osd) osd = {"first", "Camera " + std::to_string(i)};
        Append(fx.bytes, V30Frame(frameType, kAlg[o.codec], units[i].data, 100 + static_cast<uint32_t>(i), seconds, osd));
        Put p;
        p.subType = sub;
        p.codec = kCodec[o.codec];
        p.streamType = QN_STREAM_TYPE_HBStreamV30;
        p.width = 176, p.height = 144, p.rate = 25;
        p.seq = 100 + static_cast<int>(i);
        p.time = Utc(seconds);
        p.payload = units[i].data;
        if (!osd.empty()) p.osd = osd.back();
        fx.put.push_back(p);
        if (o.audio) {
            const Bytes s = Samples(alaw, 320);
            Append(fx.bytes, V30Frame(0, o.hbV30Audio, s));
            Put a = AudioPut(s, QN_STREAM_TYPE_HBStreamV30, 0);
            a.codec = o.hbV30Audio == 5 ? QN_ENCODE_AUDIO_G711U : QN_ENCODE_AUDIO_G711A;
            fx.put.push_back(a);
        }
    }
    return fx;
}

// Pure old audio: n frames of the 8- or 16-byte head.
inline Fixture BuildPureAudio(size_t n, int headLen)
{
    Fixture fx;
    size_t alaw = 0;
    for (size_t i = 0; i < n; ++i) {
        const Bytes s = Samples(alaw, 160 + 8 * (i % 3));
        Append(fx.bytes, OldAudio(s, headLen));
        fx.put.push_back(AudioPut(s, headLen == 8 ? QN_STREAM_TYPE_NEW : QN_STREAM_TYPE_HB, static_cast<int>(i + 1)));
    }
    return fx;
}

// A stream of the format; empty when the units or the samples cannot be made.
inline Fixture Build(Format f, const Options& o = Options())
{
    if (UnitsOf(o).empty() || vendorfix::Units(vendorfix::kMpeg4).empty() || vendorfix::Alaw().empty()) return {};
    switch (f) {
    case kKvpt: return BuildKvpt(o);
    case kNew4:
    case kNew192:
    case kNew193: return BuildNew(f, o);
    case kHb: return BuildHb(o);
    case kHbV30: return BuildHbV30(o);
    case kPureAudio: return BuildPureAudio(30, 8);
    }
    return {};
}

// The frames of a run (records that are not frames, and length errors, left out)
// checked against what was put in, from put[from] on.
inline void ExpectFrames(const std::vector<crfix::Got>& got, const std::vector<Put>& put, const std::string& what,
                         size_t from = 0)
{
    std::vector<const crfix::Got*> frames;
    for (const crfix::Got& g : got) {
        if (g.f.errorFlags == 0 && g.f.frameType != QN_FRAME_TYPE_UNKNOWN) frames.push_back(&g);
    }
    ASSERT_EQ(frames.size(), put.size() - from) << what;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Kavro::Quarn::FrameInfo& f = frames[i]->f;
        const Put& p = put[from + i];
        SCOPED_TRACE(what + ", frame " + std::to_string(from + i));
        EXPECT_EQ(+f.frameType, p.type);
        EXPECT_EQ(+f.frameSubType, p.subType);
        EXPECT_EQ(+f.frameEncodeType, p.codec);
        EXPECT_EQ(+f.streamType, p.streamType);
        EXPECT_EQ(+f.frameSeq, p.seq);
        EXPECT_EQ(+f.timeStamp, p.timeStamp);
        const QN_TIME t = f.frameTime;
        EXPECT_EQ(std::memcmp(&t, &p.time, sizeof(t)), 0) << t.nYear << '-' << t.nMonth << '-' << t.nDay << ' '
                                                          << t.nHour << ':' << t.nMinute << ':' << t.nSecond;
        if (p.type == QN_FRAME_TYPE_VIDEO) {
            EXPECT_EQ(+f.width, p.width);
            EXPECT_EQ(+f.height, p.height);
            EXPECT_EQ(+f.frameRate, p.rate);
            EXPECT_EQ(+f.deinterlace, p.deinterlace);
        } else if (p.type == QN_FRAME_TYPE_AUDIO) {
            EXPECT_EQ(+f.samplesPerSec, p.samples);
            EXPECT_EQ(+f.bitsPerSample, p.bits);
            EXPECT_EQ(+f.channels, p.channels);
        }
        EXPECT_TRUE(frames[i]->payload == p.payload) << "payload " << frames[i]->payload.size() << " of "
                                                     << p.payload.size();
    }
}

}  // namespace oldfix

#endif
