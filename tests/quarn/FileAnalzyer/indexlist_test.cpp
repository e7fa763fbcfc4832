// The frame index: growth, refusals, masks, key-frame extensions, the cursor and the
// offset list, and queries from a second thread while frames are appended.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "FileAnalzyer/SimulateByStream/IndexList.h"

using namespace Kavro::Quarn;

namespace {
// Fields that are not set here are zero, so a test depends only on the values it passes.
FrameInfo Frame(int type, int sub, int stream = QN_STREAM_TYPE_TS, int errorFlags = 0)
{
    FrameInfo f;
    std::memset(&f, 0, sizeof f);
    f.frameType = type;
    f.frameSubType = sub;
    f.streamType = stream;
    f.errorFlags = errorFlags;
    return f;
}

// Derives the other fields from the offset, so one number is enough to check a record: offset 300
// gives stream offset 304 and time 300. The frame is taken by value and the caller's stays
// unchanged. The result is InputFrame's own code.
int Add(CIndexList& list, FrameInfo f, int64_t offset, ExtKVAVIFrameInfo* ext = nullptr)
{
    QN_INDEX_INFO info;
    std::memset(&info, 0, sizeof info);
    info.frameOffset = offset;
    info.streamOffset = offset + 4;
    f.timeStamp = static_cast<int32_t>(offset);
    return list.InputFrame(&info, &f, ext);
}

ExtKVAVIFrameInfo Ext(int sub, uint32_t ref)
{
    ExtKVAVIFrameInfo e;
    std::memset(&e, 0, sizeof e);
    e.frameSubType = sub;
    e.refIFrameSeq = ref;
    return e;
}
}  // namespace

TEST(IndexList, GrowsAndKeepsRecords)
{
    CIndexList list;
    QN_INDEX_INFO info;
    FrameInfo f;
    // An empty list has its own error code, different from the one for a number outside a filled
    // list, checked below with 3000 and -1.
    EXPECT_EQ(list.GetOneIndex(0, &info, &f, nullptr), QN_ERROR_LIST_EMPTY);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(Add(list, Frame(QN_FRAME_TYPE_VIDEO, 1), i * 100), 0);
    // Both ends of the list, and the records on either side of 1024 and 2048, where a mistake in
    // growing would lose or shift a record.
    for (int i : {0, 1023, 1024, 2047, 2048, 2999}) {
        ASSERT_EQ(list.GetOneIndex(i, &info, &f, nullptr), 0);
        EXPECT_EQ(info.index, i);
        EXPECT_EQ(info.frameOffset, i * 100);
        EXPECT_EQ(info.streamOffset, i * 100 + 4);
        EXPECT_EQ(static_cast<int>(f.timeStamp), i * 100);
    }
    EXPECT_EQ(list.GetOneIndex(3000, &info, &f, nullptr), QN_ERROR_INVALID_INDEX);
    EXPECT_EQ(list.GetOneIndex(-1, &info, &f, nullptr), QN_ERROR_INVALID_INDEX);
    EXPECT_EQ(list.GetOneIndex(0, nullptr, &f, nullptr), QN_ERROR_PARAMETER);
}

TEST(IndexList, RefusedErrorFlagsTakeNoNumber)
{
    struct Case {
        int flags;
        int rc;
    };
    // A frame is refused with 6 exactly when the bit of value 2 is set: 2, 3, 7 and 11 have it,
    // while 0, 4, 8 and 13 (binary 1101) do not.
    const Case cases[] = {{0, 0}, {2, 6}, {3, 6}, {4, 0}, {7, 6}, {8, 0}, {11, 6}, {13, 0}};
    CIndexList list;
    int64_t next = 0;
    for (const Case& c : cases) {
        QN_INDEX_INFO info;
        std::memset(&info, 0, sizeof info);
        // A mark that a refused frame must leave in place. Accepted frames get the next number, so
        // the four of them become 0 to 3 without gaps.
        info.index = -5;
        FrameInfo f = Frame(QN_FRAME_TYPE_VIDEO, 1, QN_STREAM_TYPE_TS, c.flags);
        EXPECT_EQ(list.InputFrame(&info, &f, nullptr), c.rc) << c.flags;
        EXPECT_EQ(info.index, c.rc == 0 ? next++ : -5) << c.flags;
    }
    int count = 0;
    list.GetIndexCount(-1, &count);
    EXPECT_EQ(count, next);
}

