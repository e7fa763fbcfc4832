// The ADTS and MPEG audio frame splitter and frame counters against what ffprobe finds in
// ffmpeg-made files; ADTS frames with a CRC are made from the same file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Borlet/Borlet.h"
#include "TestUtil.h"
#include "tool/AudioTool.h"
#include "tool/CalculateTime.h"

using namespace Kavro::Borlet;

namespace {

// Every frame the splitter reports over the whole buffer, by the caller's repeat loop.
std::vector<int32_t> SplitAll(std::vector<uint8_t>& data, int32_t type) {
    std::vector<int32_t> sizes;
    int32_t pos = 0;
    const int32_t total = static_cast<int32_t>(data.size());
    // The return value of split_audio_frame is the distance to advance, which includes any junk
    // skipped before the frame, so it can be larger than len. With 3 junk bytes ahead of a
    // 384-byte frame it is 387 while len is 384, and adding len instead would leave pos inside the
    // frame.
    while (pos < total) {
        // Cleared on every pass, so a call that finds nothing cannot make the previous frame count
        // twice.
        uint8_t* start = nullptr;
        int32_t len = 0;
        const int32_t used = split_audio_frame(data.data() + pos, total - pos, type, &start, &len);
        if (start != nullptr && len > 0) sizes.push_back(len);
        // Without progress the loop would call the splitter at the same offset for ever.
        if (used <= 0) break;
        pos += used;
    }
    return sizes;
}

// Narrows the packet sizes to int32_t so that the whole list compares directly with the one from
// SplitAll, order included.
std::vector<int32_t> ProbeSizes(const std::string& path) {
    std::vector<int32_t> sizes;
    for (const auto& p : testutil::ProbePackets(path)) sizes.push_back(static_cast<int32_t>(p.size));
    return sizes;
}

TEST(BLAudioSplit, Mp2FramesMatchFfprobe) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    struct Case {
        int rate;
        int kbps;
    };
    // The rates cover both header versions, 22050 being an MPEG-2 rate and the other two MPEG-1.
    // They also cover padding: 144 * 128000 / 44100 is 417.96, so frames of 417 and 418 bytes mix,
    // while 144 * 192000 / 48000 is exactly 576.
    for (const Case& c : {Case{44100, 128}, Case{48000, 192}, Case{22050, 64}}) {
        const std::string path = testutil::TempPath(".mp2");
        ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(c.rate) +
                                     ":duration=1.5 -ac 1 -c:a mp2 -b:a " + std::to_string(c.kbps) + "k " + path));
        std::vector<uint8_t> data = testutil::ReadFile(path);
        const std::vector<int32_t> want = ProbeSizes(path);
        // Two empty lists would compare equal, so a minimum is required first. The shortest case
        // has about 1.5 * 22050 / 1152 = 28 frames.
        ASSERT_GT(want.size(), 20u);
        EXPECT_EQ(SplitAll(data, BL_ENCODE_AUDIO_MP2), want) << c.rate;

        uint32_t version = 0, layer = 0;
        EXPECT_EQ(CCalculateTime::GetMP2FrameNum(data.data(), static_cast<uint32_t>(data.size()),
                                                 static_cast<uint32_t>(c.rate), version, layer),
                  want.size())
            << c.rate;
        EXPECT_EQ(layer, 2u);
        // The version comes back as the raw two-bit header field, where 3 is MPEG-1 and 2 is
        // MPEG-2, not as the MPEG number itself.
        EXPECT_EQ(version, c.rate == 22050 ? 2u : 3u);

        MPEGAudioInfo info;
        parse_mpeg_audio(data.data(), static_cast<int32_t>(data.size()), &info);
        EXPECT_EQ(info.sample_rate, c.rate);
        // The parsed bit rate is in bits per second, while the case holds the thousands that
        // ffmpeg takes with its k suffix.
        EXPECT_EQ(info.bitrate, c.kbps * 1000);
        EXPECT_EQ(info.layer, 2);
    }
}

// Rewrites each frame of an ADTS stream with protection_absent 0 and a 2-byte CRC field.
std::vector<uint8_t> WithCrc(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i + 7 <= in.size()) {
        const uint8_t* h = in.data() + i;
        // The 13-bit ADTS frame length is spread over three bytes: the low two bits of byte 3, all
        // of byte 4 and the top three bits of byte 5. It counts the header too.
        const size_t len = ((h[3] & 3u) << 11) | (static_cast<size_t>(h[4]) << 3) | (h[5] >> 5);
        // A length below 7 cannot even hold the header, and a length of 0 would keep i in place
        // for ever. A frame cut off by the end of the input is dropped.
        if (len < 7 || i + len > in.size()) break;
        std::vector<uint8_t> head(h, h + 7);
        const size_t newLen = len + 2;
        head[1] &= 0xFE;
        // The stored length must grow with the frame, or a reader would look for the next header
        // two bytes early. The neighbouring bits in bytes 3 and 5 are kept. For a frame of 200
        // bytes newLen is 202, stored as 0, 25 and 2, since 25 * 8 + 2 = 202.
        head[3] = static_cast<uint8_t>((head[3] & 0xFC) | ((newLen >> 11) & 3));
        head[4] = static_cast<uint8_t>(newLen >> 3);
        head[5] = static_cast<uint8_t>((head[5] & 0x1F) | ((newLen & 7) << 5));
        out.insert(out.end(), head.begin(), head.end());
        // A fixed filler, not a computed checksum. The checks below depend on frame lengths and
        // header fields, not on the CRC value.
        out.push_back(0xAB);
        out.push_back(0xCD);
        // The payload is taken from offset 7, so the input frames must have no CRC of their own.
        out.insert(out.end(), h + 7, h + len);
        i += len;
    }
    return out;
}

