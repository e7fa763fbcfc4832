// The KAV writer, checked by a walker written from the frame format: head byte sum, tag,
// lengths, tail, and every extension entry by its tag's length rule.

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Borlet/Borlet.h"
#include "TestUtil.h"
#include "tool/Aes.h"

namespace {

// ---------------------------------------------------------------------------------------
// Walker
// ---------------------------------------------------------------------------------------

struct KavEntry {
    uint8_t tag = 0;
    std::vector<uint8_t> bytes;  // the whole entry, tag included
};

// One parsed frame: a 24-byte head, the extension area, the payload and an 8-byte tail. length
// covers the whole frame, so it is at least 32, and payload holds the bytes as written, encrypted
// or not.
struct KavFrame {
    uint8_t type = 0, sub = 0, channel = 0, subSeq = 0;
    uint32_t seq = 0;
    int32_t length = 0;
    uint32_t date = 0;
    uint16_t stamp = 0;
    std::vector<KavEntry> entries;
    std::vector<uint8_t> payload;

    // Stream order and duplicates are kept, so comparing the result pins the order in which the
    // writer emits its entries as well as their presence.
    std::vector<uint8_t> Tags() const {
        std::vector<uint8_t> t;
        for (const auto& e : entries) t.push_back(e.tag);
        return t;
    }
    // Answers the first entry with the tag, or nullptr. The pointer leads into entries and is good
    // only while this frame lives unchanged.
    const KavEntry* Find(uint8_t tag) const {
        for (const auto& e : entries)
            if (e.tag == tag) return &e;
        return nullptr;
    }
};

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Length of the entry at p with `left` bytes left in the area; 0 when it cannot be told.
size_t EntryLength(const uint8_t* p, size_t left) {
    // The caller must pass left >= 1. The answer may still exceed left, as only the bytes needed
    // to work out the length are checked here; Walk does the comparison with the area.
    const uint8_t tag = p[0];
    switch (tag) {
    case 0x82: case 0x88: case 0x8A: case 0x8C: case 0x91: case 0x92: case 0x93: case 0x95: case 0x9A: case 0x9B:
        return 8;
    case 0x99:
        if (left < 3) return 0;
        // The two count bytes give the number of 16-byte blocks after an 8-byte start. A 2 x 3
        // split takes 8 + 16 x 6 = 104 bytes.
        return 8 + 16u * p[1] * p[2];
    default:
        if (tag >= 0xB0) {
            if (left < 2) return 0;
            // These entries carry their own length, which counts the tag and the length byte:
            // 0xB1, 7, "HELLO". A length below 3 stands for a plain 4-byte entry, which also keeps
            // the walk moving forward.
            return p[1] < 3 ? 4 : p[1];
        }
        return 4;
    }
}

// Walks a byte stream of KAV frames; answers an empty text or what is wrong.
std::string Walk(const std::vector<uint8_t>& s, std::vector<KavFrame>* out) {
    // Parsing stops at the first fault, and frames completed before it stay in out. A caller that
    // ignores the text may therefore be looking at a partial list.
    size_t pos = 0;
    while (pos < s.size()) {
        // 24 bytes of head and 8 of tail make 32, the size of a frame with no entries and no
        // payload. With less left, the fixed offsets below would read past the buffer.
        if (s.size() - pos < 32) return "short frame at " + std::to_string(pos);
        const uint8_t* h = s.data() + pos;
        if (std::memcmp(h, "KVAV", 4) != 0) return "no KVAV at " + std::to_string(pos);
        uint8_t sum = 0;
        // Byte 23 holds the sum of the 23 bytes before it, modulo 256, so it also covers the frame
        // length and the extension length. The mark "KVAV" alone adds 312, which leaves 56.
        for (int i = 0; i < 23; ++i) sum = static_cast<uint8_t>(sum + h[i]);
        if (sum != h[23]) return "head sum";
        KavFrame f;
        f.type = h[4];
        f.sub = h[5];
        f.channel = h[6];
        f.subSeq = h[7];
        f.seq = Le32(h + 8);
        f.length = static_cast<int32_t>(Le32(h + 12));
        f.date = Le32(h + 16);
        f.stamp = Le16(h + 20);
        const size_t ext = h[22];
        // The lower bound comes first so that a negative length is rejected before the cast to
        // size_t. The upper bound keeps the tail pointer inside the stream.
        if (f.length < 32 || static_cast<size_t>(f.length) > s.size() - pos) return "frame length";
        // This keeps the end of the extension area at or before the tail. Otherwise the payload
        // range taken below would run backwards.
        if (ext + 32 > static_cast<size_t>(f.length)) return "extension length";
        const uint8_t* t = h + f.length - 8;
        if (std::memcmp(t, "kvav", 4) != 0) return "no kvav tail";
        if (static_cast<int32_t>(Le32(t + 4)) != f.length) return "tail length";
        size_t e = 0;
        // The entries have to fill the area exactly: a step past the end is an error, so the loop
        // can only finish with e equal to ext.
        while (e < ext) {
            const size_t n = EntryLength(h + 24 + e, ext - e);
            if (n == 0 || e + n > ext) return "entry 0x" + std::to_string(h[24 + e]) + " overruns the area";
            f.entries.push_back(KavEntry{h[24 + e], std::vector<uint8_t>(h + 24 + e, h + 24 + e + n)});
            e += n;
        }
        f.payload.assign(h + 24 + ext, t);
        out->push_back(f);
        pos += static_cast<size_t>(f.length);
    }
    return "";
}

// Six bits each for second and minute, five each for hour and day, four for the month and the rest
// for years since 2000. For 2023-11-14 22:13:20 the fields are 20, 13, 22, 14, 11 and 23. tm_mon
// starts at 0 and tm_year at 1900, hence + 1 and - 100.
uint32_t PackedLocal(time_t t) {
    struct tm lt;
    localtime_r(&t, &lt);
    return static_cast<uint32_t>(lt.tm_sec) | (static_cast<uint32_t>(lt.tm_min) << 6) |
           (static_cast<uint32_t>(lt.tm_hour) << 12) | (static_cast<uint32_t>(lt.tm_mday) << 17) |
           (static_cast<uint32_t>(lt.tm_mon + 1) << 22) | (static_cast<uint32_t>(lt.tm_year - 100) << 26);
}

// Adds the payload as little-endian 32-bit words, wrapping on overflow, with a short last word
// padded by zeros. The bytes 1, 2, 3, 4, 5 give 0x04030201 + 5 = 0x04030206.
uint32_t Sum32(const std::vector<uint8_t>& p) {
    uint32_t s = 0;
    for (size_t i = 0; i < p.size(); ++i) s += static_cast<uint32_t>(p[i]) << (8 * (i % 4));
    return s;
}

// The same words as in Sum32, combined by exclusive or: 1, 2, 3, 4, 5 give 0x04030201 ^ 5 =
// 0x04030204.
uint32_t Xor32(const std::vector<uint8_t>& p) {
    uint32_t s = 0;
    for (size_t i = 0; i < p.size(); ++i) s ^= static_cast<uint32_t>(p[i]) << (8 * (i % 4));
    return s;
}

// ---------------------------------------------------------------------------------------
// Driving a writer
// ---------------------------------------------------------------------------------------

struct Writer {
    BL_HANDLE h = nullptr;
    std::vector<uint8_t> stream;
    std::vector<BLOutputInfo> infos;
    int pieces = 0;

