/*
 * Decodes the sample tables and the sample description of an MP4 track into arrays that are then
 * walked with cursors. A Parse method takes a box from its size field on, stores its entries in
 * host form, rewinds the cursor and answers how many bytes to move on. GetCurItem then hands out
 * one item per call, so the tables of a track have to be stepped together to stay on the same
 * sample. The chunk table is stepped per chunk and its GetSubIndex per sample. The sample
 * description yields format fields and a codec configuration collected in m_pCodecBuffer.
 */
#include "FileAnalzyer/MP4/SampleTables.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "FileAnalzyer/AAC/MP4Tool.h"
#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {

// Maps a four-character code to an encode type. Type 0 ends a table, so a real row needs another
// type, and new rows go before the last one.
struct CodecRow {
    uint32_t type;
    const char* tag;
};

const CodecRow g_Mp4VideoCodecMap[] = {
    {3, "jpeg"}, {3, "mjpa"}, {3, "dmb1"}, {3, "mjpb"}, {1, "mp4v"}, {1, "DIVX"}, {1, "XVID"}, {1, "3IV2"},
    {35, "h263"}, {35, "s263"}, {35, "H263"}, {12, "hev1"}, {12, "hvc1"}, {4, "avc1"}, {4, "ai5p"}, {4, "ai5q"},
    {4, "ai52"}, {4, "ai53"}, {4, "ai55"}, {4, "ai56"}, {4, "ai1p"}, {4, "ai1q"}, {4, "ai12"}, {4, "ai13"},
    {4, "ai15"}, {4, "ai16"}, {4, "AVin"}, {4, "aivx"}, {4, "rv64"}, {9, "m2v1"}, {9, "hdv1"}, {9, "hdv2"},
    {9, "hdv3"}, {9, "hdv4"}, {9, "hdv5"}, {9, "hdv6"}, {9, "hdv7"}, {9, "hdv8"}, {9, "hdv9"}, {9, "hdva"},
    {9, "mx5n"}, {9, "mx5p"}, {9, "mx4n"}, {9, "mx4p"}, {9, "mx3n"}, {9, "mx3p"}, {9, "xd51"}, {9, "xd54"},
    {9, "xd55"}, {9, "xd59"}, {9, "xd5a"}, {9, "xd5b"}, {9, "xd5c"}, {9, "xd5d"}, {9, "xd5e"}, {9, "xd5f"},
    {9, "xdv1"}, {9, "xdv2"}, {9, "xdv3"}, {9, "xdv4"}, {9, "xdv5"}, {9, "xdv6"}, {9, "xdv7"}, {9, "xdv8"},
    {9, "xdv9"}, {9, "xdva"}, {9, "xdvb"}, {9, "xdvc"}, {9, "xdvd"}, {9, "xdve"}, {9, "xdvf"}, {9, "xdhd"},
    {9, "xdh2"}, {9, "AVmp"}, {9, "mp2v"}, {6, "mjp2"}, {39, "3IVD"}, {0, nullptr}};

const CodecRow g_Mp4AudioCodecMap[] = {{26, "mp4a"}, {49, "ac-3"}, {49, "sac3"}, {9, "ima4"}, {15, "samr"},
                                       {15, "sawb"}, {31, ".mp2"}, {33, ".mp3"}, {14, "alaw"}, {16, "sowt"},
                                       {0, nullptr}};

// The same scheme for numeric tags: the two-byte format tags of sound entries and the object types
// of an esds box.
struct NumberRow {
    uint32_t type;
    uint32_t tag;
};

const NumberRow g_Mp4WavCodecMap[] = {{9, 0x0011}, {26, 0x706D}, {26, 0x4143}, {31, 0x0050}, {33, 0x0055}, {9, 0x0069},
                                      {26, 0x00FF}, {26, 0x1600}, {49, 0x2000}, {26, 0xA106}, {0, 0}};
