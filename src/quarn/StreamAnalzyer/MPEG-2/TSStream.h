// The MPEG-2 transport stream reader: finds the 188-byte packets (resynchronising after
// damage), keeps the PAT and the PMTs (with the maker's date descriptor 0xFF) and hands each
// elementary-stream packet to the assembler of its PID, then completes and delivers the
// frames the assemblers build.
#ifndef KAVRO_QUARN_STREAMANALZYER_MPEG2_TSSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_MPEG2_TSSTREAM_H

#include <cstdint>
#include <map>
#include <vector>

#include "IAnalyzer/IFrameCallBack.h"
#include "StreamAnalzyer/MPEG-2/TsChnStream.h"
#include "StreamAnalzyer/MPEG-2/TsPidTable.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "Tools/CalculateTime.h"

namespace Kavro { namespace Quarn {

struct programeInfo {
    uint16_t progPID = 0;
    uint16_t progNum = 0;
    int32_t videoCount = 0;
    int32_t audioCount = 0;
};

// One elementary stream a PMT lists: its PID, kind (1 video, 2 audio) and codec.
struct TsPmtEntry {
    uint16_t pid = 0;
    int kind = 0;
    int codec = 0;
};

// What a PMT section in one packet says: the maker's date, when it carries one, and the
// streams it lists.
struct TsPmt {
    bool dated = false;
    QN_TIME date{};
    std::vector<TsPmtEntry> streams;
};

class CTSStream : public CStreamParseBase, public IFrameCallBack {
public:
    static const int kPacketSize = 188;
    // Input kept for a frame that has not been delivered is capped at 5 MiB.
    static const int64_t kMaxRetained = 0x500000;

    CTSStream();
    ~CTSStream() override;
    CTSStream(const CTSStream&) = delete;
    CTSStream& operator=(const CTSStream&) = delete;

    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    int GetType() override { return QN_STREAM_TYPE_TS; }
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    void SeekClear() override;
    void SetVideoNumber(int number) override { m_nVideoNumber = number; }
    // Off: frames carry their ES bytes as framePointer/frameLen and the input is kept
    // only as far as the packet loop needs it.
    void SetRawFrameSpans(bool keep) override { m_bRawSpans = keep; }

    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool CheckFrameTimeID(int scanID) override;
    bool BuildFrame(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }
    bool FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }
    void DoInit() override;
    void DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    bool GetFrameType(CLogicData* logicData, int frameStartPos, int& type, int& subType) override;
    bool GetFrameTime(CLogicData* logicData, int& pos, long& time) override;
    bool GetFrameEndPos(CLogicData* logicData, int frameStartPos, int& endPos) override;

    // A frame from an assembler; user carries the input position of its first packet.
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* user) override;

    int AddStream(int program, int pid, int kind, int codec, int index);
    void ClearStreamMap();
    bool FrameLengthVerify(CLogicData* logicData, int start, int length);

    // PMT stream_type to frame kind (1 video, 2 audio, 0 not set up) and codec number.
    static int GetEncodeType(uint8_t streamType, int& kind);

    const QN_TIME& CurTimeBase() const { return m_CurTimeBase; }

    // Offset of the section that begins in the packet, or -1.
    static int SectionStart(const uint8_t* packet);
    // The PAT of one packet into progMap (PMT PID to program number), every read bounded by
    // the packet: 0, 7 for a section longer than the packet, 13 when the map cannot grow.
    static int ReadPat(const uint8_t* packet, std::map<uint16_t, uint16_t>& progMap);
    // The PMT of one packet, bounded by the packet: 0, 9 for no section or another table,
    // 7 for a head past the packet, 13 out of memory.
    static int ReadPmt(const uint8_t* packet, TsPmt& pmt);

private:
    void OnTsFrame(const uint8_t* packet, int index);
    int ParsePAT(const uint8_t* packet);
    int ParsePMT(const uint8_t* packet, uint16_t pid);
    int SetIndexInLogicData(int resume);
    // Keeps the bytes from `from` on for the next parse.
    int Keep(int from);
    // The packet loop from m_nNextParsePos; flushing takes the packets up to the very end.
    int ParsePackets(bool flushing);
    // The packet loop's lookups: the PID table, or the maps once a page of the table could
    // not be had.
    bool IsPmtPid(uint16_t pid) const
    {
        if (m_bPidsShort) return m_progMap.find(pid) != m_progMap.end();
        const CTsPidTable::Entry* e = m_pids.Find(pid);
        return e != nullptr && e->pmt;
    }
    CTsChnStream* StreamOf(uint16_t pid) const
    {
        if (m_bPidsShort) return StreamInMap(pid);
        const CTsPidTable::Entry* e = m_pids.Find(pid);
        return e != nullptr && e->stream != 0 ? m_streams[e->stream - 1] : nullptr;
    }
    CTsChnStream* StreamInMap(uint16_t pid) const;
    // Keeps the counter of a packet taken; false when memory runs out.
    bool NoteCounter(uint16_t pid, uint8_t counter)
    {
        CTsPidTable::Entry* e = m_bPidsShort ? nullptr : m_pids.Get(pid);
        if (e == nullptr) return NoteCounterInMap(pid, counter);
        e->counter = counter;
        e->seen = true;
        return true;
    }
    bool NoteCounterInMap(uint16_t pid, uint8_t counter);
    void GoShort();
    // Confirmed-sync packet walk of the search hooks.
    const uint8_t* NextSyncedPacket(CLogicData* logicData, int& i);

    bool m_bPat = false;
    std::map<uint16_t, uint16_t> m_progMap;
    std::map<uint16_t, programeInfo> m_progInfo;
    std::map<uint16_t, CTsChnStream*> m_streamMap;
    std::map<int, CPesTimeLine> m_timeLines;  // one per program
    QN_TIME m_CurTimeBase;
    CCalculateTime m_Calculate;
    std::map<uint16_t, uint8_t> m_counterMap;  // used once the PID table runs short
    CTsPidTable m_pids;
    bool m_bPidsShort = false;
    std::vector<CTsChnStream*> m_streams;  // the streams of m_streamMap by table slot
    CLogicData* m_plogicData = nullptr;
    TsPosRange m_framePos;
    bool m_bRawSpans = true;
    int64_t m_nNextParsePos = 0;
    int64_t m_nAudioNumber = 0;
    int64_t m_nVideoNumber = 0;
    int64_t m_nPATPos = -1;
    // The logic data's deleted length once the bytes kept by the last parse are joined.
    int64_t m_nExpectedDeleted = 0;
    int64_t m_nParseDeleted = -1;  // the deleted length during the packet loop, -1 outside it
    const CLogicData* m_pKeptFor = nullptr;  // the logic data (and its clear count) they belong to
    uint32_t m_nKeptClearCount = 0;
};

} }  // namespace Kavro::Quarn

#endif