    static void Cb(BLOutputData* d, BLOutputInfo* info, void* user) {
        Writer* w = static_cast<Writer*>(user);
        // The bytes are copied during the callback and joined, so Walk sees one continuous stream
        // however the writer cuts it. The info record is copied too and shares its index with the
        // piece.
        w->stream.insert(w->stream.end(), d->data_pointer, d->data_pointer + d->data_size);
        w->infos.push_back(*info);
        ++w->pieces;
    }
    explicit Writer(uint32_t type = BL_STREAM_TYPE_KAV) {
        BLCreateParam p;
        std::memset(&p, 0, sizeof p);
        p.struct_size = sizeof p;
        // The callback finds its way back through this address, so a Writer must stay where it was
        // built. A copy would leave the callback filling the old object and would destroy the
        // handle twice.
        p.user = this;
        p.bl_datacbEx = Cb;
        h = BL_CreateHandle(type, &p);
    }
    ~Writer() { BL_DestroyHandle(h); }
    // This step is optional: many tests feed frames straight away and get the default behaviour.
    // Fields without an argument here stay zero.
    int32_t Header(uint8_t checkType, uint8_t noCheck = 0, uint32_t systemTime = 0, uint8_t osd = 0, uint8_t osdLen = 0) {
        BLHeaderInfo hi;
        std::memset(&hi, 0, sizeof hi);
        hi.struct_size = sizeof hi;
        hi.nExtHeaderDataCheckType = checkType;
        hi.nUnableExtHeaderDataCheck = noCheck;
        hi.use_system_time = systemTime;
        hi.TevikOsdCreated = osd;
        hi.nTevikOSDLen = osdLen;
        return BL_CreateHeader(h, &hi);
    }
    // Walks the complete stream again on each call. A format fault is recorded as a test failure
    // but the frames found so far still come back, so callers assert the count before indexing.
    std::vector<KavFrame> Frames() {
        std::vector<KavFrame> f;
        const std::string err = Walk(stream, &f);
        EXPECT_EQ(err, "");
        return f;
    }
};

// f.frame_pointer leads into this object's own payload. A move takes the buffer along and keeps
// the pointer good, which is why the factories can return by value; a copy still points at the
// source's buffer and must be set again.
struct Frame {
    std::vector<uint8_t> payload;
    BLFrameInfo f;
    explicit Frame(size_t size = 48, uint8_t seed = 1) : payload(size) {
        // The pattern wraps at 256 and depends on the seed, which differs between video, audio and
        // data. Seed 1 starts 1, 14, 27, so a shifted or swapped payload is noticed.
        for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(seed + i * 13);
        std::memset(&f, 0, sizeof f);
        f.struct_size = sizeof f;
        f.frame_pointer = payload.data();
        f.frame_size = static_cast<uint32_t>(size);
        // A calendar time in seconds since 1970. Tests that need a relative time or the system
        // clock overwrite it.
        f.frame_data = 1700000000;
    }
    static Frame Video(uint32_t sub, uint32_t w = 704, uint32_t h = 576, uint32_t rate = 25, size_t size = 48) {
        Frame fr(size);
        fr.f.frame_type = BL_FRAME_TYPE_VIDEO;
        fr.f.frame_sub_type = sub;
        fr.f.frame_encode = BL_ENCODE_VIDEO_KV_H264;
        fr.f.width = w;
        fr.f.heigth = h;
        fr.f.frame_rate = rate;
        return fr;
    }
    static Frame Audio(uint32_t encode, uint32_t rate, uint32_t bitRate, size_t size) {
        Frame fr(size, 7);
        fr.f.frame_type = BL_FRAME_TYPE_AUDIO;
        fr.f.frame_encode = encode;
        fr.f.sample_rate = rate;
        fr.f.channels = 1;
        fr.f.bit_per_sample = 16;
        fr.f.bit_rate = bitRate;
        return fr;
    }
    static Frame Data(uint32_t sub, size_t size) {
        Frame fr(size, 3);
        fr.f.frame_type = BL_FRAME_TYPE_EXT;
        fr.f.frame_sub_type = sub;
        return fr;
    }
};

// Taking ints lets a brace list mix characters, constants and computed values without narrowing
// errors; only the low 8 bits of each are kept.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
}

std::vector<uint8_t> CheckEntry(uint32_t value, uint8_t kind) {
    // The casts to int are required, since an unsigned value in a list of ints would be a
    // narrowing conversion. The check value is stored low byte first, and the last byte tells
    // which check was used.
    return Bytes({0x88, static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF), static_cast<int>(value >> 24), 0, 0, kind});
}

// ---------------------------------------------------------------------------------------
// Tests
// ---------------------------------------------------------------------------------------

