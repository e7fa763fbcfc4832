/*
 * Pins sizes, field offsets and bit positions of the shared records, so that a changed member,
 * packing or bit-field width fails here rather than as misread data elsewhere. The public frame
 * record follows natural alignment and the internal frame records are packed, which is why equal
 * fields sit at different offsets in the two.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "IAnalyzer/FrameInfo.h"
#include "Quarn/Quarn.h"

using Kavro::Quarn::ExtKVAVIFrameInfo;
using Kavro::Quarn::FILE_INDEX_INFO;
using Kavro::Quarn::FrameInfo;

// Records that the converter and the file readers exchange must keep their byte layout.
TEST(RecordLayout, SizesOfSharedRecords) {
    EXPECT_EQ(sizeof(QN_FRAME_INFO), 552u);
    // An odd size is possible because the record is packed: the last field starts at 348 and takes
    // one byte.
    EXPECT_EQ(sizeof(FrameInfo), 349u);
    EXPECT_EQ(sizeof(ExtKVAVIFrameInfo), 114u);
    EXPECT_EQ(sizeof(FILE_INDEX_INFO), 432u);
    EXPECT_EQ(sizeof(QN_DECRYPT_PARAM), 64u);
    EXPECT_EQ(sizeof(QN_RTP_PARSER_PARAM), 48u);
    EXPECT_EQ(sizeof(QN_RAWAUDIO_PARSER_PARAM), 24u);
    EXPECT_EQ(sizeof(QN_TIME), 28u);
    EXPECT_EQ(sizeof(QN_FILE_INFO), 128u);
}

TEST(RecordLayout, FieldOffsets) {
    // Public record: natural alignment, with the 8-byte pointers padded to their boundary.
    EXPECT_EQ(offsetof(QN_FRAME_INFO, streamPointer), 16u);
    // The packed FrameInfo has this pointer at 28, which is no multiple of 8, so natural alignment
    // moves it to 32 here.
    EXPECT_EQ(offsetof(QN_FRAME_INFO, framePointer), 32u);
    EXPECT_EQ(offsetof(QN_FRAME_INFO, frameTime), 44u);
    EXPECT_EQ(offsetof(QN_FRAME_INFO, errorFlags), 112u);
    EXPECT_EQ(offsetof(QN_FRAME_INFO, customChangeInfo), 152u);
    EXPECT_EQ(offsetof(QN_FRAME_INFO, osdExtDataLen), 245u);
    EXPECT_EQ(offsetof(QN_FRAME_INFO, osdExtDataPtr), 248u);
    EXPECT_EQ(offsetof(QN_FRAME_INFO, bPrivacyEnable), 412u);
    EXPECT_EQ(offsetof(QN_FRAME_INFO, decodeTimeStamp), 544u);
    EXPECT_EQ(offsetof(QN_FRAME_INFO, decodeTimeFlag), 548u);

    // Internal records: packed, no gaps even before pointers.
    EXPECT_EQ(offsetof(FrameInfo, streamPointer), 16u);
    EXPECT_EQ(offsetof(FrameInfo, framePointer), 28u);
    // Not a multiple of 8, so a pointer or reference to this member would be misaligned; read it
    // by value through the record.
    EXPECT_EQ(offsetof(FrameInfo, extDataPtr), 82u);
    EXPECT_EQ(offsetof(FrameInfo, nSampleSeq), 339u);
    EXPECT_EQ(offsetof(FrameInfo, decodeTimeStamp), 344u);
    EXPECT_EQ(offsetof(FrameInfo, decodeTimeFlag), 348u);
    EXPECT_EQ(offsetof(ExtKVAVIFrameInfo, customChangeInfo), 28u);
    EXPECT_EQ(offsetof(ExtKVAVIFrameInfo, digtalSignatureEncdecDataPtr), 66u);
    EXPECT_EQ(offsetof(ExtKVAVIFrameInfo, osdExtDataPtr), 86u);

    EXPECT_EQ(offsetof(QN_DECRYPT_PARAM, pKeyId), 16u);
    EXPECT_EQ(offsetof(QN_DECRYPT_PARAM, pPublicKey), 32u);
    EXPECT_EQ(offsetof(FILE_INDEX_INFO, frameInfo), 80u);
}

// The packed date of KAV frame heads: second in bits 0-5 up to the year in bits 26-31.
TEST(RecordLayout, PackedDateBitFields) {
    struct Case {
        uint32_t raw;
        unsigned year, month, day, hour, minute, second;
    };
    // Each single-mask row fills one field and leaves the rest at zero, so a boundary off by one
    // bit shows up. 0x003E0000 sets bits 17 to 21 and gives day 31.
    const Case cases[] = {
        {0x00000000u, 0, 0, 0, 0, 0, 0},
        {0x0000003Fu, 0, 0, 0, 0, 0, 63},
        {0x00000FC0u, 0, 0, 0, 0, 63, 0},
        {0x0001F000u, 0, 0, 0, 31, 0, 0},
        {0x003E0000u, 0, 0, 31, 0, 0, 0},
        {0x03C00000u, 0, 15, 0, 0, 0, 0},
        {0xFC000000u, 63, 0, 0, 0, 0, 0},
        // 2024-06-15 13:45:30
        {(24u << 26) | (6u << 22) | (15u << 17) | (13u << 12) | (45u << 6) | 30u, 24, 6, 15, 13, 45, 30},
    };
    for (const Case& c : cases) {
        QN_DATE_TIME d;
        // A record wider than the 32-bit source would make this copy read past it.
        std::memcpy(&d, &c.raw, sizeof(d));
        EXPECT_EQ(d.year, c.year) << std::hex << c.raw;
        EXPECT_EQ(d.month, c.month) << std::hex << c.raw;
        EXPECT_EQ(d.day, c.day) << std::hex << c.raw;
        EXPECT_EQ(d.hour, c.hour) << std::hex << c.raw;
        EXPECT_EQ(d.minute, c.minute) << std::hex << c.raw;
        EXPECT_EQ(d.second, c.second) << std::hex << c.raw;
    }
}
