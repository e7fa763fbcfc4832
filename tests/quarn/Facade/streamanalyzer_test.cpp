// The stream facade with a recording reader: key intake and hand-over, parameters before
// any data, reader creation and its failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Quarn/StreamAnalyzer.h"

using Kavro::Quarn::CLogicData;
using Kavro::Quarn::CStreamAnalyzer;
using Kavro::Quarn::ExtKVAVIFrameInfo;
using Kavro::Quarn::FrameInfo;
using Kavro::Quarn::IFrameCallBack;
using Kavro::Quarn::IStreamAnalzyer;

namespace {

using Bytes = std::vector<uint8_t>;

// What the reader saw of one SetExtInfo call, with the bytes behind a key block.
struct KeyCall {
    // Kinds 9 to 13 fill the key fields and leave data empty; other kinds fill only data.
    unsigned kind;
    Bytes data;  // kinds 1 and 8
    Bytes key, keyId;
    int keyLen = 0, keyIdLen = 0;
    bool publicKey = false;
    // One byte of the public key is enough to tell the facade's copy from a caller's buffer that
    // was cleared after the call.
    uint8_t publicX0 = 0;
};

// Kept outside the reader, because the facade may delete a reader before the test looks at the
// counts. Tests declare it before the facade: locals are destroyed in reverse order, and a
// reader's destructor still writes here.
struct Record {
    int created = 0;
    int destroyed = 0;
    int parses = 0;
    int flushes = 0;
    std::vector<KeyCall> keys;
    std::vector<std::pair<std::string, long>> params;
    fQNInfoCallback callback = nullptr;
    void* callbackUser = nullptr;
};

// Stands in for a real format reader. It decodes nothing, notes each call in the shared Record and
// gives fixed answers, so a test sees just what the facade passes on and when.
class RecordingReader : public IStreamAnalzyer {
public:
    RecordingReader(Record& r, int type, int initResult) : m_r(r), m_type(type), m_initResult(initResult)
    {
        ++m_r.created;
    }
    ~RecordingReader() override { ++m_r.destroyed; }
    int Init() override { return m_initResult; }
    int GetType() override { return m_type; }
    int ParseData(CLogicData* data, IFrameCallBack* cb) override
    {
        // The parse count becomes the sequence number of the single frame sent, so a dequeued
        // frame tells which parse made it.
        ++m_r.parses;
        FrameInfo f;
        std::memset(&f, 0, sizeof(f));
        f.frameType = QN_FRAME_TYPE_AUDIO;
        f.frameSeq = m_r.parses;
        f.streamType = m_type;
        cb->OnFrame(&f, nullptr, nullptr);
        // Moving the index to the end reports the whole input as used, so nothing is carried over
        // to the next parse.
        data->SetCurParseIndex(data->Size());
        return 0;
    }
    int FlushBuffer(CLogicData*, IFrameCallBack*) override
    {
        ++m_r.flushes;
        return 0;
    }
    int SetExtInfo(unsigned int type, unsigned char* data, int length) override
    {
        KeyCall c;
        c.kind = type;
        // For these kinds the data pointer leads to a QN_DECRYPT_PARAM and not to raw key bytes,
        // which is why the bytes behind its pointers are copied here. The record then does not
        // depend on how long the facade keeps the block.
        if (type >= 9 && type <= 13) {
            EXPECT_EQ(length, 64);
            const QN_DECRYPT_PARAM* p = reinterpret_cast<const QN_DECRYPT_PARAM*>(data);
            c.keyLen = p->nKeyLen;
            c.keyIdLen = p->nKeyIdLen;
            if (p->pKey != nullptr && p->nKeyLen > 0) c.key.assign(p->pKey, p->pKey + p->nKeyLen);
            if (p->pKeyId != nullptr && p->nKeyIdLen > 0) c.keyId.assign(p->pKeyId, p->pKeyId + p->nKeyIdLen);
            c.publicKey = p->bSetPublicKey && p->pPublicKey != nullptr;
            if (c.publicKey) c.publicX0 = p->pPublicKey->x[0];
        } else {
            c.data.assign(data, data + length);
        }
        m_r.keys.push_back(c);
        return 0;
    }
    int SetParam(const char* key, long value) override
    {
        m_r.params.emplace_back(key, value);
        return 0;
    }
    int GetParam(const char* key, long& value) override
    {
        // Answering the length of the name proves that the name itself arrived: "rtp_frame_rate"
        // gives 14.
        value = static_cast<long>(std::strlen(key));
        return 0;
    }
    void SetInfoProcCallback(fQNInfoCallback cb, void* user) override
    {
        m_r.callback = cb;
        m_r.callbackUser = user;
    }

private:
    Record& m_r;
    int m_type;
    int m_initResult;
};

// A facade whose factory makes recording readers (none for type 99).
class TestFacade : public CStreamAnalyzer {
public:
    explicit TestFacade(Record& r, int initResult = 0) : CStreamAnalyzer(1 << 20), m_r(r), m_initResult(initResult) {}

protected:
    IStreamAnalzyer* CreateReader(unsigned type) override
    {
        // No reader for type 99 plays the part of a known but unsupported format.
        if (type == 99) return nullptr;
        // The facade takes over the new object; the destroyed count shows when it lets go of it.
        return new RecordingReader(m_r, static_cast<int>(type), m_initResult);
    }

private:
    Record& m_r;
    int m_initResult;
};

// Never needs to run; only its address is compared.
void InfoCallback(int, char*, int, void*) {}

int Parse(CStreamAnalyzer& s, Bytes data)
{
    // Growing the outer vector moves the inner ones, but a moved vector keeps its heap block, so
    // pointers handed to the facade earlier remain valid.
    static std::vector<Bytes> keep;  // pieces stay alive as the caller's would
    keep.push_back(std::move(data));
    return s.ParseData(keep.back().data(), static_cast<int>(keep.back().size()));
}

// Only stores the caller's pointers and lengths, without checking them, so the refusal cases can
// build blocks with a null key or a length of -1. The public key fields stay zero.
QN_DECRYPT_PARAM Block(uint8_t* key, int keyLen, uint8_t* id, int idLen)
{
    QN_DECRYPT_PARAM p;
    std::memset(&p, 0, sizeof(p));
    p.pKey = key;
    p.nKeyLen = keyLen;
    p.pKeyId = id;
    p.nKeyIdLen = idLen;
    return p;
}

}  // namespace

