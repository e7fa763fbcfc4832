/*
 * Reads single frames back from a file by index for three container formats, and builds the index
 * for AVI. Each GetFrameByIndex takes the read-side lock, lets LookUpFrame fill in the frame's
 * lengths, reads the bytes at the frame offset and hands them to m_fixBuffer, whose returned
 * address goes into the frame. The formats differ in between: KVPS gathers PES payloads, Kaer
 * joins packet data behind the raw bytes, and AVI puts an ADTS header back in front of AAC data.
 * That header is captured by OnFrame during indexing, so indexing has to come before AAC reads.
 */
#include "ParserMethod/FileClasses.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "Ostel/StartCode.h"
#include "Tools/FieldReader.h"
#include "Tools/QNMutex.h"

namespace Kavro { namespace Quarn {

namespace {

// The frame's bytes read from its file offset: the bytes read (fewer at the end of
// the file), or -1 without a file. out is grown to len.
int64_t ReadFrameBytes(IFileManipPtr& file, int64_t offset, int64_t len, uint8_t* out)
{
    if (file.IsNull() || !file->SetPos(static_cast<long>(offset), IFileManipulate::QN_FILE_BEGIN)) return -1;
    const long n = file->ReadFile(out, static_cast<long>(len));
    // A failed read counts as 0 bytes, so -1 is left for a missing file or a failed seek.
    return n < 0 ? 0 : n;
}

std::unique_ptr<uint8_t[]> Scratch(int64_t len)
{
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(len)]);
}

}  // namespace

// ---- KVPS ----

int CKVPSFile::GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    // The lock is held until return because the file position and m_StreamBuffer are shared
    // between calls.
    CQNAutoMutexLock lock(ReadSideLock());
    const int rc = LookUpFrame(index, frame, nullptr);
    if (rc != QN_SUCCESS) return rc;
    const int64_t len = frame->frameLen;
    std::unique_ptr<uint8_t[]> scratch = Scratch(len);
    if (!scratch) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    const int64_t n = ReadFrameBytes(m_fileForReadData, index->frameOffset, len, scratch.get());
    if (n < 0) return QN_ERROR_FILE_READ;
    GetStreamData(frame->frameType, scratch.get(), static_cast<int>(n));
    const int gathered = m_StreamBuffer.GetDataLen();
    uint8_t* copy = m_fixBuffer.InsertBuffer(m_StreamBuffer.GetBuffer(), static_cast<unsigned>(gathered));
    // Both lengths are those of the gathered bytes the pointers show.
    frame->framePointer = copy;
    frame->streamPointer = copy;
    // A null from InsertBuffer still ends in QN_SUCCESS, with null pointers and both lengths 0, so
    // a caller has to look at the lengths as well as the return code.
    frame->frameLen = copy != nullptr ? gathered : 0;
    frame->streamLen = frame->frameLen;
    // GetStreamData appends without clearing first, so the buffer must be left empty for the next
    // frame.
    m_StreamBuffer.Clear();
    return QN_SUCCESS;
}

int CKVPSFile::GetStreamData(int frameType, const unsigned char* data, int n)
{
    // Only the low byte is compared later: 0xE0 for video and 0xC0 for audio. Other frame types
    // gather nothing and still succeed.
    const uint32_t id = frameType == QN_FRAME_TYPE_VIDEO ? 0x1E0u : frameType == QN_FRAME_TYPE_AUDIO ? 0x1C0u : 0;
    if (id == 0 || data == nullptr || n <= 0) return QN_SUCCESS;
    const CFieldReader r(data, n);
    const uint8_t streamId = static_cast<uint8_t>(id);
    // The bound code + 4 <= n keeps the stream id at code + 3 inside the data.
    for (int64_t code = NextCode(data, int64_t(n), 0); code + 4 <= n; code = NextCode(data, int64_t(n), code + 1)) {
        if (data[code + 3] != streamId) continue;
        // The PES length and header length follow the stream id at i (the payload is
        // searched too, as the packets' own bytes).
        const int64_t i = code + 3;
        const std::optional<uint64_t> length = r.BE(i + 1, 2);
        const std::optional<uint64_t> headLen = r.U8(i + 5);
        // A packet head cut off by the end of the data ends the search; payloads gathered so far
        // are kept.
        if (!length || !headLen) break;
        const int64_t start = i + 6 + static_cast<int64_t>(*headLen);
        // The PES length counts from i + 3, so it includes two flag bytes, the header length byte
        // and the header itself. With a length of 100 and a header length of 5, the payload starts
        // at i + 11 and has 100 - 3 - 5 = 92 bytes, or fewer if the data ends sooner.
        const int64_t count = std::min<int64_t>(static_cast<int64_t>(*length) - 3 - static_cast<int64_t>(*headLen),
                                                n - start);
        if (count > 0) m_StreamBuffer.AppendBuffer(data + start, static_cast<int>(count), false);
        code = i;
    }
    return QN_SUCCESS;
}

