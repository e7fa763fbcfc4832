/*
 * Encrypts and decrypts whole blocks with AES, computing the substitution tables at run time
 * instead of listing them. CAes::SetKey checks the length and expands the key into a heap context;
 * Encrypt and Decrypt fail until it has succeeded, then walk the buffer block by block. The block
 * functions work in the context's state array, so one CAes object cannot serve two threads at
 * once, while the tables are shared and only read once they are built.
 */
#include "tool/Aes.h"

#include <cstring>
#include <new>

namespace Kavro { namespace Borlet {

namespace {

// The S-box, its inverse and the GF(2^8) logarithm tables (generator 3), built once.
struct AesTables {
    uint8_t sbox[256];
    uint8_t inv[256];
    uint8_t log[256];
    uint8_t alog[256];
    AesTables() {
        uint8_t x = 1;
        for (int i = 0; i < 255; ++i) {
            alog[i] = x;
            log[x] = static_cast<uint8_t>(i);
            // x * 3 = x ^ xtime(x)
            x = static_cast<uint8_t>(x ^ static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)));
        }
        alog[255] = alog[0];
        // 0 has no logarithm; this is a filler that Mul and the inverse below avoid by testing for
        // 0 first.
        log[0] = 0;
        for (int i = 0; i < 256; ++i) {
            // For 2 the logarithm is 25, so the inverse is alog[230] = 0x8D; 0 stands in as its
            // own inverse.
            uint8_t b = i == 0 ? 0 : alog[(255 - log[i]) % 255];  // multiplicative inverse
            uint8_t s = b;
            // The cast cuts each shifted pair to an 8-bit rotation. For i = 1 the loop gives 0x1F,
            // and 0x63 turns it into 0x7C.
            for (int k = 1; k <= 4; ++k) s ^= static_cast<uint8_t>((b << k) | (b >> (8 - k)));
            s ^= 0x63;
            sbox[i] = s;
            inv[s] = static_cast<uint8_t>(i);
        }
    }
    uint8_t Mul(uint8_t a, uint8_t b) const {
        if (a == 0 || b == 0) return 0;
        // Multiplies by adding logarithms: 2 times 3 is alog[25 + 1] = 6.
        return alog[(log[a] + log[b]) % 255];
    }
};

const AesTables& Tables() {
    static const AesTables tables;  // one-time, thread-safe initialisation
    return tables;
}

void SecureZero(void* p, size_t n) {
    // Writes through volatile are kept by the compiler, even just before the memory is released.
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    while (n-- > 0) *v++ = 0;
}

uint32_t SubWord(uint32_t w, const AesTables& t) {
    return (uint32_t{t.sbox[w >> 24]} << 24) | (uint32_t{t.sbox[(w >> 16) & 0xFF]} << 16) |
           (uint32_t{t.sbox[(w >> 8) & 0xFF]} << 8) | t.sbox[w & 0xFF];
}

// keyLen must be 16, 24 or 32, as SetKey ensures; 32 gives 14 rounds and 60 words, which fills
// roundKey exactly.
void ExpandKey(AesContext& ctx, const uint8_t* key, uint32_t keyLen) {
    const AesTables& t = Tables();
    ctx.keyWords = keyLen / 4;
    ctx.rounds = ctx.keyWords + 6;
    const uint32_t total = 4 * (ctx.rounds + 1);
    for (uint32_t i = 0; i < ctx.keyWords; ++i)
        ctx.roundKey[i] = (uint32_t{key[4 * i]} << 24) | (uint32_t{key[4 * i + 1]} << 16) |
                          (uint32_t{key[4 * i + 2]} << 8) | key[4 * i + 3];
    uint8_t rcon = 1;
    for (uint32_t i = ctx.keyWords; i < total; ++i) {
        uint32_t temp = ctx.roundKey[i - 1];
        if (i % ctx.keyWords == 0) {
            temp = SubWord((temp << 8) | (temp >> 24), t) ^ (uint32_t{rcon} << 24);
            rcon = static_cast<uint8_t>((rcon << 1) ^ ((rcon & 0x80) ? 0x1B : 0));
        } else if (ctx.keyWords > 6 && i % ctx.keyWords == 4) {
            // Applies only to 8-word keys, at i = 12, 20 and so on.
            temp = SubWord(temp, t);
        }
        ctx.roundKey[i] = ctx.roundKey[i - ctx.keyWords] ^ temp;
    }
}

// State byte i is row i mod 4, column i div 4.
void AddRoundKey(uint8_t* s, const uint32_t* rk) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) s[4 * c + r] ^= static_cast<uint8_t>(rk[c] >> (24 - 8 * r));
}

void ShiftRows(uint8_t* s, bool inverse) {
    uint8_t tmp[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            // Row r moves left by r columns, or right for the inverse: going forward in row 1,
            // column 3 takes from column 0.
            const int from = inverse ? (c - r + 4) % 4 : (c + r) % 4;
            tmp[4 * c + r] = s[4 * from + r];
        }
    std::memcpy(s, tmp, 16);
}