TEST(KavWriter, VideoFramesLayoutClockAndInfo) {
    Writer w;
    Frame key = Frame::Video(BL_FRAME_SUB_TYPE_I, 1920, 1080, 25);
    Frame p1 = Frame::Video(BL_FRAME_SUB_TYPE_P, 1920, 1080, 25);
    Frame p2 = Frame::Video(BL_FRAME_SUB_TYPE_P, 1920, 1080, 25, 5);  // odd size: trailing check word
    ASSERT_EQ(BL_InputFrame(w.h, &key.f), BL_ERR_NOERR);
    ASSERT_EQ(BL_InputFrame(w.h, &p1.f), BL_ERR_NOERR);
    ASSERT_EQ(BL_InputFrame(w.h, &p2.f), BL_ERR_NOERR);
    EXPECT_EQ(w.pieces, 3) << "one piece per frame";
    std::vector<KavFrame> f = w.Frames();
    ASSERT_EQ(f.size(), 3u);

    EXPECT_EQ(f[0].type, 0xFD);
    EXPECT_EQ(f[1].type, 0xFC);
    EXPECT_EQ(f[0].channel, 1);
    // No sequence number is given, so counting starts at 1, and the clock advances by 1000 / 25 =
    // 40 ms per frame from 0.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f[i].seq, static_cast<uint32_t>(i + 1));
        EXPECT_EQ(f[i].stamp, 40 * i) << "25 fps without time stamps";
        EXPECT_EQ(f[i].date, PackedLocal(1700000000));
    }
    ASSERT_EQ(f[0].Tags(), Bytes({0x80, 0x81, 0x88}));
    // Width and height are stored in units of 8 pixels: 1920 / 8 = 240 and 1080 / 8 = 135.
    EXPECT_EQ(f[0].entries[0].bytes, Bytes({0x80, 2, 240, 135}));
    EXPECT_EQ(f[0].entries[1].bytes, Bytes({0x81, 0, 8, 25}));
    EXPECT_EQ(f[0].entries[2].bytes, CheckEntry(Sum32(key.payload), 0));
    EXPECT_EQ(f[0].payload, key.payload);
    // Picture size and rate are not repeated on a P frame while the rate is unchanged, leaving
    // only the check entry.
    EXPECT_EQ(f[1].Tags(), Bytes({0x88}));
    EXPECT_EQ(f[2].entries[0].bytes, CheckEntry(Sum32(p2.payload), 0));
    EXPECT_EQ(f[2].payload, p2.payload);

    ASSERT_EQ(w.infos.size(), 3u);
    const BLOutputInfo& info = w.infos[1];
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.frame_type, 1);
    EXPECT_EQ(info.frame_subtype, 1);
    EXPECT_EQ(info.u.video.bVideo, 1);
    EXPECT_EQ(info.u.video.videoencode, BL_ENCODE_VIDEO_KV_H264);
    EXPECT_EQ(info.u.video.width, 1920);
    EXPECT_EQ(info.u.video.height, 1080);
    EXPECT_EQ(info.u.video.framerate, 25);
    // The record passes on the caller's missing time as 0, although the head of this same frame
    // carries the derived stamp 40.
    EXPECT_EQ(info.pts, 0);
    EXPECT_EQ(info.dts, 0);
}

TEST(KavWriter, PictureSizeEntries) {
    struct Case {
        uint32_t w, h, lace;
        std::vector<uint8_t> entry;
    };
    // The short entry 0x80 needs both sides to be multiples of 8 whose eighth fits one byte. 2560
    // / 8 = 320 is too large and 722 is no multiple of 8, so both use 0x82 with 16-bit values:
    // 0x0A00 is 2560 and 0x02D2 is 722. deinter_lace 0, 1 and 2 come out as 2, 1 and 0.
    const Case cases[] = {
        {1920, 1080, 0, Bytes({0x80, 2, 240, 135})},
        {704, 576, 1, Bytes({0x80, 1, 88, 72})},
        {2560, 1440, 0, Bytes({0x82, 2, 0, 0, 0x00, 0x0A, 0xA0, 0x05})},
        {1280, 722, 2, Bytes({0x82, 0, 0, 0, 0x00, 0x05, 0xD2, 0x02})},
    };
    for (const Case& c : cases) {
        Writer w;
        Frame key = Frame::Video(0, c.w, c.h);
        key.f.deinter_lace = c.lace;
        ASSERT_EQ(BL_InputFrame(w.h, &key.f), BL_ERR_NOERR);
        std::vector<KavFrame> f = w.Frames();
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].entries[0].bytes, c.entry) << c.w << "x" << c.h;
    }
}

TEST(KavWriter, FrameKindsAndRateChanges) {
    Writer w;
    struct Step {
        uint32_t sub, encode, rate;
        uint8_t type, headSub;
        std::vector<uint8_t> tags;
        int rateByte;  // the rate entry 0x81 must carry, -1 for none
    };
    // One writer takes the steps in order, so each row depends on the rate left by the rows before
    // it. The second row repeats 25 and gets no rate entry, the third changes to 30 and gets one.
    // Inserting or moving a row can change the tags expected after it.
    const Step steps[] = {
        {0, 4, 25, 0xFD, 0, Bytes({0x80, 0x81, 0x88}), 25},
        {1, 4, 25, 0xFC, 0, Bytes({0x88}), -1},
        {1, 4, 30, 0xFC, 0, Bytes({0x81, 0x88}), 30},       // only the rate entry
        {2, 4, 12, 0xFE, 0, Bytes({0x81, 0x88}), 12},
        {19, 4, 20, 0xFC, 1, Bytes({0x80, 0x81, 0x88}), 20},  // smart P: own rate
        {18, 4, 15, 0xFD, 1, Bytes({0x80, 0x81, 0x88}), 15},
        {20, 4, 15, 0xFD, 2, Bytes({0x80, 0x81, 0x88}), 15},
        {8, 3, 5, 0xFB, 0, Bytes({0x80, 0x81, 0x88}), 5},    // JPEG picture
        {1, 3, 5, 0xFB, 0, Bytes({0x80, 0x81, 0x88}), 5},    // JPEG of any subtype
    };
    for (const Step& s : steps) {
        Frame fr = Frame::Video(s.sub, 704, 576, s.rate);
        fr.f.frame_encode = s.encode;
        ASSERT_EQ(BL_InputFrame(w.h, &fr.f), BL_ERR_NOERR) << s.sub;
    }
    std::vector<KavFrame> f = w.Frames();
    ASSERT_EQ(f.size(), sizeof steps / sizeof steps[0]);
    for (size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(f[i].type, steps[i].type) << i;
        EXPECT_EQ(f[i].sub, steps[i].headSub) << i;
        EXPECT_EQ(f[i].Tags(), steps[i].tags) << i;
        const KavEntry* rate = f[i].Find(0x81);
        // Rows with -1 need no check here, as the comparison of tags has already shown that the
        // rate entry is absent.
        if (steps[i].rateByte >= 0) {
            ASSERT_NE(rate, nullptr) << i;
            EXPECT_EQ(rate->bytes[3], steps[i].rateByte) << i;
        }
    }
    EXPECT_EQ(f.back().Find(0x81)->bytes[2], 5) << "JPEG codec code";
}

