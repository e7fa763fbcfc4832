// The muxer's AES: FIPS-197 example vectors, agreement with the openssl command line over
// multi-block data, and the key and length rules of the cipher interface.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "tool/Aes.h"

using Kavro::Borlet::CAes;

namespace {

// Takes two digits at a time. A single digit left at the end is ignored, and std::stoi throws if a
// pair does not start with a hex digit.
std::vector<uint8_t> Hex(const std::string& h) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const uint8_t* p, size_t n) {
    std::string s;
    // Two digits and the terminating zero that snprintf writes.
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

TEST(BLAes, Fips197AppendixC) {
    const std::string plain = "00112233445566778899aabbccddeeff";
    struct Vector {
        const char* key;
        const char* cipher;
    };
    const Vector vectors[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Vector& v : vectors) {
        std::vector<uint8_t> key = Hex(v.key);
        CAes aes;
        ASSERT_TRUE(aes.SetKey(key.data(), static_cast<uint32_t>(key.size())));
        std::vector<uint8_t> block = Hex(plain);
        // The length argument works both ways: it goes in as the room in the destination and comes
        // out as the bytes written. That is why it is set again before Decrypt.
        uint32_t len = 16;
        ASSERT_TRUE(aes.Encrypt(block.data(), 16, block.data(), len));  // in place
        EXPECT_EQ(len, 16u);
        EXPECT_EQ(ToHex(block.data(), 16), v.cipher) << key.size() * 8;
        std::vector<uint8_t> back(16);
        len = 16;
        // Decrypts into a separate buffer, so the match with the plain text cannot come from bytes
        // left over in block.
        ASSERT_TRUE(aes.Decrypt(block.data(), 16, back.data(), len));
        EXPECT_EQ(ToHex(back.data(), 16), plain);
    }
}

TEST(BLAes, AgreesWithOpensslEcb) {
    SKIP_WITHOUT("openssl");
    // A fixed seed gives the same keys and data on every run, so a failure can be repeated.
    std::mt19937 rng(197);
    for (int bits : {128, 192, 256}) {
        std::vector<uint8_t> key(static_cast<size_t>(bits / 8));
        for (auto& b : key) b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> data(16 * 37);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        const std::string in = testutil::TempPath(".bin");
        const std::string out = testutil::TempPath(".enc");
        ASSERT_TRUE(testutil::WriteFile(in, data.data(), data.size()));
        // ECB needs no IV and treats each block on its own, which is what CAes is compared with
        // here. Without -nopad openssl would add a whole padding block, giving 608 bytes for the
        // 592 of input.
        const std::string cmd = "openssl enc -aes-" + std::to_string(bits) + "-ecb -nopad -K " +
                                ToHex(key.data(), key.size()) + " -in " + in + " -out " + out;
        ASSERT_EQ(testutil::Run(cmd), 0) << cmd;
        const std::vector<uint8_t> expect = testutil::ReadFile(out);
        ASSERT_EQ(expect.size(), data.size());

        CAes aes;
        ASSERT_TRUE(aes.SetKey(key.data(), static_cast<uint32_t>(key.size())));
        // Five bytes longer than the expected output and filled with a marker, so a write past the
        // last whole block shows up in the loop at the end.
        std::vector<uint8_t> mine(data.size() + 5, 0xAB);
        uint32_t len = static_cast<uint32_t>(mine.size());
        std::vector<uint8_t> src = data;
        src.insert(src.end(), {1, 2, 3, 4, 5});  // a partial block at the end stays out
        ASSERT_TRUE(aes.Encrypt(src.data(), static_cast<uint32_t>(src.size()), mine.data(), len));
        EXPECT_EQ(len, data.size());
        // Only the length of expect is compared; the marker bytes in mine lie beyond it.
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), mine.begin())) << bits;
        for (size_t i = data.size(); i < mine.size(); ++i) EXPECT_EQ(mine[i], 0xAB) << "partial block copied";
    }
}

TEST(BLAes, LengthRules) {
    uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    CAes aes;
    uint8_t buf[32] = {};
    uint32_t len = sizeof buf;
    EXPECT_FALSE(aes.HaveKey());
    EXPECT_FALSE(aes.Encrypt(buf, 16, buf, len)) << "no key";

    ASSERT_TRUE(aes.SetKey(key, 16));
    len = sizeof buf;
    // The length is rounded down to whole blocks, so 20 bytes give 16.
    EXPECT_TRUE(aes.Encrypt(buf, 20, buf, len));
    EXPECT_EQ(len, 16u);
    len = sizeof buf;
    // Encrypt refuses input shorter than one block, whereas Decrypt below accepts 10 bytes and
    // reports 0 written. A caller cannot treat the two alike.
    EXPECT_FALSE(aes.Encrypt(buf, 15, buf, len));
    len = 15;
    EXPECT_FALSE(aes.Encrypt(buf, 16, buf, len)) << "destination too small";
    EXPECT_FALSE(aes.Encrypt(nullptr, 16, buf, len));
    len = sizeof buf;
    EXPECT_TRUE(aes.Decrypt(buf, 10, buf, len));
    EXPECT_EQ(len, 0u);

    // A copy at another address, so the repeated call passes equal bytes but not the same pointer.
    uint8_t twice[16];
    std::memcpy(twice, key, 16);
    EXPECT_TRUE(aes.SetKey(twice, 16)) << "the same key again";
    EXPECT_TRUE(aes.HaveKey());

    struct Case {
        uint32_t len;
        bool answer;
        bool keyAfter;
    };
    // As long as the largest length tried below, so no case can read past the array.
    uint8_t big[64] = {};
    // A refused length does not always leave the object as it was. After 7, 0, 64 or 33 the
    // earlier key stays in place, but 8 is refused and the key is gone as well. A length of 24
    // replaces the 16-byte key.
    for (const Case& c : {Case{7, false, true}, Case{0, false, true}, Case{64, false, true}, Case{33, false, true},
                          Case{8, false, false}, Case{24, true, true}}) {
        // A fresh object for each case, since one that loses its key would spoil the cases after
        // it.
        CAes a;
        ASSERT_TRUE(a.SetKey(key, 16));
        EXPECT_EQ(a.SetKey(big, c.len), c.answer) << c.len;
        EXPECT_EQ(a.HaveKey(), c.keyAfter) << c.len;
    }
    CAes a;
    EXPECT_FALSE(a.SetKey(nullptr, 16));
    EXPECT_FALSE(a.SetKey(key, 1)) << "one byte is taken as a length AES does not have";
}

TEST(BLAes, KeyCopyWipedOnDestruction) {
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(0xC0 + i);
    // The test owns the memory, so the bytes can still be examined after the object's lifetime has
    // ended. The array needs the alignment of CAes for the placement new.
    alignas(CAes) unsigned char storage[sizeof(CAes)];
    CAes* aes = new (storage) CAes;
    ASSERT_TRUE(aes->SetKey(key, 32));
    // Looks for the first eight key bytes at every offset, so it does not depend on the layout of
    // CAes. It sees only the object's own bytes, not memory the object might point to, which is
    // why the key must be found once before destruction.
    auto holdsKey = [&] {
        for (size_t i = 0; i + 8 <= sizeof storage; ++i)
            if (std::memcmp(storage + i, key, 8) == 0) return true;
        return false;
    };
    EXPECT_TRUE(holdsKey()) << "the fixture must see the key copy while it is in use";
    // The destructor is called directly because the storage was not allocated with new; a delete
    // here would be wrong.
    aes->~CAes();
    EXPECT_FALSE(holdsKey());
}

}  // namespace
