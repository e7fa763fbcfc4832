// The FLV converter: the demuxer's frames as an FLV file (through the positioned callback
// or its own output file, with the tail at the end) or as an FLV stream (through the
// plain packets callback, else the positioned one). Video and AAC pass unchanged, G.711
// goes out as G.711 of the same law at 8000 Hz mono, other audio through the transcoder.
#ifndef KAVRO_VOLMEX_FLVVOLMEX_H
#define KAVRO_VOLMEX_FLVVOLMEX_H

#include <cstdint>
#include <string>

#include "AudioTrans/AudioTrans.h"
#include "Policy/ConvSink.h"
#include "Policy/FramePolicy.h"
#include "VolmexManager/IVolmex.h"

namespace Kavro { namespace Volmex {

class CFLVVolmex : public IVolmex {
public:
    CFLVVolmex(int nVXType, int nMuxType);
    ~CFLVVolmex() override;
    CFLVVolmex(const CFLVVolmex&) = delete;
    CFLVVolmex& operator=(const CFLVVolmex&) = delete;

    int Volmex(void* pDest, int& nDestLen, QN_FRAME_INFO* pFrameInfo) override;
    int TypeID() override { return static_cast<int>(m_nType); }
    // VX_FLV: pContext is the output path (-1 when it cannot be opened); VX_FLV_STREAM:
    // the conversion record, whose callbacks are taken. Null changes nothing.
    int CreateContxt(void* pContext, int nParam) override;
    int SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser) override;
    // "Set_Audio_Encode" takes 14, 22 or 26 (11 for others); other keys go to the
    // transcoder.
    int SetParam(const char* key, long value) override;
    // The file's tail; 7 when a write failed, 11 when no key frame ever started the file.
    int EndInput() override;
    int GetBackup(BLOutputData* pBackup) override;

    // The sink of the writer's output.
    void ProcessCallPackegeData(BLOutputData* data);

private:
    int VideoConv(QN_FRAME_INFO* frame);
    int AudioConv(QN_FRAME_INFO* frame);

    uint32_t m_nType;
    int32_t m_nErrorNum;
    BL_HANDLE m_hPackage;
    std::string m_saveFile;
    pfVXPacketsCallback m_cbPacket;
    pfVXPacketsCallbackEx m_cbFile;
    void* m_pUser;
    CVXOutFile m_File;
    CAudioChannelSelect m_select;
    CAudioTrans m_AudioTran;
    int32_t m_nUsetSetAudioEncode;
    // Bytes handed to the sink: none means no key frame started the output.
    uint64_t m_nBytesOut;
};

}}  // namespace Kavro::Volmex

#endif
