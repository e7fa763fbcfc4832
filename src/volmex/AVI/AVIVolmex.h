// The AVI converter: the demuxer's frames as an AVI file (positioned callback or own file,
// with the indexes and the final header written at the end) or as a live AVI stream for
// the plain packets callback (initial header values, no index).
#ifndef KAVRO_VOLMEX_AVIVOLMEX_H
#define KAVRO_VOLMEX_AVIVOLMEX_H

#include <cstdint>
#include <string>
#include <vector>

#include "AudioTrans/AudioTrans.h"
#include "Policy/ConvSink.h"
#include "Policy/FramePolicy.h"
#include "VolmexManager/IVolmex.h"

namespace Kavro { namespace Volmex {

class CAVIVolmex : public IVolmex {
public:
    CAVIVolmex(int nVXType, int nMuxType);
    ~CAVIVolmex() override;
    CAVIVolmex(const CAVIVolmex&) = delete;
    CAVIVolmex& operator=(const CAVIVolmex&) = delete;

    // 0, or 2 for a video codec AVI does not carry, or 7 once writing failed (or the file
    // is full); 7 stays for every later frame.
    int Volmex(void* pDest, int& nDestLen, QN_FRAME_INFO* pFrameInfo) override;
    int TypeID() override { return m_nType; }
    int SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser) override;
    // VX_AVI_FILE: an output path (or null for the positioned callback); VX_AVI_STREAM:
    // the conversion record. -1 when the file cannot be opened.
    int CreateContxt(void* pContext, int nParam) override;
    // The file's tail, or the rest of a stream's held head; 7 when writing failed, 11 when
    // no video key frame was written.
    int EndInput() override;

    void DataCB(BLOutputData* data);
    // Audio frames the suite could not transcode, dropped.
    uint32_t DroppedAudioFrames() const { return m_nDroppedAudio; }

private:
    int VideoConv(QN_FRAME_INFO* frame);
    int AudioConv(QN_FRAME_INFO* frame);
    void Send(const uint8_t* data, int64_t length);
    void StreamPiece(const uint8_t* data, int64_t length, int64_t position);
    void FlushHeld();

    BL_HANDLE m_hPackage;
    int m_nType;
    std::string m_saveFile;
    void* m_pUser;
    CVXOutFile m_File;
    pfVXPacketsCallback m_cbPacket;
    pfVXPacketsCallbackEx m_cbFile;
    int m_nErrorNum;
    CAudioChannelSelect m_select;
    CAudioTrans m_AudioTran;
    bool m_bVideoStarted;
    uint32_t m_nDroppedAudio;
    // The stream variant holds its head until the header list names the streams; after
    // that only pieces at the end of what was sent go out.
    std::vector<uint8_t> m_held;
    bool m_bHolding;
    int64_t m_nStreamEnd;
    uint32_t m_nHeldVideo;
};

}}  // namespace Kavro::Volmex

#endif
