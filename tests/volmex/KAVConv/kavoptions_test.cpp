// Option keys: the KAV header and fisheye keys as they show in the written frames (and
// the header keys doing nothing once the first frame is out), the answer of every key
// on every target class that converts today, and the reading side of the options.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "KavConvUtil.h"
#include "VolmexManager/Convert.h"
#include "VolmexManager/VolmexManager.h"

using namespace kavconv;
using Kavro::Volmex::CConvert;
using Kavro::Volmex::CVolmexManager;

namespace {

// One written KAV frame: its head type byte, its extension area and its date field.
struct Written {
    uint8_t type = 0;
    Bytes ext;
    // The bytes between the extension area and the 8-byte tail; the checks recompute the sum or
    // CRC entry from them.
    Bytes payload;
    // Kept packed as read from the head, so it is compared with PackDate's result instead of being
    // decoded.
    uint32_t date = 0;
};

uint32_t Le32(const uint8_t* p)
{
    // The top byte is widened to unsigned before its shift, because a value of 0x80 or more moved
    // up 24 bits does not fit a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Walks the frames end to end by their length fields.
std::vector<Written> Split(const Bytes& b)
{
    std::vector<Written> out;
    size_t at = 0;
    // A frame needs at least 32 bytes, 24 of head and 8 of tail, so the fixed offsets read below
    // stay inside the buffer.
    while (at + 32 <= b.size() && std::equal(b.begin() + at, b.begin() + at + 4, "KVAV")) {
        const uint32_t len = Le32(&b[at + 12]);
        const uint8_t ext = b[at + 22];
        // A length too small for head, extension and tail would put the payload's end before its
        // start, and a zero length would never advance the walk. A frame cut off by the end of the
        // data stops it too.
        if (len < 32u + ext || at + len > b.size())
            break;
        Written w;
        w.type = b[at + 4];
        w.date = Le32(&b[at + 16]);
        w.ext.assign(b.begin() + at + 24, b.begin() + at + 24 + ext);
        // With an extension of 20 bytes and a length of 152, the payload runs from offset 44 to
        // 144, which is 100 bytes.
        w.payload.assign(b.begin() + at + 24 + ext, b.begin() + at + len - 8);
        out.push_back(w);
        at += len;
    }
    // Any early stop leaves the position short of the end, so stray bytes, a bad length or a cut
    // frame fail here. The frames split so far are still returned.
    EXPECT_EQ(at, b.size()) << "frames end to end";
    return out;
}

bool Has(const Bytes& ext, const Bytes& entry)
{
    // Matches the whole entry as one run of bytes at any position, so the order of the entries in
    // the area does not matter.
    return std::search(ext.begin(), ext.end(), entry.begin(), entry.end()) != ext.end();
}

bool HasTag(const Bytes& ext, uint8_t tag)
{
    return std::find(ext.begin(), ext.end(), tag) != ext.end();
}

using Keys = std::vector<std::pair<const char*, long>>;

// TS made by ffmpeg through VX_OpenProc(VX_KAV_FILE); keys before the input, and more
// after its first piece (which holds at least one frame).
std::vector<Written> ConvertWith(const Keys& before, const Keys& after = {})
{
    const Bytes& src = Source("ts");
    convfix::ProcOut out;
    VXHANDLE h = nullptr;
    // There is no frame-data callback, so the output is collected through the positioned one, and
    // that buffer is what gets split at the end.
    EXPECT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_KAV_FILE, &convfix::OnPositioned, nullptr, &out, &h), 0);
    for (const auto& k : before)
        EXPECT_EQ(VX_SetParam(h, const_cast<char*>(k.first), k.second), 0) << k.first;
    // Source hands out a cached buffer shared by all conversions, while the input call gets a
    // mutable pointer; feeding a copy keeps the next run's source the same.
    Bytes copy = src;
    // The source must be longer than this, since the second call passes the size minus this
    // amount.
    const size_t first = 16384;
    VX_InputData(h, copy.data(), static_cast<int>(first));
    for (const auto& k : after)
        EXPECT_EQ(VX_SetParam(h, const_cast<char*>(k.first), k.second), 0) << k.first;
    VX_InputData(h, copy.data() + first, static_cast<int>(copy.size() - first));
    // Frames can still be queued after the last input, so the input is ended before the output is
    // split; otherwise the last ones could be missing.
    VX_EndInput(h);
    VX_Close(h);
    return Split(out.positioned);
}