// Keys keep their own kind, wait in order, are handed over one by one at the next
// parse, and a refused key does not disturb those already waiting.
TEST(StreamFacadeKeys, PendingKeysKeepKindOrderAndSurviveARefusal)
{
    Record r;
    TestFacade s(r);
    ASSERT_EQ(s.InitEx(QN_STREAM_TYPE_KVSTD), 0);
    Bytes aes(16, 0xA1), rec1(49, 0x01), rec2(49, 0x02);
    // Both 49-byte records now start with 1, the same first byte the facade writes when it builds
    // such a record from a key block. The rest still differs, 0x01 against 0x02, so their order
    // can be checked.
    rec2[0] = 1;
    EXPECT_EQ(s.SetExtInfo(1, aes.data(), 16), 0);
    EXPECT_EQ(s.SetExtInfo(8, rec1.data(), 49), 0);
    EXPECT_EQ(s.SetExtInfo(8, rec2.data(), 49), 0);
    // Refusals: unknown kind, empty or null key.
    EXPECT_EQ(s.SetExtInfo(5, aes.data(), 16), QN_ERROR_PARAMETER);
    EXPECT_EQ(s.SetExtInfo(1, aes.data(), 0), QN_ERROR_PARAMETER);
    EXPECT_EQ(s.SetExtInfo(8, nullptr, 49), QN_ERROR_PARAMETER);
    // Six calls, three accepted: the plain key and both records. Records of kind 8 queue up beside
    // each other, unlike plain keys, where a newer one takes the place of the waiting one.
    EXPECT_EQ(s.PendingKeyCount(), 3u);
    // The facade holds its own copies.
    const Bytes aesCopy = aes, rec1Copy = rec1;
    // Wiping the caller's buffers before the parse makes a stored pointer show up as zeros in the
    // comparison below.
    std::fill(aes.begin(), aes.end(), 0);
    std::fill(rec1.begin(), rec1.end(), 0);

    ASSERT_EQ(Parse(s, Bytes(8, 0)), 0);
    ASSERT_EQ(r.keys.size(), 3u);
    EXPECT_EQ(r.keys[0].kind, 1u);
    EXPECT_EQ(r.keys[0].data, aesCopy);
    EXPECT_EQ(r.keys[1].kind, 8u);
    EXPECT_EQ(r.keys[1].data, rec1Copy);
    EXPECT_EQ(r.keys[2].kind, 8u);
    EXPECT_EQ(r.keys[2].data, rec2);
    EXPECT_EQ(s.PendingKeyCount(), 0u);
    ASSERT_EQ(Parse(s, Bytes(8, 0)), 0);
    EXPECT_EQ(r.keys.size(), 3u);  // handed over once

    // A newer plain key replaces one still waiting; keys given with a reader in place
    // wait for the next parse or flush.
    Bytes k1(16, 1), k2(16, 2);
    EXPECT_EQ(s.SetExtInfo(1, k1.data(), 16), 0);
    EXPECT_EQ(s.SetExtInfo(1, k2.data(), 16), 0);
    EXPECT_EQ(r.keys.size(), 3u);
    // A flush can deliver keys here because the earlier parse left a reader in place. Of k1 and k2
    // only k2 arrives, so the total goes from 3 to 4.
    EXPECT_EQ(s.FlushBuffer(), 0);
    ASSERT_EQ(r.keys.size(), 4u);
    EXPECT_EQ(r.keys[3].data, k2);
}

