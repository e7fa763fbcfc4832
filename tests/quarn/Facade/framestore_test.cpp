// The frame queue: copies in and out, the KAV extension map, the file-offset queue.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FileAnalzyer/SimulateByStream/FrameStore.h"

using Kavro::Quarn::CFrameStore;
using Kavro::Quarn::ExtKVAVIFrameInfo;
using Kavro::Quarn::FrameInfo;

namespace {

// Clearing the whole record first means a field the test does not name reads as 0, so a later
// check for 0 or for a kept value has a known start.
FrameInfo Frame(int type, int subType, int seq, int streamType = QN_STREAM_TYPE_KVSTD)
{
    FrameInfo f;
    std::memset(&f, 0, sizeof(f));
    f.frameType = type;
    f.frameSubType = subType;
    f.frameSeq = seq;
    f.streamType = streamType;
    return f;
}

// An extension record whose fogThrough.nMode tells which frame it came from.
ExtKVAVIFrameInfo Ext(int seq, int subType, int tag)
{
    ExtKVAVIFrameInfo e;
    std::memset(&e, 0, sizeof(e));
    e.frameSeq = seq;
    e.frameSubType = subType;
    e.fogThrough.nMode = tag;
    // The value 77 is used as no frame's sequence number here. A record that still holds it came
    // back as it was given, while a P frame served from another frame's record shows 0.
    e.refIFrameSeq = 77;
    return e;
}

struct Out {
    FrameInfo f;
    ExtKVAVIFrameInfo e;
};

// Takes frames from the front until GetFrame answers anything but 0. Any error ends the loop, not
// only an empty list, so callers that index the result assert its size first.
std::vector<Out> Drain(CFrameStore& store)
{
    std::vector<Out> out;
    for (;;) {
        Out o;
        // GetFrame may leave the extension record alone, and the cleared bytes make that visible
        // as 0. The stream type cases below depend on it.
        std::memset(&o, 0, sizeof(o));
        if (store.GetFrame(&o.f, &o.e) != 0) {
            break;
        }
        out.push_back(o);
    }
    return out;
}

const int V = QN_FRAME_TYPE_VIDEO;

}  // namespace

TEST(FrameStore, QueueOrderEmptyAndNullExtension)
{
    CFrameStore store;
    FrameInfo f;
    ExtKVAVIFrameInfo e;
    EXPECT_EQ(store.GetFrame(&f, &e), QN_ERROR_LIST_EMPTY);
    for (int seq = 1; seq <= 3; ++seq) {
        FrameInfo in = Frame(QN_FRAME_TYPE_AUDIO, 0, seq, QN_STREAM_TYPE_PS);
        EXPECT_EQ(store.InputFrame(&in, nullptr), 0);
    }
    std::vector<Out> out = Drain(store);
    ASSERT_EQ(out.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // The unary plus turns the field into a temporary value, so the macro binds its reference
        // to that and not to the struct member itself.
        EXPECT_EQ(+out[i].f.frameSeq, i + 1);
    }
    // A key frame without an extension record is still queued and keyed.
    FrameInfo key = Frame(V, 0, 10);
    EXPECT_EQ(store.InputFrame(&key, nullptr), 0);
    // A count of 1 also shows that the three audio frames left the queue with the earlier drain.
    EXPECT_EQ(Drain(store).size(), 1u);
}

// I P P I P: each P frame gets the record of the key frame before it.
TEST(FrameStore, PFramesGetTheRecordOfTheKeyFrameBeforeThem)
{
    CFrameStore store;
    const int sub[] = {0, 1, 1, 0, 1};
    for (int i = 0; i < 5; ++i) {
        // Sequence number and tag are the same here, so a tag in the output names the frame whose
        // record was used.
        FrameInfo f = Frame(V, sub[i], 100 + i);
        ExtKVAVIFrameInfo e = Ext(100 + i, sub[i], 100 + i);
        ASSERT_EQ(store.InputFrame(&f, &e), 0);
    }
    std::vector<Out> out = Drain(store);
    ASSERT_EQ(out.size(), 5u);
    // Frames 101 and 102 go in with their own tags and come out with 100. Key frame 103 is already
    // stored when the queue is drained, so the lookup must go by the frame's place in the sequence
    // and not by the newest key.
    const int expectTag[] = {100, 100, 100, 103, 103};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(+out[i].e.fogThrough.nMode, expectTag[i]) << i;
    }
}

