// The ASF file reader on files made by ffmpeg at test time, checked against ffprobe:
// frames per stream with their sizes, key flags, times, positions and bytes; reads by
// index, the index cursor and seeks by offset; damaged and hostile copies.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FileAnalzyer/ASF/ASFFile.h"
#include "FileReaderFixtures.h"
#include "TestUtil.h"

using namespace Kavro::Quarn;
using readerfix::Bytes;

namespace {

// Runs CASFFile over files whose true contents are found a second way, from ffprobe's packets or
// from an earlier untouched pass. ReadLayout looks up two objects in the raw image: the
// parameterized test takes the preroll and packet size from it, and the damage tests take the
// offsets they patch. A Collector keeps the entries of a pass, and these then serve as the
// reference for reads by index, by cursor or from a second thread. The damage fixture makes its
// input once, and its tests change copies of that shared image.
const uint8_t kFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kDataGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// Starts at the last byte so that p[0] ends up lowest: bytes 2C 0C with n = 2 give 0x0C2C, or
// 3116. With n = 0 it returns 0 and reads nothing, which ForEachPayloadLength needs for absent
// fields.
uint64_t Le(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Stores just the low n bytes of v, so 0xFFFFFFFF put into a 2-byte field becomes FF FF.
void PutLe(uint8_t* p, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Compares at each byte offset instead of walking objects, so it does not depend on size fields.
// An image under 16 bytes skips the loop and gives npos.
size_t Find(const Bytes& b, const uint8_t* guid)
{
    for (size_t i = 0; i + 16 <= b.size(); ++i) {
        if (std::memcmp(b.data() + i, guid, 16) == 0) return i;
    }
    return std::string::npos;
}

// Offsets count from the start of the image. ReadLayout sets them to npos when the GUID is absent,
// and the two values stay 0 when the properties object is missing or cut short.
struct Layout {
    uint64_t preroll = 0;
    uint32_t packetSize = 0;
    size_t fileProps = 0;
    size_t data = 0;
};

Layout ReadLayout(const Bytes& b)
{
    Layout l;
    l.fileProps = Find(b, kFilePropertiesGuid);
    l.data = Find(b, kDataGuid);
    // The npos test has to come first: npos + 104 wraps round to 103 and would pass the size test.
    // 104 is the full object, a 24-byte object header and 80 bytes of fields.
    if (l.fileProps != std::string::npos && l.fileProps + 104 <= b.size()) {
        l.preroll = Le(b.data() + l.fileProps + 80, 8);
        // The minimum packet size is at 92 and the maximum follows at 96. The tests take the
        // minimum as the size of the file's packets.
        l.packetSize = static_cast<uint32_t>(Le(b.data() + l.fileProps + 92, 4));
    }
    return l;
}

// One row of the parameterized test: Make turns it into an ffmpeg command, and the two flags tell
// CheckStream which extra bytes the reader puts before the stored ones.
struct Case {
    const char* name;
    const char* codecs;
    const char* source;  // rates and channels
    const char* ext;
    // Key frames are expected to start with the stream's extradata.
    bool mpeg4;
    // Audio frames are expected with a 7-byte ADTS header in front.
    bool aac;
};

// The names become test name suffixes, so they must be unique and use letters, digits and
// underscores alone.
const Case kCases[] = {
    {"h264_aac", "-c:v libx264 -vtag H264 -c:a aac", "rate=25", ".asf", false, true},
    {"mpeg4_mp3", "-c:v mpeg4 -c:a libmp3lame", "rate=30000/1001", ".asf", true, false},
    {"msmpeg4v3_pcm", "-c:v msmpeg4 -c:a pcm_s16le", "rate=25", ".wmv", false, false},
    {"wmv1_wmav2", "-c:v wmv1 -c:a wmav2", "rate=12.5", ".wmv", false, false},
    {"wmv2_pcm_mono", "-c:v wmv2 -c:a pcm_s16le -ac 1 -ar 8000", "rate=25", ".wmv", false, false},
    {"mjpeg_aac", "-c:v mjpeg -pix_fmt yuvj420p -c:a aac -ar 22050", "rate=25", ".asf", false, true},
};

std::string Make(const Case& c)
{
    const std::string out = testutil::TempPath(c.ext);
    // The row's codec options come after the shared pixel format, so the mjpeg row's yuvj420p
    // overrides yuv420p.
    const std::string args = std::string("-f lavfi -i testsrc2=size=320x240:") + c.source +
                             " -f lavfi -i sine=f=440:sample_rate=44100 -t 3 -pix_fmt yuv420p " + c.codecs + " '" +
                             out + "'";
    // An empty path reports that ffmpeg failed; the caller must check for it before opening.
    return testutil::Ffmpeg(args) ? out : std::string();
}

int ExtradataSize(const std::string& path)
{
    std::string out;
    testutil::Run("ffprobe -v error -select_streams v -show_entries stream=extradata_size -of csv=p=0 '" + path + "'",
                  &out);
    // If ffprobe prints nothing, atoi gives 0 and no bytes are expected in front of key frames.
    return std::atoi(out.c_str());
}

// ADTS frames of the file's audio as ffmpeg writes them.
std::vector<Bytes> AdtsFrames(const std::string& path)
{
    const std::string out = testutil::TempPath(".aac");
    std::vector<Bytes> frames;
    // The audio is copied, not encoded again, so the payloads remain those of the file and ffmpeg
    // adds just the headers.
    if (!testutil::Ffmpeg("-i '" + path + "' -map 0:a -c:a copy -f adts '" + out + "'")) return frames;
    const Bytes all = testutil::ReadFile(out);
    for (size_t at = 0; at + 7 <= all.size();) {
        // The 13-bit length spans three bytes: the low 2 bits of byte 3, byte 4, and the top 3
        // bits of byte 5. For 80 2E 7F that is 0 + 368 + 3 = 371, header included.
        const size_t n = ((all[at + 3] & 3u) << 11) | (all[at + 4] << 3) | (all[at + 5] >> 5);
        // A length of 0 would keep the loop in place for good. Stopping early leaves fewer frames,
        // which the count check in CheckStream then reports.
        if (n < 7 || at + n > all.size()) break;
        frames.emplace_back(all.begin() + at, all.begin() + at + n);
        at += n;
    }
    return frames;
}

// Pairs the i-th entry with the i-th packet, so both lists must hold a single stream in file
// order. A failed ASSERT leaves this function alone; the calling test goes on.
void CheckStream(const Case& c, const std::string& path, const Layout& layout,
                 const std::vector<readerfix::Entry>& ours, const std::vector<readerfix::Packet>& theirs, bool video)
{
    SCOPED_TRACE(video ? "video" : "audio");
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_FALSE(ours.empty());
    const int extradata = video && c.mpeg4 ? ExtradataSize(path) : 0;
    const std::vector<Bytes> adts = !video && c.aac ? AdtsFrames(path) : std::vector<Bytes>();
    // Must hold before the loop, which indexes adts by the entry's position.
    if (!video && c.aac) ASSERT_EQ(adts.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const readerfix::Entry& e = ours[i];
        const readerfix::Packet& p = theirs[i];
        // Numbers start at 1 and count within the stream, not over the whole file.
        EXPECT_EQ(e.frame.frameSeq, static_cast<int32_t>(i + 1));
        // The file's times include the preroll and ffprobe's do not: dts 40 with a preroll of 3100
        // must read as 3140.
        EXPECT_EQ(e.frame.timeStamp, p.dts + static_cast<int64_t>(layout.preroll));
        // ffprobe gives the start of the ASF packet, while the reader points inside it. With pos
        // 5000 and packets of 3200 bytes, offsets 5000 to 8199 are accepted.
        EXPECT_GE(e.index.frameOffset, p.pos);
        EXPECT_LT(e.index.frameOffset, p.pos + layout.packetSize);
        ASSERT_EQ(e.bytes.size(), static_cast<size_t>(e.frame.frameLen));
        if (video) {
            EXPECT_EQ(e.frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME, p.key);
            const size_t front = p.key ? static_cast<size_t>(extradata) : 0;
            ASSERT_EQ(e.bytes.size(), p.size + front);
            // The CRC starts after the extradata because ffprobe's packet does not contain it.
            EXPECT_EQ(testutil::Crc32(e.bytes.data() + front, e.bytes.size() - front), p.crc);
            if (front > 0) EXPECT_EQ(0, std::memcmp(e.bytes.data(), "\0\0\1", 3));
        } else if (c.aac) {
            EXPECT_EQ(e.bytes, adts[i]);
            // ffprobe's CRC covers the raw AAC payload, so the 7 header bytes are left out.
            EXPECT_EQ(testutil::Crc32(e.bytes.data() + 7, e.bytes.size() - 7), p.crc);
        } else {
            ASSERT_EQ(e.bytes.size(), static_cast<size_t>(p.size));
            EXPECT_EQ(readerfix::Crc(e.bytes), p.crc);
        }
    }
}

class AsfFileCases : public ::testing::TestWithParam<Case> {};

TEST_P(AsfFileCases, FramesEqualFfprobeAndReadBackTheSame)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const Case& c = GetParam();
    const std::string path = Make(c);
    ASSERT_FALSE(path.empty());
    const Layout layout = ReadLayout(testutil::ReadFile(path));
    // A packet size of 0 would leave no offset that could pass the range check in CheckStream.
    ASSERT_GT(layout.packetSize, 0u);

    readerfix::Collector pass;
    CASFFile reader;
    IFileManipPtr file = readerfix::OpenRead(path);
    ASSERT_EQ(0, reader.ParseFile(file, &pass));
    const std::vector<readerfix::Packet> probe = readerfix::ProbeWithCrc(path);
    CheckStream(c, path, layout, pass.Of(QN_FRAME_TYPE_VIDEO), readerfix::OfKind(probe, "video"), true);
    CheckStream(c, path, layout, pass.Of(QN_FRAME_TYPE_AUDIO), readerfix::OfKind(probe, "audio"), false);
    // Starts at -1 so that a call which leaves the value unset cannot pass for progress.
    int process = -1;
    reader.GetProcess(&process);
    EXPECT_EQ(process, 100);
    EXPECT_EQ(pass.fileInfos, 1);
    EXPECT_EQ(pass.fileInfo.videonum, pass.Of(QN_FRAME_TYPE_VIDEO).size());
    EXPECT_EQ(pass.fileInfo.audionum, pass.Of(QN_FRAME_TYPE_AUDIO).size());

    // By index: the pass's bytes again.
    for (const readerfix::Entry& e : pass.entries) {
        QN_INDEX_INFO index = e.index;
        FrameInfo frame{};
        ASSERT_EQ(0, reader.GetFrameByIndex(&index, &frame, nullptr));
        ASSERT_EQ(Bytes(frame.framePointer, frame.framePointer + frame.frameLen), e.bytes);
        EXPECT_EQ(frame.frameSubType, e.frame.frameSubType);
    }

    // After the base pass the cursor walks the index; a seek to a video frame's offset
    // resumes there.
    readerfix::Collector base;
    CASFFile walker;
    IFileManipPtr again = readerfix::OpenRead(path);
    ASSERT_EQ(0, walker.BaseParseFile(again, &base, true));
    // The walk below compares its n-th read with pass.entries[n], so both passes must list the
    // same number of frames.
    ASSERT_EQ(base.entries.size(), pass.entries.size());
    size_t n = 0;
    int64_t offset = -1;
    FrameInfo frame{};
    int rc;
    // The loop ends on whatever nonzero code comes first; rc is kept so that the end of the file
    // can be told from a read error afterwards.
    while ((rc = walker.ReadOneFrame(&offset, &frame, nullptr)) == 0) {
        // Stops the test before the index runs past the list if the cursor gives too many frames.
        ASSERT_LT(n, pass.entries.size());
        EXPECT_EQ(offset, pass.entries[n].index.frameOffset);
        ASSERT_EQ(Bytes(frame.framePointer, frame.framePointer + frame.frameLen), pass.entries[n].bytes);
        ++n;
    }
    EXPECT_EQ(rc, QN_ERROR_READ_FILE_END);
    EXPECT_EQ(n, pass.entries.size());
    const std::vector<readerfix::Entry> video = pass.Of(QN_FRAME_TYPE_VIDEO);
    const readerfix::Entry& middle = video[video.size() / 2];
    // The cursor is at the end of the file here, so the seek has to bring it back as well as find
    // the frame.
    ASSERT_EQ(0, walker.SeekByFileOffset(middle.index.frameOffset, 0));
    ASSERT_EQ(0, walker.ReadOneFrame(&offset, &frame, nullptr));
    EXPECT_EQ(offset, middle.index.frameOffset);
    EXPECT_EQ(frame.frameSeq, middle.frame.frameSeq);
    // Audio has its own numbering from 1, so an equal sequence number alone would not prove that
    // this is the video frame.
    EXPECT_EQ(frame.frameType, QN_FRAME_TYPE_VIDEO);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, AsfFileCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// One ffmpeg file, parsed into its frames; damaged copies are written beside it.
class AsfDamage : public ::testing::Test {
protected:
    // Runs once for all the fixture's tests. Without ffmpeg, or when it fails, s_path is left
    // empty and SetUp skips each test.
    static void SetUpTestSuite()
    {
        if (!testutil::HaveTool("ffmpeg")) return;
        s_path = testutil::TempPath(".wmv");
        if (!testutil::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=f=440:sample_rate=44100 -t 2 "
                              "-ac 2 -pix_fmt yuv420p -c:v libx264 -vtag H264 -c:a pcm_s16le '" +
                              s_path + "'")) {
            s_path.clear();
            return;
        }
        s_image = testutil::ReadFile(s_path);
    }
    void SetUp() override
    {
        if (s_path.empty()) GTEST_SKIP() << "ffmpeg could not make the input";
        layout = ReadLayout(s_image);
        ASSERT_NE(layout.fileProps, std::string::npos);
        ASSERT_NE(layout.data, std::string::npos);
    }

    // Parses a copy; answers the pass's result and fills the collector.
    static int Parse(const Bytes& image, readerfix::Collector& out)
    {
        const std::string path = testutil::TempPath(".wmv");
        testutil::WriteFile(path, image.data(), image.size());
        CASFFile reader;
        IFileManipPtr file = readerfix::OpenRead(path);
        const int rc = reader.ParseFile(file, &out);
        for (const readerfix::Entry& e : out.entries) {
            QN_INDEX_INFO index = e.index;
            FrameInfo frame{};
            // A damaged copy may fail to read back by index, so an error is accepted; a read that
            // succeeds must give the bytes of the pass.
            if (reader.GetFrameByIndex(&index, &frame, nullptr) == 0) {
                EXPECT_EQ(Bytes(frame.framePointer, frame.framePointer + frame.frameLen), e.bytes);
            }
        }
        std::remove(path.c_str());
        return rc;
    }

    // Calls patch(payload length field, width) for every payload length field of the
    // multiple-payload packets.
    template <typename Patch>
    void ForEachPayloadLength(Bytes& b, Patch patch)
    {
        // The packets begin after the data object's 50 fixed bytes: GUID 16, size 8, file ID 16,
        // packet count 8 and 2 reserved.
        const size_t first = layout.data + 50;
        for (size_t at = first; at + layout.packetSize <= b.size(); at += layout.packetSize) {
            size_t p = at;
            // A set top bit marks error correction data, with its length in the low 4 bits: 0x82
            // skips the flag byte and 2 more.
            if (b[p] & 0x80) p += 1 + (b[p] & 0x0F);
            const uint8_t lengthFlags = b[p], propertyFlags = b[p + 1];
            // Maps a 2-bit length code to the field's width in bytes; code 0 means that the field
            // is absent.
            static const int kW[4] = {0, 1, 2, 4};
            // Skips the two flag bytes, the packet length, sequence and padding fields, and 6
            // bytes of send time and duration. Length flags 0x11 have a 2-byte padding field
            // alone, so 2 + 2 + 6 = 10 bytes.
            p += 2 + kW[(lengthFlags >> 5) & 3] + kW[(lengthFlags >> 1) & 3] + kW[(lengthFlags >> 3) & 3] + 6;
            // Bit 0 clear means a single payload, which carries no length field to patch.
            if ((lengthFlags & 1) == 0) continue;
            const uint8_t flags = b[p++];
            // The top 2 bits code the width of the length fields and the low 6 the number of
            // payloads: 0x82 means 2 payloads with 2-byte lengths.
            const int width = kW[flags >> 6];
            for (int i = 0; i < (flags & 0x3F) && p < at + layout.packetSize; ++i) {
                // Skips the stream number, the object number and the offset into the object.
                // Property flags 0x5D give 1 + 1 + 4 = 6 bytes, then a 1-byte replicated data
                // length.
                p += 1 + kW[(propertyFlags >> 4) & 3] + kW[(propertyFlags >> 2) & 3];
                const size_t rep = static_cast<size_t>(Le(&b[p], kW[propertyFlags & 3]));
                p += kW[propertyFlags & 3] + rep;
                // Read before patch overwrites it: the walk needs the old length to reach the next
                // payload.
                const size_t length = static_cast<size_t>(Le(&b[p], width));
                patch(&b[p], width);
                p += width + length;
            }
        }
    }

    static std::string s_path;
    // Tests must copy this before patching, since later tests of the suite start from the same
    // bytes.
    static Bytes s_image;
    Layout layout;
};

std::string AsfDamage::s_path;
Bytes AsfDamage::s_image;

TEST_F(AsfDamage, AudioObjectOverTwoPacketsIsOneFrame)
{
    readerfix::Collector c;
    ASSERT_EQ(0, Parse(s_image, c));
    const std::vector<readerfix::Packet> probe = readerfix::OfKind(readerfix::ProbeWithCrc(s_path), "audio");
    const std::vector<readerfix::Entry> audio = c.Of(QN_FRAME_TYPE_AUDIO);
    ASSERT_EQ(audio.size(), probe.size());
    size_t split = 0;
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(audio[i].bytes.size(), static_cast<size_t>(probe[i].size));
        EXPECT_EQ(readerfix::Crc(audio[i].bytes), probe[i].crc);
        // A frame longer than a packet cannot fit in one, so it was joined from several payloads.
        // The count must end above 0, or the test would not have met the case it is for.
        if (audio[i].bytes.size() > layout.packetSize) ++split;
    }
    EXPECT_GT(split, 0u);
}

TEST_F(AsfDamage, HostileHeaderFieldsAnswerErrors)
{
    struct Patch {
        const char* name;
        size_t at;
        uint64_t value;
        int width;
        int expect;
    };
    const size_t fp = layout.fileProps;
    // Offset 16 of an object is its size field. The 8-byte writes at fp + 92 cover both the
    // minimum and maximum packet size, so 5 | (5 << 32) sets each to 5. The GUID row changes byte
    // 11, just after a zero byte, which a comparison that stops at zeros would miss. Rows
    // expecting 0 hold wrong counts or data sizes that must not cost a frame.
    const Patch patches[] = {
        {"packet size 0", fp + 92, 0, 8, QN_ERROR_BAD_FORMATTED},
        {"packet size 5", fp + 92, 5 | (5ull << 32), 8, QN_ERROR_BAD_FORMATTED},
        {"packet size 4 GiB", fp + 92, 0xFFFFFFFFFFFFFFFFull, 8, QN_ERROR_BAD_FORMATTED},
        {"header size 0", 16, 0, 8, QN_ERROR_BAD_FORMATTED},
        {"header size past the file", 16, s_image.size() + 1, 8, QN_ERROR_BAD_FORMATTED},
        {"header size 2^63", 16, 1ull << 63, 8, QN_ERROR_BAD_FORMATTED},
        {"inner object size 0", fp + 16, 0, 8, QN_ERROR_BAD_FORMATTED},
        {"inner object past the header", fp + 16, 1ull << 40, 8, QN_ERROR_BAD_FORMATTED},
        {"data GUID differs after a zero byte", layout.data + 11, 0x55, 1, QN_ERROR_BAD_FORMATTED},
        {"packet counts 2^63", layout.data + 40, 1ull << 63, 8, 0},
        {"file properties packet count 2^63", fp + 56, 1ull << 63, 8, 0},
        {"data object size 2^63", layout.data + 16, 1ull << 63, 8, 0},
        {"data object size 0", layout.data + 16, 0, 8, 0},
    };
    readerfix::Collector whole;
    ASSERT_EQ(0, Parse(s_image, whole));
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.name);
        Bytes b = s_image;
        PutLe(&b[p.at], p.value, p.width);
        readerfix::Collector c;
        EXPECT_EQ(Parse(b, c), p.expect);
        if (p.expect == 0) {
            EXPECT_EQ(c.entries.size(), whole.entries.size());
        } else {
            // The error has to come before the first frame is delivered, not after part of the
            // file.
            EXPECT_TRUE(c.entries.empty());
        }
    }
}

