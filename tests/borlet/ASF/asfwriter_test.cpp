// ASF writer: byte layout of the header, packets and index, the time model and the
// variants' rules, read back by an independent reader; peer reads are in the converter
// tests.
#include <gtest/gtest.h>

#include <cstring>

#include "AsfFixtures.h"

using namespace asffix;

namespace {

// The pattern steps by 7, so it runs through 256 different bytes and then starts again. Two
// fragments whose offsets differ by a multiple of 256 therefore hold equal bytes, and a data
// comparison alone can't tell them apart. Tests with fragments of 2048 bytes have to check the
// offsets as well.
Bytes Filled(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// An ADTS frame header (AAC LC, 48 kHz index 3, stereo) with a body of n bytes.
Bytes Adts(size_t body) {
    // The length in an ADTS header counts the header too and is 13 bits wide, split over three
    // bytes, so the body may have at most 8184 bytes. For a body of 200 the length is 207: the top
    // bits are 0, the middle byte is 207 >> 3 = 25, and the low three bits are 7, since 25 * 8 + 7
    // = 207.
    const size_t len = body + 7;
    Bytes b = {0xFF, 0xF1, static_cast<uint8_t>((1 << 6) | (3 << 2) | 0), static_cast<uint8_t>((2 << 6) | (len >> 11)),
               static_cast<uint8_t>((len >> 3) & 0xFF), static_cast<uint8_t>(((len & 7) << 5) | 0x1F), 0xFC};
    // Resizing keeps the seven header bytes and fills only the body with 0x21.
    b.resize(len, 0x21);
    return b;
}

// The frame is cut into fragments of 2048, 2048 and 904 bytes. Both variants have to give the same
// bytes here, because no tail is written and no audio has been seen.
TEST(AsfWriter, KeyFrameOf5000BytesMakesThreePacketsAfterTheHeader) {
    for (uint32_t type : {BL_STREAM_TYPE_ASF, BL_STREAM_TYPE_STREAM_ASF}) {
        SCOPED_TRACE(type);
        Sink s(type);
        const Bytes frame = Filled(5000, 3);
        BLFrameInfo f = Video(frame, 0, 1000);
        ASSERT_EQ(s.Input(f), 0);
        ASSERT_EQ(s.pieces.size(), 1u);
        // Header and packets arrive in one callback at offset 0: 818 + 3 * 2076 = 7046 bytes. The
        // 818 are the 768 bytes of header plus the 50 bytes that open the data object.
        EXPECT_EQ(s.pieces[0], std::make_pair(uint64_t{0}, 818u + 3 * 2076));
        const Header h = ReadHeader(s.image.data(), s.image.size());
        ASSERT_TRUE(h.ok);
        EXPECT_EQ(h.fourcc, "H264");
        EXPECT_EQ(h.width, 320u);
        // The unit is 100 ns, so 400000 is 40 ms, or 25 frames a second.
        EXPECT_EQ(h.avgTimePerFrame, 400000u);
        bool whole = false;
        const std::vector<Packet> pk = Packets(s.image, &whole);
        ASSERT_EQ(pk.size(), 3u);
        // Packets have a fixed size, so the last one is filled up: 2048 - 904 = 1144 bytes of
        // padding.
        const uint32_t padding[] = {0, 0, 1144};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(pk[i].padding, padding[i]);
            // Filled repeats after 256 bytes and 2048 is a multiple of that, so the data
            // comparison below would accept the two full fragments in the wrong order. This offset
            // check would not.
            EXPECT_EQ(pk[i].offset, 2048u * i);
            // The low bits are the stream number and 0x80 marks a key frame: 0x81 is a key frame
            // of stream 1. Audio shows up as 0x82 in the later tests.
            EXPECT_EQ(pk[i].stream, 0x81);
            EXPECT_EQ(pk[i].object, 1);
            EXPECT_EQ(pk[i].objectSize, 5000u);
            // The frame came in at 1000 ms but is written as 0, since times count from the first
            // video frame.
            EXPECT_EQ(pk[i].pts, 0u);
        }
        EXPECT_EQ(Objects(pk)[0].data, frame);
        // The padding of the third packet is the end of the image, so its last 1144 bytes are
        // zero.
        EXPECT_TRUE(std::all_of(s.image.end() - 1144, s.image.end(), [](uint8_t c) { return c == 0; }));
    }
}

TEST(AsfWriter, LeadingPFramesGiveEmptyCallbacksAndAudioOnlyWritesNothing) {
    for (uint32_t type : {BL_STREAM_TYPE_ASF, BL_STREAM_TYPE_STREAM_ASF}) {
        Sink s(type);
        const Bytes p = Filled(100, 1), a = Filled(160, 2);
        for (int i = 0; i < 3; ++i) {
            // Sub type 1 is a frame that can't start a file. It is accepted with 0 and answered by
            // a callback with no bytes, so the caller still sees one callback per video frame.
            BLFrameInfo f = Video(p, 1, 40 * i);
            ASSERT_EQ(s.Input(f), 0);
            BLFrameInfo g = Audio(a, BL_ENCODE_AUDIO_G711A, 40 * i, 8000);
            ASSERT_EQ(s.Input(g), 0);
        }
        // Six frames went in and three callbacks came out: the audio frames gave none.
        ASSERT_EQ(s.pieces.size(), 3u);
        for (auto& pc : s.pieces) EXPECT_EQ(pc, std::make_pair(uint64_t{0}, 0u));
        EXPECT_EQ(s.Tail(), 0);
        EXPECT_EQ(s.pieces.size(), 3u);  // no key frame: no tail
        EXPECT_EQ(s.end, 0u);
    }
}

// The codec rows share one handle and are sent as sub type 1, so no row starts the file and only
// the answer to the codec number is under test.
TEST(AsfWriter, ArgumentsAndCodecs) {
    Sink s(BL_STREAM_TYPE_ASF);
    const Bytes d = Filled(10, 0);
    EXPECT_EQ(BL_InputFrame(s.handle, nullptr), BL_ERR_PARAM_ERR);
    BLFrameInfo empty = Video(Bytes(), 0, 0);
    EXPECT_EQ(s.Input(empty), BL_ERR_PARAM_ERR);
    struct Row {
        uint32_t type, encode;
        // The answer is the plain return value of the input call: 0 for accepted, 5 for a type or
        // codec the writer does not take.
        int32_t answer;
    } rows[] = {{1, 1, 0},  {1, 2, 0},  {1, 3, 0},  {1, 4, 0},  {1, 12, 0}, {1, 8, 5},  {1, 9, 5},
                {2, 14, 0}, {2, 16, 0}, {2, 22, 0}, {2, 26, 0}, {2, 10, 0}, {2, 7, 5},  {2, 31, 5},
                {2, 33, 5}, {3, 0, 5}};
    for (const Row& r : rows) {
        BLFrameInfo f = Frame(r.type, d);
        f.frame_encode = r.encode;
        f.frame_sub_type = 1;
        f.sample_rate = 8000;
        f.channels = 1;
        EXPECT_EQ(s.Input(f), r.answer) << r.type << "/" << r.encode;
    }
    const void* table = nullptr;
    int32_t count = 0;
    ASSERT_EQ(BL_GetPacketCapacity(s.handle, BL_CAPACITY_VIDEO, &table, &count), 0);
    // Five video numbers were accepted above but the table has four entries, so its length is not
    // the number of accepted codes. The count is asserted before the last entry is read, because
    // the index 3 is valid only if it holds.
    ASSERT_EQ(count, 4);
    // The call hands back an untyped pointer, and the kind asked for decides the element type of
    // the cast. The test only borrows the table and releases nothing.
    EXPECT_EQ(static_cast<const BLVideoConstraint*>(table)[3].encode_type, 12u);
    ASSERT_EQ(BL_GetPacketCapacity(s.handle, BL_CAPACITY_AUDIO, &table, &count), 0);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(static_cast<const BLAudioConstraint*>(table)[4].encode_type, 10u);
    EXPECT_EQ(BL_GetPacketCapacity(s.handle, static_cast<BL_CAPACITY_TYPE>(7), &table, &count), BL_ERR_PARAM_ERR);
}

TEST(AsfWriter, FileTailAddsIndexAndRewritesHeaderOf768BytesWithAudio) {
    Sink s(BL_STREAM_TYPE_ASF);
    // A key frame of 3000 bytes needs two packets (2048 + 952). The 500 byte frames and the 207
    // byte AAC frames need one each.
    const Bytes key = Filled(3000, 1), p = Filled(500, 2), aac = Adts(200);
    uint32_t packets = 0;
    for (int i = 0; i < 50; ++i) {  // 2 s at 25 fps, AAC every 21.33 ms from 100 ms on
        BLFrameInfo f = Video(i % 25 == 0 ? key : p, i % 25 == 0 ? 0 : 1, 5000 + 40 * i);
        ASSERT_EQ(s.Input(f), 0);
        // The count kept here is the expected value for the header: 2 * 2 for the key frames, 48
        // for the other video frames and 45 for audio give 97 packets.
        packets += i % 25 == 0 ? 2 : 1;
        if (i >= 3 && i < 48) {
            BLFrameInfo a = Audio(aac, BL_ENCODE_AUDIO_AAC, 5000 + 100 + 40 * (i - 3), 48000, 2);
            ASSERT_EQ(s.Input(a), 0);
            ++packets;
        }
    }
    // This header was written with the first key frame, when no audio had arrived and the totals
    // were unknown. It is compared with the one the tail puts in its place.
    const Header first = ReadHeader(s.image.data(), s.image.size());
    ASSERT_TRUE(first.ok);
    EXPECT_FALSE(first.hasAudio);
    EXPECT_EQ(first.fileSize, 0u);
    EXPECT_EQ(first.packets, 0u);
    // The index starts where the packets end, so the position has to be taken before the tail
    // moves it.
    const uint64_t dataEnd = s.end;
    ASSERT_EQ(s.Tail(), 0);
    const Header h = ReadHeader(s.image.data(), s.image.size());
    ASSERT_TRUE(h.ok);
    // The rewritten header is the last piece and has the same 818 bytes as the first one. A
    // different length would run into the packets or leave a gap before them.
    EXPECT_EQ(s.pieces.back(), std::make_pair(uint64_t{0}, 818u));
    EXPECT_EQ(h.objects, 4u);
    EXPECT_TRUE(h.hasAudio);
    // The audio stream's 116 bytes come out of the padding object, 332 - 116 = 216, which is how
    // the header keeps its size when a stream is added.
    EXPECT_EQ(h.paddingSize, 332u - 116);
    // Bit 1 means seekable. The broadcast bit, bit 0, is clear because the totals are now real.
    EXPECT_EQ(h.flags, 2u);
    EXPECT_EQ(h.packets, packets);
    EXPECT_EQ(h.dataPackets, packets);
    // With 97 packets this is 50 + 2076 * 97 = 201422: the data object counts its own 50 byte
    // opening.
    EXPECT_EQ(h.dataSize, 50u + 2076ull * packets);
    EXPECT_EQ(h.fileSize, s.image.size());
    // The last frame starts at 1960 ms and its own 40 ms are added. The factor 10000 turns
    // milliseconds into units of 100 ns.
    EXPECT_EQ(h.play, 2000u * 10000);  // 50 frames of 40 ms
    EXPECT_EQ(h.send, h.play);
    EXPECT_EQ(h.formatTag, 255u);
    EXPECT_EQ(h.channels, 2u);
    EXPECT_EQ(h.rate, 48000u);
    EXPECT_EQ(h.blockAlign, 2u * 768);
    // The two bytes are the AudioSpecificConfig made from the ADTS header: object type 2 in five
    // bits, rate index 3 in four, channels 2 in four and three zero bits give 0x11 0x90.
    EXPECT_EQ(h.audioExtra[0], 0x11);  // AAC LC, 48 kHz, 2 channels
    EXPECT_EQ(h.audioExtra[1], 0x90);
    EXPECT_GT(h.creation, 130000000000000000ull);  // after 2012
    const Index x = ReadIndex(s.image.data() + dataEnd, s.image.size() - dataEnd);
    ASSERT_TRUE(x.ok);
    EXPECT_EQ(x.interval, 10000000u);
    EXPECT_EQ(x.maxPacketCount, 41960u);
    ASSERT_EQ(x.entries.size(), 2u);  // seconds 0 and 1
    EXPECT_EQ(x.entries[0], std::make_pair(0u, uint16_t{2}));
    // The second key frame: after 2 + 24 video packets and the audio of frames 3..24.
    EXPECT_EQ(x.entries[1], std::make_pair(2u + 24 + 22, uint16_t{2}));
    const std::vector<Object> objs = Objects(Packets(s.image));
    const Object* firstAudio = nullptr;
    // The pointer refers to an element of objs, which must stay unchanged while it is used.
    for (const Object& o : objs)
        if (o.stream == 0x82 && firstAudio == nullptr) firstAudio = &o;
    ASSERT_NE(firstAudio, nullptr);
    EXPECT_EQ(firstAudio->pts, 100u);
    EXPECT_EQ(firstAudio->data, aac);  // the ADTS frame whole
}

// This variant can't go back to its header, so the header must name the audio stream when the key
// frame starts the output. The two blocks show the same AAC audio arriving before and after that
// moment.
TEST(AsfWriter, StreamVariantDeclaresTheAudioSeenBeforeTheKeyFrame) {
    const Bytes key = Filled(1000, 1), aac = Adts(100), pcm = Filled(320, 5);
    {
        Sink s(BL_STREAM_TYPE_STREAM_ASF);
        BLFrameInfo a = Audio(aac, BL_ENCODE_AUDIO_AAC, 0, 48000, 2);
        ASSERT_EQ(s.Input(a), 0);
        // Audio ahead of the key frame causes no callback and is not written later either. Only
        // its format is remembered.
        EXPECT_TRUE(s.pieces.empty());
        BLFrameInfo f = Video(key, 0, 10);
        ASSERT_EQ(s.Input(f), 0);
        BLFrameInfo other = Audio(pcm, BL_ENCODE_AUDIO_PCM16, 20, 8000);
        ASSERT_EQ(s.Input(other), 0);  // another format: dropped
        BLFrameInfo a2 = Audio(aac, BL_ENCODE_AUDIO_AAC, 30, 48000, 2);
        ASSERT_EQ(s.Input(a2), 0);
        ASSERT_EQ(s.Tail(), 0);
        const Header h = ReadHeader(s.image.data(), s.image.size());
        ASSERT_TRUE(h.ok);
        // The totals a file would get from its tail stay at the fixed value 1 here, even after the
        // tail call has returned 0.
        EXPECT_EQ(h.fileSize, 1u);
        EXPECT_EQ(h.creation, 1u);
        EXPECT_EQ(h.packets, 1u);
        EXPECT_EQ(h.play, 1u);
        EXPECT_EQ(h.send, 1u);
        // Flags 3 are the broadcast bit and the seekable bit together.
        EXPECT_EQ(h.flags, 3u);
        EXPECT_TRUE(h.hasAudio);
        EXPECT_EQ(h.formatTag, 255u);
        EXPECT_EQ(h.rate, 48000u);
        EXPECT_EQ(h.audioExtra[0], 0x11);
        EXPECT_EQ(s.image.size(), 818u + 2 * 2076);  // the key frame and one AAC frame, no index
        const std::vector<Packet> pk = Packets(s.image);
        EXPECT_EQ(pk[1].stream, 0x82);
        // The AAC frame came at 30 ms and the key frame at 10 ms, so it is written as 20.
        EXPECT_EQ(pk[1].pts, 20u);
    }
    {
        Sink s(BL_STREAM_TYPE_STREAM_ASF);
        BLFrameInfo f = Video(key, 0, 10);
        ASSERT_EQ(s.Input(f), 0);
        BLFrameInfo a = Audio(aac, BL_ENCODE_AUDIO_AAC, 30, 48000, 2);
        ASSERT_EQ(s.Input(a), 0);
        EXPECT_FALSE(ReadHeader(s.image.data(), s.image.size()).hasAudio);
        EXPECT_EQ(s.image.size(), 818u + 2076);  // audio without a declared stream is dropped
    }
}

TEST(AsfWriter, G711IsDeclaredWithEightBitsAndPcm16AsIs) {
    struct Row {
        uint32_t encode, bits, rate, channels, tag, avg, align;
    } rows[] = {{BL_ENCODE_AUDIO_G711A, 16, 8000, 1, 6, 8000, 1},
                {BL_ENCODE_AUDIO_G711U, 16, 8000, 2, 7, 16000, 2},
                {BL_ENCODE_PCM_MULAW, 8, 8000, 1, 7, 8000, 1},
                {BL_ENCODE_AUDIO_PCM16, 16, 16000, 2, 1, 64000, 4}};
    // The average rate is sample rate times block align, and the align is channels times the
    // declared bits over 8. The stereo PCM16 row gives 2 * 16 / 8 = 4 and 16000 * 4 = 64000, while
    // G.711 comes to one byte per channel even when the record says 16 bits.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.encode);
        Sink s(BL_STREAM_TYPE_ASF);
        const Bytes key = Filled(100, 1), a = Filled(320, 2);
        BLFrameInfo f = Video(key, 0, 0);
        ASSERT_EQ(s.Input(f), 0);
        for (int i = 0; i < 3; ++i) {
            // The time passed is 0 on purpose, which leaves the writer to work out the times from
            // the amount of audio.
            BLFrameInfo g = Audio(a, r.encode, 0, r.rate, r.channels, r.bits);
            ASSERT_EQ(s.Input(g), 0);
        }
        ASSERT_EQ(s.Tail(), 0);
        const Header h = ReadHeader(s.image.data(), s.image.size());
        EXPECT_EQ(h.formatTag, r.tag);
        EXPECT_EQ(h.bits, r.tag == 1 ? 16u : 8u);
        EXPECT_EQ(h.avgBytes, r.avg);
        EXPECT_EQ(h.blockAlign, r.align);
        // Audio times advance by the frames' durations.
        std::vector<uint32_t> pts;
        for (const Object& o : Objects(Packets(s.image)))
            if (o.stream == 0x82) pts.push_back(o.pts);
        // This is the length of 320 bytes in ms: 40 for mono G.711 at 8 kHz, 20 for stereo and 5
        // for the PCM16 row.
        const uint32_t d = 320 * 1000 / (r.avg);
        EXPECT_EQ(pts, (std::vector<uint32_t>{0, d, 2 * d}));
    }
}

