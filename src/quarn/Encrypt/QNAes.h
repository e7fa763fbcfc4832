// The demuxer's own AES (FIPS-197) in ECB mode, for frames of encryption kind 1.
#ifndef KAVRO_QUARN_ENCRYPT_QNAES_H
#define KAVRO_QUARN_ENCRYPT_QNAES_H

#include <cstdint>

#include "Encrypt/IEncrypt.h"

namespace Kavro { namespace Quarn {

class CQNAes : public IEncrypt {
public:
    // One key: the cipher state, the key length in words, the rounds and the schedule.
    struct AesContext {
        uint8_t state[16];
        int nk;
        int nr;
        uint32_t w[60];
    };

    CQNAes();
    ~CQNAes() override;
    CQNAes(const CQNAes&) = delete;
    CQNAes& operator=(const CQNAes&) = delete;

    bool HaveKey() override;
    // 16, 24 or 32 bytes. A null key, a length outside 1..63 or an odd length other than 1 is
    // refused with the old key kept; any other unusable length removes the old key.
    bool SetKey(uint8_t* key, unsigned keyLen) override;
    // Whole 16-byte blocks only; dstLen becomes srcLen rounded down to 16.
    bool Encrypt(uint8_t* src, unsigned srcLen, uint8_t* dst, unsigned& dstLen) override;
    bool Decrypt(uint8_t* src, unsigned srcLen, uint8_t* dst, unsigned& dstLen) override;

private:
    void ReleaseContext();
    static void EncryptBlock(const AesContext& ctx, const uint8_t in[16], uint8_t out[16]);
    static void DecryptBlock(const AesContext& ctx, const uint8_t in[16], uint8_t out[16]);

    AesContext* m_ctx;
    AesContext* m_pCtx;
};

} }

#endif