TEST(KavWriter, RefusedFrames) {
    // The writer never gets an acceptable key frame in this test, so the first P frame has no
    // picture to build on. The later frames each break one other rule.
    Writer w;
    Frame p = Frame::Video(BL_FRAME_SUB_TYPE_P);
    EXPECT_EQ(BL_InputFrame(w.h, &p.f), BL_ERR_PARAM_ERR) << "video before the first key frame";
    Frame h264std = Frame::Video(0);
    h264std.f.frame_encode = BL_ENCODE_VIDEO_STD_H264;
    EXPECT_EQ(BL_InputFrame(w.h, &h264std.f), BL_ERR_ENCODE_UNSUPPORT);
    Frame noAudioCodec = Frame::Audio(0, 8000, 0, 10);
    EXPECT_EQ(BL_InputFrame(w.h, &noAudioCodec.f), BL_ERR_ENCODE_UNSUPPORT);
    Frame unknown = Frame::Data(0, 10);
    unknown.f.frame_type = 4;
    EXPECT_EQ(BL_InputFrame(w.h, &unknown.f), BL_ERR_ENCODE_UNSUPPORT);
    Frame empty = Frame::Video(0);
    empty.f.frame_size = 0;
    EXPECT_EQ(BL_InputFrame(w.h, &empty.f), BL_ERR_PARAM_ERR);
    Frame nullData = Frame::Data(0, 10);
    nullData.f.frame_pointer = nullptr;
    EXPECT_EQ(BL_InputFrame(w.h, &nullData.f), BL_ERR_PARAM_ERR);
    Frame nullAudio = Frame::Audio(14, 8000, 0, 10);
    nullAudio.f.frame_pointer = nullptr;
    EXPECT_EQ(BL_InputFrame(w.h, &nullAudio.f), BL_ERR_PARAM_ERR);
    // A refusal must come before any output; a head without its frame would make the rest of the
    // stream unreadable.
    EXPECT_EQ(w.pieces, 0);
}

TEST(KavWriter, AudioEntriesAndDerivedClock) {
    Writer w;
    // 320 one-byte samples at 8000 Hz last 40 ms, which is the stamp of the next frame. The 16
    // bits per sample set by the helper do not enter into it.
    Frame mulaw = Frame::Audio(BL_ENCODE_AUDIO_G711U, 8000, 64000, 320);
    ASSERT_EQ(BL_InputFrame(w.h, &mulaw.f), BL_ERR_NOERR);
    // 100 bytes of 16-bit mono PCM at 8 kHz last 6.25 ms: the fractions are carried.
    for (int i = 0; i < 6; ++i) {
        Frame pcm = Frame::Audio(BL_ENCODE_AUDIO_PCM16, 8000, 0, 100);
        ASSERT_EQ(BL_InputFrame(w.h, &pcm.f), BL_ERR_NOERR);
    }
    Frame stamped = Frame::Audio(BL_ENCODE_AUDIO_G711A, 44100, 0, 100);
    // A time and a number given by the caller replace the derived ones, and numbering continues
    // from there: 77 is followed by 78.
    stamped.f.frame_time = 12345;
    stamped.f.frame_seq = 77;
    ASSERT_EQ(BL_InputFrame(w.h, &stamped.f), BL_ERR_NOERR);
    Frame next = Frame::Audio(BL_ENCODE_AUDIO_G711A, 12345, 0, 100);  // a rate outside the table
    ASSERT_EQ(BL_InputFrame(w.h, &next.f), BL_ERR_NOERR);

    std::vector<KavFrame> f = w.Frames();
    ASSERT_EQ(f.size(), 9u);
    EXPECT_EQ(f[0].type, 0xF0);
    EXPECT_EQ(f[0].Tags(), Bytes({0x83, 0x8C, 0x88}));
    EXPECT_EQ(f[0].entries[0].bytes, Bytes({0x83, 1, 10, 2}));
    EXPECT_EQ(f[0].entries[1].bytes, Bytes({0x8C, 8, 1, 10, 2, 10, 0, 0}));
    // The seventh frame stands at 40 + 5 x 6.25 = 71.25 ms and is stamped 71. Dropping the
    // fraction at each frame would give 70.
    const uint16_t want[] = {0, 40, 46, 52, 58, 64, 71};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(f[i].stamp, want[i]) << i;
    for (int i = 0; i < 7; ++i) EXPECT_EQ(f[i].seq, static_cast<uint32_t>(i + 1));
    EXPECT_EQ(f[7].stamp, 12345);
    EXPECT_EQ(f[7].seq, 77u);
    EXPECT_EQ(f[7].entries[0].bytes, Bytes({0x83, 1, 14, 8}));
    EXPECT_EQ(f[8].seq, 78u);
    // The last byte is a code for the sample rate: 2 for 8000 and 8 for 44100 above. A rate
    // without a code is written as 0 and the frame is still accepted.
    EXPECT_EQ(f[8].entries[0].bytes, Bytes({0x83, 1, 14, 0}));

    const BLOutputInfo& info = w.infos[0];
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.frame_type, 2);
    EXPECT_EQ(info.u.audio.bAudio, 1);
    EXPECT_EQ(info.u.audio.audioencode, BL_ENCODE_AUDIO_G711U);
    EXPECT_EQ(info.u.audio.samplerate, 8000);
    EXPECT_EQ(info.u.audio.channels, 1);
    EXPECT_EQ(info.u.audio.sampledepth, 16);
    EXPECT_EQ(info.u.audio.bitrate, 64000);
}

