/*
 * Turns demuxer frames into writer records and feeds them to the writer through BL_InputFrame.
 * Audio first goes through ManageAudio or SendAsMpegAudio, where a CAudioTrans changes the frame
 * and fills a list of piece lengths. SendSubFrames then walks that list over the frame's bytes and
 * sends one record per piece. Time stamps come from the caller's CCalcuTime, whose base has to be
 * taken before the pieces are sent, or from the transcoder itself. FlushMpegAudio takes the same
 * sending path at the end of the input to drain the encoder.
 */
#include "Policy/FramePolicy.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace Kavro { namespace Volmex {

namespace {

void* PolicyMalloc(int32_t size)
{
    // The test comes before the cast because a negative size would turn into a huge size_t; zero
    // and negative sizes give null.
    return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
}

void PolicyFree(void* block, int32_t)
{
    std::free(block);
}

}  // namespace

int MapVideoSubType(int frameSubType)
{
    switch (frameSubType) {
    case 0:
    case 18:
    case 20:
        return 0;
    case 1:
    case 19:
        return 1;
    default:
        return frameSubType;
    }
}

bool AudioRecordRefused(const QN_FRAME_INFO& frame)
{
    return frame.samplesPerSec == 0 || frame.channels < 1;
}

bool CAudioChannelSelect::Pass(const QN_FRAME_INFO& frame)
{
    // The choice lasts as long as the object: if the first frame is on channel 3, a later frame on
    // channel 1 gets false and does not change the selection.
    if (!m_bAudioSelect) {
        m_bAudioSelect = true;
        m_nCurAudioChannel = frame.curChannel;
        return true;
    }
    return frame.curChannel == m_nCurAudioChannel;
}

void ClearRecord(BLFrameInfo& record, int frameType)
{
    // Clearing has to come before the two assignments. Callers rely on it for the fields they
    // leave alone, such as decode_time_valid, which then reads 0.
    std::memset(&record, 0, sizeof(record));
    record.struct_size = sizeof(BLFrameInfo);
    record.frame_type = static_cast<uint32_t>(frameType);
}

void FillVideoRecord(BLFrameInfo& record, const QN_FRAME_INFO& frame)
{
    ClearRecord(record, BL_FRAME_TYPE_VIDEO);
    record.frame_pointer = frame.streamPointer;
    // A negative length is sent as 0, since the plain cast would make it a size near 4 GB.
    record.frame_size = static_cast<uint32_t>(frame.streamLen > 0 ? frame.streamLen : 0);
    record.frame_sub_type = static_cast<uint32_t>(MapVideoSubType(frame.frameSubType));
    record.frame_encode = static_cast<uint32_t>(frame.frameEncodeType);
    record.deinter_lace = static_cast<uint32_t>(frame.deinterlace);
    record.frame_rate = static_cast<uint32_t>(frame.frameRate);
    record.width = static_cast<uint32_t>(frame.width);
    record.heigth = static_cast<uint32_t>(frame.height);
    record.rate_value = frame.rateValue;
    record.rate_denominator = frame.rateDenominator;
    record.frame_time = static_cast<uint32_t>(frame.timeStamp);
    if (frame.decodeTimeFlag == 1) {
        record.decode_time = static_cast<uint32_t>(frame.decodeTimeStamp);
        record.decode_time_valid = 1;
    }
}

void SinglePiece(const QN_FRAME_INFO& frame, Audio_FrameInfo& list)
{
    list.frame_number = 1;
    list.eachframe_length[0] = frame.streamLen;
}

bool PiecesFit(const QN_FRAME_INFO& frame, const Audio_FrameInfo& list)
{
    if (frame.streamPointer == nullptr || list.frame_number < 0 || list.frame_number > AUDIO_MAX_FRAMES_PER_CALL) {
        return false;
    }
    // The sum is 64-bit so that many large lengths cannot overflow it. With streamLen 320, pieces
    // of 160 and 160 fit, while 160 and 161 do not; bytes left over at the end are accepted. An
    // empty list passes too, so SendSubFrames tests for that itself.
    int64_t sum = 0;
    for (int i = 0; i < list.frame_number; ++i) {
        if (list.eachframe_length[i] <= 0) {
            return false;
        }
        sum += list.eachframe_length[i];
    }
    return sum <= frame.streamLen;
}

