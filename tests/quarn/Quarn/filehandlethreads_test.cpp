// File handles and their worker thread: destroys during the pass from another thread and
// from inside the callbacks, and the caller's queries and frame reads while the pass
// runs. Meant to run under ThreadSanitizer as well as under ASan.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "FileHandleFixtures.h"
#include "Quarn/FileAnalyzer.h"
#include "TestUtil.h"

using filefix::Made;
using filefix::Pass;
using Kavro::Quarn::CFileAnalyzer;

namespace {

char* C(const std::string& s) { return const_cast<char*>(s.c_str()); }

// Waits until every facade is gone (a facade destroyed on its worker goes when its pass
// has returned); false after ten seconds.
bool AllFacadesGone()
{
    for (int i = 0; i < 10000 && CFileAnalyzer::LiveCount() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return CFileAnalyzer::LiveCount() == 0;
}

void* Start(Pass& pass, bool baseRead)
{
    void* h = QN_CreateFileHandle(QN_STREAM_TYPE_RAW_H264, C(Made().Big()));
    if (h == nullptr) return nullptr;
    pass.handle.store(h);
    if (baseRead) QN_SetParam(h, QN_READ_BY_NO_INDEX, nullptr, 0);
    if (QN_FileParser(h, &Pass::Index, &Pass::Info, &pass) != 0) {
        QN_Destroy(h);
        return nullptr;
    }
    return h;
}

// Entries and the time of one whole pass, for choosing where to destroy.
struct Whole {
    size_t entries = 0;
    int micros = 0;
};
Whole Measure(bool baseRead)
{
    Pass pass;
    const auto t0 = std::chrono::steady_clock::now();
    void* h = Start(pass, baseRead);
    Whole w;
    if (h == nullptr || !pass.WaitEnd()) return w;
    w.micros = static_cast<int>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    w.entries = pass.Entries();
    QN_Destroy(h);
    return w;
}

}  // namespace

TEST(FileHandleThreads, DestroyFromAnotherThreadDuringThePass)
{
    NEED_FILE_TOOLS();
    ASSERT_FALSE(Made().Big().empty()) << "ffmpeg could not make the input";
    for (bool baseRead : {false, true}) {
        SCOPED_TRACE(baseRead ? "base read" : "indexing");
        const Whole whole = Measure(baseRead);
        ASSERT_GT(whole.entries, 100u);
        std::mt19937 rng(7);
        for (int round = 0; round < 50; ++round) {
            Pass pass;
            void* h = Start(pass, baseRead);
            ASSERT_NE(h, nullptr);
            const int delay = static_cast<int>(rng() % static_cast<unsigned>(whole.micros + 1));
            size_t atDestroy = 0;
            std::thread destroyer([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(delay));
                EXPECT_EQ(QN_Destroy(h), 0);
                atDestroy = pass.Entries();
            });
            destroyer.join();
            // The destroy stopped the pass and waited for it: nothing is called any more.
            EXPECT_EQ(CFileAnalyzer::LiveCount(), 0) << round;
            EXPECT_EQ(pass.Entries(), atDestroy) << round;
            EXPECT_LE(pass.ends, 1) << round;
            EXPECT_EQ(QN_Destroy(h), QN_ERROR_INVALID_HANDLE);
        }
    }
}

