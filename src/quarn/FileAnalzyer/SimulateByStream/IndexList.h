// The frame index of a file reader: one record per indexed frame in arrival order, the
// KAV extension records of key frames, a read cursor, and in base-read mode the frame
// offsets for seeking by offset. One recursive mutex guards everything, so the caller's
// thread may query while the pass appends.
#ifndef KAVRO_QUARN_FILEANALZYER_SIMULATEBYSTREAM_INDEXLIST_H
#define KAVRO_QUARN_FILEANALZYER_SIMULATEBYSTREAM_INDEXLIST_H

#include <cstdint>
#include <map>
#include <vector>

#include "IAnalyzer/FrameInfo.h"
#include "Tools/QNMutex.h"

namespace Kavro { namespace Quarn {

#pragma pack(push, 1)
struct KVAV_FILE_EXT_INFO {
    ExtKVAVIFrameInfo frameInfoEx;
};
#pragma pack(pop)
static_assert(sizeof(KVAV_FILE_EXT_INFO) == 114, "KVAV_FILE_EXT_INFO is 114 bytes");

struct BASE_INDEX_INFO {
    int64_t frameOffset;
    int64_t index;
};

class CIndexList {
public:
    static const int64_t kInitialCount = 1024;

    CIndexList();
    virtual ~CIndexList();
    CIndexList(const CIndexList&) = delete;
    CIndexList& operator=(const CIndexList&) = delete;

    // Appends one record and writes its number into info->index: 0, 6 for a frame whose
    // error flags refuse it (or null records), 13 out of memory (the index unchanged).
    int InputFrame(QN_INDEX_INFO* info, FrameInfo* frame, ExtKVAVIFrameInfo* ext);
    // Copies record n out: 6 for null records, 14 before the first record, 17 outside.
    int GetOneIndex(int64_t n, QN_INDEX_INFO* info, FrameInfo* frame, ExtKVAVIFrameInfo* ext);
    // The position part of the record at the cursor, then the cursor advances: 0; at the
    // end 19 for a complete index, -1 while records may still come.
    int GetIndexInfo(QN_INDEX_INFO& info);
    int GetIndexCount(int flags, int* count);
    int GetAllIndex(int flags, QN_INDEX_INFO* infos, FrameInfo* frames, int capacity, int* got);
    void SetIndex(int n);
    void SetIndexComplete(bool complete);
    void SetBaseRead(bool baseRead);
    // 0 when a listed frame has exactly this offset (the cursor moves to it), else -1.
    int SeekByFileOffset(int64_t offset, int unused);
    void PushBack(int64_t frameOffset, int64_t index, int frameType);
    void PushBackIncrease(int64_t frameOffset, int64_t index, int frameType);
    static bool IsAccordWithFlags(const FILE_INDEX_INFO* record, int flags);

private:
    static bool IsKavKeyFrame(const FrameInfo& frame);
    int64_t GetPureIndexSeqByOffset(int64_t offset);
    // Makes room for one more record (and one more extension slot when ext is set).
    int Reserve(bool ext);

    FILE_INDEX_INFO* m_pFrameBuffer;
    KVAV_FILE_EXT_INFO* m_pKvavExtInfoBuffer;
    std::map<uint64_t, uint64_t> m_mapIKVAV;
    int64_t m_nFrameCount;
    int64_t m_nIFrameCount;
    int64_t m_nMaxCount;
    CQNMutex m_csFrameInfo;
    int64_t m_nIMaxCount;
    uint32_t m_nReadIndex;
    std::vector<BASE_INDEX_INFO> m_vecIndexOffset;
    bool m_bHaveVideo;
    bool m_bBaseRead;
    bool m_bIndexComplete;
};

}}  // namespace Kavro::Quarn

#endif
