/*
 * Queues frames by value and hands them out oldest first, with a map of extension records keyed by
 * frame sequence number beside the queue. InputFrame records extensions for key frames and smart P
 * frames of the stream types in IsKavFamily, and GetFrame uses the map to give later frames the
 * record they depend on. InputFileFrame and GetFileFrame add a second queue of file offsets, which
 * must advance in step with the frame queue. The last key frame's record is also held outside the
 * map, so it outlives ClearAll.
 */
#include "FileAnalzyer/SimulateByStream/FrameStore.h"

#include <cstring>
#include <new>

namespace Kavro { namespace Quarn {

namespace {

const int kSmartPFrame = QN_FRAME_SUB_TYPE_VIDEO_SMART_P_FRAME;

}  // namespace

CFrameStore::CFrameStore() : m_bIFrameExist(false), m_nPreIFrameSeq(0)
{
    std::memset(&m_preIExtInfo, 0, sizeof(m_preIExtInfo));
}

CFrameStore::~CFrameStore() {}

bool CFrameStore::IsKavFamily(int streamType)
{
    return streamType == QN_STREAM_TYPE_KVSTD || streamType == QN_STREAM_TYPE_SVC ||
           streamType == QN_STREAM_TYPE_HBStreamV30;
}

bool CFrameStore::IsKeyFrame(int subType)
{
    return subType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME || subType == QN_FRAME_SUB_TYPE_VIDEO_JPEG_FRAME ||
           subType == QN_FRAME_SUB_TYPE_VIDEO_SMART_I_FRAME || subType == QN_FRAME_SUB_TYPE_VIDEO_SMART_I_NORENDER;
}

int CFrameStore::InputFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    if (frame == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    ExtKVAVIFrameInfo ext;
    if (extension != nullptr) {
        std::memcpy(&ext, extension, sizeof(ext));
    } else {
        std::memset(&ext, 0, sizeof(ext));
    }
    try {
        // Queued before any type check, so audio and frames of other stream types come out of
        // GetFrame too, just without an extension record.
        m_lsFrame.push_back(*frame);
    } catch (...) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    const int32_t frameType = frame->frameType;
    const int32_t subType = frame->frameSubType;
    const int32_t seq = frame->frameSeq;
    if (frameType != QN_FRAME_TYPE_VIDEO || !IsKavFamily(frame->streamType)) {
        return QN_SUCCESS;
    }
    try {
        if (IsKeyFrame(subType)) {
            m_bIFrameExist = true;
            m_preIExtInfo = ext;
            m_nPreIFrameSeq = seq;
            m_mediaExtKVAVIFrameInfoMap[seq] = ext;
            return QN_SUCCESS;
        }
        // For example, after key frame 100 and a ClearAll, frame 101 finds the map empty; putting
        // record 100 back lets GetFrame resolve 101 to it.
        if (m_mediaExtKVAVIFrameInfoMap.empty() && m_bIFrameExist) {
            // The last key frame came in an earlier parse: its stable copies are gone
            // with that parse, so its record comes back without them.
            ExtKVAVIFrameInfo restored = m_preIExtInfo;
            restored.digtalSignatureSamplenlen = 0;
            restored.digtalSignatureEncdecDataPtr = nullptr;
            restored.svacEncryptKeyLen = 0;
            restored.svacEncryptDataLen = 0;
            restored.svacEncryptKeyData = nullptr;
            restored.osdExtDataLen = 0;
            restored.osdExtDataPtr = nullptr;
            m_mediaExtKVAVIFrameInfoMap[m_nPreIFrameSeq] = restored;
        }
        if (subType == kSmartPFrame) {
            m_mediaExtKVAVIFrameInfoMap[seq] = ext;
        }
    } catch (...) {
        // The frame itself is queued; only its extension record is lost.
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    return QN_SUCCESS;
}

int CFrameStore::GetFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    if (frame == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    if (m_lsFrame.empty()) {
        return QN_ERROR_LIST_EMPTY;
    }
    std::memcpy(frame, &m_lsFrame.front(), sizeof(FrameInfo));
    m_lsFrame.pop_front();

    if (!IsKavFamily(frame->streamType)) {
        return QN_SUCCESS;
    }
    const int32_t encryptType = frame->nEncryptType;
    // A frame already decrypted with one of these types is reported as plain; other encryption
    // types keep their values.
    if (frame->bHasDecrypt != 0 &&
        (encryptType == QN_ENCRYPT_AES || encryptType == QN_ENCRYPT_AES256 || encryptType == QN_ENCRYPT_AES256_GDPR2)) {
        frame->nEncryptType = 0;
        frame->nEncryptLen = 0;
    }
    if (frame->frameType != QN_FRAME_TYPE_VIDEO || m_mediaExtKVAVIFrameInfoMap.empty() || extension == nullptr) {
        return QN_SUCCESS;
    }
    const int32_t subType = frame->frameSubType;
    const int32_t seq = frame->frameSeq;
    // These frames own a record, so only an exact match counts. Without one, extension stays as
    // the caller passed it and the result is still success.
    if (IsKeyFrame(subType) || subType == kSmartPFrame) {
        auto it = m_mediaExtKVAVIFrameInfoMap.find(seq);
        if (it != m_mediaExtKVAVIFrameInfoMap.end()) {
            std::memcpy(extension, &it->second, sizeof(ExtKVAVIFrameInfo));
        }
        return QN_SUCCESS;
    }
    // Finds the nearest record below seq. With records 100 and 125, frame 110 lands on 125 and
    // steps back to 100, frame 130 steps back from the end to 125, and frame 90 has nothing before
    // it, so extension is left untouched.
    auto it = m_mediaExtKVAVIFrameInfoMap.lower_bound(seq);
    if (it == m_mediaExtKVAVIFrameInfoMap.begin()) {
        return QN_SUCCESS;
    }
    --it;
    std::memcpy(extension, &it->second, sizeof(ExtKVAVIFrameInfo));
    // Changes the caller's copy only; the stored record keeps its value for the smart P frame
    // itself.
    if (it->second.frameSubType == kSmartPFrame) {
        extension->refIFrameSeq = 0;
    }
    return QN_SUCCESS;
}

int CFrameStore::InputFileFrame(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    // A null index queues the frame without an offset, and GetFileFrame answers by the offset
    // queue first.
    if (index != nullptr) {
        try {
            m_lsFrameOffset.push_back(index->frameOffset);
        } catch (...) {
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
    }
    return InputFrame(frame, extension);
}

int CFrameStore::GetFileFrame(int64_t* offset, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    if (m_lsFrameOffset.empty()) {
        return QN_ERROR_LIST_EMPTY;
    }
    if (offset != nullptr) {
        *offset = m_lsFrameOffset.front();
    }
    m_lsFrameOffset.pop_front();
    return GetFrame(frame, extension);
}

// Takes the newest frame and leaves the offset queue, the encryption fields and the extension
// records alone.
int CFrameStore::GetFileEndFrame(FrameInfo* frame)
{
    if (frame == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    if (m_lsFrame.empty()) {
        return QN_ERROR_LIST_EMPTY;
    }
    std::memcpy(frame, &m_lsFrame.back(), sizeof(FrameInfo));
    m_lsFrame.pop_back();
    return QN_SUCCESS;
}

// Leaves m_bIFrameExist, m_preIExtInfo and m_nPreIFrameSeq standing, because InputFrame rebuilds
// the key frame record from them.
void CFrameStore::ClearAll()
{
    m_lsFrame.clear();
    m_mediaExtKVAVIFrameInfoMap.clear();
    m_lsFrameOffset.clear();
}

}}  // namespace Kavro::Quarn
