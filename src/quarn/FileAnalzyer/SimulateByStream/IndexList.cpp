/*
 * Keeps a growing array of frame records, a second array for the extension records of KAV key and
 * smart frames, and a map from frame number to extension slot. InputFrame makes room first, then
 * writes the extension and the record, and raises the counts last, so running out of memory leaves
 * the counts as they were. Records are read back by number, by a flag filter or through a cursor.
 * In base-read mode a list of frame offsets is kept too, which SeekByFileOffset searches to place
 * the cursor. Several methods call one another with the lock held and rely on the mutex being
 * recursive.
 */
#include "FileAnalzyer/SimulateByStream/IndexList.h"

#include <cstring>
#include <new>

namespace Kavro { namespace Quarn {

namespace {
// Frames flagged for data verification, watermark or decryption failure still get a number; any
// other error flag keeps the frame out of the index.
bool Indexable(int errorFlags)
{
    return errorFlags == QN_ERROR_FLAGS_NOERROR || errorFlags == QN_ERROR_FLAGS_DATA_VERIFY ||
           errorFlags == QN_ERROR_FLAGS_WATERMARK || errorFlags == QN_ERROR_FLAGS_DECRYPTION_FAILURE;
}

// Smart P frames count here because they can carry an extension record of their own that later
// frames look up.
bool IsKeyOrSmart(int subType)
{
    return subType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME || subType == QN_FRAME_SUB_TYPE_VIDEO_JPEG_FRAME ||
           subType == QN_FRAME_SUB_TYPE_VIDEO_SMART_I_FRAME || subType == QN_FRAME_SUB_TYPE_VIDEO_SMART_P_FRAME ||
           subType == QN_FRAME_SUB_TYPE_VIDEO_SMART_I_NORENDER;
}

bool IsKavStream(int streamType) { return streamType == QN_STREAM_TYPE_KVSTD || streamType == QN_STREAM_TYPE_SVC; }

// Doubles an array of count records in use; false (array untouched) when out of memory.
template <typename T>
bool Grow(T*& array, int64_t& capacity, int64_t count)
{
    // Capacity is in records, not bytes. With 1023 of 1024 slots used nothing happens, as one is
    // still free; with 1024 used the array moves to 2048.
    if (count < capacity) return true;
    const int64_t bigger = capacity * 2;
    T* fresh = new (std::nothrow) T[static_cast<size_t>(bigger)];
    if (fresh == nullptr) return false;
    // This is a raw byte copy, so T must stay trivially copyable.
    std::memcpy(fresh, array, static_cast<size_t>(count) * sizeof(T));
    delete[] array;
    array = fresh;
    capacity = bigger;
    return true;
}
}  // namespace

CIndexList::CIndexList()
    : m_pFrameBuffer(nullptr),
      m_pKvavExtInfoBuffer(nullptr),
      m_nFrameCount(0),
      m_nIFrameCount(0),
      m_nMaxCount(kInitialCount),
      m_nIMaxCount(kInitialCount),
      m_nReadIndex(0),
      m_bHaveVideo(false),
      m_bBaseRead(false),
      m_bIndexComplete(false)
{
}

CIndexList::~CIndexList()
{
    CQNAutoMutexLock lock(m_csFrameInfo);
    delete[] m_pFrameBuffer;
    delete[] m_pKvavExtInfoBuffer;
    m_pFrameBuffer = nullptr;
    m_pKvavExtInfoBuffer = nullptr;
    m_nFrameCount = m_nIFrameCount = m_nMaxCount = m_nIMaxCount = 0;
}

bool CIndexList::IsKavKeyFrame(const FrameInfo& frame)
{
    return frame.frameType == QN_FRAME_TYPE_VIDEO && IsKavStream(frame.streamType) && IsKeyOrSmart(frame.frameSubType);
}

int CIndexList::Reserve(bool ext)
{
    // Each array is made by the first append that needs it, so a file without KAV key frames takes
    // no memory for extension slots.
    if (m_pFrameBuffer == nullptr) {
        m_pFrameBuffer = new (std::nothrow) FILE_INDEX_INFO[static_cast<size_t>(m_nMaxCount)];
        if (m_pFrameBuffer == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    if (ext && m_pKvavExtInfoBuffer == nullptr) {
        m_pKvavExtInfoBuffer = new (std::nothrow) KVAV_FILE_EXT_INFO[static_cast<size_t>(m_nIMaxCount)];
        if (m_pKvavExtInfoBuffer == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    if (!Grow(m_pFrameBuffer, m_nMaxCount, m_nFrameCount)) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (ext && !Grow(m_pKvavExtInfoBuffer, m_nIMaxCount, m_nIFrameCount)) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    return QN_SUCCESS;
}

int CIndexList::InputFrame(QN_INDEX_INFO* info, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (info == nullptr || frame == nullptr) return QN_ERROR_PARAMETER;
    CQNAutoMutexLock lock(m_csFrameInfo);
    if (!Indexable(frame->errorFlags)) return QN_ERROR_PARAMETER;
    const bool key = IsKavKeyFrame(*frame);
    const int rc = Reserve(key);
    if (rc != QN_SUCCESS) return rc;
    // A key frame that comes without an extension still uses up a slot below, but it gets no map
    // entry, so GetOneIndex cannot reach that unfilled slot.
    if (key && ext != nullptr) {
        try {
            m_mapIKVAV[static_cast<uint64_t>(m_nFrameCount)] = static_cast<uint64_t>(m_nIFrameCount);
        } catch (...) {
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
        std::memcpy(&m_pKvavExtInfoBuffer[m_nIFrameCount].frameInfoEx, ext, sizeof *ext);
    }
    // The number goes into the caller's record before the copy, so the stored record carries it as
    // well.
    info->index = m_nFrameCount;
    FILE_INDEX_INFO& record = m_pFrameBuffer[m_nFrameCount];
    std::memcpy(&record.indexInfo, info, sizeof *info);
    std::memcpy(&record.frameInfo, frame, sizeof *frame);
    PushBack(info->frameOffset, info->index, frame->frameType);
    if (key) ++m_nIFrameCount;
    ++m_nFrameCount;
    return QN_SUCCESS;
}

int CIndexList::GetOneIndex(int64_t n, QN_INDEX_INFO* info, FrameInfo* frame, ExtKVAVIFrameInfo* ext)
{
    if (info == nullptr || frame == nullptr) return QN_ERROR_PARAMETER;
    CQNAutoMutexLock lock(m_csFrameInfo);
    if (m_pFrameBuffer == nullptr) return QN_ERROR_LIST_EMPTY;
    if (n < 0 || n >= m_nFrameCount) return QN_ERROR_INVALID_INDEX;
    const FILE_INDEX_INFO& record = m_pFrameBuffer[n];
    std::memcpy(frame, &record.frameInfo, sizeof *frame);
    std::memcpy(info, &record.indexInfo, sizeof *info);
    // When one of these tests ends the call, ext keeps whatever the caller had in it, and the
    // result is still success.
    if (ext == nullptr || m_pKvavExtInfoBuffer == nullptr || m_mapIKVAV.empty() ||
        record.frameInfo.frameType != QN_FRAME_TYPE_VIDEO || !IsKavStream(record.frameInfo.streamType)) {
        return QN_SUCCESS;
    }
    // A key or smart frame gets only its own extension. If it was queued without one, ext is left
    // alone rather than filled from an earlier frame.
    if (IsKeyOrSmart(record.frameInfo.frameSubType)) {
        auto it = m_mapIKVAV.find(static_cast<uint64_t>(n));
        if (it != m_mapIKVAV.end()) std::memcpy(ext, &m_pKvavExtInfoBuffer[it->second].frameInfoEx, sizeof *ext);
        return QN_SUCCESS;
    }
    // lower_bound gives the first entry at or after n, so one step back is the nearest earlier key
    // or smart frame. With entries for frames 0 and 10, frame 7 lands on 10 and steps back to 0,
    // while frame 12 lands on the end and steps back to 10. Landing on the first entry means
    // nothing precedes n.
    auto it = m_mapIKVAV.lower_bound(static_cast<uint64_t>(n));
    if (it == m_mapIKVAV.begin()) return QN_SUCCESS;
    --it;
    std::memcpy(ext, &m_pKvavExtInfoBuffer[it->second].frameInfoEx, sizeof *ext);
    // Only the caller's copy is changed here; the smart P frame itself still gets its stored
    // refIFrameSeq.
    if (ext->frameSubType == QN_FRAME_SUB_TYPE_VIDEO_SMART_P_FRAME) ext->refIFrameSeq = 0;
    return QN_SUCCESS;
}

int CIndexList::GetIndexInfo(QN_INDEX_INFO& info)
{
    CQNAutoMutexLock lock(m_csFrameInfo);
    if (static_cast<int64_t>(m_nReadIndex) >= m_nFrameCount) return m_bIndexComplete ? QN_ERROR_READ_FILE_END : -1;
    if (m_pFrameBuffer != nullptr) {
        std::memcpy(&info, &m_pFrameBuffer[m_nReadIndex].indexInfo, sizeof info);
    } else {
        // PushBackIncrease raises the frame count without storing a record, so with no array the
        // caller gets a zeroed record that holds just the number.
        std::memset(&info, 0, sizeof info);
        info.index = m_nReadIndex;
    }
    ++m_nReadIndex;
    return QN_SUCCESS;
}

bool CIndexList::IsAccordWithFlags(const FILE_INDEX_INFO* record, int flags)
{
    if (record == nullptr) return false;
    // This selects everything, including JPEG and smart video frames, which none of the I, P and B
    // bits below match.
    if (flags == -1) return true;
    const int type = record->frameInfo.frameType;
    const int sub = record->frameInfo.frameSubType;
    if (type == QN_FRAME_TYPE_VIDEO) {
        return ((flags & QN_INDEX_BIT_FLAG_VIDEO_I) && sub == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) ||
               ((flags & QN_INDEX_BIT_FLAG_VIDEO_P) && sub == QN_FRAME_SUB_TYPE_VIDEO_P_FRAME) ||
               ((flags & QN_INDEX_BIT_FLAG_VIDEO_B) && sub == QN_FRAME_SUB_TYPE_VIDEO_B_FRAME);
    }
    if (type == QN_FRAME_TYPE_AUDIO) return (flags & QN_INDEX_BIT_FLAG_AUDIO) != 0;
    if (type == QN_FRAME_TYPE_DATA) return (flags & QN_INDEX_BIT_FLAG_DATA) != 0;
    return false;
}

int CIndexList::GetIndexCount(int flags, int* count)
{
    if (count == nullptr) return QN_ERROR_PARAMETER;
    CQNAutoMutexLock lock(m_csFrameInfo);
    int64_t n = 0;
    // The null test matters after PushBackIncrease, when the count can be above zero with no array
    // behind it.
    for (int64_t i = 0; m_pFrameBuffer != nullptr && i < m_nFrameCount; ++i) {
        if (IsAccordWithFlags(&m_pFrameBuffer[i], flags)) ++n;
    }
    *count = n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
    return QN_SUCCESS;
}

int CIndexList::GetAllIndex(int flags, QN_INDEX_INFO* infos, FrameInfo* frames, int capacity, int* got)
{
    if (got == nullptr) return QN_ERROR_PARAMETER;
    CQNAutoMutexLock lock(m_csFrameInfo);
    int selected = 0;
    GetIndexCount(flags, &selected);
    // Takes the smaller of the two and never less than zero: capacity 10 with 25 matches gives 10,
    // capacity -5 gives 0.
    const int take = capacity < selected ? (capacity < 0 ? 0 : capacity) : selected;
    int out = 0;
    for (int64_t i = 0; m_pFrameBuffer != nullptr && i < m_nFrameCount && out < take; ++i) {
        if (!IsAccordWithFlags(&m_pFrameBuffer[i], flags)) continue;
        // Either output array may be null; the other is still filled and the number copied is
        // still counted.
        if (frames != nullptr) std::memcpy(&frames[out], &m_pFrameBuffer[i].frameInfo, sizeof(FrameInfo));
        if (infos != nullptr) std::memcpy(&infos[out], &m_pFrameBuffer[i].indexInfo, sizeof(QN_INDEX_INFO));
        ++out;
    }
    *got = out;
    return QN_SUCCESS;
}

void CIndexList::SetIndex(int n)
{
    CQNAutoMutexLock lock(m_csFrameInfo);
    m_nReadIndex = static_cast<uint32_t>(n);
}

void CIndexList::SetIndexComplete(bool complete)
{
    CQNAutoMutexLock lock(m_csFrameInfo);
    m_bIndexComplete = complete;
}

void CIndexList::SetBaseRead(bool baseRead)
{
    CQNAutoMutexLock lock(m_csFrameInfo);
    m_bBaseRead = baseRead;
}

void CIndexList::PushBack(int64_t frameOffset, int64_t index, int frameType)
{
    CQNAutoMutexLock lock(m_csFrameInfo);
    if (!m_bBaseRead) return;
    // Offsets of other frames serve only until the first video frame, which restarts the list;
    // from then on it holds video alone. Audio 0, audio 1, video 2, audio 3 leaves just the entry
    // for frame 2.
    if (frameType == QN_FRAME_TYPE_VIDEO && !m_bHaveVideo) {
        m_bHaveVideo = true;
        m_vecIndexOffset.clear();
    } else if (frameType != QN_FRAME_TYPE_VIDEO && m_bHaveVideo) {
        return;
    }
    try {
        // An offset that cannot be stored is dropped without an error, and a later seek to it
        // answers -1.
        m_vecIndexOffset.push_back(BASE_INDEX_INFO{frameOffset, index});
    } catch (...) {
    }
}

void CIndexList::PushBackIncrease(int64_t frameOffset, int64_t index, int frameType)
{
    CQNAutoMutexLock lock(m_csFrameInfo);
    if (!m_bBaseRead) return;
    ++m_nFrameCount;
    PushBack(frameOffset, index, frameType);
}

// A binary search for an exact match, which needs the offsets to have been added in ascending
// order. With offsets 0, 100 and 200, a search for 150 probes entry 1, then 2, then 1 again, where
// the next probe equals the current one and the answer is -1.
int64_t CIndexList::GetPureIndexSeqByOffset(int64_t offset)
{
    CQNAutoMutexLock lock(m_csFrameInfo);
    const int64_t count = static_cast<int64_t>(m_vecIndexOffset.size());
    if (count == 0) return -1;
    const uint64_t target = static_cast<uint64_t>(offset);
    int64_t low = 0;
    int64_t high = count;
    int64_t probe = count / 2;
    while (probe >= 0 && probe < count) {
        const uint64_t at = static_cast<uint64_t>(m_vecIndexOffset[static_cast<size_t>(probe)].frameOffset);
        if (at == target) return m_vecIndexOffset[static_cast<size_t>(probe)].index;
        int64_t next;
        if (at < target) {
            next = (probe + high) / 2;
            low = probe;
        } else {
            next = (probe + low) / 2;
            high = probe;
        }
        if (next == probe) return -1;
        probe = next;
    }
    return -1;
}

int CIndexList::SeekByFileOffset(int64_t offset, int)
{
    CQNAutoMutexLock lock(m_csFrameInfo);
    const int64_t seq = GetPureIndexSeqByOffset(offset);
    if (seq < 0) return -1;
    // The cursor takes the frame number kept in the entry, not the entry's place in the list; the
    // two differ once non-video frames have been left out.
    m_nReadIndex = static_cast<uint32_t>(seq);
    return QN_SUCCESS;
}

}}  // namespace Kavro::Quarn