TEST(KavWriter, DataFramesAndWatermarks) {
    Writer w;
    Frame key = Frame::Video(0);
    Frame p = Frame::Video(1);
    ASSERT_EQ(BL_InputFrame(w.h, &key.f), BL_ERR_NOERR);
    ASSERT_EQ(BL_InputFrame(w.h, &p.f), BL_ERR_NOERR);  // derived stamp 40

    Frame text = Frame::Data(BL_FRAME_SUB_TYPE_WATERMARK_TEXT, 100);
    // A watermark is wrapped in 12 extra bytes, so 4084 bytes make exactly 4096, the largest that
    // is written. One more byte and the frame is dropped.
    Frame jpeg = Frame::Data(BL_FRAME_SUB_TYPE_WATERMARK_JPEG, 4084);
    Frame tooBig = Frame::Data(BL_FRAME_SUB_TYPE_WATERMARK_BMP, 4085);
    ASSERT_EQ(BL_InputFrame(w.h, &text.f), BL_ERR_NOERR);
    ASSERT_EQ(BL_InputFrame(w.h, &jpeg.f), BL_ERR_NOERR);
    const int before = w.pieces;
    // The call still answers success, so a caller cannot tell from the code that nothing was
    // written.
    EXPECT_EQ(BL_InputFrame(w.h, &tooBig.f), BL_ERR_NOERR);
    EXPECT_EQ(w.pieces, before) << "an oversized watermark is dropped";

    struct Sub {
        uint32_t in;
        uint8_t head;
    };
    // Input subtypes 7 and 11 map to 5 and 15 in the head; the other values tried here become 0
    // instead of being refused.
    const Sub subs[] = {{7, 5}, {11, 15}, {15, 0}, {0, 0}, {30, 0}};
    for (const Sub& s : subs) {
        Frame d = Frame::Data(s.in, 20);
        ASSERT_EQ(BL_InputFrame(w.h, &d.f), BL_ERR_NOERR);
    }
    std::vector<KavFrame> f = w.Frames();
    ASSERT_EQ(f.size(), 2u + 2u + 5u);

    const KavFrame& t = f[2];
    EXPECT_EQ(t.type, 0xF1);
    EXPECT_EQ(t.sub, 6);
    ASSERT_EQ(t.payload.size(), 112u);
    EXPECT_EQ(std::string(t.payload.begin(), t.payload.begin() + 4), "TEXT");
    // This CRC covers the caller's 100 bytes alone, while the 0x88 entry below covers the 112
    // bytes that include the wrapping. A change to the wrapping affects only the second.
    EXPECT_EQ(Le32(t.payload.data() + 4), testutil::Crc32(text.payload.data(), 100));
    EXPECT_EQ(Le32(t.payload.data() + 8), 100u);
    EXPECT_TRUE(std::equal(text.payload.begin(), text.payload.end(), t.payload.begin() + 12));
    EXPECT_EQ(t.Find(0x88)->bytes, CheckEntry(Sum32(t.payload), 0)) << "check over the wrapped payload";
    EXPECT_EQ(t.stamp, 40) << "data frames take the last derived video stamp";
    // Data frames are numbered on their own: two video frames went before, yet the first watermark
    // gets 1.
    EXPECT_EQ(t.seq, 1u);
    EXPECT_EQ(text.f.frame_size, 100u) << "the caller's record is not changed";
    EXPECT_EQ(std::string(f[3].payload.begin(), f[3].payload.begin() + 4), "JPEG");
    EXPECT_EQ(f[3].payload.size(), 4096u);
    EXPECT_EQ(f[3].seq, 2u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(f[4 + i].sub, subs[i].head) << subs[i].in;
        EXPECT_EQ(f[4 + i].payload.size(), 20u);
    }
    EXPECT_EQ(w.infos[2].valid, 0) << "data frames are described as no frame";
}