TEST(StreamFacadeKeys, KeyBlocksAreCopiedAndTheLastTenWait)
{
    Record r;
    TestFacade s(r);
    ASSERT_EQ(s.InitEx(QN_STREAM_TYPE_KVSTD), 0);
    // Eleven national-cipher blocks: the oldest is dropped.
    for (int i = 1; i <= 11; ++i) {
        // Both buffers and the block die at the end of each round, so the facade has to copy the
        // bytes behind the pointers and not just the block. Key i is filled with i and its id with
        // 0x40 + i, which makes each one recognisable.
        Bytes key(16, static_cast<uint8_t>(i)), id(20, static_cast<uint8_t>(0x40 + i));
        QN_DECRYPT_PARAM p = Block(key.data(), 16, id.data(), 20);
        ASSERT_EQ(s.SetParamEx(QN_PARAM_DECRYPT_GM_SM1_ECB, &p, 64), 0) << i;
    }
    // An AES-256 block of the second scheme with a public key, among them.
    Bytes key4(64, 0x99);
    QN_PUBLICKEY_PARAM pub;
    std::memset(&pub, 0x5C, sizeof(pub));
    QN_DECRYPT_PARAM p4 = Block(key4.data(), 64, nullptr, 0);
    p4.bSetPublicKey = true;
    p4.pPublicKey = &pub;
    EXPECT_EQ(s.SetParamEx(QN_PARAM_DECRYPT_AES256_GDPR2, &p4, 64), 0);
    // Cleared before the parse, so the 0x5C seen by the reader must come from a copy of the public
    // key.
    std::memset(&pub, 0, sizeof(pub));

    ASSERT_EQ(Parse(s, Bytes(4, 0)), 0);
    ASSERT_EQ(r.keys.size(), 10u);
    // Twelve blocks were given and ten may wait, so the first two are gone. Index 0 holds block 3
    // with id bytes 0x43, index 8 holds block 11 with 0x4B, and the AES-256 block comes last.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(r.keys[i].kind, static_cast<unsigned>(QN_ENCRYPT_SM1_ECB));
        EXPECT_EQ(r.keys[i].key, Bytes(16, static_cast<uint8_t>(i + 3))) << i;
        EXPECT_EQ(r.keys[i].keyId, Bytes(20, static_cast<uint8_t>(0x43 + i))) << i;
    }
    EXPECT_EQ(r.keys[9].kind, static_cast<unsigned>(QN_ENCRYPT_AES256_GDPR2));
    EXPECT_EQ(r.keys[9].key, key4);
    EXPECT_TRUE(r.keys[9].publicKey);
    EXPECT_EQ(r.keys[9].publicX0, 0x5C);
}