// The first audio channel seen is kept. Frames of channel 1 get the answer 0 but leave no trace:
// had they moved the clock, the times would be 0, 40, 80.
TEST(AsfWriter, AnotherChannelIsDroppedWithoutAdvancingTheAudioTime) {
    Sink s(BL_STREAM_TYPE_ASF);
    const Bytes key = Filled(100, 1), a = Filled(160, 2);  // 20 ms of G.711
    BLFrameInfo f = Video(key, 0, 0);
    ASSERT_EQ(s.Input(f), 0);
    const uint32_t channels[] = {0, 1, 0, 1, 0};
    for (uint32_t c : channels) {
        BLFrameInfo g = Audio(a, BL_ENCODE_AUDIO_G711A, 0, 8000);
        g.channel_id = c;
        ASSERT_EQ(s.Input(g), 0);
    }
    std::vector<uint32_t> pts;
    for (const Object& o : Objects(Packets(s.image)))
        if (o.stream == 0x82) pts.push_back(o.pts);
    EXPECT_EQ(pts, (std::vector<uint32_t>{0, 20, 40}));
}

// The early frame covers 990 to 1010 ms and the file starts at 1000. It is left out whole, and the
// next one keeps its true distance of 10 ms instead of sliding to 0.
TEST(AsfWriter, AudioFromBeforeTheFirstVideoFrameIsDroppedNotMoved)
{
    Sink s(BL_STREAM_TYPE_ASF);
    const Bytes key = Filled(100, 1), a = Filled(160, 2), two = Filled(320, 3);  // 20 and 40 ms of G.711
    BLFrameInfo f = Video(key, 0, 1000);
    ASSERT_EQ(s.Input(f), 0);
    BLFrameInfo early = Audio(a, BL_ENCODE_AUDIO_G711A, 990, 8000);
    ASSERT_EQ(s.Input(early), 0);
    BLFrameInfo next = Audio(two, BL_ENCODE_AUDIO_G711A, 1010, 8000);
    ASSERT_EQ(s.Input(next), 0);
    BLFrameInfo last = Audio(a, BL_ENCODE_AUDIO_G711A, 1050, 8000);
    ASSERT_EQ(s.Input(last), 0);
    std::vector<uint32_t> pts;
    for (const Object& o : Objects(Packets(s.image)))
        if (o.stream == 0x82) pts.push_back(o.pts);
    EXPECT_EQ(pts, (std::vector<uint32_t>{10, 50}));
}