TEST_F(AsfDamage, PayloadLengthsPastThePacketEndItsList)
{
    readerfix::Collector whole;
    ASSERT_EQ(0, Parse(s_image, whole));
    // In a 2-byte field the second value is cut to 0xFFFF too. The packet size itself is already
    // too long, because the packet's own headers take some of that room.
    for (uint32_t value : {0xFFFFu, 0xFFFFFFFFu, static_cast<uint32_t>(layout.packetSize)}) {
        Bytes b = s_image;
        size_t patched = 0;
        ForEachPayloadLength(b, [&](uint8_t* field, int width) {
            PutLe(field, value, width);
            ++patched;
        });
        ASSERT_GT(patched, 0u);
        readerfix::Collector c;
        EXPECT_EQ(0, Parse(b, c));
        // The bad lengths must cost frames, yet the pass still ends with 0.
        EXPECT_LT(c.entries.size(), whole.entries.size());
        for (const readerfix::Entry& e : c.entries) EXPECT_LE(e.bytes.size(), s_image.size());
    }
}

TEST_F(AsfDamage, TruncatedAndMutatedCopiesStayInBounds)
{
    // The cuts fall at an empty file, one byte short of the 30-byte top header, early in the file,
    // in the data object's size field, halfway through the first packet, mid-file and at the last
    // byte.
    for (size_t cut : {size_t(0), size_t(29), size_t(100), layout.data + 20, layout.data + 50 + layout.packetSize / 2,
                       s_image.size() / 2, s_image.size() - 1}) {
        Bytes b(s_image.begin(), s_image.begin() + static_cast<std::ptrdiff_t>(std::min(cut, s_image.size())));
        readerfix::Collector c;
        Parse(b, c);
        for (const readerfix::Entry& e : c.entries) {
            // Bounds where a frame may end, with 7 bytes of allowance: a cut at 100 accepts ends
            // up to 107.
            EXPECT_LE(e.index.frameOffset + static_cast<int64_t>(e.bytes.size()), static_cast<int64_t>(cut) + 7);
        }
    }
    // The fixed seed gives the same changes on each run for the same image, so a failure can be
    // repeated.
    std::mt19937 rng(39);
    for (int run = 0; run < 60; ++run) {
        Bytes b = s_image;
        // Every third run may also hit the headers. The other 40 of the 60 leave all bytes before
        // the data object intact, so that damage reaches the packet parsing.
        const size_t from = run % 3 == 0 ? 0 : layout.data;
        for (int k = 0; k < 40; ++k) {
            b[from + rng() % (b.size() - from)] = static_cast<uint8_t>(rng());
        }
        readerfix::Collector c;
        // The result is not checked, as random damage may or may not be an error; Parse still
        // compares the by-index reads with the pass.
        Parse(b, c);
    }
}

}  // namespace

