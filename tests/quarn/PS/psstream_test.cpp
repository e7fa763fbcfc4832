// The PS reader against ffprobe on fixtures packed by make_ps.py, fed whole and in
// pieces; the maker's and HIK's descriptors; retention and bounds.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "Ostel/KvesDescriptor.h"
#include "PsFixtures.h"
#include "PsReaderFixtures.h"
#include "TestUtil.h"

using psfix::Bytes;
using psread::Frame;
using psread::OfType;
using psread::Read;

namespace {

// Returns the path of the packed file, or an empty string when the script fails. Callers check for
// empty before they read the file.
std::string MakePs(const std::string& args) {
    const std::string out = testutil::TempPath(".mpg");
    const std::string cmd = "python3 " + std::string(KAVRO_SOURCE_DIR) + "/tests/quarn/PS/make_ps.py " + out + " " + args;
    if (testutil::Run(cmd) != 0) return "";
    return out;
}

// One-byte pieces cut through each start code, length field and payload, and whole input has no
// cut at all. The sizes between them put the cuts at other places in headers and payloads.
std::vector<std::vector<size_t>> PiecePlans(size_t n) {
    return {testutil::PiecesWhole(n), testutil::PiecesFixed(n, 1), testutil::PiecesFixed(n, 7),
            testutil::PiecesFixed(n, 2048), testutil::PiecesFixed(n, 65536), testutil::PiecesRandom(n, 7)};
}

// What must not depend on how the input was cut.
std::string Digest(const std::vector<Frame>& frames) {
    std::string s;
    for (const Frame& f : frames) {
        // The payload goes in as size plus CRC, which keeps the string short while a changed byte
        // still shows. Separators keep neighbouring numbers from running together: 1 and 12 can't
        // read like 11 and 2.
        s += std::to_string(f.frameType) + "/" + std::to_string(f.frameSubType) + "/" +
             std::to_string(f.frameEncodeType) + "/" + std::to_string(f.timeStamp) + "/" +
             std::to_string(f.frameSeq) + "/" + std::to_string(f.data.size()) + "/" +
             std::to_string(testutil::Crc32(f.data.data(), f.data.size())) + "/" + std::to_string(f.width) +
             "x" + std::to_string(f.height) + "@" + std::to_string(f.frameRate) + "/" +
             std::to_string(f.samplesPerSec) + "/" + std::to_string(f.frameTime.nSecond) + "." +
             std::to_string(f.frameTime.nMilliSecond) + ";";
    }
    return s;
}

// The two codec numbers are the frameEncodeType values expected from the reader, while video and
// audio name the inputs for the maker script. A split of 0 stands for one PES per frame. The name
// becomes part of the test's name, so it must be unique and hold just letters, digits and
// underscores.
struct StreamCase {
    const char* name;
    const char* video;
    const char* audio;
    int split;
    int videoCodec;
    int audioCodec;
};

const StreamCase kCases[] = {
    {"H264_AAC_OnePes", "h264", "aac", 0, 4, 26},  {"H264_AAC_Split", "h264", "aac", 700, 4, 26},
    {"H265_AAC_OnePes", "h265", "aac", 0, 12, 26}, {"H265_AAC_Split", "h265", "aac", 700, 12, 26},
    {"MPEG2_MP2_OnePes", "mpeg2", "mp2", 0, 9, 31}, {"MPEG2_MP2_Split", "mpeg2", "mp2", 700, 9, 31},
};

class PsReaderStreams : public ::testing::TestWithParam<StreamCase> {};

// ffprobe's packets are the reference for count, stamps, key flags and sizes, and the elementary
// streams for the bytes. The same file is then read once per piece plan, and the digests of those
// runs must agree.
TEST_P(PsReaderStreams, FramesEqualFfprobeForEveryPieceSize) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    SKIP_WITHOUT("python3");
    const StreamCase& c = GetParam();
    const std::string v = psfix::MakeEs(c.video), a = psfix::MakeEs(c.audio);
    ASSERT_FALSE(v.empty());
    ASSERT_FALSE(a.empty());
    const std::string path = MakePs(std::string("--video ") + c.video + " " + v + " --audio " + c.audio + " " + a +
                                    " --split " + std::to_string(c.split));
    ASSERT_FALSE(path.empty());
    Bytes ps = testutil::ReadFile(path);