TEST(IndexList, MasksSelectKinds)
{
    CIndexList list;
    // The seven video records take numbers 0 to 6, the audio frame 7 and the data frame 8. The
    // subtype serves as offset too.
    const int subs[] = {0, 1, 2, 8, 18, 19, 20};
    for (int s : subs) Add(list, Frame(QN_FRAME_TYPE_VIDEO, s), s);
    Add(list, Frame(QN_FRAME_TYPE_AUDIO, 0), 100);
    Add(list, Frame(QN_FRAME_TYPE_DATA, 0), 200);
    struct Case {
        int mask;
        int count;
    };
    // Each single bit here selects one record, and combined bits add up, as 1 | 2 gives 2. Mask -1
    // counts all nine, including the data frame, and 0 selects nothing.
    const Case cases[] = {{1, 1}, {2, 1}, {4, 1}, {3, 2}, {8, 1}, {16, 1}, {1 | 8 | 16, 3}, {-1, 9}, {0, 0}};
    for (const Case& c : cases) {
        int count = -1;
        EXPECT_EQ(list.GetIndexCount(c.mask, &count), 0);
        EXPECT_EQ(count, c.count) << c.mask;
    }
    QN_INDEX_INFO infos[9];
    FrameInfo frames[9];
    int got = 0;
    EXPECT_EQ(list.GetAllIndex(1 | 8, infos, frames, 9, &got), 0);
    ASSERT_EQ(got, 2);
    EXPECT_EQ(static_cast<int>(frames[0].frameSubType), 0);
    EXPECT_EQ(static_cast<int>(frames[1].frameType), QN_FRAME_TYPE_AUDIO);
    // The number is the position in the whole list, not among the selected records: the audio
    // frame is second in the result but keeps 7.
    EXPECT_EQ(infos[1].index, 7);
    // The index array may be null when only frames are wanted. Room for four limits the result to
    // four of the nine records.
    EXPECT_EQ(list.GetAllIndex(-1, nullptr, frames, 4, &got), 0);
    EXPECT_EQ(got, 4);
}

TEST(IndexList, PFramesCarryTheirKeyFrameExtension)
{
    CIndexList list;
    ExtKVAVIFrameInfo keyExt = Ext(0, 77), smartExt = Ext(19, 55);
    Add(list, Frame(QN_FRAME_TYPE_VIDEO, 1, QN_STREAM_TYPE_KVSTD), 0);  // before any key frame
    Add(list, Frame(QN_FRAME_TYPE_VIDEO, 0, QN_STREAM_TYPE_KVSTD), 10, &keyExt);
    Add(list, Frame(QN_FRAME_TYPE_VIDEO, 1, QN_STREAM_TYPE_KVSTD), 20);
    Add(list, Frame(QN_FRAME_TYPE_VIDEO, 19, QN_STREAM_TYPE_KVSTD), 30, &smartExt);
    Add(list, Frame(QN_FRAME_TYPE_VIDEO, 1, QN_STREAM_TYPE_KVSTD), 40);
    Add(list, Frame(QN_FRAME_TYPE_VIDEO, 0, QN_STREAM_TYPE_KVSTD), 50);  // key frame without extension
    Add(list, Frame(QN_FRAME_TYPE_VIDEO, 1, QN_STREAM_TYPE_KVSTD), 60);
    struct Case {
        int n;
        uint32_t ref;  // 999: left alone
        int sub;
    };
    // Records 0 and 5 leave the caller's structure alone: one precedes any key frame, the other is
    // a key frame without an extension. Record 2 takes over 77 from record 1. Record 4 reports
    // subtype 19 of record 3 but reference 0, not 55, and record 6 gets the same, since record 5
    // brought no extension to replace it.
    const Case cases[] = {{0, 999, -1}, {1, 77, 0}, {2, 77, 0}, {3, 55, 19}, {4, 0, 19}, {5, 999, -1}, {6, 0, 19}};
    for (const Case& c : cases) {
        QN_INDEX_INFO info;
        FrameInfo f;
        // Filled with values that no record holds, so that an untouched structure can be told from
        // one filled with zeros.
        ExtKVAVIFrameInfo e = Ext(-1, 999);
        ASSERT_EQ(list.GetOneIndex(c.n, &info, &f, &e), 0);
        const uint32_t ref = e.refIFrameSeq;
        const int sub = e.frameSubType;
        EXPECT_EQ(ref, c.ref) << c.n;
        EXPECT_EQ(sub, c.sub) << c.n;
    }
}

