#include "Encrypt/QNDecrypt.h"

#include <cstring>

#include "Encrypt/LazyCrypto.h"
#include "Encrypt/QNVerify.h"

namespace Kavro { namespace Quarn {

namespace {

bool AllZero(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

}  // namespace

CQNDecrypt::CQNDecrypt()
{
    std::memset(m_szVKID, 0, sizeof(m_szVKID));
    std::memset(m_szVKey, 0, sizeof(m_szVKey));
    std::memset(m_szVKekIV, 0, sizeof(m_szVKekIV));
    std::memset(m_szVKekID, 0, sizeof(m_szVKekID));
    std::memset(m_szVKekDecryptType, 0, sizeof(m_szVKekDecryptType));
    std::memset(m_szVKekID_Out, 0, sizeof(m_szVKekID_Out));
    std::memset(m_szVKek_Out, 0, sizeof(m_szVKek_Out));
    m_nUser = 0;
    std::memset(m_szUserVKek, 0, sizeof(m_szUserVKek));
    std::memset(m_szVKeyCRC16, 0, sizeof(m_szVKeyCRC16));
    m_szVKIDInputIndex = 0;
    m_szVKEKIDInputIndex = 0;
    m_bHasKey = false;
    std::memset(m_bCallerSlot, 0, sizeof(m_bCallerSlot));
    std::memset(m_bKekFilled, 0, sizeof(m_bKekFilled));
}

CQNDecrypt::~CQNDecrypt()
{
    WipeSecret(m_szVKey, sizeof(m_szVKey));
    WipeSecret(m_szVKek_Out, sizeof(m_szVKek_Out));
    WipeSecret(m_szUserVKek, sizeof(m_szUserVKek));
}

bool CQNDecrypt::HaveKey()
{
    return m_bHasKey;
}

uint16_t CQNDecrypt::KeyCheckValue(const uint8_t* keyId, const uint8_t* key)
{
    uint8_t block[51];
    block[0] = kKeyCheckLead;
    block[1] = kKeyCheckSeparator;
    std::memcpy(block + 2, keyId, KEY_ID_LEN);
    block[18] = kKeyCheckSeparator;
    std::memcpy(block + 19, key, KEY_LEN);
    uint8_t digest[32];
    uint16_t crc = 0;
    if (Sha256(block, sizeof(block), digest))
        crc = CQNVerify::crc16(0, digest, sizeof(digest));
    WipeSecret(block, sizeof(block));
    WipeSecret(digest, sizeof(digest));
    return crc;
}

bool CQNDecrypt::allockey(const uint8_t* passin, int len, uint8_t* key, int keyLen)
{
    if (len <= 0 || passin == nullptr || keyLen < 0 || key == nullptr)
        return false;
    uint8_t digest[32];
    const unsigned digestLen = sizeof(digest);
    if (!Sha256(passin, static_cast<size_t>(len), digest))
        return false;
    const unsigned n = static_cast<unsigned>(keyLen) < digestLen ? static_cast<unsigned>(keyLen) : digestLen;
    std::memcpy(key, digest, n);
    WipeSecret(digest, sizeof(digest));
    return true;
}

int CQNDecrypt::NextKeySlot(bool fromStream)
{
    for (int tries = 0; tries < KEY_SLOTS; ++tries) {
        const int slot = m_szVKIDInputIndex;
        m_szVKIDInputIndex = (m_szVKIDInputIndex + 1) % KEY_SLOTS;
        if (!fromStream || !m_bCallerSlot[slot])
            return slot;
    }
    return -1;
}

void CQNDecrypt::StoreKeyRecord(int slot, const uint8_t* id, const uint8_t* key, bool fromStream)
{
    WipeSecret(m_szVKey[slot], KEY_LEN);
    std::memcpy(m_szVKID[slot], id, KEY_ID_LEN);
    std::memcpy(m_szVKey[slot], key, KEY_LEN);
    m_szVKeyCRC16[slot] = KeyCheckValue(id, key);
    m_bCallerSlot[slot] = !fromStream;
    m_bHasKey = true;
}

bool CQNDecrypt::StoreKeyList(uint8_t* list, unsigned len, bool fromStream)
{
    const unsigned records = len / KEY_RECORD_LEN;
    bool stored = false;
    for (unsigned r = 0; r < records; ++r) {
        const uint8_t* rec = list + static_cast<size_t>(r) * KEY_RECORD_LEN;
        const int slot = NextKeySlot(fromStream);
        if (slot < 0)
            break;
        StoreKeyRecord(slot, rec + 1, rec + 1 + KEY_ID_LEN, fromStream);
        stored = true;
    }
    return stored;
}

bool CQNDecrypt::SetKey(unsigned nEncryptType, uint8_t* key, unsigned keyLen)
{
    if (keyLen == 0 || key == nullptr || nEncryptType != QN_ENCRYPT_AES256)
        return false;
    if (key[0] == 1 && keyLen % KEY_RECORD_LEN == 0)
        return StoreKeyList(key, keyLen, false);

    uint8_t derived[KEY_LEN];
    if (keyLen > 0x7FFFFFFFu || !allockey(key, static_cast<int>(keyLen), derived, KEY_LEN))
        return false;
    const int slot = NextKeySlot(false);
    static const uint8_t kZeroId[KEY_ID_LEN] = {0};
    // The slot's key id stays as it was; the check value uses an all-zero id.
    WipeSecret(m_szVKey[slot], KEY_LEN);
    std::memcpy(m_szVKey[slot], derived, KEY_LEN);
    m_szVKeyCRC16[slot] = KeyCheckValue(kZeroId, derived);
    m_bCallerSlot[slot] = true;
    m_bHasKey = true;
    WipeSecret(derived, sizeof(derived));
    return true;
}

bool CQNDecrypt::SetStreamKeyList(uint8_t* list, unsigned len)
{
    if (list == nullptr || len < KEY_RECORD_LEN)
        return false;
    return StoreKeyList(list, len, true);
}

bool CQNDecrypt::StoreWrappedKey(DECRYPT_PARAM* param, bool fromStream)
{
    if (param == nullptr || param->pVek == nullptr || param->nVekLen <= 0 || AllZero(param->VekId, 16) ||
        AllZero(param->VkekIV, 16))
        return false;
    const int slot = NextKeySlot(fromStream);
    if (slot < 0)
        return false;
    const int vekLen = param->nVekLen < static_cast<int>(KEY_LEN) ? param->nVekLen : static_cast<int>(KEY_LEN);
    WipeSecret(m_szVKey[slot], KEY_LEN);
    std::memcpy(m_szVKey[slot], param->pVek, static_cast<size_t>(vekLen));
    std::memcpy(m_szVKID[slot], param->VekId, KEY_ID_LEN);
    std::memcpy(m_szVKekIV[slot], param->VkekIV, 16);
    std::memset(m_szVKekID[slot], 0, KEK_ID_LEN);
    if (param->pVkekId != nullptr && param->nVkekIdLen > 0) {
        const int idLen = param->nVkekIdLen < static_cast<int>(KEK_ID_LEN) ? param->nVkekIdLen : static_cast<int>(KEK_ID_LEN);
        std::memcpy(m_szVKekID[slot], param->pVkekId, static_cast<size_t>(idLen));
    }
    m_szVKekDecryptType[slot] = param->nDecryptType;
    m_bCallerSlot[slot] = !fromStream;
    m_bHasKey = true;
    return true;
}

bool CQNDecrypt::SetKeyEx(DECRYPT_PARAM* param)
{
    return StoreWrappedKey(param, false);
}

bool CQNDecrypt::SetStreamKeyEx(DECRYPT_PARAM* param)
{
    return StoreWrappedKey(param, true);
}

bool CQNDecrypt::SetKey(uint8_t* Vkek, unsigned VkekLen, uint8_t* VkekId, unsigned VkekIdLen)
{
    if (Vkek == nullptr || VkekLen < 1 || VkekLen > 64)
        return false;
    const unsigned keyLen = VkekLen < static_cast<unsigned>(KEY_LEN) ? VkekLen : static_cast<unsigned>(KEY_LEN);
    if (VkekId != nullptr && VkekIdLen >= 1 && VkekIdLen <= KEK_ID_LEN) {
        const int slot = m_szVKEKIDInputIndex;
        WipeSecret(m_szVKek_Out[slot], KEY_LEN);
        std::memset(m_szVKekID_Out[slot], 0, KEK_ID_LEN);
        std::memcpy(m_szVKekID_Out[slot], VkekId, VkekIdLen);
        std::memcpy(m_szVKek_Out[slot], Vkek, keyLen);
        m_bKekFilled[slot] = true;
        m_szVKEKIDInputIndex = (m_szVKEKIDInputIndex + 1) % KEY_SLOTS;
    }
    WipeSecret(m_szUserVKek, sizeof(m_szUserVKek));
    std::memcpy(m_szUserVKek, Vkek, keyLen);
    return true;
}

bool CQNDecrypt::SetVkekType(int nType)
{
    if (nType != 0 && nType != 1)
        return false;
    m_nUser = nType;
    return true;
}

bool CQNDecrypt::UnwrapKey(int slot, uint8_t* out)
{
    const uint8_t* kek = nullptr;
    if (m_nUser == 0) {
        for (int k = 0; k < KEY_SLOTS; ++k) {
            if (m_bKekFilled[k] && std::memcmp(m_szVKekID_Out[k], m_szVKekID[slot], KEK_ID_LEN) == 0) {
                kek = m_szVKek_Out[k];
                break;
            }
        }
    } else if (m_nUser == 1) {
        kek = m_szUserVKek;
    }
    if (kek == nullptr)
        return false;
    switch (m_szVKekDecryptType[slot]) {
    case 0:
        return Aes256(AesMode::kOfb, false, kek, m_szVKekIV[slot], m_szVKey[slot], KEY_LEN, out);
    case 1:
        return Aes256(AesMode::kCbc, true, kek, m_szVKekIV[slot], m_szVKey[slot], KEY_LEN, out);
    default:
        return false;
    }
}

bool CQNDecrypt::Decrypt(FrameInfo& frame, uint8_t* src, int srcLen, uint8_t* dst, int& dstLen)
{
    (void)dstLen;
    const int kind = frame.nEncryptType;
    if (dst == nullptr || src == nullptr || srcLen <= 0 || (kind != QN_ENCRYPT_AES256 && kind != QN_ENCRYPT_AES256_GDPR2))
        return false;

    uint8_t keyId[KEY_ID_LEN];
    std::memcpy(keyId, frame.nB5HeadEncryptVKid, KEY_ID_LEN);
    int slot = -1;
    if (AllZero(keyId, KEY_ID_LEN)) {
        slot = 0;
    } else {
        for (int k = 0; k < KEY_SLOTS; ++k)
            if (std::memcmp(m_szVKID[k], keyId, KEY_ID_LEN) == 0) {
                slot = k;
                break;
            }
    }
    if (slot < 0)
        return false;

    uint8_t key[KEY_LEN];
    if (kind == QN_ENCRYPT_AES256_GDPR2) {
        if (!UnwrapKey(slot, key)) {
            WipeSecret(key, sizeof(key));
            return false;
        }
        m_szVKeyCRC16[slot] = KeyCheckValue(m_szVKID[slot], key);
    } else {
        std::memcpy(key, m_szVKey[slot], KEY_LEN);
    }
    const uint32_t frameCheck = frame.nB5HeadEncryptCrc16;
    bool ok = frameCheck == m_szVKeyCRC16[slot];
    if (ok) {
        uint8_t iv[16];
        std::memcpy(iv, frame.nB5HeadIV, sizeof(iv));
        ok = Aes256(AesMode::kOfb, false, key, iv, src, srcLen, dst);
    }
    WipeSecret(key, sizeof(key));
    return ok;
}

} }
