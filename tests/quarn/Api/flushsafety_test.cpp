// A caller may free or reuse the bytes it gave to QN_ParseData as soon as the call
// returns: only the unparsed tail is the demuxer's to keep. Every stream reader, fed
// pieces that are scribbled over and freed right after their parse (and flushed after
// the last one is gone), must give the frames it gives on the whole input in one buffer
// that stays alive. Under the address sanitizer any read of a freed piece is reported.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KavFixtures.h"
#include "HikFixtures.h"
#include "OldStreamFixtures.h"
#include "QmavFixtures.h"
#include "StarFixtures.h"
#include "VendorFixtures.h"
#include "Quarn/Quarn.h"
#include "TestUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What a caller sees of a frame, with copies of the bytes behind its pointers.
struct Seen {
    // Plain int copies of the frame's fields, in the order Take fills them. The braces there
    // initialise by position, so a field added or moved here has to be added or moved there and in
    // operator== too.
    int type, subType, codec, streamType, seq, timeStamp, errorFlags;
    int width, height, rate, samples, channels;
    Bytes payload, frame;
    // Compares the copied bytes as well as the numbers, so a frame with the right header but
    // payload bytes read from a scribbled piece counts as different.
    bool operator==(const Seen& o) const
    {
        return type == o.type && subType == o.subType && codec == o.codec && streamType == o.streamType &&
               seq == o.seq && timeStamp == o.timeStamp && errorFlags == o.errorFlags && width == o.width &&
               height == o.height && rate == o.rate && samples == o.samples && channels == o.channels &&
               payload == o.payload && frame == o.frame;
    }
};

// gtest uses this to show a failed ASSERT_EQ. Payload bytes are reduced to a length and a
// checksum. Stream type, picture size, rate and audio fields are compared but not printed, so two
// unequal frames can print alike.
std::ostream& operator<<(std::ostream& os, const Seen& s)
{
    // Rolling sum in unsigned arithmetic, which wraps without undefined behaviour: payload {1, 2}
    // gives 1 * 31 + 2 = 33. It also depends on byte order, so swapped bytes usually show up.
    unsigned sum = 0;
    for (uint8_t b : s.payload) sum = sum * 31 + b;
    return os << "{type " << s.type << " sub " << s.subType << " codec " << s.codec << " seq " << s.seq << " ts "
              << s.timeStamp << " err " << s.errorFlags << " payload " << s.payload.size() << "#" << sum
              << " frame " << s.frame.size() << "}";
}

// Takes every queued frame and copies its bytes while they are still valid.
void Take(void* h, std::vector<Seen>& out)
{
    // Drains until QN_GetOneFrame returns non-zero, so one call collects every frame the last
    // parse or flush queued, and nothing when there is none.
    for (;;) {
        QN_FRAME_INFO f;
        // Cleared on each turn, so a field the library leaves unset reads as zero in both runs
        // rather than as stack garbage or the previous frame's value.
        std::memset(&f, 0, sizeof(f));
        if (QN_GetOneFrame(h, &f) != 0) break;
        Seen s{f.frameType, f.frameSubType, f.frameEncodeType, f.streamType, f.frameSeq, f.timeStamp,
               f.errorFlags, f.width, f.height, f.frameRate, f.samplesPerSec, f.channels, {}, {}};
        // A null pointer or a zero length leaves the copy empty, so a frame without payload still
        // takes its place in the list and is compared.
        if (f.streamPointer != nullptr && f.streamLen > 0) s.payload.assign(f.streamPointer, f.streamPointer + f.streamLen);
        if (f.framePointer != nullptr && f.frameLen > 0) s.frame.assign(f.framePointer, f.framePointer + f.frameLen);
        out.push_back(std::move(s));
    }
}

// One input stream with what is needed to open a handle for it. The type is also what a detecting
// handle is expected to report.
struct Input {
    Bytes bytes;
    int type = 0;
    bool rawAudio = false;  // needs the raw audio parameters
};

