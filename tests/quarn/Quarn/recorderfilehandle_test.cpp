// ASF and IFV files through the demuxer's file functions: detected, indexed on the
// handle's worker, read by index and (ASF) in file order after the base read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FileHandleFixtures.h"
#include "IfvFixtures.h"
#include "Quarn/Quarn.h"
#include "TestUtil.h"

using filefix::Pass;

namespace {

// The handle functions take a mutable char*, hence the cast. The pointer belongs to the string, so
// it holds only while that string lives and is unchanged.
char* C(const std::string& s) { return const_cast<char*>(s.c_str()); }

// Copies the frame's bytes out, so they can still be compared after the same QN_FRAME_INFO has
// been filled by a later read. A null pointer or a length of zero or less gives an empty vector.
std::vector<uint8_t> Bytes(const QN_FRAME_INFO& f)
{
    return f.framePointer != nullptr && f.frameLen > 0 ? std::vector<uint8_t>(f.framePointer, f.framePointer + f.frameLen)
                                                       : std::vector<uint8_t>();
}

TEST(RecorderFileHandle, AsfDetectedIndexedAndReadInFileOrder)
{
    NEED_FILE_TOOLS();
    const std::string path = testutil::TempPath(".wmv");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=f=440:sample_rate=16000 "
                                 "-t 3 -pix_fmt yuv420p -c:v wmv2 -c:a wmav2 '" +
                                 path + "'"));
    const std::vector<testutil::ProbePacket> probe = testutil::ProbePackets(path);
    for (bool baseRead : {false, true}) {
        SCOPED_TRACE(baseRead ? "base read" : "index pass");
        void* h = QN_CreateFileHandle(0, C(path));
        ASSERT_NE(h, nullptr);
        int type = -1;
        EXPECT_EQ(QN_GetFileStreamType(h, &type), 0);
        EXPECT_EQ(type, QN_STREAM_TYPE_ASF);
        // The read mode is chosen before QN_FileParser starts the worker.
        if (baseRead) QN_SetParam(h, QN_READ_BY_NO_INDEX, nullptr, 0);
        Pass pass;
        pass.handle.store(h);
        ASSERT_EQ(QN_FileParser(h, &Pass::Index, &Pass::Info, &pass), 0);
        ASSERT_TRUE(pass.WaitEnd());
        EXPECT_EQ(pass.errorAtEnd, 0);
        EXPECT_EQ(pass.processAtEnd, 100);
        // One frame is expected for each packet ffprobe lists, audio and video together, so the
        // counts below can be derived from the probe alone.
        ASSERT_EQ(pass.frames.size(), probe.size());
        size_t video = 0, keys = 0;
        for (const testutil::ProbePacket& p : probe) {
            if (p.codecType == "video") {
                ++video;
                keys += p.key;
            }
        }
        EXPECT_EQ(pass.fileInfo.videonum, video);
        EXPECT_EQ(pass.fileInfo.keyframenum, keys);
        EXPECT_EQ(pass.fileInfo.audionum, probe.size() - video);

        std::vector<std::vector<uint8_t>> byIndex;
        for (size_t i = 0; i < pass.frames.size(); ++i) {
            // A copy, because QN_GetFrameByIndex may write to the entry it is given and pass.index
            // is compared again below.
            QN_INDEX_INFO index = pass.index[i];
            QN_FRAME_INFO frame;
            std::memset(&frame, 0, sizeof frame);
            ASSERT_EQ(QN_GetFrameByIndex(h, &index, &frame), 0);
            EXPECT_EQ(frame.frameLen, pass.frames[i].frameLen);
            byIndex.push_back(Bytes(frame));
        }
        if (baseRead) {
            int64_t offset = -1;
            QN_FRAME_INFO frame;
            size_t n = 0;
            // The comma clears the frame before each read, and the first nonzero answer ends the
            // loop. Offsets are matched from entry 0 on, so the reads by index above must not have
            // moved the file-order cursor.
            while (std::memset(&frame, 0, sizeof frame), QN_FileReadOneFrame(h, &offset, &frame) == 0) {
                ASSERT_LT(n, byIndex.size());
                EXPECT_EQ(offset, pass.index[n].frameOffset);
                EXPECT_EQ(Bytes(frame), byIndex[n]);
                ++n;
            }
            // Catches a loop that stopped early, which the checks inside it would let through.
            EXPECT_EQ(n, byIndex.size());
        }
        EXPECT_EQ(QN_Destroy(h), 0);
    }
}

TEST(RecorderFileHandle, IfvDetectedAndIndexed)
{
    std::vector<ifvfix::Unit> units;
    for (int i = 0; i < 60; ++i) {
        ifvfix::Unit u;
        // A start code and a one-slice H.264 unit: 0x65 is a key slice, 0x41 a non-key one. The
        // byte holding i makes every unit different, so a frame read from the wrong place shows.
        // Keys fall on units 0, 25 and 50, the three expected below.
        u.bytes = {0, 0, 0, 1, static_cast<uint8_t>(i % 25 == 0 ? 0x65 : 0x41), 0x88, static_cast<uint8_t>(i), 0x80};
        u.key = i % 25 == 0;
        // Frame times come out as a tenth of this value: unit 3 is stored with 1200 and must be
        // read back with time stamp 120.
        u.time = static_cast<uint32_t>(i * 400);
        units.push_back(u);
    }
    const ifvfix::Built built = ifvfix::Build(units);
    const std::string path = testutil::TempPath(".ifv");
    ASSERT_TRUE(testutil::WriteFile(path, built.image.data(), built.image.size()));
    void* h = QN_CreateFileHandle(0, C(path));
    ASSERT_NE(h, nullptr);
    int type = -1;
    EXPECT_EQ(QN_GetFileStreamType(h, &type), 0);
    EXPECT_EQ(type, QN_STREAM_TYPE_IFV);
    Pass pass;
    pass.handle.store(h);
    ASSERT_EQ(QN_FileParser(h, &Pass::Index, &Pass::Info, &pass), 0);
    ASSERT_TRUE(pass.WaitEnd());
    EXPECT_EQ(pass.errorAtEnd, 0);
    ASSERT_EQ(pass.frames.size(), units.size());
    EXPECT_EQ(pass.fileInfo.keyframenum, 3u);
    for (size_t i = 0; i < units.size(); ++i) {
        QN_INDEX_INFO index = pass.index[i];
        QN_FRAME_INFO frame;
        std::memset(&frame, 0, sizeof frame);
        ASSERT_EQ(QN_GetFrameByIndex(h, &index, &frame), 0);
        EXPECT_EQ(Bytes(frame), units[i].bytes);
        EXPECT_EQ(frame.timeStamp, static_cast<int32_t>(i * 40));
        // Compares two truth values, so a key frame reported as another type and the reverse both
        // fail.
        EXPECT_EQ(frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME, units[i].key);
    }
    EXPECT_EQ(QN_Destroy(h), 0);
}

}  // namespace
