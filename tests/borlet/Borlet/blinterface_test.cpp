// The flat BL_* interface: argument checks, the writer factory, callback selection and
// the short-write rule of the output step, and the writer base's allocation pair.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "Borlet/Borlet.h"
#include "PackageImpl/Package.h"

namespace {

// Packed record fields are read through a copy: the assertion macros bind references.
template <typename T>
T V(T v) {
    return v;
}

// One Sink serves one handle through the user pointer, so it must outlive that handle. The pieces
// are copies of the records only: data_pointer still refers to the bytes the callback was shown,
// so a test has to read them before it destroys the handle.
struct Sink {
    int plain = 0;
    int extended = 0;
    int32_t keep = -1;  // when >= 0 the receiver reports it took only this many bytes
    std::vector<BLOutputData> pieces;
};

void PlainCb(BLOutputData* d, void* user) {
    Sink* s = static_cast<Sink*>(user);
    ++s->plain;
    s->pieces.push_back(*d);
    // The copy is stored before data_size is overwritten, so pieces keeps the size that was handed
    // over, not the size reported back.
    if (s->keep >= 0) d->data_size = s->keep;
}

// Behaves like PlainCb but raises the other counter, which is how a test tells which of the two
// callbacks ran.
void ExtCb(BLOutputData* d, BLOutputInfo*, void* user) {
    Sink* s = static_cast<Sink*>(user);
    ++s->extended;
    s->pieces.push_back(*d);
    if (s->keep >= 0) d->data_size = s->keep;
}

// struct_size is what the record claims to be, independent of its real size, so a test can shorten
// the claim while bl_datacbEx is still filled in. The zeroing leaves bl_malloc and bl_free null
// unless the caller sets them afterwards.
BLCreateParam Params(Sink* sink, uint32_t structSize = 44, bool plain = true, bool ext = true) {
    BLCreateParam p;
    std::memset(&p, 0, sizeof p);
    p.struct_size = structSize;
    p.user = sink;
    p.bl_datacb = plain ? PlainCb : nullptr;
    p.bl_datacbEx = ext ? ExtCb : nullptr;
    return p;
}

// The record points into its own object: a copied KeyFrame would still refer to the payload of the
// source, so build it in place and keep it alive during the input call.
struct KeyFrame {
    uint8_t payload[64];
    BLFrameInfo f;
    KeyFrame() {
        // The product wraps at 256, for example 37 * 7 = 259 is stored as 3. Since 7 is odd, the
        // 64 bytes are all different, so no run of zeros that could look like a start code occurs.
        for (int i = 0; i < 64; ++i) payload[i] = static_cast<uint8_t>(i * 7);
        std::memset(&f, 0, sizeof f);
        f.struct_size = sizeof(BLFrameInfo);
        f.frame_pointer = payload;
        f.frame_size = sizeof payload;
        f.frame_type = BL_FRAME_TYPE_VIDEO;
        f.frame_sub_type = BL_FRAME_SUB_TYPE_I;
        f.frame_encode = BL_ENCODE_VIDEO_KV_H264;
        f.width = 704;
        f.heigth = 576;
        f.frame_rate = 25;
        f.frame_data = 1700000000;
    }
};

// The handle is checked before the other arguments: a null record with a null handle gives the
// handle error, while the same null record on a live handle gives BL_ERR_PARAM_ERR.
TEST(BLInterface, NullHandleAnswersOneEverywhere) {
    BLHeaderInfo header{};
    BLFrameInfo frame{};
    frame.struct_size = sizeof frame;
    BLTailerInfo tail{};
    BLOutputData backup{};
    uint8_t key[16] = {};
    uint32_t len = 5;
    int32_t count = 0;
    const void* table = nullptr;
    const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
        {"DestroyHandle", [] { return BL_DestroyHandle(nullptr); }},
        {"CreateHeader", [&] { return BL_CreateHeader(nullptr, &header); }},
        {"InputFrame", [&] { return BL_InputFrame(nullptr, &frame); }},
        {"InputFrame null record", [] { return BL_InputFrame(nullptr, nullptr); }},
        {"CreateTailer", [&] { return BL_CreateTailer(nullptr, &tail); }},
        {"GetBackup", [&] { return BL_GetBackup(nullptr, &backup); }},
        {"SetParam", [] { return BL_SetParam(nullptr, 0, "back_play", 9); }},
        {"GetParam", [&] { return BL_GetParam(nullptr, 0, &backup, &len); }},
        {"SetEncryptType", [&] { return BL_SetEncryptType(nullptr, 0, key, 16); }},
        {"GetPacketCapacity", [&] { return BL_GetPacketCapacity(nullptr, BL_CAPACITY_VIDEO, &table, &count); }},
    };
    for (const auto& c : calls) EXPECT_EQ(c.second(), BL_ERR_HANDLE_EMPTY) << c.first;
    // The refused BL_GetParam must leave the caller's length alone; on a live handle the same call
    // overwrites it with 0.
    EXPECT_EQ(len, 5u);
}