TEST(StreamFacadeKeys, BlockKindsAndRefusals)
{
    Record r;
    TestFacade s(r);
    ASSERT_EQ(s.InitEx(QN_STREAM_TYPE_KVSTD), 0);
    uint8_t key[64], id[32];
    // Key bytes run from 1 to 64 and id bytes from 0x80 to 0x9F. No byte is zero and no two are
    // alike, so padding, cutting or a shifted copy shows in the comparison.
    for (int i = 0; i < 64; ++i) key[i] = static_cast<uint8_t>(i + 1);
    for (int i = 0; i < 32; ++i) id[i] = static_cast<uint8_t>(0x80 + i);

    // Each row breaks one rule of its type: a missing key or id, a zero or negative length, or a
    // length just over the limit (64 for the second AES-256 scheme, 16 and 20 for the national
    // ciphers). The last two rows use 1 and 9, which are not block types here, although 1 is a
    // valid kind for SetExtInfo: the two calls number their kinds differently.
    struct Bad {
        unsigned type;
        QN_DECRYPT_PARAM p;
    } bad[] = {
        {QN_PARAM_DECRYPT_AES, Block(nullptr, 16, nullptr, 0)},
        {QN_PARAM_DECRYPT_AES, Block(key, 0, nullptr, 0)},
        {QN_PARAM_DECRYPT_AES256, Block(key, 32, nullptr, 16)},
        {QN_PARAM_DECRYPT_AES256, Block(key, 32, id, 0)},
        {QN_PARAM_DECRYPT_AES256, Block(key, 0, id, 16)},
        {QN_PARAM_DECRYPT_AES256_GDPR2, Block(key, 65, nullptr, 0)},
        {QN_PARAM_DECRYPT_AES256_GDPR2, Block(key, -1, nullptr, 0)},
        {QN_PARAM_DECRYPT_AES256_GDPR2, Block(nullptr, 16, nullptr, 0)},
        {QN_PARAM_DECRYPT_GM_SM4_OFB, Block(key, 17, id, 20)},
        {QN_PARAM_DECRYPT_GM_SM4_OFB, Block(key, 16, id, 21)},
        {QN_PARAM_DECRYPT_GM_SM4_OFB, Block(key, 16, nullptr, 20)},
        {1, Block(key, 16, id, 16)},
        {9, Block(key, 16, id, 16)},
    };
    for (Bad& b : bad) {
        EXPECT_EQ(s.SetParamEx(b.type, &b.p, 64), QN_ERROR_PARAMETER) << b.type;
    }
    // The block itself is good, so the refusals can only come from the size of 0 and the null
    // pointer.
    QN_DECRYPT_PARAM ok = Block(key, 16, id, 16);
    EXPECT_EQ(s.SetParamEx(QN_PARAM_DECRYPT_AES, &ok, 0), QN_ERROR_PARAMETER);
    EXPECT_EQ(s.SetParamEx(QN_PARAM_DECRYPT_AES, nullptr, 64), QN_ERROR_PARAMETER);
    // A refused block must leave nothing behind, or the count of six keys further down would be
    // off.
    EXPECT_EQ(s.PendingKeyCount(), 0u);

    // Type 2 gives a plain key, type 3 one 49-byte record (ids beyond 16 bytes and keys
    // beyond 32 cut, shorter ones padded with zeros), types 5 to 8 the kinds 10 to 13.
    QN_DECRYPT_PARAM p2 = Block(key, 16, nullptr, 0);
    // The key is 8 bytes too long and the id 12 bytes too short, so one block covers both cutting
    // and padding.
    QN_DECRYPT_PARAM p3 = Block(key, 40, id, 4);
    EXPECT_EQ(s.SetParamEx(QN_PARAM_DECRYPT_AES, &p2, 64), 0);
    EXPECT_EQ(s.SetParamEx(QN_PARAM_DECRYPT_AES256, &p3, 64), 0);
    // The kind is the type plus 5, so type 5 arrives as kind 10 and type 8 as kind 13.
    for (unsigned t = 5; t <= 8; ++t) {
        QN_DECRYPT_PARAM p = Block(key, 16, id, 20);
        EXPECT_EQ(s.SetParamEx(t, &p, 64), 0);
    }
    ASSERT_EQ(Parse(s, Bytes(4, 0)), 0);
    ASSERT_EQ(r.keys.size(), 6u);
    EXPECT_EQ(r.keys[0].kind, 1u);
    EXPECT_EQ(r.keys[0].data, Bytes(key, key + 16));
    EXPECT_EQ(r.keys[1].kind, 8u);
    // Layout of the record: byte 0 is 1, bytes 1 to 16 the id, bytes 17 to 48 the key. Here the id
    // fills bytes 1 to 4, bytes 5 to 16 stay zero, and the key's first 32 of 40 bytes take the
    // rest.
    Bytes record(49, 0);
    record[0] = 1;
    std::memcpy(&record[1], id, 4);
    std::memcpy(&record[17], key, 32);
    EXPECT_EQ(r.keys[1].data, record);
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(r.keys[2 + i].kind, 10 + i);
        EXPECT_EQ(r.keys[2 + i].keyIdLen, 20);
    }
}

