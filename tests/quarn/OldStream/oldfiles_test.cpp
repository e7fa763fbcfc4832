// The KAV and old-format file classes. A KAV file of AES frames (encrypted with OpenSSL)
// read by index comes back decrypted with the key and encrypted without it, and takes
// its begin time and duration from the frames' calendar time. An old-format file of pure
// audio is indexed by the positions the selector recorded, also for a slice; an HB file
// stops at its first frame.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "FileHandleFixtures.h"
#include "FileReaderFixtures.h"
#include "KavFixtures.h"
#include "OldStreamFixtures.h"
#include "ParserMethod/KavFileClasses.h"
#include "Quarn/Quarn.h"
#include "TestUtil.h"
#include "Tools/FileFactory.h"
#include "Tools/QNConvert.h"

namespace {

using Bytes = std::vector<uint8_t>;
using filefix::Pass;

// The file API takes a char* for the path. The pointer is valid only while the string lives and
// stays unchanged, so a temporary may be passed just for the length of one call.
char* C(const std::string& s) { return const_cast<char*>(s.c_str()); }

// Sixteen bytes, the key length of AES-128. Encrypt and the tests both take the key from here, and
// decryption matches only while they agree.
Bytes Key() { return Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}; }

// AES-128-ECB over the whole 16-byte blocks; the rest stays plain.
Bytes Encrypt(const Bytes& plain)
{
    Bytes out = plain;
    // Rounds down to whole blocks: of 100 bytes 96 are encrypted, and the last 4 keep the plain
    // values that out was copied with.
    const int n = static_cast<int>(plain.size() / 16 * 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const Bytes key = Key();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
    // With padding off and a length that is a multiple of 16, EVP_EncryptUpdate writes all the
    // blocks itself, so no final call is needed and the output is as long as the input.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), n);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// The vectors run in parallel, one entry per frame in file order. An empty path means that the
// units could not be made or the file not written, and the tests assert on it first.
struct KavFile {
    std::string path;
    std::vector<Bytes> plain, cipher;
    std::vector<size_t> entryAt;  // frame offset of each frame's 0x89 entry
    QN_TIME first{}, last{};
};

// Video frames whose payloads are AES-encrypted whole (entry 0x89), one second apart,
// the first at 2019-12-31 23:59:59 local time.
KavFile MakeKavFile()
{
    KavFile f;
    const std::vector<kavfix::AccessUnit> units = kavfix::H264AccessUnits(176, 144, 12, 6);
    if (units.empty()) return f;
    std::vector<Bytes> parts;
    for (size_t i = 0; i < units.size(); ++i) {
        QN_TIME t = oldfix::Time(2019, 12, 31, 23, 59, 59);
        // The first frame lies in the last second of 2019, the second is at 00:00:00 on 1 January
        // 2020, the third at 00:00:01. The step over the year's end makes a mistake in any
        // calendar field visible.
        if (i > 0) t = oldfix::Time(2020, 1, 1, 0, 0, static_cast<int>(i - 1));
        if (i == 0) f.first = t;
        f.last = t;
        kavfix::Frame k;
        k.type = units[i].key ? kavfix::kVideoI : kavfix::kVideoP;
        k.seq = static_cast<uint32_t>(i + 1);
        k.date = kavfix::PackDate(t.nYear, t.nMonth, t.nDay, t.nHour, t.nMinute, t.nSecond);
        // The stamps run backwards, 7000, 6500, 6000 and so on, so a duration taken from them
        // could not match the calendar time. The value reaches 0 at i = 14, and a longer file
        // would wrap around.
        k.timeStamp = static_cast<uint16_t>(7000 - i * 500);  // stamps that say nothing of the time
        const Bytes e81 = units[i].key ? kavfix::E81(8, 8, 25) : Bytes{};
        k.ext = e81;
        kavfix::Append(k.ext, kavfix::E89(0));
        // The 0x89 entry was appended after the optional 0x81 entry, and the extension area starts
        // at byte 24 of the frame. The offset is therefore 24 in a frame without e81 and larger in
        // a key frame.
        f.entryAt.push_back(24 + e81.size());
        f.plain.push_back(units[i].data);
        f.cipher.push_back(Encrypt(units[i].data));
        k.payload = f.cipher.back();
        parts.push_back(kavfix::Build(k));
    }
    const Bytes all = kavfix::Concat(parts);
    f.path = testutil::TempPath(".kav");
    if (!testutil::WriteFile(f.path, all.data(), all.size())) f.path.clear();
    return f;
}

TEST(KavFile, AesFramesReadByIndexWithAndWithoutTheKey)
{
    NEED_FILE_TOOLS();
    const KavFile f = MakeKavFile();
    ASSERT_FALSE(f.path.empty());
    // Without a key.
    {
        Pass p;
        void* h = QN_CreateFileParserEx1(QN_STREAM_TYPE_KVSTD, C(f.path), &Pass::Index, &Pass::Info, &p);
        ASSERT_NE(h, nullptr);
        p.handle = h;
        ASSERT_TRUE(p.WaitEnd());
        ASSERT_EQ(p.frames.size(), f.plain.size());
        for (size_t i = 0; i < p.frames.size(); ++i) {
            QN_INDEX_INFO index = p.index[i];
            QN_FRAME_INFO frame{};
            ASSERT_EQ(QN_GetFrameByIndex(h, &index, &frame), 0) << i;
            EXPECT_EQ(frame.nEncryptType, QN_ENCRYPT_AES) << i;
            // The length must be right before std::equal runs, since it reads as many bytes from
            // streamPointer as the expected payload has.
            ASSERT_EQ(static_cast<size_t>(frame.streamLen), f.cipher[i].size());
            EXPECT_TRUE(std::equal(f.cipher[i].begin(), f.cipher[i].end(), frame.streamPointer)) << i;
        }
        QN_Destroy(h);
    }
    // With the key given before the pass.
    {
        Pass p;
        // This call takes no callbacks and starts no pass, which leaves room to set the key before
        // QN_FileParser begins reading.
        void* h = QN_CreateFileHandle(QN_STREAM_TYPE_KVSTD, C(f.path));
        ASSERT_NE(h, nullptr);
        Bytes key = Key();
        ASSERT_EQ(QN_FileEncryptKey(h, QN_ENCRYPT_AES, key.data(), 16), 0);
        p.handle = h;
        ASSERT_EQ(QN_FileParser(h, &Pass::Index, &Pass::Info, &p), 0);
        ASSERT_TRUE(p.WaitEnd());
        ASSERT_EQ(p.frames.size(), f.plain.size());
        for (size_t i = 0; i < p.frames.size(); ++i) {
            QN_INDEX_INFO index = p.index[i];
            QN_FRAME_INFO frame{};
            ASSERT_EQ(QN_GetFrameByIndex(h, &index, &frame), 0) << i;
            // A decrypted frame must no longer call itself encrypted. A caller that trusted a
            // leftover type or length would decrypt the payload a second time.
            EXPECT_EQ(frame.nEncryptType, 0) << i;
            EXPECT_EQ(frame.nEncryptLen, 0) << i;
            ASSERT_EQ(static_cast<size_t>(frame.streamLen), f.plain[i].size());
            EXPECT_TRUE(std::equal(f.plain[i].begin(), f.plain[i].end(), frame.streamPointer)) << i;
            // The copy's encryption entry reads as none.
            EXPECT_EQ(frame.framePointer[f.entryAt[i]], 0x89) << i;
            // The tag byte stays 0x89 and the byte after it becomes 0xFF, so the entry keeps its
            // place in the frame while its encryption type reads as none.
            EXPECT_EQ(frame.framePointer[f.entryAt[i] + 1], 0xFF) << i;
        }
        QN_Destroy(h);
    }
}

TEST(KavFile, BeginTimeAndDurationFromCalendarTime)
{
    NEED_FILE_TOOLS();
    const KavFile f = MakeKavFile();
    ASSERT_FALSE(f.path.empty());
    Kavro::Quarn::CKVAVFile file;
    readerfix::Collector col;
    Kavro::Quarn::IFileManipPtr in = readerfix::OpenRead(f.path);
    ASSERT_EQ(file.BaseParseFile(in, &col, false), 0);
    ASSERT_GE(col.fileInfos, 1);
    // QNTimeToTimeStamp gives seconds and the file information holds milliseconds. The cast comes
    // before the multiplication because the product does not fit in 32 bits.
    const int64_t begin = int64_t(Kavro::Quarn::CQNConvert::QNTimeToTimeStamp(f.first)) * 1000;
    const int64_t end = int64_t(Kavro::Quarn::CQNConvert::QNTimeToTimeStamp(f.last)) * 1000;
    EXPECT_EQ(col.fileInfo.fileStartTime, begin);
    EXPECT_EQ(col.fileInfo.fileEndTime, end);
    // The duration is in whole seconds, unlike the two times. Frames at 23:59:59, 00:00:00 and
    // 00:00:01 span 2000 ms, which gives 2.
    EXPECT_EQ(col.fileInfo.duration, static_cast<uint32_t>((end - begin) / 1000));
}

// An index record whose entry offset lies outside its frame: the frame is decrypted and
// nothing is written outside the copy.
class ProbeKavFile : public Kavro::Quarn::CKVAVFile {
public:
    // Opens the file that frame data is read from without parsing it, so the index holds just the
    // records that Add puts in.
    void Open(const std::string& path)
    {
        m_fileForReadData = Kavro::Quarn::CFileFactory::createFileManipObj(path.c_str(),
                                                                           Kavro::Quarn::IFileManipulate::READ_ONLY);
    }
    // Feeds the index a record made by hand. The payload position is given relative to the frame
    // and stored relative to the file, the whole payload is marked as encrypted, and entryOffset
    // goes in as given, even when it points outside the frame.
    void Add(int64_t frameOffset, int32_t frameLen, int32_t payloadAt, int32_t payloadLen, uint32_t entryOffset)
    {
        QN_INDEX_INFO info{};
        info.frameOffset = frameOffset;
        info.streamOffset = frameOffset + payloadAt;
        Kavro::Quarn::FrameInfo frame{};
        frame.frameType = QN_FRAME_TYPE_VIDEO;
        frame.frameLen = frameLen;
        frame.streamLen = payloadLen;
        frame.nEncryptType = QN_ENCRYPT_AES;
        frame.nEncryptLen = payloadLen;
        frame.nCommonEncryptHeadoffset = entryOffset;
        m_IndexList.InputFrame(&info, &frame, nullptr);
    }
};

TEST(KavFile, PatchOffsetOutsideTheFrameIsSkipped)
{
    NEED_FILE_TOOLS();
    const KavFile f = MakeKavFile();
    ASSERT_FALSE(f.path.empty());
    ProbeKavFile file;
    file.Open(f.path);
    Bytes key = Key();
    file.SetExtInfo(QN_ENCRYPT_AES, key.data(), 16);
    // The two 24s cancel, leaving the entry's offset, its 4 bytes, the payload and 8 closing
    // bytes. With an entry at 32 and a payload of 1000 bytes that is 32 + 4 + 1000 + 8 = 1044.
    const int32_t len = static_cast<int32_t>(24 + f.entryAt[0] - 24 + 4 + f.plain[0].size() + 8);
    const int32_t payloadAt = static_cast<int32_t>(f.entryAt[0] + 4);
    file.Add(0, len, payloadAt, static_cast<int32_t>(f.plain[0].size()), 1u << 20);
    // Both records describe the same frame. The first entry offset, 1048576, is far outside it;
    // the second is the frame's last byte, so the type byte that follows the tag would be one past
    // the end.
    file.Add(0, len, payloadAt, static_cast<int32_t>(f.plain[0].size()), static_cast<uint32_t>(len - 1));
    for (int n = 0; n < 2; ++n) {
        QN_INDEX_INFO index{};
        // The lookup goes by the record number alone; the other fields of the index stay zero.
        index.index = n;
        Kavro::Quarn::FrameInfo frame{};
        ASSERT_EQ(file.GetFrameByIndex(&index, &frame, nullptr), 0);
        EXPECT_EQ(+frame.nEncryptType, 0);
        EXPECT_TRUE(std::equal(f.plain[0].begin(), f.plain[0].end(), frame.streamPointer));
    }
}

// ---- old-format files ------------------------------------------------------------------

TEST(OldFile, PureAudioIsIndexedAtTheRecordedPositions)
{
    NEED_FILE_TOOLS();
    const oldfix::Fixture fx = oldfix::BuildPureAudio(30, 8);
    ASSERT_FALSE(fx.bytes.empty());
    const std::string path = testutil::TempPath(".old");
    ASSERT_TRUE(testutil::WriteFile(path, fx.bytes.data(), fx.bytes.size()));
    std::vector<int64_t> at;
    // Works out where each frame must start: an 8-byte head and the payload per frame, so with
    // 160-byte payloads the positions are 0, 168, 336 and so on.
    for (size_t i = 0, pos = 0; i < fx.put.size(); ++i) {
        at.push_back(static_cast<int64_t>(pos));
        pos += 8 + fx.put[i].payload.size();
    }
    {
        Pass p;
        void* h = QN_CreateFileParserEx1(QN_STREAM_TYPE_OLD, C(path), &Pass::Index, &Pass::Info, &p);
        ASSERT_NE(h, nullptr);
        p.handle = h;
        ASSERT_TRUE(p.WaitEnd());
        ASSERT_EQ(p.frames.size(), fx.put.size());
        for (size_t i = 0; i < p.frames.size(); ++i) {
            EXPECT_EQ(p.index[i].frameOffset, at[i]) << i;
            EXPECT_EQ(p.index[i].streamOffset, at[i] + 8) << i;
            QN_INDEX_INFO index = p.index[i];
            QN_FRAME_INFO frame{};
            ASSERT_EQ(QN_GetFrameByIndex(h, &index, &frame), 0) << i;
            EXPECT_EQ(frame.frameType, QN_FRAME_TYPE_AUDIO);
            ASSERT_EQ(static_cast<size_t>(frame.streamLen), fx.put[i].payload.size());
            EXPECT_TRUE(std::equal(fx.put[i].payload.begin(), fx.put[i].payload.end(), frame.streamPointer)) << i;
        }
        QN_Destroy(h);
    }
    // A slice from the sixth frame on: its positions are counted from the file's start.
    {
        Pass p;
        const int64_t from = at[5];
        // The slice runs from the sixth frame to the end of the file, so its length is the file
        // size less the start. With 168-byte frames it would start at 5 * 168 = 840.
        void* h = QN_CreateSliceParser(C(path), &Pass::Index, &p, from, static_cast<int64_t>(fx.bytes.size()) - from);
        ASSERT_NE(h, nullptr);
        p.handle = h;
        ASSERT_TRUE(p.WaitEnd());
        ASSERT_EQ(p.frames.size(), fx.put.size() - 5);
        for (size_t i = 0; i < p.frames.size(); ++i) {
            // Entry 0 of the slice must carry at[5] and not 0. QN_GetFrameByIndex below relies on
            // this to read the right bytes from the file.
            EXPECT_EQ(p.index[i].frameOffset, at[5 + i]) << i;
            QN_INDEX_INFO index = p.index[i];
            QN_FRAME_INFO frame{};
            ASSERT_EQ(QN_GetFrameByIndex(h, &index, &frame), 0) << i;
            EXPECT_TRUE(std::equal(fx.put[5 + i].payload.begin(), fx.put[5 + i].payload.end(), frame.streamPointer));
        }
        QN_Destroy(h);
    }
}

TEST(OldFile, NewFramesAreIndexedAndHbStopsAtItsFirstFrame)
{
    NEED_FILE_TOOLS();
    oldfix::Options o;
    o.codec = vendorfix::kH264;
    const oldfix::Fixture nw = oldfix::Build(oldfix::kNew4, o);
    const oldfix::Fixture hb = oldfix::Build(oldfix::kHb);
    ASSERT_FALSE(nw.bytes.empty());
    ASSERT_FALSE(hb.bytes.empty());
    struct Case {
        const oldfix::Fixture* fx;
        // The number of index entries expected: one per frame for the New stream and none for HB,
        // whose pass must nevertheless come to an end in WaitEnd.
        size_t entries;
    } cases[] = {{&nw, nw.put.size()}, {&hb, 0}};
    for (const Case& c : cases) {
        const std::string path = testutil::TempPath(".old");
        ASSERT_TRUE(testutil::WriteFile(path, c.fx->bytes.data(), c.fx->bytes.size()));
        Pass p;
        void* h = QN_CreateFileParserEx1(QN_STREAM_TYPE_OLD, C(path), &Pass::Index, &Pass::Info, &p);
        ASSERT_NE(h, nullptr);
        p.handle = h;
        ASSERT_TRUE(p.WaitEnd());
        EXPECT_EQ(p.frames.size(), c.entries);
        // The check on the count above does not stop the test, so the loop is bounded by both
        // lists. For the HB file it does not run at all.
        for (size_t i = 0; i < p.frames.size() && i < c.fx->put.size(); ++i) {
            QN_INDEX_INFO index = p.index[i];
            QN_FRAME_INFO frame{};
            ASSERT_EQ(QN_GetFrameByIndex(h, &index, &frame), 0) << i;
            const Bytes& want = c.fx->put[i].payload;
            ASSERT_EQ(static_cast<size_t>(frame.streamLen), want.size()) << i;
            EXPECT_TRUE(std::equal(want.begin(), want.end(), frame.streamPointer)) << i;
        }
        QN_Destroy(h);
    }
}

}  // namespace
