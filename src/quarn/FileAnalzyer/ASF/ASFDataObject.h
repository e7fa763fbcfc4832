// The walk over an ASF data object: fixed-size data packets, each cut into payload
// descriptions that say where the payload bytes lie in the file. Payload data is located,
// not read. Every packet is read whole and parsed within its own bytes.
#ifndef KAVRO_QUARN_FILEANALZYER_ASF_ASFDATAOBJECT_H
#define KAVRO_QUARN_FILEANALZYER_ASF_ASFDATAOBJECT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Tools/FileParseContext.h"

namespace Kavro { namespace Quarn {

// Little-endian fields of a block in memory; a read past the end fails and reads nothing.
class CAsfBytes {
public:
    CAsfBytes(const uint8_t* p, size_t n) : m_p(p), m_n(n), m_pos(0) {}

    bool Skip(uint64_t n)
    {
        if (n > m_n - m_pos) return false;
        m_pos += static_cast<size_t>(n);
        return true;
    }
    // A field of 0, 1, 2 or 4 bytes (0 reads as the value 0).
    bool Field(unsigned width, uint32_t& value)
    {
        if (width > m_n - m_pos) return false;
        value = 0;
        for (unsigned i = 0; i < width; ++i) value |= uint32_t(m_p[m_pos + i]) << (8 * i);
        m_pos += width;
        return true;
    }
    size_t Pos() const { return m_pos; }
    size_t Left() const { return m_n - m_pos; }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_pos;
};

struct ASF_PAYLOAD_PARSE_INFO {
    uint32_t packetLength;
    uint32_t sequence;
    uint32_t paddingLength;
    uint32_t sendTime;
    uint32_t duration;
    uint32_t multPayload;
    uint32_t nParseInfoLen;
};

struct ASF_PAYLOAD_HEADER {
    uint32_t nMediaObjectNumber;
    uint32_t nOffsetInfoMediaObject;
    uint32_t nReplicatedDataLen;
    uint32_t nPayloadLen;
    uint32_t nStreamNumber;
    uint32_t bIsKeyBit;
};

struct ASF_PAYLOAD_INFO {
    int64_t nPayloadPos;       // file position of the first payload byte
    uint32_t presTime;         // milliseconds, preroll included
    uint32_t nMediaObjectSize;
    ASF_PAYLOAD_HEADER payloadHeader;
};

class IASFDataObjectListener {
public:
    virtual ~IASFDataObjectListener() {}
    virtual int OnASFPayloadInfo(const ASF_PAYLOAD_INFO& payload) = 0;
};

// Width of a field by its 2-bit length type: 0, 1, 2 or 4 bytes.
unsigned GetFieldBytesCountByFlag(unsigned lengthType);

class CDataPacketsParserBase {
public:
    virtual ~CDataPacketsParserBase() {}
    // The payloads of the packet whose bytes after the parsing information are in bytes;
    // base is the file position of the first of them.
    virtual void GetPayloads(CAsfBytes& bytes, int64_t base, const ASF_PAYLOAD_PARSE_INFO& info, uint8_t propertyFlags,
                             std::vector<ASF_PAYLOAD_INFO>& out) = 0;

protected:
    // The payload header and replicated data; false ends the packet's list (short fields,
    // compressed payloads, replicated data without its size and time).
    static bool ReadPayloadHeader(CAsfBytes& bytes, uint8_t propertyFlags, ASF_PAYLOAD_INFO& payload);
};

class CSinglePayloadParser : public CDataPacketsParserBase {
public:
    void GetPayloads(CAsfBytes& bytes, int64_t base, const ASF_PAYLOAD_PARSE_INFO& info, uint8_t propertyFlags,
                     std::vector<ASF_PAYLOAD_INFO>& out) override;
};

class CMultiPayloadParser : public CDataPacketsParserBase {
public:
    void GetPayloads(CAsfBytes& bytes, int64_t base, const ASF_PAYLOAD_PARSE_INFO& info, uint8_t propertyFlags,
                     std::vector<ASF_PAYLOAD_INFO>& out) override;
};

class CASFDataObject {
public:
    static const uint32_t kMinPacketSize = 9;        // parsing information and one stream byte
    static const uint32_t kMaxPacketSize = 1 << 20;

    CASFDataObject() : m_bStop(false), m_pListener(nullptr) {}

    void SetListener(IASFDataObjectListener* listener) { m_pListener = listener; }
    // Walks the data object at the context's position: packet n lies at the object's
    // start + 50 + n * packetSize, up to the object's end or the file's end, whichever
    // comes first. 0 after the walk, -1 when the object head cannot be read, 9 when it is
    // not a data object or the packet size cannot be walked.
    int Parse(CFileParseContext& context, uint32_t packetSize, int64_t fileSize);
    // One packet of at most packetSize bytes at the context's position. 0, or -1 when it
    // cannot be read or its parsing information does not fit.
    int ParseDataPackets(CFileParseContext& context, uint32_t packetSize);
    void StopParse() { m_bStop.store(true); }

private:
    std::atomic<bool> m_bStop;
    IASFDataObjectListener* m_pListener;
    std::vector<uint8_t> m_packet;
    std::vector<ASF_PAYLOAD_INFO> m_payloads;
};

}}  // namespace Kavro::Quarn

#endif
