/*
 * Parses an MP4 or MOV file into a list of frames and then serves those frames by index. ParseFile
 * runs in a fixed order: the scan finds the moov box, its contents fill m_moovBox, then the
 * samples are walked and reported to the callback. Frame reads meet in GetFramePointer, which
 * assembles header and sample in the shared m_pBuffer and copies the result into a linked buffer
 * that the caller's frame points to. The scan reads through a cursor on the caller's file, while
 * frames use a second handle opened by name, so neither moves the other's position.
 * m_csFileReadFrameData guards the sample table, the buffers and the read position.
 */
#include "FileAnalzyer/MP4/MP4File.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/JPEGESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "FileAnalzyer/AAC/MP4Tool.h"
#include "Tools/FileFactory.h"

namespace Kavro { namespace Quarn {

namespace {

const char* const kTopLevelCodes[] = {"ftyp", "pdin", "moov", "moof", "mfra", "mdat", "free", "skip", "meta"};

// Reads exactly four bytes at p, which need no terminator; the caller makes sure that many are
// left in its window.
bool IsTopLevelCode(const uint8_t* p)
{
    for (const char* code : kTopLevelCodes) {
        if (std::memcmp(p, code, 4) == 0) return true;
    }
    return false;
}

// Big-endian value of n bytes, n at most 8: the bytes 00 00 01 02 give 258.
uint64_t BE(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 8) | p[k];
    return v;
}

// Walks 4-byte length-prefixed NAL units; true at the first whose type passes.
template <class Pred>
bool AnyNal(const uint8_t* data, int len, Pred pred)
{
    if (data == nullptr) return false;
    int64_t off = 0;
    // The type byte follows the 4-byte length, so a unit of 25 bytes at offset 0 has its type at 4
    // and the next unit starts at 29. A unit may run past len, since only its type byte is read;
    // that lets a truncated probe be searched too.
    while (off + 5 < len) {
        const int64_t n = static_cast<int64_t>(BE(data + off, 4));
        // A zero length or one with the top bit set is no usable prefix, so the walk ends with no
        // match. The test also keeps off moving forward.
        if (n <= 0 || (n & 0x80000000LL) != 0) return false;
        if (pred(data[off + 4])) return true;
        off += 4 + n;
    }
    return false;
}

}  // namespace

CMP4File::CMP4File() = default;

// Both linked buffers are emptied here, so frame pointers handed out earlier must not be used once
// the reader is gone.
CMP4File::~CMP4File()
{
    m_callbackBuffer.Clear();
    m_readBuffer.Clear();
    if (!m_frReadFrameData.IsNull()) m_frReadFrameData->CloseFile();
}

bool CMP4File::HasH264CodecInfo(const uint8_t* data, int len)
{
    // The low five bits are the H.264 unit type: 0x67 & 0x1F is 7, an SPS.
    return AnyNal(data, len, [](uint8_t h) { return (h & 0x1F) == 7; });
}

bool CMP4File::HasH265CodecInfo(const uint8_t* data, int len)
{
    return AnyNal(data, len, [](uint8_t h) {
        // The H.265 type sits in bits 1 to 6: 0x40 gives 32 (VPS), 0x42 gives 33 (SPS) and 0x44
        // gives 34 (PPS).
        const int type = (h >> 1) & 0x3F;
        return type >= 32 && type <= 34;
    });
}

bool CMP4File::HasMPEG4CodecInfo(const uint8_t* data, int len, const uint8_t* config, int configLen)
{
    // Only the low 8 bits of the length count, so 300 compares 44 bytes. With n at most 255, a
    // 256-byte probe can hold the whole comparison.
    const int n = configLen & 0xFF;
    return data != nullptr && config != nullptr && len >= n && std::memcmp(data, config, static_cast<size_t>(n)) == 0;
}

// Progress runs from 0 to 100. A failed parse ends at 100 as well, so 100 means finished, not
// successful; the result is what ParseFile returns.
int CMP4File::GetProcess(int* process)
{
    if (process == nullptr) return QN_ERROR_PARAMETER;
    *process = m_nProcess.load();
    return 0;
}

int CMP4File::StopParse()
{
    // Only sets a flag, which the top-level scan and the index walk poll between steps. A stop
    // during the scan makes ParseFile return an error, while a stop during the walk ends it with 0
    // and the frames reported so far.
    m_bStoped = true;
    return 0;
}

int CMP4File::SetExtCommonInfo(unsigned int type, unsigned char* data, int length)
{
    (void)data;
    (void)length;
    if (type != QN_PARAM_FILEPARSER_NO_FRAME_OUT_LESS_SEEK) return QN_ERROR_PARAMETER;
    // Switches on Forward(). Set before ParseFile, it also keeps the index walk from reading any
    // sample data.
    m_bNoFrameOutLessSeek = true;
    return 0;
}

int CMP4File::BaseParseFile(IFileManipPtr& file, IIndexCallBack* callback, bool bHasCallback)
{
    (void)bHasCallback;
    // Has to come before ParseFile, which initialises the box.
    m_moovBox.SetBaseRead(true);
    return ParseFile(file, callback);
}

int CMP4File::ParseFile(IFileManipPtr& file, IIndexCallBack* callback)
{
    m_pIndexCallBack = callback;
    m_nProcess = 0;
    if (file.IsNull()) {
        m_nProcess = 100;
        return QN_ERROR_PARAMETER;
    }
    const char* name = file->GetFileName();
    // The second handle, used for frame data only. It stays open after the parse, because later
    // reads by index depend on it.
    m_frReadFrameData = CFileFactory::createFileManipObj(name, IFileManipulate::READ_ONLY);
    if (m_frReadFrameData.IsNull() || !m_frReadFrameData->IsOpen()) {
        m_nProcess = 100;
        return QN_ERROR_FILE_OPEN;
    }
    m_nFileSize = m_frReadFrameData->GetSize();
    // The new handle's position counts as unknown, so the first ReadAt has to seek.
    m_nReadPos = -1;
    // The name's prefix alone selects forward reading for storage-adapter files.
    m_bNfsFile = name != nullptr && std::strncmp(name, "yzt://", 6) == 0;
    if (!m_pFPContext) m_pFPContext.reset(new (std::nothrow) CFileParseContext(file));
    int r = m_pFPContext ? 0 : QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    int64_t moovPos = 0;
    if (r == 0) r = MoveToMoov(moovPos);
    if (r == 0) r = ParseMoov(moovPos);
    if (r == 0) r = CallBackFrameList();
    // Each way out sets 100, so that a caller polling GetProcess does not wait for a parse that
    // has already failed.
    m_nProcess = 100;
    return r;
}

// The top-level scan: each window of 1024 bytes is searched for the first top-level
// code; a box found is jumped over by its size (64-bit with size 1), until the moov.
int CMP4File::MoveToMoov(int64_t& moovPos)
{
    std::vector<uint8_t> window(1024);
    int64_t pos = 0;
    while (!m_bStoped) {
        if (pos < 0 || pos >= m_nFileSize || !m_pFPContext->SetAbPos(pos)) return QN_ERROR_BAD_FORMATTED;
        const long got = m_pFPContext->ReadBuffer(window.data(), static_cast<long>(window.size()));
        if (got <= 0) return QN_ERROR_BAD_FORMATTED;
        int64_t r = -1;
        for (int64_t k = 0; k + 4 <= got; ++k) {
            // The code lies four bytes into a box, after the size field, so a match in the first
            // four bytes of the file cannot belong to a box. At the start of a file, "ftyp" at k =
            // 4 gives a box start of 0.
            if (pos + k >= 4 && IsTopLevelCode(&window[k])) {
                r = k;
                break;
            }
        }
        if (r < 0) {
            pos += got;
            continue;
        }
        const int64_t p = pos + r - 4;
        uint8_t head[16] = {};
        if (ReadAtCursor(p, head, std::min<int64_t>(16, m_nFileSize - p)) != 0 && m_nFileSize - p < 8) {
            return QN_ERROR_BAD_FORMATTED;
        }
        if (std::memcmp(head + 4, "moov", 4) == 0) {
            moovPos = p;
            return 0;
        }
        // The size counts from the box start and includes the header. As it is at least 8 and the
        // box starts at most 4 bytes before the window, the next position lies beyond the current
        // one and the scan cannot loop in place.
        uint64_t size = BE(head, 4);
        if (size == 1) {
            size = BE(head + 8, 8);
            if (size < 16) return QN_ERROR_BAD_FORMATTED;
        } else if (size < 8) {
            return QN_ERROR_BAD_FORMATTED;  // 0 (to the end) before any moov, or no room for a header
        }
        // Compared as unsigned before the cast below, so a huge 64-bit size is refused instead of
        // turning negative.
        if (size > static_cast<uint64_t>(m_nFileSize - p)) return QN_ERROR_BAD_FORMATTED;
        pos = p + static_cast<int64_t>(size);
    }
    return QN_ERROR_BAD_FORMATTED;
}

int CMP4File::ParseMoov(int64_t moovPos)
{
    uint8_t head[16] = {};
    const int64_t left = m_nFileSize - moovPos;
    if (left < 8 || ReadAtCursor(moovPos, head, std::min<int64_t>(16, left)) != 0) return QN_ERROR_BAD_FORMATTED;
    uint64_t size = BE(head, 4);
    if (size == 1) {
        size = left >= 16 ? BE(head + 8, 8) : 0;
        if (size < 16) return QN_ERROR_BAD_FORMATTED;
    } else if (size == 0) {
        // Size 0 means the box runs to the end of the file. That is accepted here, unlike in the
        // scan, because nothing after the moov has to be found.
        size = static_cast<uint64_t>(left);
    }
    // The bounds are checked before the allocation, so a damaged size field cannot ask for more
    // than the file holds or more than kMaxMoov.
    if (size < 8 || size > static_cast<uint64_t>(left) || size > static_cast<uint64_t>(kMaxMoov)) {
        return QN_ERROR_BAD_FORMATTED;
    }
    std::vector<uint8_t> moov;
    try {
        moov.resize(static_cast<size_t>(size));
    } catch (const std::exception&) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    if (ReadAtCursor(moovPos, moov.data(), static_cast<int64_t>(size)) != 0) return QN_ERROR_BAD_FORMATTED;
    CQNAutoMutexLock lock(m_csFileReadFrameData);
    if (m_moovBox.Init(moov.data(), size, m_nFileSize) != 0) return QN_ERROR_BAD_FORMATTED;
    QN_FILE_INFO info;
    if (m_moovBox.GetFileInfo(&info) != 0) return QN_ERROR_BAD_FORMATTED;  // no frames (fragmented files)
    if (info.maxframesize == 0 || info.maxframesize >= m_nFileSize) return QN_ERROR_BAD_FORMATTED;
    info.filesize = static_cast<uint32_t>(m_nFileSize);
    info.filesize64 = m_nFileSize;
    m_nFrameCount = info.framenum;
    // The frame buffer is sized for the largest sample before any frame is read.
    if (m_pBuffer.Init(info.maxframesize) != 0) return QN_ERROR_BAD_FORMATTED;
    // This callback runs with the lock held, unlike OnIndex, so a thread reading frames waits
    // until it returns.
    if (m_pIndexCallBack != nullptr) m_pIndexCallBack->OnFileInfo(&info);
    return 0;
}

int CMP4File::CallBackFrameList()
{
    int progress = 0;
    for (uint32_t i = 0; i < m_nFrameCount && !m_bStoped; ++i) {
        FILE_INDEX_INFO entry;
        std::memset(&entry, 0, sizeof entry);
        {
            CQNAutoMutexLock lock(m_csFileReadFrameData);
            // Running out of samples early only ends the walk: the frames already reported stand
            // and the result is still 0.
            if (m_moovBox.GetCurFrameWithTimeStamp(&entry, progress) != 0) break;
            entry.indexInfo.index = i;
            FrameInfo& f = entry.frameInfo;
            const int64_t offset = entry.indexInfo.frameOffset;
            // A sample that reaches past the end of the file, as in a truncated recording, is
            // still reported, but flagged and not read.
            if (offset < 0 || offset + f.frameLen > m_nFileSize) f.errorFlags = 17;
            // The window starts at the earliest sample of any track.
            if (offset >= 0 && (i == 0 || offset < m_nFileDataOffset)) m_nFileDataOffset = offset;
            // Forward mode reads no samples during the walk, because that would move the read
            // handle through the file before the caller asks for the first frame.
            if (!Forward() && f.errorFlags == 0) {
                // The buffer is emptied before each frame, so a callback must copy data it wants
                // to keep beyond its return.
                m_callbackBuffer.Clear();
                if (GetFramePointer(entry, m_bNeedMemCallBack, &m_callbackBuffer) != 0) {
                    m_nProcess = 100;
                    return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
                }
            }
        }
        // Called outside the lock, so other threads can read frames meanwhile. A negative answer
        // stops the delivery of data, not the walk: later entries carry lengths only.
        if (m_pIndexCallBack != nullptr && m_pIndexCallBack->OnIndex(&entry.indexInfo, &entry.frameInfo, nullptr) < 0) {
            m_bNeedMemCallBack = false;
        }
        // Widened to 64 bits because i * 100 overflows 32 bits beyond about 42 million frames.
        // Frame 50 of 200 gives 25.
        m_nProcess = static_cast<int>(static_cast<int64_t>(i) * 100 / m_nFrameCount);
    }
    m_nProcess = 100;
    m_moovBox.SetIndexComplete(true);
    return 0;
}

bool CMP4File::SampleCarriesConfig(const FrameInfo& f, const uint8_t* sample, int len, const uint8_t* cfg,
                                   int cfgLen) const
{
    // At most 256 bytes are searched, the same as the probe in GetFramePointer, so a full read and
    // a lengths-only call decide alike whether the header is added.
    const int n = std::min(len, 256);
    switch (f.frameEncodeType) {
    case QN_ENCODE_VIDEO_KV_H264: return HasH264CodecInfo(sample, n);
    case QN_ENCODE_VIDEO_KV_H265: return HasH265CodecInfo(sample, n);
    case QN_ENCODE_VIDEO_MPEG4: return HasMPEG4CodecInfo(sample, n, cfg, cfgLen);
    default: return false;
    }
}

// Finds the bytes to put before a sample: the stored codec configuration for a video I-frame, or a
// 7-byte ADTS header for AAC. Having none is no error and leaves headerLen at 0. The pointer is
// borrowed, and for AAC it refers to m_aacBuffer, which the next AAC frame overwrites.
int CMP4File::GetHeader(const FILE_INDEX_INFO& entry, const uint8_t*& header, int& headerLen)
{
    const FrameInfo& f = entry.frameInfo;
    header = nullptr;
    headerLen = 0;
    const uint8_t* cfg = nullptr;
    int cfgLen = 0;
    if (f.frameType == QN_FRAME_TYPE_VIDEO) {
        if (f.frameSubType != QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) return 0;
        if (m_moovBox.GetCodecInfo(0, cfg, cfgLen) != 0 || cfgLen <= 0) return 0;
        header = cfg;
        headerLen = cfgLen;
    } else if (f.frameType == QN_FRAME_TYPE_AUDIO) {
        const int track = m_moovBox.GetTrackOf(Position(entry));
        if (m_moovBox.GetCodecInfo(1, cfg, cfgLen, track) != 0 || cfgLen < 2) return 0;
        if (f.frameEncodeType != QN_ENCODE_AUDIO_AAC) return 0;
        if (CAACHeader::Generate(cfg, cfgLen, f.frameLen, m_aacBuffer) != 0) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        header = m_aacBuffer;
        headerLen = 7;
    }
    return 0;
}

int CMP4File::GetFramePointer(FILE_INDEX_INFO& entry, bool readData, CLinkedBuffer* linkedBuffer)
{
    // GetFrameByIndex, GetOneIndex and the index walk already hold this lock, so the mutex has to
    // allow the same thread to enter again.
    CQNAutoMutexLock lock(m_csFileReadFrameData);
    FrameInfo& f = entry.frameInfo;
    const int64_t offset = entry.indexInfo.frameOffset;
    const int64_t len = f.frameLen;
    const uint8_t* header = nullptr;
    int headerLen = 0;
    if (GetHeader(entry, header, headerLen) != 0) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (len < 1 || len >= kMaxFrameLen) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    const int64_t total = headerLen + len;
    if (m_pBuffer.GetMaxSize() < total) {
        if (m_nInitMemory || total > kMaxFrameLen || m_pBuffer.Init(kMaxFrameLen) != 0) {
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
    }
    m_nInitMemory = true;
    const bool video = f.frameType == QN_FRAME_TYPE_VIDEO;
    if (!readData) {
        // The probe needs an extra read, which forward mode avoids; the length reported there
        // therefore counts the header without looking into the sample.
        if (video && headerLen > 0 && !Forward()) {
            uint8_t probe[256];
            const int64_t n = std::min<int64_t>(len, 256);
            if (ReadAt(offset, probe, n) == 0 && SampleCarriesConfig(f, probe, static_cast<int>(n), header, headerLen)) {
                headerLen = 0;
            }
        }
        f.frameLen = f.streamLen = static_cast<int32_t>(headerLen + len);
        return 0;
    }
    if (m_frReadFrameData.IsNull()) return QN_ERROR_EMPTY_PTR;
    uint8_t* buf = m_pBuffer.GetBuffer();
    const int track = m_moovBox.GetTrackOf(Position(entry));
    // The sample is placed behind a gap of headerLen bytes, so the header can be put in front
    // without moving the data.
    const int r = ReadForward(Position(entry), track, offset, buf + headerLen, len);
    if (r != 0) return r;
    // Must run before the NAL lengths are rewritten below, since the search walks those length
    // prefixes. If the sample brings its own parameter sets, it is moved down over the gap and no
    // header is added.
    if (video && headerLen > 0 && SampleCarriesConfig(f, buf + headerLen, static_cast<int>(len), header, headerLen)) {
        std::memmove(buf, buf + headerLen, static_cast<size_t>(len));
        headerLen = 0;
    }
    if (headerLen > 0) std::memcpy(buf, header, static_cast<size_t>(headerLen));
    const int64_t frameLen = headerLen + len;
    m_pBuffer.SetDataLen(static_cast<int>(frameLen));
    if (f.frameEncodeType == QN_ENCODE_VIDEO_KV_H264 || f.frameEncodeType == QN_ENCODE_VIDEO_KV_H265) {
        // Works in place and starts behind the header, so only the sample's own bytes are
        // rewritten.
        if (video) CMp4ExProcesss::RecoveryH264Nal(buf + headerLen, buf + frameLen);
    }
    if (f.frameType == QN_FRAME_TYPE_AUDIO && f.frameEncodeType == QN_ENCODE_AUDIO_MPEGA) {
        // The two layer bits of the MPEG audio header: a second byte of 0xFB gives 1, Layer III,
        // and 0xFD gives 2, Layer II. No header is added for this encoding, so buf[1] is the
        // sample's own byte.
        const int layer = (buf[1] >> 1) & 3;
        f.frameEncodeType = layer == 1 ? QN_ENCODE_AUDIO_MP3 : layer == 2 ? QN_ENCODE_AUDIO_MP2 : 0;
    }
    if (video) FramePicSizeVerify(f, buf, static_cast<uint32_t>(frameLen));
    uint8_t* p = buf;
    if (linkedBuffer != nullptr) {
        // m_pBuffer is reused by the next frame, so the caller's pointer has to refer to this
        // copy.
        p = linkedBuffer->InsertBuffer(buf, static_cast<unsigned>(frameLen));
        if (p == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    f.frameLen = f.streamLen = static_cast<int32_t>(frameLen);
    f.framePointer = f.streamPointer = p;
    return 0;
}

// A key frame that parses refreshes the five cached picture values together, and other video
// frames are stamped with them. Until a key frame has parsed, the frame keeps the values it came
// with.
void CMP4File::FramePicSizeVerify(FrameInfo& f, uint8_t* frame, uint32_t len)
{
    const bool key = f.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME || f.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_JPEG_FRAME;
    if (key) {
        int w = 0, h = 0, cw = 0, ch = 0, depth = 8;
        switch (f.frameEncodeType) {
        case QN_ENCODE_VIDEO_KV_H264: {
            CH264ESParser parser;
            h264SPS sps;
            if (parser.GetPicSize(frame, len, sps)) {
                w = int(sps.width), h = int(sps.height), cw = sps.cropBeforeWidth, ch = sps.cropBeforeHeight;
            }
            break;
        }
        case QN_ENCODE_VIDEO_KV_H265: {
            CH265ESParser parser;
            H265_SPS sps;
            if (parser.GetSPSInfo(frame, len, sps)) {
                w = int(sps.pic_width_in_luam_samples), h = int(sps.pic_height_in_luma_samples);
                cw = int(sps.cropBeforePicwidth_in_luam_samples), ch = int(sps.cropBeforePicheight_in_luma_samples);
                if (sps.bit_depth_luma != 0) depth = int(sps.bit_depth_luma);
            }
            break;
        }
        case QN_ENCODE_VIDEO_MPEG4: {
            CMPEG4ESParser parser;
            MPEG4_INFO info{};
            if (parser.GetPicSize(frame, len, info)) w = cw = int(info.nWidth), h = ch = int(info.nHeight);
            break;
        }
        case QN_ENCODE_VIDEO_JPEG: {
            CJPEGESParser parser;
            JPEGInfo info{};
            if (parser.GetPicSize(frame, len, info)) w = cw = int(info.width), h = ch = int(info.height);
            break;
        }
        default: return;
        }
        if (w <= 0 || h <= 0) return;  // the sample entry's size stays
        m_nWidth = w, m_nHeight = h, m_nVideoBitDepth = depth, m_nCropBeforeWidth = cw, m_nCropBeforeHeight = ch;
    } else if (m_nWidth == 0) {
        return;
    }
    f.width = m_nWidth;
    f.height = m_nHeight;
    f.nVideoBitDepth = m_nVideoBitDepth;
    f.cropBeforeWidth = m_nCropBeforeWidth;
    f.cropBeforeHeight = m_nCropBeforeHeight;
}

int CMP4File::ReadAtCursor(int64_t offset, uint8_t* dst, int64_t len)
{
    if (offset < 0 || !m_pFPContext->SetAbPos(offset)) return QN_ERROR_FILE_READ;
    int64_t got = 0;
    while (got < len) {
        // Asks for at most 1 GiB at a time so the count fits a 32-bit long; the loop carries on
        // after short reads.
        const long n = m_pFPContext->ReadBuffer(dst + got, static_cast<long>(std::min<int64_t>(len - got, 1 << 30)));
        if (n <= 0) break;
        got += n;
    }
    return got == len ? 0 : QN_ERROR_FILE_READ;
}

int CMP4File::ReadAt(int64_t offset, uint8_t* dst, int64_t len)
{
    if (m_frReadFrameData.IsNull() || offset < 0 || len < 0) return QN_ERROR_FILE_READ;
    // A read that starts where the last one ended needs no seek, which is what makes sequential
    // reading cheap.
    if (offset != m_nReadPos) {
        if (m_nReadPos >= 0 && offset < m_nReadPos) ++m_nBackwardSeeks;
        if (!m_frReadFrameData->SetPos(static_cast<long>(offset), IFileManipulate::QN_FILE_BEGIN)) {
            // After a failed seek the position is unknown, so the next read must seek again.
            m_nReadPos = -1;
            return QN_ERROR_FILE_READ;
        }
        m_nReadPos = offset;
    }
    int64_t got = 0;
    while (got < len) {
        const long n = m_frReadFrameData->ReadFile(dst + got, static_cast<long>(len - got));
        if (n <= 0) break;
        got += n;
    }
    // Set from the bytes really read, so the position stays right after a short read too.
    m_nReadPos = offset + got;
    return got == len ? 0 : QN_ERROR_FILE_READ;
}

// Frames read in index order are served from a window that only ever reads forward;
// the window keeps the bytes from the end of the track lagging most behind.
int CMP4File::ReadForward(int64_t position, int track, int64_t offset, uint8_t* dst, int64_t len)
{
    if (!Forward() || m_bForwardOff || track < 0 || track > 2) return ReadAt(offset, dst, len);
    const bool next = m_nLastFrameIndex < 0 ? position == 0 : position == m_nLastFrameIndex + 1;
    m_nLastFrameIndex = position;
    const int64_t windowEnd = m_nFileDataOffset + static_cast<int64_t>(m_pFileData.size());
    // Frames out of order or before the window are read directly. So is a frame starting exactly
    // at an empty window, which needs no buffering.
    if (!next || offset < m_nFileDataOffset || (m_pFileData.empty() && offset == m_nFileDataOffset)) {
        const int r = ReadAt(offset, dst, len);
        // A frame at or past the window's end restarts the window right behind itself and forgets
        // the track ends. One that lies earlier leaves the window untouched.
        if (r == 0 && offset >= windowEnd) {
            m_pFileData.clear();
            m_nFileDataOffset = offset + len;
            for (int64_t& e : m_nLastEnd) e = -1;
            m_nLastEnd[track] = offset + len;
        }
        return r;
    }
    const int64_t need = offset + len - m_nFileDataOffset;
    if (need > kMaxWindow) {
        // Tracks stored too far apart would need an ever larger window, so forward reading is
        // given up and later frames are read by position.
        m_bForwardOff = true;
        return ReadAt(offset, dst, len);
    }
    if (need > static_cast<int64_t>(m_pFileData.size())) {
        const size_t have = m_pFileData.size();
        try {
            m_pFileData.resize(static_cast<size_t>(need));
        } catch (const std::exception&) {
            m_bForwardOff = true;
            m_pFileData.resize(have);
            return ReadAt(offset, dst, len);
        }
        // Only the missing tail is read, from the window's end. On failure the old size is
        // restored, so the window holds no bytes that were not read.
        if (ReadAt(windowEnd, m_pFileData.data() + have, need - static_cast<int64_t>(have)) != 0) {
            m_pFileData.resize(have);
            m_bForwardOff = true;
            return ReadAt(offset, dst, len);
        }
    }
    std::memcpy(dst, m_pFileData.data() + (offset - m_nFileDataOffset), static_cast<size_t>(len));
    m_nLastEnd[track] = offset + len;
    // Drop what no track still needs: before the smallest end of the tracks not done.
    int64_t keepFrom = INT64_MAX;
    for (int k = 0; k < 3; ++k) {
        if (!m_moovBox.HasTrack(k)) continue;
        if (k == track && m_moovBox.IsLastOfTrack(position)) continue;
        // A track that has delivered nothing since the window began may still need its first byte,
        // so nothing is dropped.
        if (m_nLastEnd[k] < 0) {
            keepFrom = m_nFileDataOffset;
            break;
        }
        keepFrom = std::min(keepFrom, m_nLastEnd[k]);
    }
    if (keepFrom == INT64_MAX) keepFrom = m_nFileDataOffset + static_cast<int64_t>(m_pFileData.size());
    const int64_t drop = std::min<int64_t>(keepFrom - m_nFileDataOffset, static_cast<int64_t>(m_pFileData.size()));
    if (drop > 0) {
        // Data and offset move together: the first byte of m_pFileData is the file byte at
        // m_nFileDataOffset.
        m_pFileData.erase(m_pFileData.begin(), m_pFileData.begin() + drop);
        m_nFileDataOffset += drop;
    }
    return 0;
}

int CMP4File::GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    if (index == nullptr || frame == nullptr) return QN_ERROR_PARAMETER;
    CQNAutoMutexLock lock(m_csFileReadFrameData);
    FILE_INDEX_INFO entry;
    std::memset(&entry, 0, sizeof entry);
    if (m_moovBox.GetFrameByIndex(index->index, &entry) != 0) return QN_ERROR_PARAMETER;
    const int64_t offset = entry.indexInfo.frameOffset;
    if (offset < 0 || offset + entry.frameInfo.frameLen > m_nFileSize) {
        entry.frameInfo.errorFlags = 17;
        return QN_ERROR_PARAMETER;
    }
    // Invalidates the frame returned by the previous call, so only one frame read by index is
    // usable at a time.
    m_readBuffer.Clear();
    if (GetFramePointer(entry, true, &m_readBuffer) != 0) return QN_ERROR_PARAMETER;
    *index = entry.indexInfo;
    *frame = entry.frameInfo;
    if (extension != nullptr) std::memset(extension, 0, sizeof *extension);
    return 0;
}

int CMP4File::GetOneIndex(int number, QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    CQNAutoMutexLock lock(m_csFileReadFrameData);
    FILE_INDEX_INFO entry;
    std::memset(&entry, 0, sizeof entry);
    if (m_moovBox.GetFrameByIndex(number, &entry) != 0) return QN_ERROR_LIST_EMPTY;
    // Reads no frame into the buffer, but sets the length with any added header included.
    if (GetFramePointer(entry, false, nullptr) != 0) return QN_ERROR_LIST_EMPTY;
    if (index != nullptr) *index = entry.indexInfo;
    if (frame != nullptr) *frame = entry.frameInfo;
    if (extension != nullptr) std::memset(extension, 0, sizeof *extension);
    return 0;
}

int CMP4File::GetIndexCount(int flags, int* count)
{
    if (count == nullptr) return QN_ERROR_PARAMETER;
    CQNAutoMutexLock lock(m_csFileReadFrameData);
    int n = 0;
    for (int64_t i = 0; i < m_moovBox.GetMergedCount(); ++i) {
        FILE_INDEX_INFO entry;
        std::memset(&entry, 0, sizeof entry);
        if (m_moovBox.GetFrameByIndex(i, &entry) == 0 && CIndexList::IsAccordWithFlags(&entry, flags)) ++n;
    }
    *count = n;
    return 0;
}

int CMP4File::GetAllIndex(int flags, QN_INDEX_INFO* indexes, FrameInfo* frames, int capacity, int* count)
{
    CQNAutoMutexLock lock(m_csFileReadFrameData);
    int n = 0;
    // Entries are taken as the box gives them, without GetFramePointer, so their lengths leave out
    // the header adjustment GetOneIndex makes. The walk stops once capacity entries are stored.
    for (int64_t i = 0; i < m_moovBox.GetMergedCount() && n < capacity; ++i) {
        FILE_INDEX_INFO entry;
        std::memset(&entry, 0, sizeof entry);
        if (m_moovBox.GetFrameByIndex(i, &entry) != 0 || !CIndexList::IsAccordWithFlags(&entry, flags)) continue;
        if (indexes != nullptr) indexes[n] = entry.indexInfo;
        if (frames != nullptr) frames[n] = entry.frameInfo;
        ++n;
    }
    if (count != nullptr) *count = n;
    return 0;
}

int CMP4File::ReadOneFrame(int64_t* offset, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    QN_INDEX_INFO info;
    const int r = m_moovBox.GetIndexInfo(info);
    if (r != 0) return r;
    const int got = GetFrameByIndex(&info, frame, extension);
    if (got != 0) return got;
    // GetFrameByIndex has overwritten info with the entry it read, so this is the offset of the
    // frame just returned.
    if (offset != nullptr) *offset = info.frameOffset;
    return 0;
}

int CMP4File::SeekByTime(unsigned int time)
{
    // Only a return to the start is supported; any other time leaves the position as it was.
    if (time != 0) return -1;
    m_moovBox.SetIndex(0);
    return 0;
}

int CMP4File::SeekByFileOffset(int64_t offset, int mode) { return m_moovBox.SeekByFileOffset(offset, mode); }

} }  // namespace Kavro::Quarn
