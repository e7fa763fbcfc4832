// The KAV converter: the demuxer's frames of any source as the maker's KAV frames, each
// with its absolute time in seconds (from the frame's calendar time, or from a base time
// the caller gives), header options and fisheye values. For a KAV source the conversion
// passes the frames through itself and uses this converter for the JSON frames only.
#ifndef KAVRO_VOLMEX_KAVVOLMEX_H
#define KAVRO_VOLMEX_KAVVOLMEX_H

#include <cstdint>
#include <string>

#include "Ostel/LocalClock.h"
#include "Policy/ConvSink.h"
#include "VolmexManager/IVolmex.h"

namespace Kavro { namespace Volmex {

class CKAVVolmex : public IVolmex {
public:
    // Types VX_KAV_FILE and VX_KAV_STREAM get a KAV writer; VX_KAV_PACKET none.
    explicit CKAVVolmex(int nVXType, int nMuxType = -2);
    ~CKAVVolmex() override;
    CKAVVolmex(const CKAVVolmex&) = delete;
    CKAVVolmex& operator=(const CKAVVolmex&) = delete;

    // 15 for a data frame without payload, 7 when its output could not be written,
    // else 0.
    int Volmex(void* pDest, int& nDestLen, QN_FRAME_INFO* pFrameInfo) override;
    int TypeID() override { return m_nType; }
    // VX_KAV_FILE: the output path (-1 when it cannot be opened); VX_KAV_STREAM: the
    // plain and frame-data callbacks of the conversion record.
    int CreateContxt(void* pContext, int nParam) override;
    int SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser) override;
    // Short keys; unknown keys change nothing.
    int SetParam(const char* key, long value) override;
    // The writer's (empty) tail, then the file closed; 7 when output was lost.
    int EndInput() override;
    int GetBackup(BLOutputData* pBackup) override;
    int SetJasonData(const char* text, int length) override;
    bool GetJasonData(const char*& text, int& length) override;
    int WritePassedFrame(const unsigned char* data, int length) override;
    void SetFallbackSink(pfVXPassSink sink, void* user) override;

    // The frame's absolute time in seconds handed to the writer (0: none); advances the
    // first stamps and the frame counter as the frame is converted.
    uint32_t FrameSeconds(const QN_FRAME_INFO& frame);

    int ProcessCallPackegeData(BLOutputData* data, BLOutputInfo* info);

private:
    void CreateHeaderOnce();
    int VideoConv(const QN_FRAME_INFO& frame, BLFrameInfo& rec);
    bool HasOwnSink() const;

    int m_nType;
    BL_HANDLE m_hPackage;
    std::string m_saveFile;
    CConvSink m_sink;
    pfVXPassSink m_fallback;
    void* m_pFallbackUser;
    bool m_bOutputLost;
    int m_bUseSystemTime;
    int m_nSyncTimeScale;
    bool m_bHeaderCreated;
    bool m_bTevikOsdCreated;
    int m_nTevikOSDLen;
    int m_nExtHeaderDataCheckType;
    int m_nUnable_ExtHeaderDataCheck;
    bool m_bUseExternTime;
    CLocalClock m_localClock;
    uint32_t m_nFrameBaseTime;
    uint32_t m_nVFrameNum;
    int32_t m_nAudioTimeStamp;
    int32_t m_nVideoTimeStamp;
    bool m_bVideoBeginTimeStamp;
    bool m_bAudioBeginTimeStamp;
    uint16_t m_nFisheyeRadius;
    uint16_t m_nFisheyeCircleX;
    uint16_t m_nFisheyeCircleY;
    uint8_t m_nFisheyeMode;
    uint8_t m_nFisheyeStyle;
    bool m_nFisheyeFunction;
    std::string m_jsonData;
};

}}  // namespace Kavro::Volmex

#endif
