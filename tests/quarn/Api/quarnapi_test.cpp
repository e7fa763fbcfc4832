// The demuxer's stream-handle functions: handle numbering and lifetime, the argument
// checks, and the answers that do not depend on a reader.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "HandleMgr/HandleMgr.h"
#include "Quarn/Quarn.h"
#include "Quarn/StreamAnalyzer.h"

using Kavro::Quarn::g_handleMgr;

namespace {

// A handle is nothing but a slot number cast to a pointer. That lets a test form handles that were
// never given out, such as H(4096), without owning an object for them.
void* H(intptr_t slot) { return reinterpret_cast<void*>(slot); }
intptr_t Slot(void* handle) { return reinterpret_cast<intptr_t>(handle); }

// Every test leaves the table empty, so that numbering starts at 1 in each.
class QuarnApi : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A test may have destroyed some of these already, so the results are ignored. In the
        // first test m_open holds 1, 2 and 1 again: the third destroy is merely refused.
        for (void* h : m_open) QN_Destroy(h);
    }
    // Type 0 leaves the format to be detected, any other type fixes it. Only handles made here are
    // cleaned up by TearDown, so a test that calls the create functions directly has to see to its
    // own handle.
    void* Create(int type = 0)
    {
        void* h = type == 0 ? QN_CreateQuarn(1 << 20) : QN_CreateQuarnEx(type, 1 << 20);
        if (h != nullptr) m_open.push_back(h);
        return h;
    }
    std::vector<void*> m_open;
};

}  // namespace

// After 1 and 2 are given out and 1 is destroyed, the next handle is 1 again and not 3.
TEST_F(QuarnApi, HandlesAreTheLowestFreeSlotsFromOne)
{
    void* a = Create();
    void* b = Create(QN_STREAM_TYPE_KVSTD);
    EXPECT_EQ(Slot(a), 1);
    EXPECT_EQ(Slot(b), 2);
    EXPECT_EQ(QN_Destroy(a), 0);
    void* c = Create();
    EXPECT_EQ(Slot(c), 1);
}

TEST_F(QuarnApi, FullTableRefusesTheNextHandleCleanly)
{
    std::set<intptr_t> slots;
    // The usable slots are 1 to 4095. A set of 4095 distinct numbers with 1 as its lowest and 4095
    // as its highest leaves no gap and no duplicate.
    for (int i = 0; i < 4095; ++i) {
        void* h = Create();
        ASSERT_NE(h, nullptr) << i;
        slots.insert(Slot(h));
    }
    EXPECT_EQ(slots.size(), 4095u);
    EXPECT_EQ(*slots.begin(), 1);
    EXPECT_EQ(*slots.rbegin(), 4095);
    EXPECT_EQ(QN_CreateQuarn(1 << 20), nullptr);
    EXPECT_EQ(QN_CreateQuarnEx(QN_STREAM_TYPE_KVSTD, 1 << 20), nullptr);
    // A freed slot is handed out again.
    ASSERT_EQ(QN_Destroy(H(2000)), 0);
    // Not made through Create, yet still cleaned up: m_open holds slot 2000 from the loop above,
    // and the new object sits under that same number.
    void* again = QN_CreateQuarn(1 << 20);
    EXPECT_EQ(Slot(again), 2000);
}

TEST_F(QuarnApi, DestroyDropsTheCreatorsReferenceOnce)
{
    void* h = Create(QN_STREAM_TYPE_KVSTD);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(QN_Destroy(h), 0);
    EXPECT_EQ(QN_Destroy(h), QN_ERROR_INVALID_HANDLE);
    unsigned char byte = 0;
    // Starts at a value other than 0, so the 0 expected below can only have been written by the
    // refused call.
    int type = 7;
    EXPECT_EQ(QN_ParseData(h, &byte, 1), QN_ERROR_INVALID_HANDLE);
    EXPECT_EQ(QN_GetStreamType(h, &type), QN_ERROR_INVALID_HANDLE);
    EXPECT_EQ(type, 0);
    // Two values below the first slot, the number just past the last one (4095), and one far
    // outside the table.
    for (void* bad : {H(0), H(-1), H(4096), H(1 << 20)}) {
        EXPECT_EQ(QN_Destroy(bad), QN_ERROR_INVALID_HANDLE);
        EXPECT_EQ(QN_GetLastError(bad), QN_ERROR_INVALID_HANDLE);
        EXPECT_EQ(QN_FlushBuffer(bad), QN_ERROR_INVALID_HANDLE);
    }
}

