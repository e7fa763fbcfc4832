// One open conversion: its demuxer handles, its converter, the caller's callbacks and
// its output file; the input loop that runs inside every VX_InputData.
#ifndef KAVRO_VOLMEX_CONVERT_H
#define KAVRO_VOLMEX_CONVERT_H

#include <cstdint>
#include <vector>

#include "Quarn/Quarn.h"
#include "Tools/VXFile.h"
#include "Volmex/Volmex.h"
#include "VolmexManager/IVolmex.h"

namespace Kavro { namespace Volmex {

enum VX_STREAM_MODE { MODE_INVALID = 0, MODE_FILE = 1, MODE_STREAM = 2 };

// Buffer size of the demuxer handles and of the destination buffer.
const int kVXBufferSize = 1048576;

class CConvert {
public:
    CConvert();
    ~CConvert();
    CConvert(const CConvert&) = delete;
    CConvert& operator=(const CConvert&) = delete;

    // Parses the bytes (none: only the queued frames are taken) and converts every
    // frame that is complete. Answers a VXERR_ code.
    int InputData(unsigned char* pData, int iLen);
    // Flushes the demuxer, converts its last frames and runs the converter's tail step.
    // 7 when a write failed on the way, 12 when no frame ever came, else the tail's
    // answer (11: a file that needs a key frame got none).
    int EndPut();

    // True while the input loop, the end of input or the open wiring runs, that is
    // while the caller's callbacks may be called on this conversion.
    bool IsBusy() const { return m_nBusyDepth > 0; }

    // Marks the conversion busy for the life of the object.
    class CBusyScope {
    public:
        explicit CBusyScope(CConvert& c) : m_c(c) { ++m_c.m_nBusyDepth; }
        ~CBusyScope() { --m_c.m_nBusyDepth; }
        CBusyScope(const CBusyScope&) = delete;
        CBusyScope& operator=(const CBusyScope&) = delete;

    private:
        CConvert& m_c;
    };

    void* hANAHandle;
    void* hSecondANAHandle;
    unsigned char* pDataBuf;
    IVolmex* pVolmexObj;
    pfVXPacketsCallback fVXPacketsCallback;
    pfVXPacketsCallbackEx fVXPacketsCallbackEx;
    pfVXFrameDataCallback fVXFrameDataCallback;
    void* pPacketUser;
    void (*fExceptionCallback)(int, void*);
    void* pExceptionUser;
    int eVXType;
    CVXFile m_opFile;
    int nStreamMode;
    unsigned char* pEncryptKey;
    unsigned int nEncryptKeyLen;
    unsigned int nSecondInputNum;
    int m_nSupportType;
    CVXFile m_SrcFile;
    int m_nProcess;
    fQNInfoCallback fInfoCallback;
    void* pInfoUserData;
    // Copies of the caller's ext-info blocks that the converter's parameters point to.
    enum { EXT_RTP_CUSTOM, EXT_RTP_EXTENSION, EXT_RTP_AUDIO_CUSTOM, EXT_KAV_JSON, EXT_COUNT };
    std::vector<uint8_t> m_extInfo[EXT_COUNT];

    // The pass-through sink as a converter's fallback sink (user: the record).
    static int PassThroughSink(const unsigned char* data, int length, void* user);

private:
    // Takes the queued frames of the first demuxer handle one by one.
    int ConvertQueued();
    // The inner loop over the second demuxer handle for a vendor stream piece.
    int InputSecondData(unsigned char* pData, int iLen);
    // One frame: raw delivery, KAV pass-through or the converter. inner marks frames of
    // the second demuxer handle.
    int HandleFrame(QN_FRAME_INFO& frame, bool inner);
    // The conversion's own sink for passed-through frames.
    int WritePassThrough(unsigned char* data, int length);
    // 7 when the converter could not write it.
    int SendExtensionFrame(const QN_FRAME_INFO& keyFrame);
    // The converter's tail step by target; its answer.
    int EndTail();

    int m_nBusyDepth;
    // Frames the first demuxer handle gave, vendor pieces included.
    long long m_nFramesTaken;
    // The caller's piece being converted (its frames are not the library's to rewrite).
    const unsigned char* m_pPiece = nullptr;
    int m_nPiece = 0;
};

// Undoes a frame's custom change in place: for a key video frame (subtypes 0, 18, 20)
// of change type 1 the first chLength payload bytes, at most streamLen, are lowered by
// chValue modulo 256.
void UndoCustomChange(QN_FRAME_INFO& frame);
// The raw target's description of a demuxer frame.
void FillRawFrameInfo(const QN_FRAME_INFO& frame, VX_FRAME_INFO& info);

}}  // namespace Kavro::Volmex

#endif