void* Open(const Input& in, bool detect = false)
{
    // A detecting handle is created without in.type. Otherwise the type is fixed from the start,
    // and nothing has to be recognised from the data.
    void* h = detect ? QN_CreateQuarn(1 << 20) : QN_CreateQuarnEx(in.type, 1 << 20);
    if (h != nullptr && in.rawAudio) {
        QN_RAWAUDIO_PARSER_PARAM p;
        std::memset(&p, 0, sizeof(p));
        // Has to come after the memset, which would wipe it.
        p.structSize = sizeof(p);
        // These values describe the RawPcm case's input: A-law at 8000 Hz from ffmpeg's mono sine
        // source. Changing that case's arguments means changing them here.
        p.encodetype = QN_ENCODE_AUDIO_G711A;
        p.sampleRate = 8000;
        p.bitsPerSample = 8;
        p.channels = 1;
        EXPECT_EQ(QN_SetParam(h, QN_PARAM_RAWAUDIO_PARSER, &p, sizeof(p)), 0);
    }
    return h;
}

// The reference: the whole input in one buffer that outlives the flush.
std::vector<Seen> Whole(const Input& in)
{
    std::vector<Seen> out;
    void* h = Open(in);
    // The ASSERT macros return without a value and so cannot be used in a function that returns a
    // vector. The failure is recorded here and the next line leaves by hand.
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return out;
    // Lives until the function returns, which is after the flush and QN_Destroy, so no pointer the
    // demuxer holds into it can dangle during the run.
    Bytes kept = in.bytes;
    QN_ParseData(h, kept.data(), static_cast<int>(kept.size()));
    Take(h, out);
    // The flush brings out frames still waiting for more input at the end of the data. They are
    // taken only when it reports success, and Freed follows the same rule so the two lists stay
    // comparable.
    if (QN_FlushBuffer(h) == 0) Take(h, out);
    EXPECT_EQ(QN_Destroy(h), 0);
    return out;
}

// Each piece is a fresh allocation, scribbled over and freed as soon as its parse and the
// taking of its frames are done; the flush comes after the last one is gone.
// With detect set the handle finds the format itself, holding the pieces it has not
// recognised yet.
std::vector<Seen> Freed(const Input& in, const std::vector<size_t>& pieces, bool detect = false)
{
    static const uint8_t kScribble[] = {0x00, 0x00, 0x01, 0xE0, 0x47, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x65};
    std::vector<Seen> out;
    void* h = Open(in, detect);
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return out;
    size_t at = 0;
    for (size_t n : pieces) {
        // A separate heap block per piece lets the address sanitizer tell a freed piece from the
        // live one. A single reused buffer would hide such reads from it.
        uint8_t* piece = new uint8_t[n];
        std::memcpy(piece, in.bytes.data() + at, n);
        at += n;
        const int r = QN_ParseData(h, piece, static_cast<int>(n));
        // Besides success, QN_ERROR_INDEX_OUTOFRANGE is accepted for any piece, and
        // QN_ERROR_UNGET_STREAM_TYPE only while detecting. With a fixed type that last code fails
        // the test.
        EXPECT_TRUE(r == 0 || r == QN_ERROR_INDEX_OUTOFRANGE || (detect && r == QN_ERROR_UNGET_STREAM_TYPE)) << r;
        // Must come before the scribbling: the frame pointers may lead into this piece, and Take
        // copies the bytes behind them.
        Take(h, out);
        // Overwriting makes a late read visible without the sanitizer too, since the wrong bytes
        // end up in a compared frame. The pattern restarts with each piece, so a one-byte piece
        // becomes 0x00.
        for (size_t i = 0; i < n; ++i) piece[i] = kScribble[i % sizeof(kScribble)];
        delete[] piece;
    }
    if (QN_FlushBuffer(h) == 0) Take(h, out);
    if (detect) {
        // Starts at -1 so that a call which fails without writing the type does not leave an
        // uninitialised value to compare.
        int type = -1;
        QN_GetStreamType(h, &type);
        EXPECT_EQ(type, in.type);
    }
    EXPECT_EQ(QN_Destroy(h), 0);
    return out;
}

// One reader to test and the source of its input. The test looks at build first, then vendor, then
// ffmpeg; with none of them set it uses the KAV stream.
struct Case {
    const char* name;
    int type;
    const char* ffmpeg;  // arguments making the input; null for the KAV fixture
    const char* suffix;
    bool rawAudio = false;
    int vendor = -1;  // a vendorfix::Format: the input is built around encoder units
    Bytes (*build)() = nullptr;  // another fixture builder around encoder units
};

// Fixtures of other kits in place of a vendorfix::Format, numbered from 1000 on.
const int kHik = 1000;  // the HIK private fixture
// The maker's old New format with H.264 and A-law, and HB V3.0 with its OSD texts.
const int kOldNew = 1001;
const int kHbV30 = 1002;
const int kHikPs = 1003;  // HIK PS behind its media-info head