// After the queue is emptied (the next parse), the first P frame still gets the last key
// frame's record, without the pointers into the previous parse's buffers.
TEST(FrameStore, KeyRecordSurvivesClearWithoutItsBufferPointers)
{
    CFrameStore store;
    static uint8_t signature[4] = {1, 2, 3, 4};
    FrameInfo key = Frame(V, QN_FRAME_SUB_TYPE_VIDEO_SMART_I_FRAME, 50);
    ExtKVAVIFrameInfo e = Ext(50, 18, 5);
    // Each length and pointer is set to something other than zero, so a zero read later can only
    // come from the store having dropped it.
    e.digtalSignatureSamplenlen = 9;
    e.digtalSignatureEncdecDataPtr = signature;
    e.digtalSignatureEncdeclen = 4;
    e.svacEncryptKeyLen = 3;
    e.svacEncryptDataLen = 30;
    e.svacEncryptKeyData = signature;
    e.osdExtDataLen = 2;
    e.osdExtDataPtr = signature;
    ASSERT_EQ(store.InputFrame(&key, &e), 0);
    // The key frame leaves the queue before Clear, so only what the store keeps beside its queue
    // can serve the next P frame.
    Drain(store);
    store.Clear();

    FrameInfo p = Frame(V, 1, 51);
    ExtKVAVIFrameInfo pe = Ext(51, 1, 6);
    ASSERT_EQ(store.InputFrame(&p, &pe), 0);
    std::vector<Out> out = Drain(store);
    ASSERT_EQ(out.size(), 1u);
    // Tag 5 is the key frame's; the P frame's own record carried 6 and is not used.
    EXPECT_EQ(+out[0].e.fogThrough.nMode, 5);
    EXPECT_EQ(+out[0].e.digtalSignatureEncdeclen, 4);  // a plain value, kept
    EXPECT_EQ(+out[0].e.digtalSignatureSamplenlen, 0u);
    EXPECT_EQ(+out[0].e.digtalSignatureEncdecDataPtr, nullptr);
    EXPECT_EQ(+out[0].e.svacEncryptKeyLen, 0);
    EXPECT_EQ(+out[0].e.svacEncryptDataLen, 0);
    EXPECT_EQ(+out[0].e.svacEncryptKeyData, nullptr);
    EXPECT_EQ(+out[0].e.osdExtDataLen, 0);
    EXPECT_EQ(+out[0].e.osdExtDataPtr, nullptr);
}

TEST(FrameStore, SmartPFramesAreKeptAndReferencedWithoutKeySeq)
{
    CFrameStore store;
    // Subtype 0 is the key frame, 19 the smart P frame and 1 the plain P frame. The tags 10 to 13
    // follow the input order.
    const int sub[] = {0, 19, 1, 19};
    for (int i = 0; i < 4; ++i) {
        FrameInfo f = Frame(V, sub[i], i + 1);
        ExtKVAVIFrameInfo e = Ext(i + 1, sub[i], 10 + i);
        ASSERT_EQ(store.InputFrame(&f, &e), 0);
    }
    std::vector<Out> out = Drain(store);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(+out[0].e.fogThrough.nMode, 10);
    EXPECT_EQ(+out[1].e.fogThrough.nMode, 11);  // a smart P frame gets its own record
    EXPECT_EQ(+out[1].e.refIFrameSeq, 77u);
    EXPECT_EQ(+out[2].e.fogThrough.nMode, 11);  // nearest earlier kept record: the smart P one
    EXPECT_EQ(+out[2].e.refIFrameSeq, 0u);
    // The second smart P frame also has a kept record of its own, so it answers 13 and not the 11
    // of the earlier one.
    EXPECT_EQ(+out[3].e.fogThrough.nMode, 13);
}