TEST(BLAudioSplit, AdtsFramesMatchFfprobeWithAndWithoutCrc) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const std::string path = testutil::TempPath(".aac");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=16000:duration=1.5 -ac 1 -c:a aac -b:a 32k -f adts " + path));
    std::vector<uint8_t> data = testutil::ReadFile(path);
    const std::vector<int32_t> want = ProbeSizes(path);
    // At 16 kHz and 1024 samples a frame, 1.5 seconds give about 23 frames.
    ASSERT_GT(want.size(), 15u);
    std::vector<int32_t> got = SplitAll(data, BL_ENCODE_AUDIO_AAC);
    EXPECT_EQ(got, want);
    EXPECT_EQ(CCalculateTime::GetAACFrameNum(data.data(), static_cast<uint32_t>(data.size())), want.size());

    std::vector<uint8_t> crc = WithCrc(data);
    const std::string crcPath = testutil::TempPath(".aac");
    ASSERT_TRUE(testutil::WriteFile(crcPath, crc.data(), crc.size()));
    EXPECT_EQ(ProbeSizes(crcPath).size(), want.size()) << "the rewritten stream is still valid ADTS";
    got = SplitAll(crc, BL_ENCODE_AUDIO_AAC);
    ASSERT_EQ(got.size(), want.size());
    // The size check above has to stop the test on a mismatch, because this loop indexes both
    // lists.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i] + 2) << i;
    EXPECT_EQ(CCalculateTime::GetAACFrameNum(crc.data(), static_cast<uint32_t>(crc.size())), want.size());

    AACInfo info;
    parse_aac(crc.data(), static_cast<int32_t>(crc.size()), &info);
    EXPECT_EQ(info.sample_rate, 16000);
    EXPECT_EQ(info.channels, 1);
    // The reported size is that of the whole first frame, with header and CRC included.
    EXPECT_EQ(info.size, got[0]);
}

TEST(BLAudioSplit, ScanRules) {
    // 3 junk bytes, then a 48 kHz 128 kbit/s MPEG-1 Layer II header: a 384-byte frame.
    std::vector<uint8_t> data(387, 0);
    data[0] = 0x11;
    data[3] = 0xFF;
    data[4] = 0xFD;
    data[5] = 0x84;
    // After the sync bits, 0xFD says MPEG-1, Layer II, no CRC. In 0x84 the upper four bits are
    // bit-rate index 8, 128 kbit/s, and the next two are rate index 1, 48 kHz. That gives 144 *
    // 128000 / 48000 = 384 bytes.
    data[6] = 0x00;
    uint8_t* start = nullptr;
    int32_t len = 0;
    EXPECT_EQ(split_audio_frame(data.data(), 387, BL_ENCODE_AUDIO_MP2, &start, &len), 387);
    EXPECT_EQ(start, data.data() + 3);
    EXPECT_EQ(len, 384);
    // One byte fewer cuts the frame short. The call still uses up all 386 bytes, and it must
    // overwrite start and len, which hold the previous result here.
    EXPECT_EQ(split_audio_frame(data.data(), 386, BL_ENCODE_AUDIO_MP2, &start, &len), 386);
    EXPECT_EQ(start, nullptr) << "an incomplete frame is not reported";
    EXPECT_EQ(len, 0);
    // 44.1 kHz with the padding bit: 417 + 1 bytes.
    data.assign(500, 0);
    data[0] = 0xFF;
    data[1] = 0xFD;
    data[2] = 0x82;
    // Only the first frame is used up, although 500 bytes are on offer; the rest is left for the
    // caller's next call.
    EXPECT_EQ(split_audio_frame(data.data(), 500, BL_ENCODE_AUDIO_MP2, &start, &len), 418);
    EXPECT_EQ(len, 418);
    // Bit-rate index 15 is no header; other codecs pass through whole.
    data[2] = 0xF4;
    EXPECT_EQ(split_audio_frame(data.data(), 500, BL_ENCODE_AUDIO_MP2, &start, &len), 500);
    EXPECT_EQ(start, nullptr);
    EXPECT_EQ(split_audio_frame(data.data(), 500, BL_ENCODE_AUDIO_G711A, &start, &len), 500);
    EXPECT_EQ(len, 500);
    // A null buffer still reports its stated length as used, so a caller's loop ends instead of
    // stalling.
    EXPECT_EQ(split_audio_frame(nullptr, 10, BL_ENCODE_AUDIO_AAC, &start, &len), 10);
    EXPECT_EQ(split_audio_frame(data.data(), 0, BL_ENCODE_AUDIO_AAC, &start, &len), 0);
}

}  // namespace
