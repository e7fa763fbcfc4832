#include "Encrypt/QNAes.h"

#include <cstring>
#include <mutex>
#include <new>

#include "Encrypt/LazyCrypto.h"

namespace Kavro { namespace Quarn {

namespace {

// GF(2^8) antilog/log tables over the generator 3, the S-box and its inverse.
struct AesTables {
    uint8_t alog[256];
    uint8_t log[256];
    uint8_t sbox[256];
    uint8_t isbox[256];
};

AesTables g_tables;
std::once_flag g_tablesOnce;

uint8_t XTime(uint8_t a)
{
    return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}

void BuildTables()
{
    AesTables& t = g_tables;
    uint8_t v = 1;
    for (int i = 0; i < 255; ++i) {
        t.alog[i] = v;
        t.log[v] = static_cast<uint8_t>(i);
        v = static_cast<uint8_t>(v ^ XTime(v));  // multiply by 3
    }
    t.alog[255] = t.alog[0];
    t.log[0] = 0;
    for (int i = 0; i < 256; ++i) {
        uint8_t inv = (i == 0) ? 0 : t.alog[(255 - t.log[i]) % 255];
        uint8_t s = inv;
        uint8_t x = inv;
        for (int k = 0; k < 4; ++k) {
            x = static_cast<uint8_t>((x << 1) | (x >> 7));
            s ^= x;
        }
        s ^= 0x63;
        t.sbox[i] = s;
        t.isbox[s] = static_cast<uint8_t>(i);
    }
}

const AesTables& Tables()
{
    std::call_once(g_tablesOnce, BuildTables);
    return g_tables;
}

inline uint8_t Mul(const AesTables& t, uint8_t a, uint8_t b)
{
    if (a == 0 || b == 0)
        return 0;
    return t.alog[(t.log[a] + t.log[b]) % 255];
}

inline uint32_t SubWord(const AesTables& t, uint32_t w)
{
    return (static_cast<uint32_t>(t.sbox[(w >> 24) & 0xFF]) << 24) |
           (static_cast<uint32_t>(t.sbox[(w >> 16) & 0xFF]) << 16) |
           (static_cast<uint32_t>(t.sbox[(w >> 8) & 0xFF]) << 8) | t.sbox[w & 0xFF];
}

inline void AddRoundKey(uint8_t s[16], const uint32_t* w)
{
    for (int c = 0; c < 4; ++c) {
        s[4 * c + 0] ^= static_cast<uint8_t>(w[c] >> 24);
        s[4 * c + 1] ^= static_cast<uint8_t>(w[c] >> 16);
        s[4 * c + 2] ^= static_cast<uint8_t>(w[c] >> 8);
        s[4 * c + 3] ^= static_cast<uint8_t>(w[c]);
    }
}

// State byte (row r, column c) is s[4 * c + r], as in FIPS-197.
inline void ShiftRows(uint8_t s[16], bool inverse)
{
    uint8_t tmp[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            int src = inverse ? (c - r + 4) % 4 : (c + r) % 4;
            tmp[4 * c + r] = s[4 * src + r];
        }
    std::memcpy(s, tmp, 16);
}

inline void MixColumns(const AesTables& t, uint8_t s[16], bool inverse)
{
    const uint8_t m0 = inverse ? 0x0E : 0x02, m1 = inverse ? 0x0B : 0x03;
    const uint8_t m2 = inverse ? 0x0D : 0x01, m3 = inverse ? 0x09 : 0x01;
    for (int c = 0; c < 4; ++c) {
        uint8_t a0 = s[4 * c], a1 = s[4 * c + 1], a2 = s[4 * c + 2], a3 = s[4 * c + 3];
        s[4 * c + 0] = Mul(t, a0, m0) ^ Mul(t, a1, m1) ^ Mul(t, a2, m2) ^ Mul(t, a3, m3);
        s[4 * c + 1] = Mul(t, a0, m3) ^ Mul(t, a1, m0) ^ Mul(t, a2, m1) ^ Mul(t, a3, m2);
        s[4 * c + 2] = Mul(t, a0, m2) ^ Mul(t, a1, m3) ^ Mul(t, a2, m0) ^ Mul(t, a3, m1);
        s[4 * c + 3] = Mul(t, a0, m1) ^ Mul(t, a1, m2) ^ Mul(t, a2, m3) ^ Mul(t, a3, m0);
    }
}

}  // namespace

CQNAes::CQNAes() : m_ctx(nullptr), m_pCtx(nullptr)
{
    Tables();
}

CQNAes::~CQNAes()
{
    ReleaseContext();
}

void CQNAes::ReleaseContext()
{
    if (m_pCtx != nullptr) {
        WipeSecret(m_pCtx, sizeof(AesContext));
        delete m_pCtx;
    }
    m_pCtx = nullptr;
    m_ctx = nullptr;
}

bool CQNAes::HaveKey()
{
    return m_ctx != nullptr;
}

bool CQNAes::SetKey(uint8_t* key, unsigned keyLen)
{
    if (key == nullptr || keyLen < 1 || keyLen > 63 || (keyLen != 1 && (keyLen & 1) != 0))
        return false;
    ReleaseContext();
    if (keyLen != 16 && keyLen != 24 && keyLen != 32)
        return false;
    AesContext* ctx = new (std::nothrow) AesContext;
    if (ctx == nullptr)
        return false;
    std::memset(ctx, 0, sizeof(*ctx));
    const AesTables& t = Tables();
    ctx->nk = static_cast<int>(keyLen / 4);
    ctx->nr = ctx->nk + 6;
    const int total = 4 * (ctx->nr + 1);
    for (int i = 0; i < ctx->nk; ++i)
        ctx->w[i] = (static_cast<uint32_t>(key[4 * i]) << 24) | (static_cast<uint32_t>(key[4 * i + 1]) << 16) |
                    (static_cast<uint32_t>(key[4 * i + 2]) << 8) | key[4 * i + 3];
    uint8_t rcon = 1;
    for (int i = ctx->nk; i < total; ++i) {
        uint32_t temp = ctx->w[i - 1];
        if (i % ctx->nk == 0) {
            temp = SubWord(t, (temp << 8) | (temp >> 24)) ^ (static_cast<uint32_t>(rcon) << 24);
            rcon = XTime(rcon);
        } else if (ctx->nk > 6 && i % ctx->nk == 4) {
            temp = SubWord(t, temp);
        }
        ctx->w[i] = ctx->w[i - ctx->nk] ^ temp;
    }
    m_pCtx = ctx;
    m_ctx = ctx;
    return true;
}

void CQNAes::EncryptBlock(const AesContext& ctx, const uint8_t in[16], uint8_t out[16])
{
    const AesTables& t = g_tables;
    uint8_t s[16];
    std::memcpy(s, in, 16);
    AddRoundKey(s, ctx.w);
    for (int round = 1; round <= ctx.nr; ++round) {
        for (int k = 0; k < 16; ++k)
            s[k] = t.sbox[s[k]];
        ShiftRows(s, false);
        if (round != ctx.nr)
            MixColumns(t, s, false);
        AddRoundKey(s, ctx.w + 4 * round);
    }
    std::memcpy(out, s, 16);
    WipeSecret(s, sizeof(s));
}

void CQNAes::DecryptBlock(const AesContext& ctx, const uint8_t in[16], uint8_t out[16])
{
    const AesTables& t = g_tables;
    uint8_t s[16];
    std::memcpy(s, in, 16);
    AddRoundKey(s, ctx.w + 4 * ctx.nr);
    for (int round = ctx.nr - 1; round >= 0; --round) {
        ShiftRows(s, true);
        for (int k = 0; k < 16; ++k)
            s[k] = t.isbox[s[k]];
        AddRoundKey(s, ctx.w + 4 * round);
        if (round != 0)
            MixColumns(t, s, true);
    }
    std::memcpy(out, s, 16);
    WipeSecret(s, sizeof(s));
}

bool CQNAes::Encrypt(uint8_t* src, unsigned srcLen, uint8_t* dst, unsigned& dstLen)
{
    if (src == nullptr || dst == nullptr || srcLen < 16 || m_ctx == nullptr)
        return false;
    const unsigned whole = srcLen & ~15u;
    if (dstLen < whole)
        return false;
    for (unsigned off = 0; off < whole; off += 16)
        EncryptBlock(*m_ctx, src + off, dst + off);
    dstLen = whole;
    return true;
}

bool CQNAes::Decrypt(uint8_t* src, unsigned srcLen, uint8_t* dst, unsigned& dstLen)
{
    if (src == nullptr || dst == nullptr || m_ctx == nullptr)
        return false;
    const unsigned whole = srcLen & ~15u;
    if (dstLen < whole)
        return false;
    for (unsigned off = 0; off < whole; off += 16)
        DecryptBlock(*m_ctx, src + off, dst + off);
    dstLen = whole;
    return true;
}

} }
