// Format detection: recognises the source format from the first bytes of a stream or
// file and answers its QN_STREAM_TYPE number. The reader factories belong to the same
// class.
#ifndef KAVRO_QUARN_PARSERMETHOD_PARSERCREATOR_H
#define KAVRO_QUARN_PARSERMETHOD_PARSERCREATOR_H

#include <cstdint>
#include <vector>

#include "Memory/DynamicBuffer.h"
#include "Memory/LogicData.h"

namespace Kavro { namespace Quarn {

class IStreamAnalzyer;
class IFileAnalzyer;

extern const uint8_t QN_ASF_ID_STR[16];
extern const uint8_t QN_IFV_ID_STR[16];
extern const char QN_DALI_H264[];
extern const char QN_DALI_MPEG4[];

class CParserCreator {
public:
    CParserCreator();
    ~CParserCreator();
    CParserCreator(const CParserCreator&) = delete;
    CParserCreator& operator=(const CParserCreator&) = delete;

    // Scans the whole probe buffer from its first byte and answers the stream type, or 0
    // while undecided. Sighting counters and statistics persist from call to call; when
    // nothing is found the call sets the probe's parse index to what it keeps: all of it
    // below 32768 bytes, the last three bytes from then on. A rescan gives the answer a
    // full one would, but judges again only the windows whose answer more bytes may
    // change (those that wanted bytes past the end, and those that count sightings), so
    // input fed in small pieces costs about what it costs whole. The raw statistics count
    // each window once, however often it is scanned, so they do not depend on the piecing.
    int GetAnalyType(CLogicData* probe);

    // Reader factories (defined with the readers they build): a new reader for the
    // stream type, owned by the caller, or null for a type without one.
    IStreamAnalzyer* CreateStreamAnalyzer(unsigned nStreamType);
    IFileAnalzyer* CreateFileAnalyzer(unsigned nStreamType);

    // Below this many bytes a probe is kept whole; from then on only its last bytes.
    static const int kWholeProbeBytes = 32768;
    // Start codes kept for the raw statistics are capped at this many.
    static const int kMaxNalTypes = 4 * 1024 * 1024;

private:
    int JudeType(CLogicData* probe, unsigned nScanID, int nIndex);
    // Judges the window at p and notes whether a later scan must judge it again.
    int JudgeWindow(CLogicData* probe, int p);
    // Puts the window at pos on the list to judge again once the probe holds wantSize bytes.
    void AddRevisit(int pos, int64_t wantSize);
    // length bytes at index, or null when they do not lie wholly inside the probe.
    const uint8_t* At(CLogicData* probe, int64_t index, int64_t length);
    int ReJudgeType(CLogicData* probe, unsigned nScanID, int nIndex);
    int JudgeGroupA(CLogicData* probe, unsigned nScanID, int nIndex, bool fromHikRow);
    int JudgeGroupB(CLogicData* probe, unsigned nScanID, int nIndex);
    int JudgeGroupD(CLogicData* probe, unsigned nScanID, int nIndex);
    int JudgeRawType(CLogicData* probe);
    int AnalyzerNalType(CLogicData* probe, CDynamicBuffer& nalTypes);
    bool IsMpeg4Raw();
    // Counts the window for the raw MPEG-4 statistics; true when a count changed.
    bool CountMpeg4Code(uint32_t window);
    // True (once per byte) when the window ending at index has not been recorded yet.
    bool IsNewForRawCount(CLogicData* probe, int index);
    bool IsMpeg2Raw(const uint8_t* types, int count);
    bool IsH264Raw(const uint8_t* types, int count);
    bool IsH265Raw(const uint8_t* types, int count);
    bool IsSVACRaw(const uint8_t* types, int count);

    int checkRIFF(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkKVAV(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkNew(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkNewEx(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkNewEx1(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkKVPT(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkAudio(CLogicData* probe, unsigned nScanID, int nIndex);
    bool cheackSSAV(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkStarStreamEx(CLogicData* probe, unsigned nScanID, int nIndex);
    int checkPS(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkASF(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkLiyuan(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkTS(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkQMAV(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkCrearoStream(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkHuanghe(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkDali(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkPU8000(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkMDVRX(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkSANLI(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkLC(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkIFV(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkTDWY(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkMP3(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkAACADTS(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkXGZT(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkHBV30(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkMP4VOD(CLogicData* probe, unsigned nScanID, int nIndex);
    bool checkRawMJPEG(CLogicData* probe, unsigned nScanID, int nIndex);
    int checkHikMediaInfo(CLogicData* probe, int nIndex, bool& decided);
    int checkHikGroup(CLogicData* probe, int nIndex, bool& decided);
    bool checkNewFormat(CLogicData* probe, unsigned nScanID, int nIndex, int headA, int lenOffsetA, int headB,
                        int lenOffsetB);

    CDynamicBuffer m_NalTypeArray;
    int dvrCount;
    int jvsCount;
    int h3cCount;
    int hbCount;
    int kvptCount;
    int daliCount;
    int lvffCount;
    int pu8000Count;
    int starCount;
    int mp4Count;
    int psCount;
    int tsCount;
    int audioCount;
    int starExCount;
    bool enoughForRawType;
    bool enoughDelete;
    int m_bMpeg2Feature;
    // The first window not judged yet, the probe's stream position it belongs to, and the
    // windows to judge again; whether the window being judged wanted bytes not here yet.
    int m_nSettledEnd;
    int64_t m_nSettledDeleted;
    struct Revisit {
        int pos;
        int64_t wantSize;  // probe size from which judging it again may change its answer
    };
    std::vector<Revisit> m_revisit;
    std::vector<Revisit> m_again;  // the list being worked off (kept to reuse its storage)
    bool m_bWantedMore;
    int64_t m_nWantedEnd;  // bytes a probe of the window being judged wanted
    // Stream position (in the probe's own count) up to which start codes were recorded
    // for the raw statistics, and the buffer generation it belongs to.
    int64_t m_nRawCountedEnd;
    uint32_t m_nRawClearCount;
    // The raw MPEG-4 counts, carried over from call to call.
    int64_t m_nVop, m_nVisualObject, m_nVideoObject, m_nVol, m_nExtra, m_nForeign;
    // Window position of an "MDVR" seen as the last four bytes of the probe, waiting for
    // the byte that tells its kind; -1 when none.
    int m_nMdvrWaitPos;
    int64_t m_nRevisitDue;  // the smallest probe size at which a window on the list is judged again
    // Changes of the raw statistics so far, their number at the last raw judgement and
    // its answer.
    uint64_t m_nRawRecords;
    uint64_t m_nRawJudgedAt;
    int m_nRawAnswer;
};

} }  // namespace Kavro::Quarn

#endif