// An object type without a row, such as 0x40, looks up as 0, and the callers then keep the type
// they found by the four-character code.
const NumberRow g_mp4ObjType[] = {{26, 0x66}, {26, 0x67}, {26, 0x68}, {31, 0x69}, {129, 0x6B}, {0, 0}};
const NumberRow g_EsdsVideoEncodeType[] = {{1, 0x20}, {4, 0x21}, {9, 0x60}, {9, 0x61}, {9, 0x62}, {9, 0x63},
                                           {9, 0x64}, {9, 0x65}, {3, 0x6C}, {3, 0x6E}, {0, 0}};

// Compares four raw bytes, so case matters; code must have four readable bytes. 0 means unknown.
uint32_t LookUp(const CodecRow* rows, const uint8_t* code)
{
    for (; rows->type != 0; ++rows) {
        if (std::memcmp(rows->tag, code, 4) == 0) return rows->type;
    }
    return 0;
}

uint32_t LookUp(const NumberRow* rows, uint32_t tag)
{
    for (; rows->type != 0; ++rows) {
        if (rows->tag == tag) return rows->type;
    }
    return 0;
}

uint64_t Declared(const uint8_t* box, uint64_t length) { return CBoxField::Get32(box, length, 0); }

// The entry count of a table box with fixed part `first`, by the rules of the header:
// cut to the entries present when the box runs past the data, 0 when the declared
// entries do not fit in the declared size. Answers the bytes consumed.
uint64_t TableCount(const uint8_t* box, uint64_t length, uint64_t first, uint64_t entrySize, uint64_t countOff,
                    uint64_t& count)
{
    count = 0;
    if (length < first) return length;
    const uint64_t declared = Declared(box, length);
    count = CBoxField::Get32(box, length, countOff);
    // A box cut off by the end of the data keeps the entries that are there: 40 bytes present, a
    // fixed part of 16 and entries of 8 leave 3, even if 10 are declared.
    if (declared > length) {
        count = std::min(count, (length - first) / entrySize);
        return length;
    }
    // A complete box with an excessive count is taken as empty, not shortened: a declared size of
    // 40 has room for 3 entries of 8, so a count of 4 becomes 0. Dividing the room avoids the
    // overflow that multiplying the count could cause.
    if (declared < first || count > (declared - first) / entrySize) count = 0;
    return declared;
}

template <class T>
bool Allocate(std::vector<T>& v, uint64_t n)
{
    // Catches both a failed allocation and a size beyond what a vector can hold. The callers then
    // set their count to 0, so the table is empty but Parse still answers the bytes to move on.
    try {
        v.resize(static_cast<size_t>(n));
        return true;
    } catch (const std::exception&) {
        v.clear();
        return false;
    }
}

// A descriptor length of 1 to 4 bytes, 7 bits each; false when it runs past the data.
bool DescriptorLength(const uint8_t* d, uint64_t len, uint64_t& off, uint32_t& out)
{
    out = 0;
    for (int k = 0; k < 4; ++k) {
        uint32_t b = 0;
        if (!CBoxField::U8(d, len, off++, b)) return false;
        // The top bit says that another byte follows: 0x81 0x05 gives (1 << 7) | 5 = 133. After
        // four bytes the value is accepted even if that bit is still set.
        out = (out << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) break;
    }
    return true;
}

}  // namespace

uint64_t CStcoBox::Parse(const uint8_t* box, uint64_t length)
{
    // One class serves both offset tables; the box code decides between 8-byte and 4-byte entries,
    // and this must be known before the count can be checked.
    m_nEntrySize = CBoxField::IsCode(box, length, 4, "co64") ? 8 : 4;
    uint64_t count = 0;
    const uint64_t used = TableCount(box, length, 16, m_nEntrySize, 12, count);
    if (!Allocate(m_lsEntry, count)) count = 0;
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t off = 16 + k * m_nEntrySize;
        uint64_t v = 0;
        if (m_nEntrySize == 8) {
            CBoxField::U64(box, length, off, v);
        } else {
            v = CBoxField::Get32(box, length, off);
        }
        m_lsEntry[k] = v;
    }
    m_nEntryCount = static_cast<int64_t>(count);
    m_nCurEntryIndex = 0;
    return used;
}

