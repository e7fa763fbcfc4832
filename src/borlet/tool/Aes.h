#ifndef KAVRO_BORLET_AES_H
#define KAVRO_BORLET_AES_H

// The muxer's block cipher: AES (128-, 192- and 256-bit keys) in ECB over whole 16-byte
// blocks; a final partial block is neither encrypted nor copied.

#include <cstdint>

namespace Kavro { namespace Borlet {

class IEncrypt {
public:
    virtual ~IEncrypt() = default;
    virtual bool HaveKey() = 0;
    virtual bool SetKey(uint8_t* key, uint32_t keyLen) = 0;
    virtual bool Encrypt(uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t& dstLen) = 0;
    virtual bool Decrypt(uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t& dstLen) = 0;
};

// The expanded key of one AES key.
struct AesContext {
    uint8_t state[16];
    uint32_t keyWords;          // 4, 6 or 8
    uint32_t rounds;            // 10, 12 or 14
    uint32_t roundKey[4 * 15];  // 4 x (rounds + 1) words in use
};

class CAes : public IEncrypt {
public:
    CAes();
    ~CAes() override;
    CAes(const CAes&) = delete;
    CAes& operator=(const CAes&) = delete;

    bool HaveKey() override { return m_ctx != nullptr; }
    // 16, 24 or 32 bytes select AES-128/192/256. A null key, a length of 0 or above 63 or
    // an odd length other than 1 is refused and keeps the key in use; any other length
    // leaves the cipher without a key.
    bool SetKey(uint8_t* key, uint32_t keyLen) override;
    bool Encrypt(uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t& dstLen) override;
    bool Decrypt(uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t& dstLen) override;

private:
    void DropKey();  // wipes and releases the key and its context

    uint8_t m_key[64];
    uint32_t m_keyLen = 0;
    AesContext* m_ctx = nullptr;   // owned
    AesContext* m_pCtx = nullptr;  // the context as last built (not owned)
};

} }  // namespace Kavro::Borlet

#endif
