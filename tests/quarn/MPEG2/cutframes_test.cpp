/*
 * Feeds video payloads to CCutFrames and checks the frames it hands back through a listener. For
 * real streams, ffmpeg writes a transport stream, PesOfPid and Payloads take it apart into
 * elementary stream payloads, and Insert passes these on one call at a time. With start-code
 * codecs a frame stays buffered until the next one begins, the codec changes or FlushBuffer is
 * called, so tests flush before they count the last frame. The other tests use hand-made bytes for
 * the unit-flag codec, the refusals and the static start code scanners.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "DetectFixtures.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/MPEG-2/CutFrames.h"
#include "StreamAnalzyer/MPEG-2/PESParser.h"
#include "TestUtil.h"

using namespace Kavro::Quarn;

namespace {

using Bytes = std::vector<uint8_t>;

// A copy of what one OnFrame call delivered. The bytes are copied so that checks made after later
// inserts don't depend on the cutter's buffer.
struct Frame {
    Bytes data;
    int encodeType;
    int subType;
    int width;
    int height;
    int frameType;
    int streamType;
    int afterInsert;  // number of payloads inserted when the frame came out
};

// Collects frames in order of arrival. It also checks on each call that the stream and frame
// pointers and lengths agree, so the cutter adds no header around the frame.
class Listener : public IFrameCallBack {
public:
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* user) override
    {
        EXPECT_EQ(extension, nullptr);
        EXPECT_EQ(user, nullptr);
        uint8_t* const stream = frame->streamPointer;
        uint8_t* const data = frame->framePointer;
        const int streamLen = frame->streamLen;
        const int len = frame->frameLen;
        EXPECT_EQ(stream, data);
        EXPECT_EQ(streamLen, len);
        frames.push_back({Bytes(data, data + len), frame->frameEncodeType,
                          frame->frameSubType, frame->width, frame->height, frame->frameType, frame->streamType,
                          inserted});
        return 0;
    }
    std::vector<Frame> frames;
    // Raised by Insert before it calls the cutter, so a frame that comes out during the second
    // insert records 2.
    int inserted = 0;
};

// The PES packets of one PID of a transport stream, each as the bytes of the whole PES.
std::vector<Bytes> PesOfPid(const Bytes& ts, int pid)
{
    std::vector<Bytes> out;
    // Steps in fixed 188-byte packets from the start of the file and ignores a short tail. A
    // packet without the 0x47 sync byte is skipped; there is no search for a new sync position.
    for (size_t pos = 0; pos + 188 <= ts.size(); pos += 188) {
        const uint8_t* p = ts.data() + pos;
        // The PID has 13 bits: for 0x100 the low five bits of byte 1 are 1 and byte 2 is 0.
        if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != pid)
            continue;
        // Bit 1 says that an adaptation field is present, bit 0 that a payload is. The field's
        // length byte doesn't count itself, hence the extra 1: with a length of 183 the start
        // becomes 4 + 1 + 183 = 188 and no payload is left.
        const int afc = (p[3] >> 4) & 3;
        size_t start = 4;
        if (afc & 2)
            start += 1 + p[4];
        if (!(afc & 1) || start >= 188)
            continue;
        // The unit start bit opens a new PES packet. Payload seen before the first such bit
        // belongs to a packet whose beginning is absent and is dropped.
        if (p[1] & 0x40)
            out.emplace_back();
        if (!out.empty())
            out.back().insert(out.back().end(), p + start, p + 188);
    }
    return out;
}

std::vector<Bytes> Payloads(std::vector<Bytes>& pes)
{
    std::vector<Bytes> payloads;
    for (Bytes& one : pes) {
        // Both are reset for each PES packet, so nothing from the previous parse carries over.
        QN_PES_PAYLOAD_INFO info = {};
        int offset = 0;
        CPESParser::GetPayloadWithParse(one.data(), static_cast<int>(one.size()), &info, offset, false);
        payloads.emplace_back(info.pData, info.pData + info.nDataLen);
    }
    return payloads;
}

// Wraps the bytes in a payload record whose other fields are zero. The unit flag matters to the
// vendor codec test; the other callers leave it at 0.
int Insert(CCutFrames& cutter, Listener& listener, Bytes& payload, uint8_t unitFlag = 0)
{
    QN_PES_PAYLOAD_INFO info = {};
    info.pData = payload.data();
    info.nDataLen = static_cast<uint32_t>(payload.size());
    info.nUnitFlag = unitFlag;
    ++listener.inserted;
    return cutter.InsertVideoPayload(&info);
}

// ffprobe's H.265 parser gives the zero byte of a four-byte start code to the access
// unit before it; moves such bytes the same way so that sizes compare.
std::vector<long long> AsProbedHevc(const std::vector<Frame>& frames)
{
    // Needs more than four bytes, so a bare start code doesn't count.
    auto leadingZero = [](const Bytes& b) { return b.size() > 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1; };
    std::vector<long long> sizes;
    for (size_t i = 0; i < frames.size(); ++i) {
        long long n = static_cast<long long>(frames[i].data.size());
        // Frames of 100 and 50 bytes, the second opening with 00 00 00 01, become 101 and 49; the
        // total is unchanged. The first frame has no predecessor to give its byte to.
        if (i > 0 && leadingZero(frames[i].data))
            --n;
        if (i + 1 < frames.size() && leadingZero(frames[i + 1].data))
            ++n;
        sizes.push_back(n);
    }
    return sizes;
}

// Returns an empty list, with probed untouched, when the media can't be made; callers must check
// for that before they use the result.
std::vector<Bytes> FfmpegPayloads(const std::string& codecArgs, std::vector<long long>* probed)
{
    const std::string path = detectfx::MakeMedia(
        "-f lavfi -i testsrc=size=160x96:rate=25:duration=2 " + codecArgs + " -f mpegts", ".ts");
    if (path.empty())
        return {};
    *probed = detectfx::ProbeSizes(path, "video");
    // 0x100 is the PID ffmpeg's mpegts muxer gives its first stream by default, here the only one.
    std::vector<Bytes> pes = PesOfPid(testutil::ReadFile(path), 0x100);
    return Payloads(pes);
}

}  // namespace

TEST(CutFrames, FfmpegTransportStreamsGiveFfprobeFrames)
{
    SKIP_WITHOUT("ffmpeg");
    struct Case { const char* args; int encodeType; } cases[] = {
        {"-c:v libx264 -g 12", QN_ENCODE_VIDEO_KV_H264},
        {"-c:v libx265 -x265-params log-level=error:keyint=12", QN_ENCODE_VIDEO_KV_H265},
        {"-c:v mpeg2video -g 12 -bf 2", QN_ENCODE_VIDEO_MPEG2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::vector<long long> probed;
        std::vector<Bytes> payloads = FfmpegPayloads(c.args, &probed);
        ASSERT_FALSE(payloads.empty());
        // One payload per frame is what lets payload i serve below as the expected bytes of frame
        // i.
        ASSERT_EQ(payloads.size(), probed.size());

        for (int split = 0; split < 2; ++split) {
            SCOPED_TRACE(split ? "payloads split in pieces" : "whole payloads");
            CCutFrames cutter;
            Listener listener;
            cutter.SetFrameListener(&listener);
            // The codec is announced and also set as the current one, so no codec change is
            // pending when the first payload arrives.
            cutter.GetEncodeType(c.encodeType);
            cutter.m_frameEncodeType = c.encodeType;
            // A fixed seed gives the same cuts on every run.
            std::mt19937 rng(7);
            for (Bytes& payload : payloads) {
                if (!split) {
                    ASSERT_EQ(Insert(cutter, listener, payload), 0);
                    continue;
                }
                // Cut each payload in up to three pieces, away from its opening start codes.
                size_t pos = 0;
                while (pos < payload.size()) {
                    size_t n = payload.size() - pos;
                    // Only the opening piece is shortened. For a payload of 1000 bytes it takes
                    // 100 to 999 bytes, so at least one remains, and the next pass takes all the
                    // rest. Payloads of up to 200 bytes go in whole.
                    if (pos == 0 && n > 200)
                        n = 100 + rng() % (n - 100);
                    Bytes piece(payload.begin() + pos, payload.begin() + pos + n);
                    ASSERT_EQ(Insert(cutter, listener, piece), 0);
                    pos += n;
                }
            }
            if (!split) {
                EXPECT_EQ(listener.frames.size(), payloads.size() - 1);  // the last waits for a flush
            }
            EXPECT_EQ(cutter.FlushBuffer(), 0);
            ASSERT_EQ(listener.frames.size(), probed.size());
            std::vector<long long> sizes;
            for (const Frame& f : listener.frames)
                sizes.push_back(static_cast<long long>(f.data.size()));
            // Only the sizes are adjusted for ffprobe; the bytes compared below must still equal
            // the payload as it was inserted.
            if (c.encodeType == QN_ENCODE_VIDEO_KV_H265)
                sizes = AsProbedHevc(listener.frames);
            EXPECT_EQ(sizes, probed);
            for (size_t i = 0; i < probed.size(); ++i) {
                EXPECT_EQ(listener.frames[i].data, payloads[i]) << "frame " << i;
                EXPECT_EQ(listener.frames[i].frameType, 1);
                EXPECT_EQ(listener.frames[i].streamType, 11);
                EXPECT_EQ(listener.frames[i].encodeType, c.encodeType);
                // Frame 0 is released by payload 1, which is the second insert, hence i + 2. The
                // last frame comes from the flush, and with split payloads the counter counts
                // pieces, so neither is checked.
                if (!split && i + 1 < probed.size()) {
                    EXPECT_EQ(listener.frames[i].afterInsert, static_cast<int>(i) + 2);
                }
            }
            EXPECT_EQ(listener.frames[0].subType, 0);
            // Both dimensions are multiples of 16, so the coded picture size equals the one asked
            // of ffmpeg.
            EXPECT_EQ(listener.frames[0].width, 160);
            EXPECT_EQ(listener.frames[0].height, 96);
        }
    }
}

TEST(CutFrames, CodecChangeEmitsTheBufferedFrameFirst)
{
    SKIP_WITHOUT("ffmpeg");
    std::vector<long long> probed;
    std::vector<Bytes> payloads = FfmpegPayloads("-c:v libx264 -g 12", &probed);
    ASSERT_GE(payloads.size(), 2u);

    CCutFrames cutter;
    Listener listener;
    cutter.SetFrameListener(&listener);
    // The answer is the type known before the call: 0 at first, then H.264, even on the call that
    // announces H.265.
    EXPECT_EQ(cutter.GetEncodeType(QN_ENCODE_VIDEO_KV_H264), 0);
    cutter.m_frameEncodeType = QN_ENCODE_VIDEO_KV_H264;
    ASSERT_EQ(Insert(cutter, listener, payloads[0]), 0);
    EXPECT_EQ(cutter.GetEncodeType(QN_ENCODE_VIDEO_KV_H264), QN_ENCODE_VIDEO_KV_H264);

    // The next payload starts no frame, but a change of codec is pending.
    EXPECT_EQ(cutter.GetEncodeType(QN_ENCODE_VIDEO_KV_H265), QN_ENCODE_VIDEO_KV_H264);
    // Holds no start code, so only the pending change can push the buffered frame out.
    Bytes middle(50, 0x5A);
    ASSERT_EQ(Insert(cutter, listener, middle), 0);
    ASSERT_EQ(listener.frames.size(), 1u);
    EXPECT_EQ(listener.frames[0].data, payloads[0]);
    EXPECT_EQ(listener.frames[0].encodeType, QN_ENCODE_VIDEO_KV_H264);
    // The old frame still carried H.264, while the current type and the parser have moved on by
    // the end of the same insert.
    EXPECT_EQ(cutter.m_frameEncodeType, QN_ENCODE_VIDEO_KV_H265);
    ASSERT_NE(cutter.m_pEsParser, nullptr);
    EXPECT_EQ(cutter.m_pEsParser->GetEncodeType(), QN_ENCODE_VIDEO_KV_H265);

    // Flush hands out what is left, with the new parser's codec, once.
    EXPECT_EQ(cutter.FlushBuffer(), 0);
    ASSERT_EQ(listener.frames.size(), 2u);
    EXPECT_EQ(listener.frames[1].data, middle);
    EXPECT_EQ(listener.frames[1].encodeType, QN_ENCODE_VIDEO_KV_H265);
    EXPECT_EQ(cutter.FlushBuffer(), 0);
    EXPECT_EQ(listener.frames.size(), 2u);
}

TEST(CutFrames, VendorCodecFollowsUnitFlags)
{
    CCutFrames cutter;
    Listener listener;
    cutter.SetFrameListener(&listener);
    cutter.GetEncodeType(QN_ENCODE_VIDEO_HIK_H264);
    cutter.m_frameEncodeType = QN_ENCODE_VIDEO_HIK_H264;
    cutter.UpdateStream();  // no parser for a vendor codec
    EXPECT_EQ(cutter.m_pEsParser, nullptr);

    // Different lengths and fill values make a lost, repeated or misplaced unit visible in the 60
    // joined bytes.
    Bytes a(10, 1), b(20, 2), c(30, 3);
    EXPECT_EQ(Insert(cutter, listener, a, 0), 0);  // no unit flag: dropped
    EXPECT_TRUE(listener.frames.empty());
    EXPECT_EQ(Insert(cutter, listener, a, 0x81), 0);  // first, more to come
    EXPECT_EQ(Insert(cutter, listener, b, 0x83), 0);  // middle
    EXPECT_TRUE(listener.frames.empty());
    // The closing unit releases the frame at once, with no wait for a following frame or a flush.
    EXPECT_EQ(Insert(cutter, listener, c, 0x82), 0);  // last
    ASSERT_EQ(listener.frames.size(), 1u);
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    EXPECT_EQ(listener.frames[0].data, all);
    EXPECT_EQ(listener.frames[0].encodeType, QN_ENCODE_VIDEO_HIK_H264);
    EXPECT_EQ(listener.frames[0].frameType, 1);
    EXPECT_EQ(listener.frames[0].streamType, 11);

    // A single-unit frame empties what the previous frame left.
    EXPECT_EQ(Insert(cutter, listener, b, 0x80), 0);
    ASSERT_EQ(listener.frames.size(), 2u);
    EXPECT_EQ(listener.frames[1].data, b);
}

TEST(CutFrames, RefusalsAndUnsupportedCodecs)
{
    struct Info { int code; std::vector<char> data; int calls = 0; };
    Info seen;
    // Captures nothing, so it converts to a plain function pointer; its state travels through the
    // user argument. The data is copied because it is examined after the call.
    auto callback = [](int code, char* data, int len, void* user) {
        Info* info = static_cast<Info*>(user);
        info->code = code;
        info->data.assign(data, data + len);
        ++info->calls;
    };
    CCutFrames cutter;
    Listener listener;
    cutter.SetFrameListener(&listener);
    cutter.SetInfoProcCallback(callback, &seen);
    cutter.m_frameEncodeType = QN_ENCODE_VIDEO_STD_H264;
    Bytes payload(16, 0);
    EXPECT_EQ(Insert(cutter, listener, payload), QN_ERROR_SYSTEM_OUT_OF_MEMORY);
    EXPECT_EQ(Insert(cutter, listener, payload), QN_ERROR_SYSTEM_OUT_OF_MEMORY);
    EXPECT_EQ(seen.calls, 2);  // once per payload
    EXPECT_EQ(seen.code, QN_INFO_VIDEO_ENCODE_NOT_SUPPOT);
    // The braces make a list of one byte with the value 8, not eight bytes.
    EXPECT_EQ(seen.data, std::vector<char>{8});

    // Codec not known yet: payloads are dropped.
    CCutFrames idle;
    idle.SetFrameListener(&listener);
    EXPECT_EQ(Insert(idle, listener, payload), 0);
    EXPECT_EQ(idle.FlushBuffer(), 0);
    EXPECT_TRUE(listener.frames.empty());

    CCutFrames h264;
    h264.SetFrameListener(&listener);
    h264.m_frameEncodeType = QN_ENCODE_VIDEO_KV_H264;
    // A null pointer with a non-zero length is refused both while the buffer is empty and after 16
    // bytes are in it. The flush then shows that the second refusal left those bytes alone.
    QN_PES_PAYLOAD_INFO nullPayload = {};
    nullPayload.nDataLen = 10;
    EXPECT_EQ(h264.InsertVideoPayload(&nullPayload), QN_ERROR_SYSTEM_OUT_OF_MEMORY);
    EXPECT_EQ(h264.InsertVideoPayload(nullptr), QN_ERROR_SYSTEM_OUT_OF_MEMORY);
    EXPECT_EQ(Insert(h264, listener, payload), 0);
    EXPECT_EQ(h264.InsertVideoPayload(&nullPayload), QN_ERROR_SYSTEM_OUT_OF_MEMORY);
    EXPECT_EQ(h264.FlushBuffer(), 0);
    // The listener is shared by all three cutters; the first two delivered nothing, so this one
    // frame is the last cutter's.
    ASSERT_EQ(listener.frames.size(), 1u);  // the buffer kept what it had
    EXPECT_EQ(listener.frames[0].data, payload);
}

TEST(CutFrames, StartCodeScanners)
{
    // The answer is the offset of the start code, counted from its first zero, or -1. What matches
    // is a parameter set or delimiter, not the key picture itself: in the H.264 rows 0x67 & 0x1F
    // is 7 and matches, while 0x65 gives 5 and doesn't. The H.265 rows use (byte >> 1) & 0x3F, so
    // 0x40 is type 32 and 0x26 is type 19.
    struct Case { Bytes data; int type; int answer; } cases[] = {
        {{0x11, 0, 0, 1, 0x67, 0, 0, 0}, 4, 1},
        {{0x11, 0, 0, 0, 1, 0x68, 0, 0, 0}, 4, 1},     // 4-byte form
        {{0, 0, 1, 0x09, 0xF0, 0, 0, 0}, 4, 0},
        {{0, 0, 1, 0x65, 0, 0, 1, 0x67}, 4, -1},         // the scan stops 4 bytes before the end
        {{0, 0, 1, 0x65, 0, 0, 1, 0x67, 0}, 4, 4},
        {{0, 0, 1, 0x40, 0x01, 0, 0, 0}, 12, 0},
        {{0, 0, 1, 0x46, 0x01, 0, 0, 0}, 12, 0},       // type 35, access unit delimiter
        {{0, 0, 1, 0x26, 0x01, 0, 0, 0}, 12, -1},
        {{0, 0, 1, 0x1C, 0, 0, 0, 0}, 11, 0},          // SVAC type 7
        {{0, 0, 1, 0x14, 0, 0, 0, 0}, 11, -1},
        {{0, 0, 1, 0x67, 0, 0, 0, 0}, 9, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CCutFrames::FindIFrame(c.data.data(), static_cast<int>(c.data.size()), c.type), c.answer);

    // The type here is the header byte shifted right by two: 0x04, 0x14 and 0x24 are types 1, 5
    // and 9 and start a frame, while 0x18 is type 6 and doesn't. Four bytes are too few even with
    // a valid start code.
    struct Svac { Bytes data; bool start; } svac[] = {
        {{0, 0, 1, 0x04, 0}, true},    {{0, 0, 0, 1, 0x14}, true}, {{0, 0, 1, 0x18, 0}, false},
        {{0, 0, 1, 0x24, 0}, true},    {{0, 0, 1, 0x04}, false},   {{0, 1, 1, 0x04, 0}, false},
        {{0, 0, 0, 1, 0x28, 0}, false},  // type 10
    };
    for (const Svac& s : svac)
        EXPECT_EQ(CCutFrames::SVAC_IsStartWithNewFrame(s.data.data(), static_cast<uint32_t>(s.data.size())), s.start);
}
