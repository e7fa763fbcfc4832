/*
 * Reads indexed frames back from a file with their payload decrypted, and builds index entries
 * from the frames a parsing pass delivers. GetFrameByIndex looks an entry up, reads the frame's
 * bytes, takes a copy from m_fixBuffer and lets Decrypt work on that copy. SetExtInfo has to come
 * before the first read of an encrypted frame, as it hands the keys to m_pDecryptor.
 * CKVOldFile::OnFrame divides incoming frames between its own indexing and the base class.
 */
#include "ParserMethod/KavFileClasses.h"

#include <cstring>
#include <new>

#include "Tools/QNConvert.h"

namespace Kavro { namespace Quarn {

// A null frame gives 0. Widening to 64 bits comes before the multiplication, so the product does
// not overflow 32 bits.
int64_t CalendarTimeStamp(const FrameInfo* frame)
{
    if (frame == nullptr) return 0;
    const QN_TIME t = frame->frameTime;
    return static_cast<int64_t>(CQNConvert::QNTimeToTimeStamp(t)) * 1000;
}

// A failed allocation leaves m_pDecryptor null instead of throwing; SetExtInfo and Decrypt test
// for that, and frames then come back still encrypted.
CKVAVFile::CKVAVFile() : m_pDecryptor(new (std::nothrow) CKVAVStream()) {}

CKVAVFile::~CKVAVFile()
{
    delete m_pDecryptor;
}

// The result is that of m_pQuarn alone; what m_pDecryptor answers is dropped.
int CKVAVFile::SetExtInfo(unsigned int type, unsigned char* key, int length)
{
    if (m_pDecryptor != nullptr) m_pDecryptor->SetExtInfo(type, key, length);
    return m_pQuarn != nullptr ? m_pQuarn->SetExtInfo(type, key, length) : QN_ERROR_PARAMETER;
}

void CKVAVFile::CalcDuration(QN_FILE_INFO& info)
{
    const int64_t d = (static_cast<int64_t>(info.fileEndTime) - static_cast<int64_t>(info.fileStartTime)) / 1000;
    info.duration = static_cast<uint32_t>(d);
}

int CKVAVFile::GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    CQNAutoMutexLock lock(ReadSideLock());
    const int rc = LookUpFrame(index, frame, extension);
    if (rc != QN_SUCCESS) return rc;
    const int64_t len = frame->frameLen;
    // Where the payload starts inside the frame. The test below also turns away a negative
    // frameLen, since no streamAt of 0 or more can be within it.
    const int64_t streamAt = index->streamOffset - index->frameOffset;
    if (streamAt < 0 || streamAt > len) return QN_ERROR_PARAMETER;
    try {
        m_scratch.resize(static_cast<size_t>(len));
    } catch (...) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    if (m_fileForReadData.IsNull() ||
        !m_fileForReadData->SetPos(static_cast<long>(index->frameOffset), IFileManipulate::QN_FILE_BEGIN) ||
        m_fileForReadData->ReadFile(m_scratch.data(), static_cast<long>(len)) != static_cast<long>(len)) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    uint8_t* copy = m_fixBuffer.InsertBuffer(m_scratch.data(), static_cast<unsigned int>(len));
    if (copy == nullptr) return QN_SUCCESS;
    // Both pointers must lead into copy, because the next call overwrites m_scratch.
    frame->framePointer = copy;
    frame->streamPointer = copy + streamAt;
    // Clips the payload to the bytes read: with len 100, streamAt 40 and streamLen 80, it becomes
    // 60.
    if (frame->streamLen < 0 || streamAt + frame->streamLen > len) frame->streamLen = static_cast<int32_t>(len - streamAt);
    Decrypt(*frame, copy, len);
    return QN_SUCCESS;
}

// Success clears the encryption type and length, so a second call returns at once. Failure leaves
// them set, and the frame still shows as encrypted.
void CKVAVFile::Decrypt(FrameInfo& frame, uint8_t* copy, int64_t len)
{
    const int kind = frame.nEncryptType;
    if (m_pDecryptor == nullptr || frame.nEncryptLen == 0) return;
    if (kind == QN_ENCRYPT_AES) {
        if (!m_pDecryptor->ParseEncryptData(frame, nullptr, nullptr)) return;
        const int64_t patch = static_cast<int64_t>(frame.nCommonEncryptHeadoffset) + 1;
        // The entry reads as "no encryption" to a later parse of these bytes.
        if (patch < len) copy[patch] = 0xFF;
        frame.nEncryptType = 0;
        frame.nEncryptLen = 0;
        return;
    }
    if (kind != QN_ENCRYPT_AES256 && kind != QN_ENCRYPT_AES256_GDPR2 && kind != QN_ENCRYPT_TORVIS) return;
    const bool data = frame.frameType == QN_FRAME_TYPE_DATA && kind != QN_ENCRYPT_TORVIS;
    // The length test guards the read of copy[22]. With 8 stored there, the payload starts at 32.
    if (data && len > 22) {
        // The encrypted range of a data frame begins at its payload.
        const int64_t payload = 24 + static_cast<int64_t>(copy[22]);
        if (payload <= len) {
            frame.streamPointer = copy + payload;
            if (payload + frame.streamLen > len) frame.streamLen = static_cast<int32_t>(len - payload);
        }
    }
    if (!m_pDecryptor->ParseEncryptData(frame, nullptr, nullptr)) return;
    const int64_t patch = static_cast<int64_t>(frame.nB5Headoffset) + 2;
    if (patch < len) copy[patch] = 0;
    frame.nEncryptType = 0;
    frame.nEncryptLen = 0;
    if (!data) return;
    // The readable prefix of the data subtypes, never past the payload.
    const uint8_t* s = frame.streamPointer;
    const int64_t n = frame.streamLen;
    int64_t prefix = 0;
    const int sub = frame.frameSubType;
    if (sub == 21 && n >= 1) prefix = s[0];
    // The prefix length is little-endian: s[0] = 0x10 and s[1] = 0x01 give 272.
    if (sub == 22 && n >= 2) prefix = s[0] | (s[1] << 8);
    if (sub >= 4 && sub <= 6) prefix = 12;
    // A prefix of 12 with only 8 bytes of payload becomes 8, leaving streamLen 0.
    if (prefix > n) prefix = n;
    frame.streamPointer += prefix;
    frame.streamLen = static_cast<int32_t>(n - prefix);
}

int CKVOldFile::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* mode)
{
    if (frame == nullptr) return QN_ERROR_PARAMETER;
    if (mode != nullptr) return CFileParseBase::OnFrame(frame, extension, mode);
    if (frame->streamType == QN_STREAM_TYPE_HB) {
        // Files of the HB format are not indexed.
        StopParse();
        return QN_SUCCESS;
    }
    if (m_pQuarn != nullptr && m_pQuarn->GetType() == 0) {
        const KVOldPureAudoFrame* record = reinterpret_cast<const KVOldPureAudoFrame*>(frame);
        QN_INDEX_INFO info;
        std::memset(&info, 0, sizeof(info));
        // Positions in the pass's view, from where the pass began in the file.
        info.streamOffset = m_nSliceStartPos + record->nStreamOffset;
        // With a pass that began at 1000 and nFrameOffset 40, the entry says 1040.
        info.frameOffset = m_nSliceStartPos + record->nFrameOffset;
        const int rc = m_IndexList.InputFrame(&info, frame, nullptr);
        if (rc != QN_SUCCESS || m_pIndexCallBack == nullptr) return rc;
        return m_pIndexCallBack->OnIndex(&info, frame, nullptr);
    }
    return CFileParseBase::OnFrame(frame, nullptr, nullptr);
}

}}  // namespace Kavro::Quarn