int64_t CStcoBox::GetCurItem()
{
    if (m_nCurEntryIndex >= m_nEntryCount) return -1;
    // Clearing the top bit keeps a 64-bit offset from turning negative, so -1 can only mean the
    // end.
    return static_cast<int64_t>(m_lsEntry[m_nCurEntryIndex++] & 0x7FFFFFFFFFFFFFFFull);
}

uint64_t CStscBox::Parse(const uint8_t* box, uint64_t length)
{
    uint64_t count = 0;
    const uint64_t used = TableCount(box, length, 16, 12, 12, count);
    if (!Allocate(m_lsEntry, count)) count = 0;
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t off = 16 + k * 12;
        m_lsEntry[k] = {CBoxField::Get32(box, length, off), CBoxField::Get32(box, length, off + 4),
                        CBoxField::Get32(box, length, off + 8)};
    }
    // Turns first chunk numbers into run lengths, since the walk needs to know how many chunks an
    // entry covers: 1, 4, 6 becomes 3, 2 and an open end. Going upwards works in place because
    // entry k + 1 still has its original number when k is computed.
    for (uint64_t k = 0; k + 1 < count; ++k) m_lsEntry[k].first_chunk = m_lsEntry[k + 1].first_chunk - m_lsEntry[k].first_chunk;
    // The last entry applies to all remaining chunks, so its run gets the largest length.
    if (count > 0) m_lsEntry[count - 1].first_chunk = 0xFFFFFFFFu;
    m_nEntryCount = static_cast<uint32_t>(count);
    ResetIndex();
    return used;
}

// Answers the samples per chunk of the next chunk; call it once per chunk. The last entry repeats
// without end, so -1 comes only from an empty table and the caller must find the end elsewhere.
int64_t CStscBox::GetCurItem()
{
    if (m_nEntryCount == 0) return -1;
    if (m_nCurEntryIndex >= m_nEntryCount) m_nCurEntryIndex = m_nEntryCount - 1;
    const BOX_STSC_CHUNK_ENTRY& e = m_lsEntry[m_nCurEntryIndex];
    // Remembered before the cursor may move on, because GetSubIndex needs the entry of the chunk
    // just handed out, not of the next one.
    m_nSubEntry = m_nCurEntryIndex;
    m_nSampleIndex = 0;
    ++m_nCurSampleIndex;
    // With a run of 3, the third call still answers this entry and moves the cursor for the
    // fourth. A run of 0 still yields one chunk.
    if (++m_nCurSubIndex >= e.first_chunk && m_nCurEntryIndex + 1 < m_nEntryCount) {
        ++m_nCurEntryIndex;
        m_nCurSubIndex = 0;
    }
    return e.sample_per_chunk;
}

// Answers the position of the next sample within the current chunk, from 0: with 3 samples per
// chunk the calls give 0, 1, 2 and then 0 again. GetCurItem restarts it for a new chunk.
uint32_t CStscBox::GetSubIndex()
{
    if (m_nEntryCount == 0) return 0;
    const uint32_t perChunk = m_lsEntry[std::min(m_nSubEntry, m_nEntryCount - 1)].sample_per_chunk;
    const uint32_t sub = m_nSampleIndex;
    if (++m_nSampleIndex >= perChunk) m_nSampleIndex = 0;
    return sub;
}

void CStscBox::ResetIndex()
{
    m_nCurEntryIndex = m_nCurSubIndex = m_nCurSampleIndex = m_nSampleIndex = m_nSubEntry = 0;
}