bool IsKey(const Written& w)
{
    // The OSD and fisheye cases expect their entries in exactly the frames with this type byte.
    return w.type == 0xFD;
}

// Seconds as time_t counts them; the ExternTime check adds 0 to 2 to it.
const long kBase = 1700000000;

}  // namespace

TEST(KavOptions, HeaderAndFisheyeKeysShowInTheFrames)
{
    SKIP_WITHOUT("ffmpeg");
    ASSERT_FALSE(Source("ts").empty());

    // By default every frame carries a sum check of its payload.
    const auto plain = ConvertWith({});
    // Two seconds at 25 pictures a second give 50 video frames, so a count above 50 means that
    // audio frames were written as well.
    ASSERT_GT(plain.size(), 50u);
    for (const Written& w : plain) {
        EXPECT_TRUE(Has(w.ext, kavfix::E88For(w.payload, 0)));
        // Neither entry is there by default, so where a case below finds one, its keys have put it
        // there.
        EXPECT_FALSE(HasTag(w.ext, 0xB1));
        EXPECT_FALSE(HasTag(w.ext, 0x9A));
    }

    struct Case {
        const char* name;
        Keys before, after;
        // A plain function pointer, so the lambdas in the table cannot capture; they reach IsKey
        // and kBase because those stand at namespace scope.
        bool (*check)(const Written&);  // true when the frame shows what the keys ask
    };
    // Rows that set a header key after the first frame expect the default form in all frames.
    // ConvertWith still expects 0 from the call itself: the key is accepted but changes nothing.
    const Case cases[] = {
        {"CheckTypeCrc", {{"package_kav_exheaderdata_checkType", 3}}, {},
         [](const Written& w) { return Has(w.ext, kavfix::E88For(w.payload, 2)); }},
        {"CheckOff", {{"package_kav_unable_ext_header_data_check", 1}}, {},
         [](const Written& w) { return !HasTag(w.ext, 0x88); }},
        {"CheckTypeAfterTheFirstFrame", {}, {{"package_kav_exheaderdata_checkType", 3}},
         [](const Written& w) { return Has(w.ext, kavfix::E88For(w.payload, 0)); }},
        {"CheckOffAfterTheFirstFrame", {}, {{"package_kav_unable_ext_header_data_check", 1}},
         [](const Written& w) { return Has(w.ext, kavfix::E88For(w.payload, 0)); }},
        {"OsdLength", {{"package_kav_tevik_osd_len", 6}}, {},
         [](const Written& w) { return Has(w.ext, {0xB1, 6, 0, 0, 0, 0}) == IsKey(w); }},
        {"OsdLengthAfterTheFirstFrame", {}, {{"package_kav_tevik_osd_len", 6}},
         [](const Written& w) { return !HasTag(w.ext, 0xB1); }},
        {"Fisheye",
         {{"package_kav_fisheye_install_style", 1},
          {"package_kav_fisheye_correct_mode", 2},
          {"package_kav_fisheye_correct_mode_circleX", 100},
          {"package_kav_fisheye_correct_mode_circleY", 90},
          {"package_kav_fisheye_radius", 80}},
         {},
         [](const Written& w) {
             // The circle values and the radius take two bytes each, low byte first, so 100 shows
             // as 100, 0. Comparing with IsKey works both ways: a key frame lacking either entry
             // fails, and so does another frame holding both.
             const bool shown = Has(w.ext, {0x91, 0, 0, 1, 0, 0, 0, 0}) && Has(w.ext, {0x9A, 2, 100, 0, 90, 0, 80, 0});
             return shown == IsKey(w);
         }},
        {"FisheyeWithoutCorrectMode",
         {{"package_kav_fisheye_install_style", 1},
          {"package_kav_fisheye_correct_mode_circleX", 100},
          {"package_kav_fisheye_radius", 80}},
         {},
         [](const Written& w) { return !HasTag(w.ext, 0x9A) && !Has(w.ext, {0x91, 0, 0, 1}); }},
        {"ExternTime", {{"package_kav_use_extern_time", 1}, {"package_kav_extern_time_base_time", kBase}}, {},
         [](const Written& w) {
             // The base and the seconds since the first stamp of the frame's kind (2 s).
             for (long k = 0; k <= 2; ++k) {
                 // The source lasts two seconds and each kind counts from its own first stamp, so
                 // the date may be the base or one or two seconds later.
                 const time_t t = kBase + k;
                 struct tm parts = {};
                 // The date field holds local time, so the expected value is broken down in the
                 // time zone of the running process.
                 localtime_r(&t, &parts);
                 // tm_year counts from 1900 and tm_mon from 0, hence the additions: a tm_mon of 10
                 // is packed as month 11.
                 if (w.date == kavfix::PackDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                                                parts.tm_min, parts.tm_sec))
                     return true;
             }
             return false;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = ConvertWith(c.before, c.after);
        // Options may change what a frame carries but not how many frames are written.
        ASSERT_EQ(frames.size(), plain.size());
        size_t keys = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_TRUE(c.check(frames[i])) << "frame " << i;
            keys += IsKey(frames[i]);
        }
        // Without a key frame, a check of the form "entry present == IsKey" would pass on output
        // that never shows the entry.
        EXPECT_GE(keys, 1u);
    }

    // The system time wins over the base time.
    const auto system = ConvertWith(
        {{"package_kav_use_extern_time", 1}, {"package_kav_extern_time_base_time", kBase}, {"package_kav_use_system_time", 1}});
    // This run differs from the one above only in the system time key, so a different date on the
    // first frame comes from that key.
    const auto external = ConvertWith({{"package_kav_use_extern_time", 1}, {"package_kav_extern_time_base_time", kBase}});
    ASSERT_FALSE(system.empty());
    EXPECT_NE(system[0].date, external[0].date);
}

