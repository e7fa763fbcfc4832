// Per-PID assembler of the transport-stream reader: rebuilds the PES payloads of one
// elementary stream into frames (one audio frame per audio PES; one video frame per access
// unit, cut where the elementary-stream parser sees the next picture begin) and hands them
// to its listener.
#ifndef KAVRO_QUARN_STREAMANALZYER_MPEG2_TSCHNSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_MPEG2_TSCHNSTREAM_H

#include <cstdint>
#include <list>

#include "AudioParser/AVTool.h"
#include "ESParse/ESParser.h"
#include "IAnalyzer/FrameInfo.h"
#include "IAnalyzer/IFrameCallBack.h"
#include "Memory/FrameArena.h"
#include "StreamAnalzyer/MPEG-2/PESPacket.h"
#include "Tools/FrameHelper.h"

namespace Kavro { namespace Quarn {

// A byte range of the input: first byte, the packet being handled, last byte; -1 = none.
struct TsPosRange {
    int64_t start = -1;
    int64_t cur = -1;
    int64_t end = -1;
};

class CTsChnStream : public CFrameHelper {
public:
    static const int kPacketSize = 188;
    // Largest frame an assembler holds before it hands the data out.
    static const int64_t kMaxFrameLen = 32 * 1024 * 1024;

    CTsChnStream(int program, int pid, int index);
    ~CTsChnStream() override;
    CTsChnStream(const CTsChnStream&) = delete;
    CTsChnStream& operator=(const CTsChnStream&) = delete;

    // kind 1 video, 2 audio; codec a QN_ENCODE_* number.
    int Init(int kind, int codec, IFrameCallBack* callback);
    int Update(int kind, int codec);
    // The stream entry: one 188-byte packet of this PID. 6 for a wrong length, a null
    // packet or another PID; 13 when the buffer cannot grow; else 0. Each frame goes to the
    // listener with the input position of its first packet as user value.
    int InputPacket(int pid, const uint8_t* packet, int length, const QN_TIME& time, int64_t position);
    // The file-side entry: as InputPacket, keeping the byte ranges of the frame's packets.
    int InputPacketEx(int pid, const uint8_t* packet, int length, const QN_TIME& time, int64_t start, int64_t end);
    // Hands out what is buffered as a last frame.
    int FlushBuffer();
    // Frames handed out stay in the stream's block, read in place, until ReleaseFrames
    // (instead of the block being reused at once): the listener need not copy them.
    void SetKeepFrames(bool keep) { m_bKeepFrames = keep; }
    // The frames handed out since the last release are no longer read.
    void ReleaseFrames();
    void SeekClear();
    // Search hook: the sub type of the frame buffered when a PES head starts in the packet.
    int ParseVideoSubType(int pid, const uint8_t* packet, int length, int& subType);

    std::list<TsPosRange>& GetPerFramePosList() { return m_lsPerFramePos; }
    void ClearPerFramePos() { m_lsPerFramePos.clear(); }
    void SetPesPos(int64_t start, int64_t end);

    int GetKind() const { return m_nFrameType; }
    int GetEncodeType() const { return m_nEncodeType; }
    int GetProgram() const { return m_nProgNumber; }
    // The time line the frames' times are placed on; null gives the stream its own.
    void SetTimeLine(CPesTimeLine* line) { m_pTimeLine = line != nullptr ? line : &m_ownTimeLine; }

    // The payload of a packet: bytes behind the head and adaptation field; false without one.
    static bool GetPayload(const uint8_t* packet, const uint8_t*& payload, int& length);

private:
    int Input(int pid, const uint8_t* packet, int length, const QN_TIME& time, int64_t position, bool fileSide,
              int64_t start, int64_t end);
    bool IsNextFrameStart(const uint8_t* data, int length);
    void MakeParser();
    void BuildFrame(int rate, FrameInfo& record);
    // The presentation time and, when the PES has one, the decode time of the current PES.
    void StampTimes(FrameInfo& record);
    // The exact frame rate the video stream's time steps have shown so far (0/0 until then).
    void StampRate(FrameInfo& record);
    void FillAudio(FrameInfo& record);
    int Append(const uint8_t* data, int length);
    // The frame being gathered.
    uint8_t* FrameData() const;
    int FrameLen() const;
    // Forgets the frame being gathered.
    void DropFrame();
    // After a frame went out: the next one is gathered behind it (kept frames) or from the
    // start of the block.
    void EndFrame();

    bool m_nInit = false;
    bool m_bErrorFlag = false;
    int32_t m_nPID = 0;
    int32_t m_nStreamID = 0;
    int32_t m_nProgNumber = 0;
    int32_t m_nRate = 0;
    int32_t m_nCounter = 0;
    int32_t m_nFrameType = 0;
    int32_t m_nEncodeType = 0;
    PesInfo m_nCurPes;
    PesInfo m_nNextPes;
    bool m_bDecodeTimes = false;  // a PES of the stream carried a DTS
    CPesRate m_rate;  // the exact frame rate of a video stream
    CPesTimeLine m_ownTimeLine;
    CPesTimeLine* m_pTimeLine = &m_ownTimeLine;
    CFrameArena m_frames;
    bool m_bKeepFrames = false;
    CESParser* m_pESParser = nullptr;
    IFrameCallBack* m_pFrameCallBack = nullptr;
    bool m_bIsNextFrameStart = false;
    bool m_bKeyFrameExist = false;
    PSAudioInfo m_nAudioInfo;
    bool m_bIsStartOfFrame = false;
    bool m_bPreParse = false;
    FrameInfo m_frameInfo;
    FrameInfo m_VideoframeInfo;
    int64_t m_nFramePos = 0;
    int64_t m_nAudioFramePos = 0;
    std::list<TsPosRange> m_lsPerFramePos;
    QN_TIME m_lastTime;  // date of the last packet taken, for the frame handed out at flush
};

} }  // namespace Kavro::Quarn

#endif