namespace {

// The caller's thread reads frames by index while the pass runs on another.
TEST(AsfThreads, ByIndexReadsDuringThePassGiveThePassBytes)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string path = testutil::TempPath(".asf");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=f=440:sample_rate=48000 "
                                 "-t 6 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -vtag H264 -c:a aac '" +
                                 path + "'"));
    readerfix::Collector pass;
    CASFFile reader;
    IFileManipPtr file = readerfix::OpenRead(path);
    std::vector<std::pair<int64_t, Bytes>> seen;
    // The first lambda copies a frame's bytes out so that they can be compared later; the second
    // checks that progress stays within 0 to 100.
    const int rc = readerfix::ReadNewestDuringPass(
        reader, file, pass, [](const FrameInfo& f) { return Bytes(f.framePointer, f.framePointer + f.frameLen); },
        [](CASFFile& r) {
            int process = -1;
            r.GetProcess(&process);
            EXPECT_GE(process, 0);
            EXPECT_LE(process, 100);
        },
        seen);
    ASSERT_EQ(rc, 0);
    // The comparison waits until the helper has returned, when pass.entries is complete. The first
    // member of each pair is the frame's position in that list.
    for (const auto& s : seen) {
        ASSERT_LT(static_cast<size_t>(s.first), pass.entries.size());
        EXPECT_EQ(s.second, pass.entries[static_cast<size_t>(s.first)].bytes);
    }
}

}  // namespace

