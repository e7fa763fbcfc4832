/*
 * Walks the packets of an ASF data object and reports where each payload lies in the file. Parse
 * checks the object head and steps through the packets at a fixed distance, and ParseDataPackets
 * loads one packet and decodes its parsing information. It then picks the single or multiple
 * payload parser; both rely on ReadPayloadHeader. The payloads gathered go to the listener after
 * the packet has been parsed. The packet buffer and payload list are members reused for every
 * packet, so one object can run only one walk at a time.
 */
#include "FileAnalzyer/ASF/ASFDataObject.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "FileAnalzyer/ASF/ASFGuids.h"
#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

unsigned GetFieldBytesCountByFlag(unsigned lengthType)
{
    // Type 3 means 4 bytes, not 3.
    static const unsigned kWidths[4] = {0, 1, 2, 4};
    return lengthType < 4 ? kWidths[lengthType] : 0;
}

bool CDataPacketsParserBase::ReadPayloadHeader(CAsfBytes& bytes, uint8_t propertyFlags, ASF_PAYLOAD_INFO& payload)
{
    std::memset(&payload, 0, sizeof payload);
    ASF_PAYLOAD_HEADER& head = payload.payloadHeader;
    uint32_t streamByte = 0;
    // The fields are read in file order, and the first short one ends the chain. Property flags 5D
    // (hex) give widths of 1, 4 and 1 bytes for object number, offset and replicated length.
    if (!bytes.Field(1, streamByte) ||
        !bytes.Field(GetFieldBytesCountByFlag((propertyFlags >> 4) & 3), head.nMediaObjectNumber) ||
        !bytes.Field(GetFieldBytesCountByFlag((propertyFlags >> 2) & 3), head.nOffsetInfoMediaObject) ||
        !bytes.Field(GetFieldBytesCountByFlag(propertyFlags & 3), head.nReplicatedDataLen)) {
        return false;
    }
    head.nStreamNumber = streamByte & 0x7F;
    head.bIsKeyBit = streamByte >> 7;
    // A length of 1 marks compressed payloads, which are not read; below 8 the size and
    // time are missing.
    if (head.nReplicatedDataLen < 8) return false;
    if (!bytes.Field(4, payload.nMediaObjectSize) || !bytes.Field(4, payload.presTime)) return false;
    // Size and time took 8 bytes of the replicated data; the rest is stepped over, 3 bytes for a
    // length of 11.
    return bytes.Skip(head.nReplicatedDataLen - 8);
}

void CSinglePayloadParser::GetPayloads(CAsfBytes& bytes, int64_t base, const ASF_PAYLOAD_PARSE_INFO& info,
                                       uint8_t propertyFlags, std::vector<ASF_PAYLOAD_INFO>& out)
{
    ASF_PAYLOAD_INFO payload;
    if (!ReadPayloadHeader(bytes, propertyFlags, payload)) return;
    // Everything up to the padding is the payload.
    if (info.paddingLength > bytes.Left()) return;
    const uint64_t length = bytes.Left() - info.paddingLength;
    // base is the file position of the packet and Pos() counts from the packet's first byte, so
    // their sum is a file position.
    payload.nPayloadPos = base + static_cast<int64_t>(bytes.Pos());
    payload.payloadHeader.nPayloadLen = static_cast<uint32_t>(length);
    if (length > 0 && bytes.Skip(length)) out.push_back(payload);
}

void CMultiPayloadParser::GetPayloads(CAsfBytes& bytes, int64_t base, const ASF_PAYLOAD_PARSE_INFO& info,
                                      uint8_t propertyFlags, std::vector<ASF_PAYLOAD_INFO>& out)
{
    (void)info;
    uint32_t flags = 0;
    if (!bytes.Field(1, flags)) return;
    // The low six bits hold the count and the top two the length type: 82 (hex) means 2 payloads
    // with 2-byte lengths.
    const unsigned count = flags & 0x3F;
    const unsigned lengthWidth = GetFieldBytesCountByFlag(flags >> 6);
    for (unsigned i = 0; i < count; ++i) {
        ASF_PAYLOAD_INFO payload;
        if (!ReadPayloadHeader(bytes, propertyFlags, payload)) return;
        uint32_t length = 0;
        if (!bytes.Field(lengthWidth, length)) return;
        payload.nPayloadPos = base + static_cast<int64_t>(bytes.Pos());
        payload.payloadHeader.nPayloadLen = length;
        // A payload running past the packet ends the list, but those already added are kept. An
        // empty payload uses up one of the count without being added.
        if (!bytes.Skip(length)) return;
        if (length > 0) out.push_back(payload);
    }
}

