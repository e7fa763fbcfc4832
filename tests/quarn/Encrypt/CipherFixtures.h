// Reference values for the cipher tests, worked out here through OpenSSL.
#ifndef KAVRO_TESTS_QUARN_ENCRYPT_CIPHERFIXTURES_H
#define KAVRO_TESTS_QUARN_ENCRYPT_CIPHERFIXTURES_H

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "Encrypt/QNDecrypt.h"
#include "Encrypt/QNVerify.h"

namespace cipherfix {

// Reference AES-256 (OFB, or CBC encryption) through OpenSSL's EVP interface.
inline std::vector<uint8_t> Evp(const EVP_CIPHER* c, const uint8_t* key, const uint8_t* iv,
                                const std::vector<uint8_t>& in, bool enc = true)
{
    std::vector<uint8_t> out(in.size() + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, f = 0;
    EVP_CipherInit_ex(ctx, c, nullptr, key, iv, enc ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &f);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + f));
    return out;
}

// Check value computed here from its definition: SHA-256 over lead, sep, id, sep, key; then CRC-16/ARC.
inline uint16_t CheckValue(const uint8_t* id, const uint8_t* key)
{
    using Kavro::Quarn::CQNDecrypt;
    std::vector<uint8_t> block = {CQNDecrypt::kKeyCheckLead, CQNDecrypt::kKeyCheckSeparator};
    block.insert(block.end(), id, id + 16);
    block.push_back(CQNDecrypt::kKeyCheckSeparator);
    block.insert(block.end(), key, key + 32);
    uint8_t md[32];
    unsigned mdLen = 0;
    EVP_Digest(block.data(), block.size(), md, &mdLen, EVP_sha256(), nullptr);
    return Kavro::Quarn::CQNVerify::crc16(0, md, mdLen);
}

}  // namespace cipherfix

#endif
