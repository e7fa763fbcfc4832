// Cipher interface of the demuxer's frame decryption.
#ifndef KAVRO_QUARN_ENCRYPT_IENCRYPT_H
#define KAVRO_QUARN_ENCRYPT_IENCRYPT_H

#include <cstdint>

namespace Kavro { namespace Quarn {

class IEncrypt {
public:
    virtual ~IEncrypt() {}
    virtual bool HaveKey() = 0;
    virtual bool SetKey(uint8_t* key, unsigned keyLen) = 0;
    virtual bool Encrypt(uint8_t* src, unsigned srcLen, uint8_t* dst, unsigned& dstLen) = 0;
    virtual bool Decrypt(uint8_t* src, unsigned srcLen, uint8_t* dst, unsigned& dstLen) = 0;
};

} }

#endif
