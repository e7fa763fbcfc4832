/*
 * Serves single frames out of an FLV file from the index the base has built. While a pass delivers
 * frames, OnFrame copies the AAC configuration and parameter sets out of the delivering reader, so
 * a later read by index does not depend on what that reader holds by then. A read finds the tag at
 * its indexed offset, checks its header, loads its data into m_pBuffer and lets the codec decide
 * how m_framedata is built. The read-side lock covers the copied configuration and both buffers;
 * the returned pointers refer to m_framedata, which the next read empties.
 */
#include "FileAnalzyer/SimulateByStream/CFLVFile.h"

#include <cstring>

#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {
const uint8_t kStartCode[4] = {0, 0, 0, 1};
uint32_t Be24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | Be24(p + 1); }
}  // namespace

CFLVFile::CFLVFile() : m_nType(0)
{
    std::memset(&m_audiospeconfig, 0, sizeof m_audiospeconfig);
}

void CFLVFile::KeepConfiguration(IStreamAnalzyer* reader)
{
    const CFlvStream* flv = dynamic_cast<const CFlvStream*>(reader);
    if (flv == nullptr) return;
    CQNAutoMutexLock lock(ReadSideLock());
    m_audiospeconfig = flv->GetAudioConfig();
    const int n = flv->GetSpsPpsLen();
    try {
        // A length of 0 leaves the stored sets alone, so a reader that has met none yet does not
        // erase them.
        if (n > 0) m_spsPps.assign(flv->GetSpsPps(), flv->GetSpsPps() + n);
    } catch (...) {
    }
}

int CFLVFile::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* mode)
{
    const intptr_t m = reinterpret_cast<intptr_t>(mode);
    // The copy is made before the base handles the frame, so the configuration is in place when
    // the index callback hears of it.
    if (m == CALLBACK_USE_COMMON) KeepConfiguration(m_pQuarn);
    else if (m == CALLBACK_USE_BASE_INDEX) KeepConfiguration(m_pQuarnIndex);
    return CFileParseBase::OnFrame(frame, extension, mode);
}

int CFLVFile::Append(const uint8_t* p, uint32_t n)
{
    if (n == 0) return QN_SUCCESS;
    return m_framedata.AppendBuffer(p, static_cast<int>(n), false) == QN_SUCCESS ? QN_SUCCESS
                                                                                 : QN_ERROR_SYSTEM_OUT_OF_MEMORY;
}