TEST(IndexList, CursorAndOffsetSeek)
{
    CIndexList list;
    list.SetBaseRead(true);
    QN_INDEX_INFO info;
    EXPECT_EQ(list.GetIndexInfo(info), -1);
    Add(list, Frame(QN_FRAME_TYPE_AUDIO, 0), 100);
    EXPECT_EQ(list.SeekByFileOffset(100, 0), 0);  // listed until video comes
    Add(list, Frame(QN_FRAME_TYPE_VIDEO, 0), 500);
    Add(list, Frame(QN_FRAME_TYPE_AUDIO, 0), 600);
    Add(list, Frame(QN_FRAME_TYPE_VIDEO, 1), 900);
    // Once video has arrived, audio offsets are no longer seek targets, neither the one found
    // before (100) nor a later one (600).
    EXPECT_EQ(list.SeekByFileOffset(100, 0), -1);
    EXPECT_EQ(list.SeekByFileOffset(600, 0), -1);
    ASSERT_EQ(list.SeekByFileOffset(900, 0), 0);
    ASSERT_EQ(list.GetIndexInfo(info), 0);
    EXPECT_EQ(info.index, 3);
    // The cursor has passed the last record. While the index may still grow the answer is -1;
    // after SetIndexComplete the same call reports the end of the file.
    EXPECT_EQ(list.GetIndexInfo(info), -1);
    list.SetIndexComplete(true);
    EXPECT_EQ(list.GetIndexInfo(info), QN_ERROR_READ_FILE_END);
    EXPECT_EQ(list.SeekByFileOffset(901, 0), -1);  // not exact: cursor stays
    EXPECT_EQ(list.GetIndexInfo(info), QN_ERROR_READ_FILE_END);
    ASSERT_EQ(list.SeekByFileOffset(500, 0), 0);
    ASSERT_EQ(list.GetIndexInfo(info), 0);
    EXPECT_EQ(info.frameOffset, 500);

    // Offsets of many frames: every listed one is found, nothing else.
    CIndexList big;
    big.SetBaseRead(true);
    for (int i = 0; i < 1500; ++i) Add(big, Frame(QN_FRAME_TYPE_VIDEO, 1), 1000 + i * 7);
    for (int i = 0; i < 1500; ++i) ASSERT_EQ(big.SeekByFileOffset(1000 + i * 7, 0), 0) << i;
    // The listed offsets run from 1000 to 11493 in steps of 7. Tried are one below the first, one
    // between 1000 and 1007, and 11500, one step past the last.
    EXPECT_EQ(big.SeekByFileOffset(999, 0), -1);
    EXPECT_EQ(big.SeekByFileOffset(1003, 0), -1);
    EXPECT_EQ(big.SeekByFileOffset(1000 + 1500 * 7, 0), -1);

    // Readers that keep their own tables only count their frames.
    CIndexList counted;
    counted.SetBaseRead(true);
    counted.PushBackIncrease(40, 0, QN_FRAME_TYPE_VIDEO);
    counted.PushBackIncrease(80, 1, QN_FRAME_TYPE_VIDEO);
    ASSERT_EQ(counted.SeekByFileOffset(80, 0), 0);
    ASSERT_EQ(counted.GetIndexInfo(info), 0);
    // PushBackIncrease supplied the offset 80 and the number 1 but no record, so the seek works
    // and the frame offset comes back as 0.
    EXPECT_EQ(info.index, 1);
    EXPECT_EQ(info.frameOffset, 0);
}

TEST(IndexList, QueriesWhileAppending)
{
    CIndexList list;
    list.SetBaseRead(true);
    std::thread writer([&list] {
        for (int i = 0; i < 20000; ++i) {
            ExtKVAVIFrameInfo e = Ext(0, static_cast<uint32_t>(i));
            Add(list, Frame(QN_FRAME_TYPE_VIDEO, i % 25 == 0 ? 0 : 1, QN_STREAM_TYPE_KVSTD), i * 10, &e);
        }
        list.SetIndexComplete(true);
    });
    // The queries start once the writer has begun, however late its thread gets going.
    for (int count = 0; count == 0;) {
        list.GetIndexCount(-1, &count);
        std::this_thread::yield();
    }
    int64_t seen = 0;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        int count = 0;
        list.GetIndexCount(-1, &count);
        if (count > 0) {
            QN_INDEX_INFO info;
            FrameInfo f;
            ExtKVAVIFrameInfo e;
            // The writer only appends, so a number below a count already seen must stay valid, and
            // its record must be complete by the time the count includes it.
            ASSERT_EQ(list.GetOneIndex(count - 1, &info, &f, &e), 0);
            EXPECT_EQ(info.frameOffset, (count - 1) * 10);
            // Puts the cursor back to the middle of the list so far, so the read below competes
            // with the writer: a count of 101 seeks to 50 * 10 = 500.
            list.SeekByFileOffset(static_cast<int64_t>(count / 2) * 10, 0);
        }
        QN_INDEX_INFO info;
        const int rc = list.GetIndexInfo(info);
        if (rc == 0) ++seen;
        if (rc == QN_ERROR_READ_FILE_END) break;
    }
    writer.join();
    EXPECT_GT(seen, 0);
}
