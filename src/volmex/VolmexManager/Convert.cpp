#include "VolmexManager/Convert.h"

#include <cstring>
#include <new>

#include "Policy/ConvSink.h"

namespace Kavro { namespace Volmex {

namespace {

bool IsKavTarget(int t)
{
    return t == VX_KAV_FILE || t == VX_KAV_STREAM;
}

bool IsKavSource(int streamType)
{
    return streamType == QN_STREAM_TYPE_KVSTD || streamType == QN_STREAM_TYPE_SVC;
}

}  // namespace

void UndoCustomChange(QN_FRAME_INFO& frame)
{
    if (frame.customChangeInfo.chType != 1 || frame.frameType != QN_FRAME_TYPE_VIDEO) {
        return;
    }
    const int sub = frame.frameSubType;
    if (sub != QN_FRAME_SUB_TYPE_VIDEO_I_FRAME && sub != QN_FRAME_SUB_TYPE_VIDEO_SMART_I_FRAME &&
        sub != QN_FRAME_SUB_TYPE_VIDEO_SMART_I_NORENDER) {
        return;
    }
    if (frame.streamPointer == nullptr || frame.streamLen <= 0) {
        return;
    }
    int count = frame.customChangeInfo.chLength;
    if (count > frame.streamLen) {
        count = frame.streamLen;
    }
    const uint8_t value = frame.customChangeInfo.chValue;
    for (int i = 0; i < count; ++i) {
        frame.streamPointer[i] = static_cast<uint8_t>(frame.streamPointer[i] - value);
    }
}

void FillRawFrameInfo(const QN_FRAME_INFO& frame, VX_FRAME_INFO& info)
{
    std::memset(&info, 0, sizeof(info));
    info.nFrameType = frame.frameType;
    info.nFrameSubType = frame.frameSubType;
    info.nValid = frame.errorFlags == 0 ? 1 : 0;
    info.nYear = frame.frameTime.nYear;
    info.nMonth = frame.frameTime.nMonth;
    info.nDay = frame.frameTime.nDay;
    info.nHour = frame.frameTime.nHour;
    info.nMinute = frame.frameTime.nMinute;
    info.nSecond = frame.frameTime.nSecond;
    info.nMilliSecond = frame.frameTime.nMilliSecond;
    info.pts = static_cast<int64_t>(frame.timeStamp);
    info.dts = 0;
    if (frame.frameType == QN_FRAME_TYPE_VIDEO) {
        info.Info.video.nEncodeType = static_cast<unsigned>(frame.frameEncodeType);
        info.Info.video.nWidth = static_cast<unsigned>(frame.width);
        info.Info.video.nHeight = static_cast<unsigned>(frame.height);
        info.Info.video.nFrameRate = static_cast<unsigned>(frame.frameRate);
    } else if (frame.frameType == QN_FRAME_TYPE_AUDIO) {
        info.Info.audio.nEncodeType = static_cast<unsigned>(frame.frameEncodeType);
        info.Info.audio.nChannel = static_cast<unsigned>(frame.channels);
        info.Info.audio.nSampleRate = static_cast<unsigned>(frame.samplesPerSec);
        info.Info.audio.nBitPerSample = static_cast<unsigned>(frame.bitsPerSample);
    }
}

CConvert::CConvert()
    : hANAHandle(nullptr),
      hSecondANAHandle(nullptr),
      pDataBuf(nullptr),
      pVolmexObj(nullptr),
      fVXPacketsCallback(nullptr),
      fVXPacketsCallbackEx(nullptr),
      fVXFrameDataCallback(nullptr),
      pPacketUser(nullptr),
      fExceptionCallback(nullptr),
      pExceptionUser(nullptr),
      eVXType(VX_NONE),
      nStreamMode(MODE_STREAM),
      pEncryptKey(nullptr),
      nEncryptKeyLen(0),
      nSecondInputNum(0),
      m_nSupportType(-1),
      m_nProcess(0),
      fInfoCallback(nullptr),
      pInfoUserData(nullptr),
      m_nBusyDepth(0),
      m_nFramesTaken(0)
{
}

CConvert::~CConvert()
{
    if (hANAHandle != nullptr) {
        QN_Destroy(hANAHandle);
        hANAHandle = nullptr;
    }
    if (hSecondANAHandle != nullptr) {
        QN_Destroy(hSecondANAHandle);
        hSecondANAHandle = nullptr;
    }
    delete pVolmexObj;
    pVolmexObj = nullptr;
    delete[] pDataBuf;
    pDataBuf = nullptr;
    delete[] pEncryptKey;
    pEncryptKey = nullptr;
    m_SrcFile.CloseFile();
    m_opFile.CloseFile();
}

int CConvert::InputData(unsigned char* pData, int iLen)
{
    if (nStreamMode == MODE_INVALID) {
        return VXERR_ErrorOrder;
    }
    CBusyScope busy(*this);
    if (pData != nullptr && iLen > 0) {
        if (QN_ParseData(hANAHandle, pData, iLen) != QN_SUCCESS) {
            return VXERR_Param;
        }
    }
    // The frames of one input go out to an own file in large writes.
    CVXOutFile::CHold hold;
    m_pPiece = pData;
    m_nPiece = pData != nullptr && iLen > 0 ? iLen : 0;
    const int result = ConvertQueued();
    m_pPiece = nullptr;
    m_nPiece = 0;
    const bool written = hold.Release();
    return result == VXERR_NoError && !written ? VXERR_FileWrite : result;
}

int CConvert::ConvertQueued()
{
    for (;;) {
        QN_FRAME_INFO frame;
        std::memset(&frame, 0, sizeof(frame));
        if (QN_GetOneFrame(hANAHandle, &frame) != QN_SUCCESS) {
            return VXERR_NoError;
        }
        if (frame.companyType != 0) {
            // Another vendor's stream carried inside the frame: its pieces go to a demuxer
            // handle of their own. Every piece after the first starts with that vendor's
            // stream header, which the first one already gave.
            if (hSecondANAHandle == nullptr) {
                hSecondANAHandle = QN_CreateQuarn(kVXBufferSize);
                if (hSecondANAHandle == nullptr) {
                    return VXERR_InvalidHandle;
                }
            }
            ++nSecondInputNum;
            ++m_nFramesTaken;
            unsigned char* piece = frame.streamPointer;
            int64_t length = frame.streamLen;
            if (nSecondInputNum > 1) {
                const int64_t header = frame.tpStreamHeaderLen;
                if (header >= length) {
                    length = 0;
                } else {
                    piece += header;
                    length -= header;
                }
            }
            if (piece != nullptr && length > 0) {
                InputSecondData(piece, static_cast<int>(length));
            }
            continue;
        }
        ++m_nFramesTaken;
        if (frame.errorFlags == QN_ERROR_FLAGS_DECRYPTION_FAILURE) {
            return VXERR_KeyError;
        }
        const int result = HandleFrame(frame, false);
        if (result != VXERR_NoError) {
            return result;
        }
    }
}

int CConvert::InputSecondData(unsigned char* pData, int iLen)
{
    if (pData == nullptr || iLen <= 0) {
        return VXERR_InputParam;
    }
    if (hSecondANAHandle == nullptr) {
        return VXERR_InvalidHandle;
    }
    if (nStreamMode == MODE_INVALID) {
        return VXERR_ErrorOrder;
    }
    if (QN_ParseData(hSecondANAHandle, pData, iLen) != QN_SUCCESS) {
        return VXERR_Param;
    }
    for (;;) {
        QN_FRAME_INFO frame;
        std::memset(&frame, 0, sizeof(frame));
        if (QN_GetOneFrame(hSecondANAHandle, &frame) != QN_SUCCESS) {
            return VXERR_NoError;
        }
        const int result = HandleFrame(frame, true);
        if (result != VXERR_NoError) {
            return result;
        }
    }
}

int CConvert::HandleFrame(QN_FRAME_INFO& frame, bool inner)
{
    if (!inner) {
        // The demuxer keeps the frames of an input until the next one: an own output file
        // may write from them until the input call ends, and a writer may rewrite those in
        // the demuxer's memory (not the caller's piece). An inner demuxer parses again for
        // every outer frame, so its frames do not stay.
        auto keep = [this](const unsigned char* p, int n) {
            if (p == nullptr || n <= 0) {
                return;
            }
            const bool callers = m_pPiece != nullptr && p < m_pPiece + m_nPiece && p + n > m_pPiece;
            CVXOutFile::KeptUntilRelease(p, n, !callers);
        };
        keep(frame.streamPointer, frame.streamLen);
        if (frame.framePointer != frame.streamPointer) {
            keep(frame.framePointer, frame.frameLen);
        }
    }
    const bool passThrough = IsKavTarget(eVXType) && IsKavSource(frame.streamType);
    // A passed-through KAV frame keeps its change and the entry that describes it; the
    // reader downstream undoes it.
    if (!passThrough) {
        UndoCustomChange(frame);
    }

    if (eVXType == VX_RAW) {
        VX_FRAME_INFO info;
        FillRawFrameInfo(frame, info);
        if (fVXFrameDataCallback != nullptr) {
            fVXFrameDataCallback(&info, frame.streamPointer, frame.streamLen, pPacketUser);
        } else if (m_opFile.IsOpen() && frame.streamPointer != nullptr && frame.streamLen > 0) {
            if (m_opFile.WriteFile(reinterpret_cast<const char*>(frame.streamPointer), frame.streamLen) !=
                frame.streamLen) {
                return VXERR_FileWrite;
            }
        }
        return VXERR_NoError;
    }

    if (passThrough) {
        if (inner && (frame.streamPointer == nullptr || frame.streamLen <= 0)) {
            return VXERR_NoError;
        }
        if (frame.framePointer != nullptr && frame.frameLen > 0) {
            const int written = WritePassThrough(frame.framePointer, frame.frameLen);
            if (written != VXERR_NoError) {
                return written;
            }
        }
        if (!inner && frame.frameType == QN_FRAME_TYPE_VIDEO &&
            (frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME ||
             frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_JPEG_FRAME ||
             frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_SMART_I_FRAME)) {
            return SendExtensionFrame(frame);
        }
        return VXERR_NoError;
    }

    if (frame.errorFlags != QN_ERROR_FLAGS_NOERROR && frame.errorFlags != QN_ERROR_FLAGS_LENGTH) {
        return VXERR_NoError;
    }
    if (pVolmexObj == nullptr) {
        return VXERR_NoError;
    }
    int length = kVXBufferSize;
    const int result = pVolmexObj->Volmex(pDataBuf, length, &frame);
    if (result == VXERR_FileWrite) {
        return VXERR_FileWrite;
    }
    // The MP4 converter's next file of the restart mode could not be made.
    if (result == VXERR_FileOpen && pVolmexObj->TypeID() == VX_MP4) {
        return VXERR_FileOpen;
    }
    if (result == VXERR_NoSupport && frame.frameType == QN_FRAME_TYPE_VIDEO) {
        return VXERR_NoSupport;
    }
    return VXERR_NoError;
}

int CConvert::PassThroughSink(const unsigned char* data, int length, void* user)
{
    return static_cast<CConvert*>(user)->WritePassThrough(const_cast<unsigned char*>(data), length);
}

int CConvert::WritePassThrough(unsigned char* data, int length)
{
    // A converter writing the output file itself takes the frame, so that both write at
    // one position.
    const int own = pVolmexObj != nullptr ? pVolmexObj->WritePassedFrame(data, length) : -1;
    if (own >= 0) {
        return own;
    }
    if (fVXPacketsCallback != nullptr) {
        fVXPacketsCallback(data, length, pPacketUser);
    } else if (fVXPacketsCallbackEx != nullptr) {
        fVXPacketsCallbackEx(data, length, 0, 1, pPacketUser);
    } else if (m_opFile.IsOpen()) {
        if (m_opFile.WriteFile(reinterpret_cast<const char*>(data), length) != length) {
            return VXERR_FileWrite;
        }
    }
    return VXERR_NoError;
}

int CConvert::SendExtensionFrame(const QN_FRAME_INFO& keyFrame)
{
    if (pVolmexObj == nullptr) {
        return VXERR_NoError;
    }
    const char* text = nullptr;
    int length = 0;
    if (!pVolmexObj->GetJasonData(text, length) || text == nullptr || length <= 0) {
        return VXERR_NoError;
    }
    // The converter may rewrite what it is given; it gets a copy of its own text.
    unsigned char* copy = new (std::nothrow) unsigned char[static_cast<size_t>(length)];
    if (copy == nullptr) {
        return VXERR_NoError;
    }
    std::memcpy(copy, text, static_cast<size_t>(length));
    QN_FRAME_INFO data = keyFrame;
    data.frameType = QN_FRAME_TYPE_DATA;
    data.frameSubType = QN_FRAME_SUB_TYPE_DATA_RAW;
    data.streamPointer = copy;
    data.streamLen = length;
    int zero = 0;
    const int result = pVolmexObj->Volmex(nullptr, zero, &data);
    delete[] copy;
    // Only a lost write is the caller's to know.
    return result == VXERR_FileWrite ? VXERR_FileWrite : VXERR_NoError;
}

int CConvert::EndPut()
{
    CBusyScope busy(*this);
    // A write that failed on the way to the end is the answer, whatever follows.
    bool writeFailed = false;
    auto note = [&](int r) {
        writeFailed = writeFailed || r == VXERR_FileWrite;
        return r;
    };
    // Frames still queued (after a call that stopped early) are taken before the flush:
    // a reader may drop its own buffers, which they point into, when it flushes. Every
    // answer but 0 has used up one frame, so this ends.
    while (note(ConvertQueued()) != VXERR_NoError) {
    }
    if (QN_FlushBuffer(hANAHandle) == QN_SUCCESS) {
        while (note(ConvertQueued()) != VXERR_NoError) {
        }
    }
    const int tail = EndTail();
    if (writeFailed || tail == VXERR_FileWrite) {
        return VXERR_FileWrite;
    }
    // A source that gave no frame at all (never recognised, or nothing in it) made no
    // output: that is not a success.
    if (m_nFramesTaken == 0) {
        return VXERR_NoOutPut;
    }
    return tail;
}

int CConvert::EndTail()
{
    if (eVXType == VX_RAW) {
        return VXERR_NoError;
    }
    if (pVolmexObj == nullptr) {
        return VXERR_InvalidHandle;
    }
    switch (pVolmexObj->TypeID()) {
    // KVTS too: its held frames and the audio its encoder holds go out at the end.
    case VX_TS: case VX_RNOXTS: case VX_FIMBTS: case VX_KVTS:
    case VX_PS: case VX_RZPS: case VX_PELMPS: case VX_KVPS: case VX_KVPS_STREAM: case VX_RNOXPS:
    case VX_MP4:
    case VX_FLV:
    case VX_ASF_FILE: case VX_ASF_STREAM:
    case VX_KAV_FILE: case VX_KAV_STREAM:
    case VX_AVI_FILE: case VX_AVI_STREAM:
    case VX_WAV_FILE:
    case VX_MP3:
        // A tail that could not be written, or a file without the frames it needs, is the
        // caller's to know.
        {
            const int r = pVolmexObj->EndInput();
            if (r == VXERR_FileWrite || r == VXERR_NoIDRFrame) {
                return r;
            }
        }
        break;
    default:
        break;
    }
    return VXERR_NoError;
}

}}  // namespace Kavro::Volmex