TEST(BLInterface, FactoryAnswersNullWithoutWriter) {
    Sink sink;
    BLCreateParam p = Params(&sink);
    for (uint32_t type : {7u, 9u, 23u, 27u, 31u, 1000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(BL_CreateHandle(type, &p), nullptr) << type;
    }
    EXPECT_EQ(BL_CreateHandle(BL_STREAM_TYPE_KAV, nullptr), nullptr);
    // The same parameter record yields a writer for these types, so the null answers above come
    // from the type and not from the record.
    for (uint32_t type : {3u, 13u, 19u}) {
        BL_HANDLE h = BL_CreateHandle(type, &p);
        ASSERT_NE(h, nullptr) << type;
        EXPECT_EQ(BL_DestroyHandle(h), BL_ERR_NOERR);
    }
}

TEST(BLInterface, FrameRecordSizeMustBe268) {
    struct Case {
        uint32_t size;
        int32_t rc;
        int pieces;
    };
    // 267 and 269 sit on both sides of the accepted size, so the check is for equality: a longer
    // record is refused just like a shorter one.
    for (const Case& c : {Case{267, BL_ERR_PARAM_ERR, 0}, Case{269, BL_ERR_PARAM_ERR, 0}, Case{0, BL_ERR_PARAM_ERR, 0},
                          Case{268, BL_ERR_NOERR, 1}}) {
        Sink sink;
        BLCreateParam p = Params(&sink);
        BL_HANDLE h = BL_CreateHandle(BL_STREAM_TYPE_KAV, &p);
        ASSERT_NE(h, nullptr);
        KeyFrame k;
        k.f.struct_size = c.size;
        EXPECT_EQ(BL_InputFrame(h, &k.f), c.rc) << c.size;
        EXPECT_EQ(static_cast<int>(sink.pieces.size()), c.pieces) << c.size;
        // A refused record must not have reached the writer: the next good frame still
        // gets sequence number 1.
        k.f.struct_size = 268;
        ASSERT_EQ(BL_InputFrame(h, &k.f), BL_ERR_NOERR);
        uint32_t seq = 0;
        // The sequence number is the four bytes at offset 8 of the piece. They are read while the
        // handle is still open, and memcpy avoids an unaligned access.
        std::memcpy(&seq, sink.pieces.back().data_pointer + 8, 4);
        // With size 267 the first call consumed no number, so the good frame gets 1. With size 268
        // the first call already took 1, so this frame gets 2.
        EXPECT_EQ(seq, c.pieces == 0 ? 1u : 2u) << c.size;
        EXPECT_EQ(BL_InputFrame(h, nullptr), BL_ERR_PARAM_ERR);
        BL_DestroyHandle(h);
    }
}

// The claimed struct_size decides whether bl_datacbEx is looked at. The field counts only when the
// record covers it completely, so 43 behaves like 36 and 44 is the first size that enables it.
TEST(BLInterface, ExtendedCallbackOnlyFromFullCreateRecord) {
    struct Case {
        uint32_t structSize;
        bool plain, ext;
        int wantPlain, wantExt;
    };
    const Case cases[] = {
        {36, true, true, 1, 0},   // record ends before bl_datacbEx: the field is not read
        {43, true, true, 1, 0},
        {44, true, true, 0, 1},   // both set: only the extended one, once
        {44, false, true, 0, 1},
        {36, false, true, 0, 0},  // only an unread extended callback: output is dropped
        {44, false, false, 0, 0}, // nobody listens: the writer still runs
    };
    for (const Case& c : cases) {
        Sink sink;
        BLCreateParam p = Params(&sink, c.structSize, c.plain, c.ext);
        BL_HANDLE h = BL_CreateHandle(BL_STREAM_TYPE_KAV_STREAM, &p);
        ASSERT_NE(h, nullptr);
        KeyFrame k;
        EXPECT_EQ(BL_InputFrame(h, &k.f), BL_ERR_NOERR);
        // The label runs the three values together: 36 with both callbacks set prints as 3611.
        EXPECT_EQ(sink.plain, c.wantPlain) << c.structSize << c.plain << c.ext;
        EXPECT_EQ(sink.extended, c.wantExt) << c.structSize << c.plain << c.ext;
        // Rows where no callback runs leave pieces empty, so this loop checks nothing for them.
        for (const BLOutputData& d : sink.pieces) {
            EXPECT_EQ(V(d.struct_size), 32u);
            EXPECT_EQ(V(d.offset_type), 1);  // appended
            EXPECT_EQ(V(d.offset_pos64), 0);
        }
        BL_DestroyHandle(h);
    }
}

// One handle is used for all four frames, so the test also shows that a failed step does not block
// later ones. A reported size of 0 is a short write like any other, while keep = -1 leaves
// data_size untouched.
TEST(BLInterface, ShortWriteFailsTheStep) {
    Sink sink;
    BLCreateParam p = Params(&sink);
    BL_HANDLE h = BL_CreateHandle(BL_STREAM_TYPE_KAV, &p);
    KeyFrame k;
    sink.keep = 10;
    EXPECT_EQ(BL_InputFrame(h, &k.f), BL_ERR_PARAM_ERR);
    sink.keep = -1;
    EXPECT_EQ(BL_InputFrame(h, &k.f), BL_ERR_NOERR);
    sink.keep = 0;
    EXPECT_EQ(BL_InputFrame(h, &k.f), BL_ERR_PARAM_ERR);
    sink.keep = 100000;  // claiming more than was given is taken as the whole piece
    EXPECT_EQ(BL_InputFrame(h, &k.f), BL_ERR_NOERR);
    BL_DestroyHandle(h);
}

// No frame is ever put into this handle, which is what lets the check for an empty sink near the
// end cover every call made on it.
TEST(BLInterface, OptionsBackupCapacityAndLog) {
    Sink sink;
    BLCreateParam p = Params(&sink);
    BL_HANDLE h = BL_CreateHandle(BL_STREAM_TYPE_KAV, &p);
    ASSERT_NE(h, nullptr);

    EXPECT_EQ(BL_SetParam(h, 0, nullptr, 0), BL_ERR_PARAM_ERR);
    // The length 9 counts the letters of the option name without the terminating zero.
    EXPECT_EQ(BL_SetParam(h, 7, "back_play", 9), BL_ERR_NOERR);

    uint8_t block[8];
    // Starts at a value other than 0, so the later check proves that the call wrote the length.
    // The block stays uninitialised and is never read.
    uint32_t len = 99;
    EXPECT_EQ(BL_GetParam(h, 0, nullptr, &len), BL_ERR_PARAM_ERR);
    EXPECT_EQ(BL_GetParam(h, 0, block, nullptr), BL_ERR_PARAM_ERR);
    EXPECT_EQ(BL_GetParam(h, 0, block, &len), BL_ERR_NOERR);
    EXPECT_EQ(len, 0u);

    uint8_t marker = 0;
    // Each field gets a nonzero value first, so cleared and untouched fields can be told apart.
    // BL_GetBackup resets pointer, size, offset_type and offset_pos, but leaves struct_size and
    // offset_pos64 as the caller set them.
    BLOutputData backup;
    backup.struct_size = 32;
    backup.data_pointer = &marker;
    backup.data_size = 5;
    backup.offset_type = 1;
    backup.offset_pos = 6;
    backup.offset_pos64 = 77;
    EXPECT_EQ(BL_GetBackup(h, &backup), BL_ERR_NOERR);
    EXPECT_TRUE(backup.data_pointer == nullptr);
    EXPECT_EQ(V(backup.data_size), 0);
    EXPECT_EQ(V(backup.offset_type), 0);
    EXPECT_EQ(V(backup.offset_pos), 0u);
    EXPECT_EQ(V(backup.struct_size), 32u);
    EXPECT_EQ(V(backup.offset_pos64), 77);
    EXPECT_EQ(BL_GetBackup(h, nullptr), BL_ERR_PARAM_ERR);

    const void* table = nullptr;
    int32_t count = 0;
    EXPECT_EQ(BL_GetPacketCapacity(h, BL_CAPACITY_VIDEO, nullptr, &count), BL_ERR_PARAM_ERR);
    EXPECT_EQ(BL_GetPacketCapacity(h, BL_CAPACITY_VIDEO, &table, nullptr), BL_ERR_PARAM_ERR);
    ASSERT_EQ(BL_GetPacketCapacity(h, BL_CAPACITY_VIDEO, &table, &count), BL_ERR_NOERR);
    // Must stop the test on a mismatch, because the loop below uses count to index the eight
    // expected entries. The order of the table is checked too, not just its contents.
    ASSERT_EQ(count, 8);
    const auto* video = static_cast<const BLVideoConstraint*>(table);
    const uint32_t wantVideo[] = {4, 1, 12, 3, 9, 35, 129, 11};
    for (int i = 0; i < count; ++i) EXPECT_EQ(V(video[i].encode_type), wantVideo[i]);
    ASSERT_EQ(BL_GetPacketCapacity(h, BL_CAPACITY_AUDIO, &table, &count), BL_ERR_NOERR);
    ASSERT_EQ(count, 15);
    EXPECT_EQ(V(static_cast<const BLAudioConstraint*>(table)[0].encode_type), 14u);
    EXPECT_EQ(BL_GetPacketCapacity(h, static_cast<BL_CAPACITY_TYPE>(2), &table, &count), BL_ERR_PARAM_ERR);

    // Header and tail: the KAV writer emits nothing in either.
    BLHeaderInfo header{};
    header.struct_size = sizeof header;
    EXPECT_EQ(BL_CreateHeader(h, &header), BL_ERR_NOERR);
    // A null header record is accepted on a live handle, unlike a null frame record.
    EXPECT_EQ(BL_CreateHeader(h, nullptr), BL_ERR_NOERR);
    EXPECT_EQ(BL_CreateTailer(h, nullptr), BL_ERR_NOERR);
    EXPECT_TRUE(sink.pieces.empty());
    BL_DestroyHandle(h);

    // The answer does not depend on the arguments: all nulls and a filled call give the same code.
    EXPECT_EQ(BL_CreatePrintLog(nullptr, 0, nullptr, 0, nullptr), BL_ERROR_LOG_CUT);
    char path[] = "/tmp/x";
    BL_WRITE_FILE_INFO info{};
    EXPECT_EQ(BL_CreatePrintLog(path, 6, path, BL_LOG_LevelDebug, &info), BL_ERROR_LOG_CUT);
    EXPECT_STREQ(BL_GetVersion(), "1.3.33.51451");
}

}  // namespace