TEST(AsfWriter, Mpeg4HeadersMoveToTheStreamProperties) {
    // Visual object sequence, visual object and video object layer, then the VOP.
    const Bytes head = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x09, 0x00, 0x00, 0x01, 0x00,
                        0x00, 0x00, 0x01, 0x20, 0x00, 0x84, 0x5D, 0x4C, 0x28, 0x50, 0x20, 0xF0, 0xA2, 0x1F};
    const Bytes vop = {0x00, 0x00, 0x01, 0xB6, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    Bytes frame = {0xAA, 0xBB};  // stray bytes in front are dropped
    frame.insert(frame.end(), head.begin(), head.end());
    frame.insert(frame.end(), vop.begin(), vop.end());
    Sink s(BL_STREAM_TYPE_ASF);
    for (int i = 0; i < 2; ++i) {
        Bytes copy = frame;
        BLFrameInfo f = Video(copy, 0, 40 * i, 25, BL_ENCODE_VIDEO_MPEG4);
        ASSERT_EQ(s.Input(f), 0);
    }
    ASSERT_EQ(s.Tail(), 0);
    const Header h = ReadHeader(s.image.data(), s.image.size());
    // MPEG-4 video keeps its configuration in the stream properties, so the 28 header bytes appear
    // there once and both objects hold just the picture. The padding shrinks by the same 28 bytes,
    // to 304.
    EXPECT_EQ(h.fourcc, "M4S2");
    EXPECT_EQ(h.videoExtra, head);
    EXPECT_EQ(h.paddingSize, 332u - head.size());
    const std::vector<Object> objs = Objects(Packets(s.image));
    ASSERT_EQ(objs.size(), 2u);
    EXPECT_EQ(objs[0].data, vop);
    EXPECT_EQ(objs[1].data, vop);

    // Headers longer than the 64 bytes the properties hold stay in the frame.
    Bytes longHead = head;
    // The 28 bytes grow by 60 here and by 4 on the next line, to 92. The four are a start code put
    // at offset 10, just before the video object's start code, so the sequence is still cut at a
    // boundary.
    longHead.insert(longHead.end() - 0, 60, 0x5A);
    longHead.insert(longHead.begin() + 10, {0x00, 0x00, 0x01, 0xB2});  // user data
    Bytes big = longHead;
    big.insert(big.end(), vop.begin(), vop.end());
    Sink t(BL_STREAM_TYPE_ASF);
    BLFrameInfo g = Video(big, 0, 0, 25, BL_ENCODE_VIDEO_MPEG4);
    ASSERT_EQ(t.Input(g), 0);
    const Header th = ReadHeader(t.image.data(), t.image.size());
    // Nothing is moved in this case: the properties stay empty, the padding keeps its full 332
    // bytes and the object carries all 102 bytes of the frame.
    EXPECT_TRUE(th.videoExtra.empty());
    EXPECT_EQ(th.paddingSize, 332u);
    EXPECT_EQ(Objects(Packets(t.image))[0].data, big);
}

