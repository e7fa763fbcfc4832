// The frame queue: copies of the frame records a reader delivers, taken out oldest first.
// For KAV-family streams (stream types 8, 13 and 158) it also keeps the extension
// records of key frames and smart P frames and hands every other video frame the record
// of the nearest earlier kept frame.
#ifndef KAVRO_QUARN_FILEANALZYER_SIMULATEBYSTREAM_FRAMESTORE_H
#define KAVRO_QUARN_FILEANALZYER_SIMULATEBYSTREAM_FRAMESTORE_H

#include <cstdint>
#include <list>
#include <map>

#include "IAnalyzer/FrameInfo.h"

namespace Kavro { namespace Quarn {

class CFrameStore {
public:
    CFrameStore();
    ~CFrameStore();
    CFrameStore(const CFrameStore&) = delete;
    CFrameStore& operator=(const CFrameStore&) = delete;

    // Appends a copy of the frame (extension may be null); 13 when out of memory.
    int InputFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension);
    // Moves the oldest frame into frame and, for KAV-family video, fills extension from
    // the key-frame map (extension is left alone otherwise). 14 when empty, 6 for a null
    // frame record.
    int GetFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension);
    // Queues the index record's frame offset (when index is set), then the frame.
    int InputFileFrame(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension);
    // Takes the oldest offset and the oldest frame; 14 when no offset is queued.
    int GetFileFrame(int64_t* offset, FrameInfo* frame, ExtKVAVIFrameInfo* extension);
    // Moves the newest frame into frame; 14 when empty.
    int GetFileEndFrame(FrameInfo* frame);
    // Empties the frames, the extension map and the offsets. The last key frame's
    // record and the key-frame mark stay, so that the next P frames still get it.
    void Clear()
    {
        if (!m_lsFrame.empty() || !m_mediaExtKVAVIFrameInfoMap.empty() || !m_lsFrameOffset.empty()) {
            ClearAll();
        }
    }

    size_t FrameCount() const { return m_lsFrame.size(); }

private:
    void ClearAll();

    static bool IsKavFamily(int streamType);
    static bool IsKeyFrame(int subType);

    std::list<FrameInfo> m_lsFrame;
    std::map<int32_t, ExtKVAVIFrameInfo> m_mediaExtKVAVIFrameInfoMap;
    ExtKVAVIFrameInfo m_preIExtInfo;
    bool m_bIFrameExist;
    std::list<int64_t> m_lsFrameOffset;
    // Sequence number of the last key frame queued (the key its record is kept under).
    int32_t m_nPreIFrameSeq;
};

}}  // namespace Kavro::Quarn

#endif
