// The FLV writer driven through the BL_* functions: the header block, the tail, tag times
// and layouts, the parameter sets and the refusals, checked on the bytes and by ffmpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "FlvWriterUtil.h"

using flvfix::Be32;
using flvw::Bytes;
using flvw::Writer;

namespace {

// Keeps only the tags for which VideoFrame() holds, in file order, so the index of a time is the
// index of the written frame. The first test relies on this when it compares the count with the
// units fed in.
std::vector<uint32_t> VideoTimes(const flvfix::File& f) {
    std::vector<uint32_t> t;
    for (const flvfix::Tag& tag : f.tags)
        if (tag.VideoFrame()) t.push_back(tag.time);
    return t;
}

// Runs the same input through both stream types, because they differ in the flag byte and in what
// Tail() writes. The frame times, the backup block and the ffmpeg checks are shared by the two
// cases.
TEST(FlvWriter, NothingBeforeTheFirstKeyFrameThenTheHeaderBlock) {
    SKIP_WITHOUT("ffmpeg");
    const auto units = flvw::Units("h264");
    ASSERT_GE(units.size(), 50u);
    // Flag 1 announces video only and 5 announces audio and video. The streaming type has to
    // announce both at once, since its tail never returns to the header.
    struct Case {
        uint32_t type;
        uint8_t flags;
    };
    for (const Case c : {Case{BL_STREAM_TYPE_FLV, 1}, Case{BL_STREAM_TYPE_STREAM_FLV, 5}}) {
        SCOPED_TRACE(c.type);
        Writer w(c.type);
        Bytes pcm(320, 0x80);
        // Audio ahead of the first key frame is answered with 0, the same as an accepted frame, so
        // only the empty list of pieces shows that it was dropped.
        EXPECT_EQ(w.Input(flvw::Audio(pcm, BL_ENCODE_AUDIO_G711A, 8000, 1)), 0);
        EXPECT_EQ(w.Input(flvw::Video(units[1])), 0);  // a P frame
        EXPECT_TRUE(w.pieces.empty());
        for (const auto& u : units) ASSERT_EQ(w.Input(flvw::Video(u)), 0);

        const Bytes& first = w.pieces.at(0).bytes;
        // 296 bytes are the 13 bytes of file header and first size field, an 11-byte tag header,
        // 268 bytes of metadata and the 4-byte size behind them. The fixed offsets below need at
        // least that much in the first piece.
        ASSERT_GT(first.size(), 296u);
        EXPECT_EQ(w.pieces[0].pos, 0u);
        EXPECT_EQ(Bytes(first.begin(), first.begin() + 13),
                  (Bytes{'F', 'L', 'V', 1, c.flags, 0, 0, 0, 9, 0, 0, 0, 0}));
        EXPECT_EQ(first[13], 18);
        EXPECT_EQ(flvfix::Be24(&first[14]), 268u);
        // The size field behind a tag counts its 11-byte header too: 268 + 11 = 279. It sits at 13
        // + 11 + 268 = 292.
        EXPECT_EQ(Be32(&first[292]), 279u);

        BLOutputData head;
        std::memset(&head, 0, sizeof head);
        // The backup has to equal everything ahead of the first frame tag, which is the file
        // header, the metadata tag and the video configuration tag.
        ASSERT_EQ(BL_GetBackup(w.handle, &head), 0);
        const flvfix::File f = w.Walk();
        ASSERT_TRUE(f.ok) << f.error;
        ASSERT_GE(f.tags.size(), 3u);
        ASSERT_TRUE(f.tags[1].VideoConfig());
        // Tag 0 is the metadata and tag 1 the configuration, so the position of tag 2 is also the
        // length of the header block.
        const uint64_t blockEnd = f.tags[2].pos;
        ASSERT_EQ(static_cast<uint64_t>(head.data_size), blockEnd);
        EXPECT_EQ(Bytes(head.data_pointer, head.data_pointer + head.data_size),
                  Bytes(first.begin(), first.begin() + long(blockEnd)));
        const auto meta0 = flvfix::MetaData(f.tags[0].body);
        EXPECT_EQ(meta0.size(), 12u);
        EXPECT_EQ(meta0.at("width"), 160);
        EXPECT_EQ(meta0.at("height"), 120);
        EXPECT_EQ(meta0.at("videocodecid"), 7);
        // The length is not known when the block is first written, so duration starts at 0 and
        // gets its value in the tail.
        EXPECT_EQ(meta0.at("duration"), 0);

        const auto times = VideoTimes(f);
        // One tag for each unit of the loop proves that the P frame sent ahead of the key frame
        // left no tag behind.
        ASSERT_EQ(times.size(), units.size());
        // The frames step by 40 ms at 25 frames per second, so the tenth is at 9 * 40 = 360.
        EXPECT_EQ(times[9], 360u);
        EXPECT_EQ(times.back(), (units.size() - 1) * 40);

        const size_t before = w.pieces.size();
        const uint64_t size = w.image.size();
        ASSERT_EQ(w.Tail(), 0);
        if (c.type == BL_STREAM_TYPE_STREAM_FLV) {
            EXPECT_EQ(w.pieces.size(), before);
        } else {
            // The tail makes two writes: an end tag appended at the old file size, then the first
            // 296 bytes written again at position 0. A sink for this type must therefore be able
            // to go back.
            ASSERT_EQ(w.pieces.size(), before + 2);
            EXPECT_EQ(w.pieces[before].pos, size);
            // An 11-byte tag header, a 5-byte end-of-sequence body and the 4-byte size field make
            // 20.
            EXPECT_EQ(w.pieces[before].bytes.size(), 20u);
            EXPECT_EQ(w.pieces[before + 1].pos, 0u);
            EXPECT_EQ(w.pieces[before + 1].bytes.size(), 296u);
            const flvfix::File g = w.Walk();
            ASSERT_TRUE(g.ok) << g.error;
            EXPECT_EQ(g.flags, 1);
            EXPECT_TRUE(g.tags.back().VideoEnd());
            // The end tag is one frame past the last picture. With 50 units the last frame is at
            // 1960 and the end tag at 2000, which agrees with a duration of 2.0 s.
            EXPECT_EQ(g.tags.back().time, units.size() * 40);
            const auto meta = flvfix::MetaData(g.tags[0].body);
            EXPECT_EQ(meta.at("duration"), units.size() / 25.0);
            EXPECT_EQ(meta.at("framerate"), 25);
            // The file size in the metadata includes the end tag, because the image is measured
            // after both tail writes.
            EXPECT_EQ(meta.at("filesize"), static_cast<double>(w.image.size()));
            // The backup is fetched again because the tail changed the metadata; it must follow
            // the bytes now in the file.
            ASSERT_EQ(BL_GetBackup(w.handle, &head), 0);
            EXPECT_EQ(Bytes(head.data_pointer, head.data_pointer + 296), Bytes(w.image.begin(), w.image.begin() + 296));
        }
        const std::string path = w.Save();
        EXPECT_EQ(flvw::CopyMessages(path), "");
        EXPECT_EQ(flvw::StrictDecode(path), "");
    }
}

// One writer takes all the bad input first and must still start normally afterwards, so a refusal
// may not leave any state that blocks a later key frame.
TEST(FlvWriter, RefusalsAndDrops) {
    const auto units = flvw::Units("h264");
    ASSERT_FALSE(units.empty());
    Writer w(BL_STREAM_TYPE_FLV);
    Bytes some(100, 1);
    const psfix::Unit someUnit{some, true};
    struct Case {
        const char* what;
        BLFrameInfo f;
        int32_t answer;
    };
    BLFrameInfo empty = flvw::Record(BL_FRAME_TYPE_VIDEO, some);
    empty.frame_size = 0;
    BLFrameInfo other = flvw::Record(5, some);
    // Answer 5 goes with a codec, rate or channel count that the writer does not take, and 3 with
    // a record that is unusable in itself. The 3-channel row uses 44000 Hz, a rate accepted
    // elsewhere with 2 channels, so the channel count alone causes the refusal.
    const Case cases[] = {
        {"MPEG-4 video", flvw::Video(someUnit, 1), 5},
        {"MP2 audio", flvw::Audio(some, 31, 48000, 1), 5},
        {"PCM at 48 kHz", flvw::Audio(some, BL_ENCODE_AUDIO_PCM16, 48000, 1), 5},
        {"PCM in 3 channels", flvw::Audio(some, BL_ENCODE_AUDIO_PCM16, 44000, 3), 5},
        {"an empty frame", empty, 3},
        {"another frame type", other, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(w.Input(c.f), c.answer) << c.what;
    EXPECT_EQ(BL_InputFrame(w.handle, nullptr), 3);

    // A key frame without its PPS does not start the file; the next complete one does.
    Bytes noPps;
    // The bound i + 3 < size keeps p[3], the NAL header behind the start code, inside the buffer.
    for (size_t i = 0; i + 3 < units[0].data.size(); ++i) {
        const uint8_t* p = &units[0].data[i];
        // The low five bits of an H.264 NAL header are its type, and 8 is a PPS.
        if (p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] & 0x1F) == 8) {
            noPps.assign(units[0].data.begin(), units[0].data.begin() + long(i));
            noPps.push_back(0);
            // 0x65 is the header of an IDR slice (0x65 & 0x1F = 5), so the unit still looks like a
            // key frame and only its PPS is absent.
            noPps.insert(noPps.end(), {0, 0, 1, 0x65, 0x88});
            break;
        }
    }
    // Fails if the source unit had no PPS to cut away, as the checks below would then prove
    // nothing.
    ASSERT_FALSE(noPps.empty());
    EXPECT_EQ(w.Input(flvw::Video({noPps, true})), 0);
    EXPECT_TRUE(w.pieces.empty());
    EXPECT_EQ(w.Input(flvw::Video(units[0])), 0);
    EXPECT_FALSE(w.pieces.empty());
    // Frames of another video codec after the first are dropped.
    const size_t n = w.pieces.size();
    // 12 is the H.265 codec number. The change of codec is answered with 0, so the unchanged piece
    // count is the real check.
    EXPECT_EQ(w.Input(flvw::Video(units[1], 12)), 0);
    EXPECT_EQ(w.pieces.size(), n);

    const void* table = nullptr;
    int32_t count = 0;
    ASSERT_EQ(BL_GetPacketCapacity(w.handle, BL_CAPACITY_VIDEO, &table, &count), 0);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(static_cast<const BLVideoConstraint*>(table)[3].encode_type, 12u);
    ASSERT_EQ(BL_GetPacketCapacity(w.handle, BL_CAPACITY_AUDIO, &table, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(static_cast<const BLAudioConstraint*>(table)[2].sample_rate, 11000u);
}

// A stream without a key frame writes nothing, also at the tail.
TEST(FlvWriter, NoKeyFrameNoOutput) {
    const auto units = flvw::Units("h264");
    ASSERT_GT(units.size(), 5u);
    Writer w(BL_STREAM_TYPE_FLV);
    // Starting at 1 leaves out units[0], the key frame that the other tests use to start a file.
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(w.Input(flvw::Video(units[i])), 0);
    EXPECT_EQ(w.Tail(), 0);
    EXPECT_TRUE(w.pieces.empty());
}

// One tag per ADTS frame at the running time of the frames before it; the header (with or
// without CRC) is dropped; non-ADTS data is refused.
TEST(FlvWriter, AacTagsAndTimes) {
    SKIP_WITHOUT("ffmpeg");
    const auto units = flvw::Units("h264");
    const auto aac = flvw::AdtsFrames(44100, 2, 0.5);
    ASSERT_FALSE(units.empty());
    ASSERT_GE(aac.size(), 8u);
    Writer w(BL_STREAM_TYPE_FLV);
    ASSERT_EQ(w.Input(flvw::Video(units[0])), 0);
    // Two frames in one record give two tags.
    Bytes two = aac[0].data;
    two.insert(two.end(), aac[1].data.begin(), aac[1].data.end());
    ASSERT_EQ(w.Input(flvw::Audio(two, BL_ENCODE_AUDIO_AAC, 44100, 2)), 0);
    for (size_t i = 2; i < aac.size(); ++i) ASSERT_EQ(w.Input(flvw::Audio(aac[i].data, BL_ENCODE_AUDIO_AAC, 44100, 2)), 0);
    // 0x11 bytes hold no ADTS sync word, which begins with 0xFF. The refusal must add no tag and
    // no time, which the count further down confirms.
    Bytes raw(200, 0x11);
    EXPECT_EQ(w.Input(flvw::Audio(raw, BL_ENCODE_AUDIO_AAC, 44100, 2)), 3);

    // A stereo frame of 371 bytes and one with CRC (9-byte header).
    auto adts = [](size_t len, bool crc) {
        Bytes b(len, 0x21);
        b[0] = 0xFF;
        // The lowest bit set means that there is no CRC. When it is clear, two CRC bytes follow
        // the 7-byte header.
        b[1] = crc ? 0xF0 : 0xF1;
        b[2] = 0x50;  // AAC LC, 44.1 kHz
        // 0x80 holds the low bits of channel configuration 2. The 13-bit frame length is spread
        // over three bytes: 371 gives 0, then 371 >> 3 = 46, then 3 in the top bits of b[5], and
        // 46 * 8 + 3 = 371.
        b[3] = static_cast<uint8_t>(0x80 | ((len >> 11) & 3));
        b[4] = static_cast<uint8_t>(len >> 3);
        b[5] = static_cast<uint8_t>(((len & 7) << 5) | 0x1F);
        b[6] = 0xFC;
        return b;
    };
    ASSERT_EQ(w.Input(flvw::Audio(adts(371, false), BL_ENCODE_AUDIO_AAC, 44100, 2)), 0);
    ASSERT_EQ(w.Input(flvw::Audio(adts(371, true), BL_ENCODE_AUDIO_AAC, 44100, 2)), 0);

    const flvfix::File f = w.Walk();
    ASSERT_TRUE(f.ok) << f.error;
    std::vector<const flvfix::Tag*> audio;
    const flvfix::Tag* config = nullptr;
    for (const auto& t : f.tags) {
        if (t.AacConfig()) config = &t;
        if (t.type == 8 && !t.AacConfig()) audio.push_back(&t);
    }
    ASSERT_NE(config, nullptr);
    // The two configuration bytes pack object type 2 in 5 bits, rate index 4 in 4 bits and 2
    // channels in 4 bits: 00010 0100 0010 000 is 0x12 0x10.
    EXPECT_EQ(config->body, (Bytes{0xAF, 0, 0x12, 0x10}));  // LC, 44.1 kHz, 2 channels
    ASSERT_EQ(audio.size(), aac.size() + 2);
    // Times come from the running total of 1024 samples a frame, cut to whole milliseconds. Frame
    // 5 is 5 * 1024000 / 44100 = 116, while adding a rounded 23 each time would give 115.
    const uint32_t expect[] = {0, 23, 46, 69, 92, 116};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(audio[i]->time, expect[i]) << i;
    for (size_t i = 0; i < aac.size(); ++i) {
        EXPECT_EQ(audio[i]->body[0], 0xAF);
        EXPECT_EQ(audio[i]->body[1], 1);
        EXPECT_EQ(Bytes(audio[i]->body.begin() + 2, audio[i]->body.end()),
                  Bytes(aac[i].data.begin() + 7, aac[i].data.end()));
    }
    // The body is two tag bytes plus the payload: 371 - 7 + 2 = 366, and with the CRC header 371 -
    // 9 + 2 = 364.
    EXPECT_EQ(audio[aac.size()]->dataSize, 366u);
    EXPECT_EQ(audio[aac.size() + 1]->dataSize, 364u);
}

// G.711 and PCM: the tag header byte and times exact from the bytes written.
TEST(FlvWriter, G711AndPcmTags) {
    const auto units = flvw::Units("h264");
    ASSERT_FALSE(units.empty());
    struct Case {
        uint32_t codec, rate, channels, bits;
        uint8_t head;
        size_t frame;
        uint32_t bytesPerSec;
    };
    // The head byte holds the format in its high four bits, then two bits of rate, one for 16-bit
    // samples and one for stereo. 0x3A is format 3, rate 2, 16 bits, mono.
    const Case cases[] = {
        {BL_ENCODE_AUDIO_G711A, 8000, 1, 8, 0x70, 320, 8000},
        {BL_ENCODE_AUDIO_G711U, 8000, 1, 8, 0x80, 160, 8000},
        {BL_ENCODE_AUDIO_PCM16, 44000, 2, 16, 0x3F, 1000, 176000},
        {BL_ENCODE_AUDIO_PCM, 11000, 1, 8, 0x34, 333, 11000},
        {BL_ENCODE_AUDIO_PCM, 22000, 1, 16, 0x3A, 333, 44000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec * 1000 + c.rate);
        Writer w(BL_STREAM_TYPE_FLV);
        ASSERT_EQ(w.Input(flvw::Video(units[0])), 0);
        Bytes pcm(c.frame, 0x55);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(w.Input(flvw::Audio(pcm, c.codec, c.rate, c.channels, c.bits)), 0);
        ASSERT_EQ(w.Tail(), 0);
        const flvfix::File f = w.Walk();
        ASSERT_TRUE(f.ok) << f.error;
        // This type starts with flag 1, so 5 shows that the tail added the audio bit once audio
        // had been written.
        EXPECT_EQ(f.flags, 5);
        uint64_t k = 0;
        for (const auto& t : f.tags) {
            if (t.type != 8) continue;
            EXPECT_EQ(t.body[0], c.head);
            EXPECT_EQ(t.dataSize, c.frame + 1);
            // The time is taken from all bytes before the tag, so rounding never adds up. With 333
            // bytes at 11000 a second, tag 4 is at 1332000 / 11000 = 121, not 4 * 30 = 120.
            EXPECT_EQ(t.time, k * c.frame * 1000 / c.bytesPerSec) << k;
            ++k;
        }
        // Without this count a file with no audio tags would pass the loop unchecked.
        EXPECT_EQ(k, 100u);
    }
}

// Frames with times: tags carry the decode time rebased to the first key frame and the
// composition offset; a decode time that goes back does not move the tags back.
TEST(FlvWriter, FrameTimesAndCompositionOffsets) {
    const auto units = flvw::Units("h264");
    ASSERT_GT(units.size(), 6u);
    Writer w(BL_STREAM_TYPE_FLV);
    struct T {
        uint32_t pts, dts;
        uint32_t tag;
        int32_t cts;
    };
    // Tag times are decode times less the 5000 of the first key frame. Row four steps back to
    // 5060, so its tag stays at 80, while its offset still comes from its own times: 5100 - 5060 =
    // 40.
    const T times[] = {{5080, 5000, 0, 80}, {5160, 5040, 40, 120}, {5120, 5080, 80, 40},
                       {5100, 5060, 80, 40}, {5200, 5160, 160, 40}};
    for (size_t i = 0; i < 5; ++i) {
        BLFrameInfo f = flvw::Video(units[i]);
        f.frame_time = times[i].pts;
        f.decode_time = times[i].dts;
        f.decode_time_valid = 1;
        ASSERT_EQ(w.Input(f), 0);
    }
    const flvfix::File f = w.Walk();
    ASSERT_TRUE(f.ok) << f.error;
    size_t k = 0;
    for (const auto& t : f.tags) {
        if (!t.VideoFrame()) continue;
        EXPECT_EQ(t.time, times[k].tag) << k;
        EXPECT_EQ(t.cts, times[k].cts) << k;
        ++k;
    }
    EXPECT_EQ(k, 5u);
}

// H.265: the record holds VPS, SPS and PPS; Annex B rebuilt from the tags decodes to the
// source's pictures.
TEST(FlvWriter, HevcRebuildsToTheSourcePictures) {
    SKIP_WITHOUT("ffmpeg");
    const std::string es = psfix::MakeEs("h265");
    ASSERT_FALSE(es.empty());
    const auto units = psfix::SplitAnnexB(testutil::ReadFile(es), true);
    Writer w(BL_STREAM_TYPE_FLV);
    for (const auto& u : units) ASSERT_EQ(w.Input(flvw::Video(u, 12)), 0);
    ASSERT_EQ(w.Tail(), 0);
    const flvfix::File f = w.Walk();
    ASSERT_TRUE(f.ok) << f.error;
    ASSERT_TRUE(f.tags.at(1).VideoConfig());
    EXPECT_EQ(f.tags[1].body[0], 0x1C);
    // The configuration record starts after 5 tag bytes and has its array count at offset 22,
    // hence 27.
    EXPECT_EQ(f.tags[1].body[27], 3);  // numOfArrays
    EXPECT_EQ(flvfix::MetaData(f.tags[0].body).at("videocodecid"), 12);
    const Bytes annexB = flvfix::AnnexB(f, true);
    const std::string rebuilt = testutil::TempPath(".h265");
    testutil::WriteFile(rebuilt, annexB.data(), annexB.size());
    std::string a, b;
    testutil::Run("ffmpeg -nostdin -v error -f hevc -i '" + es + "' -f framemd5 - 2>&1 | grep -v '^#'", &a);
    testutil::Run("ffmpeg -nostdin -v error -f hevc -i '" + rebuilt + "' -f framemd5 - 2>&1 | grep -v '^#'", &b);
    // Two failed decodes with no output would compare equal, so the source must have produced
    // hashes.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
}

// libx264 with a custom matrix writes a PPS past 256 bytes: it is kept whole.
TEST(FlvWriter, LongPpsIsKeptWhole) {
    SKIP_WITHOUT("ffmpeg");
    const std::string cqm = testutil::TempPath(".cqm");
    {
        // The stream lives in its own block so that the file is flushed and closed before ffmpeg
        // reads it.
        std::ofstream out(cqm);
        std::mt19937 rng(7);
        // Random neighbours differ widely and so take many bits each, which pushes the 224 matrix
        // entries past 256 bytes.
        std::uniform_int_distribution<int> v(4, 255);
        for (const char* name : {"INTRA4X4_LUMA", "INTRA4X4_CHROMAU", "INTRA4X4_CHROMAV", "INTER4X4_LUMA",
                                 "INTER4X4_CHROMAU", "INTER4X4_CHROMAV", "INTRA8X8_LUMA", "INTER8X8_LUMA"}) {
            const int n = std::string(name).find("8X8") != std::string::npos ? 64 : 16;
            out << name << " =\n";
            for (int i = 0; i < n; ++i) out << v(rng) << (i + 1 < n ? "," : "\n");
        }
    }
    const std::string es = testutil::TempPath(".h264");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -pix_fmt yuv420p -c:v libx264 "
                                 "-bf 0 -g 25 -x264-params cqmfile=" + cqm + " -bsf:v h264_metadata=aud=insert -f h264 " + es));
    const auto units = psfix::SplitAnnexB(testutil::ReadFile(es), false);
    ASSERT_FALSE(units.empty());
    Writer w(BL_STREAM_TYPE_FLV);
    for (const auto& u : units) ASSERT_EQ(w.Input(flvw::Video(u)), 0);
    ASSERT_EQ(w.Tail(), 0);
    const flvfix::File f = w.Walk();
    ASSERT_TRUE(f.ok) << f.error;
    const Bytes& r = f.tags.at(1).body;
    // The SPS length follows 5 tag bytes and 6 record bytes, at 11. The PPS length comes after the
    // SPS itself and a one-byte PPS count, at 13 + spsLen + 1.
    const uint32_t spsLen = flvfix::Be16(&r[11]);
    const uint32_t ppsLen = flvfix::Be16(&r[14 + spsLen]);
    EXPECT_GT(ppsLen, 256u);
    const std::string path = w.Save();
    EXPECT_EQ(flvw::StrictDecode(path), "");
}

}  // namespace