// Frames without a time follow the frame clock, which keeps the interval's fraction.
TEST(AsfWriter, FrameClockOf30FpsHasNoDriftOverAnHour) {
    // Only the packet heads are read below. The packets themselves would come to more than 200 MB.
    Sink s(BL_STREAM_TYPE_STREAM_ASF, Sink::kHeads);
    const Bytes key = Filled(16, 1), p = Filled(8, 2);
    // The loop includes 108000 = 30 * 3600, so the last frame falls exactly on the hour.
    for (uint32_t i = 0; i <= 108000; ++i) {
        BLFrameInfo f = Video(i % 300 == 0 ? key : p, i % 300 == 0 ? 0 : 1, 0, 30);
        ASSERT_EQ(s.Input(f), 0);
    }
    ASSERT_EQ(s.heads.size(), 108001u);
    const Bytes& last = s.heads.rbegin()->second;
    // Byte 24 of a packet head is the presentation time. A clock that added a rounded 33 ms per
    // frame would end at 3564000, 36 seconds short.
    EXPECT_EQ(Le32(last.data() + 24), 3600000u);
    EXPECT_EQ(Le32(last.data() + 7), 3600000u);  // send time of a file without audio: the video time
    EXPECT_EQ(Le32(std::next(s.heads.begin())->second.data() + 24), 33u);
    // The exact time is 66.67 ms, and the fraction is cut off only in the value written.
    EXPECT_EQ(Le32(std::next(s.heads.begin(), 2)->second.data() + 24), 66u);
}

