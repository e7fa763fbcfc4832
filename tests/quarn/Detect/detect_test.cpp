/*
 * Feeds built byte patterns, ffmpeg-made files and noise to CParserCreator::GetAnalyType and
 * checks both the type it answers and the call on which it does so, with 0 meaning not known yet.
 * Feeder keeps the detector together with its view of the input, and Detect cuts a buffer into
 * pieces and pushes them until a type comes back. Counts and unread bytes carry over from call to
 * call, so each input needs a Feeder of its own. The later tests check what is kept between calls,
 * and that a handle from QN_CreateQuarn answers on the same call as a detector with a separate
 * view.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DetectFixtures.h"
#include "Memory/LogicData.h"
#include "ParserMethod/ParserCreator.h"
#include "Quarn/Quarn.h"
#include "TestUtil.h"

using namespace Kavro::Quarn;

namespace {

using Bytes = std::vector<uint8_t>;

// A type of 0 means that no call answered. Sixteen unknown bytes in pieces of 8 give {0, 2}.
struct Answer {
    int type;
    int call;  // 1-based number of the call that answered; the number of calls made when none did
};

// Feeds the pieces the way a stream handle does: the detector sees its own view of the
// input and decides what it keeps; beyond 4 MiB of undetected input the handle keeps
// only the last bytes and empties the detector's view.
class Feeder {
public:
    int Push(uint8_t* data, int length)
    {
        // Both buffers receive the same bytes, but only m_check is searched. m_logic stands for
        // the handle's data, whose size decides when the detector's view is dropped.
        m_logic.JoinData(data, length);
        m_check.JoinData(data, length);
        const int type = m_creator.GetAnalyType(&m_check);
        if (type == 0) {
            // Exactly 4 MiB still counts as within the limit; one byte more takes the other
            // branch.
            if (m_logic.Size() <= 4194304) {
                m_logic.SetCurParseIndex(0);
            } else {
                // Leaves the last four bytes unread in the handle's data, while the detector's
                // view is emptied completely.
                m_logic.SetCurParseIndex(m_logic.Size() - 4);
                m_check.ClearBuffer();
            }
        }
        return type;
    }
    CLogicData& Check() { return m_check; }
    // What QN_ClearBuffer does before the format is known: the handle's data goes, the
    // detector's view stays.
    void ClearHandleData() { m_logic.ClearBuffer(); }
    // Bytes of the detector's view that the next piece will follow.
    int Kept()
    {
        // -1 keeps a failed GetRemainData apart from an empty view, which gives 0.
        unsigned char* p = nullptr;
        int n = -1;
        return m_check.GetRemainData(&p, &n) == 0 ? n : -1;
    }

private:
    // Holds findings from earlier calls, such as the lasting block on raw H.264, so it must live
    // as long as the stream it judges.
    CParserCreator m_creator;
    CLogicData m_logic;
    // The detector trims this view itself during GetAnalyType, so its size may be far below that
    // of m_logic.
    CLogicData m_check;
};

// Returns at the first non-zero type, so later pieces are not pushed. piece must not be 0, or pos
// would stand still; an empty buffer gives {0, 0}. Ten bytes with a piece of 4 are pushed as 4, 4
// and 2.
Answer Detect(Bytes& data, size_t piece)
{
    Feeder feeder;
    int call = 0;
    for (size_t pos = 0; pos < data.size(); pos += piece) {
        ++call;
        const size_t n = std::min(piece, data.size() - pos);
        const int type = feeder.Push(data.data() + pos, static_cast<int>(n));
        if (type != 0)
            return {type, call};
    }
    return {0, call};
}

// The terminating zero is left out, so the text can be joined directly to the bytes that follow
// it. Bytes after an embedded zero would be lost.
Bytes Str(const char* s) { return Bytes(s, s + std::strlen(s)); }

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& b : parts)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes Rep(const Bytes& b, int n)
{
    Bytes out;
    for (int i = 0; i < n; ++i)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Filler of n equal bytes. Tests that must not contain a start code by accident pass a non-zero v,
// since zeros in front of a 1 would form 00 00 01.
Bytes Z(size_t n, uint8_t v = 0) { return Bytes(n, v); }

// These write the bytes by shifting, so the patterns do not depend on the byte order of the
// machine: Le32(0x1003) is 03 10 00 00 and Be32(20) is 00 00 00 14.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes Le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }

// A 24-byte KAV-style frame head with the given magic and a correct byte sum.
Bytes FrameHead(const char* magic, uint8_t type)
{
    // The parts add up to 4 + 4 + 12 + 2 + 2 = 24 bytes. The last one is a placeholder until the
    // sum is known.
    Bytes h = Cat({Str(magic), {type, 0, 0, 0}, Le32(1), Le32(100), Le32(0), Le16(0), {0, 0}});
    uint8_t sum = 0;
    // Adds the first 23 bytes modulo 256 and leaves out the sum byte itself. A change to a field
    // above therefore needs no change here.
    for (int i = 0; i < 23; ++i)
        sum = static_cast<uint8_t>(sum + h[i]);
    h[23] = sum;
    return h;
}

// An MPEG-2 pack header of 14 bytes. The low three bits of the last byte are the stuffing count;
// they are 0 here, so the next start code follows directly.
Bytes PackHeader() { return {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8}; }

// The length field counts what comes after it: two flag bytes, one header-length byte and the
// payload. A payload of 20 is written as 23, and the payload may not exceed 65532 or the 16-bit
// field overflows.
Bytes Pes(uint8_t id, size_t payload)
{
    return Cat({{0, 0, 1, id, uint8_t((payload + 3) >> 8), uint8_t(payload + 3), 0x80, 0, 0}, Z(payload, 0x11)});
}

Bytes TsPackets(int n)
{
    // 4 head bytes and 184 filler bytes make the 188-byte packet. The filler has no 0x47, so the
    // sync bytes are found at the packet starts alone.
    Bytes one = Cat({{0x47, 0x01, 0x00, 0x10}, Z(184, 0xFF)});
    return Rep(one, n);
}

Bytes MpegAudioFrames(int n)
{
    // 576 is the true length for this head, 144 * 192000 / 48000, so a walk by computed lengths
    // lands on the next head.
    Bytes frame = Z(576);  // MPEG-1 Layer II, 192 kbit/s, 48 kHz
    frame[0] = 0xFF; frame[1] = 0xFD; frame[2] = 0xA4; frame[3] = 0x00;
    return Rep(frame, n);
}

Bytes AdtsFrames(int n)
{
    Bytes frame = Z(100);
    // The length is spread over three bytes: 0x0C shifted left by 3 is 96, and the top three bits
    // of 0x9F add 4.
    const uint8_t head[7] = {0xFF, 0xF1, 0x50, 0x80, 0x0C, 0x9F, 0xFC};  // length 100
    std::memcpy(frame.data(), head, 7);
    return Rep(frame, n);
}

Bytes HikGroupAndBlock()
{
    // A 48-byte group head, directly followed by a 20-byte block head and 8 zero bytes.
    Bytes group = Cat({Le32(1), Le32(0), Le32(0), Le32(0x1000), Le32(0x1001), Le32(0x00900160), Le32(0x1001),
                       Le32(0x1019), Z(12), Le32(0)});
    Bytes block = Cat({Le16(0x1003), Le16(0), Le32(0), Le32(0), {0, 0, 0, 0}, Le32(1000)});
    return Cat({group, block, Z(8)});
}

Bytes HikMediaInfo(uint16_t system, uint16_t video)
{
    // 40 bytes, with system at offset 8 and video at offset 10. In the rows below a non-zero
    // system decides the type, and video decides when system is 0.
    return Cat({Str("IMKH"), Le16(0x0101), Le16(0), Le16(system), Le16(video), Z(28)});
}

// One input with its expected answer. For rows that expect type 0 and are pushed whole, call is
// still 1, because Detect then reports the number of calls made.
struct Row {
    const char* name;
    Bytes data;
    size_t piece;  // 0: whole
    int type;
    int call;
};

}  // namespace

// Gives each format rule its smallest positive input and, for many of them, one that falls just
// short. The leading byte 7 in many rows moves the mark away from offset 0, where some rules
// answer on the first bytes alone.
TEST(FormatDetection, EveryRowOfTheChain)
{
    const Bytes asfId = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    // This id agrees with asfId in bytes six to nine and from the eleventh on, yet leads to type
    // 140 instead of 9, so a comparison of the common part would not do.
    const Bytes ifvId = {0x11, 0xD2, 0xD3, 0xAB, 0xBA, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    // 12 bytes: an 8-byte head that holds the length 4, then 4 bytes. A sighting passes when the
    // next head stands where the length says, so 13 copies give twelve passing sightings and 12
    // copies give eleven.
    const Bytes oldAudio = Cat({{0, 0, 1, 0xF0, 0, 0}, Le16(4), Z(4, 0x22)});
    // Where a row is cut into pieces, kept bytes are searched again and counted again. Three 00 00
    // 01 F2 marks in pieces of 4 are seen as 1 + 2 + 3 = 6, which reaches the limit that six marks
    // in a single call reach; five in a single call do not.
    std::vector<Row> rows = {
        {"RIFF AVI", Cat({Str("RIFF"), Le32(100), Str("AVI LIST"), Z(8)}), 0, 14, 1},
        {"RIFF WAVE", Cat({Str("RIFF"), Le32(100), Str("WAVEfmt "), Z(8)}), 0, 17, 1},
        {"RIFF other form", Cat({Str("RIFF"), Le32(100), Str("CDXA"), Z(8)}), 0, 0, 1},
        {"KVII at 0", Cat({Str("KVII"), Z(20)}), 0, 8, 1},
        {"KVII elsewhere", Cat({{0}, Str("KVII"), Z(20)}), 0, 0, 1},
        {"KVAV head", Cat({Z(3), FrameHead("KVAV", 0xFD), Z(8)}), 0, 8, 1},
        {"kvav tail magic with a bad head", Cat({Z(3), Str("kvav"), Z(30)}), 0, 0, 1},
        {"old format at 0 (FA)", Cat({{0, 0, 1, 0xFA}, Z(20)}), 0, 194, 1},
        {"old audio at 0 (F0)", Cat({{0, 0, 1, 0xF0}, Z(20)}), 0, 194, 1},
        {"new-format chain (FB, 16-byte head)",
         Cat({Z(2), {0, 0, 1, 0xFB}, Z(8), Le32(8), {0, 0, 0, 1}, Z(4), {0, 0, 1, 0xFC}, Z(8)}), 0, 194, 1},
        {"KVPT chain", Cat({{7}, Str("KVPT"), Le32(6), Z(6), Str("KVPT"), Z(4)}), 0, 194, 1},
        {"KVPT thrice", Cat({{7}, Rep(Cat({Str("KVPT"), Le32(0xFFFF)}), 3)}), 0, 194, 1},
        {"00 00 01 F2 six times", Cat({{7}, Rep({0, 0, 1, 0xF2}, 6)}), 0, 194, 1},
        {"00 00 01 F2 five times", Cat({{7}, Rep({0, 0, 1, 0xF2}, 5)}), 0, 0, 1},
        {"00 00 01 F2 over three calls", Rep({0, 0, 1, 0xF2}, 3), 4, 194, 3},
        {"old audio, twelve passing sightings", Cat({{7}, Rep(oldAudio, 13)}), 0, 194, 1},
        {"old audio, eleven passing sightings", Cat({{7}, Rep(oldAudio, 12)}), 0, 0, 1},
        {"SSAV chain", Cat({{7}, Str("SSAV"), Z(17), Le32(5), Z(5), Str("SSAV"), Z(4)}), 0, 149, 1},
        {"Star-Ex thrice", Cat({{7}, Rep(Cat({Z(4, 0xFF), Le32(3)}), 3)}), 0, 152, 1},
        {"Star-Ex at the very start counts only from position 0", Rep(Cat({Z(4, 0xFF), Le32(1)}), 2), 0, 0, 1},
        {"PS pack, PES, pack", Cat({PackHeader(), Pes(0xE0, 20), PackHeader(), Z(4)}), 0, 7, 1},
        {"ASF file properties", Cat({Z(5), asfId, Z(8)}), 0, 9, 1},
        {"ftyp twice", Cat({Z(4), Str("ftyp"), Z(4), Str("mdat")}), 0, 15, 1},
        {"ftyp once", Cat({Z(4), Str("ftyp"), Z(8)}), 0, 0, 1},
        {"ftyp rescanned in the second call", Cat({Z(4), Str("ftyp"), Z(8)}), 8, 15, 2},
        {"HKH4 at 0", Cat({Str("HKH4"), Z(8)}), 0, 144, 1},
        {"FLV at 0", Cat({Str("FLV"), {1, 5}, Z(8)}), 0, 18, 1},
        {"FLV elsewhere", Cat({{0}, Str("FLV"), {1, 5}, Z(8)}), 0, 0, 1},
        {"NWJK", Cat({{7}, Str("NWJK"), Z(7), {0x51}, Z(8)}), 0, 147, 1},
        {"NWJK of another kind", Cat({{7}, Str("NWJK"), Z(7), {0x53}, Z(8)}), 0, 0, 1},
        // The sync count carries from window to window: 4 + 3 + 2 + 1 passes 9.
        {"TS, five packets", TsPackets(5), 0, 12, 1},
        {"TS, four packets", TsPackets(4), 0, 0, 1},
        {"TS, broken spacing resets the count", Cat({TsPackets(4), {0x00}, TsPackets(1)}), 0, 0, 1},
        {"QMAV head", Cat({Z(3), FrameHead("QMAV", 0xF0), Z(8)}), 0, 150, 1},
        {"Crearo chain", Cat({{7}, Str("####"), Be32(20), Z(12), Str("####"), Z(4)}), 0, 154, 1},
        {"H3C six times", Cat({{7}, Rep({0x57, 0x13, 0, 0}, 6)}), 0, 135, 1},
        {"HHDV at 0", Cat({Str("HHDV"), Z(8)}), 0, 130, 1},
        {"HuangHe frame", Cat({{7}, {0, 0, 1, 0x0B}, Z(8), Le32(0x06070809), Z(24), Le32(0x0A0B0C0D), Z(4)}), 0, 130, 1},
        {"DALI264", Cat({{7}, Str("DALI264"), Z(8)}), 0, 133, 1},
        {"DALIMP4", Cat({{7}, Str("DALIMP4"), Z(8)}), 0, 133, 1},
        {"Dali mark six times", Cat({{7}, Rep({0x55, 0xAA, 0xAA, 0x55}, 6)}), 0, 133, 1},
        {"LVFF twice", Cat({{7}, Str("LVFF"), Str("lvf ")}), 0, 134, 1},
        {"pu80 thrice", Cat({{7}, Rep(Str("pu80"), 3)}), 0, 138, 1},
        {"pu80 twice", Cat({{7}, Rep(Str("pu80"), 2)}), 0, 0, 1},
        {"PU8000 chain", Cat({{7}, Le32(1), Le32(1), Z(8), Le32(4), Z(4), Z(4), Le32(1), Le32(1), Z(16)}), 0, 138, 1},
        {"STAR thrice", Cat({{7}, Rep(Str("STAR"), 3)}), 0, 146, 1},
        {"STAR twice", Cat({{7}, Rep(Str("STAR"), 2)}), 0, 0, 1},
        {"FGGF twice", Cat({{7}, Rep(Str("FGGF"), 2)}), 0, 146, 1},
        {"JVS six times", Cat({{7}, Rep(Str("JVS1"), 6)}), 0, 142, 1},
        {"MDVRX", Cat({{7}, Str("MDVRX"), Z(4)}), 0, 137, 1},
        {"MDVR and another byte", Cat({{7}, Str("MDVR1"), Z(4)}), 0, 22, 1},
        {"MDVR at the end of a piece waits for its fifth byte", Cat({{7}, Str("MDVRX"), Z(4)}), 5, 137, 2},
        {"Sanli chain", Cat({{7}, {0x00, 0x0D, 0x53, 0x54}, Le32(2), Z(26), {0x00, 0x0D, 0x53, 0x54}}), 0, 143, 1},
        {"LAUNCHDIGITAL", Cat({{7}, Str("LAUNCHDIGITAL"), Z(47)}), 0, 131, 1},
        {"LAUNCHDIGITAL without 60 bytes", Cat({{7}, Str("LAUNCHDIGITAL"), Z(46)}), 0, 0, 1},
        {"IFV", Cat({{7}, ifvId, Z(4)}), 0, 140, 1},
        {"DVR mark five times", Cat({{7}, Rep({0x90, 0, 9, 2}, 3), Rep({0x10, 0, 9, 2}, 2)}), 0, 139, 1},
        {"TDWY chain", Cat({{7}, {0, 0, 0, 2}, Z(16), Le32(4), Z(8), Z(4), {0, 1, 0xA0, 0}}), 0, 132, 1},
        {"HIK media head, system 1", Cat({{7}, HikMediaInfo(1, 0)}), 0, 144, 1},
        {"HIK media head, system 2", Cat({{7}, HikMediaInfo(2, 0)}), 0, 145, 1},
        {"HIK media head, system 5", Cat({{7}, HikMediaInfo(5, 0)}), 0, 15, 1},
        {"HIK media head, system 6", Cat({{7}, HikMediaInfo(6, 0)}), 0, 9, 1},
        {"HIK media head, MPEG-4", Cat({{7}, HikMediaInfo(0, 3)}), 0, 21, 1},
        {"HIK media head, H.264", Cat({{7}, HikMediaInfo(0, 0x100)}), 0, 22, 1},
        {"HIK group and block", Cat({{7}, HikGroupAndBlock()}), 0, 144, 1},
        {"KAER at 0", Cat({Str("KAER"), Z(8)}), 0, 148, 1},
        {"ID3 at 0", Cat({Str("ID3"), {4, 0}, Z(8)}), 0, 155, 1},
        {"five MPEG audio frames at 0", MpegAudioFrames(5), 0, 155, 1},
        {"four MPEG audio frames at 0", Cat({MpegAudioFrames(4), Z(3)}), 0, 0, 1},
        {"five MPEG audio frames after one byte", Cat({{0}, MpegAudioFrames(5)}), 0, 0, 1},
        {"five ADTS headers", Cat({{7}, AdtsFrames(4), AdtsFrames(1)}), 0, 156, 1},
        {"four ADTS headers", Cat({{7}, AdtsFrames(4), Z(20)}), 0, 0, 1},
        {"XGZT", Cat({{7}, Str("AAAAAAAA"), Z(64)}), 0, 157, 1},
        {"HB V30", Cat({Str("HBGKIPCB"), Z(4), {0x68, 0x00, 0x62, 0xFF}, Z(4)}), 0, 158, 1},
        {"HB V30 mark without its text", Cat({Z(12), {0x68, 0x00, 0x62, 0xFF}, Z(4)}), 0, 0, 1},
        {"LanXing", Cat({{7}, {0xDB, 0x1F, 0x9D, 0xBF}}), 0, 159, 1},
        {"MP4 VOD", Cat({Str("MP4D"), Z(4), {1}, Z(15), Str("moov"), Z(4)}), 0, 160, 1},
        {"JFIF", Cat({{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}, Str("JFIF"), {0, 1, 1}}), 0, 161, 1},
        {"JFIF one byte short", Cat({{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}, Str("JFIF"), {0}}), 0, 0, 1},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Answer got = Detect(row.data, row.piece == 0 ? row.data.size() : row.piece);
        EXPECT_EQ(got.type, row.type);
        // The call number catches an answer that comes too early as well as one that comes too
        // late, which the type alone would not show.
        EXPECT_EQ(got.call, row.call);
    }
}

TEST(FormatDetection, MdvrWaitsAcrossTheRescanLimit)
{
    // 40000 bytes without a magic end with "MDVR": the probe is past the rescan limit, so
    // only a short tail survives the call; the fifth byte still decides.
    Bytes data = Cat({Z(40000 - 4), Str("MDVR"), Str("X"), Z(10)});
    Feeder feeder;
    EXPECT_EQ(feeder.Push(data.data(), 40000), 0);
    // One byte more than the usual tail of three: the whole "MDVR" has to survive, or the fifth
    // byte could not be matched to it.
    EXPECT_EQ(feeder.Kept(), 4);
    EXPECT_EQ(feeder.Push(data.data() + 40000, 11), QN_STREAM_TYPE_MDVRX);

    Bytes other = Cat({Z(40000 - 4), Str("MDVR"), Str("Y")});
    Feeder second;
    EXPECT_EQ(second.Push(other.data(), 40000), 0);
    // A single further byte settles it. With anything but X the answer is raw H.264.
    EXPECT_EQ(second.Push(other.data() + 40000, 1), QN_STREAM_TYPE_RAW_H264);
}

// Follows the size of the detector's view through three stages: everything kept, a short tail
// kept, and nothing kept.
TEST(FormatDetection, KeepRulesAndRawThreshold)
{
    Feeder feeder;
    // One byte below the 4096 from which raw streams are judged. The filler 0x33 contains no start
    // code and no magic.
    Bytes none = Z(4095, 0x33);
    EXPECT_EQ(feeder.Push(none.data(), 4095), 0);
    EXPECT_EQ(feeder.Kept(), 4095);  // all kept for the rescan
    Bytes more = Z(40000, 0x33);
    EXPECT_EQ(feeder.Push(more.data(), 40000), 0);
    // The view had reached 4095 + 40000 = 44095 bytes. Three bytes are enough to complete a
    // four-byte mark that is cut by the end of a piece.
    EXPECT_EQ(feeder.Kept(), 3);  // past 32768 bytes: the last three

    // More than 4 MiB of unknown input: the handle drops the detector's view.
    Feeder big;
    Bytes chunk = Z(1 << 20, 0x33);
    // After four chunks the total is exactly 4194304, which is still within the limit, so the
    // fifth chunk is needed to exceed it.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(big.Push(chunk.data(), static_cast<int>(chunk.size())), 0);
    // 0 and not 3 tells the clearing by the handle apart from the detector's own trimming.
    EXPECT_EQ(big.Check().Size(), 0);
}

TEST(FormatDetection, Mpeg2SliceRunBlocksRawH264ForGood)
{
    // A run of consecutive slice numbers without a sequence header: nothing is answered,
    // but H.264 is never chosen again, even for a plain H.264 start-code pattern.
    Bytes slices;
    for (uint8_t s = 1; s <= 6; ++s)
        slices = Cat({slices, {0, 0, 1, s}, Z(8, 0x55)});
    // The filler lifts the input above 4096 bytes. Without it the answer 0 could simply mean too
    // little data for a raw stream.
    slices = Cat({slices, Z(4096, 0x55)});
    Bytes h264;
    // In H.264 the low five bits of the byte after the start code give the unit type: 0x67 is a
    // sequence parameter set, 0x68 a picture parameter set and 0x41 a slice.
    h264 = Cat({{0, 0, 1, 0x67}, Z(8, 0x55), {0, 0, 1, 0x68}, Z(8, 0x55)});
    for (int i = 0; i < 8; ++i)
        h264 = Cat({h264, {0, 0, 1, 0x41}, Z(8, 0x55)});
    h264 = Cat({h264, Z(4096, 0x55)});

    // Shows that the pattern alone is enough for an answer, so the 0 at the end comes from what
    // the other detector has seen before.
    Feeder fresh;
    EXPECT_EQ(fresh.Push(h264.data(), static_cast<int>(h264.size())), QN_STREAM_TYPE_RAW_H264);

    Feeder blocked;
    EXPECT_EQ(blocked.Push(slices.data(), static_cast<int>(slices.size())), 0);
    Bytes rest = Cat({Z(40000, 0x55), h264});
    EXPECT_EQ(blocked.Push(rest.data(), static_cast<int>(rest.size())), 0);
}

// ---------------------------------------------------------------------------------
// Files made by ffmpeg
// ---------------------------------------------------------------------------------

namespace {

// The trailing blank matters, because the codec arguments are appended directly to this text.
const char* kVideo = "-f lavfi -i testsrc=size=128x96:rate=25:duration=2 ";
const char* kAudio = "-f lavfi -i sine=frequency=440:duration=1 ";

// Inserts a program stream map right after the first pack header.
Bytes WithStreamMap(Bytes vob)
{
    // The length field 0x000E counts the 14 bytes after it, so the whole map is 20 bytes long.
    const Bytes psm = {0, 0, 1, 0xBC, 0x00, 0x0E, 0x80, 0x01, 0x00, 0x00, 0x00, 0x04,
                       0x02, 0xE0, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78};
    // Offset 14 is the end of a pack header without stuffing. The buffer must hold at least that
    // many bytes.
    vob.insert(vob.begin() + 14, psm.begin(), psm.end());
    return vob;
}

// Adds the first n sizes, or the whole list when it is shorter.
size_t SumFirst(const std::vector<long long>& sizes, size_t n)
{
    size_t sum = 0;
    for (size_t i = 0; i < n && i < sizes.size(); ++i)
        sum += static_cast<size_t>(sizes[i]);
    return sum;
}

// Rounds up: 412 bytes in pieces of 100 need (412 + 99) / 100 = 5 calls. piece must not be 0.
int CallsFor(size_t bytes, size_t piece) { return static_cast<int>((bytes + piece - 1) / piece); }

}  // namespace

// Checks real files twice, first whole and then in random pieces. The call number is compared for
// the whole file only, since with random pieces it depends on where the cuts fall.
TEST(FormatDetection, FfmpegFiles)
{
    SKIP_WITHOUT("ffmpeg");
    struct Case { const char* name; std::string args; const char* suffix; int type; };
    const std::string v = kVideo;
    const std::string a = kAudio;
    const Case cases[] = {
        {"ts", v + a + "-c:v libx264 -c:a aac -f mpegts", ".ts", 12},
        {"vob", v + a + "-c:v mpeg2video -c:a mp2 -f vob", ".vob", 7},
        {"flv", v + a + "-c:v flv -c:a aac -f flv", ".flv", 18},
        {"avi", v + a + "-c:v mpeg4 -c:a mp2 -f avi", ".avi", 14},
        {"wav", a + "-f wav", ".wav", 17},
        {"adts", a + "-c:a aac -f adts", ".aac", 156},
        {"mp3 with ID3", a + "-c:a libmp3lame -f mp3", ".mp3", 155},
        {"mp3 without ID3", a + "-c:a libmp3lame -write_xing 0 -id3v2_version 0 -f mp3", ".mp3", 155},
        {"mp4", v + "-c:v libx264 -f mp4", ".mp4", 15},
        {"asf", v + a + "-f asf", ".asf", 9},
        {"h264", v + "-c:v libx264 -f h264", ".h264", 22},
        {"hevc", v + "-c:v libx265 -x265-params log-level=error -f hevc", ".hevc", 23},
        {"mpeg2", v + "-c:v mpeg2video -f mpeg2video", ".m2v", 25},
        {"mpeg4", v + "-c:v mpeg4 -f m4v", ".m4v", 21},
        {"mjpeg", v + "-c:v mjpeg -pix_fmt yuvj420p -f mjpeg", ".mjpg", 161},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = detectfx::MakeMedia(c.args, c.suffix);
        ASSERT_FALSE(path.empty());
        Bytes data = testutil::ReadFile(path);
        if (std::string(c.name) == "vob")
            data = WithStreamMap(data);
        // Raw streams are not judged below 4096 bytes, so a smaller file would fail the check for
        // a reason unrelated to its format.
        ASSERT_GE(data.size(), 4096u);
        const Answer whole = Detect(data, data.size());
        EXPECT_EQ(whole.type, c.type);
        EXPECT_EQ(whole.call, 1);

        // Random pieces answer the same type (sooner or later).
        Feeder feeder;
        // A new Feeder and a type of 0 make the run independent of the whole-file answer; if no
        // piece is answered, the comparison fails.
        int type = 0;
        size_t pos = 0;
        for (size_t n : testutil::PiecesRandom(data.size(), 11, 3000)) {
            type = feeder.Push(data.data() + pos, static_cast<int>(n));
            pos += n;
            if (type != 0)
                break;
        }
        EXPECT_EQ(type, c.type);
    }
}

// Pins the exact call for chosen piece sizes. Most sizes are picked so that the first piece ends
// just before the byte that decides.
TEST(FormatDetection, FfmpegFilesInPieces)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string v = kVideo;
    const std::string a = kAudio;
    struct Row { std::string name; Bytes data; size_t piece; int type; int call; };
    std::vector<Row> rows;
    // Returns an empty buffer when no file could be made; the ASSERT checks further down turn that
    // into a failure.
    auto load = [](const std::string& args, const char* suffix) {
        const std::string path = detectfx::MakeMedia(args, suffix);
        return path.empty() ? Bytes() : testutil::ReadFile(path);
    };

    // Containers whose magic needs a few bytes more than the first piece holds.
    rows.push_back({"flv", load(v + a + "-c:v flv -c:a aac -f flv", ".flv"), 3, 18, 2});
    // Eight bytes hold "RIFF" and the size; the form type at offset 8 comes with the second piece.
    rows.push_back({"avi", load(v + a + "-c:v mpeg4 -c:a mp2 -f avi", ".avi"), 8, 14, 2});
    // Eleven bytes cut "WAVE" after its third letter.
    rows.push_back({"wav", load(a + "-f wav", ".wav"), 11, 17, 2});
    rows.push_back({"mp3 with ID3", load(a + "-c:a libmp3lame -f mp3", ".mp3"), 2, 155, 2});
    rows.push_back({"mjpeg", load(v + "-c:v mjpeg -pix_fmt yuvj420p -f mjpeg", ".mjpg"), 11, 161, 2});
    // "ftyp" in the first call, counted again on the rescan in the second.
    rows.push_back({"mp4", load(v + "-c:v libx264 -f mp4", ".mp4"), 16, 15, 2});
    // Eleven packets in one piece; the piece of one packet needs the rescans to add up.
    rows.push_back({"ts", load(v + a + "-c:v libx264 -c:a aac -f mpegts", ".ts"), 11 * 188 + 1, 12, 1});
    // Pack header and the start of the stream map in the first 20 bytes: one link; the
    // second call sees the map whole, and with the system header after it, two.
    Bytes vob = load(v + a + "-c:v mpeg2video -c:a mp2 -f vob", ".vob");
    // Must come before the next line, which reads byte 13, and before WithStreamMap, which inserts
    // at offset 14.
    ASSERT_GE(vob.size(), 14u);
    // With stuffing the pack header would be longer than 14 bytes, and the map would land inside
    // it.
    ASSERT_EQ(vob[13] & 7, 0);  // no pack stuffing
    rows.push_back({"vob with stream map", WithStreamMap(vob), 20, 7, 2});
    // Raw H.264 is decided by the start-code statistics from 4096 bytes on.
    Bytes h264 = load(v + "-c:v libx264 -f h264", ".h264");
    rows.push_back({"h264 4096", h264, 4096, 22, 1});
    rows.push_back({"h264 4095", h264, 4095, 22, 2});
    // Four pieces make 4000 bytes, still below 4096; the fifth makes 5000.
    rows.push_back({"h264 1000", h264, 1000, 22, 5});

    // Audio elementary streams: the walk needs the first five headers in the probe.
    const std::string adtsPath = detectfx::MakeMedia(a + "-c:a aac -f adts", ".aac");
    const std::string mp3Path =
        detectfx::MakeMedia(a + "-c:a libmp3lame -write_xing 0 -id3v2_version 0 -f mp3", ".mp3");
    ASSERT_FALSE(adtsPath.empty());
    ASSERT_FALSE(mp3Path.empty());
    // The fifth header starts after the first four frames, and 12 bytes from there have to be
    // present; for MP3 it is 4 bytes. Four frames of 100 bytes would need 412 bytes, hence five
    // calls of 100.
    const size_t adtsNeed = SumFirst(detectfx::ProbeSizes(adtsPath), 4) + 12;
    const size_t mp3Need = SumFirst(detectfx::ProbeSizes(mp3Path), 4) + 4;
    rows.push_back({"adts 100", testutil::ReadFile(adtsPath), 100, 156, CallsFor(adtsNeed, 100)});
    rows.push_back({"mp3 100", testutil::ReadFile(mp3Path), 100, 155, CallsFor(mp3Need, 100)});

    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.data.empty());
        const Answer got = Detect(row.data, row.piece);
        EXPECT_EQ(got.type, row.type);
        EXPECT_EQ(got.call, row.call);
    }
}

// A stream handle lets the detector read its own data until the view would start to drop
// bytes: it answers the type on the same call as a detector with a view of its own, for
// any piecing, across the point where the view keeps only its last bytes and after a
// QN_ClearBuffer.
TEST(FormatDetection, StreamHandleAnswersOnTheCallOfASeparateView)
{
    // 40 KiB is more than the 32768 bytes up to which the view is kept whole, so by then the view
    // has been cut to its tail. The 20 KiB part below stays under that limit.
    Bytes noise(40 * 1024);
    unsigned v = 7;
    for (auto& b : noise) {
        // The unsigned arithmetic wraps by definition, and with the fixed start value the noise is
        // the same in every run.
        v = v * 1103515245u + 12345u;
        b = static_cast<uint8_t>(0x80 | (v >> 24));  // no start code, no magic
    }
    const Bytes avi = Cat({Str("RIFF"), Le32(1000), Str("AVI LIST"), Z(40)});
    const Bytes shortNoise(noise.begin(), noise.begin() + 20 * 1024);
    const struct {
        const char* name;
        Bytes data;
        size_t clearAfter;  // QN_ClearBuffer once this many bytes went in; 0: never
    } inputs[] = {
        {"avi after 40 KiB", Cat({noise, avi}), 0},
        {"avi after 20 KiB", Cat({shortNoise, avi}), 0},
        {"ts after 40 KiB", Cat({noise, TsPackets(12)}), 0},
        {"adts after 20 KiB", Cat({shortNoise, AdtsFrames(8)}), 0},
        {"avi after a clear", Cat({shortNoise, shortNoise, avi}), 10 * 1024},
    };
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.name);
        // 32768 + 5 crosses the keep limit within a single piece, while pieces of 1 and 7 bytes
        // come up to it slowly.
        std::vector<std::vector<size_t>> plans = {testutil::PiecesWhole(in.data.size()),
                                                  testutil::PiecesFixed(in.data.size(), 1),
                                                  testutil::PiecesFixed(in.data.size(), 7),
                                                  testutil::PiecesFixed(in.data.size(), 32768 + 5),
                                                  testutil::PiecesRandom(in.data.size(), 5, 3000)};
        for (size_t plan = 0; plan < plans.size(); ++plan) {
            SCOPED_TRACE("plan " + std::to_string(plan));
            // Two copies, because both sides take pointers to non-const data; neither can then
            // affect what the other reads.
            Bytes a = in.data, b = in.data;
            Feeder feeder;
            void* h = QN_CreateQuarn(0);
            ASSERT_NE(h, nullptr);
            Answer want{0, 0}, got{0, 0};
            size_t pos = 0;
            int call = 0;
            bool cleared = false;
            for (size_t n : plans[plan]) {
                ++call;
                // Each side stops receiving data once it has answered, but the loop goes on for
                // the other one, so a late answer shows up as a different call number.
                if (want.type == 0) {
                    const int type = feeder.Push(a.data() + pos, static_cast<int>(n));
                    if (type != 0)
                        want = {type, call};
                }
                if (got.type == 0) {
                    QN_ParseData(h, b.data() + pos, static_cast<int>(n));
                    // Starts at 0 so that a call which sets nothing counts as no answer.
                    int type = 0;
                    QN_GetStreamType(h, &type);
                    if (type != 0)
                        got = {type, call};
                }
                pos += n;
                // Clears once, after the first piece that reaches the limit, and on both sides at
                // the same position. With the whole input as one piece this happens after the
                // detection.
                if (in.clearAfter != 0 && !cleared && pos >= in.clearAfter) {
                    cleared = true;
                    feeder.ClearHandleData();
                    QN_ClearBuffer(h);
                }
            }
            // Runs before the checks and after the only ASSERT that follows the handle's creation,
            // so the handle is released in each plan.
            QN_Destroy(h);
            // Without this, two sides that both find nothing would compare equal and the test
            // would pass without detecting anything.
            if (plan == 0) {
                EXPECT_NE(want.type, 0);
            }
            EXPECT_EQ(got.type, want.type);
            EXPECT_EQ(got.call, want.call);
        }
    }
}
