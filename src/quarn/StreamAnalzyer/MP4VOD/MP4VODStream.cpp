/*
 * Turns position-tagged pieces of an MP4 file into complete frames passed to a callback. ParseData
 * sends moov pieces to MoovParser, which builds the sample index once the box is complete; media
 * pieces go through FrameParser, which decides between continuing and seeking, to InputFrameData,
 * which cuts out samples by index entry. InputFrame then makes the frame and either sends it or
 * holds it in a chunk group, which SortAndSendData merges by decode time. m_nIndexFrameInfo, the
 * next entry wanted, and m_nCurrentPos, the file position expected next, tie successive calls
 * together, so media is refused until the moov is done.
 */
#include "StreamAnalzyer/MP4VOD/MP4VODStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "FileAnalzyer/AAC/MP4Tool.h"
#include "FileAnalzyer/MP4/MP4File.h"
#include "Tools/QNConvert.h"

namespace Kavro { namespace Quarn {

namespace {

// Reads n bytes, lowest first, with n at most 8 or the top bytes shift out. The piece header uses
// this order: 14 01 00 00 gives 276.
uint64_t LittleEndian(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = (v << 8) | p[k];
    return v;
}

// Reads n bytes, highest first, as MP4 box sizes and sample length prefixes are stored: 00 00 01
// 14 gives 276.
uint64_t BigEndian(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 8) | p[k];
    return v;
}

// True for the codecs whose samples InputFrame rewrites from length prefixes to start codes and
// whose key frames may get parameter sets in front.
bool IsAnnexBCodec(int32_t type) { return type == QN_ENCODE_VIDEO_KV_H264 || type == QN_ENCODE_VIDEO_KV_H265; }

// The decode time by which the frames of a chunk group are put in order.
int64_t DecodeTime(const FrameInfo& f) { return f.decodeTimeFlag ? f.decodeTimeStamp : f.timeStamp; }

// The bytes of a key frame checked for its own parameter sets.
const int kConfigProbe = 256;

}  // namespace

CMP4VODStream::CMP4VODStream() {}

CMP4VODStream::~CMP4VODStream()
{
    m_outBuffer.Clear();
    m_fixBuffer.Clear();
}

// Slot 0 is video, 1 the first sound track, 2 the second. BuildIndex fills m_track with the same
// mapping, so the two must change together.
const CMP4VODStream::TrackAttr& CMP4VODStream::Attr(const MP4VOD_FrameInfo& e) const
{
    return m_track[e.chFrameType == QN_FRAME_TYPE_VIDEO ? 0 : 1 + (e.chChannel != 0 ? 1 : 0)];
}

// Checks the piece, marks it consumed and routes it by its flag byte. Frames from the previous
// call are released before the arguments are checked, so even a call that fails ends the life of
// their bytes.
int CMP4VODStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    // The frames handed out by the previous call have been taken by now.
    m_outBuffer.Clear();
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    const int size = logicData->Size();
    uint8_t* piece = size > 0 ? logicData->GetData(0, size) : nullptr;
    // The bytes of one call are one piece: nothing is kept for the next.
    if (size > 0) logicData->SetCurParseIndex(size);
    if (piece == nullptr || size < static_cast<int>(kHeaderLen)) return QN_ERROR_PARAMETER;
    m_pMP4VODFrameCallBack = frameCallBack;
    m_pFrameCallBack = frameCallBack;
    m_bDataHasCallBack = false;

    // A length field that disagrees with the bytes received is overwritten in place with the real
    // size; from here on only size counts.
    if (LittleEndian(piece + 4, 4) != static_cast<uint64_t>(size)) {
        for (int k = 0; k < 4; ++k) piece[4 + k] = static_cast<uint8_t>(static_cast<uint32_t>(size) >> (8 * k));
    }
    const uint8_t* payload = piece + kHeaderLen;
    const int64_t len = size - static_cast<int64_t>(kHeaderLen);
    // Moov pieces that arrive after the index is built are accepted and ignored. The 7-byte
    // position below is at most 2^56 - 1, so it fits a signed 64-bit value.
    if (piece[8] == 1) return m_bMoovParserOver ? QN_SUCCESS : MoovParser(payload, len);
    if (!m_bMoovParserOver) return QN_ERROR_PARAMETER;
    return FrameParser(payload, len, static_cast<int64_t>(LittleEndian(piece + 9, 7)));
}