// A destroy while another call holds the object: the handle refuses new calls at once,
// the object lives until that call drops its reference, and a second destroy in between
// does not drop the caller's reference.
TEST_F(QuarnApi, DestroyDuringACallDeletesWhenTheCallEnds)
{
    // Created directly because the test ends both references itself; TearDown has nothing to do
    // for this object.
    void* h = QN_CreateQuarnEx(QN_STREAM_TYPE_KVSTD, 1 << 20);
    ASSERT_NE(h, nullptr);
    // Takes a second reference, as a running call would hold. The creator's goes with QN_Destroy,
    // and this one needs its own ReleaseRefCount before the object can be deleted.
    Kavro::Quarn::CStreamAnalyzer* inUse = g_handleMgr.GetStreamAnalzyer(h);
    ASSERT_NE(inUse, nullptr);
    EXPECT_EQ(QN_Destroy(h), 0);
    EXPECT_EQ(QN_Destroy(h), QN_ERROR_INVALID_HANDLE);
    EXPECT_EQ(QN_FlushBuffer(h), QN_ERROR_INVALID_HANDLE);
    // A refused lookup takes no reference, which is why the single release further down is enough
    // to end the object.
    EXPECT_EQ(g_handleMgr.GetStreamAnalzyer(h), nullptr);
    // Still alive (ASan would see a use after free otherwise), and the slot still taken.
    std::vector<unsigned char> data(64, 0);
    EXPECT_EQ(inUse->ParseData(data.data(), 64), 0);
    // The held object still occupies its slot although its handle is refused, so the new handle
    // has to get another number.
    void* other = Create();
    EXPECT_NE(Slot(other), Slot(h));
    EXPECT_TRUE(g_handleMgr.ReleaseRefCount(h));
    // The last reference went with the line before, so there is nothing left to release. Only now
    // is the slot free for the handle created next.
    EXPECT_FALSE(g_handleMgr.ReleaseRefCount(h));
    void* reused = Create();
    EXPECT_EQ(Slot(reused), Slot(h));
}

TEST_F(QuarnApi, ConcurrentDestroysDropOneReference)
{
    // One round may happen to run the two destroys one after the other; many rounds give them a
    // chance to overlap.
    for (int round = 0; round < 200; ++round) {
        void* h = QN_CreateQuarn(1 << 20);
        ASSERT_NE(h, nullptr);
        std::atomic<int> ready{0};
        std::atomic<int> dropped{0};
        auto destroy = [&] {
            ready.fetch_add(1);
            // Each thread spins until the other has arrived too, so that both destroys start as
            // close together as possible.
            while (ready.load() < 2) {
            }
            if (QN_Destroy(h) == 0) dropped.fetch_add(1);
        };
        std::thread t1(destroy), t2(destroy);
        t1.join();
        t2.join();
        // Exactly one thread may be told that it dropped the creator's reference. Two successes
        // would mean that the count went down twice for one create.
        EXPECT_EQ(dropped.load(), 1);
        EXPECT_EQ(QN_Destroy(h), QN_ERROR_INVALID_HANDLE);
    }
}

// A slot of the other kind counts as invalid for stream functions; destroy and the last
// error work on any kind.
TEST_F(QuarnApi, FileSlotIsNotAStreamHandle)
{
    // Answers a fixed 42, which shows that QN_GetLastError asks the object in the slot and not
    // some state kept beside it.
    struct FileStandIn : Kavro::Quarn::IGetError {
        int GetLastError() override { return 42; }
    };
    // The table takes over the object: QN_Destroy below is what deletes it. The slot is 1 because
    // every test starts with an empty table.
    const int slot = g_handleMgr.InsertParser(new FileStandIn, Kavro::Quarn::HANDLE_TYPE_FILE);
    ASSERT_EQ(slot, 1);
    void* h = H(slot);
    int type = 9;
    EXPECT_EQ(QN_GetStreamType(h, &type), QN_ERROR_INVALID_HANDLE);
    EXPECT_EQ(type, 0);
    unsigned char byte = 0;
    EXPECT_EQ(QN_ParseData(h, &byte, 1), QN_ERROR_INVALID_HANDLE);
    QN_RTP_PARSER_PARAM rtp;
    std::memset(&rtp, 0, sizeof(rtp));
    // 48 is a length this parameter accepts on a stream handle, so the refusal comes from the kind
    // of the slot and not from the arguments.
    EXPECT_EQ(QN_SetParam(h, QN_PARAM_RTPTYPE_PARSER, &rtp, 48), QN_ERROR_INVALID_HANDLE);
    EXPECT_EQ(QN_GetLastError(h), 42);
    EXPECT_EQ(QN_Destroy(h), 0);  // deletes the stand-in (a leak would show under ASan)
    EXPECT_EQ(QN_GetLastError(h), QN_ERROR_INVALID_HANDLE);
}