TEST(FileHandleThreads, DestroyFromInsideTheCallbacks)
{
    NEED_FILE_TOOLS();
    ASSERT_FALSE(Made().Big().empty()) << "ffmpeg could not make the input";
    const Whole whole = Measure(false);
    ASSERT_GT(whole.entries, 100u);
    std::mt19937 rng(11);
    for (int round = 0; round < 50; ++round) {
        // Destroyed at entry `at`, or in the end signal when `at` is the entry count.
        const size_t at = round % 10 == 9 ? whole.entries : rng() % whole.entries;
        Pass pass;
        std::atomic<bool> destroyed(false);
        std::atomic<int> late(0);
        std::atomic<int> answers(0);
        auto destroyHere = [&](Pass& p) {
            void* h = p.handle.load();
            int process = -1, count = -1;
            // Calls on the handle from its own worker neither block nor start a pass.
            answers += QN_GetProcess(h, &process) == 0;
            answers += QN_GetIndexCount(h, -1, &count) == 0;
            answers += QN_FileParser(h, &Pass::Index, nullptr, &p) == QN_ERROR_THREAD_CREATE_FAILED;
            answers += QN_Destroy(h) == 0;
            answers += QN_Destroy(h) == QN_ERROR_INVALID_HANDLE;
            destroyed.store(true);
        };
        pass.onEntry = [&](Pass& p, size_t entry) {
            if (destroyed.load()) ++late;
            if (entry == at) destroyHere(p);
            return 0;
        };
        pass.onEnd = [&](Pass& p) {
            if (destroyed.load()) ++late;
            if (at == whole.entries) destroyHere(p);
        };
        void* h = Start(pass, false);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(AllFacadesGone()) << round;
        EXPECT_TRUE(destroyed.load()) << round;
        EXPECT_EQ(answers.load(), 5) << round;
        EXPECT_EQ(late.load(), 0) << round;  // no callback once destroyed
        EXPECT_EQ(pass.ends, at == whole.entries ? 1 : 0) << round;
        EXPECT_EQ(pass.Entries(), std::min(at + 1, whole.entries)) << round;
    }
}

// Progress, index queries and frame reads from the caller's thread while the indexing
// pass runs. A frame read needs the pass's own stream reader, so it answers -1 until
// the pass is over.
TEST(FileHandleThreads, QueriesDuringTheIndexingPass)
{
    NEED_FILE_TOOLS();
    ASSERT_FALSE(Made().Big().empty()) << "ffmpeg could not make the input";
    const std::vector<uint8_t> bytes = testutil::ReadFile(Made().Big());
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, release = false;
    Pass pass;
    pass.onEntry = [&](Pass&, size_t entry) {
        if (entry != 40) return 0;
        std::unique_lock<std::mutex> lock(mu);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return 0;
    };
    void* h = Start(pass, false);
    ASSERT_NE(h, nullptr);
    {
        std::unique_lock<std::mutex> lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return held; }));
    }
    // The pass is held inside its callback: it runs for sure.
    int64_t offset = 0;
    QN_FRAME_INFO frame;
    EXPECT_EQ(QN_FileReadOneFrame(h, &offset, &frame), -1);
    EXPECT_EQ(QN_FileSeekByOffset(h, 0, QN_SEEK_PRECISE_OFFSET), -1);
    EXPECT_EQ(QN_FileParser(h, &Pass::Index, nullptr, &pass), QN_ERROR_THREAD_CREATE_FAILED);
    int process = -1;
    EXPECT_EQ(QN_GetProcess(h, &process), 0);
    EXPECT_LT(process, 100);
    {
        std::lock_guard<std::mutex> lock(mu);
        release = true;
        cv.notify_all();
    }
    // Then queries race the pass until it ends.
    std::mt19937 rng(3);
    int lastProcess = 0, lastCount = 0;
    bool ended = false;
    while (!ended) {
        {
            std::lock_guard<std::mutex> lock(pass.mu);
            ended = pass.ends > 0;
        }
        ASSERT_EQ(QN_GetProcess(h, &process), 0);
        EXPECT_GE(process, lastProcess);
        lastProcess = process;
        int count = 0;
        ASSERT_EQ(QN_GetIndexCount(h, -1, &count), 0);
        EXPECT_GE(count, lastCount);
        lastCount = count;
        if (count == 0) continue;
        QN_INDEX_INFO info;
        std::memset(&info, 0, sizeof info);
        info.index = static_cast<int64_t>(rng() % static_cast<unsigned>(count));
        QN_FRAME_INFO got;
        ASSERT_EQ(QN_GetFrameByIndex(h, &info, &got), 0);
        ASSERT_LE(info.frameOffset + got.frameLen, static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(testutil::Crc32(got.framePointer, static_cast<size_t>(got.frameLen)),
                  testutil::Crc32(bytes.data() + info.frameOffset, static_cast<size_t>(got.frameLen)));
        QN_INDEX_INFO one;
        EXPECT_EQ(QN_GetOneIndex(h, static_cast<int>(info.index), &one, nullptr), 0);
        EXPECT_EQ(one.frameOffset, info.frameOffset);
        QN_FileReadOneFrame(h, &offset, &frame);
    }
    ASSERT_TRUE(pass.WaitEnd());
    EXPECT_EQ(pass.errorAtEnd, 0);
    // Once the pass is over, frames are read in file order. Reads that raced the end of the
    // pass (the pass is over a moment before its end callback has run) moved the cursor, and
    // so did reads by index, which read through the same file view: after a seek to the
    // first frame, that frame comes first.
    ASSERT_EQ(QN_FileSeekByOffset(h, pass.index[0].frameOffset, QN_SEEK_PRECISE_OFFSET), 0);
    ASSERT_EQ(QN_FileReadOneFrame(h, &offset, &frame), 0);
    EXPECT_EQ(offset, pass.index[0].frameOffset);
    EXPECT_EQ(QN_Destroy(h), 0);
    EXPECT_EQ(CFileAnalyzer::LiveCount(), 0);
}

