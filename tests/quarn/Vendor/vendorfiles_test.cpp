// The vendor file classes: a stream written to disk is indexed frame by frame, and each
// frame read back by its index entry carries the payload that was put in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileHandleFixtures.h"
#include "Quarn/Quarn.h"
#include "TestUtil.h"
#include "VendorFixtures.h"

namespace {

using filefix::Pass;
using vendorfix::Format;

// Parameterised on the format alone: each instance builds its own fixture, takes its own temporary
// file path and opens its own handle, so one format's failure does not disturb the others.
class VendorFile : public ::testing::TestWithParam<Format> {};

TEST_P(VendorFile, IndexesEveryFrameAndReadsItBack)
{
    NEED_FILE_TOOLS();
    const vendorfix::Fixture fx = vendorfix::Build(GetParam());
    ASSERT_FALSE(fx.bytes.empty());
    const std::string path = testutil::TempPath(".bin");
    ASSERT_TRUE(testutil::WriteFile(path, fx.bytes.data(), fx.bytes.size()));
    const int type = vendorfix::Info(GetParam()).type;

    Pass p;
    // The path is const but the call takes a writable char pointer, so it goes in as a copy that
    // ends in a zero byte.
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    void* handle = QN_CreateFileParserEx1(type, name.data(), &Pass::Index, &Pass::Info, &p);
    ASSERT_NE(handle, nullptr);
    // The handle exists only once the create call has returned, so it is stored in the pass
    // afterwards. The pass is also the user pointer of both callbacks and has to outlive the
    // handle.
    p.handle = handle;
    ASSERT_TRUE(p.WaitEnd());

    // Frames and index records are matched by position. If the records were good, unknown, good,
    // entries would hold 0 and 2, and the second frame put in would be checked against index
    // record 2.
    std::vector<size_t> entries;  // index entries of the frames put in
    for (size_t i = 0; i < p.frames.size(); ++i) {
        if (p.frames[i].errorFlags == 0 && p.frames[i].frameType != QN_FRAME_TYPE_UNKNOWN) entries.push_back(i);
    }
    ASSERT_EQ(entries.size(), fx.put.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        const vendorfix::Put& put = fx.put[k];
        QN_INDEX_INFO index = p.index[entries[k]];
        QN_FRAME_INFO frame{};
        ASSERT_EQ(QN_GetFrameByIndex(handle, &index, &frame), 0) << k;
        EXPECT_EQ(frame.frameType, put.type) << k;
        EXPECT_EQ(frame.frameSubType, put.subType) << k;
        EXPECT_EQ(frame.frameEncodeType, put.codec) << k;
        // The length has to be asserted before the bytes are compared: std::equal reads as many
        // bytes from the frame as were put in, so a shorter frame would be read past its end.
        ASSERT_EQ(static_cast<size_t>(frame.streamLen), put.payload.size()) << k;
        EXPECT_TRUE(std::equal(put.payload.begin(), put.payload.end(), frame.streamPointer)) << k;
    }
    EXPECT_EQ(QN_Destroy(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(Classes, VendorFile,
                         ::testing::Values(vendorfix::kHuangHe, vendorfix::kLangChi, vendorfix::kTdwy,
                                           vendorfix::kLvff, vendorfix::kMdvrx, vendorfix::kPu8000, vendorfix::kDvr,
                                           vendorfix::kZwsj, vendorfix::kSanli, vendorfix::kDali,
                                           vendorfix::kHengYi, vendorfix::kKaer),
                         [](const ::testing::TestParamInfo<Format>& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs each name to be unique within the suite.
                             return std::string(vendorfix::Info(info.param).name);
                         });

}  // namespace