namespace {

// Target classes that convert today, opened with VX_OpenFile.
const int kTargets[] = {VX_TS, VX_KVTS, VX_PS, VX_RZPS, VX_MP4, VX_KAV_FILE, VX_KAV_STREAM, VX_RAW};

// The answers are indexed by position in kTargets, so a new target needs a larger array and a
// value in every row; a value left out becomes 0 and reads as an expected success. In the
// mp4_base_time row, the 1 in fifth place is the answer of VX_MP4.
struct KeyRow {
    const char* key;
    long value;
    // Answers in the order of kTargets.
    int answers[8];
};

// ts kvts ps rzps mp4 kav_file kav_stream raw
const KeyRow kRows[] = {
    {"mutiMode", 0, {0, 0, 0, 0, 0, 0, 0, 1}},
    {"mutiModeX", 0, {0, 0, 0, 0, 0, 0, 0, 1}},
    {"convertratereset", 1, {0, 0, 0, 0, 0, 0, 0, 1}},
    {"package_kav_use_system_time", 0, {15, 0, 15, 0, 15, 0, 0, 4}},
    {"package_kav_sync_time_scale", 1, {15, 0, 15, 0, 15, 0, 0, 4}},
    {"package_kav_tevik_osd_len", 4, {15, 0, 15, 0, 15, 0, 0, 4}},
    {"package_kav_exheaderdata_checkType", 1, {15, 0, 15, 0, 15, 0, 0, 4}},
    {"package_kav_unable_ext_header_data_check", 1, {15, 0, 15, 0, 15, 0, 0, 4}},
    {"package_kav_use_extern_time", 1, {15, 0, 15, 0, 15, 0, 0, 4}},
    {"package_kav_extern_time_base_time", 5, {15, 0, 15, 0, 15, 0, 0, 4}},
    {"package_kav_fisheye_install_style", 1, {15, 0, 15, 0, 15, 0, 0, 4}},
    {"package_kav_fisheye_correct_mode", 1, {15, 0, 15, 0, 15, 0, 0, 4}},
    {"package_kav_fisheye_correct_mode_circleX", 1, {15, 0, 15, 0, 15, 0, 0, 4}},
    {"package_kav_fisheye_correct_mode_circleY", 1, {15, 0, 15, 0, 15, 0, 0, 4}},
    {"package_kav_fisheye_radius", 1, {15, 0, 15, 0, 15, 0, 0, 4}},
    {"back_play", 1, {15, 0, 0, 0, 15, 0, 0, 4}},
    {"target_bitrate", 1000, {15, 0, 0, 0, 15, 0, 0, 4}},
    {"write_enable", 0, {0, 0, 0, 0, 15, 0, 0, 4}},
    {"package_ts_timestamp_base", 90000, {0, 0, 15, 0, 15, 0, 0, 4}},
    {"mp4_base_time", 1, {15, 0, 15, 0, 1, 0, 0, 4}},
    {"mp4_display_angle", 90, {15, 0, 15, 0, 1, 0, 0, 4}},
    {"vx_mp4_timestamp_framerate", 25, {15, 0, 15, 0, 1, 0, 0, 4}},
    // The targets without options still say whether they can give the codec.
    {"Set_Audio_Encode", 26, {0, 2, 0, 2, 1, 0, 0, 4}},
    {"Set_Audio_Encode", 999, {11, 11, 11, 0, 11, 0, 0, 4}},
    {"audio_frequency", 16000, {0, 0, 0, 0, 0, 0, 0, 4}},
    {"audio_channels", 1, {0, 0, 0, 0, 0, 0, 0, 4}},
    {"audio_depth", 16, {0, 0, 0, 0, 0, 0, 0, 4}},
    {"audio_bitrate", 32000, {0, 0, 0, 0, 0, 0, 0, 4}},
    {"audio_encode_aac", 0, {0, 0, 0, 0, 0, 0, 0, 4}},
    {"audio_encode_mp2", 0, {0, 0, 0, 0, 0, 0, 0, 4}},
    {"audio_encode_mp3", 0, {0, 0, 0, 0, 0, 0, 0, 4}},
    {"audio_encode_G711A", 0, {0, 0, 0, 0, 0, 0, 0, 4}},
    {"audio_encode_G711U", 0, {0, 0, 0, 0, 0, 0, 0, 4}},
    {"package_rtp_payload_type", 96, {15, 0, 15, 0, 15, 0, 0, 4}},
    {"parser_rtp_frame_rate", 25, {0, 0, 0, 0, 0, 0, 0, 4}},  // demuxer keys end at its block
    {"audio_offset", 1, {15, 0, 15, 0, 15, 0, 0, 4}},
};

struct ExtRow {
    const char* key;
    int answers[8];
};

// An unknown block name is accepted with 0 by every target but raw, which answers 2. The two
// Decryptkey names get 0 from raw as well.
const ExtRow kExtRows[] = {
    {"Decryptkey_aes", {0, 0, 0, 0, 0, 0, 0, 0}},
    {"Decryptkey_aes256", {0, 0, 0, 0, 0, 0, 0, 0}},
    {"package_kav_json_custom_data", {0, 0, 0, 0, 0, 0, 0, 2}},
    {"package_rtp_custom_data", {0, 0, 0, 0, 0, 0, 0, 2}},
    {"no_such_block", {0, 0, 0, 0, 0, 0, 0, 2}},
};

}  // namespace