// Sends a part-filled group without waiting for its end. Index, position and any cut sample stay
// as they are, so the next piece can still continue. The flushed bytes live until the next
// ParseData.
int CMP4VODStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    (void)logicData;
    if (frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    m_pMP4VODFrameCallBack = frameCallBack;
    m_pFrameCallBack = frameCallBack;
    if (m_nFrameStart >= 0) SortAndSendData();
    return QN_SUCCESS;
}

// Joins moov pieces in arrival order, as their position is not looked at, until the size declared
// by the first one is reached. Then it parses the box once and builds the index.
int CMP4VODStream::MoovParser(const uint8_t* payload, int64_t len)
{
    // Zero means no size is known yet, so only the first piece must begin with the box head.
    if (m_nMoovSize == 0) {
        if (len < 8 || std::memcmp(payload + 4, "moov", 4) != 0) return QN_ERROR_PARAMETER;
        uint64_t declared = BigEndian(payload, 4);
        // A 32-bit size of 1 means that the real size is the 64-bit number in bytes 8 to 15, hence
        // the need for 16 bytes.
        if (declared == 1) {
            if (len < 16) return QN_ERROR_PARAMETER;
            declared = BigEndian(payload + 8, 8);
        }
        if (declared < 8 || declared > static_cast<uint64_t>(kMaxMoovSize)) return QN_ERROR_PARAMETER;
        m_nMoovSize = static_cast<int64_t>(declared);
    }
    try {
        m_dynamicMoovData.insert(m_dynamicMoovData.end(), payload, payload + len);
    } catch (const std::exception&) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    if (static_cast<int64_t>(m_dynamicMoovData.size()) < m_nMoovSize) return QN_SUCCESS;

    // Every table is copied out of the moov bytes, which go once the index is built.
    m_moovBox.SetSampleLimits(kMaxConstantSamples, false);
    m_moovBox.Init(m_dynamicMoovData.data(), m_dynamicMoovData.size());
    m_moovBox.GetFileInfo(&m_fileInfo);
    m_moovBox.GetCodecInfo(0, m_pVideoSPSPPS, m_nVideoSPSPPSLen);
    for (int k = 1; k <= 2; ++k) m_moovBox.GetCodecInfo(1, m_track[k].config, m_track[k].configLen, k);
    const int result = BuildIndex();
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<uint8_t>().swap(m_dynamicMoovData);
    // Set whatever BuildIndex returned: its error is reported once, and media pieces then fail in
    // FrameParser because there is no key entry.
    m_bMoovParserOver = true;
    return result;
}

