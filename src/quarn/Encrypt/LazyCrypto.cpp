#include "Encrypt/LazyCrypto.h"

#include <string.h>

#include <openssl/evp.h>

#include "Ostel/LazyLibrary.h"

namespace Kavro { namespace Quarn {

namespace {

struct CryptoLib {
    decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new;
    decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free;
    decltype(&::EVP_CIPHER_CTX_set_padding) EVP_CIPHER_CTX_set_padding;
    decltype(&::EVP_CipherInit_ex) EVP_CipherInit_ex;
    decltype(&::EVP_CipherUpdate) EVP_CipherUpdate;
    decltype(&::EVP_CipherFinal_ex) EVP_CipherFinal_ex;
    decltype(&::EVP_aes_256_cbc) EVP_aes_256_cbc;
    decltype(&::EVP_aes_256_ofb) EVP_aes_256_ofb;
    decltype(&::EVP_Digest) EVP_Digest;
    decltype(&::EVP_sha256) EVP_sha256;
};

#define KAVRO_CRYPTO_FIND(lib, name) FindEntry(lib, #name, crypto.name)

const CryptoLib* CryptoLoad()
{
    static CryptoLib crypto;
    static const bool loaded = [] {
        void* lib = OpenLazyLibrary(KAVRO_CRYPTO_SONAME);
        return KAVRO_CRYPTO_FIND(lib, EVP_CIPHER_CTX_new) && KAVRO_CRYPTO_FIND(lib, EVP_CIPHER_CTX_free) &&
               KAVRO_CRYPTO_FIND(lib, EVP_CIPHER_CTX_set_padding) && KAVRO_CRYPTO_FIND(lib, EVP_CipherInit_ex) &&
               KAVRO_CRYPTO_FIND(lib, EVP_CipherUpdate) && KAVRO_CRYPTO_FIND(lib, EVP_CipherFinal_ex) &&
               KAVRO_CRYPTO_FIND(lib, EVP_aes_256_cbc) && KAVRO_CRYPTO_FIND(lib, EVP_aes_256_ofb) &&
               KAVRO_CRYPTO_FIND(lib, EVP_Digest) && KAVRO_CRYPTO_FIND(lib, EVP_sha256);
    }();
    return loaded ? &crypto : nullptr;
}

}  // namespace

void WipeSecret(void* p, size_t n)
{
    if (p != nullptr && n > 0) explicit_bzero(p, n);
}

bool Sha256(const void* data, size_t n, uint8_t out[32])
{
    const CryptoLib* c = CryptoLoad();
    if (c == nullptr) return false;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned digestLen = 0;
    const bool ok = c->EVP_Digest(data, n, digest, &digestLen, c->EVP_sha256(), nullptr) == 1 && digestLen == 32;
    if (ok) memcpy(out, digest, 32);
    WipeSecret(digest, sizeof(digest));
    return ok;
}

bool Aes256(AesMode mode, bool decrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* in, int len,
            uint8_t* out)
{
    const CryptoLib* c = CryptoLoad();
    if (c == nullptr) return false;
    EVP_CIPHER_CTX* ctx = c->EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    const EVP_CIPHER* cipher = mode == AesMode::kCbc ? c->EVP_aes_256_cbc() : c->EVP_aes_256_ofb();
    bool ok = c->EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, decrypt ? 0 : 1) == 1 &&
              c->EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    int outLen = 0;
    int finLen = 0;
    if (ok) ok = c->EVP_CipherUpdate(ctx, out, &outLen, in, len) == 1;
    if (ok) ok = c->EVP_CipherFinal_ex(ctx, out + outLen, &finLen) == 1 && outLen + finLen == len;
    c->EVP_CIPHER_CTX_free(ctx);
    return ok;
}

} }  // namespace Kavro::Quarn