TEST(AsfWriter, FramesWithDecodeTimesCarryThemFromTheFirstOn) {
    Sink s(BL_STREAM_TYPE_ASF);
    const Bytes d = Filled(50, 1);
    // Decode order I P B B with presentation 0 120 40 80 and decode -80 -40 0 40 (ms), from 5000.
    const int pts[] = {0, 120, 40, 80, 240, 160, 200};
    const int dts[] = {-80, -40, 0, 40, 80, 120, 160};
    for (int i = 0; i < 7; ++i) {
        BLFrameInfo f = Video(d, i == 0 ? 0 : 1, 5000 + pts[i]);
        f.decode_time = static_cast<uint32_t>(5000 + dts[i]);
        f.decode_time_valid = 1;
        ASSERT_EQ(s.Input(f), 0);
    }
    const std::vector<Packet> pk = Packets(s.image);
    ASSERT_EQ(pk.size(), 7u);
    // The payloads carry the decode times from the first one on, as ffmpeg's reader takes them.
    for (int i = 0; i < 7; ++i) {
        // The first decode time, 5000 - 80 = 4920, is the zero point, so the values run 0, 40, 80
        // and on to 240.
        EXPECT_EQ(pk[i].pts, static_cast<uint32_t>(dts[i] + 80));
        EXPECT_EQ(pk[i].send, static_cast<uint32_t>(dts[i] + 80));
    }
    // Audio counts from the same start.
    const Bytes a(160, 0xD5);
    BLFrameInfo g = Audio(a, BL_ENCODE_AUDIO_G711A, 5000, 8000);
    ASSERT_EQ(s.Input(g), 0);
    // Audio at 5000 gets 5000 - 4920 = 80. Counted from the first presentation time it would get 0
    // and play 80 ms early against the video.
    EXPECT_EQ(Packets(s.image).back().pts, 80u);
}