uint64_t CStssBox::Parse(const uint8_t* box, uint64_t length)
{
    uint64_t count = 0;
    const uint64_t used = TableCount(box, length, 16, 4, 12, count);
    if (!Allocate(m_lsEntry, count)) count = 0;
    for (uint64_t k = 0; k < count; ++k) m_lsEntry[k] = CBoxField::Get32(box, length, 16 + k * 4);
    m_nSampleCount = static_cast<int64_t>(count);
    m_nCurSampleIndex = 0;
    return used;
}

// Sample numbers in this table start at 1, so 0 can serve as the end mark.
uint32_t CStssBox::GetCurItem() { return m_nCurSampleIndex < m_nSampleCount ? m_lsEntry[m_nCurSampleIndex++] : 0; }

uint64_t CStszBox::Parse(const uint8_t* box, uint64_t length)
{
    if (length < 20) return length;
    const uint64_t declared = Declared(box, length);
    m_nSampleSize = CBoxField::Get32(box, length, 12);
    m_nCurSampleIndex = 0;
    // With one size for all samples no entries follow, so the count comes straight from the field
    // and nothing in the box bounds it. LimitTo and LimitConstantCount cut it afterwards.
    if (m_nSampleSize != 0) {
        m_nSampleCount = CBoxField::Get32(box, length, 16);
        m_nMaxSampleSize = m_nSampleSize;
        return std::min(declared, length);
    }
    uint64_t count = 0;
    const uint64_t used = TableCount(box, length, 20, 4, 16, count);
    if (!Allocate(m_lsEntry, count)) count = 0;
    m_nMaxSampleSize = 0;
    for (uint64_t k = 0; k < count; ++k) {
        m_lsEntry[k] = CBoxField::Get32(box, length, 20 + k * 4);
        // The largest size is gathered here, so it is known without walking the cursor.
        m_nMaxSampleSize = std::max<int64_t>(m_nMaxSampleSize, m_lsEntry[k]);
    }
    m_nSampleCount = static_cast<int64_t>(count);
    return used;
}

int64_t CStszBox::GetCurItem()
{
    if (m_nCurSampleIndex >= m_nSampleCount) return -1;
    const int64_t k = m_nCurSampleIndex++;
    // With a constant size m_lsEntry is not filled by Parse, so it must not be indexed in that
    // case.
    return m_nSampleSize != 0 ? m_nSampleSize : m_lsEntry[k];
}

// Cuts a constant-size count to what fits in the given bytes: size 4 and 1000 bytes leave at most
// 250 samples. A negative byte count changes nothing, and the test for a size above 0 also
// prevents a division by zero. Tables with separate sizes are already bounded by their entries.
void CStszBox::LimitTo(int64_t bytes)
{
    if (m_nSampleSize > 0 && bytes >= 0) m_nSampleCount = std::min(m_nSampleCount, bytes / m_nSampleSize);
}

uint64_t CSttsBox::Parse(const uint8_t* box, uint64_t length)
{
    uint64_t count = 0;
    const uint64_t used = TableCount(box, length, 16, 8, 12, count);
    if (!Allocate(m_lsEntry, count)) count = 0;
    m_nSampleCount = 0;
    m_nDuration = 0;
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t off = 16 + k * 8;
        m_lsEntry[k] = {CBoxField::Get32(box, length, off), CBoxField::Get32(box, length, off + 4)};
        m_nSampleCount += m_lsEntry[k].sample_count;
        // Widened before multiplying, since count times duration can exceed 32 bits.
        m_nDuration += static_cast<uint64_t>(m_lsEntry[k].sample_count) * m_lsEntry[k].sample_duration;
    }
    m_nEntryCount = static_cast<int64_t>(count);
    ResetIndex();
    return used;
}

int64_t CSttsBox::GetCurItem()
{
    // A loop rather than a single test, so that several runs with a count of 0 in a row are passed
    // over.
    while (m_nCurEntryIndex < m_nEntryCount && m_nCurSubIndex >= m_lsEntry[m_nCurEntryIndex].sample_count) {
        ++m_nCurEntryIndex;
        m_nCurSubIndex = 0;
    }
    if (m_nCurEntryIndex >= m_nEntryCount) return -1;
    ++m_nCurSubIndex;
    ++m_nCurSampleIndex;
    return m_lsEntry[m_nCurEntryIndex].sample_duration;
}

