/*
 * Checks how CKVAVStream turns KAV byte streams into frame records, decrypts payloads and reacts
 * to damaged input. Most tests describe frames as Frame values, serialise them with Build, pass
 * the bytes through a feeding helper and compare the collected Got records with what went in. A
 * reader carries state from call to call, such as keys, the last video sequence number and earlier
 * key frames, so the order of frames within a stream decides the expected records. Tests on
 * located frames, key frame scans, frame times and end of input call the reader directly.
 * Decryption rewrites the input buffer, so several tests also compare that buffer byte for byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include <openssl/evp.h>

#include "Encrypt/QNDecrypt.h"
#include "Encrypt/QNVerify.h"
#include "../Encrypt/CipherFixtures.h"
#include "KavReaderHarness.h"
#include "Tools/QNConvert.h"

using namespace kavtest;
using namespace kavfix;
using cipherfix::CheckValue;
using cipherfix::Evp;
using Kavro::Quarn::CQNDecrypt;
using Kavro::Quarn::STD_FRAME_HEAD;

namespace {

// Handed to FeedAllWays as a factory instead of a finished reader: sequence numbers, key frames
// and keys persist in a reader, so reusing one for the same stream again would change the records
// that come out.
std::unique_ptr<CKVAVStream> NewReader()
{
    return std::unique_ptr<CKVAVStream>(new CKVAVStream());
}

// Deterministic filler: equal n and seed give equal bytes on every platform, because the output of
// std::mt19937 is fixed by the standard. Tests can therefore rebuild an expected payload by
// calling it again with the same arguments.
Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    // The XOR value is 0x21, which turns 'K' (0x4B) into 'j' (0x6A) and 'k' (0x6B) into 'J'
    // (0x4A). Two matching letters are enough to trigger it, so the start of a mark is broken as
    // well as a whole one. The loop bound leaves the last three positions unchecked.
    std::mt19937 rng(seed);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    // Keep frame marks out of random payloads.
    for (size_t i = 0; i + 3 < n; ++i)
        if ((b[i] == 'K' || b[i] == 'k') && (b[i + 1] == 'V' || b[i + 1] == 'v'))
            b[i] ^= 0x20 | 0x01;
    return b;
}

// Common frame builder, used for data and audio types too. The date is the same for every frame
// and the time stamp is derived from seq, 40 per step, so tests can predict both: seq 3 gives 120.
// Large sequence numbers wrap in the 16-bit time stamp.
Frame Video(uint8_t type, uint32_t seq, Bytes payload, Bytes ext = {})
{
    Frame f;
    f.type = type;
    f.seq = seq;
    f.payload = std::move(payload);
    f.ext = std::move(ext);
    f.date = PackDate(2026, 12, 26, 7, 45, 30);
    f.timeStamp = static_cast<uint16_t>(seq * 40);
    return f;
}

}  // namespace

// ---- head check ----------------------------------------------------------------------------

TEST(KavHeadCheck, TypeLengthAndSum)
{
    // len is 64 bits wide so that -1, used in the rows that set no special length, stays distinct
    // from 0xFFFFFFFF, which must be refused. The length limit is inclusive: 0xA00000 passes and
    // 0xA00001 fails.
    struct Case { uint8_t type; int64_t len; bool badSum; bool expect; } cases[] = {
        {kVideoI, -1, false, true}, {kNoKind, -1, false, true}, {kAudio, -1, false, true},
        {kData, -1, false, true},   {kData2, -1, false, false}, {kData55, -1, false, false},
        {kVideoI, -1, true, false}, {kVideoP, 0xA00000, false, true}, {kVideoP, 0xA00001, false, false},
        {kVideoP, 0xFFFFFFFF, false, false},
    };
    for (const Case& c : cases) {
        Frame f = Video(c.type, 1, Pattern(10, 1));
        f.lengthOverride = c.len;
        f.badSum = c.badSum;
        Bytes b = Build(f);
        EXPECT_EQ(CKVAVStream::CheckStdFrameHead(reinterpret_cast<const STD_FRAME_HEAD*>(b.data())), c.expect)
            << std::hex << int(c.type) << ' ' << c.len;
    }
    // A null head is an ordinary "no", so callers may pass the result of a failed lookup.
    EXPECT_FALSE(CKVAVStream::CheckStdFrameHead(nullptr));
    // Head bytes summing to 0x1FF need byte 23 = 0xFF.
    Bytes h = {'K', 'V', 'A', 'V', 0xFD, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The first 23 bytes are summed and byte 23 must equal the low byte of that sum. Here the
    // bytes set so far add up to 605; 0x1FF - 605 wraps, and its low byte is 162. Stored in byte
    // 16 it brings the total to 767, whose low byte is 0xFF. This covers the largest value the sum
    // byte can hold.
    unsigned sum = 0;
    for (int i = 0; i < 23; ++i)
        sum += h[i];
    h[16] = static_cast<uint8_t>(0x1FF - sum);
    h[23] = 0xFF;
    EXPECT_TRUE(CKVAVStream::CheckStdFrameHead(reinterpret_cast<const STD_FRAME_HEAD*>(h.data())));
}

// ---- real media ----------------------------------------------------------------------------

TEST(KavReader, H264AndG711StreamInAnyPieces)
{
    SKIP_WITHOUT("ffmpeg");
    const std::vector<AccessUnit> units = H264AccessUnits(176, 144, 20, 8);
    // The audio comes from a separate generator and is only required to be non-empty. The loop
    // that interleaves it copes with fewer or more audio frames than pictures.
    const std::vector<Bytes> audio = G711Frames(0.4, 320);
    ASSERT_EQ(units.size(), 20u);
    ASSERT_FALSE(audio.empty());

    // Raw stream sizes as ffprobe sees them: the access units must match.
    const std::string raw = testutil::TempPath(".h264");
    // Joining the units gives back a plain elementary stream that ffprobe can split on its own. If
    // its packet sizes and key flags agree with the units, a later mismatch is due to the KAV
    // wrapping or the reader and not to the test input.
    Bytes all;
    for (const AccessUnit& u : units)
        Append(all, u.data);
    testutil::WriteFile(raw, all.data(), all.size());
    const auto packets = testutil::ProbePackets(raw);
    ASSERT_EQ(packets.size(), units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(packets[i].size, static_cast<long long>(units[i].data.size())) << i;
        EXPECT_EQ(packets[i].key, units[i].key) << i;
    }

    std::vector<Bytes> frames;
    // Index of the next audio frame, which also serves as its sequence number. Audio counts from 0
    // while video counts from 100, and the reader must not take the jumps between the two for lost
    // frames.
    size_t a = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        // Key frames carry codec and rate only: the size comes from the SPS.
        Frame f = Video(units[i].key ? kVideoI : kVideoP, static_cast<uint32_t>(100 + i), units[i].data,
                        units[i].key ? E81(8, 8, 25) : Bytes{});
        frames.push_back(Build(f));
        if (a < audio.size()) {
            Frame af;
            af.type = kAudio;
            af.seq = static_cast<uint32_t>(a);
            af.ext = E83(1, 14, 0);
            af.payload = audio[a++];
            frames.push_back(Build(af));
        }
    }
    const Bytes stream = Concat(frames);
    // The number of records must equal the number of frames, so an extra lost-frame or damage
    // record fails the test even where the payloads are right.
    const std::vector<Got> got = FeedAllWays(NewReader, stream);
    ASSERT_EQ(got.size(), frames.size());
    // Records arrive in stream order, so two running indices are enough to match each one with its
    // source unit.
    size_t v = 0, au = 0;
    for (const Got& g : got) {
        // The unary plus, used throughout, makes a promoted copy of the field. One-byte fields
        // then print as numbers instead of characters when a check fails, and no reference to the
        // record's field is taken.
        EXPECT_EQ(+g.f.errorFlags, 0);
        EXPECT_EQ(+g.f.streamType, 8);
        if (g.f.frameType == 1) {
            EXPECT_EQ(g.payload, units[v].data) << v;
            EXPECT_EQ(+g.f.frameSubType, units[v].key ? 0 : 1);
            EXPECT_EQ(+g.f.frameSeq, static_cast<int>(100 + v));
            // P frames carry no extension entry here, so their size, codec and rate can only come
            // from the key frame before them.
            EXPECT_EQ(+g.f.width, 176);
            EXPECT_EQ(+g.f.height, 144);
            // The codec number in the entry and the reported one differ: 8 in E81 comes out as
            // encode type 4.
            EXPECT_EQ(+g.f.frameEncodeType, 4);
            EXPECT_EQ(+g.f.frameRate, 25);
            EXPECT_EQ(+g.f.frameTime.nYear, 2026);
            EXPECT_EQ(+g.f.frameTime.nSecond, 30);
            // The highest value is (100 + 19) * 40 = 4760, well below the 16-bit wrap, so the
            // plain product can be compared.
            EXPECT_EQ(+g.f.timeStamp, static_cast<int>((100 + v) * 40));
            ++v;
        } else {
            EXPECT_EQ(+g.f.frameType, 2);
            EXPECT_EQ(g.payload, audio[au]);
            EXPECT_EQ(+g.f.frameEncodeType, 14);
            EXPECT_EQ(+g.f.samplesPerSec, 8000);
            EXPECT_EQ(+g.f.bitsPerSample, 16);
            EXPECT_EQ(+g.f.channels, 1);
            ++au;
        }
    }
    // Together with the total checked above, this also fixes the number of audio records.
    EXPECT_EQ(v, units.size());
}

// Decides between two sources of the picture size. What the coded picture says wins over a size
// entry, except when a slice entry or an encryption entry is present; then the payload is not
// consulted and the entry's size stands.
TEST(KavReader, PictureSizeFromTheElementaryStream)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string jpg = testutil::TempPath(".jpg"), hevc = testutil::TempPath(".hevc");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc=size=160x120 -frames:v 1 -c:v mjpeg -f mjpeg " + jpg));
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc=size=208x120 -frames:v 1 -c:v libx265 -pix_fmt yuv420p10le "
                                 "-x265-params log-level=error -f hevc " + hevc));
    const Bytes jpeg = testutil::ReadFile(jpg), h265 = testutil::ReadFile(hevc);
    const std::vector<AccessUnit> h264 = H264AccessUnits(176, 144, 1, 1);
    ASSERT_EQ(h264.size(), 1u);
    // The entry size of 320x240 differs from both real pictures on purpose, so the result shows
    // which source was used. In the slice row the entries' 320x240 must also win over the 640x480
    // inside the 0x99 entry, and the bit depth stays 0 although the same H.265 data gave 10 in an
    // earlier row.
    struct Case { const char* name; uint8_t type; Bytes payload; Bytes ext; int w, h, depth; } cases[] = {
        {"jpeg", kJpeg, jpeg, E81(1, 5, 1), 160, 120, 0},
        {"h265 10 bit", kVideoI, h265, E81(25, 12, 25), 208, 120, 10},
        {"h264 over the entry", kVideoI, h264[0].data, Concat({E82(2, 320, 240), E81(25, 8, 25)}), 176, 144, 0},
        {"slices: entries stand", kVideoI, h265, Concat({E81(25, 12, 25), E82(2, 320, 240), E99(1, 1, 640, 480)}), 320, 240, 0},
        {"encrypted: entries stand", kVideoI, h264[0].data, Concat({E82(2, 320, 240), E81(25, 8, 25), E95(3, 0, 16)}), 320, 240, 0},
    };
    for (const Case& c : cases) {
        // Each case gets its own FeedWhole call, so no case can inherit a size from the one before
        // it.
        std::vector<Got> got = FeedWhole(Build(Video(c.type, 1, c.payload, c.ext)));
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(+got[0].f.width, c.w) << c.name;
        EXPECT_EQ(+got[0].f.height, c.h) << c.name;
        EXPECT_EQ(+got[0].f.nVideoBitDepth, c.depth) << c.name;
        EXPECT_EQ(got[0].payload, c.payload) << c.name;
    }
}

// ---- extension entries ---------------------------------------------------------------------

TEST(KavReader, ExtensionEntries)
{
    const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t iv[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    // One row per entry tag or combination. Where an entry has a variable or unusual length, a
    // simple entry follows it; its value only comes out right if the parser stepped over the first
    // one by exactly its size.
    struct Case {
        const char* name;
        uint8_t type;
        Bytes ext;
        std::function<void(const Got&)> check;
    } cases[] = {
        {"80", kVideoI, E80(1, 90, 72), [](const Got& g) {
             // Entry 0x80 stores the size in units of 8 pixels: 90 * 8 = 720 and 72 * 8 = 576.
             EXPECT_EQ(+g.f.width, 720); EXPECT_EQ(+g.f.height, 576); EXPECT_EQ(+g.f.deinterlace, 1); }},
        {"82+81 mpeg4 codec forces progressive", kVideoI, Concat({E82(2, 1920, 1080), E81(5, 1, 30)}),
         [](const Got& g) {
             EXPECT_EQ(+g.f.width, 1920); EXPECT_EQ(+g.f.height, 1080); EXPECT_EQ(+g.f.frameEncodeType, 1);
             EXPECT_EQ(+g.f.frameRate, 30); EXPECT_EQ(+g.f.deinterlace, 2); }},
        {"later entry overrides", kVideoI, Concat({E80(2, 10, 10), E80(2, 20, 30)}), [](const Got& g) {
             // The last 0x80 entry wins as a whole: 20 * 8 = 160 and 30 * 8 = 240, with nothing
             // left of the earlier 80x80.
             EXPECT_EQ(+g.f.width, 160); EXPECT_EQ(+g.f.height, 240); EXPECT_EQ(+g.f.deinterlace, 0); }},
        {"83 mu-law", kAudio, E83(2, 10, 9), [](const Got& g) {
             // Both audio fields are translated: codec 10 becomes encode type 22, and rate index 9
             // becomes 48000 Hz.
             EXPECT_EQ(+g.f.frameEncodeType, 22); EXPECT_EQ(+g.f.samplesPerSec, 48000);
             EXPECT_EQ(+g.f.bitsPerSample, 16); EXPECT_EQ(+g.f.channels, 2); }},
        {"83 g726 bit rate, 8-bit pcm", kAudio, Concat({E83(1, 28, 4), E83(1, 7, 13)}), [](const Got& g) {
             // The first entry alone would give a bit rate of 32000, as the next row shows. The
             // second entry must clear it, because a leftover value would describe a codec that is
             // no longer in use.
             EXPECT_EQ(+g.f.audioBitrate, 0u); EXPECT_EQ(+g.f.bitsPerSample, 8); EXPECT_EQ(+g.f.samplesPerSec, 64000); }},
        {"83 g726-32", kAudio, E83(1, 28, 4), [](const Got& g) { EXPECT_EQ(+g.f.audioBitrate, 32000u); }},
        {"8C", kAudio, E8C(1, 26, 8, 14), [](const Got& g) {
             EXPECT_EQ(+g.f.frameEncodeType, 26); EXPECT_EQ(+g.f.samplesPerSec, 44100);
             EXPECT_EQ(+g.f.audioBitrate, 128000u); }},
        {"85", kData, E85(3, 4, 5), [](const Got& g) {
             EXPECT_EQ(+g.e.customChangeInfo.chType, 3); EXPECT_EQ(+g.e.customChangeInfo.chValue, 5); }},
        {"89 code 3", kVideoI, E89(3), [](const Got& g) { EXPECT_EQ(+g.f.nEncryptType, 0); }},
        {"89 code 1", kVideoI, E89(1), [](const Got& g) {
             // Code 1 becomes kind 2, while code 3 in the row above is unknown and leaves kind 0.
             // A 0x89 entry has no range of its own, so the length is the full payload of 100. The
             // offset is that of the entry within the frame, 24 for an entry right behind the
             // head.
             EXPECT_EQ(+g.f.nEncryptType, 2); EXPECT_EQ(+g.f.nEncryptLen, 100); EXPECT_EQ(+g.f.nCommonEncryptHeadoffset, 24u); }},
        {"8A 8B", kVideoI, Concat({E8A(25, 12, 30000, 1001), E8B(3)}), [](const Got& g) {
             // Entry 0x8A gives the rate as a fraction, 30000 / 1001 or about 29.97, so both
             // halves are reported.
             EXPECT_EQ(+g.f.frameEncodeType, 12); EXPECT_EQ(+g.f.rateValue, 30000); EXPECT_EQ(+g.f.rateDenominator, 1001);
             EXPECT_EQ(+g.f.rotationAngle, 3); }},
        {"91 92 93", kVideoI, Concat({E91(1, 2, 3), E92(7, 40), E93(1, 2, 3, 4)}), [](const Got& g) {
             EXPECT_EQ(+g.e.fishEyeGain, 1); EXPECT_EQ(+g.e.fishInstallStyle, 3); EXPECT_EQ(+g.f.companyType, 7);
             EXPECT_EQ(+g.f.tpStreamHeaderLen, 40); EXPECT_EQ(+g.e.fogThrough.bIsExist, 1);
             EXPECT_EQ(+g.e.fogThrough.nAirLightIntesion, 4); }},
        {"94", kVideoI, E94(3, 2), [](const Got& g) {
             EXPECT_EQ(+g.f.streamType, 13); EXPECT_EQ(+g.f.allLevels, 3); EXPECT_EQ(+g.f.levelOrder, 2); }},
        {"95 code 6", kVideoI, E95(6, 4, 50), [](const Got& g) {
             // The reported kind is the code plus one, 6 giving 7, and the next row shows code 7
             // falling back to 0. Unlike 0x89, this entry names its own offset and length.
             EXPECT_EQ(+g.f.nEncryptType, 7); EXPECT_EQ(+g.f.encryptOffset, 4); EXPECT_EQ(+g.f.nEncryptLen, 50); }},
        {"95 code 7", kVideoI, E95(7, 4, 50), [](const Got& g) { EXPECT_EQ(+g.f.nEncryptType, 0); }},
        {"96", kVideoI, E96(4, 2), [](const Got& g) { EXPECT_EQ(+g.f.totalChannels, 4); EXPECT_EQ(+g.f.curChannel, 2); }},
        {"99 2x3 is 104 bytes", kVideoI, Concat({E99(2, 3, 3840, 2160), E8B(9)}), [](const Got& g) {
             // The table has 16 bytes for each slice: 2 * 3 * 16 = 96, plus 8 bytes of entry head
             // makes 104. Its offset counts from the frame start, 24 + 8 = 32. The rotation entry
             // behind it proves the step of 104.
             EXPECT_EQ(+g.e.n_slice, 2); EXPECT_EQ(+g.e.m_slice, 3); EXPECT_EQ(+g.e.srcPicWidth, 3840);
             EXPECT_EQ(+g.e.srcPicHeight, 2160); EXPECT_EQ(+g.e.sliceInfoOffset, 32); EXPECT_EQ(+g.e.sliceInfoLength, 96);
             EXPECT_EQ(+g.f.rotationAngle, 9); }},
        {"9A 9B", kVideoI, Concat({E9A(2, 100, 200, 300), E9B(16, 9, 4, 3)}), [](const Got& g) {
             EXPECT_EQ(+g.e.fishEyeCorrectMode, 2); EXPECT_EQ(+g.e.fishEyeRadius, 300); EXPECT_EQ(+g.e.ratioWidth, 16);
             EXPECT_EQ(+g.e.ratioEncodeHeight, 3); }},
        {"9C", kVideoI, E9C(0x123456, Bytes{1, 2, 3, 4, 5}, 0, 1), [](const Got& g) {
             // The signature length sits in the entry itself and the bytes come back through the
             // record, so both the count and the content are compared.
             EXPECT_EQ(+g.e.digtalSignatureSamplenlen, 0x123456u); EXPECT_EQ(+g.e.digtalSignatureEncdeclen, 5);
             EXPECT_EQ(+g.e.digtalSignatureDigestType, 1); EXPECT_EQ(+g.e.digtalSignatureEncryptType, 0);
             EXPECT_EQ(g.signature, (Bytes{1, 2, 3, 4, 5})); }},
        {"A0 A1", kVideoI, Concat({EA0(789), EA1(0xC1)}), [](const Got& g) {
             // The millisecond entry completes the frame time, whose date in the head stops at
             // seconds. Of the value 0xC1 only 0x80 is reported.
             EXPECT_EQ(+g.f.frameTime.nMilliSecond, 789); EXPECT_EQ(+g.f.incompleteFrameFlag, 0x80); }},
        {"B0 B1", kVideoI, Concat({EB0(500, Bytes{7, 7, 7}), EB1(Bytes{'o', 's', 'd'})}), [](const Got& g) {
             EXPECT_EQ(+g.e.svacEncryptDataLen, 500); EXPECT_EQ(g.svacKey, (Bytes{7, 7, 7}));
             EXPECT_EQ(+g.e.osdExtDataLen, 3); EXPECT_EQ(g.osd, (Bytes{'o', 's', 'd'})); }},
        {"B2 B3 B4", kVideoP, Concat({EB2(3), EB3(0x12345678, 0xAA, 0xBB), EB4(2, 3)}), [](const Got& g) {
             // Entry 0xB2 holds a distance back to the reference frame, not a number: sequence 50
             // minus 3 gives 47.
             EXPECT_EQ(+g.e.refIFrameSeq, 47u); EXPECT_EQ(+g.e.encryptCheckSum, 0x12345678u);
             EXPECT_EQ(+g.e.encryptNonse[1], 0xBB); EXPECT_EQ(+g.e.mSliceSensor, 2); EXPECT_EQ(+g.e.nSliceSensor, 3);
             // The slice table follows the B2 entry (4 bytes), the B3 entry (8) and the B4 head
             // (4), so it starts at 24 + 4 + 8 + 4 = 40. Here a slice takes 8 bytes, 2 * 3 * 8 =
             // 48, not 16 as in 0x99.
             EXPECT_EQ(+g.e.slicePosOffset, 24 + 4 + 8 + 4); EXPECT_EQ(+g.e.slicePosLength, 48); }},
        {"B5 size 2 and 77 count as 4", kVideoI,
         Concat({Bytes{0xB5, 2, 1, 0}, Bytes{0xB5, 77, 1, 0}, E8B(5)}), [](const Got& g) {
             // A size byte that cannot be right must neither stall the parser nor make it jump out
             // of the area. Both broken entries count as 4 bytes, set no encryption data, and the
             // rotation entry after them is still found.
             EXPECT_EQ(+g.f.nEncryptType, 0); EXPECT_EQ(+g.f.nB5Headoffset, 0u); EXPECT_EQ(+g.f.rotationAngle, 5); }},
        {"B5 complete, no key", kVideoI, EB5(3, 2, 60, id, 0x4321, iv), [](const Got& g) {
             // Without a key the encryption fields are still filled in and no error is flagged, so
             // a caller can see which key id it has to supply.
             EXPECT_EQ(+g.f.nEncryptType, 12); EXPECT_EQ(+g.f.encryptOffset, 2); EXPECT_EQ(+g.f.nEncryptLen, 60);
             EXPECT_EQ(+g.f.nB5HeadEncryptCrc16, 0x4321u); EXPECT_EQ(+g.f.nB5HeadIV[0], 9); EXPECT_EQ(+g.f.nB5HeadEncryptVKid[15], 16);
             EXPECT_EQ(+g.f.nB5Random[31], 0xC0 + 31); EXPECT_EQ(+g.f.nB5Headoffset, 24u); EXPECT_EQ(+g.f.errorFlags, 0); }},
        {"B5 short: fields beyond the size stay 0", kVideoI, EB5(1, 2, 60, id, 0x4321, iv, 25), [](const Got& g) {
             // With a size of 25 the key id is still complete up to its last byte, but the check
             // value behind it is outside the entry and must read as 0 instead of taking bytes
             // from what follows.
             EXPECT_EQ(+g.f.nEncryptType, 8); EXPECT_EQ(+g.f.nEncryptLen, 60); EXPECT_EQ(+g.f.nB5HeadEncryptVKid[15], 16);
             EXPECT_EQ(+g.f.nB5HeadEncryptCrc16, 0u); }},
        {"B6", kVideoI, EB6(2, 1, 20, iv, 4), [](const Got& g) {
             EXPECT_EQ(+g.f.nEncryptType, 12); EXPECT_EQ(+g.f.encryptOffset, 1); EXPECT_EQ(+g.f.nEncryptLen, 20);
             EXPECT_EQ(+g.f.nB6HeadVekEncryptType, 13u); EXPECT_EQ(+g.f.nB6HeadGmIv[5], 9);
             EXPECT_EQ(+g.f.nB6HeadVkekVersion[3], '3'); EXPECT_EQ(+g.f.nB6HeadVek[15], 0xAF); EXPECT_EQ(+g.f.nB6Headoffset, 24u);
             EXPECT_EQ(+g.f.errorFlags, 0); }},
        {"B8 B9 and passed-over tags", kVideoI,
         Concat({EB8(0xDEADBEEF), Bytes{0x70, 1, 2, 3}, ESized(0xBA, 0), Bytes{0, 0}, ESized(0xB7, 6), EB9(1)}),
         [](const Got& g) {
             // The privacy entry stands last, so its value shows that the parser was still in step
             // after all the tags it passed over.
             EXPECT_EQ(+g.f.nYuvTimeStamp, 0xDEADBEEFu); EXPECT_EQ(+g.f.bPrivacyEnable, 1); EXPECT_EQ(+g.f.errorFlags, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f = Video(c.type, 50, Pattern(100, 3), c.ext);
        std::vector<Got> got = FeedWhole(Build(f));
        ASSERT_EQ(got.size(), 1u);
        // The reported length covers the whole frame: 24 bytes of head, the extension, 100 bytes
        // of payload and 8 bytes of tail.
        EXPECT_EQ(+got[0].f.frameLen, static_cast<int>(24 + c.ext.size() + 100 + 8));
        EXPECT_EQ(got[0].payload, f.payload);
        c.check(got[0]);
    }
}

// An entry that claims more bytes than the area holds ends the entry loop without spoiling the
// frame. The payload is still delivered whole, since its start follows from the extension length
// in the head and not from where entry parsing stopped.
TEST(KavReader, EntryReachingPastTheAreaEndsEntryParsing)
{
    // A 0x99 entry whose slice table is longer than the rest of the area, and a size-byte
    // entry cut by the area end: entries before it stand, the frame is flagged.
    const Bytes cases[] = {
        Concat({E8B(4), Bytes{0x99, 4, 4, 0, 0, 0, 0, 0}}),
        Concat({E8B(4), Bytes{0xB1, 40, 1, 2}}),
        Concat({E8B(4), Bytes{0x82, 1, 2}}),
        Concat({E8B(4), Bytes{0x9C, 0, 0, 0, 200, 0, 0, 0}}),
    };
    // The 0x99 row claims 8 + 4 * 4 * 16 = 264 bytes with only 8 present. Nothing of the cut entry
    // may be reported, hence the zero slice count and the empty OSD text, while the rotation of 4
    // before it survives.
    for (const Bytes& ext : cases) {
        Frame f = Video(kVideoI, 1, Pattern(64, 4), ext);
        std::vector<Got> got = FeedWhole(Build(f));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(+got[0].f.rotationAngle, 4);
        EXPECT_EQ(+got[0].f.errorFlags, 3);
        EXPECT_EQ(got[0].payload, f.payload);
        EXPECT_EQ(+got[0].e.n_slice, 0);
        EXPECT_TRUE(got[0].osd.empty());
    }
}

// ---- damage, resynchronisation, checks ------------------------------------------------------

TEST(KavReader, DamagedFramesResynchronise)
{
    // good1 carries the picture size that good2, a P frame without entries, must still inherit
    // after all the damage between them.
    Frame good1 = Video(kVideoI, 1, Pattern(80, 5), E82(2, 352, 288));
    Frame badSum = Video(kVideoP, 2, Pattern(60, 6));
    badSum.badSum = true;
    Frame badMark = Video(kVideoP, 3, Pattern(60, 7));
    badMark.badTailMark = true;
    Frame badLen = Video(kVideoP, 4, Pattern(60, 8));
    badLen.badTailLen = true;
    Frame tooShort = Video(kVideoP, 5, Pattern(60, 9), E8B(1));
    tooShort.lengthOverride = 24 + 4 + 8 - 1;  // below 32 + extension length
    Frame noKind = Video(0x80, 6, Pattern(60, 10));
    Frame good2 = Video(kVideoP, 7, Pattern(90, 11));
    // Holds broken-off marks: "KVA" followed by 9, and "kv" directly in front of the real "KVAV"
    // of good1. Neither may produce a record, nor may they hide the frame that follows.
    const Bytes garbage = {1, 2, 3, 'K', 'V', 'A', 9, 9, 'k', 'v'};
    const Bytes stream = Concat({garbage, Build(good1), Build(badSum), Build(badMark), Bytes{'k', 'v', 'a', 'v', 1, 2},
                                 Build(badLen), Build(tooShort), Build(noKind), Build(good2)});
    const std::vector<Got> got = FeedAllWays(NewReader, stream);
    // good1; badSum head (2) and its tail (5); badMark head (2); orphan tail (5); badLen head (2)
    // and its tail (5); tooShort head (2) and its tail (5); 0x80 head (2) and tail (5); good2.
    const int expectErr[] = {0, 2, 5, 2, 5, 2, 5, 2, 5, 2, 5, 7, 0};
    ASSERT_EQ(got.size(), sizeof(expectErr) / sizeof(expectErr[0])) << Summary(got);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(+got[i].f.errorFlags, expectErr[i]) << i << "\n" << Summary(got);
    // A rejected head is reported as its 4-byte mark alone. The search resumes behind the mark and
    // not behind the claimed length, which cannot be relied on; that is why the same frame's
    // intact tail then turns up as a separate record with flag 5.
    EXPECT_EQ(+got[1].f.frameLen, 4);
    EXPECT_EQ(got[1].frame, (Bytes{'K', 'V', 'A', 'V'}));
    EXPECT_EQ(+got[1].f.frameType, 0);  // the sum failed: no type
    // For badMark the head itself is sound and only the tail is wrong, so type and time stamp are
    // filled in: 3 * 40 = 120.
    EXPECT_EQ(+got[3].f.frameType, 1);  // the sum passed
    EXPECT_EQ(+got[3].f.timeStamp, 120);
    EXPECT_EQ(got[2].frame, (Bytes{'k', 'v', 'a', 'v'}));
    // Lost-frame record before good2 (sequence 1 then 7: damaged frames are no frames).
    EXPECT_EQ(+got[11].f.frameSeq, 6);
    EXPECT_EQ(got[11].hasExt, false);
    EXPECT_EQ(got[12].payload, good2.payload);
    EXPECT_EQ(+got[12].f.width, 352);  // inherited from good1
}

// Entry 0x88 holds a check value and a method: 0 is a sum, 1 an XOR, 2 a CRC. A mismatch only sets
// flag 4; the frame is still delivered. An unknown method counts as a result of 0, so method 5
// passes with value 0 and fails with value 1.
TEST(KavReader, PayloadChecks)
{
    // 101 bytes is not a multiple of 4, so the checks also have to deal with a leftover byte at
    // the end.
    const Bytes payload = Pattern(101, 12);
    struct Case { Bytes ext; int err; } cases[] = {
        {E88For(payload, 0), 0}, {E88For(payload, 1), 0}, {E88For(payload, 2), 0},
        {E88(Sum32(payload) + 1, 0), 4}, {E88(Xor32(payload) ^ 8, 1), 4}, {E88(Crc32(payload) ^ 1, 2), 4},
        {E88(0, 5), 0}, {E88(1, 5), 4},
    };
    for (const Case& c : cases) {
        Frame f = Video(kVideoI, 1, payload, c.ext);
        std::vector<Got> got = FeedWhole(Build(f));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(+got[0].f.errorFlags, c.err) << int(c.ext[7]);
    }
    // The stored value 0 would match the sum of no bytes, yet the frame must be flagged. Its
    // length is 24 + 8 + 0 + 8 = 40.
    Frame empty = Video(kVideoI, 1, {}, E88(0, 0));
    std::vector<Got> got = FeedWhole(Concat({Build(empty), Build(Video(kVideoI, 2, Pattern(20, 1)))}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(+got[0].f.errorFlags, 4);  // an empty payload fails the check
    EXPECT_EQ(+got[0].f.frameLen, 40);
}

// A jump in the video numbers puts one extra record with flag 7 in front of the frame that
// revealed it, however many frames are missing.
TEST(KavReader, SequenceGaps)
{
    auto seqStream = [](std::vector<uint32_t> seqs, Bytes ext) {
        std::vector<Bytes> parts;
        for (uint32_t s : seqs)
            parts.push_back(Build(Video(kVideoP, s, Pattern(30, static_cast<uint8_t>(s)), ext)));
        // An audio frame with a far-off number in between never counts.
        Frame a;
        a.type = kAudio;
        a.seq = 5000;
        a.payload = Pattern(20, 1);
        // Inserted at index 1, behind the first video frame, so seqs must not be empty.
        parts.insert(parts.begin() + 1, Build(a));
        return Concat(parts);
    };
    std::vector<Got> got = FeedAllWays(NewReader, seqStream({10, 11, 13}, {}));
    // Five records: 10, audio, 11, the lost-frame record and 13. The extra record takes number 13
    // - 1 = 12 but the time stamp of frame 13, and it has no payload.
    ASSERT_EQ(got.size(), 5u) << Summary(got);
    EXPECT_EQ(+got[3].f.errorFlags, 7);
    EXPECT_EQ(+got[3].f.frameSeq, 12);
    EXPECT_EQ(+got[3].f.frameType, 1);
    EXPECT_EQ(+got[3].f.timeStamp, 13 * 40);
    EXPECT_EQ(+got[3].f.streamLen, 0);
    EXPECT_EQ(+got[4].f.frameSeq, 13);

    // A repeated number is not a gap, so the result is three video frames and one audio frame. The
    // next check skips gap detection altogether, because with several channels in one stream the
    // numbers need not follow each other.
    EXPECT_EQ(FeedWhole(seqStream({10, 10, 11}, {})).size(), 4u);
    EXPECT_EQ(FeedWhole(seqStream({10, 20, 30}, E96(2, 1))).size(), 4u);  // multi-channel
    // 0xFFFFFFFF to 0 is the next number.
    EXPECT_EQ(FeedWhole(seqStream({0xFFFFFFFFu, 0}, {})).size(), 3u);

    // Frame 11 fails decryption: it skips verification, so 12 follows 10 and is a gap.
    CKVAVStream reader;
    uint8_t key[16] = {1};
    ASSERT_EQ(reader.SetExtInfo(1, key, 16), 0);
    // Frame 11 claims bytes 16 to 48 of a 32-byte payload, which is what makes its decryption fail
    // with flag 13.
    Bytes s = Concat({Build(Video(kVideoP, 10, Pattern(32, 1))), Build(Video(kVideoP, 11, Pattern(32, 2), E95(0, 16, 32))),
                      Build(Video(kVideoP, 12, Pattern(32, 3)))});
    got = Feed(reader, s, testutil::PiecesWhole(s.size()));
    ASSERT_EQ(got.size(), 4u) << Summary(got);
    EXPECT_EQ(+got[1].f.errorFlags, 13);
    EXPECT_EQ(+got[2].f.errorFlags, 7);
    EXPECT_EQ(+got[2].f.frameSeq, 11);
}

// A P or B frame takes whatever its own entries leave out from a key frame of the same level. The
// key frames of both levels come first and differ in size, rate and rotation, so a mix-up between
// levels shows.
TEST(KavReader, PFramesInheritFromTheirKeyFrame)
{
    const Bytes stream = Concat({
        Build(Video(kVideoI, 1, Pattern(40, 1), Concat({E82(2, 1920, 1080), E81(25, 12, 30), E8B(2), EB9(1)}))),
        Build(Video(kVideoI, 2, Pattern(40, 2), Concat({E94(2, 1), E82(2, 640, 360), E81(25, 12, 15)}))),
        Build(Video(kVideoP, 3, Pattern(40, 3))),
        Build(Video(kVideoP, 4, Pattern(40, 4), E81(25, 12, 12))),
        Build(Video(kVideoP, 5, Pattern(40, 5), E94(2, 1))),
        Build(Video(kVideoB, 6, Pattern(40, 6))),
    });
    std::vector<Got> got = FeedAllWays(NewReader, stream);
    ASSERT_EQ(got.size(), 6u);
    // Frame 3 (level 0, no level entry): the last key frame seen is level 1's; its own level 0
    // key frame is taken from the map.
    EXPECT_EQ(+got[2].f.width, 1920);
    EXPECT_EQ(+got[2].f.height, 1080);
    EXPECT_EQ(+got[2].f.frameEncodeType, 12);
    EXPECT_EQ(+got[2].f.frameRate, 30);
    EXPECT_EQ(+got[2].f.rotationAngle, 2);
    EXPECT_EQ(+got[2].f.bPrivacyEnable, 1);
    // Inheritance works field by field: the rate comes from the frame's own entry and the width
    // still comes from the key frame.
    EXPECT_EQ(+got[3].f.frameRate, 12);  // its own rate entry
    EXPECT_EQ(+got[3].f.width, 1920);
    EXPECT_EQ(+got[4].f.width, 640);  // level 1
    EXPECT_EQ(+got[4].f.frameRate, 15);
    EXPECT_EQ(+got[4].f.streamType, 13);
    EXPECT_EQ(+got[5].f.width, 1920);  // B frame of level 0: level 0's key frame again
    EXPECT_EQ(+got[5].f.frameSubType, 2);

    // A smart P frame takes the key frame's extension record with its own numbers.
    Frame smartI = Video(kVideoI, 7, Pattern(40, 7), Concat({E9A(1, 10, 20, 30), E82(2, 800, 600)}));
    smartI.subType = 1;
    Frame smartP = Video(kVideoP, 8, Pattern(40, 8), EB2(1));
    smartP.subType = 1;
    // These two entries come back as copied bytes, unlike the plain numbers of the other entries.
    // The P frame has neither, so anything it shows of them stems from the key frame.
    smartI.ext = Concat({smartI.ext, E9C(3, Bytes{4, 5, 6}, 0, 0), EB1(Bytes{'x', 'y'})});
    const Bytes smart = Concat({Build(smartI), Build(smartP)});
    got = FeedWhole(smart);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].signature, (Bytes{4, 5, 6}));  // same parse: the copies are still there
    // The smart P frame in a later parse: the key frame's copies are gone, and so are its pointers.
    CKVAVStream later;
    // The first piece ends 20 bytes into the P frame, short of a 24-byte head. The key frame is
    // thus delivered in one call and the P frame in the next. Signature and OSD data must then be
    // empty with length 0 instead of pointing at released memory, while plain numbers such as the
    // radius remain.
    got = Feed(later, smart, {Build(smartI).size() + 20, Build(smartP).size() - 20});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[1].signature.empty());
    EXPECT_TRUE(got[1].osd.empty());
    EXPECT_EQ(+got[1].e.digtalSignatureEncdeclen, 0);
    EXPECT_EQ(+got[1].e.fishEyeRadius, 30);
    got = FeedWhole(smart);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(+got[0].f.frameSubType, 18);
    EXPECT_EQ(+got[1].f.frameSubType, 19);
    EXPECT_EQ(+got[1].e.fishEyeRadius, 30);
    EXPECT_EQ(+got[1].e.frameSeq, 8);
    EXPECT_EQ(+got[1].e.refIFrameSeq, 7u);
    EXPECT_EQ(+got[1].e.frameSubType, 19);
    EXPECT_EQ(+got[1].f.width, 800);
}

// ---- payload sub-formats ---------------------------------------------------------------------

TEST(KavReader, WatermarkOverlayAndOsdHeaders)
{
    const Bytes data = Pattern(37, 13);
    // The four letters select the reported sub-type: 4, 5 or 6. A failed CRC sets flag 8 but still
    // yields the sub-type and the data without its watermark header.
    struct Case { const char* kind; bool badCrc; int sub; int err; } wm[] = {
        {"TEXT", false, 4, 0}, {"JPEG", false, 5, 0}, {"BMP ", false, 6, 0}, {"JPEG", true, 5, 8},
    };
    for (const Case& c : wm) {
        Frame f = Video(kData, 1, Watermark(c.kind, data, c.badCrc));
        f.subType = 6;
        std::vector<Got> got = FeedWhole(Build(f));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(+got[0].f.frameType, 3);
        EXPECT_EQ(+got[0].f.frameSubType, c.sub) << c.kind;
        EXPECT_EQ(+got[0].f.errorFlags, c.err) << c.kind;
        EXPECT_EQ(got[0].payload, data);
    }
    // Watermark length fields that do not fit the payload: flagged, never past the payload.
    for (uint32_t claimed : {36u, 38u, 0xFFFFFFF0u}) {
        Bytes p = Watermark("TEXT", data);
        // The length field is little-endian at bytes 8 to 11 of the watermark header.
        p[8] = static_cast<uint8_t>(claimed);
        p[9] = static_cast<uint8_t>(claimed >> 8);
        p[10] = static_cast<uint8_t>(claimed >> 16);
        p[11] = static_cast<uint8_t>(claimed >> 24);
        Frame f = Video(kData, 1, p);
        f.subType = 6;
        std::vector<Got> got = FeedWhole(Build(f));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(+got[0].f.errorFlags, 8);
        EXPECT_LE(got[0].payload.size(), data.size());
        // Whatever part is delivered has to be a prefix of the real data, so the payload pointer
        // must already stand behind the header.
        EXPECT_EQ(Bytes(data.begin(), data.begin() + static_cast<long>(got[0].payload.size())), got[0].payload);
    }
    Frame tiny = Video(kData, 1, Bytes{'T', 'E', 'X', 'T'});
    tiny.subType = 6;
    std::vector<Got> got = FeedWhole(Build(tiny));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(+got[0].f.errorFlags, 8);
    // Four bytes are too few for a watermark header, so nothing is stripped and the payload stays
    // as it came.
    EXPECT_EQ(got[0].payload.size(), 4u);

    const Bytes pic = Pattern(50, 14);
    Frame ov = Video(kData, 1, Overlay(4, 7, 8, 9, pic));
    ov.subType = 18;  // overlay picture
    got = FeedWhole(Build(ov));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(+got[0].f.frameSubType, 21);
    EXPECT_EQ(+got[0].f.nOverLayPicPurpose, 7);
    EXPECT_EQ(+got[0].f.nOverLayPicCodeFormat, 9);
    EXPECT_EQ(got[0].payload, pic);
    // The first byte of an overlay payload is the header length. With 2, the action field is
    // outside the header and stays 0, and the picture starts that much earlier.
    Frame ov2 = Video(kData, 1, Overlay(2, 7, 8, 9, pic));
    ov2.subType = 18;
    got = FeedWhole(Build(ov2));
    EXPECT_EQ(+got[0].f.nOverLayPicAction, 0);
    EXPECT_EQ(got[0].payload, pic);
    Frame ovBig = Video(kData, 1, Bytes{200, 1, 2, 3, 4});
    ovBig.subType = 18;
    got = FeedWhole(Build(ovBig));
    EXPECT_EQ(got[0].payload.size(), 5u);  // a header larger than the payload is not applied
    EXPECT_EQ(+got[0].f.nOverLayPicPurpose, 0);

    const Bytes text = {'h', 'e', 'l', 'l', 'o'};
    Frame osd = Video(kData, 1, Osd(20, 11, 22, 33, 2, 0x11223344, text));
    osd.subType = 17;
    got = FeedWhole(Build(osd));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(+got[0].f.frameSubType, 22);
    EXPECT_EQ(+got[0].f.nOsdTopLeftCornercoordinateX, 11);
    EXPECT_EQ(+got[0].f.nOsdTopLeftCornercoordinateY, 22);
    EXPECT_EQ(+got[0].f.nOsdWordSize, 33);
    EXPECT_EQ(+got[0].f.nOsdWordAlignment, 2);
    EXPECT_EQ(+got[0].f.nOsdRgbaValue, 0x11223344u);
    EXPECT_EQ(got[0].payload, text);
    // The same header without its last 4 bytes: the colour reads as 0 and the text starts at 16
    // instead of 20.
    Frame osd16 = Video(kData, 1, Osd(16, 11, 22, 33, 2, 0x11223344, text));
    osd16.subType = 17;
    got = FeedWhole(Build(osd16));
    EXPECT_EQ(+got[0].f.nOsdRgbaValue, 0u);
    EXPECT_EQ(got[0].payload, text);
    // The header length is 0x7FFF = 32767 in little-endian order, far beyond the 4 bytes there
    // are, so the header is ignored and the payload keeps its full size.
    Frame osdBig = Video(kData, 1, Bytes{0xFF, 0x7F, 1, 2});
    osdBig.subType = 17;
    got = FeedWhole(Build(osdBig));
    EXPECT_EQ(got[0].payload.size(), 4u);
}

// ---- decryption ---------------------------------------------------------------------------------

TEST(KavReader, AesFramesDecryptInPlace)
{
    const Bytes key = Pattern(16, 20);
    const Bytes plain = Pattern(200, 21);
    // Entry 0x95: bytes 8.. 8+168 encrypted (ten and a half blocks: the half stays plain).
    Bytes cipher95 = plain;
    {
        // 168 / 16 is 10 whole blocks, 160 bytes, with 8 left over. ECB without padding cannot
        // process a partial block, so those 8 bytes are plain on both sides.
        Bytes whole(plain.begin() + 8, plain.begin() + 8 + 160);
        Bytes enc = Evp(EVP_aes_128_ecb(), key.data(), nullptr, whole);
        std::copy(enc.begin(), enc.end(), cipher95.begin() + 8);
    }
    // Entry 0x89: the whole payload.
    Bytes cipher89 = plain;
    {
        // 200 / 16 is 12 whole blocks, 192 bytes, and the last 8 stay plain although the entry
        // covers the whole payload.
        Bytes whole(plain.begin(), plain.begin() + 192);
        Bytes enc = Evp(EVP_aes_128_ecb(), key.data(), nullptr, whole);
        std::copy(enc.begin(), enc.end(), cipher89.begin());
    }
    // The check value is taken over the cipher bytes. This lets the run without a key further down
    // pass the check, while the run with a key has to skip it.
    Frame f95 = Video(kVideoI, 1, cipher95, Concat({E8B(1), E95(0, 8, 168), E88(Sum32(cipher95), 0)}));
    Frame f89 = Video(kVideoP, 2, cipher89, E89(0));
    const Bytes stream = Concat({Build(f95), Build(f89)});
    auto withKey = [&] {
        auto r = NewReader();
        // k dies when the lambda returns and the stream is read later, so the reader must hold its
        // own copy of the key.
        Bytes k = key;
        EXPECT_EQ(r->SetExtInfo(1, k.data(), 16), 0);
        return r;
    };
    std::vector<Got> got = FeedAllWays(withKey, stream);
    ASSERT_EQ(got.size(), 2u);
    for (const Got& g : got) {
        EXPECT_EQ(g.payload, plain);
        EXPECT_EQ(+g.f.bHasDecrypt, 1);
        EXPECT_EQ(+g.f.nEncryptType, 1);
        EXPECT_EQ(+g.f.errorFlags, 0);  // kind 1 decrypted: the check over cipher bytes is not run
    }
    EXPECT_EQ(+got[0].f.nCommonEncryptHeadoffset, 28u);
    EXPECT_EQ(+got[1].f.nEncryptLen, 200);
    // The cipher byte of each entry is rewritten in the caller's input.
    Bytes rewritten;
    auto r = withKey();
    Feed(*r, stream, testutil::PiecesWhole(stream.size()), &rewritten);
    EXPECT_EQ(rewritten[24 + 4 + 1], 0xFF);
    const size_t second = Build(f95).size();
    EXPECT_EQ(rewritten[second + 24 + 1], 0xFF);
    // Builds the exact buffer expected afterwards: two code bytes set to 0xFF, two payloads in
    // plain text and nothing else touched. The first payload starts behind 4 + 8 + 8 = 20 bytes of
    // entries, the second behind 4.
    Bytes expect = stream;
    expect[24 + 4 + 1] = 0xFF;
    expect[second + 24 + 1] = 0xFF;
    std::copy(plain.begin(), plain.end(), expect.begin() + 24 + 20);
    std::copy(plain.begin(), plain.end(), expect.begin() + static_cast<long>(second) + 24 + 4);
    EXPECT_EQ(rewritten, expect);

    // Without a key the frame comes out as it is, marked encrypted; the check runs over the cipher.
    got = FeedWhole(stream);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].payload, cipher95);
    EXPECT_EQ(+got[0].f.bHasDecrypt, 0);
    EXPECT_EQ(+got[0].f.errorFlags, 0);
    EXPECT_EQ(+got[0].f.nEncryptType, 1);

    // An encrypted range beyond the payload: flag 13 and nothing decrypted.
    for (const Bytes& e : {E95(0, 100, 101), E95(0, 0, 201), E95(0, 0xFFFF, 0x7FFFFFF0)}) {
        Frame bad = Video(kVideoI, 1, cipher95, e);
        Bytes in = Build(bad);
        Bytes out;
        auto rr = withKey();
        got = Feed(*rr, in, testutil::PiecesWhole(in.size()), &out);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(+got[0].f.errorFlags, 13);
        // The input must be unchanged, code byte included: a refused frame may not be marked as
        // decrypted.
        EXPECT_EQ(out, in);
    }
}

namespace {

// One AES-256 key with the id that frames name it by and the IV for the payload. list() gives the
// 49-byte record the reader accepts: a leading 1, then 16 bytes of id and 32 bytes of key. The IV
// is not part of it because each frame carries its own. Records can be joined to pass several keys
// at once.
struct KeyIdSetup {
    uint8_t id[16];
    uint8_t key[32];
    uint8_t iv[16];
    Bytes list() const
    {
        Bytes l = {1};
        l.insert(l.end(), id, id + 16);
        l.insert(l.end(), key, key + 32);
        return l;
    }
};

// Cuts 64 pattern bytes into 16 of id, 32 of key and 16 of IV, so different seeds give unrelated
// keys. Setting the lowest bit of the first id byte keeps the id from being all zero.
KeyIdSetup MakeKeyId(uint8_t seed)
{
    KeyIdSetup k;
    Bytes b = Pattern(64, seed);
    std::memcpy(k.id, b.data(), 16);
    std::memcpy(k.key, b.data() + 16, 32);
    std::memcpy(k.iv, b.data() + 48, 16);
    k.id[0] |= 1;
    return k;
}

// A frame whose payload bytes [off, off + len) are AES-256 OFB encrypted under k.
Frame KeyIdFrame(const KeyIdSetup& k, uint32_t seq, const Bytes& plain, uint32_t off, uint32_t len, uint8_t code = 1,
                 Bytes moreExt = {})
{
    // The caller must keep off + len within plain. OFB turns the cipher into a key stream, so any
    // length works and the size does not change. moreExt goes in front of the B5 entry and shifts
    // its position.
    Bytes cipher = plain;
    Bytes part(plain.begin() + off, plain.begin() + off + len);
    Bytes enc = Evp(EVP_aes_256_ofb(), k.key, k.iv, part);
    std::copy(enc.begin(), enc.end(), cipher.begin() + off);
    // The check value ties id and key together, which lets the reader recognise a wrong key before
    // it touches the payload.
    Bytes ext = Concat({moreExt, EB5(code, off, len, k.id, CheckValue(k.id, k.key), k.iv)});
    return Video(kVideoI, seq, cipher, ext);
}

}  // namespace

// Here each frame names its key by id and the caller supplies a list of keys. In contrast to plain
// AES frames, the payload check runs after decryption, so its value is computed over the plain
// bytes.
TEST(KavReader, KeyIdFramesWithCallerKeys)
{
    const KeyIdSetup k = MakeKeyId(30), other = MakeKeyId(31);
    const Bytes plain = Pattern(150, 32);
    Frame f = KeyIdFrame(k, 1, plain, 10, 130, 1, E88(Crc32(plain), 2));
    const Bytes stream = Build(f);
    auto make = [&] {
        auto r = NewReader();
        Bytes l = k.list();
        EXPECT_EQ(r->SetExtInfo(8, l.data(), static_cast<int>(l.size())), 0);
        return r;
    };
    std::vector<Got> got = FeedAllWays(make, stream);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, plain);
    EXPECT_EQ(+got[0].f.nEncryptType, 8);
    EXPECT_EQ(+got[0].f.bHasDecrypt, 1);
    EXPECT_EQ(+got[0].f.errorFlags, 0);  // kind 8: the check runs over the decrypted bytes
    Bytes rewritten;
    auto r = make();
    Feed(*r, stream, testutil::PiecesWhole(stream.size()), &rewritten);
    // The check entry takes 8 bytes, which puts the B5 entry at 24 + 8. After decryption its code
    // byte, the third, becomes 0. The payload starts behind the 76 bytes of the B5 entry.
    const size_t b5 = 24 + 8;
    EXPECT_EQ(rewritten[b5 + 2], 0);
    Bytes expect = stream;
    expect[b5 + 2] = 0;
    std::copy(plain.begin(), plain.end(), expect.begin() + 24 + 8 + 76);
    EXPECT_EQ(rewritten, expect);

    // A wrong key (its check value does not match): flag 13, payload untouched.
    auto wrong = NewReader();
    Bytes l = other.list();
    // Overwrites the id behind the leading 1 of the record. The lookup by id then succeeds and
    // only the check value can reveal the wrong key.
    std::memcpy(l.data() + 1, k.id, 16);  // same id, other key
    ASSERT_EQ(wrong->SetExtInfo(8, l.data(), static_cast<int>(l.size())), 0);
    Bytes untouched;
    got = Feed(*wrong, stream, testutil::PiecesWhole(stream.size()), &untouched);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(+got[0].f.errorFlags, 13);
    EXPECT_EQ(untouched, stream);

    // Code 5 (kind 10) has no decryptor: flag 13. Kind 14 is only reported.
    for (uint8_t code : {5, 6}) {
        Frame g = KeyIdFrame(k, 1, plain, 0, 150, code);
        auto rr = make();
        Bytes in = Build(g);
        got = Feed(*rr, in, testutil::PiecesWhole(in.size()));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(+got[0].f.errorFlags, code == 5 ? 13 : 0) << int(code);
        EXPECT_EQ(+got[0].f.nEncryptType, code == 5 ? 10 : 14);
    }
    // A range past the payload: flag 13.
    Frame past = KeyIdFrame(k, 1, plain, 0, 150);
    // 10 + 141 = 151, one byte more than the payload has.
    past.ext = EB5(1, 10, 141, k.id, CheckValue(k.id, k.key), k.iv);
    auto rr = make();
    got = Feed(*rr, Build(past), testutil::PiecesWhole(Build(past).size()));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(+got[0].f.errorFlags, 13);
}

// Keys can also arrive in data frames ahead of the frames that use them, either as a plain list
// (variant 3) or wrapped under another key (variant 4). The key frame must come first in the
// stream, and the reader has to remember its key for later frames.
TEST(KavReader, KeysCarriedInTheStream)
{
    const KeyIdSetup k = MakeKeyId(40);
    const Bytes plain = Pattern(120, 41);
    // Variant 3: a key list frame, then a frame encrypted with that key.
    Frame keys = Video(kData, 1, KeyDataV3(k.list()));
    keys.subType = 22;  // key data
    const Bytes v3 = Concat({Build(keys), Build(KeyIdFrame(k, 2, plain, 0, 120))});
    std::vector<Got> got = FeedAllWays(NewReader, v3);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(+got[0].f.frameSubType, 25);
    EXPECT_EQ(got[1].payload, plain);
    EXPECT_EQ(+got[1].f.bHasDecrypt, 1);

    // A stream key never replaces the caller's key of the same slot: after 100 caller keys
    // an in-band key is refused and the caller's keys still work.
    auto reader = NewReader();
    Bytes callerList;
    std::vector<KeyIdSetup> callers;
    // Seeds 100 to 199 fit in one byte, so the hundred keys all come from different patterns.
    // Together they fill the reader's key table, leaving no room for the stream's key.
    for (int i = 0; i < 100; ++i) {
        callers.push_back(MakeKeyId(static_cast<uint8_t>(100 + i)));
        Append(callerList, callers.back().list());
    }
    ASSERT_EQ(reader->SetExtInfo(8, callerList.data(), static_cast<int>(callerList.size())), 0);
    const Bytes evict = Concat({Build(keys), Build(KeyIdFrame(callers[0], 2, plain, 0, 120)),
                                Build(KeyIdFrame(k, 3, plain, 0, 120))});
    got = Feed(*reader, evict, testutil::PiecesWhole(evict.size()));
    ASSERT_EQ(got.size(), 3u);
    // callers[0] is the first key stored and the likeliest to be pushed out, so it is the one
    // tested. The frame under the stream's own key fails with flag 13, because that key was
    // refused.
    EXPECT_EQ(got[1].payload, plain);
    EXPECT_EQ(+got[2].f.errorFlags, 13);

    // Variant 4: a wrapped key; the key-encryption key comes from the caller (by id).
    const Bytes kek = Pattern(32, 42);
    const Bytes kekId = {'k', 'e', 'k', '7'};
    const uint8_t wrapIv[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
    const Bytes vek(k.key, k.key + 32);
    for (uint8_t kind : {0, 2}) {  // by id; an unknown kind is ignored, so by id as well
        for (uint8_t unwrap : {0, 1}) {
            // The key k.key is itself encrypted, with OFB for unwrap method 0 and CBC for method
            // 1, so the reader must undo this before it can decrypt a payload.
            const Bytes wrapped = Evp(unwrap == 0 ? EVP_aes_256_ofb() : EVP_aes_256_cbc(), kek.data(), wrapIv, vek);
            Frame v4 = Video(kData, 1, KeyDataV4(kekId, kind, unwrap, k.id, wrapIv, wrapped, true));
            v4.subType = 22;
            const Bytes s = Concat({Build(v4), Build(KeyIdFrame(k, 2, plain, 5, 100))});
            auto make = [&] {
                auto r = NewReader();
                // The structure only points at these local buffers, which are gone once make
                // returns. The reader therefore has to copy the key and the id inside SetExtInfo.
                Bytes kk = kek, id = kekId;
                QN_DECRYPT_PARAM p;
                std::memset(&p, 0, sizeof(p));
                p.pKey = kk.data();
                p.nKeyLen = 32;
                p.pKeyId = id.data();
                p.nKeyIdLen = static_cast<int>(id.size());
                EXPECT_EQ(r->SetExtInfo(9, reinterpret_cast<unsigned char*>(&p), 64), 0);
                return r;
            };
            got = FeedAllWays(make, s);
            ASSERT_EQ(got.size(), 2u);
            // The same B5 code 1 that was kind 8 with plain keys is reported as kind 9 once a
            // variant 4 key has arrived.
            EXPECT_EQ(+got[1].f.nEncryptType, 9) << int(kind) << int(unwrap);
            EXPECT_EQ(got[1].payload, plain) << int(kind) << int(unwrap);
            EXPECT_EQ(+got[1].f.errorFlags, 0);
        }
    }
    // A variant-4 frame whose segment does not fit sets no key and leaves code 1 at kind 8.
    Frame cut = Video(kData, 1, Bytes{4, 2, 40, 0, 0, 0, 0, 0, 'a', 'b', 1, 60, 0, 1, 2});
    cut.subType = 22;
    auto r = NewReader();
    // With some caller key set, the failure is reported as flag 13. The three bytes match neither
    // the id nor the check value of the frame.
    uint8_t anyKey[3] = {'p', 'w', 'd'};
    ASSERT_EQ(r->SetExtInfo(8, anyKey, 3), 0);
    const Bytes sc = Concat({Build(cut), Build(KeyIdFrame(k, 2, plain, 0, 120))});
    got = Feed(*r, sc, testutil::PiecesWhole(sc.size()));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(+got[1].f.nEncryptType, 8);
    EXPECT_EQ(+got[1].f.errorFlags, 13);
}

// The return value is 0 for accepted and 6 for refused. Type 1 wants a real AES key length, so 20
// bytes fail, whereas type 8 takes any short byte string. Type 9 is refused when the structure is
// null or holds no key bytes, and the types in the loop are not settings this reader takes.
TEST(KavReader, SetExtInfoResults)
{
    CKVAVStream r;
    uint8_t key[32] = {1};
    EXPECT_EQ(r.SetExtInfo(1, key, 16), 0);
    EXPECT_EQ(r.SetExtInfo(1, key, 20), 6);
    EXPECT_EQ(r.SetExtInfo(1, nullptr, 16), 6);
    EXPECT_EQ(r.SetExtInfo(8, key, 5), 0);
    EXPECT_EQ(r.SetExtInfo(8, nullptr, 5), 6);
    EXPECT_EQ(r.SetExtInfo(9, nullptr, 64), 6);
    QN_DECRYPT_PARAM p;
    std::memset(&p, 0, sizeof(p));
    EXPECT_EQ(r.SetExtInfo(9, reinterpret_cast<unsigned char*>(&p), 64), 6);  // no key bytes
    for (unsigned t : {0u, 2u, 10u, 13u, 14u})
        EXPECT_EQ(r.SetExtInfo(t, key, 16), 6) << t;
    EXPECT_EQ(r.GetType(), 8);
}

// ---- end of input, incomplete frames ----------------------------------------------------------

TEST(KavReader, IncompleteAndShortFinalFrames)
{
    const Frame a = Video(kVideoI, 1, Pattern(300, 50));
    // Without payload or entries a frame is 24 + 8 = 32 bytes. Frame a is 332 bytes and c is 40;
    // the numbers below build on these sizes.
    const Frame b = Video(kVideoP, 2, {});           // 32 bytes
    const Frame c = Video(kVideoP, 2, Pattern(8, 51));  // 40 bytes
    // A frame cut in the middle comes out in the call that completes it.
    {
        CKVAVStream r;
        const Bytes s = Concat({Build(a), Build(b)});
        Bytes data = s;
        CLogicData logic;
        Collector col;
        logic.JoinData(data.data(), 150);
        r.ParseData(&logic, &col);
        EXPECT_EQ(col.got.size(), 0u);
        // The reader asks for the rest of the frame plus 48 bytes beyond it, less the 150 it
        // already holds: 332 + 48 - 150 = 230.
        EXPECT_EQ(r.GetNeedReadDataLen(), 332 + 48 - 150);
        // The second piece must continue exactly where the first one ended, since logic joins both
        // into one stream. It brings 214 bytes, fewer than asked for, and still completes the
        // first frame.
        logic.JoinData(data.data() + 150, static_cast<int>(s.size() - 150));
        r.ParseData(&logic, &col);
        ASSERT_EQ(col.got.size(), 1u);
        EXPECT_EQ(col.got[0].payload, a.payload);
        EXPECT_EQ(r.GetNeedReadDataLen(), 0);
        // The 32-byte last frame waits for look-ahead; the flush delivers it.
        r.FlushBuffer(&logic, &col);
        ASSERT_EQ(col.got.size(), 2u);
        EXPECT_EQ(col.got[1].f.frameLen, 32);
        EXPECT_EQ(col.got[1].f.streamLen, 0);
        EXPECT_EQ(col.got[1].f.errorFlags, 0);
        r.FlushBuffer(&logic, &col);
        EXPECT_EQ(col.got.size(), 2u);  // nothing twice
    }
    // A 40-byte final frame comes out at the flush; an incomplete one never does.
    for (bool complete : {true, false}) {
        Bytes s = Concat({Build(a), Build(c)});
        if (!complete)
            s.pop_back();
        CKVAVStream r;
        std::vector<Got> noFlush = Feed(r, s, testutil::PiecesWhole(s.size()), nullptr, false);
        EXPECT_EQ(noFlush.size(), 1u);
        std::vector<Got> got = FeedAllWays(NewReader, s);
        ASSERT_EQ(got.size(), complete ? 2u : 1u);
        if (complete) {
            EXPECT_EQ(got[1].payload, c.payload);
        }
    }
    // A first piece of 2 bytes, then the rest.
    CKVAVStream r;
    Bytes s = Build(a);
    // Two bytes are not even a whole frame mark, so the reader has to keep them until the rest
    // arrives. The sizes add up to the full input: 2 + 330 + 32 = 364.
    std::vector<Got> got = Feed(r, Concat({s, Build(b)}), {2, s.size() - 2 + 32});
    EXPECT_EQ(got.size(), 2u);
}

// ---- re-reading a located frame, scans used by file readers ---------------------------------

TEST(KavReader, ReParseOfLocatedFrame)
{
    // The entries take 8 + 10 + 8 = 26 bytes, so the payload starts at 50 and the 0x95 entry at 24
    // + 18 = 42. The checks below use both numbers.
    Frame f = Video(kVideoI, 9, Pattern(70, 60), Concat({E82(2, 320, 240), E9C(5, Bytes{1, 2}, 0, 0), E95(0, 0, 16)}));
    Bytes b = Build(f);
    CKVAVStream r;
    Kavro::Quarn::FrameInfo fi;
    std::memset(&fi, 0, sizeof(fi));
    // The record borrows b: the payload pointer that comes back points into this buffer, so b must
    // outlive fi and may not be resized.
    fi.framePointer = b.data();
    fi.frameLen = static_cast<int>(b.size());
    // The cast names the overload that reads a single located frame. The index argument may be
    // null.
    ASSERT_EQ(r.ParseData(static_cast<QN_INDEX_INFO*>(nullptr), &fi), 0);
    EXPECT_EQ(+fi.frameType, 1);
    EXPECT_EQ(+fi.width, 320);
    EXPECT_EQ(+fi.streamPointer, b.data() + 24 + 26);
    EXPECT_EQ(+fi.streamLen, 70);
    EXPECT_EQ(+fi.nEncryptType, 1);
    EXPECT_EQ(+fi.nEncryptLen, 16);
    EXPECT_EQ(+fi.nCommonEncryptHeadoffset, 24u + 18u);
    // Fewer bytes than the head says: cut to what was given.
    fi.frameLen = 24 + 26 + 30;
    ASSERT_EQ(r.ParseData(static_cast<QN_INDEX_INFO*>(nullptr), &fi), 0);
    EXPECT_EQ(+fi.streamLen, 30);
    // Not a KAV frame, too short, extension beyond the bytes, null pointers: 6.
    fi.frameLen = 23;
    EXPECT_EQ(r.ParseData(static_cast<QN_INDEX_INFO*>(nullptr), &fi), 6);
    fi.frameLen = 30;
    EXPECT_EQ(r.ParseData(static_cast<QN_INDEX_INFO*>(nullptr), &fi), 6);
    fi.frameLen = static_cast<int>(b.size());
    b[0] = 'X';
    EXPECT_EQ(r.ParseData(static_cast<QN_INDEX_INFO*>(nullptr), &fi), 6);
    fi.framePointer = nullptr;
    EXPECT_EQ(r.ParseData(static_cast<QN_INDEX_INFO*>(nullptr), &fi), 6);
    EXPECT_EQ(r.ParseData(static_cast<QN_INDEX_INFO*>(nullptr), nullptr), 6);
}

// Decrypts a single record that ParseData has filled in, without a stream around it. The result is
// reported only through the return value, and the plain bytes are read through the record's
// payload pointer.
TEST(KavReader, ParseEncryptDataOnRecords)
{
    const KeyIdSetup k = MakeKeyId(70);
    const Bytes plain = Pattern(96, 71);
    Frame f = KeyIdFrame(k, 1, plain, 0, 96);
    Bytes b = Build(f);
    CKVAVStream r;
    Kavro::Quarn::FrameInfo fi;
    std::memset(&fi, 0, sizeof(fi));
    fi.framePointer = b.data();
    fi.frameLen = static_cast<int>(b.size());
    ASSERT_EQ(r.ParseData(static_cast<QN_INDEX_INFO*>(nullptr), &fi), 0);
    EXPECT_FALSE(r.ParseEncryptData(fi, nullptr, nullptr));  // no key yet
    Bytes l = k.list();
    ASSERT_EQ(r.SetExtInfo(8, l.data(), static_cast<int>(l.size())), 0);
    Kavro::Quarn::FrameInfo bad = fi;
    // 106 bytes from the payload start would pass the 96 payload bytes and the 8 tail bytes behind
    // them. The key is already set here, so the range alone causes the refusal.
    bad.nEncryptLen = 97 + 8 + 1;  // past the frame
    EXPECT_FALSE(r.ParseEncryptData(bad, nullptr, nullptr));
    Kavro::Quarn::CDynamicBuffer scratch;
    EXPECT_TRUE(r.ParseEncryptData(fi, &scratch, nullptr));
    EXPECT_EQ(Bytes(fi.streamPointer, fi.streamPointer + fi.streamLen), plain);
    // The key is known and has just worked, so this failure shows that a kind without a decryptor
    // is refused.
    fi.nEncryptType = 12;
    EXPECT_FALSE(r.ParseEncryptData(fi, nullptr, nullptr));

    // Plain AES: whole blocks of the range are decrypted, a shorter tail stays.
    const Bytes key = Pattern(16, 72);
    Bytes cipher = plain;
    // Of the 90 bytes named by the entry, 5 blocks or 80 bytes are encrypted. The remaining 10
    // must be left alone, as must the 6 payload bytes beyond the range.
    Bytes blocks(plain.begin(), plain.begin() + 80);
    Bytes enc = Evp(EVP_aes_128_ecb(), key.data(), nullptr, blocks);
    std::copy(enc.begin(), enc.end(), cipher.begin());
    Bytes a = Build(Video(kVideoI, 1, cipher, E95(0, 0, 90)));
    CKVAVStream ra;
    Kavro::Quarn::FrameInfo fa;
    std::memset(&fa, 0, sizeof(fa));
    fa.framePointer = a.data();
    fa.frameLen = static_cast<int>(a.size());
    ASSERT_EQ(ra.ParseData(static_cast<QN_INDEX_INFO*>(nullptr), &fa), 0);
    EXPECT_FALSE(ra.ParseEncryptData(fa, nullptr, nullptr));
    Bytes aesKey = key;
    ASSERT_EQ(ra.SetExtInfo(1, aesKey.data(), 16), 0);
    EXPECT_TRUE(ra.ParseEncryptData(fa, nullptr, nullptr));
    EXPECT_EQ(Bytes(fa.streamPointer, fa.streamPointer + fa.streamLen), plain);
}

// Covers lookups that file readers use: collecting key frame positions, reading the first frame's
// time and scanning quickly for marks without stepping over whole frames.
TEST(KavReader, KeyFrameScanAndFrameTime)
{
    // Each frame is 24 + 50 + 8 = 82 bytes, so the key frames start at 0 and 164. s stays alive
    // for both readers below.
    Bytes s = Concat({Build(Video(kVideoI, 1, Pattern(50, 1))), Build(Video(kVideoP, 2, Pattern(50, 2))),
                      Build(Video(kVideoI, 3, Pattern(50, 3)))});
    CKVAVStream r;
    CLogicData logic;
    logic.JoinData(s.data(), static_cast<int>(s.size()));
    r.ParseKeyFrame(&logic, false);
    Kavro::Quarn::VIDEO_KEY_FRAME_INFO info;
    ASSERT_TRUE(r.GetVideoKeyFrameInfo(info));
    // Positions are handed out from the last key frame back to the first, and each call removes
    // one, so the third call finds nothing.
    EXPECT_EQ(info.nVideoFramePos, 2 * 82);
    ASSERT_TRUE(r.GetVideoKeyFrameInfo(info));
    EXPECT_EQ(info.nVideoFramePos, 0);
    EXPECT_FALSE(r.GetVideoKeyFrameInfo(info));

    CKVAVStream t;
    CLogicData logic2;
    logic2.JoinData(s.data(), static_cast<int>(s.size()));
    long ms = 0;
    ASSERT_TRUE(t.ParseFrameTime(&logic2, ms));
    // Must stay equal to the fixed date in Video. The conversion yields seconds, hence the factor
    // 1000 for the milliseconds that ParseFrameTime returns.
    QN_TIME qt = {2026, 12, 26, 7, 45, 30, 0};
    EXPECT_EQ(ms, static_cast<long>(Kavro::Quarn::CQNConvert::QNTimeToTimeStamp(qt)) * 1000L);

    // With the quick-scan user value a frame mark inside a payload yields another frame, and
    // a tail mark is no frame start.
    CKVAVStream q;
    // The value 2 itself, cast to a pointer, is the switch; it is not the address of anything.
    q.SetCallBackUserData(reinterpret_cast<void*>(2));
    // Places a complete key frame 10 bytes into the payload of a P frame. The scan reports both by
    // type, and neither of the two tail marks adds a record.
    Frame outer = Video(kVideoP, 1, Concat({Pattern(10, 4), Build(Video(kVideoI, 2, Pattern(30, 5)))}));
    Bytes o = Build(outer);
    std::vector<Got> got = Feed(q, o, testutil::PiecesWhole(o.size()));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(+got[0].f.frameSubType, 1);
    EXPECT_EQ(+got[1].f.frameSubType, 0);
    // The inner frame's length is reported as 0, so in this mode a record tells where and what a
    // frame is, not how long it is.
    EXPECT_EQ(+got[1].f.frameLen, 0);
}