TEST(FrameStore, OnlyKavFamilyVideoUsesTheMapAndLosesDecryptedMarks)
{
    struct Case {
        int streamType;
        bool kav;
    } cases[] = {{8, true}, {13, true}, {158, true}, {7, false}, {22, false}};
    for (const Case& c : cases) {
        // A new store for each stream type keeps the key record of one case from answering for the
        // next, as the sequence numbers repeat.
        CFrameStore store;
        FrameInfo key = Frame(V, 0, 1, c.streamType);
        // This frame is marked as already decrypted, so for the KAV types its encryption type and
        // length must come out as 0. For types 7 and 22 they stay AES-256 and 64.
        key.bHasDecrypt = 1;
        key.nEncryptType = QN_ENCRYPT_AES256;
        key.nEncryptLen = 64;
        ExtKVAVIFrameInfo ke = Ext(1, 0, 42);
        FrameInfo p = Frame(V, 1, 2, c.streamType);
        p.bHasDecrypt = 0;  // not decrypted: stays marked
        p.nEncryptType = QN_ENCRYPT_AES;
        p.nEncryptLen = 16;
        ExtKVAVIFrameInfo pe = Ext(2, 1, 43);
        ASSERT_EQ(store.InputFrame(&key, &ke), 0);
        ASSERT_EQ(store.InputFrame(&p, &pe), 0);
        std::vector<Out> out = Drain(store);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(+out[0].f.nEncryptType, c.kav ? 0 : QN_ENCRYPT_AES256) << c.streamType;
        EXPECT_EQ(+out[0].f.nEncryptLen, c.kav ? 0 : 64) << c.streamType;
        EXPECT_EQ(+out[1].f.nEncryptType, QN_ENCRYPT_AES) << c.streamType;
        // The caller's cleared record stays cleared for other streams.
        EXPECT_EQ(+out[0].e.fogThrough.nMode, c.kav ? 42 : 0) << c.streamType;
        // The P frame's own tag 43 is not expected for any type: KAV types give the key frame's
        // 42, the others leave the cleared record alone.
        EXPECT_EQ(+out[1].e.fogThrough.nMode, c.kav ? 42 : 0) << c.streamType;
    }
}

TEST(FrameStore, FileFramesCarryTheirOffsetsAndEndFrameIsTheNewest)
{
    CFrameStore store;
    for (int i = 0; i < 3; ++i) {
        QN_INDEX_INFO index;
        std::memset(&index, 0, sizeof(index));
        index.frameOffset = 1000 * (i + 1);
        FrameInfo f = Frame(QN_FRAME_TYPE_AUDIO, 0, i, QN_STREAM_TYPE_PS);
        // Each call fills two queues, one of offsets and one of frames: 1000, 2000, 3000 beside
        // frames 0, 1, 2.
        ASSERT_EQ(store.InputFileFrame(&index, &f, nullptr), 0);
    }
    FrameInfo f;
    ExtKVAVIFrameInfo e;
    // This takes frame 2 off the back of the frame queue but leaves its offset 3000 behind, so the
    // two queues differ in length from here on.
    ASSERT_EQ(store.GetFileEndFrame(&f), 0);
    EXPECT_EQ(+f.frameSeq, 2);
    int64_t offset = 0;
    ASSERT_EQ(store.GetFileFrame(&offset, &f, &e), 0);
    EXPECT_EQ(offset, 1000);
    EXPECT_EQ(+f.frameSeq, 0);
    ASSERT_EQ(store.GetFileFrame(&offset, &f, &e), 0);
    EXPECT_EQ(offset, 2000);
    EXPECT_EQ(+f.frameSeq, 1);
    // The third offset is left but its frame went with GetFileEndFrame.
    EXPECT_EQ(store.GetFileFrame(&offset, &f, &e), QN_ERROR_LIST_EMPTY);
    // Asked a second time because a leftover offset must not let a later call succeed without a
    // frame.
    EXPECT_EQ(store.GetFileFrame(&offset, &f, &e), QN_ERROR_LIST_EMPTY);
    EXPECT_EQ(store.GetFileEndFrame(&f), QN_ERROR_LIST_EMPTY);
}