// ---- Kaer ----

CKaerFile::CKaerFile() : m_nFirstVideoPacket(false), m_nFirstAudioPacket(false)
{
    std::memset(&pCurrentUnit, 0, sizeof(pCurrentUnit));
    std::memset(&pLastUnit, 0, sizeof(pLastUnit));
}

bool CKaerFile::IsNewFrame(const KAER_FRAME_HEAD* current, const KAER_FRAME_HEAD* last)
{
    // A null head on either side answers false, which means no new frame.
    return current != nullptr && last != nullptr && current->nFrameNumID != last->nFrameNumID;
}

int CKaerFile::GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    CQNAutoMutexLock lock(ReadSideLock());
    const int rc = LookUpFrame(index, frame, nullptr);
    if (rc != QN_SUCCESS) return rc;
    const int64_t len = frame->frameLen;
    // The read buffer is reused between calls and set up again only when it is smaller than len +
    // 16. The next check catches a buffer that is still missing or too small.
    if (m_pBuffer.GetMaxSize() < len + 16) m_pBuffer.Init(static_cast<unsigned>(len));
    if (m_pBuffer.GetBuffer() == nullptr || m_pBuffer.GetMaxSize() < len) return QN_ERROR_PARAMETER;
    const int64_t n = ReadFrameBytes(m_fileForReadData, index->frameOffset, len, m_pBuffer.GetBuffer());
    if (n < 0) return QN_ERROR_FILE_READ;
    m_framedata.Clear();
    if (frame->frameType == QN_FRAME_TYPE_VIDEO) {
        ParseVideo(m_pBuffer.GetBuffer(), static_cast<int>(n), frame);
    } else if (frame->frameType == QN_FRAME_TYPE_AUDIO) {
        ParseAudio(m_pBuffer.GetBuffer(), static_cast<int>(n), frame);
    }
    const int total = m_framedata.GetDataLen();
    uint8_t* copy = m_fixBuffer.InsertBuffer(m_framedata.GetBuffer(), static_cast<unsigned>(total));
    frame->framePointer = copy;
    // The lengths of what the copy holds: the bytes read, then their joined data.
    frame->frameLen = copy != nullptr ? static_cast<int32_t>(n) : 0;
    // ParsePackets puts the n raw bytes first and the joined data behind them. With 1000 bytes
    // read and 1900 gathered, the stream starts at copy + 1000 and is 900 bytes long.
    frame->streamPointer = copy != nullptr ? copy + n : nullptr;
    frame->streamLen = copy != nullptr ? static_cast<int32_t>(total - n) : 0;
    m_framedata.Clear();
    return QN_SUCCESS;
}

int CKaerFile::ParseVideo(const uint8_t* data, int n, FrameInfo*)
{
    // The flag means that a first head has been taken. Clearing it makes the first packet of this
    // call set the frame number to compare with, so nothing carries over from an earlier frame.
    m_nFirstVideoPacket = false;
    return ParsePackets(data, n, false, m_nFirstVideoPacket);
}

int CKaerFile::ParseAudio(const uint8_t* data, int n, FrameInfo*)
{
    m_nFirstAudioPacket = false;
    return ParsePackets(data, n, true, m_nFirstAudioPacket);
}

int CKaerFile::ParsePackets(const uint8_t* data, int n, bool audio, bool& first)
{
    if (data == nullptr) return QN_ERROR_PARAMETER;
    if (n <= 0) return QN_SUCCESS;
    m_framedata.AppendBuffer(data, n, false);
    // A head is read only when all kSize bytes of it lie within n; a shorter rest is ignored.
    for (int64_t i = 0; i + KAER_FRAME_HEAD::kSize <= n;) {
        pCurrentUnit = KAER_FRAME_HEAD::Read(data + i);
        if (!first) {
            first = true;
            pLastUnit = pCurrentUnit;
        } else if (IsNewFrame(&pCurrentUnit, &pLastUnit)) {
            // The packet with another frame number belongs to the next frame, so gathering stops
            // before any of its data is appended.
            return QN_SUCCESS;
        }
        // nFrameLen counts from kPacketHead, not from kSize. A packet at i with nFrameLen 500 ends
        // at i + kPacketHead + 500, or at n when the read was short.
        const int64_t end = std::min<int64_t>(i + KAER_FRAME_HEAD::kPacketHead + pCurrentUnit.nFrameLen, n);
        const bool skipCode = audio || (pCurrentUnit.nJudgeUsefulNal & KAER_FRAME_HEAD::kContinues) != 0;
        // Audio packets and those with the kContinues bit give their data from kSize on, the
        // others from kPacketHead on. The step to the next packet is the same for both.
        const int64_t from = i + (skipCode ? KAER_FRAME_HEAD::kSize : KAER_FRAME_HEAD::kPacketHead);
        if (end > from) m_framedata.AppendBuffer(data + from, static_cast<int>(end - from), false);
        i += KAER_FRAME_HEAD::kPacketHead + pCurrentUnit.nFrameLen;
    }
    pLastUnit = pCurrentUnit;
    return QN_SUCCESS;
}

