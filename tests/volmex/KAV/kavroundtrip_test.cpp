// Round trip of the KAV writer through the demuxer's KAV reader: every frame the writer
// makes is read back with the same kind, codec, attributes, sequence, stamp and payload
// (encrypted payloads decrypted with the same key), whole and in random pieces.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Borlet/Borlet.h"
#include "Memory/LogicData.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/KVSTD/KVAVStream.h"
#include "TestUtil.h"

using Kavro::Quarn::CKVAVStream;
using Kavro::Quarn::CLogicData;
using Kavro::Quarn::ExtKVAVIFrameInfo;
using Kavro::Quarn::FrameInfo;

namespace {

// Fields of the packed frame records are compared through a copy.
template <typename T>
T V(T v) {
    // The gtest macros take their arguments by reference, and a reference must not be bound to a
    // misaligned member of a packed record. The return value is an ordinary, aligned temporary.
    return v;
}

// One frame as it was delivered. The pointers inside f and e are only good during the callback, so
// payload and osd hold their own copies and the checks use those.
struct Read {
    FrameInfo f;
    ExtKVAVIFrameInfo e;
    std::vector<uint8_t> payload, osd;
};

class Collector : public Kavro::Quarn::IFrameCallBack {
public:
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, void*) override {
        Read r;
        r.f = *frame;
        // The extension record may be absent, and e then stays all zero instead of holding
        // leftovers.
        std::memset(&r.e, 0, sizeof r.e);
        if (ext != nullptr) {
            r.e = *ext;
            if (ext->osdExtDataPtr != nullptr) {
                r.osd.assign(ext->osdExtDataPtr, ext->osdExtDataPtr + ext->osdExtDataLen);
            }
        }
        if (frame->streamPointer != nullptr && frame->streamLen > 0)
            r.payload.assign(frame->streamPointer, frame->streamPointer + frame->streamLen);
        got.push_back(r);
        return 0;
    }
    std::vector<Read> got;
};

// Feeds the stream to a new reader in the given pieces and returns the frames in the order of
// delivery. The piece lengths must not add up to more than the stream. The reader works on a copy,
// so the caller's bytes are the same for the next way of cutting.
std::vector<Read> ReadBack(const std::vector<uint8_t>& stream, const std::vector<size_t>& pieces, const uint8_t* key) {
    std::vector<uint8_t> data = stream;
    CKVAVStream reader;
    if (key != nullptr) {
        // The key is set before the first piece, as frames are decrypted while they are parsed.
        EXPECT_EQ(reader.SetExtInfo(QN_ENCRYPT_AES, const_cast<uint8_t*>(key), 16), 0);
    }
    CLogicData logic;
    Collector col;
    size_t at = 0;
    for (size_t n : pieces) {
        logic.JoinData(data.data() + at, static_cast<int>(n));
        // Parsing follows each piece, so a frame cut in two has to wait in logic until the rest
        // has been joined.
        reader.ParseData(&logic, &col);
        at += n;
    }
    // Hands out what is still held once the input has ended; a last frame kept back would
    // otherwise be missing from the result.
    reader.FlushBuffer(&logic, &col);
    return col.got;
}

struct Sent {
    BLFrameInfo f;
    std::vector<uint8_t> plain;
};

// Owns a KAV handle and gathers all it puts out in stream. The handle keeps the object's address
// as its user pointer, so a Writer must not be copied or moved.
struct Writer {
    BL_HANDLE h = nullptr;
    std::vector<uint8_t> stream;
    static void Cb(BLOutputData* d, void* user) {
        // The packet is copied at once, so nothing depends on the writer's buffer after the
        // callback.
        auto* w = static_cast<Writer*>(user);
        w->stream.insert(w->stream.end(), d->data_pointer, d->data_pointer + d->data_size);
    }
    Writer() {
        BLCreateParam p;
        std::memset(&p, 0, sizeof p);
        p.struct_size = sizeof p;
        p.user = this;
        p.bl_datacb = Cb;
        h = BL_CreateHandle(BL_STREAM_TYPE_KAV, &p);
    }
    ~Writer() { BL_DestroyHandle(h); }
};

// Repeatable filler: byte i is seed + 29 * i modulo 256. Each frame uses another seed, so payloads
// that were swapped or shifted show up in the comparison.
std::vector<uint8_t> Payload(size_t n, uint8_t seed) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) {
        p[i] = static_cast<uint8_t>(seed + i * 29);
        // The flip turns 'K' (0x4B) into 0x6A and 'k' (0x6B) into 0x4A, so neither letter becomes
        // the other.
        if (p[i] == 'K' || p[i] == 'k') p[i] ^= 0x21;  // keep frame marks out of the payload
    }
    return p;
}

