// Keys given to a handle before its reader exists: each held in its own copy until it is
// handed to the reader, and wiped when handed over or dropped.
#ifndef KAVRO_QUARN_QUARN_PENDINGKEYS_H
#define KAVRO_QUARN_QUARN_PENDINGKEYS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <vector>

#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

class CPendingKeys {
public:
    // Takes one key to the reader: its kind, its bytes and their length.
    using Give = std::function<void(unsigned int kind, unsigned char* data, int length)>;

    // At most maxRecords key records of kinds 9 to 13 wait; a further one replaces the oldest.
    explicit CPendingKeys(int maxRecords) : m_nMaxRecords(maxRecords), m_nRecords(0) {}
    ~CPendingKeys() { Clear(); }
    CPendingKeys(const CPendingKeys&) = delete;
    CPendingKeys& operator=(const CPendingKeys&) = delete;

    static bool IsRecordKind(unsigned int kind)
    {
        return kind >= QN_ENCRYPT_AES256_GDPR2 && kind <= QN_ENCRYPT_SM4_OFB;
    }

    // Kinds 1 and 8 as bytes; a newer kind 1 key replaces one still waiting. 0, or 13 when
    // the copy fails.
    int AddPlain(unsigned int kind, const unsigned char* key, int length);
    // A key record of kinds 9 to 13, copied part by part. 0, or 13 when the copy fails.
    int AddRecord(unsigned int kind, const QN_DECRYPT_PARAM& record);
    // Every key goes to give in the order taken, records as a QN_DECRYPT_PARAM passed with
    // recordLen; with fillRing the records given are followed by empty ones of the last
    // record's kind up to maxRecords. Nothing waits afterwards.
    void HandOver(const Give& give, int recordLen, bool fillRing);
    template <class Reader>
    void HandOverTo(Reader* reader, int recordLen, bool fillRing)
    {
        HandOver([reader](unsigned int kind, unsigned char* data, int length) { reader->SetExtInfo(kind, data, length); },
                 recordLen, fillRing);
    }
    // Wipes and drops every waiting key.
    void Clear();
    size_t Size() const { return m_keys.size(); }

private:
    struct Entry {
        unsigned int nKind;
        std::vector<uint8_t> data;  // kinds 1 and 8
        std::vector<uint8_t> key;   // kinds 9 to 13: copies of the record's parts
        std::vector<uint8_t> keyId;
        int32_t nKeyLen;
        int32_t nKeyIdLen;
        bool bSetPublicKey;
        QN_PUBLICKEY_PARAM publicKey;
    };

    static void Wipe(Entry& entry);

    std::list<Entry> m_keys;
    const int m_nMaxRecords;
    int m_nRecords;  // entries of kinds 9 to 13 among m_keys
};

}}  // namespace Kavro::Quarn

#endif