void ConfigureG711(CAudioTrans& trans, bool keepMuLaw)
{
    trans.SetParam("audio_encode_G711A", 0);
    trans.SetParam("audio_frequency", 8000);
    trans.SetParam("audio_channels", 1);
    trans.SetParam("audio_depth", 16);
    trans.SetParam("audio_offset", 2);  // not a transcoder key; kept for the setting order
    trans.SetParam("audio_bitrate", 64000);
    if (keepMuLaw) {
        trans.SetParam("audio_encode_G711U", 0);
    }
}

int ManageAudio(CAudioTrans& trans, QN_FRAME_INFO& frame, Audio_FrameInfo& list, bool aLawOnly)
{
    list.frame_number = 0;
    int r = 0;
    const int codec = frame.frameEncodeType;
    // The order of the tests decides the path: codecs 7 and 16 are encoded at any rate, and the
    // pass-through case needs a source rate of exactly 8000. Codec 14 at 16000, or codec 22 at
    // 8000 with aLawOnly, therefore ends in the last branch.
    if (codec == 7 || codec == 16) {
        ConfigureG711(trans, false);
        r = trans.OutEncode(&frame, &list);
    } else if (frame.samplesPerSec == 8000 && (codec == 14 || (codec == 22 && !aLawOnly))) {
        SinglePiece(frame, list);
    } else {
        ConfigureG711(trans, false);
        r = trans.OutDecodeandEncode(&frame, &list);
    }
    // Set only after the branches, because the pass-through test needs the source rate. It is also
    // set when the transcoder failed.
    frame.samplesPerSec = 8000;
    // An empty list makes SendSubFrames answer noneAnswer, so no half-filled list reaches the
    // writer.
    if (r != 0) {
        list.frame_number = 0;
    }
    return r;
}

int SendSubFrames(BL_HANDLE writer, BLFrameInfo& record, QN_FRAME_INFO& frame, const Audio_FrameInfo& list,
                  const SubFrameSend& how, int noneAnswer)
{
    // The whole list is checked before the first send, so one bad length means that no piece goes
    // out.
    if (list.frame_number <= 0 || !PiecesFit(frame, list)) {
        return noneAnswer;
    }
    int answer = noneAnswer;
    int addTime = 0;
    uint8_t* at = frame.streamPointer;
    // One record serves all pieces. A field whose take flag is off keeps the value the caller put
    // in it, for every piece.
    for (int i = 0; i < list.frame_number; ++i) {
        record.frame_pointer = at;
        record.frame_size = static_cast<uint32_t>(list.eachframe_length[i]);
        if (how.takeCodec) {
            record.frame_encode = static_cast<uint32_t>(frame.frameEncodeType);
        }
        if (how.takeRate) {
            record.sample_rate = static_cast<uint32_t>(frame.samplesPerSec);
        }
        if (how.takeLayout) {
            record.channels = static_cast<uint32_t>(frame.channels);
            record.bit_per_sample = static_cast<uint32_t>(frame.bitsPerSample);
        }
        // Comes after takeRate so that the fixed rate wins when both are set.
        if (how.fixedRate8000) {
            record.sample_rate = 8000;
        }
        if (how.channelInfo) {
            record.channel_count = frame.totalChannels;
            record.channel_id = frame.curChannel;
        }
        int64_t codedAt = 0;
        // Without times, or while the channel has no stamp, frame_time stays as the caller set it.
        // Otherwise the transcoder's time for the piece is preferred, with a negative one sent as
        // 0, and the split time is used when there is none.
        if (how.times != nullptr && how.times->GetHaveTimeStampFlag(&frame)) {
            if (how.coded != nullptr && how.coded->PieceTime(i, codedAt)) {
                record.frame_time = static_cast<uint32_t>(codedAt > 0 ? codedAt : 0);
            } else {
                how.times->CalcFrameTime(record, &frame, i, addTime);
            }
        }
        answer = BL_InputFrame(writer, &record);
        at += list.eachframe_length[i];
    }
    return answer;
}

