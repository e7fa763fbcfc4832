/*
 * Feeds the QMAV stream reader with frames built in memory and compares the records it hands to
 * its callback with what went in. Payloads are wrapped into frame bytes, joined into a buffer,
 * parsed and then flushed, since the reader holds back a short last frame until the flush. Key and
 * frame numbering live in the reader, so a case that needs a clean start takes a new one, while
 * the key tests keep one reader across calls. Other tests take the same bytes through the QN_
 * handle or re-parse a single frame by index.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include <openssl/evp.h>

#include "../Encrypt/CipherFixtures.h"
#include "ContainerReaderFixtures.h"
#include "KavFixtures.h"
#include "Memory/LogicData.h"
#include "QmavFixtures.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/Company/QMAV/TamrioStream.h"
#include "TestUtil.h"

using namespace kavfix;
using crfix::Got;
using Kavro::Quarn::CLogicData;
using Kavro::Quarn::CQMAVStream;
using Kavro::Quarn::ExtKVAVIFrameInfo;
using Kavro::Quarn::FrameInfo;
using Kavro::Quarn::IStreamAnalzyer;

namespace {

IStreamAnalzyer* NewReader() { return new CQMAVStream(); }

// The generator's sequence is fixed by the C++ standard, so the same arguments give the same bytes
// everywhere. Tests rely on this when they call Pattern a second time to get the expected payload.
Bytes Pattern(size_t n, unsigned seed)
{
    Bytes b(n);
    std::mt19937 rng(seed);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    // Keep frame marks out of random payloads.
    for (size_t i = 0; i + 1 < n; ++i)
        if ((b[i] == 'Q' || b[i] == 'q') && (b[i + 1] == 'M' || b[i + 1] == 'm')) b[i] ^= 0x01;
    return b;
}

// The result is a 24-byte head, the extension entries, the payload and an 8-byte tail. The sizes
// and offsets worked out in the tests below rest on this layout.
Bytes Q(uint8_t type, uint32_t seq, const Bytes& payload, const Bytes& ext = {})
{
    return Build(qmavfix::Frame(type, seq, payload, ext));
}

// Without a reader a new one is made and freed here; a reader passed in stays with the caller and
// keeps its key and numbering from earlier calls. The flush is needed because a stream that ends
// in a short frame would otherwise lose that record.
std::vector<Got> FeedWhole(const Bytes& stream, IStreamAnalzyer* reader = nullptr)
{
    std::unique_ptr<IStreamAnalzyer> own(reader == nullptr ? NewReader() : nullptr);
    crfix::FeedOptions flush;
    flush.flush = true;
    return crfix::Feed(reader != nullptr ? *reader : *own, stream, testutil::PiecesWhole(stream.size()), flush).got;
}

// Frames with their extension records (and copies of what those point at).
struct ExtGot {
    // The pointers inside f and e are copied as they are and must not be followed later: FeedExt's
    // buffers are gone once it returns. The byte vectors hold what they pointed at during the
    // callback.
    FrameInfo f;
    ExtKVAVIFrameInfo e;
    bool hasExt;
    Bytes payload, signature, svacKey, osd;
};

class ExtCollector : public Kavro::Quarn::IFrameCallBack {
public:
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, void*) override
    {
        // Value initialisation leaves e all zero when no extension record comes with the frame, as
        // happens for a lost-frame record.
        ExtGot g{};
        g.f = *frame;
        g.hasExt = ext != nullptr;
        if (ext != nullptr) {
            g.e = *ext;
            // Each block is copied only if its pointer is set, so an empty vector in a test means
            // that the reader offered no such data.
            if (ext->digtalSignatureEncdecDataPtr != nullptr)
                g.signature.assign(ext->digtalSignatureEncdecDataPtr,
                                   ext->digtalSignatureEncdecDataPtr + ext->digtalSignatureEncdeclen);
            if (ext->svacEncryptKeyData != nullptr)
                g.svacKey.assign(ext->svacEncryptKeyData, ext->svacEncryptKeyData + ext->svacEncryptKeyLen);
            if (ext->osdExtDataPtr != nullptr) g.osd.assign(ext->osdExtDataPtr, ext->osdExtDataPtr + ext->osdExtDataLen);
        }
        if (frame->streamPointer != nullptr && frame->streamLen > 0)
            g.payload.assign(frame->streamPointer, frame->streamPointer + frame->streamLen);
        got.push_back(std::move(g));
        return 0;
    }
    std::vector<ExtGot> got;
};

// Works on a copy of the input because the buffer takes a writable pointer. The order matters: the
// data has to be joined before the parse, and the flush brings out a last frame that the parse
// held back.
std::vector<ExtGot> FeedExt(const Bytes& input)
{
    Bytes data = input;
    CLogicData logic;
    ExtCollector col;
    CQMAVStream reader;
    logic.JoinData(data.data(), static_cast<int>(data.size()));
    reader.ParseData(&logic, &col);
    reader.FlushBuffer(&logic, &col);
    return col.got;
}

}  // namespace

// ---- real media ------------------------------------------------------------------------------

TEST(QmavReader, H264WithBFramesAndAlawForcedAndDetected)
{
    SKIP_WITHOUT("ffmpeg");
    const qmavfix::Fixture fx = qmavfix::Build();
    ASSERT_EQ(fx.put.size(), 60u);
    size_t bFrames = 0;
    // Counts the frames of subtype 2. If there were none, the subtype comparison below would pass
    // without ever having seen a B frame.
    for (const qmavfix::Put& p : fx.put) bFrames += p.subType == 2;
    ASSERT_GT(bFrames, 0u) << "libx264 defaults make B frames";

    // Forced: whole, byte by byte and in random pieces.
    const std::vector<Got> got = crfix::FeedAllWays(NewReader, fx.bytes);
    ASSERT_EQ(got.size(), fx.put.size()) << crfix::Summary(got);
    for (size_t i = 0; i < got.size(); ++i) {
        const FrameInfo& f = got[i].f;
        const qmavfix::Put& p = fx.put[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(+f.errorFlags, 0);
        EXPECT_EQ(+f.streamType, 150);
        EXPECT_EQ(+f.frameType, p.type);
        EXPECT_EQ(+f.frameSubType, p.subType);
        EXPECT_EQ(+f.frameSeq, p.seq);
        EXPECT_EQ(+f.timeStamp, p.timeStamp);
        EXPECT_EQ(+f.frameTime.nYear, qmavfix::kYear);
        EXPECT_EQ(+f.frameTime.nMonth, qmavfix::kMonth);
        EXPECT_EQ(+f.frameTime.nDay, qmavfix::kDay);
        EXPECT_EQ(+f.frameTime.nHour, qmavfix::kHour);
        EXPECT_EQ(+f.frameTime.nMinute, qmavfix::kMinute);
        // The fixture derives the second from the frame number, so frame 61 carries second 1.
        EXPECT_EQ(+f.frameTime.nSecond, p.seq % 60);
        EXPECT_EQ(got[i].payload, p.payload);
        EXPECT_TRUE(got[i].hasExt);
        EXPECT_EQ(+f.frameLen, static_cast<int>(got[i].frame.size()));
        if (p.type == QN_FRAME_TYPE_VIDEO) {
            // Codec byte 8 is H.264; P and B frames carry their key frame's attributes.
            EXPECT_EQ(+f.frameEncodeType, 4);
            EXPECT_EQ(+f.width, 176);
            EXPECT_EQ(+f.height, 144);
            EXPECT_EQ(+f.frameRate, 25);
            EXPECT_EQ(+f.deinterlace, 2);
        } else {
            EXPECT_EQ(+f.frameEncodeType, QN_ENCODE_AUDIO_G711A);
            EXPECT_EQ(+f.samplesPerSec, 8000);
            EXPECT_EQ(+f.bitsPerSample, 16);
            EXPECT_EQ(+f.channels, 1);
        }
    }

    // Detected through the demuxer's handle, behind a garbage prefix.
    Bytes input = {0x13, 0x37, 'q', 'm', 0x00};
    // The prefix holds the first two letters of a tail mark and then breaks off, so detection has
    // to get past a partial match before it reaches the first real frame.
    Append(input, fx.bytes);
    int type = 0;
    const std::vector<crfix::Got> handled = crfix::ThroughHandle(input, 0, &type, 0);
    EXPECT_EQ(type, 150);
    size_t n = 0;
    for (const crfix::Got& g : handled) {
        // Records with an error flag are skipped, so the garbage may produce some. The final count
        // still makes sure that no real frame went missing among them.
        if (g.f.errorFlags != 0) continue;
        ASSERT_LT(n, fx.put.size());
        EXPECT_EQ(+g.f.frameSeq, fx.put[n].seq);
        EXPECT_EQ(g.payload, fx.put[n].payload) << n;
        ++n;
    }
    EXPECT_EQ(n, fx.put.size());
}

// ---- kinds and entries -----------------------------------------------------------------------

TEST(QmavReader, HeadKinds)
{
    // Columns are head type, head sub byte, expected frame type and expected subtype. The same sub
    // byte means different things under different types: 0 becomes 0 under 0xFD, 1 under 0xFC, 15
    // under 0xF1 and 256 under 0x55. Under 0xF0 a sub byte of 3 still gives 0, and 0xF2 and 0x80
    // give frame type 0.
    struct Case { uint8_t type, sub; int frameType, frameSub; } cases[] = {
        {0xFD, 0, 1, 0}, {0xFD, 1, 1, 18}, {0xFD, 2, 1, 20}, {0xFC, 0, 1, 1}, {0xFC, 1, 1, 19},
        {0xFE, 0, 1, 2}, {0xFB, 0, 1, 8}, {0xF0, 3, 2, 0}, {0xF1, 0, 3, 15}, {0xF1, 5, 3, 7},
        {0xF1, 14, 3, 11}, {0xF1, 20, 3, 0}, {0x55, 0, 3, 256}, {0x55, 9, 3, 9}, {0xF2, 1, 0, 0},
        {0x80, 0, 0, 0},
    };
    for (const Case& c : cases) {
        kavfix::Frame f = qmavfix::Frame(c.type, 1, Pattern(40, 1));
        // Set before Build, which turns the finished description into head bytes.
        f.subType = c.sub;
        const std::vector<Got> got = FeedWhole(Build(f));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(+got[0].f.frameType, c.frameType) << std::hex << int(c.type) << ' ' << int(c.sub);
        EXPECT_EQ(+got[0].f.frameSubType, c.frameSub) << std::hex << int(c.type) << ' ' << int(c.sub);
    }
}

TEST(QmavReader, ExtensionEntries)
{
    const Bytes sig = Pattern(20, 3), key = Pattern(16, 4), osd = Pattern(9, 5);
    // The second byte is the size of the whole entry: 8 fixed bytes plus the 16-byte key make 24.
    // The bytes 0x34, 0x12 are read low byte first as 0x1234, and the eighth byte is the key
    // length.
    Bytes b0 = {0xB0, 24, 0x34, 0x12, 0, 0, 0, 16};
    Append(b0, key);
    // The size byte counts the identifier and itself, so nine bytes of OSD data give 11.
    Bytes b1 = {0xB1, static_cast<uint8_t>(osd.size() + 2)};
    Append(b1, osd);
    // In 0xB3 the checksum is split around the two nonce bytes: 0x22, 0x11 are the low half 0x1122
    // and 0x44, 0x33 the high half 0x3344, together 0x33441122.
    Bytes b2 = {0xB2, 4, 7, 0}, b3 = {0xB3, 8, 0x22, 0x11, 0xAA, 0xBB, 0x44, 0x33};
    // The order of the entries fixes the slice table offset checked below. 0xC7 and 0x86 at the
    // end set no field that is tested; flag 0 shows that the walk steps over them and ends without
    // running past the area.
    const Bytes ext = Concat({E82(1, 704, 576), E8A(25, 12, 30000, 1001), E8B(3), E85(1, 2, 3), E91(4, 5, 6),
                              E92(0x1234, 0x56), E93(1, 2, 3, 4), E96(0, 2), E99(1, 2, 1920, 1080),
                              E9A(2, 100, 200, 300), E9B(16, 9, 4, 3), E9C(0x030201, sig, 0, 0), b0, b1, b2, b3,
                              Bytes{0xC7, 6, 0, 0, 0, 0}, Bytes{0x86, 0, 0, 0}});
    std::vector<ExtGot> got = FeedExt(Q(kVideoI, 50, Pattern(64, 2), ext));
    ASSERT_EQ(got.size(), 1u);
    const FrameInfo& f = got[0].f;
    const ExtKVAVIFrameInfo& e = got[0].e;
    EXPECT_EQ(+f.errorFlags, 0);
    EXPECT_EQ(+f.width, 704);
    EXPECT_EQ(+f.height, 576);
    EXPECT_EQ(+f.deinterlace, 1);
    EXPECT_EQ(+f.frameEncodeType, 12);
    EXPECT_EQ(+f.rateValue, 30000);
    EXPECT_EQ(+f.rateDenominator, 1001);
    EXPECT_EQ(+f.rotationAngle, 3);
    EXPECT_EQ(+f.companyType, 0x1234);
    EXPECT_EQ(+f.tpStreamHeaderLen, 0x56);
    EXPECT_EQ(+f.curChannel, 2);
    EXPECT_EQ(+e.customChangeInfo.chType, 1);
    EXPECT_EQ(+e.customChangeInfo.chValue, 3);
    EXPECT_EQ(+e.fishEyeGain, 4);
    EXPECT_EQ(+e.fishInstallStyle, 6);
    EXPECT_EQ(+e.fogThrough.bIsExist, 1);
    EXPECT_EQ(+e.fogThrough.nAirLightIntesion, 4);
    EXPECT_EQ(+e.n_slice, 1);
    EXPECT_EQ(+e.m_slice, 2);
    EXPECT_EQ(+e.srcPicWidth, 1920);
    // One by two slices at 16 bytes each make 32.
    EXPECT_EQ(+e.sliceInfoLength, 32);
    // The slice table follows the entry's 8 bytes, counted from the frame start.
    const size_t at99 = 8 + 8 + 4 + 4 + 8 + 8 + 8 + 4;
    // The entries before 0x99 take 52 bytes, so the table starts at 24 + 52 + 8 = 84. An entry
    // added, removed or resized in front of 0x99 changes at99 too.
    EXPECT_EQ(+e.sliceInfoOffset, static_cast<int>(24 + at99 + 8));
    EXPECT_EQ(+e.fishEyeRadius, 300);
    EXPECT_EQ(+e.ratioEncodeHeight, 3);
    // Three different bytes, so that a swapped byte order in the length would show. The two type
    // codes after it go in as 0 and come out as 1.
    EXPECT_EQ(+e.digtalSignatureSamplenlen, 0x030201);
    EXPECT_EQ(+e.digtalSignatureDigestType, 1);
    EXPECT_EQ(+e.digtalSignatureEncryptType, 1);
    EXPECT_EQ(got[0].signature, sig);
    EXPECT_EQ(+e.svacEncryptDataLen, 0x1234);
    EXPECT_EQ(got[0].svacKey, key);
    EXPECT_EQ(got[0].osd, osd);
    // The entry holds a distance back from the frame's own number: 50 - 7 = 43.
    EXPECT_EQ(+e.refIFrameSeq, 43u);
    EXPECT_EQ(+e.encryptCheckSum, 0x33441122u);
    EXPECT_EQ(+e.encryptNonse[1], 0xBB);

    // Audio entries: 0x83 and 0x8C, codec 10 becomes 22, bits 8 for codes 7 and 48,
    // bit rate by code; sample index 14 and above gives 0 Hz.
    struct Audio { Bytes ext; int codec, bits, rate, channels, bitrate; } audio[] = {
        {E83(2, 10, 4), 22, 16, 16000, 2, 0},
        {E83(1, 7, 13), 7, 8, 64000, 1, 0},
        {E83(1, 14, 14), 14, 16, 0, 1, 0},
        {E8C(1, 48, 9, 1), 48, 8, 48000, 1, 16000},
        {E8C(1, 10, 0, 2), 22, 16, 8000, 1, 32000},
        {E8C(1, 26, 8, 3), 26, 16, 44100, 1, 0},
    };
    // In the first case channel count 2, codec 10 and sample index 4 come out as two channels,
    // codec 22 and 16000 Hz. The last argument of E8C selects the bit rate: 1 gives 16000, 2 gives
    // 32000 and 3 gives 0, while the 0x83 entries leave it at 0.
    for (const Audio& a : audio) {
        got = FeedExt(Q(kAudio, 1, Pattern(40, 6), a.ext));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(+got[0].f.frameEncodeType, a.codec);
        EXPECT_EQ(+got[0].f.bitsPerSample, a.bits);
        EXPECT_EQ(+got[0].f.samplesPerSec, a.rate);
        EXPECT_EQ(+got[0].f.channels, a.channels);
        EXPECT_EQ(+got[0].f.audioBitrate, a.bitrate);
    }
    // Video codec map of 0x81: 15 names nothing here; MPEG-4 and codec 2 force progressive.
    struct Codec { uint8_t byte; int codec, deinterlace; } codecs[] = {
        {1, 1, 2}, {2, 2, 2}, {3, 1, 2}, {5, 3, 1}, {8, 4, 1}, {13, 35, 1}, {14, 129, 1}, {15, 0, 1}, {7, 0, 1},
    };
    for (const Codec& c : codecs) {
        // 0x80 comes first and sets deinterlace to 1, so a 2 in the result can only come from the
        // 0x81 entry after it. The 0x80 entry states the width in units of 8 pixels: 2 * 8 = 16.
        got = FeedExt(Q(kVideoI, 1, Pattern(40, 7), Concat({E80(1, 2, 3), E81(1, c.byte, 30)})));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(+got[0].f.frameEncodeType, c.codec) << int(c.byte);
        EXPECT_EQ(+got[0].f.deinterlace, c.deinterlace) << int(c.byte);
        EXPECT_EQ(+got[0].f.width, 16);
        EXPECT_EQ(+got[0].f.frameRate, 30);
    }
    // Entry 0x94 makes the stream type 13.
    got = FeedExt(Q(kVideoI, 1, Pattern(40, 8), E94(3, 1)));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(+got[0].f.streamType, 13);
    EXPECT_EQ(+got[0].f.allLevels, 3);
}

// Entries whose lengths reach past the extension area end entry parsing with flag 3; the
// entries before them stand and nothing is read or copied past the area.
TEST(QmavReader, HostileEntries)
{
    // Each case claims more than it holds. The 0xB1 entry, for instance, gives its size as 250, so
    // 250 - 2 = 248 data bytes are promised where two are present; the 0x99 entry asks for 255 *
    // 255 * 16 = 1040400 bytes.
    const Bytes cases[] = {
        Bytes{0x95, 0, 0, 0},                      // an 8-byte entry cut by the area end
        Bytes{0x9C, 0, 0, 0, 0xFF, 0xFF, 0, 0},    // signature of 65535 bytes
        Bytes{0x9C, 0, 0},                         // no room for its length
        Bytes{0xB0, 8, 0, 0, 0, 0, 0, 200},        // key of 200 bytes
        Bytes{0xB0, 0xF0, 0, 0, 0, 0, 0, 0},       // advance past the area
        Bytes{0xB1, 250, 1, 2},                    // OSD of 248 bytes
        Bytes{0x99, 255, 255, 0, 0, 0, 0, 0},      // slice table of 1 MiB
        Bytes{0xB3, 8, 0},                         // fields past the area
        Bytes{0xD0},                               // a size byte past the area
    };
    for (const Bytes& hostile : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(hostile[0]));
        const Bytes payload = Pattern(64, 9);
        // The rotation entry in front shows that what was read before the damage is kept, and the
        // second frame shows that the reader carries on. The payload must come out whole, so
        // finding its start cannot depend on the entry walk reaching the end.
        std::vector<ExtGot> got = FeedExt(Concat({Q(kVideoI, 1, payload, Concat({E8B(5), hostile})),
                                                  Q(kVideoP, 2, Pattern(30, 1))}));
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(+got[0].f.errorFlags, 3);
        EXPECT_EQ(+got[0].f.rotationAngle, 5);
        EXPECT_EQ(got[0].payload, payload);
        EXPECT_TRUE(got[0].signature.empty());
        EXPECT_TRUE(got[0].svacKey.empty());
        EXPECT_TRUE(got[0].osd.empty());
        // The slice counts stay 0 even for the 0x99 case, so they may not be stored before the
        // table they describe is known to fit.
        EXPECT_EQ(+got[0].e.n_slice, 0);
        EXPECT_EQ(+got[1].f.errorFlags, 0);
    }
    // 0x95 claiming a range past the payload: with a key the frame is flagged 13 and left alone.
    CQMAVStream reader;
    uint8_t key[16] = {9};
    ASSERT_EQ(reader.SetExtInfo(1, key, 16), 0);
    // 65 is one more than the 64 payload bytes. 0xFFFFFFFF would be -1 as a signed 32-bit number
    // and slip through a simple upper limit check, and 0x7FFFFFFF is the largest positive one,
    // which overflows as soon as something is added to it.
    for (uint32_t len : {0xFFFFFFFFu, 0x7FFFFFFFu, 65u}) {
        const Bytes payload = Pattern(64, 10);
        const std::vector<Got> got = FeedWhole(Q(kVideoI, 1, payload, E95(0, 0, len)), &reader);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(+got[0].f.errorFlags, 13) << len;
        EXPECT_EQ(got[0].payload, payload);
        EXPECT_EQ(+got[0].f.bHasDecrypt, 0);
    }
}

// ---- verification flags ----------------------------------------------------------------------

TEST(QmavReader, VerificationFlags)
{
    const Bytes payload = Pattern(101, 12);
    // A len of -1 stands for the whole frame. Where the head sum or the length field is bad, the
    // frame's extent cannot be relied on and the record covers just four bytes. The limits are
    // tested at their edges: 0x1400000 is one above the largest length, and 35 is one below 24 + 4
    // + 8 = 36, the least for a frame with a four-byte entry.
    struct Case { const char* what; std::function<void(kavfix::Frame&)> edit; int err; int len; } cases[] = {
        {"good", [](kavfix::Frame&) {}, 0, -1},
        {"bad head sum", [](kavfix::Frame& f) { f.badSum = true; }, 2, 4},
        {"length 0", [](kavfix::Frame& f) { f.lengthOverride = 0; }, 2, 4},
        {"length past 0x13FFFFF", [](kavfix::Frame& f) { f.lengthOverride = 0x1400000; }, 2, 4},
        {"length below head, entries and tail", [](kavfix::Frame& f) { f.ext = E8B(1); f.lengthOverride = 35; }, 2, 4},
        {"tail mark", [](kavfix::Frame& f) { f.badTailMark = true; }, 2, -1},
        {"tail length", [](kavfix::Frame& f) { f.badTailLen = true; }, 11, -1},
        {"sum", [&](kavfix::Frame& f) { f.ext = E88(Sum32(payload) + 1, 0); }, 4, -1},
        {"xor", [&](kavfix::Frame& f) { f.ext = E88(Xor32(payload) ^ 4, 1); }, 4, -1},
        {"crc", [&](kavfix::Frame& f) { f.ext = E88(Crc32(payload) ^ 1, 2); }, 4, -1},
        {"good sum", [&](kavfix::Frame& f) { f.ext = E88For(payload, 0); }, 0, -1},
        {"good xor", [&](kavfix::Frame& f) { f.ext = E88For(payload, 1); }, 0, -1},
        {"good crc", [&](kavfix::Frame& f) { f.ext = E88For(payload, 2); }, 0, -1},
        {"other algorithm", [](kavfix::Frame& f) { f.ext = E88(0, 9); }, 0, -1},
        {"check skipped when encrypted", [](kavfix::Frame& f) { f.ext = Concat({E89(0), E88(1, 0)}); }, 0, -1},
        {"entry past the area", [](kavfix::Frame& f) { f.ext = Bytes{0x9C, 0, 0, 0, 9, 0, 0, 0}; }, 3, -1},
    };
    for (const Case& c : cases) {
        // Every case starts from an intact frame and changes one aspect, so the flag can be traced
        // to that change.
        kavfix::Frame f = qmavfix::Frame(kVideoI, 1, payload);
        c.edit(f);
        const Bytes frame = Build(f);
        // A good frame after it: the scan resynchronises.
        const Bytes next = Q(kVideoI, 1, Pattern(40, 13));
        const std::vector<Got> got = FeedWhole(Concat({frame, next}));
        // More than two records are allowed, because after a refused head the scan goes on inside
        // the same frame and can report its left-over tail. For this reason the good frame is
        // looked up with back() and not at position 1.
        ASSERT_GE(got.size(), 2u) << c.what;
        EXPECT_EQ(+got[0].f.errorFlags, c.err) << c.what;
        EXPECT_EQ(+got[0].f.frameLen, c.len < 0 ? static_cast<int>(frame.size()) : c.len) << c.what;
        EXPECT_EQ(got.back().payload, Pattern(40, 13)) << c.what;
        EXPECT_EQ(+got.back().f.errorFlags, 0) << c.what;
    }
    // The standard check value of CRC-32.
    const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(+FeedWhole(Q(kData, 1, digits, E88(0xCBF43926u, 2)))[0].f.errorFlags, 0);
    // One off the right value has to fail; otherwise the line above would also pass if the check
    // were never run.
    EXPECT_EQ(+FeedWhole(Q(kData, 1, digits, E88(0xCBF43927u, 2)))[0].f.errorFlags, 4);
}

TEST(QmavReader, LostHeadLostFramesAndGarbage)
{
    // Starting inside a frame: its tail is a record with flag 5 and length 4.
    const Bytes first = Q(kVideoP, 10, Pattern(50, 1));
    // Cuts off the 24-byte head and six payload bytes, leaving 44 bytes of payload and the tail.
    Bytes stream(first.begin() + 30, first.end());
    // Both near-marks agree with a real one in three letters and then stop, and the second runs
    // straight into the next frame's head. Neither may produce a record.
    Append(stream, Bytes{0x00, 'Q', 'M', 'A', 0x01, 'q', 'm', 'a'});  // garbage between frames
    for (uint32_t seq : {11u, 13u}) Append(stream, Q(kVideoP, seq, Pattern(40, seq)));
    Append(stream, Q(kAudio, 900, Pattern(20, 2)));  // audio numbers never count
    Append(stream, Q(kVideoP, 14, Pattern(40, 14), E96(2, 1)));
    Append(stream, Q(kVideoP, 30, Pattern(40, 30), E96(2, 1)));  // multi-channel: no check
    // Besides the whole stream, feeding byte by byte splits every mark and head across calls. The
    // seven records are the stray tail, 11, the lost 12, 13, the audio frame, 14 and 30.
    const std::vector<Got> got = crfix::FeedAllWays(NewReader, stream);
    ASSERT_EQ(got.size(), 7u) << crfix::Summary(got);
    EXPECT_EQ(+got[0].f.errorFlags, 5);
    EXPECT_EQ(+got[0].f.frameLen, 4);
    EXPECT_EQ(got[0].frame, (Bytes{'q', 'm', 'a', 'v'}));
    EXPECT_EQ(+got[1].f.frameSeq, 11);
    // 11 then 13: a lost-frame record for 12 first, zeroed but for kind and number.
    EXPECT_EQ(+got[2].f.errorFlags, 7);
    EXPECT_EQ(+got[2].f.frameSeq, 12);
    EXPECT_EQ(+got[2].f.frameType, 1);
    EXPECT_EQ(+got[2].f.timeStamp, 0);
    EXPECT_EQ(+got[2].f.frameTime.nYear, 0);
    EXPECT_FALSE(got[2].hasExt);
    EXPECT_EQ(+got[3].f.frameSeq, 13);
    EXPECT_EQ(+got[3].f.errorFlags, 0);
    EXPECT_EQ(+got[4].f.frameType, 2);
    for (size_t i = 5; i < 7; ++i) EXPECT_EQ(+got[i].f.errorFlags, 0) << i;

    // The lost-frame record carries the registered user value, as every frame does.
    crfix::FeedOptions options;
    options.user = reinterpret_cast<void*>(5);
    const std::vector<Got> withUser = crfix::FeedAllWays(NewReader, stream, false, options);
    ASSERT_EQ(withUser.size(), got.size());
}

TEST(QmavReader, Watermarks)
{
    const Bytes data = Pattern(77, 20);
    // The tag at the start of the payload decides the subtype, and a good watermark is delivered
    // without its header, as the 77 data bytes. With a failed check the data is still delivered
    // this way, but with flag 8. Three bytes are too few for a header, so they come back unchanged
    // with subtype 0.
    struct Case { Bytes payload; int sub, err; size_t len; } cases[] = {
        {Watermark("JPEG", data), 5, 0, 77},
        {Watermark("TEXT", data), 4, 0, 77},
        {Watermark("BMP ", data), 6, 0, 77},
        {Watermark("TEXT", data, true), 4, 8, 77},
        {Bytes{'T', 'E', 'X'}, 0, 8, 3},
    };
    for (const Case& c : cases) {
        kavfix::Frame f = qmavfix::Frame(kData, 1, c.payload);
        // Sub byte 6 on a data frame makes the reader treat the payload as a watermark; the
        // reported subtype then comes from the tag, not from this byte.
        f.subType = 6;
        const std::vector<Got> got = FeedWhole(Build(f));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(+got[0].f.frameSubType, c.sub);
        EXPECT_EQ(+got[0].f.errorFlags, c.err);
        EXPECT_EQ(got[0].payload.size(), c.len);
        if (c.len == 77) {
            EXPECT_EQ(got[0].payload, data);
        }
    }
    // A data length that does not fill the payload: flag 8 and the payload as it is.
    Bytes wm = Watermark("JPEG", data);
    // Byte 8 is the low byte of the data length, so this raises the length from 77 to 200.
    wm[8] = 200;
    kavfix::Frame f = qmavfix::Frame(kData, 1, wm);
    f.subType = 6;
    const std::vector<Got> got = FeedWhole(Build(f));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(+got[0].f.errorFlags, 8);
    EXPECT_EQ(got[0].payload, wm);
}

// ---- decryption ------------------------------------------------------------------------------

TEST(QmavReader, AesPayloadDecryptsAfterTheKey)
{
    const Bytes key = Pattern(16, 30);
    const Bytes plain = Pattern(200, 31);
    // Bytes 8 .. 8 + 168 encrypted: ten whole blocks and a last partial one that stays as it is.
    Bytes cipher = plain;
    const Bytes blocks(plain.begin() + 8, plain.begin() + 8 + 160);
    const Bytes enc = cipherfix::Evp(EVP_aes_128_ecb(), key.data(), nullptr, blocks);
    std::copy(enc.begin(), enc.end(), cipher.begin() + 8);
    // The first frame's sum is taken over the cipher and would no longer match once the payload is
    // decrypted. The second frame has the same cipher but no 0x95 range, which is what separates
    // naming a payload as encrypted from decrypting it.
    const Bytes stream = Concat({Q(kVideoI, 1, cipher, Concat({E95(0, 8, 168), E88(Sum32(cipher), 0)})),
                                 Q(kVideoP, 2, cipher, E89(0))});

    // Through the demuxer's handle: the key set with QN_StreamEncryptKey(1).
    auto run = [&](bool withKey) {
        std::vector<std::pair<QN_FRAME_INFO, Bytes>> out;
        void* h = QN_CreateQuarnEx(150, 1 << 20);
        EXPECT_NE(h, nullptr);
        Bytes k = key;
        // The key goes in before any data, so it is in force when the first frame is parsed.
        if (withKey) {
            EXPECT_EQ(QN_StreamEncryptKey(h, 1, k.data(), 16), 0);
        }
        Bytes data = stream;
        QN_ParseData(h, data.data(), static_cast<int>(data.size()));
        QN_FlushBuffer(h);
        QN_FRAME_INFO f;
        // The comma expression clears f before every fetch, so no field survives from the previous
        // frame, and the loop ends at the first non-zero answer. Each payload is copied at once,
        // because the handle it came from is destroyed before the results are used.
        while (std::memset(&f, 0, sizeof(f)), QN_GetOneFrame(h, &f) == 0)
            out.emplace_back(f, Bytes(f.streamPointer, f.streamPointer + f.streamLen));
        QN_Destroy(h);
        return out;
    };
    auto got = run(true);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second, plain);
    EXPECT_EQ(got[0].first.nEncryptType, 1);
    // The reported length is that of the named range, including the eight bytes after the tenth
    // block that were never encrypted.
    EXPECT_EQ(got[0].first.nEncryptLen, 168);
    EXPECT_EQ(got[0].first.errorFlags, 0);  // encrypted: the 0x88 check is not run
    // 0x89 alone names the whole payload but does not decrypt.
    EXPECT_EQ(got[1].second, cipher);
    EXPECT_EQ(got[1].first.nEncryptType, 1);
    EXPECT_EQ(got[1].first.nEncryptLen, 200);

    got = run(false);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second, cipher);
    EXPECT_EQ(got[0].first.nEncryptType, 1);

    // The reader's own answers for keys.
    CQMAVStream reader;
    Bytes k = key;
    EXPECT_EQ(reader.SetExtInfo(1, k.data(), 16), 0);
    // A refused call must leave the earlier key in place: ParseAESData further down still decrypts
    // with the key set just before.
    EXPECT_EQ(reader.SetExtInfo(1, k.data(), 5), 6);
    EXPECT_EQ(reader.SetExtInfo(8, k.data(), 16), 6);
    EXPECT_EQ(reader.SetExtInfo(1, nullptr, 16), 6);
    // ParseAESData on a record: only inside the payload.
    FrameInfo rec;
    std::memset(&rec, 0, sizeof(rec));
    Bytes buf = cipher;
    rec.streamPointer = buf.data();
    rec.streamLen = static_cast<int32_t>(buf.size());
    rec.nEncryptType = 1;
    rec.encryptOffset = 8;
    // 8 + 200 = 208 reaches past the 200-byte payload, so the call has to fail before it changes a
    // byte. With 168 the range ends at 176 and fits.
    rec.nEncryptLen = 200;
    EXPECT_FALSE(reader.ParseAESData(rec));
    EXPECT_EQ(buf, cipher);
    rec.nEncryptLen = 168;
    EXPECT_TRUE(reader.ParseAESData(rec));
    EXPECT_EQ(buf, plain);
    EXPECT_EQ(+rec.bHasDecrypt, 1);
    EXPECT_EQ(+rec.nEncryptType, 1);
}

// ---- re-parse, flush, damage -----------------------------------------------------------------

TEST(QmavReader, IndexReParse)
{
    CQMAVStream reader;
    QN_INDEX_INFO index;
    std::memset(&index, 0, sizeof(index));
    Bytes frame = Q(kVideoP, 7, Pattern(60, 40), Concat({E82(2, 640, 480), E8B(2)}));
    // Takes the bytes by reference because f.streamPointer points into them afterwards and is
    // compared with the caller's buffer. Both records are cleared on each call, so a refused parse
    // cannot look good through values left from an earlier one.
    auto parse = [&](Bytes& bytes, int64_t len, FrameInfo& f) {
        std::memset(&f, 0, sizeof(f));
        f.framePointer = bytes.data();
        f.frameLen = static_cast<int32_t>(len);
        ExtKVAVIFrameInfo e;
        std::memset(&e, 0, sizeof(e));
        return reader.ParseData(&index, &f, &e);
    };
    FrameInfo f;
    ASSERT_EQ(parse(frame, static_cast<int64_t>(frame.size()), f), 0);
    EXPECT_EQ(+f.frameType, 1);
    EXPECT_EQ(+f.frameSubType, 1);
    EXPECT_EQ(+f.width, 640);
    EXPECT_EQ(+f.rotationAngle, 2);
    // The entry area is 8 bytes for 0x82 plus 4 for 0x8B, which puts the payload at 24 + 12 = 36.
    EXPECT_EQ(f.streamPointer, frame.data() + 24 + 12);
    EXPECT_EQ(+f.streamLen, 60);
    // Bytes cut short: the payload is cut to them.
    ASSERT_EQ(parse(frame, 24 + 12 + 20, f), 0);
    // The head still promises 60 bytes, but only 20 remain after the head and the entries.
    EXPECT_EQ(+f.streamLen, 20);
    // Refusals: too short, not "QMAV", entries past the bytes, a negative payload range.
    EXPECT_EQ(parse(frame, 23, f), 6);
    Bytes kav = frame;
    kav[0] = 'K';
    EXPECT_EQ(parse(kav, static_cast<int64_t>(kav.size()), f), 6);
    // One byte short of the 12-byte entry area. Unlike a cut payload, cut entries are refused.
    EXPECT_EQ(parse(frame, 24 + 11, f), 6);
    kavfix::Frame shortLen = qmavfix::Frame(kVideoP, 1, Pattern(10, 1), E8B(1));
    // A length of 30 leaves 30 - 24 - 4 - 8 = -6 bytes for the payload. The 30 bytes passed in do
    // cover the head and the entry, so it is the length field that causes the refusal.
    shortLen.lengthOverride = 30;
    Bytes s = Build(shortLen);
    EXPECT_EQ(parse(s, 30, f), 6);
    FrameInfo none;
    std::memset(&none, 0, sizeof(none));
    EXPECT_EQ(reader.ParseData(nullptr, &none, nullptr), 6);
    EXPECT_EQ(reader.ParseData(&index, nullptr, nullptr), 6);
}

TEST(QmavReader, ShortLastFrameAndWaitingFrames)
{
    // A last frame under 48 bytes waits for the look-ahead; the flush delivers it.
    const Bytes small = Q(kAudio, 1, Pattern(8, 50));
    // The frame is 24 + 8 + 8 = 40 bytes long. At 48 bytes or more it would no longer exercise the
    // wait that is tested here.
    ASSERT_LT(small.size(), 48u);
    CQMAVStream reader;
    Bytes data = small;
    CLogicData logic;
    crfix::Collector col;
    logic.JoinData(data.data(), static_cast<int>(data.size()));
    reader.ParseData(&logic, &col);
    EXPECT_TRUE(col.got.empty());
    reader.FlushBuffer(&logic, &col);
    ASSERT_EQ(col.got.size(), 1u);
    EXPECT_EQ(col.got[0].payload, Pattern(8, 50));

    // A frame whose length reaches past the data waits, and its rest completes it.
    const Bytes big = Q(kVideoI, 1, Pattern(5000, 51));
    CQMAVStream r2;
    Bytes d2 = big;
    CLogicData l2;
    crfix::Collector c2;
    // The whole frame is 5032 bytes, so this piece holds the head and part of the payload. No
    // record may come out yet, and the reader has to report that it needs more data.
    l2.JoinData(d2.data(), 3000);
    r2.ParseData(&l2, &c2);
    EXPECT_TRUE(c2.got.empty());
    EXPECT_GT(r2.GetNeedReadDataLen(), 0);
    l2.JoinData(d2.data() + 3000, static_cast<int>(d2.size() - 3000));
    r2.ParseData(&l2, &c2);
    r2.FlushBuffer(&l2, &c2);
    ASSERT_EQ(c2.got.size(), 1u);
    EXPECT_EQ(c2.got[0].payload, Pattern(5000, 51));
}

TEST(QmavReader, MutatedAndHostileInputEnds)
{
    std::vector<Bytes> parts;
    for (uint32_t i = 0; i < 12; ++i) {
        const Bytes payload = Pattern(300 + 41 * i, i);
        // The checksum kind cycles through 0, 1 and 2, and the signature grows from empty to 11
        // bytes, so that mutations strike many different entry shapes.
        parts.push_back(Q(i % 4 == 0 ? kVideoI : kVideoP, i + 1, payload,
                          Concat({E82(2, 352, 288), E88For(payload, i % 3), E9C(5, Pattern(8, i), 0, 0)})));
        parts.push_back(Q(kAudio, i, Pattern(160, 99 + i), E83(1, 14, 0)));
    }
    const Bytes stream = Concat(parts);
    // The reader may hold back at most one frame of the largest size plus its look-ahead and three
    // bytes; holding more would mean that the buffer grows with the input.
    const size_t maxHeld = CQMAVStream::kMaxFrameLen + 48 + 3;
    crfix::MutationRun(NewReader, stream, 300, 11, maxHeld, true);
    // The head's length field set to hostile values: bounded, ends, frames inside the data.
    crfix::HostileLengthRun(NewReader, stream, parts[0].size(), 24, {12, 4}, maxHeld);
}