// Without this gtest would print a failing parameter as a dump of the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// Repeatable filler bytes. The i >> 5 term adds one more every 32 bytes, so the data does not
// simply repeat every 256: with seed 1, byte 0 is 131, byte 1 is 138, and byte 32 is 131 + 224 + 1
// = 356, stored as 100.
Bytes Pattern(size_t n, unsigned seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 131 + i * 7 + (i >> 5));
    return b;
}

// Video and audio KAV frames, the video from a real encoder where one is at hand.
Bytes KavStream()
{
    std::vector<kavfix::AccessUnit> units = kavfix::H264AccessUnits(96, 64, 20, 10);
    if (units.empty()) {
        for (int i = 0; i < 20; ++i) {
            kavfix::AccessUnit u;
            u.key = i % 10 == 0;
            u.data = Pattern(300 + 97 * i, i);
            units.push_back(u);
        }
    }
    std::vector<Bytes> parts;
    for (size_t i = 0; i < units.size(); ++i) {
        kavfix::Frame v;
        v.type = units[i].key ? kavfix::kVideoI : kavfix::kVideoP;
        // Video counts from 1 and the audio below from 0, each type with its own run of numbers.
        v.seq = static_cast<uint32_t>(i + 1);
        v.date = kavfix::PackDate(2026, 12, 26, 8, 0, 5);
        v.timeStamp = static_cast<uint16_t>(i * 40);
        v.payload = units[i].data;
        if (units[i].key) v.ext = kavfix::E81(8, 8, 25);
        parts.push_back(kavfix::Build(v));
        // Copied from the video frame to share its date and time stamp. The type, number, payload
        // and extension must then all be replaced, since a key frame's copy still carries the
        // video extension.
        kavfix::Frame a = v;
        a.type = kavfix::kAudio;
        a.seq = static_cast<uint32_t>(i);
        a.payload = Pattern(160, 99 + static_cast<unsigned>(i));
        a.ext = kavfix::E83(1, 14, 0);
        parts.push_back(kavfix::Build(a));
    }
    return kavfix::Concat(parts);
}

class FlushSafety : public ::testing::TestWithParam<Case> {};

TEST_P(FlushSafety, FreedPiecesGiveTheFramesOfTheWholeInput)
{
    const Case& c = GetParam();
    Input in;
    in.type = c.type;
    in.rawAudio = c.rawAudio;
    // The order of these branches matters. The kit numbers from 1000 on also satisfy vendor >= 0,
    // so they have to be handled before the branch that casts the number to a vendorfix::Format.
    if (c.build != nullptr) {
        SKIP_WITHOUT("ffmpeg");
        in.bytes = c.build();
    } else if (c.vendor == kOldNew || c.vendor == kHbV30) {
        SKIP_WITHOUT("ffmpeg");
        oldfix::Options o;
        o.codec = vendorfix::kH264;
        o.bframes = true;
        o.leadAudio = c.vendor == kOldNew ? 3 : 0;
        in.bytes = oldfix::Build(c.vendor == kOldNew ? oldfix::kNew4 : oldfix::kHbV30, o).bytes;
    } else if (c.vendor == kHikPs) {
        SKIP_WITHOUT("ffmpeg");
        SKIP_WITHOUT("python3");
        in.bytes = hikfix::MakePs("--split 700 --imkh").bytes;
    } else if (c.vendor == kHik) {
        SKIP_WITHOUT("ffmpeg");
        hikfix::Options o;
        o.head = hikfix::kFileHead;
        in.bytes = hikfix::Build(o).bytes;
    } else if (c.vendor >= 0) {
        SKIP_WITHOUT("ffmpeg");
        in.bytes = vendorfix::Build(static_cast<vendorfix::Format>(c.vendor)).bytes;
    } else if (c.ffmpeg == nullptr) {
        in.bytes = KavStream();
    } else {
        SKIP_WITHOUT("ffmpeg");
        const std::string path = testutil::TempPath(c.suffix);
        ASSERT_TRUE(testutil::Ffmpeg(std::string(c.ffmpeg) + " " + path));
        in.bytes = testutil::ReadFile(path);
    }
    ASSERT_FALSE(in.bytes.empty());
    const std::vector<Seen> expect = Whole(in);
    // Keeps the comparison from passing on two empty or nearly empty lists.
    ASSERT_GE(expect.size(), 5u);
    const size_t n = in.bytes.size();
    // The whole input as a single piece leaves only the flush to run after the free, while
    // one-byte pieces make every multi-byte field and start code span several freed blocks.
    for (const auto& pieces : {testutil::PiecesWhole(n), testutil::PiecesRandom(n, 3, 1500),
                               testutil::PiecesRandom(n, 4, 60), testutil::PiecesFixed(n, 1)}) {
        const std::vector<Seen> got = Freed(in, pieces);
        // Checked before the loop, which indexes both lists by the same i. The ASSERT forms stop
        // at the first difference, as one lost frame would make all later ones differ.
        ASSERT_EQ(got.size(), expect.size()) << pieces.size() << " pieces";
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expect[i]) << i << " of " << pieces.size() << " pieces";
    }
    if (c.rawAudio) return;  // raw samples carry nothing to recognise
    // Formats the fixture table marks as not detected end here. The kHik bound keeps the other
    // kits' numbers from being looked up as a Format, so those cases go on to detection.
    if (c.vendor >= 0 && c.vendor < kHik && !vendorfix::Info(static_cast<vendorfix::Format>(c.vendor)).detected) return;
    const std::vector<Seen> got = Freed(in, testutil::PiecesRandom(n, 5, 200), true);
    ASSERT_EQ(got.size(), expect.size()) << "detected";
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expect[i]) << i << " detected";
}