namespace {

// A callback that refuses a frame gets the later ones without their bytes; reads by
// index still give them whole.
TEST_F(AsfDamage, RefusingCallbackGetsFramesWithoutBytes)
{
    readerfix::Collector whole;
    ASSERT_EQ(0, Parse(s_image, whole));
    const std::string path = testutil::TempPath(".wmv");
    testutil::WriteFile(path, s_image.data(), s_image.size());
    readerfix::Collector refusing;
    refusing.answer = -1;
    CASFFile reader;
    IFileManipPtr file = readerfix::OpenRead(path);
    ASSERT_EQ(0, reader.ParseFile(file, &refusing));
    // Refusal must not stop the pass: it still ends with 0 and lists as many frames.
    ASSERT_EQ(refusing.entries.size(), whole.entries.size());
    // The first frame arrives with its bytes because the callback has not answered yet, so the
    // loop below starts at 1.
    EXPECT_FALSE(refusing.entries[0].bytes.empty());
    for (size_t i = 1; i < refusing.entries.size(); ++i) {
        EXPECT_TRUE(refusing.entries[i].bytes.empty());
        QN_INDEX_INFO index = refusing.entries[i].index;
        FrameInfo frame{};
        ASSERT_EQ(0, reader.GetFrameByIndex(&index, &frame, nullptr));
        // Compared with the earlier full pass, since the refused entries have no bytes of their
        // own.
        EXPECT_EQ(Bytes(frame.framePointer, frame.framePointer + frame.frameLen), whole.entries[i].bytes);
    }
}

}  // namespace