// Walks the samples in the order the moov box gives them and stores one entry for each, with a
// second list of key frames for seeking. The first sample of a track sets the attributes that its
// frames carry.
int CMP4VODStream::BuildIndex()
{
    // Without a video sync-sample table there is no key frame to start from.
    const uint64_t frames = m_fileInfo.framenum;
    const uint64_t keys = std::min<uint64_t>(m_fileInfo.keyframenum, m_fileInfo.videonum);
    if (frames == 0 || keys == 0) return QN_SUCCESS;
    // The loop below adds at most frames entries and keys key entries, so its push_back calls stay
    // within this reserved room and cannot throw outside the try.
    try {
        m_pIndexInfo.reserve(static_cast<size_t>(frames));
        m_pKeyIndexInfo.reserve(static_cast<size_t>(keys));
    } catch (const std::exception&) {
        m_pIndexInfo.clear();
        m_pKeyIndexInfo.clear();
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    for (uint64_t i = 0; i < frames; ++i) {
        FILE_INDEX_INFO fi;
        std::memset(&fi, 0, sizeof fi);
        int progress = 0;
        // A failure here ends the index early; the entries gathered so far are kept and used.
        if (m_moovBox.GetCurFrameWithPos(&fi, progress) != 0) break;
        const FrameInfo& f = fi.frameInfo;
        MP4VOD_FrameInfo e;
        std::memset(&e, 0, sizeof e);
        e.nPos = fi.indexInfo.frameOffset;
        e.nSize = static_cast<uint32_t>(f.frameLen);
        e.chFrameType = static_cast<uint8_t>(f.frameType);
        e.chChannel = f.frameType == QN_FRAME_TYPE_AUDIO ? f.curChannel : 0;
        e.chFrameRate = static_cast<uint8_t>(f.frameRate);
        e.nTimeStamp = f.timeStamp;
        e.nDecodeTimeStamp = f.decodeTimeStamp;
        e.bDecodeTime = f.decodeTimeFlag;
        e.nSampleCount = f.nSampleCount;
        e.nSampleSeq = f.nSampleSeq;
        e.nSeq = static_cast<uint32_t>(f.frameSeq);
        TrackAttr& t = m_track[f.frameType == QN_FRAME_TYPE_VIDEO ? 0 : 1 + (e.chChannel != 0 ? 1 : 0)];
        if (!t.set) {
            t.set = true;
            t.encodeType = f.frameEncodeType;
            t.width = f.width;
            t.height = f.height;
            t.samplesPerSec = f.samplesPerSec;
            t.bitsPerSample = f.bitsPerSample;
            t.channels = f.channels;
        }
        if (f.frameType == QN_FRAME_TYPE_VIDEO && f.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) {
            e.chKey = 1;
            if (IsAnnexBCodec(f.frameEncodeType)) e.nExtLen = static_cast<uint32_t>(m_nVideoSPSPPSLen);
            if (m_pKeyIndexInfo.size() >= keys) {
                m_pIndexInfo.clear();
                m_pKeyIndexInfo.clear();
                return QN_ERROR_PARAMETER;
            }
            // The size before the push at the end of the loop is the position this entry will
            // take, so the key must be recorded first.
            m_pKeyIndexInfo.push_back({e.nPos, static_cast<uint32_t>(m_pIndexInfo.size())});
        }
        if (f.frameType == QN_FRAME_TYPE_AUDIO && f.frameEncodeType == QN_ENCODE_AUDIO_AAC && t.configLen >= 2) {
            // An ADTS header without CRC is 7 bytes; ChooseHeader uses the same length and the
            // same condition on the config.
            e.nExtLen = 7;
        }
        m_pIndexInfo.push_back(e);
    }
    return QN_SUCCESS;
}

// Drops a half-received sample and an unsent group, since neither can be completed after a jump.
// The index is kept, and FrameParser sets the next entry itself.
void CMP4VODStream::Restart()
{
    m_remainBuffer.Clear();
    m_nNeedSize = 0;
    m_bSkipSample = false;
    m_frameInfoData.clear();
    m_fixBuffer.Clear();
    m_nFrameStart = -1;
    m_nGroupEnd = 0;
    m_nCurrenChunkCount = 0;
    m_nGroupBytes = 0;
}

// Treats a piece as a continuation only if it starts exactly where the last one ended. Position 0
// counts as a seek because m_nCurrentPos also starts at 0.
int CMP4VODStream::FrameParser(const uint8_t* payload, int64_t len, int64_t pos)
{
    const int64_t count = static_cast<int64_t>(m_pIndexInfo.size());
    int result = QN_SUCCESS;
    if (pos != 0 && pos == m_nCurrentPos) {
        if (m_nIndexFrameInfo < 0 || count == 0) return QN_ERROR_PARAMETER;
        // A piece that ends before the next wanted sample, with no cut sample pending, holds
        // nothing to use; only the position moves on.
        if (m_nIndexFrameInfo < count && m_nNeedSize == 0 && pos + len < m_pIndexInfo[m_nIndexFrameInfo].nPos) {
            m_nCurrentPos = pos + len;
            return QN_SUCCESS;
        }
        result = InputFrameData(payload, len, pos);
    } else {
        Restart();
        // Finds the first key frame at or after pos, which relies on the key list ascending by
        // file offset. With keys at 1000 and 5000, a seek to 1200 selects 5000.
        const auto key = std::lower_bound(
            m_pKeyIndexInfo.begin(), m_pKeyIndexInfo.end(), pos,
            [](const MP4VOD_KeyIndexInfo& k, int64_t p) { return k.nPos < p; });
        if (key == m_pKeyIndexInfo.end()) {
            m_nIndexFrameInfo = -1;
            return QN_ERROR_PARAMETER;
        }
        m_nIndexFrameInfo = key->nIndex;
        // If the key frame lies beyond this piece, the seek still succeeds, and the pieces that
        // follow are passed over until they reach it.
        if (pos <= key->nPos && key->nPos < pos + len) result = InputFrameData(payload, len, pos);
    }
    // An error leaves m_nCurrentPos unmoved, so when a continuing piece fails, the piece after it
    // no longer matches and restarts as a seek.
    if (result != QN_SUCCESS) return result;
    m_nCurrentPos = pos + len;
    return QN_SUCCESS;
}

// Takes samples by their indexed offsets, skipping bytes between them. With pos 1000 and len 500,
// a sample at 1100 of 300 bytes is whole, and one at 1400 of 200 bytes leaves m_nNeedSize at 100
// for the next piece.
int CMP4VODStream::InputFrameData(const uint8_t* payload, int64_t len, int64_t pos)
{
    if (m_pIndexInfo.empty() || len <= 0) return QN_ERROR_PARAMETER;
    const int64_t count = static_cast<int64_t>(m_pIndexInfo.size());
    const int64_t maxFrame = m_nMaxFrameLen;
    int64_t i = 0;
    // Every pass takes or passes over one entry, or ends the piece.
    while (i < len && m_nIndexFrameInfo < count) {
        const int64_t n = m_nIndexFrameInfo;
        const MP4VOD_FrameInfo& e = m_pIndexInfo[static_cast<size_t>(n)];
        if (e.nPos == 0) return QN_ERROR_PARAMETER;
        if (m_nNeedSize > 0) {
            // The sample cut by the end of the last piece goes on here.
            const int64_t take = std::min(m_nNeedSize, len - i);
            if (!m_bSkipSample && m_remainBuffer.AppendBuffer(payload + i, static_cast<int>(take), false) != 0) {
                return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
            }
            m_nNeedSize -= take;
            i += take;
            if (m_nNeedSize > 0) break;
            int r = QN_SUCCESS;
            // InputFrame copies the sample, so the buffer can be cleared straight after. The entry
            // is advanced before a failure is returned, so it is not tried again.
            if (!m_bSkipSample) r = InputFrame(n, m_remainBuffer.GetBuffer());
            m_remainBuffer.Clear();
            m_bSkipSample = false;
            ++m_nIndexFrameInfo;
            if (r != QN_SUCCESS) return r;
        } else {
            const int64_t start = e.nPos - pos;
            if (start >= len) break;
            if (start < 0) {
                // It began in a piece already passed (samples overlapping each other).
                ++m_nIndexFrameInfo;
            } else {
                const int64_t sampleLen = e.nSize;
                // An oversized sample is still counted through m_nNeedSize, so the position stays
                // in step, but none of its bytes are stored.
                const bool skip = sampleLen > maxFrame;
                if (sampleLen > len - start) {
                    const int64_t have = len - start;
                    m_remainBuffer.Clear();
                    if (!skip && m_remainBuffer.Reserve(static_cast<unsigned int>(sampleLen), false) != 0) {
                        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
                    }
                    if (!skip && m_remainBuffer.AppendBuffer(payload + start, static_cast<int>(have), false) != 0) {
                        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
                    }
                    m_nNeedSize = sampleLen - have;
                    m_bSkipSample = skip;
                    break;
                }
                const int r = skip ? QN_SUCCESS : InputFrame(n, payload + start);
                ++m_nIndexFrameInfo;
                i = start + sampleLen;
                if (r != QN_SUCCESS) return r;
            }
        }
        // The test uses the entry number, not the frames collected, so a group still closes when
        // some of its samples were skipped.
        if (m_nFrameStart >= 0 && (m_nIndexFrameInfo >= m_nGroupEnd || m_nIndexFrameInfo >= count)) SortAndSendData();
    }
    return QN_SUCCESS;
}

// The pointer returned may refer to m_aacADTS, which the next AAC frame overwrites, so the caller
// must copy it at once. A null header with length 0 means the sample goes out without one.
void CMP4VODStream::ChooseHeader(const MP4VOD_FrameInfo& e, const TrackAttr& t, const uint8_t* sample,
                                 const uint8_t*& header, int& headerLen)
{
    header = nullptr;
    headerLen = 0;
    if (e.chFrameType == QN_FRAME_TYPE_AUDIO) {
        if (t.encodeType == QN_ENCODE_AUDIO_AAC && t.configLen >= 2 &&
            CAACHeader::Generate(t.config, t.configLen, static_cast<int>(e.nSize), m_aacADTS) == 0) {
            header = m_aacADTS;
            headerLen = 7;
        }
        return;
    }
    if (!IsAnnexBCodec(t.encodeType) || e.chKey != 1 || m_pVideoSPSPPS == nullptr || m_nVideoSPSPPSLen <= 0) return;
    // Only samples of at least 256 bytes are probed. A shorter key frame gets the header for now,
    // and InputFrame removes it if the sample turns out to hold its own sets.
    if (e.nSize >= static_cast<uint32_t>(kConfigProbe)) {
        const bool own = t.encodeType == QN_ENCODE_VIDEO_KV_H264 ? CMP4File::HasH264CodecInfo(sample, kConfigProbe)
                                                                 : CMP4File::HasH265CodecInfo(sample, kConfigProbe);
        if (own) return;
    }
    header = m_pVideoSPSPPS;
    headerLen = m_nVideoSPSPPSLen;
}

// Builds header and sample in m_pBuffer, rewrites the unit prefixes, fills in the frame fields
// from entry and track, then copies the bytes to storage that outlives the next frame.
int CMP4VODStream::InputFrame(int64_t n, const uint8_t* sample)
{
    const MP4VOD_FrameInfo& e = m_pIndexInfo[static_cast<size_t>(n)];
    const TrackAttr& t = Attr(e);
    const uint8_t* header = nullptr;
    int headerLen = 0;
    ChooseHeader(e, t, sample, header, headerLen);
    const int64_t total = static_cast<int64_t>(headerLen) + e.nSize;
    if (total <= 0) return QN_SUCCESS;
    m_pBuffer.Clear();
    if (m_pBuffer.Reserve(static_cast<unsigned int>(total), false) != 0) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    uint8_t* out = m_pBuffer.GetBuffer();
    if (headerLen > 0) std::memcpy(out, header, static_cast<size_t>(headerLen));
    uint8_t* s = out + headerLen;
    if (e.nSize > 0) std::memcpy(s, sample, e.nSize);
    uint8_t* frameStart = out;
    int64_t frameLen = total;

    if (e.chFrameType == QN_FRAME_TYPE_VIDEO && IsAnnexBCodec(t.encodeType) && e.nSize > 3) {
        // Length prefixes become start codes; a key frame that carries its own parameter
        // sets, in units that fill the sample exactly, needs no header.
        const bool hevc = t.encodeType == QN_ENCODE_VIDEO_KV_H265;
        bool sps = false, pps = false;
        int64_t at = 0;
        const int64_t size = e.nSize;
        while (size - at >= 4) {
            const uint32_t unit = static_cast<uint32_t>(BigEndian(s + at, 4));
            // A length that runs past the sample stops the rewriting and leaves the remaining
            // bytes as they were; at then differs from size, so the header stays.
            if ((unit & 0x80000000u) != 0 || unit > static_cast<uint64_t>(size - at - 4)) break;
            s[at] = 0;
            s[at + 1] = 0;
            s[at + 2] = 0;
            s[at + 3] = 1;
            if (unit > 0) {
                const uint8_t h = s[at + 4];
                // H.265 keeps the unit type in bits 1 to 6 of the first byte, H.264 in the low 5.
                // So 0x42 gives 33 and 0x67 gives 7, both sequence parameter sets.
                const int type = hevc ? (h >> 1) & 0x3F : h & 0x1F;
                sps = sps || type == (hevc ? 33 : 7);
                pps = pps || type == (hevc ? 34 : 8);
            }
            at += 4 + static_cast<int64_t>(unit);
        }
        if (headerLen > 0 && at == size && sps && pps) {
            frameStart = s;
            frameLen = size;
            headerLen = 0;
        }
    }

    FrameInfo f;
    std::memset(&f, 0, sizeof f);
    f.frameType = e.chFrameType;
    f.frameSubType = e.chKey == 1 ? QN_FRAME_SUB_TYPE_VIDEO_I_FRAME : QN_FRAME_SUB_TYPE_VIDEO_P_FRAME;
    f.frameEncodeType = t.encodeType;
    f.streamType = QN_STREAM_TYPE_MP4VOD;
    if (e.chFrameType == QN_FRAME_TYPE_VIDEO) {
        f.width = t.width;
        f.height = t.height;
    } else {
        f.samplesPerSec = t.samplesPerSec;
        f.bitsPerSample = t.bitsPerSample;
        f.channels = t.channels;
        f.curChannel = e.chChannel;
        f.totalChannels = static_cast<uint8_t>(m_moovBox.HasTrack(0) && m_moovBox.HasTrack(2) ? 2 : 1);
    }
    f.frameLen = f.streamLen = static_cast<int32_t>(frameLen);
    f.timeStamp = e.nTimeStamp;
    f.decodeTimeStamp = e.nDecodeTimeStamp;
    f.decodeTimeFlag = e.bDecodeTime;
    f.frameSeq = static_cast<int32_t>(e.nSeq);
    f.frameTime = CQNConvert::Mp4QNTimeToQNTime(static_cast<uint32_t>(e.nTimeStamp / 1000), m_moovBox.GetCreateTime());
    f.frameRate = e.chFrameRate;
    f.nSampleCount = e.nSampleCount;
    f.nSampleSeq = e.nSampleSeq;

    // A frame of a chunk group waits, with its bytes, until the group is complete.
    const int64_t count = static_cast<int64_t>(m_pIndexInfo.size());
    if (m_nFrameStart < 0) {
        // c counts the samples left in this chunk, including this one. With n 10, count 5 and
        // sequence 0, c is 5; if entry 16 belongs to a chunk of 8, the group covers entries 10 to
        // 23.
        const int64_t c = static_cast<int64_t>(e.nSampleCount) - e.nSampleSeq;
        if (e.nSampleCount > 2 && c > 0 && n + c + 1 < count) {
            const int64_t d = m_pIndexInfo[static_cast<size_t>(n + c + 1)].nSampleCount;
            m_nFrameStart = n;
            m_nCurrenChunkCount = c;
            m_nGroupEnd = std::min(n + c + d + 1, count);
        }
    }
    // Chosen after the group may have been opened, so the frame that opens it is already held
    // back. The copy is needed because m_pBuffer is reused for the next sample.
    CLinkedBuffer& store = m_nFrameStart >= 0 ? m_fixBuffer : m_outBuffer;
    uint8_t* bytes = store.InsertBuffer(frameStart, static_cast<unsigned int>(frameLen));
    if (bytes == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    f.framePointer = f.streamPointer = bytes;
    if (m_nFrameStart < 0) {
        Send(f);
        return QN_SUCCESS;
    }
    try {
        m_frameInfoData.push_back({n - m_nFrameStart, f});
    } catch (const std::exception&) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    // Chunks as long as the file would keep it all: a group goes out at the frame cap.
    m_nGroupBytes += frameLen;
    // After an early close the next sample may open a new group: in a chunk of 100 closed after
    // sequence 39, sequence 40 starts again with c at 60.
    if (m_nGroupBytes > m_nMaxFrameLen) SortAndSendData();
    return QN_SUCCESS;
}

void CMP4VODStream::Send(const FrameInfo& frame)
{
    FrameInfo f = frame;
    m_bDataHasCallBack = true;
    DoCallBack(&f, nullptr);
}

// Closes the group and merges its two runs. All group state is reset before the first callback,
// and the records are moved to a local list.
void CMP4VODStream::SortAndSendData()
{
    // The bytes of the group now live until the next call, like every frame handed out.
    m_outBuffer.m_listBuffer.splice(m_outBuffer.m_listBuffer.end(), m_fixBuffer.m_listBuffer);
    std::vector<GroupFrame> records;
    records.swap(m_frameInfoData);
    const int64_t firstRun = m_nCurrenChunkCount;
    m_nFrameStart = -1;
    m_nGroupEnd = 0;
    m_nCurrenChunkCount = 0;
    m_nGroupBytes = 0;
    // The rest of the first chunk and the frames after it, merged by decode time; each
    // run keeps its own order and the first run goes first on equal times.
    size_t a = 0;
    while (a < records.size() && records[a].nFromStart < firstRun) ++a;
    size_t x = 0, y = a;
    while (x < a || y < records.size()) {
        // With decode times 0, 40, 80 in the first run and 0, 21, 42 in the second, the order sent
        // is 0 (first), 0 (second), 21, 40, 42, 80.
        const bool takeFirst =
            y >= records.size() || (x < a && DecodeTime(records[x].frame) <= DecodeTime(records[y].frame));
        Send(records[takeFirst ? x++ : y++].frame);
    }
}

} }  // namespace Kavro::Quarn