TEST(KavOptions, EveryKeyOnEveryTargetGivesItsAnswer)
{
    // One index picks both the target and its column in the two tables.
    for (size_t t = 0; t < sizeof kTargets / sizeof kTargets[0]; ++t) {
        SCOPED_TRACE("target " + std::to_string(kTargets[t]));
        const std::string path = testutil::TempPath(".out");
        VXHANDLE h = nullptr;
        ASSERT_EQ(VX_OpenFile(static_cast<VX_TYPE>(kTargets[t]), path.c_str(), static_cast<int>(path.size()), &h), 0);
        // All rows go to the same handle with no input in between, so settings from earlier rows
        // are already in place when a later one is answered.
        for (const KeyRow& r : kRows)
            EXPECT_EQ(VX_SetParam(h, const_cast<char*>(r.key), r.value), r.answers[t]) << r.key << " " << r.value;
        const char block[] = "0123456789abcdef0123456789abcdef";
        // Only 16 of the block's 32 characters are declared, the same for each name.
        for (const ExtRow& r : kExtRows)
            EXPECT_EQ(VX_SetExtInfo(h, const_cast<char*>(r.key), block, 16), r.answers[t]) << r.key;
        // A null key gets the same answer from all targets, raw included, so it needs no row in
        // the table.
        EXPECT_EQ(VX_SetParam(h, nullptr, 0), VXERR_InputParam);
        VX_Close(h);
    }
}