// ---- AVI ----

CAVIFile::CAVIFile() : m_pAACCodecConf(nullptr) {}

CAVIFile::~CAVIFile() { delete[] m_pAACCodecConf; }

int CAVIFile::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void*)
{
    if (frame == nullptr) return QN_ERROR_PARAMETER;
    // Damaged frames are left out of the index, but this is not reported as a failure.
    if (frame->errorFlags != 0) return QN_SUCCESS;
    QN_INDEX_INFO info;
    FramePositions(m_logicData, m_nSliceStartPos, info);
    ParseFileInfo(frame);
    const int rc = m_IndexList.InputFrame(&info, frame, extension);
    // Returning here keeps the callback from hearing of a frame that the index list did not take.
    if (rc != QN_SUCCESS) return rc;
    // Only the first AAC frame with more than 7 stream bytes supplies the header; later ones find
    // the pointer already set.
    if (m_pAACCodecConf == nullptr && frame->frameType == QN_FRAME_TYPE_AUDIO &&
        frame->frameEncodeType == QN_ENCODE_AUDIO_AAC && frame->streamLen > 7 && frame->streamPointer != nullptr) {
        // The ADTS header the stream reader put in front of the raw data.
        m_pAACCodecConf = new (std::nothrow) uint8_t[7];
        if (m_pAACCodecConf == nullptr) return -1;
        std::memcpy(m_pAACCodecConf, frame->streamPointer, 7);
    }
    if (m_pIndexCallBack != nullptr) m_pIndexCallBack->OnIndex(&info, frame, nullptr);
    return QN_SUCCESS;
}

int CAVIFile::GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    CQNAutoMutexLock lock(ReadSideLock());
    const int rc = LookUpFrame(index, frame, extension);
    if (rc != QN_SUCCESS) return rc;
    const int64_t len = frame->frameLen;
    const int64_t streamAt = index->streamOffset - index->frameOffset;
    const int64_t streamLen = frame->streamLen;
    const bool aac = m_pAACCodecConf != nullptr && frame->frameType == QN_FRAME_TYPE_AUDIO &&
                     frame->frameEncodeType == QN_ENCODE_AUDIO_AAC && streamLen > 7;
    // The raw AAC data lies at the stream position; the header is not in the file.
    const int64_t inFile = aac ? streamLen - 7 : streamLen;
    // The seven header bytes count in streamLen but take no room in the file. With len 400,
    // streamAt 8 and streamLen 399, the file part is 392 bytes and just fits, where the full 399
    // would be refused.
    if (streamAt < 0 || streamAt > len || streamLen < 0 || streamAt + inFile > len) return QN_ERROR_PARAMETER;
    std::unique_ptr<uint8_t[]> scratch = Scratch(len);
    if (!scratch) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    // A short read is an error here, because the stream position and length were checked against
    // the full len.
    if (ReadFrameBytes(m_fileForReadData, index->frameOffset, len, scratch.get()) != len) return QN_ERROR_FILE_READ;
    uint8_t* copy = m_fixBuffer.InsertBuffer(scratch.get(), static_cast<unsigned>(len));
    if (copy == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    frame->framePointer = copy;
    frame->streamPointer = copy + streamAt;
    if (!aac) return QN_SUCCESS;
    // The kept header with the 13-bit frame length set to this frame's.
    const uint32_t n = static_cast<uint32_t>(streamLen);
    // The length is split 2, 8 and 3 bits over bytes 3 to 5, and the masks keep the neighbouring
    // header bits. For n = 3005 the parts are 1, 0x77 and 5: 2048 + 952 + 5. All 13 bits are
    // rewritten on each read, so the previous frame's length does not linger in the shared header.
    m_pAACCodecConf[3] = static_cast<uint8_t>((m_pAACCodecConf[3] & 0xFC) | ((n >> 11) & 0x03));
    m_pAACCodecConf[4] = static_cast<uint8_t>((n >> 3) & 0xFF);
    m_pAACCodecConf[5] = static_cast<uint8_t>((m_pAACCodecConf[5] & 0x1F) | ((n & 0x07) << 5));
    std::unique_ptr<uint8_t[]> adts = Scratch(streamLen);
    if (!adts) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    std::memcpy(adts.get(), m_pAACCodecConf, 7);
    std::memcpy(adts.get() + 7, copy + streamAt, static_cast<size_t>(streamLen - 7));
    uint8_t* stream = m_fixBuffer.InsertBuffer(adts.get(), static_cast<unsigned>(streamLen));
    if (stream == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    // framePointer keeps showing the bytes as they are in the file; only the stream moves to the
    // block with the header, whose size streamLen already gives.
    frame->streamPointer = stream;
    return QN_SUCCESS;
}

}}  // namespace Kavro::Quarn
