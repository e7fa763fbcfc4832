/*
 * Keeps deep copies of keys in one list, in the order given, until a reader can take them. Plain
 * keys and records share the list, but only records are counted against the limit. Handing over
 * lends each key to the receiver and then clears the list; entries are wiped before they are
 * dropped.
 */
#include "Quarn/PendingKeys.h"

#include <cstring>

#include "Encrypt/LazyCrypto.h"

namespace Kavro { namespace Quarn {

namespace {

// Copies len bytes of p into out; a null part or a length not above 0 copies nothing.
void CopyPart(const uint8_t* p, int32_t len, std::vector<uint8_t>& out)
{
    // A part left empty here is handed over as a null pointer.
    if (p != nullptr && len > 0) out.assign(p, p + len);
}

}  // namespace

int CPendingKeys::AddPlain(unsigned int kind, const unsigned char* key, int length)
{
    try {
        if (kind == QN_ENCRYPT_AES) {
            // A newer plain key replaces one still waiting.
            for (auto it = m_keys.begin(); it != m_keys.end(); ++it) {
                // This search keeps at most one key of this kind waiting, so it can stop at the
                // first. Keys of the other plain kind pile up.
                if (it->nKind == QN_ENCRYPT_AES) {
                    Wipe(*it);
                    m_keys.erase(it);
                    break;
                }
            }
        }
        Entry entry{};
        entry.nKind = kind;
        entry.data.assign(key, key + length);
        m_keys.push_back(std::move(entry));
    } catch (...) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    return QN_SUCCESS;
}

int CPendingKeys::AddRecord(unsigned int kind, const QN_DECRYPT_PARAM& record)
{
    try {
        Entry entry{};
        entry.nKind = kind;
        // The lengths are kept as given, even when the part itself is not copied.
        entry.nKeyLen = record.nKeyLen;
        entry.nKeyIdLen = record.nKeyIdLen;
        CopyPart(record.pKey, record.nKeyLen, entry.key);
        CopyPart(record.pKeyId, record.nKeyIdLen, entry.keyId);
        if (record.pPublicKey != nullptr && record.bSetPublicKey) {
            entry.bSetPublicKey = true;
            std::memcpy(&entry.publicKey, record.pPublicKey, sizeof entry.publicKey);
        }
        // The copies are complete by now, so a failed one has cost no waiting record. With a limit
        // of 10, the eleventh record drops the first record in the list, passing over plain keys,
        // and the count stays at 10.
        if (m_nRecords >= m_nMaxRecords) {
            for (auto it = m_keys.begin(); it != m_keys.end(); ++it) {
                if (IsRecordKind(it->nKind)) {
                    Wipe(*it);
                    m_keys.erase(it);
                    --m_nRecords;
                    break;
                }
            }
        }
        m_keys.push_back(std::move(entry));
        ++m_nRecords;
    } catch (...) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    return QN_SUCCESS;
}

void CPendingKeys::HandOver(const Give& give, int recordLen, bool fillRing)
{
    unsigned int lastRecordKind = 0;
    int records = 0;
    for (Entry& entry : m_keys) {
        if (!IsRecordKind(entry.nKind)) {
            give(entry.nKind, entry.data.data(), static_cast<int>(entry.data.size()));
            continue;
        }
        // The record points into the entry, so its pointers hold only during the call; the
        // receiver must copy what it keeps.
        QN_DECRYPT_PARAM record;
        std::memset(&record, 0, sizeof record);
        record.pKey = entry.key.empty() ? nullptr : entry.key.data();
        record.nKeyLen = entry.nKeyLen;
        record.pKeyId = entry.keyId.empty() ? nullptr : entry.keyId.data();
        record.nKeyIdLen = entry.nKeyIdLen;
        record.bSetPublicKey = entry.bSetPublicKey;
        record.pPublicKey = entry.bSetPublicKey ? &entry.publicKey : nullptr;
        give(entry.nKind, reinterpret_cast<unsigned char*>(&record), recordLen);
        lastRecordKind = entry.nKind;
        ++records;
    }
    // With a limit of 10 and 3 records given, 7 empty ones follow. Plain keys alone bring none.
    for (; fillRing && records > 0 && records < m_nMaxRecords; ++records) {
        QN_DECRYPT_PARAM empty;
        std::memset(&empty, 0, sizeof empty);
        give(lastRecordKind, reinterpret_cast<unsigned char*>(&empty), recordLen);
    }
    Clear();
}

void CPendingKeys::Clear()
{
    for (Entry& entry : m_keys) Wipe(entry);
    m_keys.clear();
    m_nRecords = 0;
}

void CPendingKeys::Wipe(Entry& entry)
{
    // Freeing a vector does not clear its memory, so the bytes are overwritten first.
    if (!entry.data.empty()) WipeSecret(entry.data.data(), entry.data.size());
    if (!entry.key.empty()) WipeSecret(entry.key.data(), entry.key.size());
    if (!entry.keyId.empty()) WipeSecret(entry.keyId.data(), entry.keyId.size());
    WipeSecret(&entry.publicKey, sizeof entry.publicKey);
}

}}  // namespace Kavro::Quarn
