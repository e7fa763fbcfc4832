// Bounded reads of fixed-width fields from a byte range: every read first checks that
// the field lies wholly inside the range and answers "absent" (an empty optional) when
// it does not, so a head read from input never reaches past the bytes that hold it.
#ifndef KAVRO_QUARN_TOOLS_FIELDREADER_H
#define KAVRO_QUARN_TOOLS_FIELDREADER_H

#include <cstdint>
#include <cstring>
#include <optional>

namespace Kavro { namespace Quarn {

class CFieldReader {
public:
    CFieldReader(const uint8_t* data, int64_t size) : m_pData(data), m_nSize(data == nullptr || size < 0 ? 0 : size) {}

    int64_t Size() const { return m_nSize; }

    // True when the n bytes at offset lie inside the range.
    bool Has(int64_t offset, int64_t n) const { return offset >= 0 && n >= 0 && offset <= m_nSize - n; }

    // The n bytes at offset, or null when they are not all in the range.
    const uint8_t* At(int64_t offset, int64_t n) const { return Has(offset, n) ? m_pData + offset : nullptr; }

    // An unsigned field of 1 to 8 bytes.
    std::optional<uint64_t> LE(int64_t offset, int bytes) const
    {
        if (bytes < 1 || bytes > 8 || !Has(offset, bytes)) return std::nullopt;
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | m_pData[offset + i];
        return v;
    }
    std::optional<uint64_t> BE(int64_t offset, int bytes) const
    {
        if (bytes < 1 || bytes > 8 || !Has(offset, bytes)) return std::nullopt;
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | m_pData[offset + i];
        return v;
    }
    // A two's-complement field of 1 to 8 bytes, sign-extended.
    std::optional<int64_t> SignedLE(int64_t offset, int bytes) const
    {
        const std::optional<uint64_t> v = LE(offset, bytes);
        if (!v) return std::nullopt;
        if (bytes == 8) return static_cast<int64_t>(*v);
        const uint64_t sign = uint64_t(1) << (8 * bytes - 1);
        return static_cast<int64_t>((*v ^ sign) - sign);
    }

    std::optional<uint64_t> U8(int64_t offset) const { return LE(offset, 1); }
    std::optional<uint64_t> U16(int64_t offset) const { return LE(offset, 2); }
    std::optional<uint64_t> U32(int64_t offset) const { return LE(offset, 4); }
    std::optional<uint64_t> U64(int64_t offset) const { return LE(offset, 8); }
    std::optional<uint64_t> U32BE(int64_t offset) const { return BE(offset, 4); }

    // True when the bytes at offset are the n bytes of text.
    bool Equals(int64_t offset, const char* text, int64_t n) const
    {
        const uint8_t* p = At(offset, n);
        return p != nullptr && std::memcmp(p, text, static_cast<size_t>(n)) == 0;
    }

private:
    const uint8_t* m_pData;
    int64_t m_nSize;
};

}}  // namespace Kavro::Quarn

#endif
