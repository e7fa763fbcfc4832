// Rules the converters share when they turn a demuxer frame into muxer records: the
// video subtype map, the audio channel selection, the record fill, the codec frame list
// of transcoded audio with its time stamps, the G.711 set-up and policy, and the frame
// description built from the writer's output description.
#ifndef KAVRO_VOLMEX_FRAMEPOLICY_H
#define KAVRO_VOLMEX_FRAMEPOLICY_H

#include "AudioTrans/AudioTrans.h"
#include "AudioTrans/CalcuTime.h"
#include "Borlet/Borlet.h"
#include "Ostel/LocalClock.h"
#include "Quarn/Quarn.h"
#include "Volmex/Volmex.h"

namespace Kavro { namespace Volmex {

// I and smart I frames give 0, P and smart P frames 1, other subtypes pass unchanged.
int MapVideoSubType(int frameSubType);

// True when an audio frame describes no rate or no channel.
bool AudioRecordRefused(const QN_FRAME_INFO& frame);

// The first audio frame that asks selects its channel; later frames of another channel
// are not converted.
class CAudioChannelSelect {
public:
    CAudioChannelSelect() : m_nCurAudioChannel(0), m_bAudioSelect(false) {}
    // True when the frame's channel is the selected one (selecting it on first use).
    bool Pass(const QN_FRAME_INFO& frame);
    bool Selected() const { return m_bAudioSelect; }
    int Channel() const { return m_nCurAudioChannel; }

private:
    int m_nCurAudioChannel;
    bool m_bAudioSelect;
};

// A cleared muxer record of the given frame type.
void ClearRecord(BLFrameInfo& record, int frameType);

// A muxer record of a video frame: its bytes, kind, codec, picture, rates and its own
// presentation time, with the decode time where the source carries one.
void FillVideoRecord(BLFrameInfo& record, const QN_FRAME_INFO& frame);

// A list of one piece: the frame as it is.
void SinglePiece(const QN_FRAME_INFO& frame, Audio_FrameInfo& list);

// True when the list's pieces are all positive and lie inside the frame's bytes.
bool PiecesFit(const QN_FRAME_INFO& frame, const Audio_FrameInfo& list);

// The transcoder's six settings for G.711 A-law output; with keepMuLaw a seventh
// selects mu-law instead.
void ConfigureG711(CAudioTrans& trans, bool keepMuLaw);

// The G.711 policy: PCM is encoded to A-law, G.711 at 8000 Hz passes as one piece (mu-law
// only where the target takes it), any other audio is decoded and encoded to A-law; the
// frame's rate is 8000 afterwards. Answers the transcoder's answer (0 for the passed
// case); the list is empty on failure.
int ManageAudio(CAudioTrans& trans, QN_FRAME_INFO& frame, Audio_FrameInfo& list, bool aLawOnly = false);

// How the pieces of a list are sent.
struct SubFrameSend {
    bool takeCodec = true;       // frame_encode from the frame
    bool takeRate = true;        // sample_rate from the frame
    bool takeLayout = true;      // channels and bit_per_sample from the frame
    bool channelInfo = false;    // channel_count and channel_id from the frame
    bool fixedRate8000 = false;  // sample_rate 8000 whatever the frame says
    CCalcuTime* times = nullptr; // split time stamps, when the converter stamps pieces
    // Where the transcoder knows the time of each coded frame (from the encoder's delay),
    // a stamped channel takes it in place of the split time stamps.
    const CAudioTrans* coded = nullptr;
};

// Sends each piece of the list as one audio record built on the given one. Answers the
// answer of the last BL_InputFrame, or noneAnswer when no piece was sent.
int SendSubFrames(BL_HANDLE writer, BLFrameInfo& record, QN_FRAME_INFO& frame, const Audio_FrameInfo& list,
                  const SubFrameSend& how, int noneAnswer);

// Transcodes a frame to MPEG audio (MpegAudioTarget; 2 when there is none): PCM is
// encoded, other audio decoded and encoded. The pieces are stamped by times and sent on the
// record with the frame's channel details. Answers the transcoder's answer when it
// fails (nothing is sent), else the answer of SendSubFrames.
int SendAsMpegAudio(CAudioTrans& trans, CCalcuTime& times, BL_HANDLE writer, BLFrameInfo& record,
                    QN_FRAME_INFO& frame, Audio_FrameInfo& list);

// Takes the frame's own stamp as the base of the split time stamps of the pieces it
// becomes, once its channel has carried stamps.
void TakeSourceTime(CCalcuTime& times, const QN_FRAME_INFO& frame);

// True when the writer's capacity lists the audio codec (at the rate, where a row names
// one).
bool WriterCarriesAudio(BL_HANDLE writer, int codec, int rate);

// True when the writer carries the codec and the codec suite can encode to it.
bool CanDeliverAudio(BL_HANDLE writer, int codec, int rate);

// The MPEG audio codec to transcode to for a writer: 31 (MP2) where the suite encodes it
// and the writer carries it, else 26 (AAC) likewise, else 0.
int MpegAudioTarget(BL_HANDLE writer);

// The codec of "Set_Audio_Encode" a converter can honour: 0 when it can, 2 when the value
// names a codec the target cannot be given (the writer does not carry it, the suite has
// no encoder for it, or the converter does not take it), 11 for a value that names no
// such codec, where the converter refuses those.
int AudioEncodeAnswer(BL_HANDLE writer, int value, bool honoured, bool refuseOthers);

// At the end of the input: sends the MPEG audio frames the transcoder's encoder still
// holds, stamped as the frames before them: by the transcoder's times of the coded frames
// (codedTimes), or after the last split time stamp.
void FlushMpegAudio(CAudioTrans& trans, CCalcuTime& times, BL_HANDLE writer, bool codedTimes);

// The frame description of one piece of writer output; zero without an output
// description.
void FillFrameDescription(const BLOutputInfo* info, VX_FRAME_INFO& desc);

// Seconds since the epoch of a calendar time taken as local time (milliseconds dropped);
// 0 when it cannot be converted. Daylight saving is looked up, or taken as off with
// noDst. The conversion's clock keeps the local hour between calls.
uint32_t LocalCalendarSeconds(CLocalClock& clock, const QN_TIME& t, bool noDst);

// The writer creation record of a converter.
void FillCreateParam(BLCreateParam& param, void* user, BLDataCB_t cb, BLDataCBEx_t cbEx);

}}  // namespace Kavro::Volmex

#endif