    std::vector<testutil::ProbePacket> pv, pa;
    for (const testutil::ProbePacket& p : testutil::ProbePackets(path)) (p.codecType == "video" ? pv : pa).push_back(p);
    // Without these floors, a fixture with hardly a packet in it would let the loops below pass
    // while checking next to nothing.
    ASSERT_GT(pv.size(), 40u);
    ASSERT_GT(pa.size(), 40u);

    // Holds the digest of the first plan, the whole input; the later plans are compared with it.
    std::string first;
    for (const std::vector<size_t>& plan : PiecePlans(ps.size())) {
        SCOPED_TRACE(testing::Message() << "pieces of " << plan[0]);
        const psread::Run run = Read(ps, plan);
        EXPECT_EQ(run.type, 7);
        const std::vector<Frame> video = OfType(run.frames, 1), audio = OfType(run.frames, 2);
        ASSERT_EQ(video.size(), pv.size());
        ASSERT_EQ(audio.size(), pa.size());
        Bytes es;
        for (size_t i = 0; i < video.size(); ++i) {
            const Frame& f = video[i];
            EXPECT_EQ(f.frameEncodeType, c.videoCodec) << i;
            // PTS counts 90 kHz ticks and the frame's stamp is in milliseconds, so a PTS of 93600
            // gives 1040. The integer division drops any remainder on both sides alike.
            EXPECT_EQ(f.timeStamp, pv[i].pts / 90) << i;
            EXPECT_EQ(f.frameSubType == 0, pv[i].key) << i;
            // ffprobe's HEVC parser leaves the leading zero of a 4-byte start code with the
            // unit before it.
            EXPECT_LE(std::abs(f.streamLen - pv[i].size), c.videoCodec == 12 ? 1 : 0) << i;
            // Video frames are numbered from 1 without gaps, although audio frames lie between
            // them in the stream.
            EXPECT_EQ(f.frameSeq, static_cast<int>(i + 1));
            EXPECT_EQ(f.streamType, 7);
            EXPECT_EQ(f.width, 160);
            EXPECT_EQ(f.height, 120);
            EXPECT_EQ(f.frameRate, 25) << i;
            EXPECT_EQ(f.incompleteFrameFlag, 0);
            EXPECT_FALSE(video[i].pack.empty()) << i;
            es.insert(es.end(), video[i].data.begin(), video[i].data.end());
        }
        long long probed = 0;
        for (const testutil::ProbePacket& p : pv) probed += p.size;
        // The one byte of slack allowed per HEVC frame moves from one packet to its neighbour, so
        // it cancels out in the sum. The totals can therefore be compared exactly.
        EXPECT_EQ(static_cast<long long>(es.size()), probed);
        EXPECT_TRUE(es == testutil::ReadFile(v)) << "video bytes differ";
        for (size_t i = 0; i < audio.size(); ++i) {
            const Frame& f = audio[i];
            EXPECT_EQ(f.frameEncodeType, c.audioCodec) << i;
            EXPECT_EQ(f.timeStamp, pa[i].pts / 90) << i;
            EXPECT_EQ(f.streamLen, pa[i].size) << i;
            EXPECT_EQ(f.samplesPerSec, 48000) << i;
            EXPECT_EQ(f.channels, 1) << i;
            EXPECT_EQ(f.curChannel, 0);
            EXPECT_EQ(f.totalChannels, 1);
        }
        // Of the two audio codecs in the table, just MP2 (31) has its bitrate checked here.
        if (c.audioCodec == 31) {
            EXPECT_EQ(audio[0].audioBitrate, 64000u);
        }
        const std::string d = Digest(run.frames);
        if (first.empty()) {
            first = d;
        } else {
            EXPECT_EQ(d, first);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PsReaderStreams, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Descriptors

uint32_t Pack(int y, int mo, int d, int h, int mi, int s) {
    // Seconds take bits 0-5, minutes 6-11, hours 12-16, day 17-21, month 22-25 and the year since
    // 2000 the top six. For 2023-01-02 03:04:05 the parts are 5, 256, 12288, 262144, 4194304 and
    // 23 << 26. A year outside 2000-2063 doesn't fit.
    return uint32_t(s) | (uint32_t(mi) << 6) | (uint32_t(h) << 12) | (uint32_t(d) << 17) | (uint32_t(mo) << 22) |
           (uint32_t(y - 2000) << 26);
}

// An H.264 program stream with AAC unless withAudio is false; extra is passed on to the maker
// script as it stands. The AAC stream is made in either case, so its failure also gives an empty
// path.
std::string Fixture(const std::string& extra, bool withAudio = true) {
    const std::string v = psfix::MakeEs("h264"), a = psfix::MakeEs("aac");
    if (v.empty() || a.empty()) return "";
    return MakePs("--video h264 " + v + (withAudio ? " --audio aac " + a : "") + " " + extra);
}

// The date and the audio attributes come from descriptors in the stream. The 2048-byte pieces
// don't follow the pack layout, so blocks may arrive in parts.
TEST(PsReaderDescriptors, KvesBlocksGiveTypeDateAndAudioAttributes) {
    SKIP_WITHOUT("ffmpeg");
    const uint32_t date = Pack(2025, 6, 7, 8, 9, 10);
    const std::string path = Fixture("--kves " + std::to_string(Kavro::kKvesBias) + " " + std::to_string(date));
    ASSERT_FALSE(path.empty());
    Bytes ps = testutil::ReadFile(path);
    const psread::Run run = Read(ps, testutil::PiecesFixed(ps.size(), 2048));
    // The blocks change the stream's type from 7 to 31, and the frames below carry the same
    // number.
    EXPECT_EQ(run.type, 31);
    ASSERT_FALSE(run.frames.empty());
    for (const Frame& f : run.frames) {
        EXPECT_EQ(f.streamType, 31);
        const QN_TIME t = f.frameTime;
        EXPECT_EQ(t.nYear, 2025);
        EXPECT_EQ(t.nMonth, 6);
        EXPECT_EQ(t.nDay, 7);
        EXPECT_EQ(t.nHour, 8);
        EXPECT_EQ(t.nMinute, 9);
        EXPECT_EQ(t.nSecond, 10);
        if (f.frameType == 2) {
            EXPECT_EQ(f.samplesPerSec, 48000);
            EXPECT_EQ(f.channels, 1);
            EXPECT_EQ(f.bitsPerSample, 16);
            EXPECT_EQ(f.frameEncodeType, 26);
        }
    }
}

// The date reaches the frames while the type stays 7, which separates this descriptor from the
// KVES blocks that turn the stream into type 31.
TEST(PsReaderDescriptors, DateDescriptorSetsTheDateButNotTheType) {
    SKIP_WITHOUT("ffmpeg");
    const std::string path = Fixture("--date45 " + std::to_string(Pack(2024, 12, 31, 23, 59, 58)));
    ASSERT_FALSE(path.empty());
    Bytes ps = testutil::ReadFile(path);
    const psread::Run run = Read(ps, testutil::PiecesWhole(ps.size()));
    EXPECT_EQ(run.type, 7);
    const std::vector<Frame> video = OfType(run.frames, 1);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video[0].frameTime.nYear, 2024);
    EXPECT_EQ(video[0].frameTime.nMonth, 12);
    EXPECT_EQ(video[0].frameTime.nSecond, 58);
}

// Whole seconds are added to tm_sec and timegm carries them into minutes, hours and days. For 8 s
// 200 ms plus 960 ms the total is 1160, which gives 9 s 160 ms. The UTC functions keep the local
// time zone out of it. The sum must not be negative, or the remainder would be a negative
// millisecond.
QN_TIME AddMs(QN_TIME t, int ms) {
    struct tm tm0 = {};
    tm0.tm_year = t.nYear - 1900;
    tm0.tm_mon = t.nMonth - 1;
    tm0.tm_mday = t.nDay;
    tm0.tm_hour = t.nHour;
    tm0.tm_min = t.nMinute;
    tm0.tm_sec = t.nSecond;
    const int total = t.nMilliSecond + ms;
    tm0.tm_sec += total / 1000;
    time_t s = timegm(&tm0);
    struct tm out;
    gmtime_r(&s, &out);
    return {out.tm_year + 1900, out.tm_mon + 1, out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec, total % 1000};
}

TEST(PsReaderDescriptors, HikDescriptorsGiveTypeRateAudioAndCarriedDates) {
    SKIP_WITHOUT("ffmpeg");
    const std::string path = Fixture("--hik");
    ASSERT_FALSE(path.empty());
    Bytes ps = testutil::ReadFile(path);
    const psread::Run run = Read(ps, testutil::PiecesFixed(ps.size(), 7));
    EXPECT_EQ(run.type, 145);
    const std::vector<Frame> video = OfType(run.frames, 1), audio = OfType(run.frames, 2);
    ASSERT_GT(video.size(), 30u);
    // The date expected on each key frame; the frames after it are measured from here.
    const QN_TIME base{2024, 3, 5, 6, 7, 8, 200};
    for (size_t i = 0; i < video.size(); ++i) {
        const Frame& f = video[i];
        EXPECT_EQ(f.streamType, 145);
        EXPECT_EQ(f.frameRate, 25);  // from the descriptor's frame duration
        // Within a GOP the date runs on from the key frame's by the stamps, carrying
        // milliseconds into seconds.
        const QN_TIME want = AddMs(base, static_cast<int>(i % 25) * 40);
        const QN_TIME t = f.frameTime;
        EXPECT_LT(t.nMilliSecond, 1000) << i;
        EXPECT_EQ(t.nSecond, want.nSecond) << i;
        EXPECT_EQ(t.nMilliSecond, want.nMilliSecond) << i;
        EXPECT_EQ(t.nMinute, want.nMinute) << i;
    }
    ASSERT_FALSE(audio.empty());
    for (const Frame& f : audio) {
        // The same kind of AAC fixture reads as 48000 Hz when it has no HIK descriptors, so 8000
        // shows that the descriptor's rate wins over the one in the audio data.
        EXPECT_EQ(f.samplesPerSec, 8000);
        EXPECT_EQ(f.audioBitrate, 24000u);
        EXPECT_EQ(f.channels, 1);
        EXPECT_LT(f.frameTime.nMilliSecond, 1000);
    }
}

// The channel total counts the audio streams met so far. The first frame comes out before the
// second stream has appeared and reports 1; from the next frame on the total is 2 and the two
// streams alternate.
TEST(PsReaderDescriptors, SecondAudioStreamIsChannelOne) {
    SKIP_WITHOUT("ffmpeg");
    const std::string path = Fixture("--second-audio");
    ASSERT_FALSE(path.empty());
    Bytes ps = testutil::ReadFile(path);
    const std::vector<Frame> audio = OfType(Read(ps, testutil::PiecesWhole(ps.size())).frames, 2);
    ASSERT_GT(audio.size(), 4u);
    EXPECT_EQ(audio[0].curChannel, 0);
    EXPECT_EQ(audio[0].totalChannels, 1);
    for (size_t i = 1; i < audio.size(); ++i) {
        EXPECT_EQ(audio[i].curChannel, i % 2 == 1 ? 1 : 0) << i;
        EXPECT_EQ(audio[i].totalChannels, 2) << i;
    }
}

// ---------------------------------------------------------------------------------------
// Hand-made packs: options, retention, bounds

Bytes PackHeader() { return {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8}; }

// Builds a PES packet with a PTS and no DTS. The 33-bit stamp is spread over five bytes, with a
// marker bit of 1 in the first, third and fifth. A PTS of 90000 becomes 21 00 05 BF 21 in hex.
Bytes Pes(uint8_t id, const Bytes& payload, uint64_t pts) {
    Bytes p = {0, 0, 1, id, 0, 0, 0x80, 0x80, 5};
    p.push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
    p.push_back(static_cast<uint8_t>(pts >> 22));
    p.push_back(static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1));
    p.push_back(static_cast<uint8_t>(pts >> 7));
    p.push_back(static_cast<uint8_t>(((pts << 1) & 0xFE) | 1));
    p.insert(p.end(), payload.begin(), payload.end());
    // The length field leaves out the six bytes up to and including itself: a 200-byte payload
    // makes a 214-byte packet with a length of 208. The field has 16 bits, so payloads must stay
    // below 64 KB.
    const size_t len = p.size() - 6;
    p[4] = static_cast<uint8_t>(len >> 8);
    p[5] = static_cast<uint8_t>(len);
    return p;
}

// One stream of a program stream map: its stream type, its stream id and the raw descriptors,
// which may be empty.
struct Entry {
    uint8_t type, id;
    Bytes info;
};

// A stream map with program info and ES info, and its CRC.
Bytes MapWith(const Bytes& programInfo, const std::vector<Entry>& entries) {
    Bytes m = {0, 0, 1, 0xBC, 0, 0, 0xE0, 0xFF, static_cast<uint8_t>(programInfo.size() >> 8),
               static_cast<uint8_t>(programInfo.size())};
    m.insert(m.end(), programInfo.begin(), programInfo.end());
    Bytes es;
    for (const Entry& e : entries) {
        es.push_back(e.type);
        es.push_back(e.id);
        es.push_back(static_cast<uint8_t>(e.info.size() >> 8));
        es.push_back(static_cast<uint8_t>(e.info.size()));
        es.insert(es.end(), e.info.begin(), e.info.end());
    }
    m.push_back(static_cast<uint8_t>(es.size() >> 8));
    m.push_back(static_cast<uint8_t>(es.size()));
    m.insert(m.end(), es.begin(), es.end());
    // The 4 counts the CRC that isn't appended yet, the 6 the bytes the length leaves out. The
    // length must be filled in before the CRC is computed, because the CRC covers it.
    const size_t len = m.size() + 4 - 6;
    m[4] = static_cast<uint8_t>(len >> 8);
    m[5] = static_cast<uint8_t>(len);
    const uint32_t crc = psfix::MpegCrc32(m.data(), m.size());
    // The CRC goes out highest byte first, like the length fields.
    for (int k = 3; k >= 0; --k) m.push_back(static_cast<uint8_t>(crc >> (8 * k)));
    return m;
}

// A short map without descriptors. A positive extraLength makes the length field claim bytes that
// aren't there: with no entries the map has 16 bytes and a true length of 10, so 460 more gives
// 470.
Bytes Map(const std::vector<std::pair<uint8_t, uint8_t>>& entries, int extraLength = 0) {
    Bytes m = {0, 0, 1, 0xBC, 0, 0, 0xE0, 0xFF, 0, 0, 0, 0};
    for (auto& e : entries) {
        m.push_back(e.first);
        m.push_back(e.second);
        m.push_back(0);
        m.push_back(0);
    }
    // Without descriptors an entry takes four bytes: type, id and a two-byte info length of zero.
    const size_t es = entries.size() * 4;
    m[10] = static_cast<uint8_t>(es >> 8);
    m[11] = static_cast<uint8_t>(es);
    const uint32_t crc = psfix::MpegCrc32(m.data(), m.size());  // before the length: only a filler
    for (int k = 3; k >= 0; --k) m.push_back(static_cast<uint8_t>(crc >> (8 * k)));
    const size_t len = m.size() - 6 + extraLength;
    m[4] = static_cast<uint8_t>(len >> 8);
    m[5] = static_cast<uint8_t>(len);
    return m;
}

void Add(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

// The length inside the ADTS header must match the buffer: 0x19 << 3 is 200, and the neighbouring
// length bits are zero. The 0x11 filler can't be taken for a sync word, which starts with 0xFF.
Bytes Adts() {
    Bytes f(200, 0x11);
    const uint8_t h[7] = {0xFF, 0xF1, 0x4C, 0x80, 0x19, 0x1F, 0xFC};  // 48 kHz mono, 200 bytes
    std::memcpy(f.data(), h, 7);
    return f;
}

// Neither stream brings a video frame that could trigger a release of the buffer, yet the reader
// must not pile up the input. The audio must still come out in full; for video without a map just
// the bound is checked.
TEST(PsReaderRetention, StreamsWithoutVideoFramesKeepAtMostTheCap) {
    struct Case {
        const char* what;
        bool map;
        uint8_t id;
    };
    for (const Case& c : {Case{"audio only", true, 0xC0}, Case{"video without a stream map", false, 0xE0}}) {
        SCOPED_TRACE(c.what);
        Bytes ps;
        const Bytes payload = c.id == 0xC0 ? Adts() : Bytes(200, 0x22);
        const int packs = 35000;  // about 7.7 MB
        for (int k = 0; k < packs; ++k) {
            Add(ps, PackHeader());
            if (c.map && k == 0) Add(ps, Map({{0x0F, 0xC0}}));
            // 1920 ticks at 90 kHz is the length of one AAC frame, 1024 samples at 48 kHz.
            Add(ps, Pes(c.id, payload, 90000 + k * 1920));
        }
        const psread::Run run = Read(ps, testutil::PiecesFixed(ps.size(), 65536));
        // One input piece is allowed on top of the cap, since a push adds up to 65536 bytes at
        // once.
        EXPECT_LE(run.maxRetained, Kavro::Quarn::CPSStream::kMaxRetainedBytes + 65536);
        if (c.id == 0xC0) {
            ASSERT_EQ(run.frames.size(), static_cast<size_t>(packs));
            // The last PTS is 90000 + 34999 * 1920 = 67288080, which gives 747645 ms after integer
            // division.
            EXPECT_EQ(run.frames.back().timeStamp, (90000 + (packs - 1) * 1920) / 90);
            EXPECT_TRUE(run.frames.back().data == payload);
        }
    }
}

TEST(PsReaderBounds, StreamMapAndPesHeaderAreReadOnlyInsideTheirPack) {
    // Pack 1's map claims 460 more bytes than the pack holds. Read past its pack, the
    // entries would run into pack 2, whose header reads as an entry with 442 bytes of ES
    // info that begin with 0x44, a HIK tag, and the reader would turn type 145.
    Bytes ps;
    Add(ps, PackHeader());
    // The map has no entries of its own, so an entry found in it would have to come from bytes
    // outside its pack.
    Bytes map = Map({}, 460);
    std::fill(map.end() - 4, map.end(), 0);  // a zero CRC reads as an empty entry
    Add(ps, map);
    Add(ps, PackHeader());
    Add(ps, Pes(0xC0, Adts(), 90000));
    // Pack 3: a PES whose header data length runs past the pack. Read past its pack, its
    // payload would start in pack 4 and run to the end of the data.
    Add(ps, PackHeader());
    Bytes bad = Pes(0xC0, Bytes(4, 0x33), 90000);
    // Byte 8 is the header data length, 5 until now for the PTS. The whole packet has 18 bytes, so
    // 200 points far beyond it.
    bad[8] = 200;
    Add(ps, bad);
    Add(ps, PackHeader());
    Add(ps, Pes(0xC0, Bytes(600, 0x44), 93600));
    // With whole input the following pack is already in memory when a bad length is read; with
    // one-byte pieces it isn't there yet. Both must end in the same frames.
    for (const std::vector<size_t>& plan : PiecePlans(ps.size())) {
        const psread::Run run = Read(ps, plan);
        EXPECT_EQ(run.type, 7) << "the map was read past its pack";
        // One frame comes from pack 2 and one from pack 4; the damaged PES in pack 3 gives none. A
        // second frame that isn't 600 bytes long means the two were mixed up.
        ASSERT_EQ(run.frames.size(), 2u);
        EXPECT_TRUE(run.frames[0].data == Adts());
        EXPECT_EQ(run.frames[1].data.size(), 600u) << "a PES header was read past its pack";
    }
}

TEST(PsReaderDescriptors, HandMadeMapsG726RateLongDescriptorsAndProgramLevelKves) {
    // Program info: a descriptor of length 255 (skipped as 257 bytes), then the maker's
    // date descriptor, then a bare "KVES" block (not decoded at program level, but the
    // stream becomes the maker's PS).
    Bytes info = {0x99, 0xFF};
    // Two bytes of tag and length plus 255 of body make 257. A parser that loses its place in here
    // would land on 0x45 bytes, the date descriptor's tag.
    info.resize(257, 0x45);  // 0x45 bytes inside the long descriptor must not be read as tags
    // The length 22 covers 'K' and 'V', 16 filler bytes and the four-byte date added below.
    Add(info, {0x45, 22, 'K', 'V'});
    info.resize(info.size() + 16, 0xFF);
    const uint32_t date = Pack(2023, 1, 2, 3, 4, 5);
    // The date is stored lowest byte first, the opposite of the map's length fields.
    for (int k = 0; k < 4; ++k) info.push_back(static_cast<uint8_t>(date >> (8 * k)));
    Add(info, {'K', 'V', 'E', 'S'});
    info.resize(info.size() + 16, 0);
    // HIK audio descriptor: 8000 Hz, 24000 bit/s, on a G.726 entry (0x96).
    const Bytes hikAudio = {0x43, 9, 0, 0, 1, 0, 0x7D, 0x00, 0x01, 0x77, 0x00};
    Bytes ps;
    Add(ps, PackHeader());
    // In the second entry 0x99 is a stream type; in the program info above, the same value is a
    // descriptor tag. The first entry's descriptor must not leak into the second stream.
    Add(ps, MapWith(info, {{0x96, 0xC0, hikAudio}, {0x99, 0xC1, {}}}));
    Add(ps, Pes(0xC0, Bytes(60, 0x55), 90000));
    Add(ps, Pes(0xC1, Bytes(20, 0x66), 90000));
    Add(ps, PackHeader());
    const psread::Run run = Read(ps, testutil::PiecesFixed(ps.size(), 3));
    EXPECT_EQ(run.type, 145);  // the HIK tag came after the block
    ASSERT_EQ(run.frames.size(), 2u);
    const Frame& g726 = run.frames[0];
    EXPECT_EQ(g726.frameEncodeType, 29);
    EXPECT_EQ(g726.samplesPerSec, 8000);
    EXPECT_EQ(g726.audioBitrate, 24000u);
    // The date sits in the program info but reaches a frame of the G.726 stream, so it holds for
    // the program and not for one entry.
    EXPECT_EQ(g726.frameTime.nYear, 2023);
    EXPECT_EQ(g726.frameTime.nSecond, 5);
    EXPECT_EQ(run.frames[1].frameEncodeType, 8);  // G.729 on the second stream
    EXPECT_EQ(run.frames[1].curChannel, 1);
}

TEST(PsReaderOptions, AutoDetectLeavesStandardVideoTypesUnmappedAndReportsThem) {
    // The callback has no captures, so it gets this struct through the user pointer; the struct
    // has to outlive the read. -1 can't be mistaken for a byte value.
    struct Info {
        int code1 = 0;
        int lastByte = -1;
    } seen;
    Bytes ps;
    Add(ps, PackHeader());
    Add(ps, Map({{0x1B, 0xE0}, {0x0F, 0xC0}}));
    // Two H.264 units, an access unit delimiter (0x09) and the start of a parameter set (0x67).
    // The payload is plainly video, so the missing frames below come from the option and not from
    // the data.
    Add(ps, Pes(0xE0, {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x42, 0, 0x1E}, 90000));
    Add(ps, PackHeader());
    const psread::Run run = Read(ps, testutil::PiecesWhole(ps.size()), [&](Kavro::Quarn::CPSStream& r) {
        EXPECT_EQ(r.SetParam("auto_detect_video_encode_type", 1), 1);
        r.SetInfoProcCallback(
            [](int code, char* data, int len, void* user) {
                Info* i = static_cast<Info*>(user);
                if (code == 1 && len == 1) {
                    ++i->code1;
                    // The cast keeps a stream type of 0x80 or more from turning negative where
                    // char is signed.
                    i->lastByte = static_cast<uint8_t>(data[0]);
                }
            },
            &seen);
    });
    EXPECT_TRUE(OfType(run.frames, 1).empty());
    EXPECT_GE(seen.code1, 1);
    // The callback gets the raw stream type from the map, 0x1B for H.264, and not one of the
    // reader's own codec numbers.
    EXPECT_EQ(seen.lastByte, 0x1B);
}

TEST(PsReaderOptions, DropBeforeIAndFlushGivesTheLastFrame) {
    SKIP_WITHOUT("ffmpeg");
    const std::string path = Fixture("");
    ASSERT_FALSE(path.empty());
    Bytes ps = testutil::ReadFile(path);
    // Cut the stream so that it starts at the second pack holding video (a P frame).
    size_t cut = 0;
    int videoPacks = 0;
    // The cut follows the newest pack header until the second video PES with a PTS is met, so it
    // ends at the start of the pack that holds it. The count is raised last in the condition, so
    // other units don't add to it.
    for (const psfix::PsUnit& u : psfix::Walk(ps)) {
        if (u.kind == psfix::PsUnit::kPack) cut = u.offset;
        if (u.kind == psfix::PsUnit::kPes && u.streamId == 0xE0 && u.hasPts && ++videoPacks == 2) break;
    }
    Bytes tail(ps.begin() + static_cast<long>(cut), ps.end());
    // Read without options, this run is the yardstick: it shows how much audio the same bytes hold
    // when nothing is dropped.
    const psread::Run plain = Read(tail, testutil::PiecesWhole(tail.size()));
    const psread::Run dropped = Read(tail, testutil::PiecesWhole(tail.size()), [](Kavro::Quarn::CPSStream& r) {
        // The two names answer differently: SetParam is expected to return 1 for the first and 0
        // for the second.
        EXPECT_EQ(r.SetParam("drop_frames_before_i", 1), 1);
        EXPECT_EQ(r.SetParam("drop_frames_before_ps_map", 1), 0);
    });
    const std::vector<Frame> v = OfType(dropped.frames, 1), a = OfType(dropped.frames, 2);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0].frameSubType, 0);
    EXPECT_EQ(v[0].frameSeq, 1);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a[0].frameSeq, 1);  // no numbers spent on dropped audio
    // Audio may lead the key frame by up to 40 ms, one frame at 25 frames per second; anything
    // earlier should have been dropped.
    EXPECT_GE(a[0].timeStamp, v[0].timeStamp - 40);
    EXPECT_LT(a.size(), OfType(plain.frames, 2).size());
    // The last video frame comes out at flush with the latest PTS.
    const std::vector<Frame> pv = OfType(plain.frames, 1);
    ASSERT_GE(pv.size(), 2u);
    // A gap of exactly one frame shows that the flushed frame has its own stamp and doesn't repeat
    // the one before it.
    EXPECT_EQ(pv.back().timeStamp - pv[pv.size() - 2].timeStamp, 40);
}

}  // namespace