void MixColumns(uint8_t* s, bool inverse, const AesTables& t) {
    const uint8_t m[4] = {static_cast<uint8_t>(inverse ? 0x0E : 0x02), static_cast<uint8_t>(inverse ? 0x0B : 0x03),
                          static_cast<uint8_t>(inverse ? 0x0D : 0x01), static_cast<uint8_t>(inverse ? 0x09 : 0x01)};
    for (int c = 0; c < 4; ++c) {
        uint8_t* col = s + 4 * c;
        uint8_t out[4];
        for (int r = 0; r < 4; ++r)
            out[r] = static_cast<uint8_t>(t.Mul(m[0], col[r]) ^ t.Mul(m[1], col[(r + 1) % 4]) ^
                                          t.Mul(m[2], col[(r + 2) % 4]) ^ t.Mul(m[3], col[(r + 3) % 4]));
        std::memcpy(col, out, 4);
    }
}

void EncryptBlock(AesContext& ctx, const uint8_t* in, uint8_t* out) {
    const AesTables& t = Tables();
    uint8_t* s = ctx.state;
    // The input is copied first, so in and out may be the same block.
    std::memcpy(s, in, 16);
    AddRoundKey(s, ctx.roundKey);
    for (uint32_t round = 1; round <= ctx.rounds; ++round) {
        for (int i = 0; i < 16; ++i) s[i] = t.sbox[s[i]];
        ShiftRows(s, false);
        if (round != ctx.rounds) MixColumns(s, false, t);
        AddRoundKey(s, ctx.roundKey + 4 * round);
    }
    std::memcpy(out, s, 16);
    SecureZero(s, 16);
}

void DecryptBlock(AesContext& ctx, const uint8_t* in, uint8_t* out) {
    const AesTables& t = Tables();
    uint8_t* s = ctx.state;
    std::memcpy(s, in, 16);
    AddRoundKey(s, ctx.roundKey + 4 * ctx.rounds);
    for (uint32_t round = ctx.rounds; round >= 1; --round) {
        ShiftRows(s, true);
        for (int i = 0; i < 16; ++i) s[i] = t.inv[s[i]];
        AddRoundKey(s, ctx.roundKey + 4 * (round - 1));
        // Comes after the round key because the steps of EncryptBlock are undone in reverse order;
        // round 1 ends on the initial key, which had no mixing before it.
        if (round != 1) MixColumns(s, true, t);
    }
    std::memcpy(out, s, 16);
    SecureZero(s, 16);
}

}  // namespace

CAes::CAes() {
    std::memset(m_key, 0, sizeof m_key);
    Tables();
}

CAes::~CAes() { DropKey(); }

void CAes::DropKey() {
    if (m_ctx != nullptr) {
        SecureZero(m_ctx, sizeof *m_ctx);
        delete m_ctx;
    }
    m_ctx = nullptr;
    m_pCtx = nullptr;
    SecureZero(m_key, sizeof m_key);
    m_keyLen = 0;
}

bool CAes::SetKey(uint8_t* key, uint32_t keyLen) {
    if (key == nullptr || keyLen == 0 || keyLen > 63 || (keyLen % 2 == 1 && keyLen != 1)) return false;
    // Setting the same key again skips the expansion.
    if (m_ctx != nullptr && keyLen == m_keyLen && std::memcmp(key, m_key, keyLen) == 0) return true;
    // The old key goes before the exact length is checked, so 20 bytes, or a failed allocation,
    // leave no key.
    DropKey();
    if (keyLen != 16 && keyLen != 24 && keyLen != 32) return false;
    AesContext* ctx = new (std::nothrow) AesContext;
    if (ctx == nullptr) return false;
    std::memset(ctx, 0, sizeof *ctx);
    ExpandKey(*ctx, key, keyLen);
    m_ctx = ctx;
    m_pCtx = ctx;
    std::memcpy(m_key, key, keyLen);
    m_keyLen = keyLen;
    return true;
}

bool CAes::Encrypt(uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t& dstLen) {
    const uint32_t whole = srcLen & ~15u;
    // dstLen is the room in dst on entry and the bytes written on success, 32 for a srcLen of 37;
    // on failure it stays as it was.
    if (src == nullptr || dst == nullptr || srcLen < 16 || dstLen < whole || m_ctx == nullptr) return false;
    for (uint32_t off = 0; off < whole; off += 16) EncryptBlock(*m_ctx, src + off, dst + off);
    dstLen = whole;
    return true;
}

bool CAes::Decrypt(uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t& dstLen) {
    const uint32_t whole = srcLen & ~15u;
    // Unlike in Encrypt, fewer than 16 bytes are accepted here and give a dstLen of 0.
    if (src == nullptr || dst == nullptr || dstLen < whole || m_ctx == nullptr) return false;
    for (uint32_t off = 0; off < whole; off += 16) DecryptBlock(*m_ctx, src + off, dst + off);
    dstLen = whole;
    return true;
}

} }  // namespace Kavro::Borlet