// Adds up the durations of samples start up to but not including end, numbered from 1, without
// moving the cursor. For runs of 3 samples at 10 and 2 at 20, start 2 and end 5 overlap the first
// run by 2 and the second by 1: 20 + 20 = 40. Samples outside the table add nothing; an empty
// table or range gives -1.
int64_t CSttsBox::GetDurationByIndex(int64_t start, int64_t end) const
{
    if (m_nEntryCount == 0 || end <= start) return -1;
    int64_t sum = 0, first = 1;
    for (int64_t k = 0; k < m_nEntryCount && first < end; ++k) {
        const int64_t last = first + m_lsEntry[k].sample_count;  // one past the run
        const int64_t lo = std::max(first, start), hi = std::min(last, end);
        if (hi > lo) sum += (hi - lo) * static_cast<int64_t>(m_lsEntry[k].sample_duration);
        first = last;
    }
    return sum;
}

// Works like LimitTo with a number of samples. Both only lower the count, so their order does not
// matter, and a negative n means no cut.
void CStszBox::LimitConstantCount(int64_t n)
{
    if (m_nSampleSize > 0 && n >= 0) m_nSampleCount = std::min(m_nSampleCount, n);
}

void CSttsBox::ResetIndex() { m_nCurEntryIndex = m_nCurSubIndex = m_nCurSampleIndex = 0; }

uint64_t CCttsBox::Parse(const uint8_t* box, uint64_t length)
{
    uint64_t count = 0;
    const uint64_t used = TableCount(box, length, 16, 8, 12, count);
    if (!Allocate(m_lsEntry, count)) count = 0;
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t off = 16 + k * 8;
        // The offset is read as signed: 0xFFFFFFFF becomes -1, a sample shown before its decode
        // time.
        m_lsEntry[k] = {CBoxField::Get32(box, length, off), static_cast<int32_t>(CBoxField::Get32(box, length, off + 4))};
    }
    ResetIndex();
    return used;
}

int64_t CCttsBox::GetCurItem()
{
    while (m_nCurEntryIndex < static_cast<int64_t>(m_lsEntry.size()) &&
           m_nCurSubIndex >= m_lsEntry[m_nCurEntryIndex].sample_count) {
        ++m_nCurEntryIndex;
        m_nCurSubIndex = 0;
    }
    // Past the last run the answer is 0, no shift, and not -1 as in the other tables, because -1
    // can be a real offset.
    if (m_nCurEntryIndex >= static_cast<int64_t>(m_lsEntry.size())) return 0;
    ++m_nCurSubIndex;
    return m_lsEntry[m_nCurEntryIndex].sample_offset;
}

CStsdBox::CStsdBox() { m_pCodecBuffer.Init(10240); }