// Every unit from `units` (avail bytes, up to the tag's end) behind a start code; a unit
// that does not fit the tag refuses the frame.
int CFLVFile::AppendUnits(const uint8_t* units, uint32_t avail, uint32_t size)
{
    // Sums are 64-bit, so a length field near 4 GiB cannot wrap past the checks. With size 30 and
    // avail 25, units of 10 and 7 bytes bring total to 14, then 25, and pass; 10 and 8 would end
    // at 26 and be refused.
    uint64_t total = 0;
    for (uint64_t at = 0; at + 4 <= avail;) {
        const uint64_t len = Be32(units + at);
        total += len + 4;
        if (total > size || at + 4 + len > avail) return QN_ERROR_PARAMETER;
        if (Append(kStartCode, 4) != QN_SUCCESS || Append(units + at + 4, static_cast<uint32_t>(len)) != QN_SUCCESS) {
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
        at += 4 + len;
    }
    return QN_SUCCESS;
}

int CFLVFile::ParseIVideoTag(const uint8_t* data, uint32_t size)
{
    const uint8_t* units = data + 5;
    const uint32_t avail = size - 5;
    bool parameterSets = false;
    // Limits the search to units near the front: size 100 gives 107, so a unit must start below
    // 91; from size 261 up the bound is 252.
    const uint64_t limit = size >= 262 ? 268 : static_cast<uint64_t>(size) + 7;
    for (uint64_t at = 0; at + 16 < limit && at + 5 <= avail;) {
        const uint32_t len = Be32(units + at);
        if (len >= size) return QN_ERROR_PARAMETER;
        // A start code 00 00 00 01 read as a length gives 1, so the tag is already in start-code
        // form and is copied whole. m_nType keeps this for later tags.
        if (len == 1) {
            m_nType = 1;
            break;
        }
        // The low five bits are the H.264 unit type: 7 is a sequence and 8 a picture parameter
        // set.
        const int type = units[at + 4] & 0x1F;
        if (type == 7 || type == 8) {
            parameterSets = true;
            break;
        }
        at += 4 + static_cast<uint64_t>(len);
    }
    if (m_nType == 1) return Append(units, avail);
    if (!parameterSets && !m_spsPps.empty()) {
        if (Append(m_spsPps.data(), static_cast<uint32_t>(m_spsPps.size())) != QN_SUCCESS) {
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
    }
    return AppendUnits(units, avail, size);
}

int CFLVFile::ParsePVideoTag(const uint8_t* data, uint32_t size)
{
    const uint8_t* units = data + 5;
    const uint32_t avail = size - 5;
    if (avail >= 4) {
        const uint32_t len = Be32(units);
        if (len >= size) return QN_ERROR_PARAMETER;
        if (len == 1) m_nType = 1;
    }
    if (m_nType == 1) return Append(units, avail);
    return AppendUnits(units, avail, size);
}

int CFLVFile::GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    CQNAutoMutexLock lock(ReadSideLock());
    m_framedata.Clear();
    if (index == nullptr || frame == nullptr) return QN_ERROR_PARAMETER;
    const int rc = m_IndexList.GetOneIndex(index->index, index, frame, extension);
    if (rc != QN_SUCCESS) return rc;
    frame->framePointer = nullptr;
    frame->streamPointer = nullptr;
    frame->frameLen = 0;
    frame->streamLen = 0;
    if (m_pQuarn == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (m_fileForReadData.IsNull() ||
        !m_fileForReadData->SetPos(static_cast<long>(index->frameOffset), IFileManipulate::QN_FILE_BEGIN)) {
        return QN_ERROR_FILE_READ;
    }
    uint8_t head[kTagHeaderLen];
    if (m_fileForReadData->ReadFile(head, kTagHeaderLen) != kTagHeaderLen) return QN_ERROR_FILE_READ;
    const uint32_t size = Be24(head + 1);
    const bool video = frame->frameType == QN_FRAME_TYPE_VIDEO;
    if ((video ? 9 : 8) != head[0] || size < 2) return QN_ERROR_PARAMETER;
    try {
        m_pBuffer.resize(size);
    } catch (...) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    if (m_fileForReadData->ReadFile(m_pBuffer.data(), static_cast<long>(size)) != static_cast<long>(size)) {
        return QN_ERROR_FILE_READ;
    }
    const uint8_t* data = m_pBuffer.data();  // tag byte 11 on
    int built = QN_SUCCESS;
    if (video && frame->frameEncodeType == QN_ENCODE_VIDEO_KV_H264) {
        // The first five bytes are the codec byte, packet type and composition time; units start
        // after them.
        if (size <= 5) return QN_ERROR_PARAMETER;
        built = frame->frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME ? ParseIVideoTag(data, size)
                                                                       : ParsePVideoTag(data, size);
    } else if (!video && frame->frameEncodeType == QN_ENCODE_AUDIO_AAC) {
        // Packet type 1 is raw AAC; 0 is the configuration, which holds no audio to return.
        if (data[1] != 1) return QN_ERROR_PARAMETER;
        uint8_t adts[7];
        CFlvStream::BuildAdtsHeader(m_audiospeconfig, size - 2, adts);
        built = Append(adts, 7);
        if (built == QN_SUCCESS) built = Append(data + 2, size - 2);
    } else {
        built = Append(data + 1, size - 1);
    }
    if (built != QN_SUCCESS) {
        m_framedata.Clear();
        return built;
    }
    frame->framePointer = m_framedata.GetBuffer();
    frame->streamPointer = m_framedata.GetBuffer();
    frame->frameLen = m_framedata.GetDataLen();
    frame->streamLen = m_framedata.GetDataLen();
    return QN_SUCCESS;
}

}}  // namespace Kavro::Quarn
