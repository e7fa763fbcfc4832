/*
 * Indexes the frames of a file and, when one is read back by index, works out where the elementary
 * stream of a video frame lies. While indexing, OnFrame turns slice positions into file offsets,
 * enters them in m_IndexList and then tells the listener. Later GetFrameByIndex lets the base
 * class read the frame and treats it according to its stream type. The inner readers are made on
 * first need and kept until the destructor.
 */
#include "ParserMethod/StarFile.h"

#include <cstring>
#include <new>

#include "Quarn/Quarn.h"
#include "StreamAnalzyer/Company/Liyuan/LiyuanStream.h"
#include "StreamAnalzyer/HIK/HIKPSStream.h"
#include "StreamAnalzyer/HIK/HIKPrivateStream.h"
#include "StreamAnalzyer/KVSTD/KVAVStream.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"

namespace Kavro { namespace Quarn {

// Null marks an inner reader as not made yet; the later code tests for it before creating one.
CStarFile::CStarFile() : m_pKvavStream(nullptr), m_pHikPrivateStream(nullptr), m_pHikPsStream(nullptr)
{
    std::memset(&m_backupframeInfo, 0, sizeof(m_backupframeInfo));
    std::memset(&m_readFrameInfo, 0, sizeof(m_readFrameInfo));
}

CStarFile::~CStarFile()
{
    // Deleting null does nothing, so readers that were never needed require no test. m_pN264Buffer
    // is a member object despite its prefix and frees itself.
    delete m_pKvavStream;
    delete m_pHikPrivateStream;
    delete m_pHikPsStream;
}

int CStarFile::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* mode)
{
    (void)extension;
    (void)mode;
    if (frame == nullptr)
        return QN_ERROR_PARAMETER;
    // Runs for one frame only, unless the allocation failed, in which case the next such frame
    // tries again. The result of ParseData is not looked at, so indexing goes on either way.
    if (frame->streamType == QN_STREAM_TYPE_HIK_PS && m_pHikPsStream == nullptr) {
        // The first HIK PS frame teaches the demultiplexer the stream's map.
        m_pHikPsStream = new (std::nothrow) CHikPsStream();
        if (m_pHikPsStream != nullptr) {
            QN_INDEX_INFO none;
            std::memset(&none, 0, sizeof(none));
            m_pHikPsStream->ParseData(&none, frame, static_cast<IIndexCallBack*>(this));
        }
    }
    QN_INDEX_INFO info;
    std::memset(&info, 0, sizeof(info));
    int64_t streamStart = 0, frameStart = 0;
    m_logicData.GetKeyPos(streamStart, frameStart);
    // GetKeyPos counts from the start of the current slice: a slice at 1000000 with a frame start
    // of 2048 gives file offset 1002048.
    info.frameOffset = m_nSliceStartPos + frameStart;
    info.streamOffset = m_nSliceStartPos + streamStart;
    ExtKVAVIFrameInfo none;
    std::memset(&none, 0, sizeof(none));
    const int rc = m_IndexList.InputFrame(&info, frame, &none);
    // A frame the index refused is not announced, so the listener hears only of frames that are in
    // the list.
    if (rc != QN_SUCCESS)
        return rc;
    return m_pIndexCallBack != nullptr ? m_pIndexCallBack->OnIndex(&info, frame, nullptr) : QN_SUCCESS;
}

int CStarFile::OnIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    (void)index;
    (void)extension;
    if (frame != nullptr) {
        // Only the pointer is copied, not the bytes behind it.
        m_backupframeInfo.streamPointer = frame->streamPointer;
        m_backupframeInfo.streamLen = frame->streamLen;
        m_backupframeInfo.deinterlace = frame->deinterlace;
    }
    return QN_SUCCESS;
}

int CStarFile::OnFileInfo(QN_FILE_INFO* fileInfo)
{
    (void)fileInfo;
    return QN_SUCCESS;
}

int CStarFile::GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    // Held to the end because the buffer, m_readFrameInfo and the inner readers are shared by all
    // reads.
    CQNAutoMutexLock lock(ReadSideLock());
    const int rc = CFileParseBase::GetFrameByIndex(index, frame, extension);
    if (rc != QN_SUCCESS)
        return rc;
    m_readFrameInfo = *frame;
    if (frame->frameType != QN_FRAME_TYPE_VIDEO)
        return QN_SUCCESS;
    QN_INDEX_INFO none;
    std::memset(&none, 0, sizeof(none));
    uint8_t* const bytes = frame->framePointer;
    const int frameLen = frame->frameLen;
    switch (frame->streamType) {
    case QN_STREAM_TYPE_HIK_PS:
    case QN_STREAM_TYPE_LIYUAN: {
        // The frame's bytes, then its elementary stream: the PES payloads or the N264 units.
        m_pN264Buffer.SetDataLen(0);
        // Neither form is longer than the frame: one allocation for both parts.
        m_pN264Buffer.Reserve(static_cast<unsigned>(frameLen) * 2u, false);
        // On failure here or below, the frame keeps the pointers the base class gave it and the
        // call still succeeds.
        if (m_pN264Buffer.AppendBuffer(bytes, frameLen, false) != QN_SUCCESS)
            break;
        const int made = frame->streamType == QN_STREAM_TYPE_HIK_PS
                             ? CPSStream::GetPayloadFromPacket(bytes, frameLen, &m_pN264Buffer)
                             : CLiyuanStream::ParseN264(bytes, frameLen, &m_pN264Buffer);
        if (made != 0)
            break;
        // Fetched only after both appends, since growing may move the storage. With a frame of
        // 1000 bytes and 1900 in the buffer, the stream starts at 1000 and is 900 long. The
        // pointers lead into m_pN264Buffer, so the next read that refills it overwrites them.
        uint8_t* all = m_pN264Buffer.GetBuffer();
        frame->framePointer = all;
        frame->streamPointer = all + frameLen;
        frame->streamLen = m_pN264Buffer.GetDataLen() - frameLen;
        if (frame->streamType == QN_STREAM_TYPE_LIYUAN)
            frame->frameEncodeType = QN_ENCODE_VIDEO_KV_H264;
        break;
    }
    case QN_STREAM_TYPE_HIK_PRIVATE:
        if (m_pHikPrivateStream == nullptr)
            m_pHikPrivateStream = new (std::nothrow) CHikPrivateStream();
        if (m_pHikPrivateStream != nullptr) {
            // Parsing works on a copy, so a failed parse leaves the caller's frame as it was read.
            FrameInfo parsed = *frame;
            if (m_pHikPrivateStream->ParseData(&none, &parsed) == QN_SUCCESS)
                *frame = parsed;
        }
        break;
    case QN_STREAM_TYPE_KVSTD:
        if (m_pKvavStream == nullptr)
            m_pKvavStream = new (std::nothrow) CKVAVStream();
        if (m_pKvavStream != nullptr) {
            // Only the payload range of the re-parse is taken.
            FrameInfo parsed = *frame;
            if (m_pKvavStream->ParseData(&none, &parsed) == QN_SUCCESS) {
                m_readFrameInfo.streamPointer = parsed.streamPointer;
                m_readFrameInfo.streamLen = parsed.streamLen;
            }
            *frame = m_readFrameInfo;
        }
        break;
    default:
        break;
    }
    return QN_SUCCESS;
}

}}  // namespace Kavro::Quarn