TEST_F(QuarnApi, ArgumentChecks)
{
    void* h = Create(QN_STREAM_TYPE_KVSTD);
    ASSERT_NE(h, nullptr);
    unsigned char byte = 0;
    // Null data or a length not above 0: 6 before the handle is looked at.
    EXPECT_EQ(QN_ParseData(H(4096), &byte, 0), QN_ERROR_PARAMETER);
    EXPECT_EQ(QN_ParseData(H(4096), nullptr, 4), QN_ERROR_PARAMETER);
    EXPECT_EQ(QN_ParseData(h, &byte, -5), QN_ERROR_PARAMETER);
    EXPECT_EQ(QN_ParseData(H(4096), &byte, 1), QN_ERROR_INVALID_HANDLE);
    EXPECT_EQ(QN_GetOneFrame(h, nullptr), QN_ERROR_PARAMETER);
    EXPECT_EQ(QN_GetStreamType(h, nullptr), QN_ERROR_PARAMETER);
    int type = 0;
    EXPECT_EQ(QN_GetStreamType(h, &type), 0);
    EXPECT_EQ(type, QN_STREAM_TYPE_KVSTD);
    EXPECT_EQ(QN_StreamEncryptKey(H(4096), 1, &byte, 1), QN_ERROR_INVALID_HANDLE);
    // Key kind 5 is refused on a good handle. The call before it used kind 1, so there only the
    // handle could be at fault.
    EXPECT_EQ(QN_StreamEncryptKey(h, 5, &byte, 1), QN_ERROR_PARAMETER);
    EXPECT_EQ(QN_SetInfoProcCallback(H(4096), nullptr, nullptr), QN_ERROR_INVALID_HANDLE);
    EXPECT_EQ(QN_SetInfoProcCallback(h, nullptr, nullptr), 0);
    // Several calls on h have been refused by now, yet after the accepted callback call the last
    // error reads 0. The refused QN_GetRemainData that follows does show up in it.
    EXPECT_EQ(QN_GetLastError(h), 0);
    EXPECT_EQ(QN_GetRemainData(h, nullptr, nullptr), QN_ERROR_PARAMETER);
    EXPECT_EQ(QN_GetLastError(h), QN_ERROR_PARAMETER);
    unsigned char* rest = &byte;
    int restLen = -1;
    EXPECT_EQ(QN_GetRemainData(h, &rest, &restLen), 0);
    EXPECT_EQ(restLen, 0);
    EXPECT_EQ(QN_ClearBuffer(h), 0);
    EXPECT_EQ(QN_FlushBuffer(h), QN_ERROR_UNGET_STREAM_TYPE);  // no reader before data

    // An empty queue answers 14 and fills the record from cleared frame records.
    QN_FRAME_INFO frame;
    // Filled with a non-zero pattern so that the zeros checked below must have been written by the
    // call, even though it reports an empty queue.
    std::memset(&frame, 0xAB, sizeof(frame));
    EXPECT_EQ(QN_GetOneFrame(h, &frame), QN_ERROR_LIST_EMPTY);
    EXPECT_EQ(frame.frameType, 0);
    EXPECT_EQ(frame.streamPointer, nullptr);
    EXPECT_EQ(frame.streamLen, 0);
    EXPECT_EQ(frame.frameSeq, 0);
}

