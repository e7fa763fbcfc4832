/*
 * Gives every box its common size, header and write behaviour, plus the big-endian output they are
 * built on. The Put helpers all end in PutBytes and answer bytes appended, so callers sum them. A
 * box writes its stored size before its payload and nothing is patched afterwards, so Update must
 * run before Write. CBeArray keeps table values already in file byte order.
 */
#include "mp4packet/Box/Mp4Box.h"

#include <cstring>
#include <new>

#include "Borlet/Borlet.h"

namespace Kavro { namespace Borlet {

const char BoxType[44][5] = {
    "free", "ftyp", "mdat", "moov", "free", "skip", "mvhd", "trak", "tkhd", "mdia", "mdhd", "hdlr", "minf", "vmhd",
    "smhd", "dinf", "stbl", "stsd", "stts", "stsz", "stsc", "stss", "stco", "dref", "url ", "urn ", "avc1", "avcC",
    "mp4v", "mp4a", "esds", "KVAV", "jpeg", "wave", "frma", "co64", "hvc1", "hvcC", "mp2v", "alaw", "sowt", "ctts", "edts", "elst"};

int32_t PutBytes(CDynamicBuffer* b, const void* p, uint32_t n) {
    // 0 means either nothing to append or a failed append, so callers cannot tell the two apart.
    if (b == nullptr || n == 0) return 0;
    return b->AppendBuffer(static_cast<const uint8_t*>(p), n) == BL_ERR_NOERR ? static_cast<int32_t>(n) : 0;
}

int32_t PutU8(CDynamicBuffer* b, uint32_t v) {
    const uint8_t x = static_cast<uint8_t>(v);
    return PutBytes(b, &x, 1);
}

int32_t PutU16(CDynamicBuffer* b, uint32_t v) {
    const uint8_t x[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return PutBytes(b, x, 2);
}

int32_t PutU32(CDynamicBuffer* b, uint32_t v) {
    const uint8_t x[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    return PutBytes(b, x, 4);
}

int32_t PutU64(CDynamicBuffer* b, uint64_t v) {
    return PutU32(b, static_cast<uint32_t>(v >> 32)) + PutU32(b, static_cast<uint32_t>(v));
}

int32_t PutZeros(CDynamicBuffer* b, uint32_t n) {
    static const uint8_t kZeros[256] = {0};
    int32_t total = 0;
    while (n > 0) {
        const uint32_t step = n < sizeof kZeros ? n : static_cast<uint32_t>(sizeof kZeros);
        const int32_t put = PutBytes(b, kZeros, step);
        // Without this stop a buffer that cannot grow would be retried for every remaining step.
        if (put == 0) break;
        total += put;
        n -= step;
    }
    return total;
}

int32_t PutCode(CDynamicBuffer* b, const char* code) { return PutBytes(b, code, 4); }

int32_t Catom::Write(CDynamicBuffer* buf) const {
    if (buf == nullptr) return 0;
    return PutU32(buf, m_size) + PutCode(buf, BoxType[m_type]);
}

int32_t CBox::Init(uint32_t, void*) {
    // Virtual call: a derived box recomputes its own length here.
    Update();
    return 0;
}

int32_t CBox::InputData(uint32_t, void*) { return 0; }

void CBox::Update() { m_atom.Update(m_nDataLen); }

int32_t CBox::Write(CDynamicBuffer* buf) {
    if (buf == nullptr) return 0;
    const int32_t a = WriteAtom(buf);
    return a + WriteData(buf);
}

int32_t CBox::WriteData(CDynamicBuffer*) { return 0; }

template <typename T>
bool CBeArray<T>::Push(T v) {
    if (m_nCount == m_nMax) {
        const uint64_t next = m_nMax == 0 ? 256 : uint64_t{m_nMax} * 2;
        // The cap keeps the byte size within 31 bits, and so the new entry count within 32. On
        // refusal the old array stays intact.
        if (next * sizeof(T) > 0x7FFFFFFFull) return false;
        uint8_t* grown = new (std::nothrow) uint8_t[next * sizeof(T)];
        if (grown == nullptr) return false;
        if (m_nCount != 0) std::memcpy(grown, m_pData, size_t{m_nCount} * sizeof(T));
        delete[] m_pData;
        m_pData = grown;
        m_nMax = static_cast<uint32_t>(next);
    }
    uint8_t* p = m_pData + size_t{m_nCount} * sizeof(T);
    // Highest byte first: 0x01020304 is stored as 01 02 03 04.
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * (sizeof(T) - 1 - i)));
    ++m_nCount;
    return true;
}

template <typename T>
T CBeArray<T>::At(uint32_t i) const {
    uint64_t v = 0;
    // No bounds check; i must be below Count().
    const uint8_t* p = m_pData + size_t{i} * sizeof(T);
    for (size_t k = 0; k < sizeof(T); ++k) v = (v << 8) | p[k];
    return static_cast<T>(v);
}

// The member bodies live here, so other element types would not link.
template class CBeArray<uint32_t>;
template class CBeArray<uint64_t>;

} }  // namespace Kavro::Borlet
