/*
 * Identifies the format of a byte stream from a growing probe of its bytes. GetAnalyType slides a
 * four-byte window over the probe; each window goes through JudgeWindow and JudeType to
 * ReJudgeType, which picks a check by the window's value and hands what stays unsettled on to
 * JudgeGroupA, JudgeGroupB and JudgeGroupD. Windows without an answer feed start-code statistics,
 * from which JudgeRawType derives a raw video type once enough bytes have been seen. Sighting
 * counters, the revisit list and the statistics live on between calls, so successive calls build
 * on each other.
 */
#include "ParserMethod/ParserCreator.h"

#include <cstring>
#include <vector>

#include "FileAnalzyer/MP3/MP3File.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/Company/QMAV/TamrioStream.h"
#include "StreamAnalzyer/HIK/HIKPrivateStream.h"
#include "StreamAnalzyer/KVSTD/KVAVStream.h"
#include "StreamAnalzyer/MPEG-2/PESParser.h"
#include "Tools/BitsStream.h"

namespace Kavro { namespace Quarn {

const uint8_t QN_ASF_ID_STR[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t QN_IFV_ID_STR[16] = {0x11, 0xD2, 0xD3, 0xAB, 0xBA, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const char QN_DALI_H264[] = "DALI264";
const char QN_DALI_MPEG4[] = "DALIMP4";

namespace {

// Puts the first character in the top byte, the same order in which JudgeWindow shifts bytes into
// its window: 'R','I','F','F' gives 0x52494646. The step through uint8_t keeps a negative char
// from spreading sign bits over the other three bytes.
constexpr uint32_t Tag(char a, char b, char c, char d)
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) | static_cast<uint8_t>(d);
}


// Needs four readable bytes at p and no alignment. Each byte is widened to unsigned first, since
// shifting a promoted int left by 24 could reach the sign bit.
uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t Be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool IsOldMark(uint32_t v) { return v == 0x1F0 || (v >= 0x1FA && v <= 0x1FD); }

// A text longer than size is never compared, as the loop condition fails at i = 0.
bool Contains(const uint8_t* data, int64_t size, const char* text)
{
    const int64_t n = static_cast<int64_t>(std::strlen(text));
    for (int64_t i = 0; i + n <= size; ++i)
        if (std::memcmp(data + i, text, static_cast<size_t>(n)) == 0)
            return true;
    return false;
}

}  // namespace

// The odd starting values mean "nothing yet": m_nSettledEnd -3 is the first window position,
// m_nRawCountedEnd -1 lies before the first byte, and m_nRevisitDue INT64_MAX is never reached by
// a probe size. m_nRawJudgedAt differs from m_nRawRecords, so the first JudgeRawType call really
// computes an answer.
CParserCreator::CParserCreator()
    : dvrCount(0), jvsCount(0), h3cCount(0), hbCount(0), kvptCount(0), daliCount(0), lvffCount(0),
      pu8000Count(0), starCount(0), mp4Count(0), psCount(0), tsCount(0), audioCount(0), starExCount(0),
      enoughForRawType(false), enoughDelete(false), m_bMpeg2Feature(0), m_nSettledEnd(-3), m_nSettledDeleted(0),
      m_bWantedMore(false), m_nWantedEnd(0), m_nRawCountedEnd(-1),
      m_nRawClearCount(0), m_nVop(0), m_nVisualObject(0), m_nVideoObject(0), m_nVol(0), m_nExtra(0), m_nForeign(0),
      m_nMdvrWaitPos(-1), m_nRevisitDue(INT64_MAX), m_nRawRecords(0), m_nRawJudgedAt(UINT64_MAX), m_nRawAnswer(0)
{
}

CParserCreator::~CParserCreator() {}

// Bounds-checked access for the checks. A range past the end returns null and also raises
// m_nWantedEnd, which lets JudgeWindow retry the window when the bytes are there: index 100 and
// length 24 in a probe of 110 bytes record 124. A negative index or an empty range returns null
// without recording anything. Don't hold a pointer across a later call, as the buffer may move.
const uint8_t* CParserCreator::At(CLogicData* probe, int64_t index, int64_t length)
{
    if (index < 0 || length <= 0)
        return nullptr;
    if (index + length > probe->Size()) {
        if (index + length > m_nWantedEnd)
            m_nWantedEnd = index + length;
        return nullptr;
    }
    return probe->GetData(static_cast<int>(index), static_cast<int>(length));
}

// Each call judges only what is new when the probe has merely grown, and otherwise starts over at
// window -3. A definite format wins over the raw statistics, which are consulted only when no
// window gave an answer.
int CParserCreator::GetAnalyType(CLogicData* probe)
{
    if (probe == nullptr)
        return QN_STREAM_TYPE_UNKNOWN;
    const int size = probe->Size();
    const int64_t deleted = probe->GetDeletedLen();
    if (probe->GetClearCount() != m_nRawClearCount) {
        // Positions remembered from before the clear no longer apply, so both the scan and the raw
        // counting start again.
        m_nRawClearCount = probe->GetClearCount();
        m_nRawCountedEnd = -1;
        m_nSettledEnd = -3;
    }
    // The probe only grew since the last scan: windows evaluated then give the same
    // answer again unless they are on the list to look at anew.
    const bool grown = m_nSettledEnd > -3 && deleted == m_nSettledDeleted && size >= m_nSettledEnd + 3;
    int found = 0;
    if (!grown) {
        m_revisit.clear();
        m_nRevisitDue = INT64_MAX;
        m_nMdvrWaitPos = -1;
    } else if (size >= m_nRevisitDue) {
        // Some window on the list has the bytes it waited for; until then the list stays
        // as it is.
        m_again.clear();
        // The list is swapped out before the walk because JudgeWindow appends to m_revisit while
        // the old entries are still being read.
        m_again.swap(m_revisit);
        m_nRevisitDue = INT64_MAX;
        for (const Revisit& r : m_again) {
            if (found == 0 && size >= r.wantSize) {
                found = JudgeWindow(probe, r.pos);
            } else if (found == 0) {
                AddRevisit(r.pos, r.wantSize);  // its bytes are not here yet: nothing can change
            }
        }
    }
    int p = grown ? m_nSettledEnd : -3;
    // Position p is judged once byte p + 3 is present, so a scan without a result ends at size - 3
    // and a later one goes on from there.
    for (; found == 0 && p + 3 < size; ++p)
        found = JudgeWindow(probe, p);
    m_nSettledEnd = p;
    m_nSettledDeleted = deleted;
    // Both flags stay set once reached, even if the probe is shorter on a later call.
    if (size >= 4096)
        enoughForRawType = true;
    if (size >= kWholeProbeBytes)
        enoughDelete = true;
    if (found != 0)
        return found;
    // Stored as a position in the whole stream, deleted bytes included, so that it still holds
    // after the front of the probe is dropped.
    if (size > 0 && deleted + size - 1 > m_nRawCountedEnd)
        m_nRawCountedEnd = deleted + size - 1;

    if (enoughDelete) {
        found = JudgeRawType(probe);
        // Keep the last three bytes; an "MDVR" that ended the probe is kept whole so that
        // the next call sees it with the byte that follows.
        int keep = size >= 3 ? size - 3 : 0;
        if (m_nMdvrWaitPos >= 0 && m_nMdvrWaitPos < keep)
            keep = m_nMdvrWaitPos;
        probe->SetCurParseIndex(keep);
        if (keep != 0)
            m_nSettledEnd = -3;  // windows move to other positions: all are judged anew
        return found;
    }
    probe->SetCurParseIndex(0);
    return enoughForRawType ? JudgeRawType(probe) : QN_STREAM_TYPE_UNKNOWN;
}

// Judges the window at p and decides whether it has to be judged again later. A window with an
// answer is not put on the list.
int CParserCreator::JudgeWindow(CLogicData* probe, int p)
{
    uint32_t w = 0;
    // Positions -3 to -1 stand for bytes before the probe and read as 0xFF. That lets the first
    // real bytes enter the window one at a time, and no start code can form from the padding.
    for (int k = p; k < p + 4; ++k)
        w = (w << 8) | (k < 0 ? 0xFFu : probe->GetByte(k));
    // This list and the one below must name the same counters in the same order. A new sighting
    // counter belongs in both, or windows that raise it are not looked at anew.
    const int counters[] = {dvrCount, jvsCount, h3cCount,  hbCount,  kvptCount,  daliCount,  lvffCount,
                            pu8000Count, starCount, mp4Count, psCount, tsCount, audioCount, starExCount};
    m_bWantedMore = false;
    m_nWantedEnd = 0;
    const int type = JudeType(probe, w, p);
    const int after[] = {dvrCount, jvsCount, h3cCount,  hbCount,  kvptCount,  daliCount,  lvffCount,
                         pu8000Count, starCount, mp4Count, psCount, tsCount, audioCount, starExCount};
    // Looked at anew in a later scan: a window that counts sightings (a rescan counts
    // again) or compares a count that others move, at once; one whose walk ran to the
    // end, with any more bytes; one that wanted bytes not here yet, once they are.
    if (type != 0)
        return type;
    // A wanted size of 0 is due in every grown scan. The all-ones window is listed even when it
    // counts nothing, because its answer depends on starExCount, which other windows raise.
    if (w == 0xFFFFFFFFu || std::memcmp(counters, after, sizeof(after)) != 0)
        AddRevisit(p, 0);
    else if (m_bWantedMore)
        AddRevisit(p, static_cast<int64_t>(probe->Size()) + 1);
    else if (m_nWantedEnd > 0)
        AddRevisit(p, m_nWantedEnd);
    return type;
}

// m_nRevisitDue holds the smallest size wanted by an entry, so GetAnalyType can skip the whole
// list while the probe is still shorter than that.
void CParserCreator::AddRevisit(int pos, int64_t wantSize)
{
    m_revisit.push_back({pos, wantSize});
    if (wantSize < m_nRevisitDue)
        m_nRevisitDue = wantSize;
}

// The index is that of a window's last byte. Comparing positions in the whole stream keeps a
// rescan, or bytes kept over from the previous probe, from being counted twice.
bool CParserCreator::IsNewForRawCount(CLogicData* probe, int index)
{
    if (index < 0 || index >= probe->Size())
        return false;
    return probe->GetDeletedLen() + index > m_nRawCountedEnd;
}

// Adds the raw-stream bookkeeping to ReJudgeType. Only windows without a format are recorded, and
// m_nRawRecords changes with each record so that JudgeRawType knows its last answer is out of
// date.
int CParserCreator::JudeType(CLogicData* probe, unsigned nScanID, int nIndex)
{
    const int type = ReJudgeType(probe, nScanID, nIndex);
    if (type == 0 && IsNewForRawCount(probe, nIndex + 3)) {
        // Each window is recorded once for the raw statistics, on the first scan that
        // sees it whole.
        if (nIndex >= 0 && CountMpeg4Code(nScanID))
            ++m_nRawRecords;
        // Takes the byte after a 00 00 01 prefix: the window 0x00000167 appends 0x67. Padded
        // windows start with 0xFF and fail this range. Once the array is full the MPEG-4 counters
        // still run.
        if (nScanID >= 0x100 && nScanID <= 0x1FF && m_NalTypeArray.GetDataLen() < kMaxNalTypes) {
            const unsigned char code = static_cast<unsigned char>(nScanID & 0xFF);
            m_NalTypeArray.AppendBuffer(&code, 1, false);
            ++m_nRawRecords;
        }
    }
    return type;
}

// The first row that matches decides which check runs. A failed check does not end the search but
// passes the window to a later group, so the order of rows and groups settles which format wins
// when several could match. Rows tied to p == 0 accept a tag only at the start of the probe.
int CParserCreator::ReJudgeType(CLogicData* probe, unsigned w, int p)
{
    if (w == Tag('R', 'I', 'F', 'F')) {
        const int type = checkRIFF(probe, w, p);
        return type != 0 ? type : JudgeGroupB(probe, w, p);
    }
    if (w == Tag('K', 'V', 'I', 'I') && p == 0)
        return QN_STREAM_TYPE_KVSTD;
    if (w == Tag('k', 'v', 'a', 'v') || w == Tag('K', 'V', 'A', 'V'))
        return checkKVAV(probe, w, p) ? QN_STREAM_TYPE_KVSTD : JudgeGroupA(probe, w, p, false);
    // These four run for nearly every window, ahead of the rows below, so a match here takes
    // precedence over them. checkKVPT counts its sightings, and it is reached only if the other
    // three have failed.
    if (checkNew(probe, w, p) || checkNewEx(probe, w, p) || checkNewEx1(probe, w, p) || checkKVPT(probe, w, p))
        return QN_STREAM_TYPE_OLD;
    if (w == 0x1F2)
        return ++hbCount > 5 ? QN_STREAM_TYPE_OLD : JudgeGroupB(probe, w, p);
    if (w == 0x1F0) {
        // The postfix increment compares the old value, so the twelfth confirmed record is the
        // first to answer. A record that checkAudio turns down is not counted.
        if (checkAudio(probe, w, p) && audioCount++ > 10)
            return QN_STREAM_TYPE_OLD;
        return JudgeGroupB(probe, w, p);
    }
    if (w == Tag('S', 'S', 'A', 'V'))
        return cheackSSAV(probe, w, p) ? QN_STREAM_TYPE_SSAV : JudgeGroupB(probe, w, p);
    if (w == 0xFFFFFFFFu) {
        if (checkStarStreamEx(probe, w, p))
            ++starExCount;
        return starExCount > 2 ? QN_STREAM_TYPE_STAR_EX : JudgeGroupB(probe, w, p);
    }
    if (w == 0x1BA || w == 0x1BB || CPESParser::IsPES(w)) {
        const int type = checkPS(probe, w, p);
        return type != 0 ? type : JudgeGroupA(probe, w, p, false);
    }
    if (w == 0xA1DCAB8Cu)
        return checkASF(probe, w, p) ? QN_STREAM_TYPE_ASF : JudgeGroupB(probe, w, p);
    // One of these tags alone proves nothing; the second sighting does, whichever of the three it
    // is.
    if (w == Tag('m', 'o', 'o', 'v') || w == Tag('f', 't', 'y', 'p') || w == Tag('m', 'd', 'a', 't'))
        return ++mp4Count > 1 ? QN_STREAM_TYPE_MP4 : JudgeGroupA(probe, w, p, false);
    if (w == Tag('H', 'K', 'H', '4') && p == 0)
        return QN_STREAM_TYPE_HIK_PRIVATE;
    if ((w & 0xFFFFFF00u) == Tag('F', 'L', 'V', 0) && p == 0)
        return QN_STREAM_TYPE_FLV;
    if (w == Tag('N', 'W', 'J', 'K'))
        return checkLiyuan(probe, w, p) ? QN_STREAM_TYPE_LIYUAN : JudgeGroupB(probe, w, p);
    if ((w >> 24) == 0x47)
        return checkTS(probe, w, p) ? QN_STREAM_TYPE_TS : JudgeGroupA(probe, w, p, false);
    if (w == Tag('q', 'm', 'a', 'v') || w == Tag('Q', 'M', 'A', 'V'))
        return checkQMAV(probe, w, p) ? QN_STREAM_TYPE_QMAV : JudgeGroupA(probe, w, p, false);
    if (w == Tag('#', '#', '#', '#'))
        return checkCrearoStream(probe, w, p) ? QN_STREAM_TYPE_CREARO : JudgeGroupB(probe, w, p);
    if (w == 0x57130000u)
        return ++h3cCount > 5 ? QN_STREAM_TYPE_H3C : JudgeGroupB(probe, w, p);
    if (w == Tag('H', 'H', 'D', 'V') && p == 0)
        return QN_STREAM_TYPE_HUANGHE;
    if (w == 0x10B || w == 0x10E)
        return checkHuanghe(probe, w, p) ? QN_STREAM_TYPE_HUANGHE : JudgeGroupA(probe, w, p, false);
    if (w == Tag('D', 'A', 'L', 'I'))
        return checkDali(probe, w, p) ? QN_STREAM_TYPE_DALI : JudgeGroupB(probe, w, p);
    if (w == 0x55AAAA55u)
        return ++daliCount > 5 ? QN_STREAM_TYPE_DALI : JudgeGroupB(probe, w, p);
    if (w == Tag('l', 'v', 'f', ' ') || w == Tag('L', 'V', 'F', 'F'))
        return ++lvffCount > 1 ? QN_STREAM_TYPE_LVFF : JudgeGroupA(probe, w, p, false);
    if (w == Tag('p', 'u', '8', '0')) {
        // Steps of 5 against a limit of 10 mean the third sighting answers, at 15.
        pu8000Count += 5;
        return pu8000Count > 10 ? QN_STREAM_TYPE_PU8000 : JudgeGroupB(probe, w, p);
    }
    // The flag makes JudgeGroupA skip its first block. None of the values tested there equals
    // 0x01000000, so only work is saved.
    if (w == 0x01000000u)
        return checkPU8000(probe, w, p) ? QN_STREAM_TYPE_PU8000 : JudgeGroupA(probe, w, p, true);
    if (w == Tag('S', 'T', 'A', 'R')) {
        starCount += 5;
        return starCount > 10 ? QN_STREAM_TYPE_STAR : JudgeGroupB(probe, w, p);
    }
    if (w == Tag('F', 'G', 'G', 'F')) {
        // The count is shared with the STAR row but the limit is lower: a second FGGF answers at
        // 10, as does an FGGF after one STAR, while a STAR that brings the count to 10 does not.
        starCount += 5;
        return starCount > 9 ? QN_STREAM_TYPE_STAR : JudgeGroupB(probe, w, p);
    }
    if ((w & 0xFFFFFF00u) == Tag('J', 'V', 'S', 0))
        return ++jvsCount > 5 ? QN_STREAM_TYPE_ZWSJ : JudgeGroupA(probe, w, p, false);
    if (w == Tag('M', 'D', 'V', 'R')) {
        if (p + 4 >= probe->Size()) {
            // The byte that tells the kind has not arrived yet: wait for it.
            m_nMdvrWaitPos = p;
            m_bWantedMore = true;
            return QN_STREAM_TYPE_UNKNOWN;
        }
        // Once the fifth byte is there the tag is decisive: 'X' gives one type, any other byte the
        // other, and no later group is asked.
        return checkMDVRX(probe, w, p) ? QN_STREAM_TYPE_MDVRX : QN_STREAM_TYPE_RAW_H264;
    }
    if (w == 0x000D5354u)
        return checkSANLI(probe, w, p) ? QN_STREAM_TYPE_SANLI : JudgeGroupB(probe, w, p);
    if (w == Tag('L', 'A', 'U', 'N'))
        return checkLC(probe, w, p) ? QN_STREAM_TYPE_LANGCHI : JudgeGroupB(probe, w, p);
    if (w == 0x11D2D3ABu)
        return checkIFV(probe, w, p) ? QN_STREAM_TYPE_IFV : JudgeGroupB(probe, w, p);
    return JudgeGroupA(probe, w, p, false);
}

// Holds marks that must be tried before JudgeGroupB. Some of its checks report through decided
// whether their answer is final, and a final 0 stops the later groups from seeing this window.
int CParserCreator::JudgeGroupA(CLogicData* probe, unsigned w, int p, bool fromHikRow)
{
    if (!fromHikRow) {
        if (w == 0x90000902u || w == 0x10000902u) {
            if (++dvrCount > 4)
                return QN_STREAM_TYPE_DVR;
            return JudgeGroupB(probe, w, p);
        }
        if (w == 0x00000002u)
            return checkTDWY(probe, w, p) ? QN_STREAM_TYPE_TDWY : JudgeGroupB(probe, w, p);
        if (w == Tag('I', 'M', 'K', 'H')) {
            bool decided = false;
            const int type = checkHikMediaInfo(probe, p, decided);
            return decided ? type : JudgeGroupB(probe, w, p);
        }
    }
    if (w == 0x01000000u) {
        bool decided = false;
        const int type = checkHikGroup(probe, p, decided);
        return decided ? type : JudgeGroupD(probe, w, p);
    }
    return JudgeGroupB(probe, w, p);
}

int CParserCreator::JudgeGroupB(CLogicData* probe, unsigned w, int p)
{
    if (p == 0) {
        if (w == Tag('K', 'A', 'E', 'R'))
            return QN_STREAM_TYPE_KAER;
        if ((w & 0xFFFFFF00u) == Tag('I', 'D', '3', 0))
            return QN_STREAM_TYPE_MP3;
        // The mask tests 11 sync bits, which an ADTS header also has. When checkMP3 fails,
        // JudgeGroupD therefore still gets the window and can recognise AAC.
        if ((w & 0xFFE00000u) == 0xFFE00000u)
            return checkMP3(probe, w, p) ? QN_STREAM_TYPE_MP3 : JudgeGroupD(probe, w, p);
    }
    return JudgeGroupD(probe, w, p);
}

// The last group: a 0 from here means that the window names no format.
int CParserCreator::JudgeGroupD(CLogicData* probe, unsigned w, int p)
{
    // Without the test of p, windows padded with 0xFF could pass the mask although they hold fewer
    // than four real bytes.
    if (p >= 0 && (w & 0xFFF00000u) == 0xFFF00000u && checkAACADTS(probe, w, p))
        return QN_STREAM_TYPE_AAC_ADTS;
    if (w == Tag('A', 'A', 'A', 'A'))
        return checkXGZT(probe, w, p) ? QN_STREAM_TYPE_XGZT : 0;
    if (w == 0x680062FFu)
        return checkHBV30(probe, w, p) ? QN_STREAM_TYPE_HBStreamV30 : 0;
    if (w == 0xDB1F9DBFu)
        return QN_STREAM_TYPE_LX;
    if (w == Tag('M', 'P', '4', 'D'))
        return checkMP4VOD(probe, w, p) ? QN_STREAM_TYPE_MP4VOD : 0;
    if (w == 0xFFD8FFE0u)
        return checkRawMJPEG(probe, w, p) ? QN_STREAM_TYPE_RAW_MJPEG : 0;
    return 0;
}

// ---------------------------------------------------------------------------------
// Probes
// ---------------------------------------------------------------------------------

int CParserCreator::checkRIFF(CLogicData* probe, unsigned, int p)
{
    // The form type follows the tag and the four-byte size. If it has not arrived, At notes the
    // end it needs and the window is retried.
    const uint8_t* form = At(probe, static_cast<int64_t>(p) + 8, 4);
    if (form == nullptr)
        return 0;
    if (std::memcmp(form, "AVI ", 4) == 0)
        return QN_STREAM_TYPE_AVI;
    if (std::memcmp(form, "WAVE", 4) == 0)
        return QN_STREAM_TYPE_WAV;
    return 0;
}

bool CParserCreator::checkKVAV(CLogicData* probe, unsigned, int p)
{
    const uint8_t* head = At(probe, p, 24);
    if (head == nullptr)
        return false;
    STD_FRAME_HEAD copy;
    // Copying into a local struct avoids reading it through a pointer that may not be aligned. The
    // struct must not be larger than the 24 bytes requested above.
    std::memcpy(&copy, head, sizeof(copy));
    return CKVAVStream::CheckStdFrameHead(&copy);
}

// Tests one header layout by following its length to the next frame. The pair headA and lenOffsetA
// serves the marks 0x1FB and 0x1FD, the pair headB and lenOffsetB serves 0x1FA and 0x1FC. For
// other windows both positions stay 0, and the answer rests on the first four bytes of the probe.
bool CParserCreator::checkNewFormat(CLogicData* probe, unsigned w, int p, int headA, int lenOffsetA, int headB,
                                    int lenOffsetB)
{
    int64_t bodyStart = 0;
    int64_t nextHead = 0;
    if (w == 0x1FB || w == 0x1FD || w == 0x1FA || w == 0x1FC) {
        const bool a = w == 0x1FB || w == 0x1FD;
        const int head = a ? headA : headB;
        const int lenOffset = a ? lenOffsetA : lenOffsetB;
        const uint8_t* len = At(probe, static_cast<int64_t>(p) + lenOffset, 4);
        if (len == nullptr)
            return false;
        bodyStart = static_cast<int64_t>(p) + head;
        // Only the low 24 bits are length. With layout 16/12, a 0x1FD at 100 with length 500 has
        // its body at 116 and must be followed by an old mark at 616.
        nextHead = bodyStart + (Le32(len) & 0xFFFFFF);
    }
    const uint8_t* body = At(probe, bodyStart, 4);
    if (body == nullptr)
        return false;
    // The body has to start with 0, 1 or a 00 00 01 start code; this rejects chance marks before
    // the next header is looked up.
    const uint32_t first = Be32(body);
    if (first != 0 && first != 1 && (first & 0xFFFFFF00u) != 0x100)
        return false;
    const uint8_t* next = At(probe, nextHead, 4);
    return next != nullptr && IsOldMark(Be32(next));
}

bool CParserCreator::checkNew(CLogicData* probe, unsigned w, int p) { return checkNewFormat(probe, w, p, 16, 12, 8, 4); }
bool CParserCreator::checkNewEx(CLogicData* probe, unsigned w, int p) { return checkNewFormat(probe, w, p, 8, 4, 16, 12); }
bool CParserCreator::checkNewEx1(CLogicData* probe, unsigned w, int p) { return checkNewFormat(probe, w, p, 20, 12, 12, 4); }

// Answers on the third sighting, or earlier if the length leads to another tag: at p = 0 with
// length 100, the next one must be at 108. The counter rises even when that test fails.
bool CParserCreator::checkKVPT(CLogicData* probe, unsigned w, int p)
{
    if (w != Tag('K', 'V', 'P', 'T'))
        return false;
    if (++kvptCount > 2)
        return true;
    const uint8_t* head = At(probe, p, 8);
    if (head == nullptr)
        return false;
    const uint8_t* next = At(probe, static_cast<int64_t>(p) + 8 + Le32(head + 4), 4);
    return next != nullptr && std::memcmp(next, "KVPT", 4) == 0;
}

bool CParserCreator::checkAudio(CLogicData* probe, unsigned, int p)
{
    const uint8_t* head = At(probe, p, 8);
    if (head == nullptr)
        return false;
    // The length covers what follows the 8-byte head: 320 at p = 0 leads to 328. If no audio
    // record starts there, an old mark 8 bytes further on is accepted as well.
    const int64_t q = static_cast<int64_t>(p) + 8 + Le16(head + 6);
    const uint8_t* next = At(probe, q, 8);
    if (next == nullptr)
        return false;
    if (Be32(next) == 0x1F0)
        return true;
    const uint8_t* after = At(probe, q + 8, 8);
    return after != nullptr && IsOldMark(Be32(after));
}

bool CParserCreator::cheackSSAV(CLogicData* probe, unsigned, int p)
{
    const uint8_t* head = At(probe, p, 25);
    if (head == nullptr)
        return false;
    const uint8_t* next = At(probe, static_cast<int64_t>(p) + 25 + Le32(head + 21), 4);
    return next != nullptr && std::memcmp(next, "SSAV", 4) == 0;
}

bool CParserCreator::checkStarStreamEx(CLogicData* probe, unsigned, int p)
{
    const uint8_t* head = At(probe, p, 8);
    if (head == nullptr)
        return false;
    const uint32_t v = Le32(head + 4);
    return v == 1 || v == 3;
}

// Follows the chain of program stream headers from p and counts the links that lead to another
// known header. psCount is a member, so links found from different windows add up, and the second
// one answers.
int CParserCreator::checkPS(CLogicData* probe, unsigned, int p)
{
    // The walk runs to the end of the probe: more bytes may change its answer.
    m_bWantedMore = true;
    const int64_t n = probe->Size();
    int64_t i = p < 0 ? 0 : p;
    uint32_t s = 0xFFFFFFFFu;
    while (i < n) {
        s = (s << 8) | probe->GetByte(static_cast<int>(i));
        int64_t j = -1;
        if (s == 0x1BA && n - i > 10) {
            // Here i is at the last byte of the start code, so i + 10 is the final byte of the
            // 14-byte pack header, whose low three bits give the stuffing length. For a pack at 0
            // without stuffing, i is 3 and the next header is expected at 14.
            const int64_t k = probe->GetByte(static_cast<int>(i + 10)) & 7;
            if (n - i <= 10 + k)
                return 0;
            j = i + 11 + k;
        } else if (s == 0x1BB && n - i > 9) {
            i += 9;
            // Stream entries of the system header take three bytes each and have the top bit set;
            // the first byte without it ends the list. The size test before each step keeps i
            // inside the probe.
            while (probe->GetByte(static_cast<int>(i)) & 0x80) {
                if (n - i <= 3)
                    return 0;
                i += 3;
            }
            j = i;
        } else if (CPESParser::IsPES(s) && n - i > 2) {
            // Not null here, because n - i > 2 was tested in the branch condition.
            const uint8_t* len = At(probe, i + 1, 2);
            const int64_t l = (static_cast<int64_t>(len[0]) << 8) | len[1];
            if (i + 2 + l >= n - 1)
                return 0;
            j = i + 3 + l;
        } else {
            ++i;
            continue;
        }
        const uint8_t* next = At(probe, j, 4);
        if (next == nullptr)
            return 0;
        const uint32_t code = Be32(next);
        if (code == 0x1BA || code == 0x1BB || CPESParser::IsPES(code)) {
            if (++psCount > 1)
                return QN_STREAM_TYPE_PS;
        }
        i = j;
        // Clearing the shift register makes the next code be read entirely from j on, without
        // bytes of the header just left.
        s = 0xFFFFFFFFu;
    }
    return 0;
}

bool CParserCreator::checkASF(CLogicData* probe, unsigned, int p)
{
    const uint8_t* id = At(probe, p, 16);
    return id != nullptr && std::memcmp(id, QN_ASF_ID_STR, 16) == 0;
}

bool CParserCreator::checkLiyuan(CLogicData* probe, unsigned, int p)
{
    const uint8_t* head = At(probe, p, 16);
    if (head == nullptr)
        return false;
    const uint8_t kind = head[11];
    return kind == 0x10 || kind == 0x40 || kind == 0x51 || kind == 0x52 || kind == 0x62;
}

// Looks for the sync byte at steps of 188. Starting from a count of 0, the tenth hit answers, so a
// stream judged at p = 0 needs the byte at 1880. One wrong byte sets the count back to 0, while
// running out of bytes asks for more.
bool CParserCreator::checkTS(CLogicData* probe, unsigned, int p)
{
    const int64_t n = probe->Size();
    for (int64_t j = static_cast<int64_t>(p) + 188; j < n; j += 188) {
        if (probe->GetByte(static_cast<int>(j)) != 0x47) {
            tsCount = 0;
            return false;
        }
        if (++tsCount > 9)
            return true;
    }
    m_bWantedMore = true;
    return false;
}

bool CParserCreator::checkQMAV(CLogicData* probe, unsigned, int p)
{
    const uint8_t* head = At(probe, p, 24);
    if (head == nullptr)
        return false;
    QMAV_STD_FRAME_HEAD copy;
    std::memcpy(&copy, head, sizeof(copy));
    return CQMAVStream::CheckStdFrameHead(&copy);
}

bool CParserCreator::checkCrearoStream(CLogicData* probe, unsigned, int p)
{
    const uint8_t* head = At(probe, p, 13);
    if (head == nullptr)
        return false;
    // The big-endian length counts from the start of the tag, with no header size added: 200 at p
    // = 0 leads to 200.
    const uint8_t* next = At(probe, static_cast<int64_t>(p) + Be32(head + 4), 4);
    return next != nullptr && std::memcmp(next, "####", 4) == 0;
}

bool CParserCreator::checkHuanghe(CLogicData* probe, unsigned, int p)
{
    const uint8_t* head = At(probe, p, 44);
    return head != nullptr && Le32(head + 12) == 0x06070809u && Le32(head + 40) == 0x0A0B0C0Du;
}

bool CParserCreator::checkDali(CLogicData* probe, unsigned, int p)
{
    const uint8_t* id = At(probe, p, 7);
    return id != nullptr && (std::memcmp(id, QN_DALI_H264, 7) == 0 || std::memcmp(id, QN_DALI_MPEG4, 7) == 0);
}

bool CParserCreator::checkPU8000(CLogicData* probe, unsigned, int p)
{
    const uint8_t* head = At(probe, p, 24);
    if (head == nullptr || Le32(head) != 1 || Le32(head + 4) != 1)
        return false;
    // Asks for the full second header, although only its first 8 bytes are compared.
    const uint8_t* next = At(probe, static_cast<int64_t>(p) + 24 + Le32(head + 16), 24);
    return next != nullptr && Le32(next) == 1 && Le32(next + 4) == 1;
}

bool CParserCreator::checkMDVRX(CLogicData* probe, unsigned, int p)
{
    const uint8_t* kind = At(probe, static_cast<int64_t>(p) + 4, 1);
    return kind != nullptr && kind[0] == 'X';
}

bool CParserCreator::checkSANLI(CLogicData* probe, unsigned, int p)
{
    const uint8_t* head = At(probe, p, 8);
    if (head == nullptr)
        return false;
    const uint8_t* next = At(probe, static_cast<int64_t>(p) + 32 + Le32(head + 4), 4);
    return next != nullptr && Be32(next) == 0x000D5354u;
}

bool CParserCreator::checkLC(CLogicData* probe, unsigned, int p)
{
    // The whole 60-byte head must be present even though only its first 13 bytes are compared.
    const uint8_t* head = At(probe, p, 60);
    return head != nullptr && std::memcmp(head, "LAUNCHDIGITAL", 13) == 0;
}

bool CParserCreator::checkIFV(CLogicData* probe, unsigned, int p)
{
    const uint8_t* id = At(probe, p, 16);
    return id != nullptr && std::memcmp(id, QN_IFV_ID_STR, 16) == 0;
}

bool CParserCreator::checkTDWY(CLogicData* probe, unsigned, int p)
{
    const uint8_t* head = At(probe, p, 32);
    if (head == nullptr)
        return false;
    const uint8_t* next = At(probe, static_cast<int64_t>(p) + 32 + Le32(head + 20), 4);
    if (next == nullptr)
        return false;
    const uint32_t v = Be32(next);
    return v == 0x00000002u || v == 0x0001A000u || v == 0x00011600u;
}

// Maps the container and video codes of a media header to a type. With decided set, a 0 is final
// for the current bytes; a short head returns that way too, and At has noted the 40 bytes needed
// for a retry. An unknown container code clears decided, which lets the later groups try.
int CParserCreator::checkHikMediaInfo(CLogicData* probe, int p, bool& decided)
{
    decided = true;
    const uint8_t* head = At(probe, p, 40);
    if (head == nullptr)
        return 0;
    switch (Le16(head + 8)) {
    case 1: return QN_STREAM_TYPE_HIK_PRIVATE;
    case 2: return QN_STREAM_TYPE_HIK_PS;
    case 5: return QN_STREAM_TYPE_MP4;
    case 6: return QN_STREAM_TYPE_ASF;
    case 0: {
        const uint16_t video = Le16(head + 10);
        if (video == 3)
            return QN_STREAM_TYPE_RAW_MPEG4;
        if (video == 0x100)
            return QN_STREAM_TYPE_RAW_H264;
        return 0;
    }
    default:
        decided = false;
        return 0;
    }
}

int CParserCreator::checkHikGroup(CLogicData* probe, int p, bool& decided)
{
    decided = true;
    const uint8_t* group = At(probe, p, 48);
    // Requested before group is tested, so a short probe records p + 68 as the wanted end and the
    // window is retried once instead of first at p + 48.
    const uint8_t* block = At(probe, static_cast<int64_t>(p) + 48, 20);
    if (group == nullptr)
        return 0;
    HIK_GROUP_HEADER g;
    std::memcpy(&g, group, sizeof(g));
    if (block == nullptr)
        return 0;
    group = At(probe, p, 48);  // the block run may have moved the buffer
    HIK_BLOCK_HEADER b;
    std::memcpy(&b, block, sizeof(b));
    unsigned width = 0;
    unsigned height = 0;
    // Both headers have to agree before the type is given; the group header alone is not enough.
    // The width and height handed to IsGroupHeader go on to IsBlockHeader, so keep the order of
    // the two calls.
    if (CHikPrivateStream::IsGroupHeader(&g, width, height, nullptr) &&
        CHikPrivateStream::IsBlockHeader(&b, width, height))
        return QN_STREAM_TYPE_HIK_PRIVATE;
    decided = false;
    return 0;
}

// Walks frame by frame from the start of the probe, which is where its caller found the sync bits.
// Five good headers in a row answer; a bad one fails at once, and only running out of bytes asks
// for more.
bool CParserCreator::checkMP3(CLogicData* probe, unsigned, int)
{
    const int64_t size = probe->Size();
    int64_t o = 0;
    int count = 0;
    while (o + 3 < size) {
        const uint8_t* h = At(probe, o, 4);
        if (h == nullptr)
            return false;
        MPADecodeHeader header;
        std::memset(&header, 0, sizeof(header));
        if (CMP3File::AvprivMpegAudioDecodeHeader(&header, Be32(h)) != 0)
            return false;
        if (++count >= 5)
            return true;
        // A frame size of 0 still moves on by one byte, so the loop ends.
        o += header.frame_size > 0 ? header.frame_size : 1;
    }
    m_bWantedMore = true;
    return false;
}

bool CParserCreator::checkAACADTS(CLogicData* probe, unsigned, int p)
{
    // Judged by what every ADTS header must hold: the sync word and layer 0, a sampling
    // index that names a rate, a frame length that covers the header, and the next header
    // where that length ends. The private, original/copy, home and copyright bits are the
    // encoder's to set and say nothing.
    int64_t o = p;
    int count = 0;
    for (;;) {
        const uint8_t* h = At(probe, o, 12);
        // The walk goes on until a header is no longer complete, so a bad header anywhere along
        // the chain fails it, even after five good ones. With frames of 200 bytes from 0, the
        // fifth header starts at 800 and needs 812 bytes.
        if (h == nullptr)
            break;
        if ((((h[0] << 8) | h[1]) & 0xFFF6) != 0xFFF0)
            return false;
        CBitsStream bits;
        // The fields are consumed strictly in sequence, so the skipped ones must stay for the
        // later ones to be read from the right bits.
        bits.Init(const_cast<uint8_t*>(h), 12);
        bits.GetBits(12);                                  // sync word
        bits.GetBits(1);                                   // ID
        bits.GetBits(2);                                   // layer, 0 as tested above
        const uint32_t noCrc = bits.GetBits(1);
        bits.GetBits(2);                                   // profile: each of the four is an object type
        const uint32_t rateIndex = bits.GetBits(4);
        bits.GetBits(1);                                   // private bit
        bits.GetBits(3);                                   // channel configuration
        bits.GetBits(4);                                   // original/copy, home, copyright bits
        const uint32_t length = bits.GetBits(13);
        // The header takes 7 bytes, or 9 with a CRC. A shorter length is rejected, which also
        // means o moves forward in every round.
        if (rateIndex > 12 || length < (noCrc ? 7u : 9u))
            return false;
        ++count;
        o += length;
    }
    return count >= 5;
}

bool CParserCreator::checkXGZT(CLogicData* probe, unsigned, int p)
{
    const uint8_t* head = At(probe, p, 72);
    return head != nullptr && std::memcmp(head, "AAAAAAAA", 8) == 0;
}

bool CParserCreator::checkHBV30(CLogicData* probe, unsigned, int p)
{
    // Searches only the bytes before the mark. At p = 0 there are none, and At returns null for
    // the empty range.
    const uint8_t* front = At(probe, 0, p);
    return front != nullptr && (Contains(front, p, "HBGKSTREAMV30") || Contains(front, p, "HBGKIPCH") ||
                                Contains(front, p, "HBGKIPCB"));
}

bool CParserCreator::checkMP4VOD(CLogicData* probe, unsigned w, int p)
{
    if (w != Tag('M', 'P', '4', 'D'))
        return false;
    const uint8_t* head = At(probe, p, 20);
    if (head == nullptr || head[8] != 1)
        return false;
    const uint8_t* moov = At(probe, 24, 4);
    return moov != nullptr && std::memcmp(moov, "moov", 4) == 0;
}

bool CParserCreator::checkRawMJPEG(CLogicData* probe, unsigned, int p)
{
    const uint8_t* head = At(probe, p, 12);
    // Five bytes are compared, so the zero that ends "JFIF" must be there too.
    return head != nullptr && std::memcmp(head + 6, "JFIF", 5) == 0;
}

// ---------------------------------------------------------------------------------
// Raw elementary-stream statistics
// ---------------------------------------------------------------------------------

int CParserCreator::JudgeRawType(CLogicData* probe)
{
    // The statistics change only when a window is recorded: until then they answer as
    // they did.
    if (m_nRawJudgedAt != m_nRawRecords) {
        m_nRawAnswer = AnalyzerNalType(probe, m_NalTypeArray);
        m_nRawJudgedAt = m_nRawRecords;
    }
    return m_nRawAnswer;
}

// The order matters. IsMpeg2Raw has to run before m_bMpeg2Feature is read, because it sets that
// flag, and the flag then rules out the remaining types even when the MPEG-2 counts do not add up.
// MPEG-4 is judged from its own counters, the others from the recorded codes.
int CParserCreator::AnalyzerNalType(CLogicData* probe, CDynamicBuffer& nalTypes)
{
    const uint8_t* types = nalTypes.GetBuffer();
    const int count = types != nullptr ? nalTypes.GetDataLen() : 0;
    (void)probe;
    if (IsMpeg4Raw())
        return QN_STREAM_TYPE_RAW_MPEG4;
    if (IsMpeg2Raw(types, count))
        return QN_STREAM_TYPE_RAW_MPEG2;
    if (m_bMpeg2Feature)
        return 0;
    if (IsH264Raw(types, count))
        return QN_STREAM_TYPE_RAW_H264;
    if (IsH265Raw(types, count))
        return QN_STREAM_TYPE_RAW_H265;
    if (IsSVACRaw(types, count))
        return QN_STREAM_TYPE_RAW_SVAC;
    return 0;
}

// Sorts a window into the MPEG-4 counters and returns false if it left them unchanged. Values from
// 2 to 0xFF are no start codes but still count as foreign, whereas 0x1B0 to 0x1B4 and 0x1BA to
// 0x1C3 are ignored.
bool CParserCreator::CountMpeg4Code(uint32_t w)
{
    if (w < 2 || w > 0x1FF)
        return false;
    if (w == 0x1B6)
        ++m_nVop;
    else if (w == 0x1B5)
        ++m_nVisualObject;
    else if (w >= 0x100 && w <= 0x11F)
        ++m_nVideoObject;
    else if (w >= 0x120 && w <= 0x12F)
        ++m_nVol;
    else if (w == 0x1B7 || w == 0x1B8)
        ++m_nExtra;
    else if ((w >= 0x1B0 && w <= 0x1B4) || (w >= 0x1BA && w <= 0x1C3))
        return false;
    else
        ++m_nForeign;
    return true;
}

bool CParserCreator::IsMpeg4Raw()
{
    // A single foreign code rules MPEG-4 out. The codes 0x1B7 and 0x1B8 become foreign when they
    // are rare: 3 of them beside 10 VOPs do, since 6 < 10, but 5 do not.
    const int64_t foreign = m_nForeign + (m_nExtra != 0 && 2 * m_nExtra < m_nVop ? m_nExtra : 0);
    return m_nVop >= m_nVol && m_nVop >= m_nVisualObject && m_nVol > 0 && m_nVideoObject >= m_nVol && foreign == 0 &&
           m_nVop + m_nVideoObject > 4;
}

// Checks whether the recorded codes fall into the pattern of sequences, pictures and slices. Slice
// codes should mostly rise within a picture, so rising and falling steps are counted and compared.
// It also sets m_bMpeg2Feature as a side effect.
bool CParserCreator::IsMpeg2Raw(const uint8_t* types, int count)
{
    int64_t sequences = 0, pictures = 0, foreign = 0, ascending = 0, descending = 0, run = 0;
    bool sequenceSeen = false;
    uint8_t prev = 0;
    for (int k = 0; k < count; ++k) {
        const uint8_t e = types[k];
        const bool slice = e >= 0x01 && e <= 0xAF;
        const bool prevSlice = prev >= 0x01 && prev <= 0xAF;
        if ((e == 0xB5 || e == 0xB8) && prev == 0xB3) {
            ++sequences;
            sequenceSeen = true;
        } else if (slice) {
            if (prevSlice) {
                if (e < prev)
                    ++descending;
                else
                    ++ascending;
                // Counts slice codes that rise by exactly one. Codes other than slices leave the
                // run as it is, so it can continue over a picture start. The slices 01 to 06 give
                // a run of 5, enough for the flag below.
                run = e == prev + 1 ? run + 1 : 0;
            } else if (e == 0x01) {
                ++ascending;
            } else {
                ++descending;
            }
        } else if (e == 0x00) {
            ++pictures;
        } else if (e == 0xB6) {
            ++foreign;
        }
        prev = e;
    }
    if (run > 4)
        m_bMpeg2Feature = 1;
    // The factors 9 and 10 allow for some lost codes: 10 pictures pass with 9 rising steps (90 <=
    // 90) but not with 8 (90 <= 80).
    return sequenceSeen && 9 * sequences <= 10 * pictures && 9 * pictures <= 10 * ascending && foreign == 0 &&
           ascending > descending;
}

// Needs six marks and at least one type 8 directly after a type 7. The codes 67 68 65 41 41 41 41
// give types 7, 8, 5, 1, 1, 1, 1: the pair counts as one mark and the seventh code brings the
// sixth.
bool CParserCreator::IsH264Raw(const uint8_t* types, int count)
{
    int marks = 0;
    bool parameterSet = false;
    int prevType = -1;
    for (int k = 0; k < count; ++k) {
        const uint8_t e = types[k];
        // Codes above 0xB9 are system start codes in MPEG streams, so one of them ends the test
        // for the whole record.
        if (e > 0xB9 && e != 0xFF)
            return false;
        const int t = e & 0x1F;
        if (t == 8 && prevType == 7) {
            ++marks;
            parameterSet = true;
        } else if (t == 1 || t == 5) {
            ++marks;
        }
        if (marks > 5 && parameterSet)
            return true;
        prevType = t;
    }
    return false;
}

// The type is in bits 1 to 6 of the first byte: 0x40, 0x42 and 0x44 give 32, 33 and 34. All three
// parameter sets must occur, in whatever order, along with six slice codes, which may also come
// before them.
bool CParserCreator::IsH265Raw(const uint8_t* types, int count)
{
    int marks = 0;
    bool vps = false, sps = false, pps = false;
    for (int k = 0; k < count; ++k) {
        const uint8_t e = types[k];
        if (e > 0xB9 && e != 0xFF)
            return false;
        const int t = (e >> 1) & 0x3F;
        if (t == 32)
            vps = true;
        else if (t == 33)
            sps = true;
        else if (t == 34)
            pps = true;
        else if (t <= 9 || (t >= 16 && t <= 21))
            ++marks;
        if (vps && sps && pps && marks > 5)
            return true;
    }
    return false;
}

// Takes the type from bits 2 to 5, so 0x1C is 7 and 0x20 is 8. Unlike the two tests above, no code
// value rules the stream out; run earlier, it could claim streams that they recognise.
bool CParserCreator::IsSVACRaw(const uint8_t* types, int count)
{
    int marks = 0;
    bool parameterSet = false;
    int prevType = -1;
    for (int k = 0; k < count; ++k) {
        const int t = (types[k] >> 2) & 0x0F;
        if (t == 8 && prevType == 7) {
            ++marks;
            parameterSet = true;
        } else if (t >= 1 && t <= 4) {
            ++marks;
        }
        if (marks > 5 && parameterSet)
            return true;
        prevType = t;
    }
    return false;
}

} }  // namespace Kavro::Quarn
