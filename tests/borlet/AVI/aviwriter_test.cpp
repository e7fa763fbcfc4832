// The AVI writer's byte layout: the empty file, one key frame, the header list's JUNK
// arithmetic, the indexes, AAC chunks, refusals and the OpenDML continuation past 1 GiB.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include "AviTestUtil.h"
#include "avipacket/AviObjects.h"
#include "avipacket/AviPacket.h"

using namespace avifix;
using Kavro::Borlet::CAviHdrlList;
using Kavro::Borlet::CAviIndxObject;
using Kavro::Borlet::CAviIxObject;
using Kavro::Borlet::stdindex_entry;
using Kavro::Borlet::superindex_entry;

namespace {

const uint32_t kAvi = BL_STREAM_TYPE_AVI;

// An ADTS frame of `total` bytes (header included), AAC LC, 44.1 kHz stereo.
Bytes Adts(uint32_t total, bool crc = false, bool mpeg2 = false) {
    // The total must be at least 7, since the header is written into the first seven bytes. The
    // rest keeps 0x5A, including the two checksum bytes when crc is set, so those hold no real
    // checksum.
    Bytes b(total, 0x5A);
    b[0] = 0xFF;
    // The lowest bit says that no checksum follows, so it is the opposite of crc: 0xF1 for plain
    // MPEG-4, 0xF9 for MPEG-2 and 0xF0 with a checksum.
    b[1] = static_cast<uint8_t>((mpeg2 ? 0xF8 : 0xF0) | (crc ? 0 : 1));
    b[2] = static_cast<uint8_t>((1 << 6) | (4 << 2));
    b[3] = static_cast<uint8_t>((2 << 6) | ((total >> 11) & 3));
    // For a total of 100 this byte is 100 >> 3 = 12 and the next one takes the remaining 4 in its
    // top three bits: 12 * 8 + 4 = 100.
    b[4] = static_cast<uint8_t>(total >> 3);
    b[5] = static_cast<uint8_t>(((total & 7) << 5) | 0x1F);
    b[6] = 0xFC;
    return b;
}

// Reserved address space that reads as zeros: big frames without memory.
struct ZeroArea {
    explicit ZeroArea(size_t n) : size(n) {
        // The pages are read-only, so a writer that changed a frame in place would crash the test
        // instead of passing unnoticed.
        p = static_cast<uint8_t*>(mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    }
    ~ZeroArea() {
        if (p != MAP_FAILED) munmap(p, size);
    }
    uint8_t* p;
    size_t size;
};

// The record only refers to p, so the mapping must outlive its use. The codec is set to JPEG, and
// a test that needs another one changes it afterwards.
BLFrameInfo BigFrame(uint8_t* p, uint32_t size, uint32_t sub) {
    Bytes none;
    BLFrameInfo f = avisink::Video(none, sub, BL_ENCODE_VIDEO_JPEG, 0);
    f.frame_pointer = p;
    f.frame_size = size;
    return f;
}

}  // namespace

TEST(AviWriter, EmptyFileIsHeadJunkMoviAndEmptyIdx1) {
    avisink::Sink s(kAvi);
    ASSERT_EQ(s.Header(0), 0);
    ASSERT_EQ(s.Tail(), 0);
    const Bytes& b = s.Image();
    // The sum is 12 bytes of RIFF head, 4104 of header list, 12 of movi list head and 8 of an
    // empty idx1. The RIFF size leaves out its own first 8 bytes and is 4128.
    ASSERT_EQ(b.size(), 4136u);
    EXPECT_EQ(Cc(&b[0]), "RIFF");
    EXPECT_EQ(Le32(&b[4]), 4128u);
    EXPECT_EQ(Cc(&b[8]), "AVI ");
    EXPECT_EQ(Cc(&b[12]), "LIST");
    EXPECT_EQ(Le32(&b[16]), 4096u);
    EXPECT_EQ(Cc(&b[20]), "hdrl");
    EXPECT_EQ(Cc(&b[24]), "avih");
    EXPECT_EQ(Cc(&b[88]), "JUNK");
    // The JUNK fills the header list to its fixed end: 88 + 8 + 4020 = 4116, where the movi list
    // begins. Stream headers can later take its place without moving any frame.
    EXPECT_EQ(Le32(&b[92]), 4020u);
    EXPECT_EQ(Cc(&b[4116]), "LIST");
    // The size 4 covers just the word movi, so the list is empty.
    EXPECT_EQ(Le32(&b[4120]), 4u);
    EXPECT_EQ(Cc(&b[4124]), "movi");
    EXPECT_EQ(Cc(&b[4128]), "idx1");
    EXPECT_EQ(Le32(&b[4132]), 0u);
    EXPECT_TRUE(s.originOk);
}

TEST(AviWriter, OneKeyFrameOfOddSizeIsPaddedAndIndexed) {
    avisink::Sink s(kAvi);
    s.Header(0);
    Bytes data(1001, 0x11);
    BLFrameInfo f = avisink::Video(data, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_KV_H264, 0);
    ASSERT_EQ(s.Input(f), 0);
    s.Tail();
    const Bytes& b = s.Image();
    // The odd frame takes 8 + 1001 + 1 = 1010 bytes and its index entry 16, so the file grows from
    // 4136 to 5162.
    ASSERT_EQ(b.size(), 8u + 5154u);
    EXPECT_EQ(Le32(&b[4]), 5154u);
    EXPECT_EQ(Le32(&b[4120]), 1014u);
    EXPECT_EQ(Cc(&b[4128]), "00dc");
    // The chunk size is the true 1001. The padding byte is counted in the movi size, 4 + 1010 =
    // 1014, but not here or in the index.
    EXPECT_EQ(Le32(&b[4132]), 1001u);
    EXPECT_EQ(b[4136 + 1001], 0);
    const size_t idx = 4128 + 1010;
    EXPECT_EQ(Cc(&b[idx]), "idx1");
    EXPECT_EQ(Le32(&b[idx + 4]), 16u);
    EXPECT_EQ(Cc(&b[idx + 8]), "00dc");
    // 0x10 is the key frame flag of an idx1 entry. The offset after it counts from the word movi,
    // so the first chunk is at 4.
    EXPECT_EQ(Le32(&b[idx + 12]), 0x10u);
    EXPECT_EQ(Le32(&b[idx + 16]), 4u);
    EXPECT_EQ(Le32(&b[idx + 20]), 1001u);
    // The final header names the stream: one frame, H264, its buffer size.
    EXPECT_EQ(Le32(&b[24 + 8 + 16]), 1u);  // dwTotalFrames
    const size_t strh = Find(b, "strh");
    ASSERT_NE(strh, std::string::npos);
    EXPECT_EQ(Cc(&b[strh + 8]), "vids");
    EXPECT_EQ(Cc(&b[strh + 12]), "H264");
    EXPECT_EQ(Le32(&b[strh + 28]), 1u);    // dwScale
    EXPECT_EQ(Le32(&b[strh + 32]), 25u);   // dwRate
    EXPECT_EQ(Le32(&b[strh + 40]), 1u);    // dwLength
    EXPECT_EQ(Le32(&b[strh + 52]), 0u);    // dwSampleSize: video frames vary
}

TEST(AviWriter, FramesBeforeTheFirstKeyFrameAndAudioBeforeVideoAreDropped) {
    avisink::Sink s(kAvi);
    s.Header(0);
    Bytes p(500, 1), a(320, 2);
    BLFrameInfo pf = avisink::Video(p, BL_FRAME_SUB_TYPE_P, BL_ENCODE_VIDEO_KV_H264, 0);
    BLFrameInfo af = avisink::Audio(a, BL_ENCODE_AUDIO_G711A, 0, 8000);
    EXPECT_EQ(s.Input(pf), 0);
    EXPECT_EQ(s.Input(af), 0);
    // The position is still 12 + 4104 + 12 = 4128, the end of the head. The dropped frames are
    // answered with 0, so a caller can't tell from the result that nothing was written.
    EXPECT_EQ(s.end, 4128u);
    EXPECT_EQ(s.pieces, 1u);  // the head alone
}

TEST(AviWriter, RefusesOtherCodecsASecondVideoCodecAndHugeFrames) {
    avisink::Sink s(kAvi);
    s.Header(0);
    Bytes d(100, 0);
    BLFrameInfo mp2 = avisink::Audio(d, BL_ENCODE_AUDIO_MP2, 0, 48000);
    EXPECT_EQ(s.Input(mp2), BL_ERR_ENCODE_UNSUPPORT);
    BLFrameInfo svac = avisink::Video(d, 0, BL_ENCODE_VIDEO_SVAC, 0);
    EXPECT_EQ(s.Input(svac), BL_ERR_ENCODE_UNSUPPORT);
    BLFrameInfo h264 = avisink::Video(d, 0, BL_ENCODE_VIDEO_KV_H264, 0);
    // The first accepted video frame settles the codec of the file. The H.265 frame below is
    // refused for that reason, so the order of these calls matters.
    EXPECT_EQ(s.Input(h264), 0);
    BLFrameInfo hevc = avisink::Video(d, 0, BL_ENCODE_VIDEO_KV_H265, 0);
    EXPECT_EQ(s.Input(hevc), BL_ERR_ENCODE_UNSUPPORT);
    BLFrameInfo huge = h264;
    // The pointer still leads to 100 bytes, so the size has to be refused before any data is read.
    huge.frame_size = 0x80000000u;  // bit 31 of an ix## size is the key flag
    EXPECT_EQ(s.Input(huge), BL_ERR_PARAM_ERR);
}

TEST(AviWriter, AdtsHeadersAreStrippedOneChunkPerAacFrame) {
    struct Case {
        const char* name;
        bool crc;
        bool mpeg2;
        uint32_t header;
    };
    const Case cases[] = {{"mpeg4", false, false, 7}, {"mpeg2", false, true, 7}, {"crc", true, false, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        avisink::Sink s(kAvi);
        s.Header(0);
        Bytes v(10, 0);
        BLFrameInfo key = avisink::Video(v, 0, BL_ENCODE_VIDEO_KV_H264, 0);
        s.Input(key);
        Bytes two = Adts(100, c.crc, c.mpeg2);
        Bytes second = Adts(60, c.crc, c.mpeg2);
        // Two ADTS frames go in as one record, which the writer must split by the lengths in their
        // headers.
        two.insert(two.end(), second.begin(), second.end());
        BLFrameInfo a = avisink::Audio(two, BL_ENCODE_AUDIO_AAC, 0, 44100, 2);
        ASSERT_EQ(s.Input(a), 0);
        s.Tail();
        const Bytes& b = s.Image();
        // The key frame before it has 10 bytes, an even size, and takes 8 + 10 = 18.
        const size_t first = 4128 + 18;
        ASSERT_EQ(Cc(&b[first]), "01wb");
        const uint32_t n1 = 100 - c.header;
        EXPECT_EQ(Le32(&b[first + 4]), n1);
        EXPECT_EQ(b[first + 8], 0x5A);
        // Without a checksum the first chunk holds 93 bytes and gets one padding byte, so the next
        // starts 8 + 94 bytes later. With a checksum it holds 91. The leftover checksum would be
        // 0x5A like the payload, so it is the size that proves it was removed.
        const size_t next = first + 8 + n1 + (n1 & 1);
        ASSERT_EQ(Cc(&b[next]), "01wb");
        EXPECT_EQ(Le32(&b[next + 4]), 60 - c.header);
        // AudioSpecificConfig LC / 44.1 kHz / stereo; 1024 samples per chunk.
        const size_t strf = Find(b, "strf", Find(b, "auds"));
        ASSERT_NE(strf, std::string::npos);
        EXPECT_EQ(Le16(&b[strf + 8]), 0xFFu);
        // Byte 16 of the format is the number of extra bytes. The two that follow encode object
        // type 2, rate index 4 and 2 channels, which gives 0x12 0x10.
        EXPECT_EQ(Le16(&b[strf + 8 + 16]), 2u);
        EXPECT_EQ(b[strf + 8 + 18], 0x12);
        EXPECT_EQ(b[strf + 8 + 19], 0x10);
        const size_t strh = Find(b, "auds") - 8;
        EXPECT_EQ(Le32(&b[strh + 28]), 1024u);
        EXPECT_EQ(Le32(&b[strh + 32]), 44100u);
        // The length is 2 after a single input call: it counts AAC frames, not records.
        EXPECT_EQ(Le32(&b[strh + 40]), 2u);  // dwLength in AAC frames
    }
}

TEST(AviWriter, AudioStreamHeaderMatchesTheBlockAlign) {
    struct Case {
        uint32_t encode, rate, channels, bits;
        uint32_t tag, align, avg, bitsOut;
    };
    // G.711 is 8-bit whatever the record says; PCM16 stereo plays at its own speed.
    const Case cases[] = {{BL_ENCODE_AUDIO_G711A, 8000, 1, 16, 6, 1, 8000, 8},
                          {BL_ENCODE_AUDIO_G711U, 16000, 1, 16, 7, 1, 16000, 8},
                          {BL_ENCODE_PCM_MULAW, 8000, 2, 8, 7, 2, 16000, 8},
                          {BL_ENCODE_AUDIO_PCM16, 44100, 2, 16, 1, 4, 176400, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encode);
        avisink::Sink s(kAvi);
        s.Header(0);
        Bytes v(10, 0), a(800, 3);
        BLFrameInfo key = avisink::Video(v, 0, BL_ENCODE_VIDEO_KV_H264, 0);
        s.Input(key);
        BLFrameInfo af = avisink::Audio(a, c.encode, 0, c.rate, c.channels, c.bits);
        s.Input(af);
        // The same record goes in twice, so 1600 bytes make 1600 blocks for mono G.711, 800 for
        // stereo and 400 for PCM16 stereo.
        s.Input(af);
        s.Tail();
        const Bytes& b = s.Image();
        const size_t strh = Find(b, "auds") - 8;
        EXPECT_EQ(Le32(&b[strh + 28]), c.align);            // dwScale
        // Rate over scale must come out as blocks per second, and for these formats that is the
        // sample rate: 176400 / 4 = 44100.
        EXPECT_EQ(Le32(&b[strh + 32]), c.align * c.rate);   // dwRate
        EXPECT_EQ(Le32(&b[strh + 40]), 1600 / c.align);     // dwLength in blocks
        EXPECT_EQ(Le32(&b[strh + 52]), c.align);            // dwSampleSize
        // The search starts at the audio stream's own header, because the video stream has a strf
        // of its own earlier in the list.
        const size_t wf = Find(b, "strf", strh) + 8;
        EXPECT_EQ(Le16(&b[wf]), c.tag);
        EXPECT_EQ(Le16(&b[wf + 2]), c.channels);
        EXPECT_EQ(Le32(&b[wf + 4]), c.rate);
        EXPECT_EQ(Le32(&b[wf + 8]), c.avg);
        EXPECT_EQ(Le16(&b[wf + 12]), c.align);
        EXPECT_EQ(Le16(&b[wf + 14]), c.bitsOut);
    }
}

TEST(AviWriter, ExactRateAndZeroRate) {
    struct Case {
        uint32_t rate, value, denominator;
        uint32_t scale, dwRate, usPerFrame;
    };
    // An exact rate wins over the whole number: 30000 / 1001 gives 33366 microseconds with the
    // fraction cut off, and 25 / 2 gives 80000. With neither set, the writer falls back to 25
    // frames a second.
    const Case cases[] = {{30, 30000, 1001, 1001, 30000, 33366}, {12, 25, 2, 2, 25, 80000}, {0, 0, 0, 1, 25, 40000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        avisink::Sink s(kAvi);
        s.Header(0);
        Bytes v(10, 0);
        BLFrameInfo key = avisink::Video(v, 0, BL_ENCODE_VIDEO_JPEG, 0, c.rate);
        key.rate_value = static_cast<uint16_t>(c.value);
        key.rate_denominator = static_cast<uint16_t>(c.denominator);
        s.Input(key);
        s.Tail();
        const Bytes& b = s.Image();
        EXPECT_EQ(Le32(&b[32]), c.usPerFrame);
        const size_t strh = Find(b, "strh");
        EXPECT_EQ(Cc(&b[strh + 12]), "MJPG");
        EXPECT_EQ(Le32(&b[strh + 28]), c.scale);
        EXPECT_EQ(Le32(&b[strh + 32]), c.dwRate);
    }
}

// The header list has one fixed size, so whatever is added must be taken from the JUNK at its end.
// The test adds a video stream, an audio stream and the OpenDML list in turn and follows the
// remainder.
TEST(AviObjects, JunkShrinksWithEachStreamListAndOpenDml) {
    Kavro::Borlet::CAviHdrlList h;
    h.Init(12, nullptr, [](void*, uint8_t*, uint32_t, uint64_t) {}, nullptr);
    EXPECT_EQ(h.JunkSize(), 4020u);
    BLVideoInfo v = {1, BL_ENCODE_VIDEO_KV_H264, 320, 240, 25, {0}};
    h.InitVideoStreamList(&v);
    // The video list takes 1156 bytes: 12 for the list head, 64 for strh, 48 for strf and 1032 for
    // the super index slot.
    EXPECT_EQ(h.JunkSize(), 2864u);
    BLAudioInfo a = {1, BL_ENCODE_AUDIO_AAC, 2, 16, 44100, 0, {0}};
    const uint8_t asc[2] = {0x12, 0x10};
    // The result is the space used: 12 + 64 + 28 + 1032 = 1136, where the 28 include the two bytes
    // of AAC configuration.
    EXPECT_EQ(h.InitAudioStreamList(&a, asc, 2), 1136u);
    EXPECT_EQ(h.JunkSize(), 1728u);
    // The fields are the position of a standard index, its size and its frame count. The size fits
    // the count: 32 + 8 * 3 = 56. This first entry also switches the list to OpenDML, which costs
    // another 268 bytes.
    superindex_entry e = {4096, 56, 3};
    EXPECT_EQ(h.InputEntry(1, &e), 0);
    EXPECT_TRUE(h.UseOpenDML());
    EXPECT_EQ(h.JunkSize(), 1460u);
    // The image is always 4104 bytes and ends in that JUNK.
    Bytes img(h.Image(), h.Image() + CAviHdrlList::kSize);
    // A super index slot without entries is also labelled JUNK, so the search has to start behind
    // odml to find the closing one.
    const size_t junk = Find(img, "JUNK", Find(img, "odml"));
    ASSERT_NE(junk, std::string::npos);
    EXPECT_EQ(junk + 8 + 1460, CAviHdrlList::kSize);
    EXPECT_EQ(Le32(&img[Find(img, "dmlh") + 8]), 3u);  // totalcount
    BLAudioInfo none = {1, BL_ENCODE_AUDIO_G726_32, 1, 16, 8000, 0, {0}};
    Kavro::Borlet::CAviHdrlList other;
    EXPECT_EQ(other.InitAudioStreamList(&none, nullptr, 0), 0u);  // no WAVE tag: nothing set up
}

TEST(AviObjects, StandardIndexLayoutAndKeyBit) {
    CAviIxObject ix;
    ASSERT_EQ(ix.Init(1, 0x123456789ull), 0);
    // An index without entries has length 0, so there is nothing to write for a stream that had no
    // chunk in a segment.
    EXPECT_EQ(ix.GetBufferLen(), 0u);
    EXPECT_EQ(ix.Init(3, 0), BL_ERR_PARAM_ERR);
    ix.Init(1, 0x123456789ull);
    // The offsets count from the base to the data of a chunk, so the next is the last offset plus
    // its size plus 8: 12 + 500 + 8 = 520. Bit 31 of the size is a flag and must pass through
    // unchanged.
    const stdindex_entry e[3] = {{12, 500}, {520, 1000 | 0x80000000u}, {1528, 7}};
    for (const stdindex_entry& x : e) ASSERT_EQ(ix.InputEntry(&x, 8), 0);
    EXPECT_EQ(ix.InputEntry(nullptr, 8), BL_ERR_EMPTY_POINTER);
    // The rejected null entry was not counted: 32 bytes of head and three entries of 8 make 56.
    // The size field below is 8 less.
    ASSERT_EQ(ix.GetBufferLen(), 56u);
    const uint8_t* p = ix.GetBuffer();
    EXPECT_EQ(Cc(p), "ix00");
    EXPECT_EQ(Le32(p + 4), 48u);
    EXPECT_EQ(Le16(p + 8), 2u);
    EXPECT_EQ(p[10], 0);
    EXPECT_EQ(p[11], 1);
    EXPECT_EQ(Le32(p + 12), 3u);
    EXPECT_EQ(Cc(p + 16), "00dc");
    EXPECT_EQ(Le64(p + 20), 0x123456789ull);
    EXPECT_EQ(Le32(p + 32 + 8), 520u);
    EXPECT_EQ(Le32(p + 32 + 12), 1000u | 0x80000000u);
}

TEST(AviObjects, SuperIndexHoldsSixtyTwoEntriesInItsSlot) {
    CAviIndxObject indx;
    indx.Init(Kavro::Borlet::AviFourcc("00dc"));
    // While it is empty the slot is labelled JUNK, so readers skip it. The first entry turns it
    // into indx, with no change of size that could move what follows.
    EXPECT_EQ(Cc(indx.GetBuffer()), "JUNK");
    for (uint32_t i = 0; i < 62; ++i) {
        superindex_entry e = {0x100000000ull * i, 32 + 8 * i, i};
        ASSERT_EQ(indx.InputEntry(&e, 16), 0) << i;
    }
    EXPECT_TRUE(indx.IsFull());
    superindex_entry more = {1, 2, 3};
    // The entries end at 32 + 16 * 62 = 1024, and one more would need 1040 bytes in a slot of
    // 1032. The refusal must leave the count at 62.
    EXPECT_NE(indx.InputEntry(&more, 16), 0);
    EXPECT_EQ(indx.GetEntryCount(), 62u);
    EXPECT_EQ(indx.GetBufferLen(), 1032u);
    const uint8_t* p = indx.GetBuffer();
    EXPECT_EQ(Cc(p), "indx");
    EXPECT_EQ(Le32(p + 4), 1024u);
    EXPECT_EQ(Le32(p + 12), 62u);
    EXPECT_EQ(Le64(p + 32 + 16 * 61), 0x100000000ull * 61);
    EXPECT_EQ(Le32(p + 32 + 16 * 61 + 12), 61u);
}

TEST(AviWriter, PastOneGibContinuesInAvixSegmentsIndexedByTheSuperIndex) {
    ZeroArea zero(600u << 20);
    ASSERT_NE(zero.p, MAP_FAILED);
    avisink::Sink s(kAvi, 1 << 16);
    s.Header(0);
    Bytes a(320, 0xD5);
    for (int i = 0; i < 8; ++i) {  // 8 x 500 MB with audio between: three segments
        BLFrameInfo f = BigFrame(zero.p, 500u << 20, i % 2 == 0 ? 0 : 1);
        // Every second frame here is not a key frame, so the record is switched from JPEG to
        // H.264.
        f.frame_encode = BL_ENCODE_VIDEO_KV_H264;
        ASSERT_EQ(s.Input(f), 0);
        BLFrameInfo af = avisink::Audio(a, BL_ENCODE_AUDIO_G711A, 0, 8000);
        ASSERT_EQ(s.Input(af), 0);
    }
    ASSERT_EQ(s.Tail(), 0);
    // First segment: three frames pass 1 GiB, then ix00, ix01, idx1.
    const Bytes riff = s.At(0, 12);
    ASSERT_EQ(riff.size(), 12u);
    // A RIFF size leaves out 8 bytes, so this is the first byte behind the segment, where the next
    // RIFF has to start.
    const uint64_t first = 8 + Le32(&riff[4]);
    const Bytes avix = s.At(first, 24);
    ASSERT_EQ(avix.size(), 24u);
    EXPECT_EQ(Cc(&avix[0]), "RIFF");
    EXPECT_EQ(Cc(&avix[8]), "AVIX");
    EXPECT_EQ(Cc(&avix[20]), "movi");
    // The idx1 is the last chunk of the first segment, so it is found by counting back its head of
    // 8 bytes and five entries of 16.
    const Bytes idx1 = s.At(first - (8 + 16 * 5), 8);
    ASSERT_EQ(idx1.size(), 8u);
    EXPECT_EQ(Cc(&idx1[0]), "idx1");
    EXPECT_EQ(Le32(&idx1[4]), 16u * 5);  // three frames pass 1 GiB, two audio chunks between
    const Bytes hdrl = s.At(12, CAviHdrlList::kSize);
    ASSERT_EQ(hdrl.size(), CAviHdrlList::kSize);
    const size_t vindx = Find(hdrl, "indx");
    ASSERT_NE(vindx, std::string::npos);
    const uint32_t segments = Le32(&hdrl[vindx + 12]);
    // Eight frames are split 3 + 3 + 2, since 1500 MiB is the first total above 1 GiB.
    EXPECT_EQ(segments, 3u);
    uint32_t frames = 0;
    for (uint32_t i = 0; i < segments; ++i) {
        const uint8_t* e = &hdrl[vindx + 32 + 16 * i];
        const Bytes ix = s.At(Le64(e), 32);
        ASSERT_EQ(ix.size(), 32u) << i;
        EXPECT_EQ(Cc(&ix[0]), "ix00");
        // The size named in the super index must match the standard index it points to: 32 bytes
        // and 8 for each of its frames.
        EXPECT_EQ(Le32(e + 8), 32 + 8 * Le32(e + 12));
        frames += Le32(e + 12);
    }
    EXPECT_EQ(frames, 8u);
    EXPECT_EQ(Le32(&hdrl[Find(hdrl, "dmlh") + 8]), 8u);
    // This is 2 more than with AAC, because the G.711 format has no configuration bytes.
    EXPECT_EQ(Le32(&hdrl[Find(hdrl, "JUNK", Find(hdrl, "odml")) + 4]), 1462u);
}

TEST(AviWriter, RefusesFramesOnceTheSuperIndexIsFull) {
    // One byte over 1 GiB makes every frame fill a segment alone, so the 62 entries of the super
    // index are used up by 62 frames.
    const uint32_t size = 0x40000001u;
    ZeroArea zero(size);
    ASSERT_NE(zero.p, MAP_FAILED);
    avisink::Sink s(kAvi, 1 << 16);
    s.Header(0);
    int refusedAt = -1;
    // The limit of 64 ends the loop even if no frame is refused, and refusedAt then stays -1 and
    // fails the check below.
    for (int i = 0; i < 64 && refusedAt < 0; ++i) {
        BLFrameInfo f = BigFrame(zero.p, size, 0);
        const int32_t rc = s.Input(f);
        if (rc != 0) {
            EXPECT_EQ(rc, BL_ERR_PARAM_ERR);
            refusedAt = i;
        }
    }
    EXPECT_EQ(refusedAt, 62);
    // A refused frame must not spoil the file: the tail still succeeds, and both counts stay at
    // the 62 frames that were accepted.
    ASSERT_EQ(s.Tail(), 0);
    const Bytes hdrl = s.At(12, CAviHdrlList::kSize);
    ASSERT_EQ(hdrl.size(), CAviHdrlList::kSize);
    EXPECT_EQ(Le32(&hdrl[Find(hdrl, "indx") + 12]), 62u);
    EXPECT_EQ(Le32(&hdrl[Find(hdrl, "dmlh") + 8]), 62u);
    EXPECT_GT(s.end, 62ull << 30);
}