bool WriterCarriesAudio(BL_HANDLE writer, int codec, int rate)
{
    const void* table = nullptr;
    int32_t count = 0;
    if (writer == nullptr || BL_GetPacketCapacity(writer, BL_CAPACITY_AUDIO, &table, &count) != 0 ||
        table == nullptr || count <= 0) {
        return false;
    }
    const BLAudioConstraint* rows = static_cast<const BLAudioConstraint*>(table);
    for (int32_t i = 0; i < count; ++i) {
        // A row with rate 0 accepts every rate. A query with rate 0, as MpegAudioTarget makes,
        // matches only such rows: a row naming 48000 does not answer it.
        if (rows[i].encode_type == static_cast<uint32_t>(codec) &&
            (rows[i].sample_rate == 0 || rows[i].sample_rate == static_cast<uint32_t>(rate))) {
            return true;
        }
    }
    return false;
}

bool CanDeliverAudio(BL_HANDLE writer, int codec, int rate)
{
    return WriterCarriesAudio(writer, codec, rate) && CodecBuilt(EncoderOfCodec(codec));
}

int MpegAudioTarget(BL_HANDLE writer)
{
    if (CanDeliverAudio(writer, 31, 0)) {
        return 31;
    }
    return CanDeliverAudio(writer, 26, 0) ? 26 : 0;
}

int AudioEncodeAnswer(BL_HANDLE writer, int value, bool honoured, bool refuseOthers)
{
    const bool codec = value == 14 || value == 22 || value == 26 || value == 31;
    // Values outside these four never reach the writer's table: 5 gives 11 with refuseOthers and 0
    // without.
    if (!codec) {
        return refuseOthers ? 11 : 0;
    }
    // The G.711 presets are 8000 Hz.
    return honoured && CanDeliverAudio(writer, value, 8000) ? 0 : 2;
}

void FillFrameDescription(const BLOutputInfo* info, VX_FRAME_INFO& desc)
{
    // Cleared first so that a null info, or a frame type other than 1 and 2, leaves the codec
    // details at zero.
    std::memset(&desc, 0, sizeof(desc));
    if (info == nullptr) {
        return;
    }
    desc.nValid = info->valid;
    desc.nFrameType = info->frame_type;
    desc.nFrameSubType = info->frame_subtype;
    desc.pts = info->pts;
    desc.dts = info->dts;
    if (info->frame_type == 1) {
        desc.Info.video.nEncodeType = static_cast<unsigned>(info->u.video.videoencode);
        desc.Info.video.nWidth = static_cast<unsigned>(info->u.video.width);
        desc.Info.video.nHeight = static_cast<unsigned>(info->u.video.height);
        desc.Info.video.nFrameRate = static_cast<unsigned>(info->u.video.framerate);
    } else if (info->frame_type == 2) {
        desc.Info.audio.nEncodeType = static_cast<unsigned>(info->u.audio.audioencode);
        desc.Info.audio.nChannel = static_cast<unsigned>(info->u.audio.channels);
        desc.Info.audio.nSampleRate = static_cast<unsigned>(info->u.audio.samplerate);
        desc.Info.audio.nBitPerSample = static_cast<unsigned>(info->u.audio.sampledepth);
    }
}