// In base-read mode the index pass runs a reader of its own: the caller reads frames in
// file order from the first key frame while it runs.
TEST(FileHandleThreads, FrameReadsDuringTheBaseReadIndexPass)
{
    NEED_FILE_TOOLS();
    ASSERT_FALSE(Made().Big().empty()) << "ffmpeg could not make the input";
    const Whole whole = Measure(true);
    ASSERT_GT(whole.entries, 100u);
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, release = false;
    Pass pass;
    pass.onEntry = [&](Pass&, size_t entry) {
        if (entry != 5) return 0;
        std::unique_lock<std::mutex> lock(mu);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return 0;
    };
    void* h = Start(pass, true);
    ASSERT_NE(h, nullptr);
    {
        std::unique_lock<std::mutex> lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return held; }));
    }
    std::vector<int64_t> offsets;
    int64_t offset = 0;
    QN_FRAME_INFO frame;
    for (int k = 0; k < 20; ++k) {
        ASSERT_EQ(QN_FileReadOneFrame(h, &offset, &frame), 0) << k;
        offsets.push_back(offset);
    }
    {
        std::lock_guard<std::mutex> lock(mu);
        release = true;
        cv.notify_all();
    }
    // More reads race the index pass.
    while (offsets.size() < whole.entries) {
        const int rc = QN_FileReadOneFrame(h, &offset, &frame);
        if (rc != 0) break;
        offsets.push_back(offset);
    }
    ASSERT_TRUE(pass.WaitEnd());
    EXPECT_EQ(pass.errorAtEnd, 0);
    ASSERT_EQ(pass.index.size(), whole.entries);
    ASSERT_EQ(offsets.size(), whole.entries);
    for (size_t k = 0; k < offsets.size(); ++k) EXPECT_EQ(offsets[k], pass.index[k].frameOffset) << k;
    EXPECT_EQ(QN_Destroy(h), 0);
    EXPECT_EQ(CFileAnalyzer::LiveCount(), 0);
}

// A start from another thread while the end signal still runs waits for the worker, whose
// callback may call the handle meanwhile.
TEST(FileHandleThreads, StartWhileTheEndSignalRuns)
{
    NEED_FILE_TOOLS();
    ASSERT_FALSE(Made().Big().empty()) << "ffmpeg could not make the input";
    std::atomic<bool> inEnd(false);
    std::atomic<int> answers(0);
    Pass pass;
    pass.onEnd = [&](Pass& p) {
        inEnd.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int process = -1, count = -1;
        answers += QN_GetProcess(p.handle.load(), &process) == 0 && process == 100;
        answers += QN_GetIndexCount(p.handle.load(), -1, &count) == 0 && count > 0;
    };
    void* h = Start(pass, false);
    ASSERT_NE(h, nullptr);
    while (!inEnd.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The pass closed its file, so the new start finds none open.
    EXPECT_EQ(QN_FileParser(h, &Pass::Index, nullptr, &pass), QN_ERROR_FILE_OPEN);
    EXPECT_EQ(answers.load(), 2);
    EXPECT_EQ(pass.ends, 1);
    EXPECT_EQ(QN_Destroy(h), 0);
}
