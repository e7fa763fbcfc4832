// The sample-table boxes of an MP4 track, each copied once from the moov bytes into a
// native-order table with a cursor that the track walk moves one sample at a time.
// Every Parse is given the bytes from the box start to the end of the enclosing data
// and answers the bytes it consumed: the declared size, or the available length when
// the box is declared longer than what is there or too short for its fixed part. A
// table whose entries do not fit in its declared size is taken as empty; one cut short
// by the end of the data keeps the entries that are there.
#ifndef KAVRO_QUARN_FILEANALZYER_MP4_SAMPLETABLES_H
#define KAVRO_QUARN_FILEANALZYER_MP4_SAMPLETABLES_H

#include <cstdint>
#include <vector>

#include "Memory/DynamicBuffer.h"

namespace Kavro { namespace Quarn {

// Chunk offsets ("stco" 32-bit, "co64" 64-bit).
class CStcoBox {
public:
    uint64_t Parse(const uint8_t* box, uint64_t length);
    int64_t GetCurItem();  // -1 when exhausted
    int64_t GetSampleCount() const { return m_nEntryCount; }
    void ResetIndex() { m_nCurEntryIndex = 0; }

    uint32_t m_nEntrySize = 4;
    std::vector<uint64_t> m_lsEntry;
    int64_t m_nEntryCount = 0;
    int64_t m_nCurEntryIndex = 0;
};

struct BOX_STSC_CHUNK_ENTRY {
    uint32_t first_chunk;  // after parsing: the run length in chunks
    uint32_t sample_per_chunk;
    uint32_t sample_description_index;
};

// Samples per chunk, in runs of chunks.
class CStscBox {
public:
    uint64_t Parse(const uint8_t* box, uint64_t length);
    int64_t GetCurItem();  // samples of the next chunk; -1 without a table
    uint32_t GetSubIndex();  // position of the next sample in its chunk
    int64_t GetSampleCount() const { return m_nEntryCount; }
    void ResetIndex();

    std::vector<BOX_STSC_CHUNK_ENTRY> m_lsEntry;
    uint32_t m_nEntryCount = 0;
    uint32_t m_nCurEntryIndex = 0;
    uint32_t m_nCurSubIndex = 0;
    uint32_t m_nCurSampleIndex = 0;
    uint32_t m_nSampleIndex = 0;
    uint32_t m_nSubEntry = 0;  // the entry of the chunk GetSubIndex stands in
};

// 1-based numbers of the sync samples.
class CStssBox {
public:
    uint64_t Parse(const uint8_t* box, uint64_t length);
    uint32_t GetCurItem();  // 0 when none is left
    int64_t GetSampleCount() const { return m_nSampleCount; }
    void ResetIndex() { m_nCurSampleIndex = 0; }

    std::vector<uint32_t> m_lsEntry;
    int64_t m_nSampleCount = 0;
    int64_t m_nCurSampleIndex = 0;
};

// Sample sizes: one constant size, or a table.
class CStszBox {
public:
    uint64_t Parse(const uint8_t* box, uint64_t length);
    int64_t GetCurItem();  // -1 after the last sample
    int64_t GetSampleCount() const { return m_nSampleCount; }
    void ResetIndex() { m_nCurSampleIndex = 0; }
    int64_t GetMaxSampleSize() const { return m_nMaxSampleSize; }
    // Cuts a constant-size count to the samples that fit in the given bytes.
    void LimitTo(int64_t bytes);
    // Cuts a constant-size count to at most n samples.
    void LimitConstantCount(int64_t n);

    std::vector<uint32_t> m_lsEntry;
    int64_t m_nSampleSize = 0;
    int64_t m_nSampleCount = 0;
    int64_t m_nCurSampleIndex = 0;
    int64_t m_nMaxSampleSize = 0;
};

struct BOX_STTS_ENTRY {
    uint32_t sample_count;
    uint32_t sample_duration;
};

// Decode-time deltas in runs.
class CSttsBox {
public:
    uint64_t Parse(const uint8_t* box, uint64_t length);
    int64_t GetCurItem();  // duration of the next sample; -1 when exhausted
    int64_t GetSampleCount() const { return m_nSampleCount; }
    uint64_t GetDuration() const { return m_nDuration; }
    // Sum of the durations of 1-based samples start to end - 1; -1 without a table or
    // when end is not above start.
    int64_t GetDurationByIndex(int64_t start, int64_t end) const;
    void ResetIndex();

    std::vector<BOX_STTS_ENTRY> m_lsEntry;
    int64_t m_nEntryCount = 0;
    int64_t m_nSampleCount = 0;
    uint64_t m_nDuration = 0;
    int64_t m_nCurEntryIndex = 0;
    int64_t m_nCurSubIndex = 0;
    int64_t m_nCurSampleIndex = 0;
};

struct BOX_CTTS_ENTRY {
    uint32_t sample_count;
    int32_t sample_offset;
};

// Presentation-time offsets in runs.
class CCttsBox {
public:
    uint64_t Parse(const uint8_t* box, uint64_t length);
    int64_t GetCurItem();  // offset of the next sample; 0 when exhausted
    void ResetIndex() { m_nCurEntryIndex = m_nCurSubIndex = 0; }

    std::vector<BOX_CTTS_ENTRY> m_lsEntry;
    int64_t m_nCurEntryIndex = 0;
    int64_t m_nCurSubIndex = 0;
};

struct BOX_ESDS {
    int32_t version;
    int32_t flags;
    int32_t decoderConfigLen;
    const uint8_t* decoderConfig;
    uint8_t object_type;
};

// The first sample entry: codec, picture or sound attributes, codec configuration.
class CStsdBox {
public:
    CStsdBox();
    // -1 for a box of another code.
    int64_t Parse(const uint8_t* box, uint64_t length, uint32_t trackType);
    uint32_t GetEncodeType() const { return m_nEncodeType; }
    const uint8_t* GetCodecData() const { return m_pCodecBuffer.GetBuffer(); }
    int GetCodecLen() const { return m_pCodecBuffer.GetDataLen(); }

    uint32_t m_nEncodeType = 0;
    uint32_t m_nTrackType = 0;
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    uint32_t m_nSamplesPerSec = 0;
    uint32_t m_nBitsPerSample = 0;
    uint32_t m_nChannel = 0;
    CDynamicBuffer m_pCodecBuffer;

private:
    void ParseVideoExtension(const uint8_t* ext, uint64_t len);
    void ParseSoundExtension(const uint8_t* ext, uint64_t len);
    int ParseEsds(const uint8_t* esds, uint64_t len, BOX_ESDS& out);
    int ParseAvcC(const uint8_t* box, uint64_t len);
    int ParseHvcC(const uint8_t* box, uint64_t len);
    bool AppendUnit(const uint8_t* unit, uint32_t len);
};

} }  // namespace Kavro::Quarn

#endif