TEST(KavWriter, ExtensionEntriesOfEveryKind) {
    Writer w;
    BLBlockInfo blocks[16];
    // The records are later compared byte for byte with the stream, so the layout of BLBlockInfo
    // is the wire layout: 96 bytes for six blocks, 16 each.
    for (int i = 0; i < 16; ++i) blocks[i] = BLBlockInfo{static_cast<int16_t>(i), 2, 3, 4, 1000 + i, 0};
    const char osd[] = "HELLO";

    Frame key = Frame::Video(0, 704, 576, 25);
    key.f.fisheye_Style = 3;
    key.f.fisheye_Mode = 2;
    key.f.fisheye_CircleX = 0x0102;
    key.f.fisheye_CircleY = 0x0304;
    key.f.fisheye_Radius = 0x0506;
    key.f.split_info.flag = 1;
    key.f.split_info.block_n = 2;
    key.f.split_info.block_m = 3;
    key.f.split_info.pblock = blocks;
    key.f.rotation_angle = 0x15A;  // only the low byte is carried
    key.f.company_type = 0x1234;
    key.f.tpstream_header_length = 40;
    key.f.channel_count = 2;
    key.f.channel_id = 1;
    key.f.allLevels = 3;
    key.f.levelOrder = 2;
    key.f.nOSDLen = 5;
    key.f.pOSDData = reinterpret_cast<uint8_t*>(const_cast<char*>(osd));
    ASSERT_EQ(BL_InputFrame(w.h, &key.f), BL_ERR_NOERR);

    Frame p = Frame::Video(1, 704, 576, 25);
    p.f.rotation_angle = 90;  // rotation rides on I frames only
    ASSERT_EQ(BL_InputFrame(w.h, &p.f), BL_ERR_NOERR);

    Frame key2 = Frame::Video(0, 704, 576, 25);  // the OSD persists
    // The entry would need 8 + 16 x 16 = 264 bytes, more than the 255 that the one-byte area
    // length in the head can express. The frame itself still goes out.
    key2.f.split_info.flag = 1;                  // 4 x 4 blocks do not fit: left out
    key2.f.split_info.block_n = 4;
    key2.f.split_info.block_m = 4;
    key2.f.split_info.pblock = blocks;
    key2.f.channel_count = 1;  // a single channel gets no entry
    key2.f.rotation_angle = 180;
    ASSERT_EQ(BL_InputFrame(w.h, &key2.f), BL_ERR_NOERR);

    std::vector<KavFrame> f = w.Frames();
    ASSERT_EQ(f.size(), 3u);
    // The order is part of the expectation, with the payload check in the middle and the OSD last.
    // The lengths add up to 163 bytes, so here no entry is left out for lack of room.
    EXPECT_EQ(f[0].Tags(), Bytes({0x80, 0x81, 0x91, 0x9A, 0x88, 0x99, 0x8B, 0x92, 0x96, 0x94, 0xB1}));
    EXPECT_EQ(f[0].Find(0x91)->bytes, Bytes({0x91, 0, 0, 3, 0, 0, 0, 0}));
    EXPECT_EQ(f[0].Find(0x9A)->bytes, Bytes({0x9A, 2, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05}));
    const KavEntry* split = f[0].Find(0x99);
    ASSERT_EQ(split->bytes.size(), 104u);
    // After the tag and the two counts come width and height, low byte first: 0x02C0 is 704 and
    // 0x0240 is 576.
    EXPECT_EQ(std::vector<uint8_t>(split->bytes.begin(), split->bytes.begin() + 8),
              Bytes({0x99, 2, 3, 0xC0, 0x02, 0x40, 0x02, 0}));
    EXPECT_EQ(std::memcmp(split->bytes.data() + 8, blocks, 96), 0);
    EXPECT_EQ(f[0].Find(0x8B)->bytes, Bytes({0x8B, 0x5A, 0, 0}));
    EXPECT_EQ(f[0].Find(0x92)->bytes, Bytes({0x92, 0, 0x34, 0x12, 40, 0, 0, 0}));
    EXPECT_EQ(f[0].Find(0x96)->bytes, Bytes({0x96, 2, 1, 0}));
    EXPECT_EQ(f[0].Find(0x94)->bytes, Bytes({0x94, 3, 2, 0}));
    EXPECT_EQ(f[0].Find(0xB1)->bytes, Bytes({0xB1, 7, 'H', 'E', 'L', 'L', 'O'}));

    EXPECT_EQ(f[1].Tags(), Bytes({0x88}));
    EXPECT_EQ(f[2].Tags(), Bytes({0x80, 0x81, 0x88, 0x8B, 0xB1}));
    EXPECT_EQ(f[2].Find(0xB1)->bytes, Bytes({0xB1, 7, 'H', 'E', 'L', 'L', 'O'}));
}

TEST(KavWriter, OsdFromHeaderAndAreaLimit) {
    {
        Writer w;
        ASSERT_EQ(w.Header(0, 1, 0, 1, 6), BL_ERR_NOERR);  // checks off, OSD of 6 bytes from the header
        Frame key = Frame::Video(0);
        ASSERT_EQ(BL_InputFrame(w.h, &key.f), BL_ERR_NOERR);
        std::vector<KavFrame> f = w.Frames();
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].Tags(), Bytes({0x80, 0x81, 0xB1}));
        // The length from the header counts the whole entry, so 6 leaves four zero bytes after tag
        // and length. nOSDLen in a frame counts the text only, and 5 gives an entry of 7.
        EXPECT_EQ(f[0].Find(0xB1)->bytes, Bytes({0xB1, 6, 0, 0, 0, 0}));
    }
    {
        // A 230-byte OSD after 20 bytes of other entries fills the area to 252 bytes;
        // the entries never pass 255 bytes, and an OSD of 254 bytes writes no entry.
        Writer w;
        std::vector<uint8_t> osd(230, 0x5A);
        std::vector<uint8_t> huge(254, 0x11);
        Frame key = Frame::Video(0);
        key.f.nOSDLen = 230;
        key.f.pOSDData = osd.data();
        key.f.allLevels = 1;
        Frame key2 = Frame::Video(0);
        // With tag and length byte this entry would take 256 bytes, which its own length byte
        // cannot hold. The 230-byte text from the frame before is not used in its place.
        key2.f.nOSDLen = 254;
        key2.f.pOSDData = huge.data();
        Frame key3 = Frame::Video(0);
        // The entry of 252 bytes is valid by itself, but 20 bytes of other entries come first and
        // 272 passes the limit of the area.
        key3.f.nOSDLen = 250;
        key3.f.pOSDData = huge.data();
        key3.f.allLevels = 1;
        ASSERT_EQ(BL_InputFrame(w.h, &key.f), BL_ERR_NOERR);
        ASSERT_EQ(BL_InputFrame(w.h, &key2.f), BL_ERR_NOERR);
        ASSERT_EQ(BL_InputFrame(w.h, &key3.f), BL_ERR_NOERR);
        std::vector<KavFrame> f = w.Frames();
        ASSERT_EQ(f.size(), 3u);
        EXPECT_EQ(f[0].Tags(), Bytes({0x80, 0x81, 0x88, 0x94, 0xB1}));
        EXPECT_EQ(f[0].Find(0xB1)->bytes.size(), 232u);
        EXPECT_EQ(f[1].Tags(), Bytes({0x80, 0x81, 0x88}));
        EXPECT_EQ(f[2].Tags(), Bytes({0x80, 0x81, 0x88, 0x94})) << "an entry that does not fit is left out";
    }
}

