#include <gtest/gtest.h>

#include <cstring>

#include "StreamAnalzyer/Company/QMAV/TamrioStream.h"
#include "StreamAnalzyer/HIK/HIKPrivateStream.h"

using namespace Kavro::Quarn;

namespace {

QMAV_STD_FRAME_HEAD QmavHead(uint8_t type, int32_t len)
{
    QMAV_STD_FRAME_HEAD h;
    std::memset(&h, 0, sizeof(h));
    std::memcpy(&h.dwFlag, "QMAV", 4);
    h.chType = type;
    h.dwSeq = 0x01020304;
    h.dwFrameLen = len;
    h.nExtFrameLen = 8;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&h);
    uint8_t sum = 0;
    for (int i = 0; i < 23; ++i)
        sum = static_cast<uint8_t>(sum + b[i]);
    h.nTotalValue = sum;
    return h;
}

HIK_GROUP_HEADER Group(uint32_t isAudio, uint32_t blocks, uint32_t size, uint32_t mode)
{
    HIK_GROUP_HEADER g;
    std::memset(&g, 0, sizeof(g));
    g.start_code = 1;
    g.is_audio = isAudio;
    g.block_number = blocks;
    g.image_size = size;
    g.picture_mode = mode;
    return g;
}

}  // namespace

TEST(QmavHeadCheck, KindLengthAndSum)
{
    for (uint8_t type : {0x80, 0xF0, 0xF1, 0xFB, 0xFC, 0xFD, 0xFE}) {
        QMAV_STD_FRAME_HEAD h = QmavHead(type, 1000);
        EXPECT_TRUE(CQMAVStream::CheckStdFrameHead(&h)) << int(type);
    }
    for (uint8_t type : {0x00, 0x55, 0xF2, 0xFF}) {
        QMAV_STD_FRAME_HEAD h = QmavHead(type, 1000);
        EXPECT_FALSE(CQMAVStream::CheckStdFrameHead(&h)) << int(type);
    }
    QMAV_STD_FRAME_HEAD h = QmavHead(0xFD, 0xA00000);
    EXPECT_TRUE(CQMAVStream::CheckStdFrameHead(&h));
    h = QmavHead(0xFD, 0xA00001);
    EXPECT_FALSE(CQMAVStream::CheckStdFrameHead(&h));
    h = QmavHead(0xFD, -1);  // read as unsigned: far above the bound
    EXPECT_FALSE(CQMAVStream::CheckStdFrameHead(&h));
    h = QmavHead(0xFD, 100);
    h.nTotalValue++;
    EXPECT_FALSE(CQMAVStream::CheckStdFrameHead(&h));
    // The magic is not compared, only summed.
    h = QmavHead(0xFD, 100);
    std::memcpy(&h.dwFlag, "qmav", 4);
    h.nTotalValue = static_cast<uint8_t>(h.nTotalValue + ('q' - 'Q') * 4);
    EXPECT_TRUE(CQMAVStream::CheckStdFrameHead(&h));
    EXPECT_FALSE(CQMAVStream::CheckStdFrameHead(nullptr));
}

TEST(HikHeads, GroupHeaderRanges)
{
    struct Case { uint32_t isAudio, blocks, size, mode; bool pass; unsigned w, h; } cases[] = {
        {0x1000, 0x1001, 0x01E00280, 0x1001, true, 640, 480},   // size from the halves
        {0x1000, 0x1001, 0x1003, 0x1001, true, 7, 9},           // size code: width/height untouched
        {0x1000, 0x1003, 0x1003, 0x3001, true, 7, 9},
        {0x1000, 0x1004, 0x1003, 0x1001, false, 7, 9},          // too many video blocks
        {0x1001, 0x1006, 0x01E00280, 0x2001, true, 7, 9},       // audio: no size test
        {0x1001, 0x1007, 0x1003, 0x2001, false, 7, 9},
        {0x1002, 0x1001, 0x1003, 0x1001, false, 7, 9},
        {0x1000, 0x0FFF, 0x1003, 0x1001, false, 7, 9},
        {0x1000, 0x1001, 0x1003, 0x1008, false, 7, 9},
        {0x1000, 0x1001, 0x1003, 0x3002, false, 7, 9},
    };
    for (const Case& c : cases) {
        HIK_GROUP_HEADER g = Group(c.isAudio, c.blocks, c.size, c.mode);
        unsigned w = 7, h = 9;
        EXPECT_EQ(CHikPrivateStream::IsGroupHeader(&g, w, h, nullptr), c.pass) << c.isAudio << " " << c.blocks;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    HIK_GROUP_HEADER g = Group(0x1000, 0x1001, 0x1003, 0x1001);
    g.start_code = 0;
    unsigned w = 0, h = 0;
    EXPECT_FALSE(CHikPrivateStream::IsGroupHeader(&g, w, h, nullptr));
    EXPECT_FALSE(CHikPrivateStream::IsGroupHeader(nullptr, w, h, nullptr));

    // With a file head, size codes follow the video system.
    HIK_FILE_HEADER file;
    std::memset(&file, 0, sizeof(file));
    file.video_format = 0x1002;
    g = Group(0x1000, 0x1001, 0x1003, 0x1001);
    EXPECT_TRUE(CHikPrivateStream::IsGroupHeader(&g, w, h, &file));
    EXPECT_EQ(w, 704u);
    EXPECT_EQ(h, 480u);
    file.video_format = 0x1001;
    g.image_size = 0x1006;  // 320 wide has no PAL height
    EXPECT_FALSE(CHikPrivateStream::IsGroupHeader(&g, w, h, &file));
    file.version = 0x20020302;
    file.image_size = 0x1008;
    EXPECT_TRUE(CHikPrivateStream::IsGroupHeader(&g, w, h, &file));
    EXPECT_EQ(w, 528u);
    EXPECT_EQ(h, 384u);
}

TEST(HikHeads, BlockHeaderBounds)
{
    struct Case { uint16_t type; uint32_t size; bool pass; } cases[] = {
        {0x1003, 352 * 3 * 288 / 2, true}, {0x1005, 352 * 3 * 288 / 2 + 1, false},
        {0x1001, 1024, true},              {0x1002, 1025, false},
        {0x2001, 5120, true},              {0x3003, 5121, false},
        {0x3000, 1, false},                {0x1006, 1, false},
        {0x2003, 1, false},
    };
    for (const Case& c : cases) {
        HIK_BLOCK_HEADER b;
        std::memset(&b, 0, sizeof(b));
        b.block_type = c.type;
        b.block_size = c.size;
        EXPECT_EQ(CHikPrivateStream::IsBlockHeader(&b, 352, 288), c.pass) << c.type << " " << c.size;
    }
    // Width x 3 x height wraps in 32 bits before it is halved.
    HIK_BLOCK_HEADER b;
    std::memset(&b, 0, sizeof(b));
    b.block_type = 0x1004;
    b.block_size = 1;
    EXPECT_FALSE(CHikPrivateStream::IsBlockHeader(&b, 0x10000, 0x10000));  // 3 * 2^32 wraps to 0
}
