#include <gtest/gtest.h>

#include <cstddef>

#include "IAnalyzer/FrameInfo.h"
#include "Quarn/Quarn.h"

using Kavro::Quarn::ExtKVAVIFrameInfo;
using Kavro::Quarn::FILE_INDEX_INFO;
using Kavro::Quarn::FrameInfo;

// Records that other binaries and the converter exchange must keep their byte layout.
TEST(RecordLayout, SizesOfSharedRecords) {
    EXPECT_EQ(sizeof(QN_FRAME_INFO), 552u);
    EXPECT_EQ(sizeof(FrameInfo), 344u);
    EXPECT_EQ(sizeof(ExtKVAVIFrameInfo), 114u);
    EXPECT_EQ(sizeof(FILE_INDEX_INFO), 424u);
    EXPECT_EQ(sizeof(QN_DECRYPT_PARAM), 64u);
    EXPECT_EQ(sizeof(QN_RTP_PARSER_PARAM), 48u);
    EXPECT_EQ(sizeof(QN_RAWAUDIO_PARSER_PARAM), 24u);
}