int SendAsMpegAudio(CAudioTrans& trans, CCalcuTime& times, BL_HANDLE writer, BLFrameInfo& record,
                    QN_FRAME_INFO& frame, Audio_FrameInfo& list)
{
    // MP2 where the suite encodes it and the writer carries it, else AAC, rather than
    // losing the audio.
    const int target = MpegAudioTarget(writer);
    if (target == 0) {
        return 2;
    }
    trans.SetParam(target == 31 ? "audio_encode_mp2" : "audio_encode_aac", 0);
    const int codec = frame.frameEncodeType;
    const int r = (codec == 7 || codec == 16) ? trans.OutEncode(&frame, &list)
                                              : trans.OutDecodeandEncode(&frame, &list);
    if (r != 0) {
        return r;  // nothing of a failed transcoding is sent
    }
    // Placed after the failure return so that a frame that was not transcoded does not move the
    // time base, and before SendSubFrames, which stamps the pieces from it.
    TakeSourceTime(times, frame);
    SubFrameSend how;
    how.channelInfo = true;
    how.times = &times;
    how.coded = &trans;
    return SendSubFrames(writer, record, frame, list, how, 0);
}

void TakeSourceTime(CCalcuTime& times, const QN_FRAME_INFO& frame)
{
    times.SetHaveTimeStampFlag(&frame);
    if (times.GetHaveTimeStampFlag(&frame)) {
        times.SetNoUseTime(&frame);
    }
}

void FlushMpegAudio(CAudioTrans& trans, CCalcuTime& times, BL_HANDLE writer, bool codedTimes)
{
    // Each call hands out what fits in the encoder's room; a few calls empty it.
    for (int call = 0; call < 16; ++call) {
        QN_FRAME_INFO frame;
        std::memset(&frame, 0, sizeof(frame));
        Audio_FrameInfo list;
        if (trans.Flush(&frame, &list) != 0 || list.frame_number <= 0) {
            return;
        }
        const int32_t last = times.LastTime(&frame);
        // The rate test also guards the division below. With codedTimes the base is left alone, as
        // the transcoder supplies the times.
        if (!codedTimes && times.GetHaveTimeStampFlag(&frame) && last >= 0 && frame.samplesPerSec > 0) {
            // The split time stamps go on from the last one, a frame later.
            const int samples = FrameSamplesOf(EncoderOfCodec(frame.frameEncodeType));
            // The product is widened to 64 bits before multiplying. With last 1000, 1024 samples
            // at 16000 Hz add 64 ms and give 1064; 1024 also stands in when the codec's frame size
            // is not known.
            frame.timeStamp = last + static_cast<int64_t>(samples > 0 ? samples : 1024) * 1000 / frame.samplesPerSec;
            times.SetNoUseTime(&frame);
        }
        BLFrameInfo record;
        ClearRecord(record, BL_FRAME_TYPE_AUDIO);
        SubFrameSend how;
        how.channelInfo = true;
        how.times = &times;
        how.coded = codedTimes ? &trans : nullptr;
        SendSubFrames(writer, record, frame, list, how, 0);
    }
}

uint32_t LocalCalendarSeconds(CLocalClock& clock, const QN_TIME& t, bool noDst)
{
    struct tm parts;
    std::memset(&parts, 0, sizeof(parts));
    // struct tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    parts.tm_year = t.nYear - 1900;
    parts.tm_mon = t.nMonth - 1;
    parts.tm_mday = t.nDay;
    parts.tm_hour = t.nHour;
    parts.tm_min = t.nMinute;
    parts.tm_sec = t.nSecond;
    // A negative tm_isdst asks the conversion to find out whether daylight saving applies; 0
    // states that it does not.
    parts.tm_isdst = noDst ? 0 : -1;
    const time_t s = clock.ToSeconds(parts);
    // Covers both the failure value -1 and times before 1970, which would wrap to large numbers in
    // the unsigned result.
    return s < 0 ? 0 : static_cast<uint32_t>(s);
}

void FillCreateParam(BLCreateParam& param, void* user, BLDataCB_t cb, BLDataCBEx_t cbEx)
{
    std::memset(&param, 0, sizeof(param));
    param.struct_size = sizeof(BLCreateParam);
    param.user = user;
    // The two hooks belong together: blocks come from malloc and have to go back through free, so
    // replace both or neither.
    param.bl_malloc = &PolicyMalloc;
    param.bl_free = &PolicyFree;
    param.bl_datacb = cb;
    param.bl_datacbEx = cbEx;
}

}}  // namespace Kavro::Volmex
