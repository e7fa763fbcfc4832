// The MP4/MOV converter: the demuxer's frames as an ISO MP4 or QuickTime file, plain,
// written without seeking back, or with 64-bit offsets. Its writer is created when the
// output is opened; in the restart mode every change of codec, picture size or frame
// rate at an I frame ends the current file and starts a new, numbered one.
#ifndef KAVRO_VOLMEX_MP4VOLMEX_H
#define KAVRO_VOLMEX_MP4VOLMEX_H

#include <cstdint>
#include <string>

#include "AudioTrans/AudioTrans.h"
#include "AudioTrans/CalcuTime.h"
#include "Ostel/LocalClock.h"
#include "Policy/ConvSink.h"
#include "VolmexManager/IVolmex.h"

namespace Kavro { namespace Volmex {

enum VX_MP4_CONVERT_MODE { MODE_SINGLEFILE = 0, MODE_MULTIPLEFILE = 1 };

class CMP4Volmex : public IVolmex {
public:
    // nMuxType is the writer type (0, 6, 12, 14 or 15); nVXType is not kept, since every
    // MP4/MOV target answers the same type number.
    CMP4Volmex(int nVXType, int nMuxType);
    ~CMP4Volmex() override;
    CMP4Volmex(const CMP4Volmex&) = delete;
    CMP4Volmex& operator=(const CMP4Volmex&) = delete;

    int Volmex(void* pDest, int& nDestLen, QN_FRAME_INFO* pFrameInfo) override;
    int TypeID() override { return VX_MP4; }
    // pContext is the output path, or null for the positioned-write callback; nParam is
    // the length of the area reserved at the head for the index. -1 when the file
    // cannot be opened.
    int CreateContxt(void* pContext, int nParam) override;
    int SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser) override;
    int SetExceptionCallBack(void (*cb)(int, void*), void* pUser) override;
    // The restart mode needs an output path to number its files: VXERR_NoSupport for a
    // conversion that writes through the callback.
    int SetConvertMode(long mode) override;
    int SetConvertRateResetEnable(long value) override;
    int SetParam(const char* key, long value) override;
    // The writer's tail, the file closed and the writer destroyed; 7 when writing failed,
    // 11 when the file got no video key frame (it then holds no stream).
    int EndInput() override;
    int GetBackup(BLOutputData* pBackup) override;

    int GetFileCount() const { return m_nFileCount; }
    long ConvertMode() const { return static_cast<long>(m_nMode); }
    bool RateResetEnabled() const { return m_bRateResetEnable; }
    // The base of the numbered names and their extension.
    const std::string& SaveFile() const { return m_saveFile; }
    const std::string& ExtName() const { return m_extName; }

    // The sink of the writer's output.
    void ProcessCallPackegeData(BLOutputData* data);

private:
    int VideoConv(QN_FRAME_INFO* frame);
    int AudioConv(QN_FRAME_INFO* frame);
    int AudioTransPackage(QN_FRAME_INFO* frame, BLFrameInfo& record, CAudioTrans& trans);
    // True unless an I frame changes codec, picture size or (without rate reset) a rate
    // that has held for a second of frames.
    bool CheckFrameInfo(const QN_FRAME_INFO* frame) const;
    // Counts the run of frames at the rate of this one.
    void TrackRate(const QN_FRAME_INFO* frame);
    void AdoptSettledRate();
    // Ends the current file and starts the next one: 0; 5 when its name is taken or
    // cannot be opened; 7 when the file count has reached its bound (no file started).
    int ReStart();
    void Exception(int code);
    // Tells the writer the priming of the transcoder's AAC, once per writer.
    void TellAacPriming();
    bool m_bPrimingTold = false;

    BL_HANDLE m_hPackage;
    std::string m_saveFile;
    std::string m_extName;
    CVXOutFile m_File;  // every write checked
    pfVXPacketsCallbackEx m_cbFile;
    void (*m_exception)(int, void*);
    void* m_pUser;
    void* m_pExceptionUser;
    QN_FRAME_INFO m_FrameInfo;
    int32_t m_nType;
    int32_t m_nFileCount;
    int64_t m_nMode;
    uint32_t m_nPreHeaderLen;
    int32_t m_nErrorNum;
    CAudioTrans m_AudioTran;
    CAudioTrans m_AudioTranEx;
    int32_t m_nUsetSetAudioEncode;
    CCalcuTime m_oCalcuTime;
    bool m_bRateResetEnable;
    bool m_nRecordTime;
    CLocalClock m_localClock;
    uint32_t m_nUserBaseTime;
    uint32_t m_nDisplayAngle;
    // A path was given at open, so restarts have file names to use.
    bool m_bFileMode;
    // A piece of this frame's output could not be written.
    bool m_bWriteFailed;
    // The current writer was given a video key frame.
    bool m_bKeyFrameWritten;
    // The last key frame was dropped as damaged: so are the frames up to the next one.
    bool m_bDamagedGop;
    // Restart mode: the most files one conversion makes ("mp4_max_file_count"), and
    // whether it has stopped at that bound.
    int32_t m_nMaxFileCount;
    bool m_bFileLimitReached;
    // The frame rate of the current file, and the run of consecutive frames at one rate.
    int32_t m_nFileRate;
    int32_t m_nRunRate;
    int64_t m_nRunFrames;
};

}}  // namespace Kavro::Volmex

#endif
