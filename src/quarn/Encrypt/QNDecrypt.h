// Key-id decryption of KAV frames (encryption kinds 8 and 9): tables of keys and
// key-encryption keys, key check values and AES-256 OFB payload decryption.
#ifndef KAVRO_QUARN_ENCRYPT_QNDECRYPT_H
#define KAVRO_QUARN_ENCRYPT_QNDECRYPT_H

#include <cstdint>

#include "IAnalyzer/FrameInfo.h"

namespace Kavro { namespace Quarn {

// A wrapped frame key for encryption kind 9.
struct DECRYPT_PARAM {
    uint8_t* pVek;
    int nVekLen;
    uint8_t VekId[16];
    int nDecryptType;  // 0 OFB, 1 CBC
    uint8_t* pVkekId;
    int nVkekIdLen;
    uint8_t VkekIV[16];
    uint8_t Reserved[24];
};

class CQNDecrypt {
public:
    enum { KEY_SLOTS = 100, KEY_LEN = 32, KEY_ID_LEN = 16, KEK_ID_LEN = 64, KEY_RECORD_LEN = 49 };
    // The two fixed bytes of the key check block: leading value and separator.
    static constexpr uint8_t kKeyCheckLead = 0x4B;
    static constexpr uint8_t kKeyCheckSeparator = 0x3A;

    CQNDecrypt();
    ~CQNDecrypt();
    CQNDecrypt(const CQNDecrypt&) = delete;
    CQNDecrypt& operator=(const CQNDecrypt&) = delete;

    virtual bool HaveKey();
    // Caller key intake for kind 8: a list of 49-byte records (tag 1, 16-byte id, 32-byte key)
    // or a passphrase whose SHA-256 digest becomes the key.
    virtual bool SetKey(unsigned nEncryptType, uint8_t* key, unsigned keyLen);
    // Decrypts srcLen bytes of the frame's payload into dst; dstLen is not changed.
    virtual bool Decrypt(FrameInfo& frame, uint8_t* src, int srcLen, uint8_t* dst, int& dstLen);
    virtual bool allockey(const uint8_t* passin, int len, uint8_t* key, int keyLen);

    // Wrapped key for kind 9 (in-band key frames).
    bool SetKeyEx(DECRYPT_PARAM* param);
    // Caller key-encryption key with its optional id; also becomes the user key-encryption key.
    bool SetKey(uint8_t* Vkek, unsigned VkekLen, uint8_t* VkekId, unsigned VkekIdLen);
    // 0: kind-9 frames find their key-encryption key by id; 1: the user key. Other values are ignored.
    bool SetVkekType(int nType);

    // Key lists carried inside the stream. They fill only slots that no caller key occupies.
    bool SetStreamKeyList(uint8_t* list, unsigned len);
    bool SetStreamKeyEx(DECRYPT_PARAM* param);

    static uint16_t KeyCheckValue(const uint8_t* keyId, const uint8_t* key);

private:
    int NextKeySlot(bool fromStream);
    void StoreKeyRecord(int slot, const uint8_t* id, const uint8_t* key, bool fromStream);
    bool StoreKeyList(uint8_t* list, unsigned len, bool fromStream);
    bool StoreWrappedKey(DECRYPT_PARAM* param, bool fromStream);
    bool UnwrapKey(int slot, uint8_t* out);

    uint8_t m_szVKID[KEY_SLOTS][KEY_ID_LEN];
    uint8_t m_szVKey[KEY_SLOTS][KEY_LEN];
    uint8_t m_szVKekIV[KEY_SLOTS][16];
    uint8_t m_szVKekID[KEY_SLOTS][KEK_ID_LEN];
    int m_szVKekDecryptType[KEY_SLOTS];
    uint8_t m_szVKekID_Out[KEY_SLOTS][KEK_ID_LEN];
    uint8_t m_szVKek_Out[KEY_SLOTS][KEY_LEN];
    int m_nUser;
    uint8_t m_szUserVKek[KEY_LEN];
    uint16_t m_szVKeyCRC16[KEY_SLOTS];
    int m_szVKIDInputIndex;
    int m_szVKEKIDInputIndex;
    bool m_bHasKey;
    bool m_bCallerSlot[KEY_SLOTS];  // slot holds a key the caller set
    bool m_bKekFilled[KEY_SLOTS];   // key-encryption-key slot holds a key
};

} }

#endif