// The JSON block ends at its first zero byte or at its length.
TEST(KavOptions, JsonTextIsTakenUpToZeroOrLength)
{
    const std::string path = testutil::TempPath(".kav");
    VXHANDLE h = nullptr;
    ASSERT_EQ(VX_OpenFile(VX_KAV_FILE, path.c_str(), static_cast<int>(path.size()), &h), 0);
    // The stored text is read from the object behind the handle, which the manager finds by the
    // handle's numeric value.
    CConvert* record = CVolmexManager::instance().getHandle(reinterpret_cast<intptr_t>(h));
    ASSERT_NE(record, nullptr);
    // The second block goes on past its declared 10 bytes and must be cut there; the third
    // declares 5 bytes but must end at the zero after "ab".
    struct Case {
        const char* block;
        int length;
        std::string want;
    } cases[] = {{"0123456789", 10, "0123456789"}, {"0123456789xyz", 10, "0123456789"}, {"ab\0cd", 5, "ab"}, {"", 1, ""}};
    for (const Case& c : cases) {
        // The cases share one handle, so each block has to replace the one before: after the ten
        // digits, "ab" must come back alone.
        EXPECT_EQ(VX_SetExtInfo(h, const_cast<char*>("package_kav_json_custom_data"), c.block, c.length), 0);
        const char* text = nullptr;
        int length = 0;
        const bool some = record->pVolmexObj->GetJasonData(text, length);
        EXPECT_EQ(some, !c.want.empty());
        // Building the string from the reported length keeps any zero byte inside it, so text not
        // cut at the zero would differ from "ab".
        EXPECT_EQ(std::string(text, static_cast<size_t>(length)), c.want);
    }
    VX_Close(h);
}

TEST(KavOptions, ReadingMethodsReturnWhatWasSet)
{
    CVolmexManager& m = CVolmexManager::instance();
    long value = -1;
    VXHANDLE h = nullptr;
    const std::string path = testutil::TempPath(".ts");
    ASSERT_EQ(VX_OpenFile(VX_TS, path.c_str(), static_cast<int>(path.size()), &h), 0);
    // The manager's reading methods take the handle as a number, so the pointer's value is
    // converted once and kept for use after the close.
    const long handle = static_cast<long>(reinterpret_cast<intptr_t>(h));
    // A known key that was never set answers with an error, not with a default value.
    EXPECT_EQ(m.GetParam(handle, "package_ts_timestamp_base", value), VXERR_Param);  // nothing set yet
    EXPECT_EQ(VX_SetParam(h, const_cast<char*>("package_ts_timestamp_base"), 123456), 0);
    EXPECT_EQ(m.GetParam(handle, "package_ts_timestamp_base", value), 0);
    EXPECT_EQ(value, 123456);
    EXPECT_EQ(m.GetParam(handle, nullptr, value), VXERR_InputParam);
    // The error is the same for a key this handle was never given, even though another key has
    // been set by now.
    EXPECT_EQ(m.GetParam(handle, "package_rtp_ssrc", value), VXERR_Param);
    char data[8];
    unsigned length = sizeof data;
    EXPECT_EQ(m.GetExtInfo(handle, "package_rtp_custom_data", data, length), VXERR_Param);  // no RTP target
    VX_Close(h);
    // The same key was readable just before the close, so the changed answer comes from the
    // handle, which is no longer known.
    EXPECT_EQ(m.GetParam(handle, "package_ts_timestamp_base", value), VXERR_InvalidHandle);
}
