/*
 * Compares the AES block cipher and the frame decryptor with results obtained independently:
 * published vectors, the openssl command line, and the OpenSSL calls in the fixtures. The cipher
 * tests drive an object through SetKey, then Encrypt or Decrypt, where the length argument carries
 * the buffer's capacity in and the byte count out. The decryptor tests make random but repeatable
 * key records, pack them into a key list, load it, then encrypt a payload under a record and ask
 * whether the object opens it. Opening needs a key for the frame's key id and a matching check
 * value, so a frame is built with one that is right or deliberately spoilt.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "Encrypt/QNAes.h"
#include "Encrypt/QNDecrypt.h"
#include "Encrypt/QNVerify.h"
#include "CipherFixtures.h"
#include "TestUtil.h"

using cipherfix::CheckValue;
using cipherfix::Evp;
using Kavro::Quarn::CQNAes;
using Kavro::Quarn::CQNDecrypt;
using Kavro::Quarn::CQNVerify;
using Kavro::Quarn::DECRYPT_PARAM;
using Kavro::Quarn::FrameInfo;

namespace {

// Reads two digits at a time, so "0a1" gives the single byte 0x0a and the odd last digit is
// dropped. A pair that does not start with a hex digit makes std::stoi throw, which fails the
// test.
std::vector<uint8_t> Hex(const std::string& s)
{
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        v.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return v;
}

std::string ToHex(const uint8_t* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// The seed alone fixes the bytes, so a failure can be repeated. The same seed also gives the same
// leading bytes for every length: Random(16, 1) is the front of Random(64, 1). Data that must
// differ therefore needs different seeds.
std::vector<uint8_t> Random(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

}  // namespace

// ---- CQNAes -------------------------------------------------------------------------------

TEST(QNAes, Fips197Vectors)
{
    const std::vector<uint8_t> pt = Hex("00112233445566778899aabbccddeeff");
    struct Case { std::string key, ct; } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
        // Appendix B
        {"2b7e151628aed2a6abf7158809cf4f3c", ""},
    };
    for (const Case& c : cases) {
        CQNAes aes;
        std::vector<uint8_t> key = Hex(c.key);
        ASSERT_TRUE(aes.SetKey(key.data(), static_cast<unsigned>(key.size())));
        std::vector<uint8_t> in = c.ct.empty() ? Hex("3243f6a8885a308d313198a2e0370734") : pt;
        const std::string expect = c.ct.empty() ? "3925841d02dc09fbdc118597196a0b32" : c.ct;
        uint8_t out[16], back[16];
        // Both lengths are set afresh for each case, because the calls read them as capacity and
        // write back the number of bytes produced.
        unsigned outLen = 16, backLen = 16;
        ASSERT_TRUE(aes.Encrypt(in.data(), 16, out, outLen));
        EXPECT_EQ(ToHex(out, 16), expect) << c.key;
        ASSERT_TRUE(aes.Decrypt(out, 16, back, backLen));
        EXPECT_EQ(std::vector<uint8_t>(back, back + 16), in);
    }
}

TEST(QNAes, MatchesOpensslEncCommand)
{
    SKIP_WITHOUT("openssl");
    const std::vector<uint8_t> data = Random(100, 3);
    const std::string path = testutil::TempPath(".bin");
    // With -nopad the command takes whole blocks only, so the file gets 96 of the 100 bytes, six
    // blocks of 16. Encrypt below is given all 100 and has to stop at the same point.
    ASSERT_TRUE(testutil::WriteFile(path, data.data(), 96));
    for (const std::string& keyHex : {std::string("00112233445566778899aabbccddeeff"),
                                     std::string("f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677"),
                                     std::string("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4")}) {
        std::vector<uint8_t> key = Hex(keyHex);
        const std::string bits = std::to_string(key.size() * 8);
        std::string out;
        ASSERT_EQ(testutil::Run("openssl enc -aes-" + bits + "-ecb -nopad -K " + keyHex + " -in " + path +
                                    " | od -An -v -tx1 | tr -d ' \\n'",
                                &out),
                  0);
        CQNAes aes;
        ASSERT_TRUE(aes.SetKey(key.data(), static_cast<unsigned>(key.size())));
        std::vector<uint8_t> src = data;
        // The 0xEE filler makes a write past the sixth block visible: byte 96 must still hold it
        // after the call.
        std::vector<uint8_t> enc(100, 0xEE);
        unsigned encLen = 100;
        ASSERT_TRUE(aes.Encrypt(src.data(), 100, enc.data(), encLen));
        EXPECT_EQ(encLen, 96u);
        EXPECT_EQ(ToHex(enc.data(), 96), out) << bits;
        EXPECT_EQ(enc[96], 0xEE);  // the tail is neither processed nor copied
    }
}

TEST(QNAes, KeyLengthRules)
{
    // The second buffer is 64 bytes long so that every length in the table, the refused ones
    // included, stays inside it.
    std::vector<uint8_t> k16 = Random(16, 1), k64 = Random(64, 2);
    struct Case { unsigned len; bool accepted; bool keepsOld; } cases[] = {
        {16, true, false}, {24, true, false}, {32, true, false},
        {20, false, false},  // even, below 64: the old key is gone
        {1, false, false},   // length 1 passes the first test
        {15, false, true}, {0, false, true}, {63, false, true}, {64, false, true},
    };
    for (const Case& c : cases) {
        CQNAes aes;
        ASSERT_TRUE(aes.SetKey(k16.data(), 16));
        EXPECT_EQ(aes.SetKey(k64.data(), c.len), c.accepted) << c.len;
        // A key is held afterwards if the new one was taken or the old one survived. Length 20 is
        // neither, so HaveKey must be false; length 15 is refused too, but leaves the 16-byte key
        // from the line above in place.
        EXPECT_EQ(aes.HaveKey(), c.accepted || c.keepsOld) << c.len;
    }
    CQNAes aes;
    EXPECT_FALSE(aes.SetKey(nullptr, 16));
    EXPECT_FALSE(aes.HaveKey());
    uint8_t buf[32] = {0};
    unsigned len = 32;
    EXPECT_FALSE(aes.Decrypt(buf, 32, buf, len));  // no key
    // A rejected length after a valid key, then a valid key again: no double release.
    ASSERT_TRUE(aes.SetKey(k16.data(), 16));
    // Both lengths are even and below 64. By the table's rule the first call drops the key, so the
    // second is refused on an object that no longer holds one, and the last call must still be
    // able to start again from there.
    EXPECT_FALSE(aes.SetKey(k16.data(), 2));
    EXPECT_FALSE(aes.SetKey(k16.data(), 4));
    EXPECT_TRUE(aes.SetKey(k16.data(), 16));
}

TEST(QNAes, PartialBlocksAndArgumentChecks)
{
    CQNAes aes;
    std::vector<uint8_t> key = Random(32, 4);
    ASSERT_TRUE(aes.SetKey(key.data(), 32));
    std::vector<uint8_t> plain = Random(40, 5);
    std::vector<uint8_t> cipher(40);
    unsigned n = 40;
    ASSERT_TRUE(aes.Encrypt(plain.data(), 40, cipher.data(), n));
    ASSERT_EQ(n, 32u);
    // Encrypt wrote two blocks, 32 bytes, and left the last 8 alone. They are carried over in the
    // clear here, so that the final comparison can cover all 40 bytes.
    std::memcpy(cipher.data() + 32, plain.data() + 32, 8);
    // The reader's way: decrypt into scratch, copy the whole blocks back.
    std::vector<uint8_t> scratch(40);
    unsigned got = 40;
    ASSERT_TRUE(aes.Decrypt(cipher.data(), 40, scratch.data(), got));
    EXPECT_EQ(got, 32u);
    std::memcpy(cipher.data(), scratch.data(), got);
    EXPECT_EQ(cipher, plain);

    // Forty bytes hold two whole blocks, so 32 bytes of room are needed and 31 is one too few for
    // either direction.
    unsigned small = 31;
    EXPECT_FALSE(aes.Encrypt(plain.data(), 40, cipher.data(), small));
    EXPECT_FALSE(aes.Decrypt(plain.data(), 40, cipher.data(), small));
    unsigned any = 40;
    EXPECT_FALSE(aes.Encrypt(plain.data(), 15, cipher.data(), any));
    EXPECT_FALSE(aes.Encrypt(nullptr, 16, cipher.data(), any));
    // The two directions differ below one block. Encrypt refuses 15 bytes, while Decrypt accepts
    // them, reports zero bytes and so needs no room in the output.
    unsigned zero = 0;
    EXPECT_TRUE(aes.Decrypt(plain.data(), 15, cipher.data(), zero));
    EXPECT_EQ(zero, 0u);
}

// Sixteen threads each set up and use an object of their own at about the same time. The results
// vector has its full size before the first thread starts and each thread writes only its own
// element, so no lock is needed; the strings are read after the joins.
TEST(QNAes, ConcurrentFirstUseGivesSameCipher)
{
    const std::vector<uint8_t> key = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const std::vector<uint8_t> pt = Hex("00112233445566778899aabbccddeeff");
    std::vector<std::string> results(16);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            CQNAes aes;
            std::vector<uint8_t> k = key, in = pt;
            uint8_t out[16];
            unsigned n = 16;
            aes.SetKey(k.data(), 32);
            for (int r = 0; r < 200; ++r)
                aes.Encrypt(in.data(), 16, out, n);
            results[t] = ToHex(out, 16);
        });
    for (auto& th : threads)
        th.join();
    for (const std::string& r : results)
        EXPECT_EQ(r, "8ea2b7ca516745bfeafc49904b496089");
}

// ---- CQNDecrypt ----------------------------------------------------------------------------

namespace {

// One key as the tests know it: the 16-byte id a frame names it by and the 32-byte AES-256 key
// itself.
struct KeyRecord {
    uint8_t id[16];
    uint8_t key[32];
};

KeyRecord MakeRecord(unsigned seed)
{
    KeyRecord r;
    std::vector<uint8_t> b = Random(48, seed);
    std::memcpy(r.id, b.data(), 16);
    std::memcpy(r.key, b.data() + 16, 32);
    // The all-zero id is the one the passphrase key answers to in a later test, so a made-up
    // record must stay clear of it. Setting one bit is enough and keeps the record repeatable.
    r.id[0] |= 1;  // never all zero
    return r;
}

// Packs each record as a byte of value 1, the id and the key: 1 + 16 + 32 = 49 bytes with nothing
// between records. The bare 49 in later tests is the length of one such record.
std::vector<uint8_t> KeyList(const std::vector<KeyRecord>& recs)
{
    std::vector<uint8_t> list;
    for (const KeyRecord& r : recs) {
        list.push_back(1);
        list.insert(list.end(), r.id, r.id + 16);
        list.insert(list.end(), r.key, r.key + 32);
    }
    return list;
}

// A frame record for a payload encrypted with AES-256 OFB under key/id.
struct EncFrame {
    FrameInfo frame;
    // OFB is a stream mode, so both have the same length and a payload of 77 bytes needs no
    // padding.
    std::vector<uint8_t> plain, cipher;
};

// The check value comes from the caller rather than being computed here, so that a test can hand
// in a wrong one. The IV is drawn with seed + 1000 to keep it different from the payload, which
// uses the seed itself. Header fields not set here stay zero.
EncFrame MakeFrame(int kind, const uint8_t* id, const uint8_t* key, size_t len, unsigned seed, uint16_t check)
{
    EncFrame f;
    std::memset(&f.frame, 0, sizeof(f.frame));
    f.frame.nEncryptType = kind;
    std::memcpy(f.frame.nB5HeadEncryptVKid, id, 16);
    std::vector<uint8_t> iv = Random(16, seed + 1000);
    std::memcpy(f.frame.nB5HeadIV, iv.data(), 16);
    f.frame.nB5HeadEncryptCrc16 = check;
    f.plain = Random(len, seed);
    f.cipher = Evp(EVP_aes_256_ofb(), key, iv.data(), f.plain);
    return f;
}

// False means either that the object refused the frame or that it produced the wrong bytes. The
// output goes to a separate buffer, which lets a test try the same frame again after changing
// keys.
bool Opens(CQNDecrypt& d, EncFrame& f)
{
    std::vector<uint8_t> out(f.cipher.size());
    int outLen = static_cast<int>(out.size());
    if (!d.Decrypt(f.frame, f.cipher.data(), static_cast<int>(f.cipher.size()), out.data(), outLen))
        return false;
    return out == f.plain;
}

}  // namespace

// One record more than the table holds: the 101st takes the place of the first. Record 1 must then
// fail to open, while records 2, 51, 100 and 101 still do.
TEST(QNDecrypt, KeyListRingOf100)
{
    std::vector<KeyRecord> recs;
    for (unsigned i = 0; i < 101; ++i)
        recs.push_back(MakeRecord(100 + i));
    std::vector<uint8_t> list = KeyList(recs);
    CQNDecrypt d;
    EXPECT_FALSE(d.HaveKey());
    ASSERT_TRUE(d.SetKey(8, list.data(), static_cast<unsigned>(list.size())));
    EXPECT_TRUE(d.HaveKey());
    for (unsigned i : {0u, 1u, 50u, 99u, 100u}) {
        EncFrame f = MakeFrame(8, recs[i].id, recs[i].key, 77, i, CheckValue(recs[i].id, recs[i].key));
        EXPECT_EQ(Opens(d, f), i != 0) << "record " << i + 1;
    }
    EXPECT_FALSE(d.SetKey(9, list.data(), static_cast<unsigned>(list.size())));
    // The length is that of one whole record, so the null pointer is what gets this call refused.
    EXPECT_FALSE(d.SetKey(8, nullptr, 49));
    EXPECT_FALSE(d.SetKey(8, list.data(), 0));
}

// The 13 bytes of the passphrase are not a 49-byte record. The object is expected to use their
// SHA-256 as the key and to file it under the all-zero id, which the frame then names.
TEST(QNDecrypt, PassphraseKeyServesZeroKeyId)
{
    const std::string pass = "correct horse";
    uint8_t key[32];
    unsigned n = 0;
    EVP_Digest(pass.data(), pass.size(), key, &n, EVP_sha256(), nullptr);
    const uint8_t zeroId[16] = {0};
    CQNDecrypt d;
    ASSERT_TRUE(d.SetKey(8, reinterpret_cast<uint8_t*>(const_cast<char*>(pass.data())), static_cast<unsigned>(pass.size())));
    EncFrame f = MakeFrame(8, zeroId, key, 1000, 1, CheckValue(zeroId, key));
    EXPECT_TRUE(Opens(d, f));
    // Same key id, wrong check value: nothing is decrypted.
    EncFrame bad = MakeFrame(8, zeroId, key, 64, 2, static_cast<uint16_t>(CheckValue(zeroId, key) ^ 1));
    EXPECT_FALSE(Opens(d, bad));
    // A key id no slot holds.
    KeyRecord other = MakeRecord(9);
    EncFrame unknown = MakeFrame(8, other.id, other.key, 64, 3, CheckValue(other.id, other.key));
    EXPECT_FALSE(Opens(d, unknown));
    // Kinds other than 8 and 9, and empty input, are refused.
    f.frame.nEncryptType = 1;
    EXPECT_FALSE(Opens(d, f));
    // The kind goes back to 8 so that the calls below are refused for their own arguments, an
    // empty input and a null output, and not for the kind.
    f.frame.nEncryptType = 8;
    int len = 0;
    uint8_t out[4];
    EXPECT_FALSE(d.Decrypt(f.frame, f.cipher.data(), 0, out, len));
    EXPECT_FALSE(d.Decrypt(f.frame, f.cipher.data(), 4, nullptr, len));
}

// The frame key travels encrypted under a second key. SetKey with an id stores that second key,
// SetKeyEx hands over the wrapped one, and a frame of kind 9 opens only if unwrapping gave the
// right 32 bytes. The steps run once for each wrapping mode, type 0 with OFB and type 1 with CBC.
TEST(QNDecrypt, WrappedKeysUnwrapByIdOrUserKey)
{
    const KeyRecord frameKey = MakeRecord(21);
    const std::vector<uint8_t> kek = Random(32, 22), otherKek = Random(32, 23);
    const std::vector<uint8_t> kekId = {'v', 'k', 'e', 'k', '-', '1'};
    const std::vector<uint8_t> wrapIv = Random(16, 24);
    const std::vector<uint8_t> vek(frameKey.key, frameKey.key + 32);
    struct Case { int decryptType; std::vector<uint8_t> wrapped; } cases[] = {
        {0, Evp(EVP_aes_256_ofb(), kek.data(), wrapIv.data(), vek)},
        {1, Evp(EVP_aes_256_cbc(), kek.data(), wrapIv.data(), vek)},
    };
    for (Case& c : cases) {
        CQNDecrypt d;
        std::vector<uint8_t> k = kek, id = kekId, ok2 = otherKek;
        ASSERT_TRUE(d.SetKey(k.data(), 32, id.data(), static_cast<unsigned>(id.size())));
        DECRYPT_PARAM p;
        std::memset(&p, 0, sizeof(p));
        p.pVek = c.wrapped.data();
        // Holds for both modes: OFB keeps the length, and 32 bytes are two whole CBC blocks with
        // padding turned off.
        p.nVekLen = 32;
        std::memcpy(p.VekId, frameKey.id, 16);
        p.nDecryptType = c.decryptType;
        p.pVkekId = id.data();
        p.nVkekIdLen = static_cast<int>(id.size());
        std::memcpy(p.VkekIV, wrapIv.data(), 16);
        ASSERT_TRUE(d.SetKeyEx(&p));
        EncFrame f = MakeFrame(9, frameKey.id, frameKey.key, 300, 25, CheckValue(frameKey.id, frameKey.key));
        EXPECT_TRUE(Opens(d, f)) << c.decryptType;
        // A kind other than 0 or 1 is ignored: type-9 decryption keeps working.
        EXPECT_FALSE(d.SetVkekType(2));
        EXPECT_TRUE(Opens(d, f)) << c.decryptType;
        // Kind 1 takes the user key, the last one given: a different key fails the check.
        ASSERT_TRUE(d.SetKey(ok2.data(), 32, nullptr, 0));
        // This number is a different choice from nDecryptType. That one selects OFB or CBC, this
        // one selects which stored key does the unwrapping.
        EXPECT_TRUE(d.SetVkekType(1));
        EXPECT_FALSE(Opens(d, f));
        // The right user key comes back without another SetKeyEx, and the frame must open again.
        // The wrapped key therefore has to be kept through a failed attempt.
        ASSERT_TRUE(d.SetKey(k.data(), 32, nullptr, 0));
        EXPECT_TRUE(Opens(d, f));
    }
    CQNDecrypt d;
    DECRYPT_PARAM p;
    std::memset(&p, 0, sizeof(p));
    uint8_t buf[32] = {1};
    p.pVek = buf;
    p.nVekLen = 32;
    std::memset(p.VekId, 1, 16);
    EXPECT_FALSE(d.SetKeyEx(&p));  // all-zero IV
    EXPECT_FALSE(d.HaveKey());
    EXPECT_FALSE(d.SetKey(nullptr, 32u, nullptr, 0u));
    // The buffer holds 32 bytes, so a length of 65 has to be turned down before anything is
    // copied.
    EXPECT_FALSE(d.SetKey(buf, 65u, nullptr, 0u));
}

// The caller's single key takes one of 100 slots and 120 stream keys follow. They must go round
// among the other slots: the caller's key still opens its frame, and so does the newest stream
// key.
TEST(QNDecrypt, StreamKeysNeverEvictCallerKeys)
{
    const KeyRecord caller = MakeRecord(31);
    std::vector<uint8_t> callerList = KeyList({caller});
    std::vector<KeyRecord> streamRecs;
    for (unsigned i = 0; i < 120; ++i)
        streamRecs.push_back(MakeRecord(500 + i));
    std::vector<uint8_t> streamList = KeyList(streamRecs);
    CQNDecrypt d;
    ASSERT_TRUE(d.SetKey(8, callerList.data(), static_cast<unsigned>(callerList.size())));
    ASSERT_TRUE(d.SetStreamKeyList(streamList.data(), static_cast<unsigned>(streamList.size())));
    EncFrame f = MakeFrame(8, caller.id, caller.key, 50, 1, CheckValue(caller.id, caller.key));
    EXPECT_TRUE(Opens(d, f));
    const KeyRecord& last = streamRecs.back();
    EncFrame g = MakeFrame(8, last.id, last.key, 50, 2, CheckValue(last.id, last.key));
    EXPECT_TRUE(Opens(d, g));
    // With all 100 slots holding caller keys, stream keys are refused and change nothing.
    std::vector<KeyRecord> full;
    for (unsigned i = 0; i < 100; ++i)
        full.push_back(MakeRecord(900 + i));
    std::vector<uint8_t> fullList = KeyList(full);
    CQNDecrypt e;
    ASSERT_TRUE(e.SetKey(8, fullList.data(), static_cast<unsigned>(fullList.size())));
    // Just one record is offered, and with no slot free of caller keys even that is refused.
    EXPECT_FALSE(e.SetStreamKeyList(streamList.data(), 49));
    for (unsigned i : {0u, 57u, 99u}) {
        EncFrame h = MakeFrame(8, full[i].id, full[i].key, 50, 3, CheckValue(full[i].id, full[i].key));
        EXPECT_TRUE(Opens(e, h)) << i;
    }
}

TEST(QNDecrypt, KeysAreWipedWhenTheTablesGo)
{
    // The object lives in storage of our own, so the bytes can be read after its destructor ran.
    alignas(CQNDecrypt) static unsigned char storage[sizeof(CQNDecrypt)];
    const KeyRecord rec = MakeRecord(77);
    std::vector<uint8_t> list = KeyList({rec});
    std::vector<uint8_t> kek = Random(32, 78);
    CQNDecrypt* d = new (storage) CQNDecrypt();
    ASSERT_TRUE(d->SetKey(8, list.data(), static_cast<unsigned>(list.size())));
    // The first 8 bytes of the list serve merely as some id for the second key.
    ASSERT_TRUE(d->SetKey(kek.data(), 32, list.data(), 8));
    auto contains = [](const std::vector<uint8_t>& needle) {
        return std::search(storage, storage + sizeof(storage), needle.begin(), needle.end()) != storage + sizeof(storage);
    };
    // These two checks give the later ones their meaning. They show that the keys lie inside the
    // object's own bytes, where the search can see them; a key kept on the heap would never be
    // found and its absence would prove nothing.
    ASSERT_TRUE(contains(std::vector<uint8_t>(rec.key, rec.key + 32)));
    ASSERT_TRUE(contains(kek));
    // Placement new needs an explicit destructor call. The static array outlives the object, so
    // there is nothing to free.
    d->~CQNDecrypt();
    EXPECT_FALSE(contains(std::vector<uint8_t>(rec.key, rec.key + 32)));
    EXPECT_FALSE(contains(kek));
}