// Reads the first sample entry, whose code stands at byte 20. -1 means a box of another kind; a
// box that is too short or runs past the data answers the whole length, so the caller has nothing
// left to read after it. The minimum sizes below, 52 for sound and 102 for video, also cover the
// direct reads at box + 20.
int64_t CStsdBox::Parse(const uint8_t* box, uint64_t length, uint32_t trackType)
{
    if (length < 16) return static_cast<int64_t>(length);
    if (!CBoxField::IsCode(box, length, 4, "stsd")) return -1;
    m_nTrackType = trackType;
    const uint64_t declared = Declared(box, length);
    if (declared > length) return static_cast<int64_t>(length);
    const uint64_t end = std::max<uint64_t>(declared, 16);
    if (trackType == 1) {
        if (end < 52) return static_cast<int64_t>(length);
        uint32_t v = 0;
        CBoxField::U16(box, end, 40, v);
        m_nChannel = v;
        CBoxField::U16(box, end, 42, v);
        m_nBitsPerSample = v;
        // The rate is a 16.16 fixed-point number; these two bytes are its whole part.
        CBoxField::U16(box, end, 48, v);
        m_nSamplesPerSec = v;
        m_nEncodeType = LookUp(g_Mp4AudioCodecMap, box + 20);
        // Codes that start with "ms" or "TS" carry a two-byte format tag in their second half:
        // "ms" followed by 0x00 0x55 looks up 0x0055 and gives 33.
        if (m_nEncodeType == 0 && (std::memcmp(box + 20, "ms", 2) == 0 || std::memcmp(box + 20, "TS", 2) == 0)) {
            CBoxField::U16(box, end, 22, v);
            m_nEncodeType = LookUp(g_Mp4WavCodecMap, v);
        }
        ParseSoundExtension(box + 52, end - 52);
    } else if (trackType == 0) {
        if (end < 102) return static_cast<int64_t>(length);
        uint32_t v = 0;
        CBoxField::U16(box, end, 48, v);
        m_nWidth = v;
        CBoxField::U16(box, end, 50, v);
        m_nHeight = v;
        m_nEncodeType = LookUp(g_Mp4VideoCodecMap, box + 20);
        ParseVideoExtension(box + 102, end - 102);
    }
    return static_cast<int64_t>(declared);
}

void CStsdBox::ParseVideoExtension(const uint8_t* ext, uint64_t len)
{
    if (CBoxField::IsCode(ext, len, 4, "esds")) {
        BOX_ESDS esds{};
        // The result is ignored on purpose of the flow here: object_type is set before the later
        // checks of ParseEsds, so it can be used even if the configuration is not readable. If it
        // was not reached, it is 0 and finds no row.
        ParseEsds(ext, len, esds);
        const uint32_t type = LookUp(g_EsdsVideoEncodeType, esds.object_type);
        if (type != 0) m_nEncodeType = type;
    }
    const int64_t n = static_cast<int64_t>(len);
    // Tested after the esds lookup, which may have changed the type. The parsers called here clear
    // m_pCodecBuffer, so their parameter sets replace a configuration taken from esds.
    if (m_nEncodeType == QN_ENCODE_VIDEO_KV_H264) {
        const int64_t at = CBoxSeek::SeekTo("avcC", ext, n);
        if (at >= 0) ParseAvcC(ext + at, len - static_cast<uint64_t>(at));
    } else if (m_nEncodeType == QN_ENCODE_VIDEO_KV_H265) {
        const int64_t at = CBoxSeek::SeekTo("hvcC", ext, n);
        if (at >= 0) ParseHvcC(ext + at, len - static_cast<uint64_t>(at));
    }
}

void CStsdBox::ParseSoundExtension(const uint8_t* ext, uint64_t len)
{
    if (m_nEncodeType != QN_ENCODE_AUDIO_AAC) return;
    const int64_t at = CBoxSeek::SeekTo("esds", ext, static_cast<int64_t>(len));
    if (at < 0) return;
    BOX_ESDS esds{};
    const int r = ParseEsds(ext + at, len - static_cast<uint64_t>(at), esds);
    const uint32_t type = LookUp(g_mp4ObjType, esds.object_type);
    if (type != 0) m_nEncodeType = type;
    // The second byte of an AAC configuration holds the channel configuration in bits 3 to 6: 0x12
    // 0x10 gives 2. It replaces the channel field of the sample entry.
    if (r == 0 && esds.decoderConfigLen >= 2) m_nChannel = (esds.decoderConfig[1] >> 3) & 15;
}

