/*
 * Feeds hand-built PES packets to the static readers CPESParser and CPESPacket and checks lengths,
 * payload position, flags and time stamps, also for packets that are cut short, unbounded or
 * malformed. MakePes lays out the header, PtsBytes fills its data area and Concat adds what
 * follows the packet. The readers get an explicit length, so a test can offer fewer bytes than the
 * buffer holds. Several tests reuse one result struct, so a field can still hold the value of the
 * call before.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Quarn/Quarn.h"
#include "StreamAnalzyer/MPEG-2/PESPacket.h"
#include "StreamAnalzyer/MPEG-2/PESParser.h"

using namespace Kavro::Quarn;

namespace {

using Bytes = std::vector<uint8_t>;

// A PES with the given stream id, header data area and payload. declaredLen < 0 means
// the real packet length.
Bytes MakePes(uint8_t id, uint8_t flags7, const Bytes& headerData, const Bytes& payload, int declaredLen = -1,
              uint8_t byte6 = 0x80)
{
    // Nine fixed bytes: start code with id, two length bytes patched below, two flag bytes and the
    // size of the header data area, which has to fit one byte.
    Bytes b = {0, 0, 1, id, 0, 0, byte6, flags7, static_cast<uint8_t>(headerData.size())};
    b.insert(b.end(), headerData.begin(), headerData.end());
    b.insert(b.end(), payload.begin(), payload.end());
    // The length field counts from the byte after it, so the first six bytes are left out: 9
    // header bytes and 20 of payload give 29 - 6 = 23.
    const int len = declaredLen < 0 ? static_cast<int>(b.size()) - 6 : declaredLen;
    b[4] = static_cast<uint8_t>(len >> 8);
    b[5] = static_cast<uint8_t>(len);
    return b;
}

// Spreads a 33-bit time over five bytes as 3, 15 and 15 bits, each group closed by a marker bit of
// 1. The high half of prefix tells a lone PTS (0x21) from the PTS (0x31) and DTS (0x11) of a pair.
// 90000 becomes 21 00 05 BF 21.
Bytes PtsBytes(uint64_t pts, uint8_t prefix = 0x21)
{
    return {static_cast<uint8_t>(prefix | ((pts >> 29) & 0x0E)), static_cast<uint8_t>(pts >> 22),
            static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
            static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)};
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(PESParser, StartCodeClasses)
{
    // The ids sit at range edges: 0x1BB and 0x200 lie just outside PES, 0x1DF and 0x1E0 part audio
    // from video. The last, 0x11E0, has the low bits of a video id and still must be refused, so
    // the whole value has to be compared.
    struct Case { uint32_t id; bool pes, audio, video, priv1; } cases[] = {
        {0x1BB, false, false, false, false}, {0x1BC, true, false, false, false}, {0x1BD, true, false, false, true},
        {0x1C0, true, true, false, false},   {0x1DF, true, true, false, false},  {0x1E0, true, false, true, false},
        {0x1EF, true, false, true, false},   {0x1F0, true, false, false, false}, {0x1FF, true, false, false, false},
        {0x200, false, false, false, false}, {0x1E0 | 0x1000, false, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(CPESParser::IsPES(c.id), c.pes);
        EXPECT_EQ(CPESParser::IsAudioPES(c.id), c.audio);
        EXPECT_EQ(CPESParser::IsVideoPES(c.id), c.video);
        EXPECT_EQ(CPESParser::IsPrivateStream1PES(c.id), c.priv1);
    }
}

TEST(PESParser, PesLengthAndNextId)
{
    const Bytes pes = MakePes(0xE0, 0, {}, Bytes(20, 0xAA));
    EXPECT_EQ(CPESParser::GetPESLength(pes.data(), static_cast<int>(pes.size())), 29);
    // A declared length beyond the buffer answers 4, not the partial length.
    EXPECT_EQ(CPESParser::GetPESLength(pes.data(), 28), 4);
    EXPECT_EQ(CPESParser::GetPESLength(pes.data(), 5), 4);
    EXPECT_EQ(CPESParser::GetPESLength(nullptr, 100), 4);

    // The leading B3 start code ends in 00 00 01, which joins the first zero of the PES to form
    // another start code with id 00 at offset 4. Neither id counts as valid, so the search from 0
    // goes on to the PES at 7.
    const Bytes two = Concat(Bytes{0, 0, 1, 0xB3, 0, 0, 1}, Concat(pes, Bytes{0, 0, 1}));
    EXPECT_EQ(CPESParser::FindNextValidID(two.data(), static_cast<int>(two.size()), 0), 7);
    EXPECT_EQ(CPESParser::FindNextValidID(two.data(), static_cast<int>(two.size()), 8),
              static_cast<int>(two.size()));  // a trailing 00 00 01 without its id is no start code
}

TEST(PESParser, UnitFlagFollowsHeaderDataArea)
{
    // The stamps take 5 bytes when the top two bits of flags7 are 2, 10 when they are 3 and none
    // when they are 0. The flag comes from the header byte after them, if there is one; the
    // expected values are its low two bits with 0x80 set, so 0xFF gives 0x83.
    struct Case { uint8_t flags7; Bytes header; uint8_t unitFlag; } cases[] = {
        {0x80, Concat(PtsBytes(1000), {0x02}), 0x82},       // PTS + one extra byte: flag from the 6th byte
        {0x80, PtsBytes(1000), 0},                           // PTS only, 5 bytes: no flag
        {0xC0, Concat(Concat(PtsBytes(1, 0x31), PtsBytes(2, 0x11)), {0x01}), 0x81},
        {0xC0, Concat(PtsBytes(1, 0x31), PtsBytes(2, 0x11)), 0},
        {0x00, {0xFF}, 0x83},                                // no PTS, one header byte
        {0x00, {}, 0},
        {0x40, {0, 0, 0, 0, 0, 0, 0x03}, 0},                 // flags value 1 never yields a flag
    };
    for (const Case& c : cases) {
        const Bytes pes = MakePes(0xE0, c.flags7, c.header, {0x11, 0x22, 0x33});
        QN_PES_PAYLOAD_INFO info = {};
        int offset = -1;
        EXPECT_EQ(CPESParser::GetPayloadWithParse(const_cast<uint8_t*>(pes.data()), static_cast<int>(pes.size()),
                                                  &info, offset, false),
                  static_cast<int>(pes.size()));
        EXPECT_EQ(info.nUnitFlag, c.unitFlag);
        EXPECT_EQ(offset, 9 + static_cast<int>(c.header.size()));
        EXPECT_EQ(info.pData, pes.data() + offset);
        EXPECT_EQ(info.nDataLen, 3u);
        EXPECT_EQ(info.nLostDataFlag, 0);
    }
}

TEST(PESParser, PayloadOfTruncatedPes)
{
    // The payload holds a start code of its own, 00 00 01 65 one byte in. The search for the end
    // of the cut packet has to pass over it, as 65 is not an id that ends a PES.
    const Bytes payload = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};
    // Declared 200 payload bytes, only 8 present, then a pack header.
    const Bytes cut = Concat(MakePes(0xE0, 0x80, PtsBytes(90000), payload, 213, 0x88),
                             Bytes{0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1});
    QN_PES_PAYLOAD_INFO info = {};
    int offset = 0;
    const int used = CPESParser::GetPayloadWithParse(const_cast<uint8_t*>(cut.data()), static_cast<int>(cut.size()),
                                                     &info, offset, false);
    EXPECT_EQ(used, 22);  // the PES ends right before 00 00 01 BA
    EXPECT_EQ(info.nLostDataFlag, 1);
    // Comes from bit 0x08 of byte 6, which the 0x88 above sets.
    EXPECT_EQ(info.nPriority, 1);
    EXPECT_EQ(offset, 14);
    ASSERT_EQ(info.nDataLen, payload.size());
    EXPECT_EQ(std::memcmp(info.pData, payload.data(), payload.size()), 0);

    // Nothing follows: the payload runs to the end of the buffer.
    const Bytes alone = MakePes(0xE0, 0x80, PtsBytes(90000), payload, 213);
    info = {};
    EXPECT_EQ(CPESParser::GetPayloadWithParse(const_cast<uint8_t*>(alone.data()), static_cast<int>(alone.size()),
                                              &info, offset, false),
              static_cast<int>(alone.size()));
    EXPECT_EQ(info.nDataLen, payload.size());
    EXPECT_EQ(info.nLostDataFlag, 1);

    // Packet mode looks for the next start code only within the first 200 bytes.
    Bytes longCut = MakePes(0xE0, 0x00, {}, Bytes(300, 0x55), 1000);
    // The start code lands at 9 + 300 = 309, beyond those 200 bytes, so packet mode runs to the
    // end at 313 while the other mode stops at 309.
    longCut.insert(longCut.end(), {0, 0, 1, 0xE0});
    info = {};
    EXPECT_EQ(CPESParser::GetPayloadWithParse(longCut.data(), static_cast<int>(longCut.size()), &info, offset, true),
              static_cast<int>(longCut.size()));
    info = {};
    EXPECT_EQ(CPESParser::GetPayloadWithParse(longCut.data(), static_cast<int>(longCut.size()), &info, offset, false),
              309);
    EXPECT_EQ(info.nDataLen, 300u);
}

TEST(PESParser, ShortAndOddHeaders)
{
    QN_PES_PAYLOAD_INFO info = {};
    int offset = 0;
    // One byte short of the fixed header. The answer 4 is the size of a start code with its id, so
    // a caller advancing by it gets past this one; the lost flag stays clear.
    const Bytes eight = {0, 0, 1, 0xE0, 0, 10, 0x80, 0x80};
    EXPECT_EQ(CPESParser::GetPayloadWithParse(const_cast<uint8_t*>(eight.data()), 8, &info, offset, false), 4);
    EXPECT_EQ(info.nLostDataFlag, 0);
    // Header data area reaching past the buffer.
    const Bytes header = {0, 0, 1, 0xE0, 0, 10, 0x80, 0x80, 5, 0x21, 0};
    // The header needs 9 + 5 = 14 bytes and 11 are there. Unlike the shorter buffer, this one
    // raises the lost flag.
    EXPECT_EQ(CPESParser::GetPayloadWithParse(const_cast<uint8_t*>(header.data()), 11, &info, offset, false), 4);
    EXPECT_EQ(info.nLostDataFlag, 1);
    // An unbounded PES (length 0): the payload is the rest of the buffer, flagged lost.
    const Bytes unbounded = MakePes(0xE0, 0x80, PtsBytes(5), {1, 2, 3, 4}, 0);
    info = {};
    EXPECT_EQ(CPESParser::GetPayloadWithParse(const_cast<uint8_t*>(unbounded.data()),
                                              static_cast<int>(unbounded.size()), &info, offset, false),
              static_cast<int>(unbounded.size()));
    EXPECT_EQ(info.nDataLen, 4u);
    EXPECT_EQ(info.nLostDataFlag, 1);
}

TEST(PESParser, PtsAndOnePes)
{
    // Has bit 32 set, so a result squeezed into 32 bits would not match.
    const uint64_t pts = 0x1FFFFFFFFull - 12345;
    const Bytes pes = MakePes(0xC0, 0x80, PtsBytes(pts), {9, 9});
    uint64_t got = 7;
    EXPECT_TRUE(CPESParser::GetPTS(pes.data(), static_cast<int>(pes.size()), got));
    EXPECT_EQ(got, pts);
    got = 7;
    EXPECT_FALSE(CPESParser::GetPTS(pes.data(), 13, got));  // the PTS bytes are not all there
    // Five header bytes are present but the flags announce no PTS: the flags decide, not the size.
    // The 7 in got survives both failed calls.
    const Bytes noPts = MakePes(0xC0, 0x00, {1, 2, 3, 4, 5}, {9});
    EXPECT_FALSE(CPESParser::GetPTS(noPts.data(), static_cast<int>(noPts.size()), got));
    EXPECT_EQ(got, 7u);

    QN_PES_PAYLOAD_INFO info = {};
    EXPECT_TRUE(CPESParser::GetPayloadForOnePES(const_cast<uint8_t*>(pes.data()), static_cast<int>(pes.size()), &info));
    EXPECT_EQ(info.pData, pes.data() + 14);
    EXPECT_EQ(info.nDataLen, 2u);
    EXPECT_FALSE(CPESParser::GetPayloadForOnePES(const_cast<uint8_t*>(pes.data()), 14, &info));
}

TEST(PESPacket, PayloadForPsStaysInsideTheBuffer)
{
    const Bytes pes = MakePes(0xE0, 0x80, PtsBytes(1), Bytes(50, 0x77));
    QN_MPEG2_PAYLOAD_INFO info = {};
    EXPECT_EQ(CPESPacket::GetPayloadDataForPS(const_cast<uint8_t*>(pes.data()), static_cast<int>(pes.size()), &info),
              static_cast<int>(pes.size()));
    EXPECT_EQ(info.pData, pes.data() + 14);
    EXPECT_EQ(info.nDataLen, 50u);

    // Declared longer than the bytes given (but not longer than the buffer itself): cut
    // to what is there, never beyond.
    const Bytes cut(pes.begin(), pes.begin() + 40);
    Bytes declared = cut;
    declared[4] = 0;
    declared[5] = 45;  // 51 bytes in all, 40 given
    info = {};
    // The declared length comes back uncut, 11 bytes past what was given, while the payload is cut
    // to 40 - 14 = 26. A caller has to check the result against its buffer before advancing by it.
    EXPECT_EQ(CPESPacket::GetPayloadDataForPS(declared.data(), static_cast<int>(declared.size()), &info), 51);
    EXPECT_EQ(info.nDataLen, 26u);

    // The largest length field: 65535 + 6 = 65541 bytes, and 65532 without the 9 of header. In 16
    // bits the total would wrap to 5.
    Bytes huge = MakePes(0xE0, 0, {}, Bytes(10, 1), 0xFFFF);
    std::vector<uint8_t> big(70000, 0);
    std::memcpy(big.data(), huge.data(), huge.size());
    info = {};
    EXPECT_EQ(CPESPacket::GetPayloadDataForPS(big.data(), static_cast<int>(big.size()), &info), 65541);
    EXPECT_EQ(info.nDataLen, 65532u);

    // A leftover value, to show that a buffer too short for a header still gets its payload length
    // set to 0.
    info.nDataLen = 99;
    EXPECT_EQ(CPESPacket::GetPayloadDataForPS(big.data(), 8, &info), 8);
    EXPECT_EQ(info.nDataLen, 0u);
}

TEST(PESPacket, ParsePes)
{
    PesInfo info = {};
    EXPECT_EQ(CPESPacket::ParsePes(nullptr, 100, &info), QN_ERROR_EMPTY_PTR);
    const Bytes notPes = {0, 0, 2, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(CPESPacket::ParsePes(notPes.data(), 12, &info), QN_ERROR_PARAMETER);
    const Bytes pes = MakePes(0xE0, 0x80, PtsBytes(0x123456789ull), Bytes(7, 0));
    // ParsePes takes twelve bytes or more; 11 are refused even with a proper start code.
    EXPECT_EQ(CPESPacket::ParsePes(pes.data(), 11, &info), QN_ERROR_PARAMETER);
    EXPECT_EQ(CPESPacket::ParsePes(pes.data(), static_cast<int>(pes.size()), &info), QN_SUCCESS);
    EXPECT_EQ(info.pesLength, static_cast<int>(pes.size()));
    EXPECT_EQ(info.payloadOffset, 14);
    EXPECT_EQ(info.payloadLength, 7);
    EXPECT_EQ(info.pts, 0x123456789ull);
    // pesType is the first four bytes as they lie in memory, so the expected value is copied the
    // same way and follows the machine's byte order.
    int32_t first;
    std::memcpy(&first, pes.data(), 4);
    EXPECT_EQ(info.pesType, first);

    const Bytes unbounded = MakePes(0xE0, 0x80, PtsBytes(3), Bytes(7, 0), 0);
    // Length 0 gives 0 for both lengths although seven payload bytes are there, unlike
    // GetPayloadWithParse, which takes the rest of the buffer.
    EXPECT_EQ(CPESPacket::ParsePes(unbounded.data(), static_cast<int>(unbounded.size()), &info), QN_SUCCESS);
    EXPECT_EQ(info.pesLength, 0);
    EXPECT_EQ(info.payloadLength, 0);
    // Twelve bytes announcing a PTS that is not all there: no PTS is read past them.
    const Bytes twelve(pes.begin(), pes.begin() + 12);
    EXPECT_EQ(CPESPacket::ParsePes(twelve.data(), 12, &info), QN_SUCCESS);
    // The PTS would end at byte 14. The call before left 3 here, so 0 shows that the field is
    // reset.
    EXPECT_EQ(info.pts, 0u);
}

TEST(PESPacket, RateFromTwoPts)
{
    uint32_t prev = 0;
    const Bytes a = MakePes(0xE0, 0x80, PtsBytes(90000), {});
    const Bytes b = MakePes(0xE0, 0x80, PtsBytes(93600), {});
    // prev carries the last PTS from call to call. The first call has nothing but the initial 0 to
    // compare with and returns -1, as does the second, where the PTS has not moved.
    EXPECT_EQ(CPESPacket::GetRate(a.data(), static_cast<int>(a.size()), prev), -1);
    EXPECT_EQ(prev, 90000u);
    EXPECT_EQ(CPESPacket::GetRate(a.data(), static_cast<int>(a.size()), prev), -1);
    // 93600 - 90000 = 3600 ticks, and 90000 / 3600 = 25. prev moves on to 93600, which is why the
    // next call sees a step back.
    EXPECT_EQ(CPESPacket::GetRate(b.data(), static_cast<int>(b.size()), prev), 25);
    EXPECT_EQ(CPESPacket::GetRate(a.data(), static_cast<int>(a.size()), prev), 0);  // backwards
    const Bytes none = MakePes(0xE0, 0x00, {0, 0, 0, 0, 0}, {});
    EXPECT_EQ(CPESPacket::GetRate(none.data(), static_cast<int>(none.size()), prev), -1);
}
