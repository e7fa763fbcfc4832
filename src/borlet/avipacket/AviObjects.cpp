/*
 * Builds the header list and the three kinds of index of an AVI file as little-endian bytes in
 * memory. The index objects grow entry by entry and keep their own counts and sizes current. The
 * header list collects stream properties, frame totals and super index entries, and turns them
 * into bytes only when Image or Write is called. Its size never changes: what the streams and the
 * OpenDML part need is taken from a JUNK chunk at its end, so Write can replace it in place.
 */
#include "avipacket/AviObjects.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "tool/AudioTool.h"
#include "tool/ByteOrder.h"

namespace Kavro { namespace Borlet {

namespace {

// These sizes include the 8-byte head of each chunk or list and must match what Build writes,
// because JunkSize subtracts them. The video list is 12 bytes of list head, 64 of strh, 48 of strf
// and the 1032-byte index slot: 1156.
const uint32_t kAvihLen = 64;
const uint32_t kVideoListLen = 1156;
const uint32_t kAudioListLen = 1134;  // plus the codec data
const uint32_t kOdmlLen = 268;
const uint32_t kDefaultRate = 25;     // a rate of 0 would make dwRate invalid

// Appends little-endian fields to a byte image.
class Writer {
public:
    explicit Writer(uint8_t* p) : m_p(p) {}
    void u16(uint32_t v) { m_p += LSB_uint16_to_memory(m_p, v); }
    void u32(uint32_t v) { m_p += LSB_uint32_to_memory(m_p, v); }
    void u64(uint64_t v) { m_p += LSB_uint64_to_memory(m_p, v); }
    void cc(const char* s) { u32(AviFourcc(s)); }
    void bytes(const uint8_t* s, uint32_t n) {
        if (n != 0) std::memcpy(m_p, s, n);
        m_p += n;
    }
    void zero(uint32_t n) {
        std::memset(m_p, 0, n);
        m_p += n;
    }
    uint8_t* at() const { return m_p; }

private:
    uint8_t* m_p;
};

const char* VideoHandler(uint32_t encode) {
    switch (encode) {
    case BL_ENCODE_VIDEO_MPEG4: return "XVID";
    case BL_ENCODE_VIDEO_HI_H264:
    case BL_ENCODE_VIDEO_KV_H264: return "H264";
    case BL_ENCODE_VIDEO_JPEG: return "MJPG";
    case BL_ENCODE_VIDEO_KV_H265: return "HEVC";  // "hev1" is an MP4 sample entry; AVI readers warn
    default: return nullptr;
    }
}

uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

}  // namespace

// The first character goes into the lowest byte, so a little-endian write puts the text in reading
// order: "00dc" becomes 0x63643030. The casts to uint8_t stop a char above 127 from spreading its
// sign bit.
uint32_t AviFourcc(const char* s) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// ---- idx1 ----

void CAviIdx1Object::Init() {
    m_entryCount = 0;
    m_objectSize = 0;
    m_outputBuffer.assign(8, 0);
    Writer w(m_outputBuffer.data());
    w.cc("idx1");
    w.u32(0);
}

// Appends 16 bytes and patches the chunk size at byte 4, so the buffer is a complete chunk after
// each call: three entries give a size of 48 in a buffer of 56 bytes. After Deinit the next entry
// starts a new chunk.
int32_t CAviIdx1Object::InputEntry(const Avi_Idx1Entry* entry, uint32_t) {
    if (entry == nullptr) return BL_ERR_EMPTY_POINTER;
    if (m_outputBuffer.size() < 8) Init();
    try {
        m_outputBuffer.resize(m_outputBuffer.size() + 16);
    } catch (const std::bad_alloc&) {
        return BL_ERR_PARAM_ERR;
    }
    Writer w(m_outputBuffer.data() + m_outputBuffer.size() - 16);
    w.u32(entry->tag);
    w.u32(entry->key);
    w.u32(entry->offset);
    w.u32(entry->size);
    ++m_entryCount;
    m_objectSize += 16;
    LSB_uint32_to_memory(m_outputBuffer.data() + 4, m_objectSize);
    return BL_ERR_NOERR;
}

void CAviIdx1Object::Deinit() {
    std::vector<uint8_t>().swap(m_outputBuffer);
    m_entryCount = 0;
    m_objectSize = 0;
}

// ---- indx ----

void CAviIndxObject::Init(uint32_t chunkId) {
    m_chunkId = chunkId;
    m_entryCount = 0;
    std::fill(m_outputBuffer.begin(), m_outputBuffer.end(), 0);
    Writer w(m_outputBuffer.data());
    // The slot is named JUNK until its first entry arrives, so readers skip it in a file that
    // never gets a super index.
    w.cc("JUNK");
    w.u32(kSlotSize - 8);
    w.u16(4);          // wLongsPerEntry
    w.u16(0);          // bIndexSubType 0, bIndexType 0: an index of indexes
    w.u32(0);          // nEntriesInUse
    w.u32(chunkId);
}

// Writes the entry into its place behind the 32-byte head: the third one lands at 32 + 16 * 2 =
// 64. All 62 entries end at byte 1024, inside the 1032-byte slot, and the size field stays 1024
// however many are used.
int32_t CAviIndxObject::InputEntry(const superindex_entry* entry, uint32_t) {
    if (entry == nullptr) return BL_ERR_EMPTY_POINTER;
    if (IsFull()) return BL_ERR_PARAM_ERR;
    ++m_entryCount;
    Writer head(m_outputBuffer.data());
    head.cc("indx");
    LSB_uint32_to_memory(m_outputBuffer.data() + 12, m_entryCount);
    Writer w(m_outputBuffer.data() + 32 + 16 * (m_entryCount - 1));
    w.u64(entry->offset);
    w.u32(entry->size);
    w.u32(entry->duration);
    return BL_ERR_NOERR;
}

void CAviIndxObject::Deinit() {
    m_entryCount = 0;
    std::fill(m_outputBuffer.begin(), m_outputBuffer.end(), 0);
}

// ---- ix## ----

int32_t CAviIxObject::Init(int32_t type, uint64_t moviOffset) {
    if (type != 1 && type != 2) return BL_ERR_PARAM_ERR;
    m_fourcc = AviFourcc(type == 1 ? "ix00" : "ix01");
    m_chunkId = AviFourcc(type == 1 ? "00dc" : "01wb");
    m_moviOffset = moviOffset;
    m_entryCount = 0;
    m_outputBuffer.assign(32, 0);
    WriteHead();
    return BL_ERR_NOERR;
}

// Runs after each entry, since both the size and the count depend on the entries. The size leaves
// out the first 8 bytes, hence 24 and not 32: ten entries give 104.
void CAviIxObject::WriteHead() {
    Writer w(m_outputBuffer.data());
    w.u32(m_fourcc);
    w.u32(24 + 8 * m_entryCount);
    w.u16(2);         // wLongsPerEntry
    w.u16(0x0100);    // bIndexSubType 0, bIndexType 1: an index of chunks
    w.u32(m_entryCount);
    w.u32(m_chunkId);
    w.u64(m_moviOffset);
    w.u32(0);
}

int32_t CAviIxObject::InputEntry(const stdindex_entry* entry, uint32_t) {
    if (entry == nullptr) return BL_ERR_EMPTY_POINTER;
    if (m_outputBuffer.size() < 32) return BL_ERR_PARAM_ERR;
    try {
        m_outputBuffer.resize(m_outputBuffer.size() + 8);
    } catch (const std::bad_alloc&) {
        return BL_ERR_PARAM_ERR;
    }
    Writer w(m_outputBuffer.data() + m_outputBuffer.size() - 8);
    w.u32(entry->offset);
    w.u32(entry->size);
    ++m_entryCount;
    WriteHead();
    return BL_ERR_NOERR;
}

void CAviIxObject::Deinit() {
    std::vector<uint8_t>().swap(m_outputBuffer);
    m_entryCount = 0;
}

// ---- hdrl ----

int32_t CAviHdrlList::Init(uint64_t baseOffset, const BLHeaderInfo* info, AviOutput_t cb, void* user) {
    if (cb == nullptr) return BL_ERR_EMPTY_POINTER;
    m_cbOutput = cb;
    m_pUser = user;
    m_nBaseOffset = baseOffset;
    m_OutputBuffer.assign(kSize, 0);
    if (info != nullptr) {
        if (info->video.bVideo) InitVideoStreamList(&info->video);
        if (info->audio.bAudio) InitAudioStreamList(&info->audio, nullptr, 0);
    }
    return BL_ERR_NOERR;
}

void CAviHdrlList::InitVideoStreamList(const BLVideoInfo* video) {
    if (video == nullptr || m_bVideoInited) return;
    m_nVEncodeType = static_cast<uint32_t>(video->videoencode);
    m_nWidth = static_cast<uint32_t>(video->width);
    m_nHeight = static_cast<uint32_t>(video->height);
    m_nFrameRate = video->framerate > 0 ? static_cast<uint32_t>(video->framerate) : kDefaultRate;
    m_VIndxObject.Init(AviFourcc("00dc"));
    m_bVideoInited = true;
}

uint32_t CAviHdrlList::InitAudioStreamList(const BLAudioInfo* audio, const uint8_t* codecData, uint32_t codecLen) {
    if (audio == nullptr || m_bAudioInited) return 0;
    const uint32_t tag = get_codec_id(static_cast<uint32_t>(audio->audioencode));
    // Returning before m_bAudioInited is set leaves the audio undeclared, so a later frame with
    // another codec can still declare it.
    if (tag == 0) return 0;
    m_nCodecID = tag;
    m_nAEncodeType = static_cast<uint32_t>(audio->audioencode);
    m_nSampleRate = static_cast<uint32_t>(audio->samplerate);
    m_nChannels = audio->channels > 0 ? static_cast<uint32_t>(audio->channels) : 1;
    m_nBitPerSample = audio->sampledepth > 0 ? static_cast<uint32_t>(audio->sampledepth) : 16;
    if (tag == 6 || tag == 7) m_nBitPerSample = 8;  // G.711 is 8-bit whatever the source says
    if (tag == 0xFF) {
        m_nBlockAlign = m_nChannels * 768;
    } else if (tag == 6 || tag == 7) {
        m_nBlockAlign = m_nChannels;
    } else {
        // The bytes of one sample across all channels, for example 2 * (16 / 8) = 4 for 16-bit
        // stereo.
        m_nBlockAlign = m_nChannels * (m_nBitPerSample / 8);
        // A depth below 8 bits divides down to 0, and Build divides by this value.
        if (m_nBlockAlign == 0) m_nBlockAlign = 1;
    }
    // The cap bounds the audio list so that room for JUNK remains: with both streams, OpenDML and
    // 256 codec bytes, 1206 bytes are left.
    if (codecLen > 256) codecLen = 256;
    if (codecData != nullptr) m_codecData.assign(codecData, codecData + codecLen);
    m_AIndxObject.Init(AviFourcc("01wb"));
    m_bAudioInited = true;
    return kAudioListLen + static_cast<uint32_t>(m_codecData.size());
}

void CAviHdrlList::CalcMicroSecPerFrameAndRate(uint32_t frameRate) {
    m_oCalTime.CalcFrameRate(frameRate, m_nFrameRate);
    if (m_nFrameRate == 0) m_nFrameRate = kDefaultRate;
}

// Build prefers this pair to the whole frame rate. Because a zero part is ignored, a frame without
// an exact rate keeps the pair set before it.
void CAviHdrlList::SetExactRate(uint32_t rateValue, uint32_t rateDenominator) {
    if (rateValue == 0 || rateDenominator == 0) return;
    m_nRateValue = rateValue;
    m_nRateScale = rateDenominator;
}

// Keeps the count, byte total and largest size for each stream; Build turns them into lengths, the
// data rate and suggested buffer sizes. Another frame type is refused and counted nowhere.
int32_t CAviHdrlList::InputFrame(uint32_t frameType, uint64_t payloadSize) {
    const uint32_t size32 = Clamp32(payloadSize);
    if (frameType == BL_FRAME_TYPE_VIDEO) {
        ++m_nVFrameCount;
        m_nVPayloadSize += payloadSize;
        m_nVMaxFrameSize = std::max(m_nVMaxFrameSize, size32);
    } else if (frameType == BL_FRAME_TYPE_AUDIO) {
        ++m_nAFrameCount;
        m_nAPayloadSize += payloadSize;
        m_nAMaxFrameSize = std::max(m_nAMaxFrameSize, size32);
    } else {
        return BL_ERR_PARAM_ERR;
    }
    return BL_ERR_NOERR;
}

// Only video durations go into the total that dmlh carries, as audio covers the same stretch of
// time. The first accepted entry turns OpenDML on, which makes Build add the odml list and
// JunkSize shrink by its length.
int32_t CAviHdrlList::InputEntry(int32_t type, const superindex_entry* entry) {
    if (entry == nullptr) return BL_ERR_EMPTY_POINTER;
    CAviIndxObject& indx = type == 1 ? m_VIndxObject : m_AIndxObject;
    if (type != 1 && type != 2) return BL_ERR_PARAM_ERR;
    const int32_t rc = indx.InputEntry(entry, sizeof *entry);
    if (rc != BL_ERR_NOERR) return rc;
    if (type == 1) m_nTotalCount += entry->duration;
    m_bOpenDML = true;
    return BL_ERR_NOERR;
}

// The JUNK body that fills the list up to 4104 bytes; 4084 is that size less the 12-byte list head
// and the 8-byte JUNK head. With video alone it is 4084 - 64 - 1156 = 2864.
uint32_t CAviHdrlList::JunkSize() const {
    uint32_t j = 4084 - kAvihLen;
    if (m_bVideoInited) j -= kVideoListLen;
    if (m_bAudioInited) j -= kAudioListLen + static_cast<uint32_t>(m_codecData.size());
    if (m_bOpenDML) j -= kOdmlLen;
    return j;
}

void CAviHdrlList::Build() {
    m_OutputBuffer.assign(kSize, 0);
    Writer w(m_OutputBuffer.data());
    w.cc("LIST");
    w.u32(kSize - 8);
    w.cc("hdrl");

    // An exact pair replaces both parts together: 30000 over 1001 gives 33366 microseconds a
    // frame, 25 over 1 gives 40000.
    const uint32_t rate = m_nRateValue != 0 ? m_nRateValue : m_nFrameRate;
    const uint32_t scale = m_nRateValue != 0 ? m_nRateScale : 1;
    const uint32_t streams = (m_bVideoInited ? 1 : 0) + (m_bAudioInited ? 1 : 0);
    // Before the first frame there is no largest size, so a fixed value stands in until the list
    // is written again.
    const uint32_t vBuffer = m_nVFrameCount != 0 ? m_nVMaxFrameSize : 1048576;
    const uint32_t aBuffer = m_nAFrameCount != 0 ? m_nAMaxFrameSize : 0x3000;
    w.cc("avih");
    w.u32(56);
    w.u32(rate != 0 ? Clamp32(1000000ull * scale / rate) : 0);
    // Average bytes per second: 100 frames with 1000000 bytes in all at 25 frames a second give
    // 250000.
    w.u32(m_nVFrameCount != 0 && scale != 0 ? Clamp32(m_nVPayloadSize * rate / scale / m_nVFrameCount) : 0);
    w.u32(0);
    w.u32(0x810);  // has index, trust chunk type
    w.u32(Clamp32(m_nVFrameCount));
    w.u32(0);
    w.u32(streams);
    w.u32(std::max(m_bVideoInited ? vBuffer : 0u, m_bAudioInited ? aBuffer : 0u));
    w.u32(m_nWidth);
    w.u32(m_nHeight);
    w.zero(16);

    const char* handler = VideoHandler(m_nVEncodeType);
    const uint32_t handlerCc = handler != nullptr ? AviFourcc(handler) : 0;
    if (m_bVideoInited) {
        w.cc("LIST");
        w.u32(kVideoListLen - 8);
        w.cc("strl");
        w.cc("strh");
        w.u32(56);
        w.cc("vids");
        w.u32(handlerCc);
        w.u32(0);
        w.u16(0);
        w.u16(0);
        w.u32(0);
        w.u32(scale);
        w.u32(rate);
        w.u32(0);
        w.u32(Clamp32(m_nVFrameCount));
        w.u32(vBuffer);
        w.u32(0xFFFFFFFFu);
        w.u32(0);  // frames differ in size
        w.u16(0);
        w.u16(0);
        w.u16(m_nWidth);
        w.u16(m_nHeight);
        w.cc("strf");
        w.u32(40);
        w.u32(40);
        w.u32(m_nWidth);
        w.u32(m_nHeight);
        w.u16(1);
        w.u16(24);
        w.u32(handlerCc);
        w.u32(Clamp32(uint64_t(m_nWidth) * m_nHeight * 3));
        w.zero(16);
        w.bytes(m_VIndxObject.GetBuffer(), m_VIndxObject.GetBufferLen());
    }
    if (m_bAudioInited) {
        const uint32_t n = static_cast<uint32_t>(m_codecData.size());
        const bool aac = m_nCodecID == 0xFF;
        // AAC counts in chunks of 1024 samples: at 48000 Hz that is 46.875 chunks a second, and
        // the length is the chunk count. The other codecs count in blocks: 16-bit stereo at 8000
        // Hz has scale 4 and rate 32000, so 32000 bytes are 8000 blocks, or one second.
        const uint32_t aScale = aac ? 1024 : m_nBlockAlign;
        const uint32_t aRate = aac ? m_nSampleRate : m_nBlockAlign * m_nSampleRate;
        const uint64_t aLength = aac ? m_nAFrameCount : m_nAPayloadSize / m_nBlockAlign;
        w.cc("LIST");
        w.u32(kAudioListLen + n - 8);
        w.cc("strl");
        w.cc("strh");
        w.u32(56);
        w.cc("auds");
        w.u32(1);
        w.u32(0);
        w.u16(0);
        w.u16(0);
        w.u32(0);
        w.u32(aScale);
        w.u32(aRate);
        w.u32(0);
        w.u32(Clamp32(aLength));
        w.u32(aBuffer);
        w.u32(0xFFFFFFFFu);
        w.u32(aac ? 0 : m_nBlockAlign);
        w.u16(0);
        w.u16(0);
        w.u16(m_nWidth);
        w.u16(m_nHeight);
        w.cc("strf");
        w.u32(18 + n);
        w.u16(m_nCodecID);
        w.u16(m_nChannels);
        w.u32(m_nSampleRate);
        w.u32(Clamp32(uint64_t(m_nChannels) * m_nBitPerSample * m_nSampleRate / 8));
        w.u16(m_nBlockAlign);
        w.u16(m_nBitPerSample);
        w.u16(n);
        w.bytes(m_codecData.data(), n);
        w.bytes(m_AIndxObject.GetBuffer(), m_AIndxObject.GetBufferLen());
    }
    if (m_bOpenDML) {
        w.cc("LIST");
        w.u32(kOdmlLen - 8);
        w.cc("odml");
        w.cc("dmlh");
        w.u32(248);
        w.u32(m_nTotalCount);
        w.zero(244);
    }
    w.cc("JUNK");
    // Only the head is written, as the body is already zero from the assign at the start.
    w.u32(JunkSize());
}

// The pointer leads to the shared buffer, whose bytes the next Image or Write replaces.
const uint8_t* CAviHdrlList::Image() {
    Build();
    return m_OutputBuffer.data();
}

uint32_t CAviHdrlList::Write() {
    Build();
    if (m_cbOutput != nullptr) m_cbOutput(m_pUser, m_OutputBuffer.data(), kSize, m_nBaseOffset);
    return kSize;
}

} }  // namespace Kavro::Borlet