// Walks the nested descriptors: tag 3, in it tag 4 with the object type, in it tag 5 with the
// decoder configuration. On success out.decoderConfig points into m_pCodecBuffer, so it must be
// used before that buffer is cleared or filled again.
int CStsdBox::ParseEsds(const uint8_t* esds, uint64_t len, BOX_ESDS& out)
{
    // The box's own size bounds the descriptors.
    len = std::min<uint64_t>(len, std::max<uint64_t>(Declared(esds, len), 8));
    uint32_t tag = 0, n = 0;
    uint64_t off = 12;
    if (!CBoxField::U8(esds, len, off++, tag)) return -1;
    if (tag == 3) {
        if (!DescriptorLength(esds, len, off, n) || n < 20) return -1;
        off += 3;  // ES id and flags
    } else {
        off = 15;
    }
    if (!CBoxField::U8(esds, len, off++, tag) || tag != 4) return -1;
    uint32_t configLen = 0, objectType = 0;
    if (!DescriptorLength(esds, len, off, configLen) || !CBoxField::U8(esds, len, off, objectType)) return -1;
    out.object_type = static_cast<uint8_t>(objectType);
    // Passes the object type, stream type, buffer size and two bit rates, 1 + 1 + 3 + 4 + 4 bytes.
    off += 13;
    if (configLen <= 14 || !CBoxField::U8(esds, len, off++, tag) || tag != 5) return -1;
    uint32_t infoLen = 0;
    // off is compared first because len - off would wrap if off were already past the end. The
    // buffer is cleared only after these checks, so a broken descriptor leaves its content alone.
    if (!DescriptorLength(esds, len, off, infoLen) || off > len || infoLen > len - off) return -1;
    m_pCodecBuffer.Clear();
    if (m_pCodecBuffer.AppendBuffer(esds + off, static_cast<int>(infoLen), false) != 0) return -1;
    out.decoderConfig = m_pCodecBuffer.GetBuffer();
    out.decoderConfigLen = static_cast<int32_t>(infoLen);
    return 0;
}

// Puts a start code in front of the unit in place of its length field, giving the Annex B byte
// stream form.
bool CStsdBox::AppendUnit(const uint8_t* unit, uint32_t len)
{
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    return m_pCodecBuffer.AppendBuffer(kStart, 4, false) == 0 &&
           m_pCodecBuffer.AppendBuffer(unit, static_cast<int>(len), false) == 0;
}

int CStsdBox::ParseAvcC(const uint8_t* box, uint64_t len)
{
    len = std::min<uint64_t>(len, std::max<uint64_t>(Declared(box, len), 8));
    if (len < 15) return -1;
    m_pCodecBuffer.Clear();
    uint64_t off = 14;
    uint32_t count = box[13] & 0x1F;
    // The first round takes the sequence parameter sets, counted in the low 5 bits of byte 13, the
    // second the picture parameter sets, counted in the full byte after them.
    for (int list = 0; list < 2; ++list) {
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t n = 0;
            // A unit that runs past the box ends the parse with 0, so the units already appended
            // stay usable. For a length of 25 at offset 14, the unit starts at 16 and the next
            // length is at 41.
            if (!CBoxField::U16(box, len, off, n) || n > len - off - 2) return 0;
            if (!AppendUnit(box + off + 2, n)) return -1;
            off += 2 + n;
        }
        if (list == 0 && !CBoxField::U8(box, len, off++, count)) return 0;
    }
    return 0;
}

int CStsdBox::ParseHvcC(const uint8_t* box, uint64_t len)
{
    len = std::min<uint64_t>(len, std::max<uint64_t>(Declared(box, len), 8));
    if (len < 31) return -1;
    m_pCodecBuffer.Clear();
    const uint32_t arrays = box[30];
    uint64_t off = 31;
    for (uint32_t a = 0; a < arrays; ++a) {
        uint32_t units = 0;
        // An array starts with one type byte, passed over here, and a two-byte unit count. The
        // units are appended in file order whatever their type.
        if (!CBoxField::U16(box, len, off + 1, units)) return 0;
        off += 3;
        for (uint32_t k = 0; k < units; ++k) {
            uint32_t n = 0;
            if (!CBoxField::U16(box, len, off, n) || n > len - off - 2) return 0;
            if (!AppendUnit(box + off + 2, n)) return -1;
            off += 2 + n;
        }
    }
    return 0;
}

} }  // namespace Kavro::Quarn
