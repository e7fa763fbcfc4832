// Fuzz target for the demuxer's stream path: a mode byte (0x10 a key, 0x20 one piece), a
// stream type byte (0 detection) and a piece seed choose an optional key and the piece sizes
// (for an MP4 pushed in pieces, those its piece heads give); the rest is pushed through
// QN_ParseData;
// every queued frame is taken and the bytes behind its pointers are read. With the mode's
// top bits 01 the input is RTP: four bytes set up the reader's parameter block and the rest
// are packets behind 2-byte big-endian lengths (as rtpstreampay frames them), one per call.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "Quarn/Quarn.h"

namespace {

// Detection (0) and every stream type the factory serves.
const int kTypes[] = {
    0,
    QN_STREAM_TYPE_MPEG4,
    QN_STREAM_TYPE_PS,
    QN_STREAM_TYPE_KVSTD,
    QN_STREAM_TYPE_TS,
    QN_STREAM_TYPE_AVI,
    QN_STREAM_TYPE_WAV,
    QN_STREAM_TYPE_FLV,
    QN_STREAM_TYPE_RAW_MPEG4,
    QN_STREAM_TYPE_RAW_H264,
    QN_STREAM_TYPE_RAW_H265,
    QN_STREAM_TYPE_RAW_MPEG2,
    QN_STREAM_TYPE_RAW_SVAC,
    QN_STREAM_TYPE_KVPS,
    QN_STREAM_TYPE_RAW_AUDIO,
    QN_STREAM_TYPE_AAC_ADTS,
    QN_STREAM_TYPE_RAW_MJPEG,
    QN_STREAM_TYPE_HUANGHE,
    QN_STREAM_TYPE_LANGCHI,
    QN_STREAM_TYPE_TDWY,
    QN_STREAM_TYPE_LVFF,
    QN_STREAM_TYPE_H3C,
    QN_STREAM_TYPE_MDVRX,
    QN_STREAM_TYPE_PU8000,
    QN_STREAM_TYPE_DVR,
    QN_STREAM_TYPE_ZWSJ,
    QN_STREAM_TYPE_SANLI,
    QN_STREAM_TYPE_XGZT,
    QN_STREAM_TYPE_LX,
    QN_STREAM_TYPE_IFV,
    QN_STREAM_TYPE_HIK_PRIVATE,
    QN_STREAM_TYPE_HENGYI,
    QN_STREAM_TYPE_DALI,
    QN_STREAM_TYPE_DONGYANG,
    QN_STREAM_TYPE_CREARO,
    QN_STREAM_TYPE_HBStreamV30,
    QN_STREAM_TYPE_OLD,
    QN_STREAM_TYPE_MP4VOD,
    QN_STREAM_TYPE_HIK_PS,
    QN_STREAM_TYPE_QMAV,
    QN_STREAM_TYPE_STAR,
    QN_STREAM_TYPE_SSAV,
    QN_STREAM_TYPE_KAER,
    QN_STREAM_TYPE_LIYUAN,
    QN_STREAM_TYPE_STAR_EX,
};

// A byte naming a listed stream type is that type; any other byte picks one by its place,
// so that seeds keep their type whatever is added to the list.
int TypeOf(uint8_t b)
{
    for (int t : kTypes) {
        if (t == b) return t;
    }
    return kTypes[b % (sizeof(kTypes) / sizeof(kTypes[0]))];
}

volatile unsigned g_sink;

void Touch(const uint8_t* p, int n)
{
    unsigned sum = 0;
    if (p != nullptr && n > 0) {
        for (int i = 0; i < n; ++i) sum += p[i];
    }
    g_sink = g_sink + sum;
}

void TakeAll(void* h)
{
    for (int guard = 0; guard < 100000; ++guard) {
        QN_FRAME_INFO f;
        std::memset(&f, 0, sizeof(f));
        if (QN_GetOneFrame(h, &f) != 0) return;
        Touch(f.streamPointer, f.streamLen);
        Touch(f.framePointer, f.frameLen);
        Touch(f.osdExtDataPtr, f.osdExtDataLen);
        Touch(f.digtalSignatureEncdecDataPtr, f.digtalSignatureEncdeclen);
        Touch(f.svacEncryptKeyData, f.svacEncryptKeyLen);
    }
}

// Four bytes: the codecs (low nibble video, high nibble audio), flags (bit 0 discard,
// bits 4-6 the sample rate), the video and the audio payload type.
QN_RTP_PARSER_PARAM RtpBlock(const uint8_t* c)
{
    static const uint32_t video[] = {QN_ENCODE_VIDEO_STD_H264, QN_ENCODE_VIDEO_KV_H265, QN_ENCODE_VIDEO_MPEG2};
    static const uint32_t audio[] = {QN_ENCODE_AUDIO_AAC, QN_ENCODE_AUDIO_G711A, QN_ENCODE_AUDIO_MP2,
                                     QN_ENCODE_AUDIO_G711U, QN_ENCODE_AUDIO_PCM16};
    static const uint32_t rates[] = {8000, 16000, 24000, 44100, 48000, 11025, 0, 90000};
    QN_RTP_PARSER_PARAM b;
    std::memset(&b, 0, sizeof(b));
    b.struct_size = sizeof(b);
    b.encode_type = video[(c[0] & 0x0F) % 3];
    b.audio_encode_type = audio[(c[0] >> 4) % 5];
    b.discard_flag = c[1] & 1;
    b.audio_sample_rate = rates[(c[1] >> 4) & 7];
    b.audio_channels = 1 + ((c[1] >> 1) & 1);
    b.channel_count = 2;
    b.channel_id = 1;
    b.payload_type = c[2] & 0x7F;
    b.audio_payload_type = c[3] & 0x7F;
    return b;
}

int FuzzRtp(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    const QN_RTP_PARSER_PARAM block = RtpBlock(data);
    data += 4;
    size -= 4;
    void* h = QN_CreateQuarnEx(QN_STREAM_TYPE_RTP, 1 << 20);
    if (h == nullptr) return 0;
    QN_SetParam(h, QN_PARAM_RTPTYPE_PARSER, &block, sizeof(block));
    size_t at = 0;
    while (size - at >= 2) {
        const size_t n = std::min<size_t>((size_t{data[at]} << 8) | data[at + 1], size - at - 2);
        at += 2;
        if (n == 0) {
            // An empty packet sets the block again, as a conversion does on every option.
            QN_SetParam(h, QN_PARAM_RTPTYPE_PARSER, &block, sizeof(block));
            continue;
        }
        std::vector<uint8_t> packet(data + at, data + at + n);
        at += n;
        QN_ParseData(h, packet.data(), static_cast<int>(packet.size()));
        TakeAll(h);
    }
    if (QN_FlushBuffer(h) == 0) TakeAll(h);
    QN_Destroy(h);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    if ((mode & 0xC0) == 0x40) return FuzzRtp(data + 2, size - 2);
    if (size < 3) return 0;
    const int type = TypeOf(data[1]);
    const uint8_t pieceSeed = data[2];
    data += 3;
    size -= 3;
    void* h = type == 0 ? QN_CreateQuarn(1 << 20) : QN_CreateQuarnEx(type, 1 << 20);
    if (h == nullptr) return 0;
    if (mode & 0x10) {
        unsigned char key[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                                 0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
        QN_StreamEncryptKey(h, 1, key, sizeof(key));
    }
    // Piece sizes from a small generator seeded by the input.
    unsigned state = pieceSeed * 2654435761u + 1;
    size_t at = 0;
    while (at < size) {
        state = state * 1103515245u + 12345u;
        size_t n = (mode & 0x20) ? size - at : 1 + (state >> 16) % 512;
        if (type == QN_STREAM_TYPE_MP4VOD && !(mode & 0x20) && size - at >= 8) {
            // An MP4 pushed in pieces takes one piece per call: cut where its head says.
            const size_t len = size_t{data[at + 4]} | size_t{data[at + 5]} << 8 | size_t{data[at + 6]} << 16 |
                               size_t{data[at + 7]} << 24;
            if (len >= 20) n = len;
        }
        if (n > size - at) n = size - at;
        // Writable, as the caller's bytes are; gone once its frames are taken.
        std::vector<uint8_t> piece(data + at, data + at + n);
        at += n;
        QN_ParseData(h, piece.data(), static_cast<int>(piece.size()));
        TakeAll(h);
        int streamType = 0;
        QN_GetStreamType(h, &streamType);
    }
    if (QN_FlushBuffer(h) == 0) TakeAll(h);
    QN_Destroy(h);
    return 0;
}