int CASFDataObject::Parse(CFileParseContext& context, uint32_t packetSize, int64_t fileSize)
{
    uint8_t head[50];
    const int64_t start = context.GetCurFilePos();
    if (context.ReadBuffer(head, sizeof head) != static_cast<long>(sizeof head)) return -1;
    if (std::memcmp(head, kAsfDataObjectGuid, 16) != 0) return QN_ERROR_BAD_FORMATTED;
    if (packetSize < kMinPacketSize || packetSize > kMaxPacketSize) return QN_ERROR_BAD_FORMATTED;

    uint64_t objectSize = 0;
    std::memcpy(&objectSize, head + 16, 8);  // little-endian hosts only, as the records
    int64_t end = fileSize;
    // The object size includes the 50-byte head. One that is smaller than the head or runs past
    // the file is ignored, and the walk goes to the end of the file.
    if (objectSize >= sizeof head && objectSize <= static_cast<uint64_t>(fileSize - start)) {
        end = start + static_cast<int64_t>(objectSize);
    }
    // With start 5000, object size 32050 and packet size 3200, end is 37050 and ten packets are
    // read, from 5050 to 33850.
    for (int64_t pos = start + static_cast<int64_t>(sizeof head); pos < end && !m_bStop.load(); pos += packetSize) {
        if (!context.SetAbPos(pos)) break;
        const int64_t limit = std::min<int64_t>(packetSize, end - pos);
        // The result is ignored, so a packet that fails to parse does not stop the walk; the next
        // position does not depend on it.
        ParseDataPackets(context, static_cast<uint32_t>(limit));
    }
    context.SetAbPos(fileSize);
    return 0;
}

int CASFDataObject::ParseDataPackets(CFileParseContext& context, uint32_t packetSize)
{
    try {
        m_packet.resize(packetSize);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Taken before the read, which moves the context's position.
    const int64_t base = context.GetCurFilePos();
    const long got = context.ReadBuffer(m_packet.data(), static_cast<long>(packetSize));
    CAsfBytes bytes(m_packet.data(), static_cast<size_t>(got));

    uint32_t ec = 0;
    if (!bytes.Field(1, ec)) return -1;
    // With the top bit clear there is no error correction data and this byte is already the length
    // flags, so reading restarts at the packet's first byte. Otherwise the low four bits say how
    // many bytes to skip: 2 for 82 (hex).
    if ((ec & 0x80) == 0) {
        bytes = CAsfBytes(m_packet.data(), static_cast<size_t>(got));
    } else if ((ec & 0x60) == 0 && (ec & 0x0F) != 0 && !bytes.Skip(ec & 0x0F)) {
        return -1;
    }

    uint32_t lengthFlags = 0, propertyFlags = 0;
    ASF_PAYLOAD_PARSE_INFO info;
    std::memset(&info, 0, sizeof info);
    if (!bytes.Field(1, lengthFlags) || !bytes.Field(1, propertyFlags)) return -1;
    info.multPayload = lengthFlags & 1;
    // The fields follow in the order packet length, sequence, padding, unlike their bits in the
    // flags. Length flags 09 (hex) mean multiple payloads, a 1-byte padding length and no other
    // optional field.
    const unsigned wLength = GetFieldBytesCountByFlag((lengthFlags >> 5) & 3);
    const unsigned wSequence = GetFieldBytesCountByFlag((lengthFlags >> 1) & 3);
    const unsigned wPadding = GetFieldBytesCountByFlag((lengthFlags >> 3) & 3);
    if (!bytes.Field(wLength, info.packetLength) || !bytes.Field(wSequence, info.sequence) ||
        !bytes.Field(wPadding, info.paddingLength) || !bytes.Field(4, info.sendTime) ||
        !bytes.Field(2, info.duration)) {
        return -1;
    }
    // The 8 covers two flag bytes, the 4-byte send time and the 2-byte duration; error correction
    // bytes are not counted.
    info.nParseInfoLen = 8 + wLength + wSequence + wPadding;

    CSinglePayloadParser single;
    CMultiPayloadParser multiple;
    CDataPacketsParserBase& parser = info.multPayload ? static_cast<CDataPacketsParserBase&>(multiple) : single;
    m_payloads.clear();
    parser.GetPayloads(bytes, base, info, static_cast<uint8_t>(propertyFlags), m_payloads);
    if (m_pListener != nullptr) {
        // The listener gets references into m_payloads, which the next packet clears, so it must
        // copy what it wants to keep. Its return value is not used.
        for (const ASF_PAYLOAD_INFO& payload : m_payloads) m_pListener->OnASFPayloadInfo(payload);
    }
    return 0;
}

}}  // namespace Kavro::Quarn