TEST(KavWriter, PayloadCheckKinds) {
    struct Case {
        uint8_t headerKind, noCheck;
        int kind;  // -1: no check entry
    };
    // Header values 0 and 1 both select the sum, and higher ones are written as one less: 2
    // becomes kind 1, 3 becomes 2 and 9 becomes 8. For kind 8 the entry is still present, with the
    // value 0.
    for (const Case& c : {Case{0, 0, 0}, Case{1, 0, 0}, Case{2, 0, 1}, Case{3, 0, 2}, Case{9, 0, 8}, Case{3, 1, -1}}) {
        Writer w;
        ASSERT_EQ(w.Header(c.headerKind, c.noCheck), BL_ERR_NOERR);
        // 47, 33 and 21 are not multiples of 4, so each payload ends in a partial word and tests
        // the zero padding of the sum and the exclusive or.
        Frame key = Frame::Video(0, 704, 576, 25, 47);
        Frame audio = Frame::Audio(BL_ENCODE_AUDIO_G711A, 8000, 0, 33);
        Frame data = Frame::Data(7, 21);
        ASSERT_EQ(BL_InputFrame(w.h, &key.f), BL_ERR_NOERR);
        ASSERT_EQ(BL_InputFrame(w.h, &audio.f), BL_ERR_NOERR);
        ASSERT_EQ(BL_InputFrame(w.h, &data.f), BL_ERR_NOERR);
        for (const KavFrame& fr : w.Frames()) {
            const KavEntry* e = fr.Find(0x88);
            if (c.kind < 0) {
                EXPECT_EQ(e, nullptr);
                continue;
            }
            ASSERT_NE(e, nullptr);
            uint32_t want = 0;
            if (c.kind == 0) want = Sum32(fr.payload);
            if (c.kind == 1) want = Xor32(fr.payload);
            if (c.kind == 2) want = testutil::Crc32(fr.payload.data(), fr.payload.size());
            EXPECT_EQ(e->bytes, CheckEntry(want, static_cast<uint8_t>(c.kind))) << int(c.headerKind);
        }
    }
}

TEST(KavWriter, EncryptsTheRangeWithAes) {
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(0x30 + i);
    Kavro::Borlet::CAes aes;
    ASSERT_TRUE(aes.SetKey(key, 16));
    // Taking the input by value leaves the originals untouched. The expected bytes come from the
    // cipher class directly, so the test checks which range the writer encrypts, not the cipher
    // itself.
    auto encrypted = [&](std::vector<uint8_t> in, size_t off, size_t len) {
        uint32_t n = static_cast<uint32_t>(len);
        EXPECT_TRUE(aes.Encrypt(in.data() + off, static_cast<uint32_t>(len), in.data() + off, n));
        return in;
    };

    Writer w;
    ASSERT_EQ(w.Header(3), BL_ERR_NOERR);  // CRC-32 over the written payload
    ASSERT_EQ(BL_SetEncryptType(w.h, BL_ENCRYPT_AES, key, 16), BL_ERR_NOERR);

    // taken is the length reported in the 0x95 entry, blocks the number of bytes really encrypted,
    // which are whole 16-byte blocks. They differ in the first case: of 20 bytes from offset 4,
    // bytes 4 to 19 are encrypted and the last 4 stay plain.
    struct Case {
        uint32_t kind;  // frame type
        size_t size;
        uint16_t offset;
        uint32_t len;
        uint32_t taken;  // 0: not encrypted
        size_t blocks;
    };
    const Case cases[] = {
        {1, 48, 4, 20, 20, 16},        // one whole block, the rest of the range stays plain
        {1, 40, 8, 1000, 32, 32},      // the range is cut to the payload
        {1, 48, 0, 15, 0, 0},          // under one block: plain, no entry
        {1, 48, 48, 16, 0, 0},         // starts beyond the payload
        {2, 64, 0, 64, 64, 64},        // audio too
        {1, 20000, 0, 20000, 20000, 20000},  // more than the initial encryption buffer
    };
    std::vector<std::vector<uint8_t>> originals;
    std::vector<Frame> frames;
    for (const Case& c : cases) {
        Frame fr = c.kind == 1 ? Frame::Video(0, 704, 576, 25, c.size) : Frame::Audio(14, 8000, 0, c.size);
        fr.f.encrypt_offset = c.offset;
        fr.f.encrypt_datalen = c.len;
        // The writer encrypts in the caller's buffer, so the plain bytes have to be saved before
        // the frame is handed over.
        originals.push_back(fr.payload);
        frames.push_back(fr);
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        // The copies in the vector still point at the payload of a loop variable that is gone, so
        // each must be aimed at its own buffer before use.
        frames[i].f.frame_pointer = frames[i].payload.data();
        ASSERT_EQ(BL_InputFrame(w.h, &frames[i].f), BL_ERR_NOERR) << i;
    }
    Frame data = Frame::Data(7, 64);
    data.f.encrypt_datalen = 64;
    ASSERT_EQ(BL_InputFrame(w.h, &data.f), BL_ERR_NOERR);

    std::vector<KavFrame> f = w.Frames();
    ASSERT_EQ(f.size(), frames.size() + 1);
    for (size_t i = 0; i < frames.size(); ++i) {
        const Case& c = cases[i];
        const std::vector<uint8_t> want =
            c.taken == 0 ? originals[i] : encrypted(originals[i], c.offset, c.blocks);
        EXPECT_EQ(f[i].payload, want) << i;
        EXPECT_EQ(frames[i].payload, want) << "the caller's payload is encrypted in place " << i;
        const KavEntry* e = f[i].Find(0x95);
        if (c.taken == 0) {
            EXPECT_EQ(e, nullptr) << i;
            // Without encryption the requested length stays as given. Otherwise it is overwritten
            // with the length after the cut, so a request for 1000 comes back as 32.
            EXPECT_EQ(frames[i].f.encrypt_datalen, c.len) << i;
            continue;
        }
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->bytes, Bytes({0x95, 0, c.offset & 0xFF, c.offset >> 8, static_cast<int>(c.taken & 0xFF),
                                   static_cast<int>((c.taken >> 8) & 0xFF), static_cast<int>(c.taken >> 16), 0}))
            << i;
        EXPECT_EQ(frames[i].f.encrypt_datalen, c.taken) << i;
        // Encryption has to run before the check is computed: the CRC covers the encrypted bytes,
        // and a reader can verify a frame without the key.
        EXPECT_EQ(f[i].Find(0x88)->bytes, CheckEntry(testutil::Crc32(want.data(), want.size()), 2)) << i;
    }
    EXPECT_EQ(f.back().payload, data.payload) << "data frames are never encrypted";
    EXPECT_EQ(f.back().Find(0x95), nullptr);
}