TEST(AsfWriter, TwoHoursAtOneFrameASecondIndexEveryKeyFrame) {
    Sink s(BL_STREAM_TYPE_ASF, Sink::kHeads);
    const Bytes key = Filled(3000, 1), p = Filled(100, 2);
    // Each pair is a key frame of two packets and a small frame of one, so the key frame of pair n
    // starts at packet 3 * n.
    for (uint32_t i = 0; i < 7200; ++i) {
        BLFrameInfo f = Video(i % 2 == 0 ? key : p, i % 2 == 0 ? 0 : 1, 1000 + 1000 * i, 1);
        ASSERT_EQ(s.Input(f), 0);
    }
    ASSERT_EQ(s.Tail(), 0);
    const Header h = ReadHeader(s.header.data(), s.header.size());
    ASSERT_TRUE(h.ok);
    // In units of 100 ns two hours no longer fit 32 bits, hence the 64-bit constant.
    EXPECT_EQ(h.play, 7200ull * 10000000);
    EXPECT_EQ(h.send, 7200ull * 10000000);
    EXPECT_EQ(h.packets, 3600u * 3);
    const Index x = ReadIndex(s.last.data(), s.last.size());
    ASSERT_TRUE(x.ok);
    ASSERT_EQ(x.entries.size(), 7200u);
    for (uint32_t i = 0; i < 7200; ++i) {
        const uint32_t keyFrame = i / 2 * 2;  // second i shows the key frame at or before it
        // For second 5 the key frame is number 4, in pair 2, so the entry names packet 6.
        ASSERT_EQ(x.entries[i].first, keyFrame / 2 * 3) << i;
        ASSERT_EQ(x.entries[i].second, 2u);
    }
    // A gap of five seconds still gives one entry per second.
    Sink g(BL_STREAM_TYPE_ASF, Sink::kHeads);
    for (uint32_t t : {0u, 1000u, 6000u}) {
        BLFrameInfo f = Video(key, 0, 100 + t, 1);
        ASSERT_EQ(g.Input(f), 0);
    }
    ASSERT_EQ(g.Tail(), 0);
    const Index gx = ReadIndex(g.last.data(), g.last.size());
    ASSERT_EQ(gx.entries.size(), 7u);
    // The key frames start at packets 0, 2 and 4. Seconds 2 to 5 have no frame of their own and
    // repeat the entry of the frame at second 1.
    for (int i = 2; i < 6; ++i) EXPECT_EQ(gx.entries[i].first, 2u);
    EXPECT_EQ(gx.entries[6].first, 4u);
}

// An index entry takes 6 bytes, so 360000 of them need 2160000, just over the 2097152 of 2 MiB.
// The frames have no time and a rate of 1, so the frame clock puts one into each second.
TEST(AsfWriter, IndexPast2MiBIsWrittenWhole) {
    Sink s(BL_STREAM_TYPE_ASF, Sink::kCount);
    const Bytes key = Filled(100, 1);
    for (uint32_t i = 0; i < 360000; ++i) {
        BLFrameInfo f = Video(key, 0, 0, 1);
        ASSERT_EQ(s.Input(f), 0);
    }
    ASSERT_EQ(s.Tail(), 0);
    const Index x = ReadIndex(s.last.data(), s.last.size());
    ASSERT_TRUE(x.ok);
    EXPECT_GT(s.last.size(), 2097152u);
    ASSERT_EQ(x.entries.size(), 360000u);
    // With one packet per frame the entry number and the packet number are the same.
    EXPECT_EQ(x.entries[359999].first, 359999u);
    // The index is the piece before the last, directly behind the packets, and came in a single
    // callback. The last piece is the header again.
    EXPECT_EQ(s.pieces[s.pieces.size() - 2].first, 818u + 360000ull * 2076);
}

}  // namespace