// Writes eight frames of mixed kinds, then reads the same stream back in three cuts. The order of
// the add calls matters: wantSeq and the checks by index at the end rely on it.
void RoundTrip(bool encrypt, uint8_t checkType) {
    static const uint8_t key[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                    0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
    Writer w;
    BLHeaderInfo header{};
    header.struct_size = sizeof header;
    header.nExtHeaderDataCheckType = checkType;  // 1 + Sum32, Xor32 or CRC-32
    ASSERT_EQ(BL_CreateHeader(w.h, &header), BL_ERR_NOERR);
    if (encrypt) {
        ASSERT_EQ(BL_SetEncryptType(w.h, BL_ENCRYPT_AES, const_cast<uint8_t*>(key), 16), BL_ERR_NOERR);
    }

    std::vector<std::vector<uint8_t>> payloads;
    std::vector<BLFrameInfo> frames;
    // Takes the frame by value, so key0 can serve as the pattern for later frames. The data
    // pointer is left open here and is set only when the frame is fed.
    auto add = [&](BLFrameInfo f, size_t size, uint8_t seed) {
        payloads.push_back(Payload(size, seed));
        f.struct_size = sizeof f;
        f.frame_size = static_cast<uint32_t>(size);
        f.frame_data = 1700000000;
        f.encrypt_offset = 4;
        f.encrypt_datalen = encrypt ? static_cast<uint32_t>(size) : 0;
        frames.push_back(f);
    };
    static const char osd[] = "CAM-01";
    BLFrameInfo key0{};
    key0.frame_type = 1;
    key0.frame_sub_type = 0;
    key0.frame_encode = BL_ENCODE_VIDEO_KV_H264;
    key0.width = 1280;
    key0.heigth = 720;
    key0.frame_rate = 25;
    key0.frame_time = 40;
    key0.fisheye_Style = 2;
    key0.fisheye_Mode = 1;
    key0.fisheye_CircleX = 640;
    key0.fisheye_CircleY = 360;
    key0.fisheye_Radius = 300;
    key0.company_type = 7;
    key0.tpstream_header_length = 12;
    key0.channel_count = 2;
    key0.channel_id = 1;
    key0.nOSDLen = 6;
    key0.pOSDData = reinterpret_cast<uint8_t*>(const_cast<char*>(osd));
    // 3001 is 187 * 16 + 9, not a whole number of AES blocks, so the exact length has to come back
    // and not a padded one.
    add(key0, 3001, 1);
    BLFrameInfo p1 = key0;
    p1.frame_sub_type = 1;
    p1.frame_time = 80;
    // The copied pOSDData stays set; the length of zero is what says that there is no overlay
    // text.
    p1.nOSDLen = 0;
    add(p1, 1202, 2);
    BLFrameInfo audio{};
    audio.frame_type = 2;
    audio.frame_encode = BL_ENCODE_AUDIO_G711U;
    audio.sample_rate = 8000;
    audio.channels = 1;
    audio.bit_per_sample = 16;
    audio.bit_rate = 64000;
    audio.frame_time = 85;
    add(audio, 320, 3);
    // Size and codec change in the middle of the stream, so the reader must replace what it
    // remembers from the first key frame.
    BLFrameInfo big = key0;
    big.width = 2560;
    big.heigth = 1440;
    big.frame_time = 120;
    big.frame_encode = BL_ENCODE_VIDEO_KV_H265;
    add(big, 5003, 4);
    BLFrameInfo mark{};
    mark.frame_type = 3;
    mark.frame_sub_type = BL_FRAME_SUB_TYPE_WATERMARK_TEXT;
    add(mark, 60, 5);
    // Still carries the 1280 by 720 of key0, although it follows the larger key frame; the check
    // further down expects 2560.
    BLFrameInfo smartP = key0;
    smartP.frame_sub_type = BL_FRAME_SUB_TYPE_SMART_P;
    smartP.frame_time = 160;
    smartP.nOSDLen = 0;
    add(smartP, 700, 6);
    BLFrameInfo b = key0;
    b.frame_sub_type = BL_FRAME_SUB_TYPE_B;
    b.frame_time = 200;
    b.nOSDLen = 0;
    add(b, 333, 7);
    BLFrameInfo intl{};
    intl.frame_type = 3;
    intl.frame_sub_type = BL_FRAME_SUB_TYPE_DATA_INTL;
    add(intl, 45, 8);

    for (size_t i = 0; i < frames.size(); ++i) {
        std::vector<uint8_t> copy = payloads[i];  // the writer encrypts in place
        // The copy lasts for one turn of the loop, so frame_pointer must not be followed
        // afterwards. The checks use payloads, which stay in plain form.
        frames[i].frame_pointer = copy.data();
        ASSERT_EQ(BL_InputFrame(w.h, &frames[i]), BL_ERR_NOERR) << i;
    }

    // Traced by kind: the video frames 0, 1, 3, 5 and 6 count 1 to 5, the audio frame 2 has 1, and
    // the data frames 4 and 7 have 1 and 2.
    const int32_t wantSeq[] = {1, 2, 1, 3, 1, 4, 5, 2};
    for (int way = 0; way < 3; ++way) {
        // Single bytes put a cut at every possible place, inside headers as well as payloads, and
        // the result must equal that of the whole stream.
        const std::vector<size_t> pieces = way == 0   ? testutil::PiecesWhole(w.stream.size())
                                           : way == 1 ? testutil::PiecesFixed(w.stream.size(), 1)
                                                      : testutil::PiecesRandom(w.stream.size(), 7, 900);
        std::vector<Read> got = ReadBack(w.stream, pieces, encrypt ? key : nullptr);
        ASSERT_EQ(got.size(), frames.size()) << way;
        for (size_t i = 0; i < got.size(); ++i) {
            const FrameInfo& r = got[i].f;
            EXPECT_EQ(V(r.errorFlags), 0) << i << " way " << way;
            EXPECT_EQ(V(r.frameType), static_cast<int32_t>(frames[i].frame_type)) << i;
            EXPECT_EQ(got[i].payload, payloads[i]) << i << " way " << way;
            EXPECT_EQ(V(r.frameSeq), wantSeq[i]) << i;  // video, audio and data count apart
            // For data frames neither the stamp nor the decryption mark is compared, but their
            // payload still has to match.
            if (frames[i].frame_type != 3) {
                EXPECT_EQ(V(r.timeStamp), static_cast<int32_t>(frames[i].frame_time)) << i;
            }
            if (encrypt && frames[i].frame_type != 3) {
                EXPECT_EQ(V(r.bHasDecrypt), 1) << i;
            }
        }
        EXPECT_EQ(V(got[0].f.frameSubType), 0);
        EXPECT_EQ(V(got[0].f.frameEncodeType), QN_ENCODE_VIDEO_KV_H264);
        EXPECT_EQ(V(got[0].f.width), 1280);
        EXPECT_EQ(V(got[0].f.height), 720);
        EXPECT_EQ(V(got[0].f.frameRate), 25);
        EXPECT_EQ(V(got[0].f.companyType), 7);
        EXPECT_EQ(V(got[0].f.tpStreamHeaderLen), 12);
        EXPECT_EQ(V(got[0].f.totalChannels), 2);
        EXPECT_EQ(V(got[0].f.curChannel), 1);
        EXPECT_EQ(V(got[0].e.fishInstallStyle), 2);
        EXPECT_EQ(V(got[0].e.fishEyeCorrectMode), 1);
        EXPECT_EQ(V(got[0].e.fishEyeCircleX), 640);
        EXPECT_EQ(V(got[0].e.fishEyeCircleY), 360);
        EXPECT_EQ(V(got[0].e.fishEyeRadius), 300);
        // Six bytes without the terminating zero of the literal, just as nOSDLen announced.
        EXPECT_EQ(got[0].osd, std::vector<uint8_t>(osd, osd + 6));
        EXPECT_EQ(V(got[1].f.frameSubType), 1);
        EXPECT_EQ(V(got[1].f.width), 1280) << "P frames inherit the key frame's picture";
        EXPECT_EQ(V(got[2].f.frameEncodeType), QN_ENCODE_AUDIO_G711U);
        EXPECT_EQ(V(got[2].f.samplesPerSec), 8000);
        EXPECT_EQ(V(got[2].f.channels), 1);
        EXPECT_EQ(V(got[2].f.audioBitrate), 64000u);
        EXPECT_EQ(V(got[3].f.frameEncodeType), QN_ENCODE_VIDEO_KV_H265);
        EXPECT_EQ(V(got[3].f.width), 2560);
        EXPECT_EQ(V(got[3].f.height), 1440);
        EXPECT_EQ(V(got[4].f.frameSubType), QN_FRAME_SUB_TYPE_WATERMARK_TEXT);
        EXPECT_EQ(V(got[5].f.frameSubType), QN_FRAME_SUB_TYPE_VIDEO_SMART_P_FRAME);
        // The frame was fed with a width of 1280. Inter frames take their picture size from the
        // latest key frame, which by now is the 2560 one.
        EXPECT_EQ(V(got[5].f.width), 2560);
        EXPECT_EQ(V(got[6].f.frameSubType), QN_FRAME_SUB_TYPE_VIDEO_B_FRAME);
        EXPECT_EQ(V(got[7].f.frameSubType), QN_FRAME_SUB_TYPE_DATA_INTL);
    }
}

TEST(KavRoundTrip, PlainFramesReadBack) {
    // Each check type gets a new writer, so no sequence count or header carries over.
    for (uint8_t check : {1, 2, 3}) RoundTrip(false, check);
}
TEST(KavRoundTrip, EncryptedFramesReadBackDecrypted) { RoundTrip(true, 3); }

}  // namespace
