/*
 * Checks the ADTS header code in both directions: CAACHeader::Generate packs a stream config and
 * payload length into seven bytes, and CAACFile::GetAACHeader unpacks header bytes into fields.
 * Two tests use fixed byte patterns, and the last compares generated headers with those ffmpeg
 * writes for the same packets.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "DetectFixtures.h"
#include "FileAnalzyer/AAC/AACFile.h"
#include "FileAnalzyer/AAC/MP4Tool.h"
#include "TestUtil.h"

using namespace Kavro::Quarn;

namespace {

// The AudioSpecificConfig ffprobe reports for the first audio stream.
std::vector<uint8_t> ProbeExtradata(const std::string& path)
{
    std::string out;
    testutil::Run("ffprobe -v error -select_streams a:0 -show_entries stream=extradata -show_data '" + path + "'",
                  &out);
    std::vector<uint8_t> bytes;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // A dump line has eight offset digits, a colon and a space, so the hex begins at column
        // 10; other output lines are skipped. Sixteen bytes in groups of two fill 40 columns,
        // which keeps the ASCII column out of the digits.
        if (line.size() < 10 || line[8] != ':')
            continue;
        const std::string hex = line.substr(10, 40);
        std::string digits;
        for (char ch : hex)
            if (isxdigit(static_cast<unsigned char>(ch)))
                digits += ch;
            else if (ch == ' ' && digits.size() % 2 == 1)
                break;
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

TEST(AdtsHeader, GenerateKnownConfigs)
{
    const uint8_t lc441[2] = {0x12, 0x10};
    // The length field counts the header too: 100 + 7 = 107 is split 2/8/3 bits into 0, 0x0D and
    // 3, giving 0x80, 0x0D, 0x7F. 2041 + 7 = 2048 sets only bit 11, which lands in the fourth byte
    // as 0x81.
    struct Case { int dataLen; uint8_t expect[7]; } cases[] = {
        {100, {0xFF, 0xF1, 0x50, 0x80, 0x0D, 0x7F, 0xFC}},
        {2041, {0xFF, 0xF1, 0x50, 0x81, 0x00, 0x1F, 0xFC}},
    };
    for (const Case& c : cases) {
        uint8_t out[8];
        std::memset(out, 0xEE, sizeof(out));
        EXPECT_EQ(CAACHeader::Generate(lc441, 2, c.dataLen, out), 0);
        EXPECT_EQ(std::memcmp(out, c.expect, 7), 0);
        EXPECT_EQ(out[7], 0xEE);  // exactly seven bytes written
    }
    uint8_t out[7];
    std::memset(out, 0xEE, sizeof(out));
    // A config shorter than two bytes or a null pointer is refused before anything is written, so
    // the 0xEE fill must survive.
    EXPECT_EQ(CAACHeader::Generate(lc441, 1, 100, out), -1);
    EXPECT_EQ(CAACHeader::Generate(nullptr, 2, 100, out), -1);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(CAACHeader::Generate(lc441, 2, 100, nullptr), -1);
}

TEST(AdtsHeader, DecodeFields)
{
    // Neighbouring fields mostly hold different values, so a shifted bit boundary shows up. The
    // protection bit is 1, yet the last two bytes are still expected in crc.
    uint8_t head[9] = {0xFF, 0xF9, 0x6C, 0x7F, 0xFF, 0xFF, 0xFE, 0xAB, 0xCD};
    AACATDSHeader h;
    std::memset(&h, 0, sizeof(h));
    EXPECT_EQ(CAACFile::GetAACHeader(head, &h), 0);
    EXPECT_EQ(h.sync, 0xFFFu);
    EXPECT_EQ(h.version, 1u);
    EXPECT_EQ(h.layer, 0u);
    EXPECT_EQ(h.protection, 1u);
    EXPECT_EQ(h.profile, 1u);
    EXPECT_EQ(h.sample, 11u);
    EXPECT_EQ(h.privateStream, 0u);
    EXPECT_EQ(h.cannelConf, 1u);
    EXPECT_EQ(h.originality, 1u);
    EXPECT_EQ(h.home, 1u);
    EXPECT_EQ(h.copyStream, 1u);
    EXPECT_EQ(h.copyStart, 1u);
    EXPECT_EQ(h.frameLen, 0x1FFFu);
    EXPECT_EQ(h.bufferFullness, 0x7FFu);
    EXPECT_EQ(h.numberFrames, 2u);
    EXPECT_EQ(h.crc, 0xABCDu);
    EXPECT_EQ(CAACFile::GetAACHeader(nullptr, &h), 16);
}

TEST(AdtsHeader, GenerateMatchesFfmpegAdts)
{
    SKIP_WITHOUT("ffmpeg");
    struct Case { const char* encode; } cases[] = {
        {"-f lavfi -i sine=frequency=440:duration=1:sample_rate=44100 -ac 2 -c:a aac -b:a 96k"},
        {"-f lavfi -i sine=frequency=440:duration=1:sample_rate=8000 -ac 1 -c:a aac -b:a 16k"},
        {"-f lavfi -i sine=frequency=440:duration=1:sample_rate=48000 -ac 6 -c:a aac -b:a 256k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encode);
        const std::string m4a = detectfx::MakeMedia(c.encode, ".m4a");
        ASSERT_FALSE(m4a.empty());
        // Stream copy leaves the payloads unchanged, so the m4a packet sizes also describe the
        // ADTS frames.
        const std::string adts = detectfx::MakeMedia(std::string("-i '") + m4a + "' -c copy -f adts", ".aac");
        ASSERT_FALSE(adts.empty());
        const std::vector<uint8_t> config = ProbeExtradata(m4a);
        ASSERT_GE(config.size(), 2u);
        const std::vector<long long> sizes = detectfx::ProbeSizes(m4a, "audio");
        const std::vector<uint8_t> data = testutil::ReadFile(adts);
        ASSERT_FALSE(sizes.empty());
        size_t pos = 0;
        for (long long size : sizes) {
            ASSERT_LE(pos + 7, data.size());
            uint8_t out[7];
            ASSERT_EQ(CAACHeader::Generate(config.data(), static_cast<int>(config.size()), static_cast<int>(size), out), 0);
            ASSERT_EQ(std::memcmp(out, data.data() + pos, 7), 0) << "frame at " << pos;
            AACATDSHeader h;
            // The decoder is given nine bytes, so after a seven-byte header the last two are
            // payload and crc is not checked here.
            std::vector<uint8_t> nine(data.begin() + pos, data.begin() + pos + 9);
            ASSERT_EQ(CAACFile::GetAACHeader(nine.data(), &h), 0);
            EXPECT_EQ(h.frameLen, static_cast<uint32_t>(size + 7));
            pos += size + 7;
        }
        // Ending exactly at the file size shows that no frame was missed or left over.
        EXPECT_EQ(pos, data.size());
    }
}