// A reader made for a parameter call is kept for the data that follows, gets the
// information callback set before, and parameters reach it; without a format no
// parameter is taken and the reason is answered.
TEST(StreamFacadeParams, ParametersBeforeDataKeepTheReader)
{
    {
        Record r;
        TestFacade s(r);
        ASSERT_EQ(s.InitEx(QN_STREAM_TYPE_RTP), 0);
        int user = 0;
        // No reader exists yet, so the facade has to remember the callback and its user pointer
        // until it makes one.
        EXPECT_EQ(s.SetInfoProcCallback(&InfoCallback, &user), 0);
        // This call makes the reader, as the type is known from InitEx although no data has come.
        EXPECT_EQ(s.SetParam("rtp_payload_type", 96), 0);
        long value = 0;
        EXPECT_EQ(s.GetParam("rtp_frame_rate", value), 0);
        EXPECT_EQ(value, 14);
        ASSERT_EQ(Parse(s, Bytes(12, 0x80)), 0);
        // Still one: the parse used the reader that already had the payload type. A second reader
        // would have started without it.
        EXPECT_EQ(r.created, 1);
        EXPECT_EQ(r.parses, 1);
        ASSERT_EQ(r.params.size(), 1u);
        EXPECT_EQ(r.params[0].first, "rtp_payload_type");
        EXPECT_EQ(r.params[0].second, 96);
        EXPECT_EQ(r.callback, &InfoCallback);
        EXPECT_EQ(r.callbackUser, &user);
    }
    {
        Record r;
        TestFacade s(r);
        // Started without a stream type and without data, the facade has nothing to choose a
        // reader by.
        ASSERT_EQ(s.Init(), 0);
        EXPECT_EQ(s.SetParam("rtp_payload_type", 96), QN_ERROR_UNGET_STREAM_TYPE);
        // The 5 is there to show that a failed GetParam leaves the caller's value alone.
        long value = 5;
        EXPECT_EQ(s.GetParam("rtp_payload_type", value), QN_ERROR_UNGET_STREAM_TYPE);
        EXPECT_EQ(value, 5);
        EXPECT_EQ(s.GetLastError(), QN_ERROR_UNGET_STREAM_TYPE);
        EXPECT_EQ(r.created, 0);
    }
    {
        Record r;
        TestFacade s(r);
        // InitEx accepts a type that has no reader; the failure shows only when a reader is
        // needed, and the type stays set after it.
        ASSERT_EQ(s.InitEx(99), 0);
        EXPECT_EQ(s.SetParam("x", 1), QN_ERROR_STREAM_NOSUPPORT);
        EXPECT_EQ(Parse(s, Bytes(4, 0)), QN_ERROR_STREAM_NOSUPPORT);
        EXPECT_EQ(s.GetLastError(), QN_ERROR_STREAM_NOSUPPORT);
        EXPECT_EQ(s.GetStreamType(), 99);
    }
}

