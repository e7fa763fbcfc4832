// The reader's uses of libcrypto: SHA-256 and AES-256 (CBC, OFB). libcrypto is opened by
// its SONAME the first time a digest or a cipher is needed, so that a conversion without
// encrypted input never maps it. Key material is wiped without it.
#ifndef KAVRO_QUARN_ENCRYPT_LAZYCRYPTO_H
#define KAVRO_QUARN_ENCRYPT_LAZYCRYPTO_H

#include <cstddef>
#include <cstdint>

namespace Kavro { namespace Quarn {

// Clears n bytes in a way the compiler keeps.
void WipeSecret(void* p, size_t n);

// The SHA-256 digest of n bytes into out (32 bytes); false when libcrypto is missing or
// the digest fails.
bool Sha256(const void* data, size_t n, uint8_t out[32]);

enum class AesMode { kCbc, kOfb };

// One AES-256 pass of len bytes without padding (OFB either way, CBC a whole number of
// blocks); false when libcrypto is missing or the cipher fails.
bool Aes256(AesMode mode, bool decrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* in, int len,
            uint8_t* out);

} }  // namespace Kavro::Quarn

#endif
