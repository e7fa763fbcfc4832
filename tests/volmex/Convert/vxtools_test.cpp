// The converter's file object and recursive lock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "TestUtil.h"
#include "Tools/VXFile.h"
#include "Tools/VXMutex.h"

using Kavro::Volmex::CVXAutoMutexLock;
using Kavro::Volmex::CVXFile;
using Kavro::Volmex::CVXMutex;

TEST(VxFile, TruncatesReopensAndFlushesEveryWrite)
{
    const std::string a = testutil::TempPath(".a");
    const std::string b = testutil::TempPath(".b");
    ASSERT_TRUE(testutil::WriteFile(a, "old contents", 12));
    CVXFile file;
    ASSERT_TRUE(file.OpenFile(a.c_str(), CVXFile::READ_WRITE_SUPER));
    EXPECT_EQ(testutil::ReadFile(a).size(), 0u);  // truncated
    EXPECT_EQ(file.WriteFile("abcdef", 6), 6);
    // On disk when WriteFile returns, without closing.
    EXPECT_EQ(testutil::ReadFile(a), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f'}));
    EXPECT_TRUE(file.SetPos(2, CVXFile::VX_FILE_BEGIN));
    EXPECT_TRUE(file.SetPos(0, CVXFile::VX_FILE_CURRENT));
    EXPECT_EQ(file.WriteFile("XY", 2), 2);
    EXPECT_EQ(file.TellPos(), 4);
    EXPECT_EQ(testutil::ReadFile(a), (std::vector<uint8_t>{'a', 'b', 'X', 'Y', 'e', 'f'}));
    EXPECT_EQ(file.GetSize(), 6);
    EXPECT_EQ(file.TellPos(), 0);  // the size query leaves the position at the start
    // Opening another path closes the first stream.
    ASSERT_TRUE(file.OpenFile(b.c_str(), CVXFile::READ_WRITE_SUPER));
    EXPECT_STREQ(file.GetFileName(), b.c_str());
    EXPECT_EQ(file.WriteFile("z", 1), 1);
    EXPECT_TRUE(file.CloseFile());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_STREQ(file.GetFileName(), "");
    EXPECT_EQ(file.WriteFile("z", 1), 0);
    EXPECT_FALSE(file.SetPos(0, CVXFile::VX_FILE_BEGIN));
    EXPECT_TRUE(file.CloseFile());  // nothing open
    EXPECT_FALSE(file.OpenFile(a.c_str(), static_cast<CVXFile::OPEN_MODE>(7)));
    EXPECT_FALSE(file.OpenFile((testutil::TempDir() + "/no/such/dir/x").c_str(), CVXFile::READ_WRITE_SUPER));
}

TEST(VxMutex, RecursiveForItsHolderExclusiveForOthers)
{
    CVXMutex mutex;
    std::atomic<int> stage{0};
    {
        CVXAutoMutexLock outer(mutex);
        CVXAutoMutexLock inner(mutex);  // the holder does not block itself
        std::thread other([&] {
            CVXAutoMutexLock lock(mutex);
            stage = 2;
        });
        stage = 1;
        inner.Unlock();
        // Still held once by outer: the other thread waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(stage.load(), 1);
        outer.Unlock();
        other.join();
        EXPECT_EQ(stage.load(), 2);
        outer.Lock();  // taken again; released once by the destructor
    }
    std::thread last([&] { CVXAutoMutexLock lock(mutex); });
    last.join();
}