TEST(StreamFacade, InformationCallbackReachesTheReader)
{
    Record r;
    TestFacade s(r);
    ASSERT_EQ(s.InitEx(QN_STREAM_TYPE_KVSTD), 0);
    int user = 0, other = 0;
    EXPECT_EQ(s.SetInfoProcCallback(&InfoCallback, &user), 0);
    ASSERT_EQ(Parse(s, Bytes(4, 0)), 0);
    EXPECT_EQ(r.callback, &InfoCallback);
    EXPECT_EQ(r.callbackUser, &user);
    // A null callback is a real setting and replaces the earlier one. The new user pointer goes
    // with it, which the second check confirms.
    EXPECT_EQ(s.SetInfoProcCallback(nullptr, &other), 0);  // forwarded to the existing reader
    EXPECT_EQ(r.callback, nullptr);
    EXPECT_EQ(r.callbackUser, &other);
}

TEST(StreamFacade, ReaderThatFailsToStartIsDeletedAndRetried)
{
    Record r;
    TestFacade s(r, /*initResult=*/6);
    ASSERT_EQ(s.InitEx(QN_STREAM_TYPE_KVSTD), 0);
    // A flush does not make a reader. The created count of 2 after the two parses below bears this
    // out.
    EXPECT_EQ(s.FlushBuffer(), QN_ERROR_UNGET_STREAM_TYPE);
    EXPECT_EQ(Parse(s, Bytes(10, 1)), QN_ERROR_SYSTEM_OUT_OF_MEMORY);
    EXPECT_EQ(Parse(s, Bytes(10, 2)), QN_ERROR_SYSTEM_OUT_OF_MEMORY);
    // Each parse made a new reader, saw its Init fail and deleted it, so one failure does not stop
    // a later attempt and no half-started reader is kept.
    EXPECT_EQ(r.created, 2);
    EXPECT_EQ(r.destroyed, 2);
    // The input of the refused calls is kept.
    unsigned char* rest = nullptr;
    int restLen = 0;
    ASSERT_EQ(s.GetRemainData(&rest, &restLen), 0);
    // Two refused parses of 10 bytes each add up to 20, in the order given: the first byte is from
    // the first call, the last from the second.
    ASSERT_EQ(restLen, 20);
    EXPECT_EQ(rest[0], 1);
    EXPECT_EQ(rest[19], 2);
}

TEST(StreamFacade, FramesOfOneParseAreDroppedByTheNext)
{
    Record r;
    TestFacade s(r);
    ASSERT_EQ(s.InitEx(QN_STREAM_TYPE_KVSTD), 0);
    ASSERT_EQ(Parse(s, Bytes(4, 0)), 0);
    ASSERT_EQ(Parse(s, Bytes(4, 0)), 0);
    FrameInfo f;
    ExtKVAVIFrameInfo e;
    ASSERT_EQ(s.GetOneFrame(&f, &e), 0);
    // The reader numbers frames by parse, so 2 means the unread frame of the first parse was
    // dropped when the second began.
    EXPECT_EQ(+f.frameSeq, 2);
    EXPECT_EQ(s.GetOneFrame(&f, &e), QN_ERROR_LIST_EMPTY);
    // ClearBuffer drops queued frames and kept input; the reader stays.
    ASSERT_EQ(Parse(s, Bytes(4, 0)), 0);
    EXPECT_EQ(s.ClearBuffer(), 0);
    EXPECT_EQ(s.GetOneFrame(&f, &e), QN_ERROR_LIST_EMPTY);
    // Three parses and a ClearBuffer were all served by the same reader.
    EXPECT_EQ(r.created, 1);
}