namespace {

// A matching new and delete pair whose addresses differ from the built-in functions, so comparing
// pointers shows which pair the writer took.
void* MyMalloc(int32_t size) { return ::operator new(static_cast<size_t>(size)); }
void MyFree(void* p, int32_t) { ::operator delete(p); }

// A block must be released by the partner of the function that allocated it. When either callback
// is missing, both are therefore replaced by the built-in ones, and the one that was given is
// ignored.
TEST(BLInterface, AllocationPairIsTakenWhole) {
    using Kavro::Borlet::BLCreateParamInner;
    using Kavro::Borlet::BLFree;
    using Kavro::Borlet::BLMalloc;
    struct Case {
        BLMalloc_t m;
        BLFree_t f;
        BLMalloc_t wantM;
        BLFree_t wantF;
    };
    const Case cases[] = {{MyMalloc, MyFree, MyMalloc, MyFree},
                          {MyMalloc, nullptr, BLMalloc, BLFree},
                          {nullptr, MyFree, BLMalloc, BLFree},
                          {nullptr, nullptr, BLMalloc, BLFree}};
    for (const Case& c : cases) {
        Sink sink;
        BLCreateParam p = Params(&sink);
        p.bl_malloc = c.m;
        p.bl_free = c.f;
        // The cast holds only while the factory hands out the address of the CPackage base as the
        // handle.
        auto* w = static_cast<Kavro::Borlet::CPackage*>(BL_CreateHandle(BL_STREAM_TYPE_KAV, &p));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->GetMalloc(), c.wantM);
        EXPECT_EQ(w->GetFree(), c.wantF);
        BL_DestroyHandle(w);
    }
    void* block = BLMalloc(16);
    ASSERT_NE(block, nullptr);
    BLFree(block, 16);
    // A negative size gives null instead of being converted to a huge unsigned one.
    EXPECT_EQ(BLMalloc(-1), nullptr);
}

}  // namespace