TEST_F(QuarnApi, SetAndGetParam)
{
    void* kav = Create(QN_STREAM_TYPE_KVSTD);
    void* undetected = Create();
    ASSERT_NE(kav, nullptr);
    ASSERT_NE(undetected, nullptr);
    QN_RTP_PARSER_PARAM rtp;
    std::memset(&rtp, 0, sizeof(rtp));
    rtp.struct_size = sizeof(rtp);
    QN_DECRYPT_PARAM block;
    std::memset(&block, 0, sizeof(block));
    uint8_t key[16] = {1};
    block.pKey = key;
    block.nKeyLen = 16;

    // Each row is one QN_SetParam call. The first two types answer an invalid handle even on a
    // good one, the second despite its null param. Lengths are tried at their limits: 47 fails and
    // 48 passes for RTP, 63 and 65 fail and 64 passes for the key block, 23 fails and 24 passes
    // for raw audio. The unlisted type 77 is accepted with 0.
    struct Case {
        void* handle;
        int type;
        const void* param;
        int length;
        int expect;
    } cases[] = {
        {kav, QN_PARAM_FILEPARSER_NO_FRAME_OUT_LESS_SEEK, &rtp, 48, QN_ERROR_INVALID_HANDLE},
        {kav, QN_READ_BY_NO_INDEX, nullptr, 0, QN_ERROR_INVALID_HANDLE},
        {kav, QN_PARAM_RTPTYPE_PARSER, nullptr, 48, QN_ERROR_PARAMETER},
        {H(4096), QN_PARAM_RTPTYPE_PARSER, &rtp, 48, QN_ERROR_INVALID_HANDLE},
        {kav, QN_PARAM_RTPTYPE_PARSER, &rtp, 47, QN_ERROR_PARAMETER},
        {kav, QN_PARAM_RTPTYPE_PARSER, &rtp, 48, 0},
        {kav, QN_PARAM_VOBTYPE_PARSER, &rtp, 1, 0},
        {kav, 77, &rtp, 1, 0},
        {kav, QN_PARAM_DECRYPT_AES256, &block, 63, QN_ERROR_PARAMETER},
        {kav, QN_PARAM_DECRYPT_AES, &block, 65, QN_ERROR_PARAMETER},
        {kav, QN_PARAM_DECRYPT_AES, &block, 64, 0},
        {kav, QN_PARAM_RAWAUDIO_PARSER, &rtp, 23, QN_ERROR_PARAMETER},
        {kav, QN_PARAM_RAWAUDIO_PARSER, &rtp, 24, 0},
        // No format yet: nothing is taken, and the reason is answered.
        {undetected, QN_PARAM_RTPTYPE_PARSER, &rtp, 48, QN_ERROR_UNGET_STREAM_TYPE},
        {undetected, QN_PARAM_RAWAUDIO_PARSER, &rtp, 24, QN_ERROR_UNGET_STREAM_TYPE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QN_SetParam(c.handle, c.type, c.param, c.length), c.expect)
            << "type " << c.type << " length " << c.length;
    }
    EXPECT_EQ(QN_GetLastError(undetected), QN_ERROR_UNGET_STREAM_TYPE);

    int length = 48;
    EXPECT_EQ(QN_GetParam(kav, 0, &rtp, nullptr), QN_ERROR_PARAMETER);
    EXPECT_EQ(QN_GetParam(kav, 0, nullptr, &length), QN_ERROR_PARAMETER);
    EXPECT_EQ(QN_GetParam(H(4096), 0, &rtp, &length), QN_ERROR_INVALID_HANDLE);
    // The length goes in as the room available and comes back as the bytes filled. Type 0 needs
    // 48, so 47 is refused.
    length = 47;
    EXPECT_EQ(QN_GetParam(kav, 0, &rtp, &length), QN_ERROR_PARAMETER);
    length = 100;
    // Type 3 succeeds but fills nothing, so the 100 passed in comes back as 0.
    EXPECT_EQ(QN_GetParam(kav, 3, &rtp, &length), 0);
    EXPECT_EQ(length, 0);
    // A reader that answers no key leaves every field at 0; struct_size is not touched.
    std::memset(&rtp, 0x11, sizeof(rtp));
    // Has to be set again, because the call before left it at 0.
    length = 48;
    EXPECT_EQ(QN_GetParam(kav, 0, &rtp, &length), 0);
    EXPECT_EQ(length, 48);
    EXPECT_EQ(rtp.struct_size, 0x11111111u);
    EXPECT_EQ(rtp.payload_type, 0u);
    EXPECT_EQ(rtp.frame_rate, 0u);
    length = 48;
    EXPECT_EQ(QN_GetParam(undetected, 0, &rtp, &length), QN_ERROR_UNGET_STREAM_TYPE);
}

TEST_F(QuarnApi, ParseKindsVersionAndLog)
{
    // The call itself succeeds for every row, -1 and 255 included; those simply get kind 0. Only a
    // null output pointer is refused.
    struct Case {
        int type;
        int kind;
    } cases[] = {{0, 0},   {1, 3},   {2, 0},   {3, 3},   {4, 3},   {5, 1},   {6, 3},    {8, 3},   {9, 2},
                 {15, 2},  {20, 1},  {22, 3},  {31, 3},  {32, 0},  {135, 1}, {136, 0},  {147, 1}, {148, 0},
                 {149, 1}, {155, 2}, {156, 3}, {158, 1}, {159, 1}, {160, 0}, {161, 1},  {192, 0}, {193, 0},
                 {194, 1}, {255, 0}, {-1, 0},  {33, 0}};
    for (const Case& c : cases) {
        // No row expects -7, so a kind that was never written fails the comparison.
        int kind = -7;
        EXPECT_EQ(QN_GetParseType(c.type, &kind), 0);
        EXPECT_EQ(kind, c.kind) << c.type;
    }
    EXPECT_EQ(QN_GetParseType(8, nullptr), QN_ERROR_PARAMETER);
    EXPECT_STREQ(QN_GetVersion(), "1.3.44.51915");
    EXPECT_EQ(QN_CreatePrintLog(nullptr, 0, nullptr, 0, nullptr), QN_ERROR_LOG_CUT);
    EXPECT_EQ(QN_ReleaseLibrary(), 0);
}