// gtest builds the test name from this, so case names must be unique and made of letters, digits
// and underscores only.
std::string Name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// The test appends the output path to each ffmpeg string, so a string has to end where an output
// name can follow. Wav gives no -f and relies on its suffix to choose the container.
INSTANTIATE_TEST_SUITE_P(
    Readers, FlushSafety,
    ::testing::Values(
        Case{"RawH264", QN_STREAM_TYPE_RAW_H264,
             "-f lavfi -i testsrc=size=128x96:rate=25 -frames:v 30 -c:v libx264 -preset ultrafast -g 12 "
             "-pix_fmt yuv420p -f h264", ".h264"},
        Case{"RawH265", QN_STREAM_TYPE_RAW_H265,
             "-f lavfi -i testsrc=size=128x96:rate=25 -frames:v 30 -c:v libx265 -preset ultrafast "
             "-x265-params log-level=none:keyint=12 -pix_fmt yuv420p -f hevc", ".hevc"},
        Case{"RawMpeg2", QN_STREAM_TYPE_RAW_MPEG2,
             "-f lavfi -i testsrc=size=128x96:rate=25 -frames:v 30 -c:v mpeg2video -g 12 -f mpeg2video", ".m2v"},
        Case{"RawMpeg4", QN_STREAM_TYPE_RAW_MPEG4,
             "-f lavfi -i testsrc=size=128x96:rate=25 -frames:v 30 -c:v mpeg4 -g 12 -f m4v", ".m4v"},
        Case{"RawMjpeg", QN_STREAM_TYPE_RAW_MJPEG,
             "-f lavfi -i testsrc=size=128x96:rate=25 -frames:v 20 -c:v mjpeg -pix_fmt yuvj420p -f mjpeg", ".mjpeg"},
        Case{"Kav", QN_STREAM_TYPE_KVSTD, nullptr, ""},
        Case{"Ps", QN_STREAM_TYPE_PS,
             "-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1.2 "
             "-c:v mpeg2video -g 12 -c:a mp2 -f vob", ".mpg"},
        Case{"PsH264", QN_STREAM_TYPE_PS,
             "-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1.2 "
             "-c:v libx264 -preset ultrafast -g 12 -pix_fmt yuv420p -c:a mp2 -f vob", ".mpg"},
        Case{"Ts", QN_STREAM_TYPE_TS,
             "-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1.2 "
             "-c:v libx264 -preset ultrafast -g 12 -pix_fmt yuv420p -c:a mp2 -f mpegts", ".ts"},
        Case{"Flv", QN_STREAM_TYPE_FLV,
             "-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1.2 "
             "-c:v libx264 -preset ultrafast -g 12 -pix_fmt yuv420p -c:a aac -f flv", ".flv"},
        Case{"Avi", QN_STREAM_TYPE_AVI,
             "-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 -t 1.2 "
             "-c:v libx264 -preset ultrafast -bf 0 -g 12 -pix_fmt yuv420p -c:a pcm_alaw -f avi", ".avi"},
        Case{"Wav", QN_STREAM_TYPE_WAV, "-f lavfi -i sine=frequency=300:sample_rate=8000 -t 4 -c:a pcm_mulaw",
             ".wav"},
        Case{"Adts", QN_STREAM_TYPE_AAC_ADTS, "-f lavfi -i sine=frequency=300:sample_rate=32000 -t 1.2 -c:a aac -f adts",
             ".aac"},
        Case{"RawPcm", QN_STREAM_TYPE_RAW_AUDIO, "-f lavfi -i sine=sample_rate=8000 -t 1 -f alaw", ".alaw", true},
        Case{"Sanli", QN_STREAM_TYPE_SANLI, nullptr, "", false, vendorfix::kSanli},
        Case{"Dvr", QN_STREAM_TYPE_DVR, nullptr, "", false, vendorfix::kDvr},
        Case{"HuangHe", QN_STREAM_TYPE_HUANGHE, nullptr, "", false, vendorfix::kHuangHe},
        Case{"LangChi", QN_STREAM_TYPE_LANGCHI, nullptr, "", false, vendorfix::kLangChi},
        Case{"LanXing", QN_STREAM_TYPE_LX, nullptr, "", false, vendorfix::kLanXing},
        Case{"Lvff", QN_STREAM_TYPE_LVFF, nullptr, "", false, vendorfix::kLvff},
        Case{"Mdvrx", QN_STREAM_TYPE_MDVRX, nullptr, "", false, vendorfix::kMdvrx},
        Case{"Pu8000", QN_STREAM_TYPE_PU8000, nullptr, "", false, vendorfix::kPu8000},
        Case{"H3c", QN_STREAM_TYPE_H3C, nullptr, "", false, vendorfix::kH3c},
        Case{"Tdwy", QN_STREAM_TYPE_TDWY, nullptr, "", false, vendorfix::kTdwy},
        Case{"Zwsj", QN_STREAM_TYPE_ZWSJ, nullptr, "", false, vendorfix::kZwsj},
        Case{"Xgzt", QN_STREAM_TYPE_XGZT, nullptr, "", false, vendorfix::kXgzt},
        Case{"Crearo", QN_STREAM_TYPE_CREARO, nullptr, "", false, vendorfix::kCrearo},
        Case{"Dali", QN_STREAM_TYPE_DALI, nullptr, "", false, vendorfix::kDali},
        Case{"DongYang", QN_STREAM_TYPE_DONGYANG, nullptr, "", false, vendorfix::kDongYang},
        Case{"HengYi", QN_STREAM_TYPE_HENGYI, nullptr, "", false, vendorfix::kHengYi},
        Case{"HikPrivate", QN_STREAM_TYPE_HIK_PRIVATE, nullptr, "", false, kHik},
        Case{"OldNew", QN_STREAM_TYPE_OLD, nullptr, "", false, kOldNew},
        Case{"HbV30", QN_STREAM_TYPE_HBStreamV30, nullptr, "", false, kHbV30},
        Case{"HikPs", QN_STREAM_TYPE_HIK_PS, nullptr, "", false, kHikPs},
        Case{"Qmav", QN_STREAM_TYPE_QMAV, nullptr, "", false, -1, [] { return qmavfix::Build().bytes; }},
        Case{"Star", QN_STREAM_TYPE_STAR, nullptr, "", false, -1, [] { return starfix::H264().bytes; }},
        Case{"Ssav", QN_STREAM_TYPE_SSAV, nullptr, "", false, -1, [] {
                 // The lambdas in this table capture nothing, which is what lets them convert to
                 // the plain function pointer in Case. This one wraps a complete HIK stream, built
                 // with the media head, into SSAV packets.
                 hikfix::Options o;
                 o.head = hikfix::kMediaHead;
                 return starfix::SsavPackets(hikfix::Build(o).bytes);
             }},
        Case{"Kaer", QN_STREAM_TYPE_KAER, nullptr, "", false, vendorfix::kKaer},
        Case{"Liyuan", QN_STREAM_TYPE_LIYUAN, nullptr, "", false, vendorfix::kLiyuan},
        Case{"StarEx", QN_STREAM_TYPE_STAR_EX, nullptr, "", false, vendorfix::kStarEx}),
    Name);

}  // namespace