namespace {

// The search functions work on a buffer without the normal push and read cycle. The fixture has no
// audio, so the first PES is video, and the offsets found by psfix::Walk serve as the reference.
TEST(PsReaderSearch, FrameTimeEndAndTypeHooksAndPacketPayloads) {
    SKIP_WITHOUT("ffmpeg");
    const std::string path = Fixture("", false);
    ASSERT_FALSE(path.empty());
    Bytes ps = testutil::ReadFile(path);
    std::vector<psfix::PsUnit> units = psfix::Walk(ps);
    std::vector<size_t> packs;
    for (const psfix::PsUnit& u : units)
        if (u.kind == psfix::PsUnit::kPack) packs.push_back(u.offset);
    ASSERT_GT(packs.size(), 3u);

    Kavro::Quarn::CPSStream reader;
    Kavro::Quarn::CLogicData logic;
    logic.JoinData(ps.data(), static_cast<int>(ps.size()));
    int pos = -1;
    long time = 0;
    ASSERT_TRUE(reader.GetFrameTime(&logic, pos, time));
    EXPECT_EQ(time, 1000);  // the first PES stamp, 90000 at 90 kHz
    int end = -1;
    ASSERT_TRUE(reader.GetFrameEndPos(&logic, 0, end));
    // The first frame ends where the second pack begins, so the end is the offset just past its
    // last byte.
    EXPECT_EQ(end, static_cast<int>(packs[1]));
    int type = -1, sub = -1;
    ASSERT_TRUE(reader.GetFrameType(&logic, 0, type, sub));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(sub, 0);
    ASSERT_TRUE(reader.GetFrameType(&logic, static_cast<int>(packs[1]), type, sub));
    // The subtype goes from 0 for the key frame in the first pack to 1 for the frame in the
    // second.
    EXPECT_EQ(sub, 1);

    // The payloads of one pack, without its headers and tables.
    Kavro::Quarn::CDynamicBuffer out;
    EXPECT_EQ(Kavro::Quarn::CPSStream::GetPayloadFromPacket(ps.data() + packs[0], static_cast<int>(packs[1] - packs[0]),
                                                            &out),
              0);
    // The expected bytes are the PES payloads that start before the second pack, joined in stream
    // order; map and header bytes are left out.
    Bytes want;
    for (const psfix::PsUnit& u : units)
        if (u.kind == psfix::PsUnit::kPes && u.offset < packs[1]) want.insert(want.end(), u.payload.begin(), u.payload.end());
    ASSERT_EQ(out.GetDataLen(), static_cast<int>(want.size()));
    EXPECT_EQ(std::memcmp(out.m_pBuffer, want.data(), want.size()), 0);
    // Six bytes can't hold a pack header, which takes at least 14, so the call must report -1.
    EXPECT_EQ(Kavro::Quarn::CPSStream::GetPayloadFromPacket(ps.data(), 6, &out), -1);
}

}  // namespace