TEST(KavWriter, EncryptionThatCannotRunRefusesFrames) {
    uint8_t key[32] = {9, 8, 7};
    struct Case {
        int32_t type, len;
        int32_t answer;
    };
    for (const Case& c : {Case{BL_ENCRYPT_AES, 10, BL_ERR_PARAM_ERR}, Case{BL_ENCRYPT_AES, 7, BL_ERR_PARAM_ERR},
                          Case{BL_ENCRYPT_AES, -16, BL_ERR_PARAM_ERR}, Case{BL_ENCRYPT_DES, 16, BL_ERR_PARAM_ERR},
                          Case{BL_ENCRYPT_3DES, 24, BL_ERR_PARAM_ERR}}) {
        // Each case gets its own writer, because a failed setting stays with the handle until
        // another call replaces it.
        Writer w;
        EXPECT_EQ(BL_SetEncryptType(w.h, c.type, key, c.len), c.answer) << c.type << "/" << c.len;
        EXPECT_EQ(w.Header(0), BL_ERR_PARAM_ERR) << "the header step reports the broken cipher";
        Frame v = Frame::Video(0);
        v.f.encrypt_datalen = 32;
        Frame a = Frame::Audio(14, 8000, 0, 64);
        a.f.encrypt_datalen = 32;
        const std::vector<uint8_t> plain = v.payload;
        EXPECT_EQ(BL_InputFrame(w.h, &v.f), BL_ERR_PARAM_ERR);
        EXPECT_EQ(BL_InputFrame(w.h, &a.f), BL_ERR_PARAM_ERR);
        EXPECT_EQ(w.pieces, 0) << "nothing goes out in the clear";
        EXPECT_EQ(v.payload, plain);

        // Switching encryption off makes the writer usable again.
        EXPECT_EQ(BL_SetEncryptType(w.h, BL_ENCRYPT_AES, nullptr, 0), BL_ERR_NOERR);
        EXPECT_EQ(w.Header(0), BL_ERR_NOERR);
        EXPECT_EQ(BL_InputFrame(w.h, &v.f), BL_ERR_NOERR);
        // Only this last attempt shows up: the refused video and audio frames left no bytes
        // behind.
        ASSERT_EQ(w.Frames().size(), 1u);
        EXPECT_EQ(w.Frames()[0].Find(0x95), nullptr);
    }
    // A good key after a broken one also recovers.
    Writer w;
    EXPECT_EQ(BL_SetEncryptType(w.h, BL_ENCRYPT_AES, key, 10), BL_ERR_PARAM_ERR);
    // The new setting clears the failure by itself; the header step does not have to be run before
    // the next frame.
    EXPECT_EQ(BL_SetEncryptType(w.h, BL_ENCRYPT_AES, key, 32), BL_ERR_NOERR);
    Frame v = Frame::Video(0);
    v.f.encrypt_datalen = 32;
    EXPECT_EQ(BL_InputFrame(w.h, &v.f), BL_ERR_NOERR);
    ASSERT_EQ(w.Frames().size(), 1u);
    EXPECT_NE(w.Frames()[0].Find(0x95), nullptr);
}

TEST(KavWriter, Dating) {
    {
        // Without a calendar time the first frame is dated by the clock; later relative
        // times count from that reading.
        Writer w;
        // The second may change while frames are written, so the clock is read on both sides and
        // either reading is accepted.
        const time_t before = time(nullptr);
        Frame a = Frame::Video(0);
        a.f.frame_data = 0;
        Frame b = Frame::Video(1);
        // A small value counts as seconds after the first frame's clock reading, so this frame is
        // dated one hour later and not one hour into 1970.
        b.f.frame_data = 3600;
        ASSERT_EQ(BL_InputFrame(w.h, &a.f), BL_ERR_NOERR);
        ASSERT_EQ(BL_InputFrame(w.h, &b.f), BL_ERR_NOERR);
        const time_t after = time(nullptr);
        std::vector<KavFrame> f = w.Frames();
        ASSERT_EQ(f.size(), 2u);
        EXPECT_TRUE(f[0].date == PackedLocal(before) || f[0].date == PackedLocal(after));
        EXPECT_TRUE(f[1].date == PackedLocal(before + 3600) || f[1].date == PackedLocal(after + 3600));
    }
    {
        // The clock for every frame when the header asks for it.
        Writer w;
        // The helper gives the frame a calendar time of its own, which this setting overrides.
        ASSERT_EQ(w.Header(0, 0, 1), BL_ERR_NOERR);
        const time_t before = time(nullptr);
        Frame a = Frame::Audio(14, 8000, 0, 80);
        ASSERT_EQ(BL_InputFrame(w.h, &a.f), BL_ERR_NOERR);
        const time_t after = time(nullptr);
        std::vector<KavFrame> f = w.Frames();
        ASSERT_EQ(f.size(), 1u);
        EXPECT_TRUE(f[0].date == PackedLocal(before) || f[0].date == PackedLocal(after));
    }
    {
        // Data frames: their own calendar time.
        Writer w;
        Frame d = Frame::Data(7, 8);
        d.f.frame_data = 1600000000;
        ASSERT_EQ(BL_InputFrame(w.h, &d.f), BL_ERR_NOERR);
        EXPECT_EQ(w.Frames()[0].date, PackedLocal(1600000000));
    }
}

TEST(KavWriter, LongRunsUseWideArithmetic) {
    Writer w(BL_STREAM_TYPE_KAV_STREAM);
    Frame key = Frame::Video(0, 704, 576, 25);
    // The number is one the caller may set freely, and the derived clock follows it: frame n
    // stands at (n - 1) x 1000 / rate ms.
    key.f.frame_seq = 5000000;  // 5e6 x 1000 does not fit 32 bits
    ASSERT_EQ(BL_InputFrame(w.h, &key.f), BL_ERR_NOERR);
    Frame p = Frame::Video(1, 704, 576, 25);
    ASSERT_EQ(BL_InputFrame(w.h, &p.f), BL_ERR_NOERR);
    std::vector<KavFrame> f = w.Frames();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].seq, 5000000u);
    // 4999999 x 40 = 199999960 ms, of which the 16-bit stamp keeps 49624. A product cut to 32 bits
    // before the division would give a different stamp.
    EXPECT_EQ(f[0].stamp, static_cast<uint16_t>(4999999ull * 1000 / 25));
    EXPECT_EQ(f[1].seq, 5000001u);
    // The P frame has no number of its own, takes the next one and stands 40 ms later, at 49664.
    EXPECT_EQ(f[1].stamp, static_cast<uint16_t>(5000000ull * 1000 / 25));
}

}  // namespace
