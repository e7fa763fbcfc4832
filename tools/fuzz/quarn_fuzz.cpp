// Fuzz target for the demuxer's stream path: the input chooses a stream type (or
// detection), an optional key and the piece sizes, and is pushed through QN_ParseData;
// every queued frame is taken and the bytes behind its pointers are read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Quarn/Quarn.h"

namespace {

// Detection (0) and every stream type the factory serves.
const int kTypes[] = {0,
                      QN_STREAM_TYPE_MPEG4,     QN_STREAM_TYPE_PS,        QN_STREAM_TYPE_KVSTD,
                      QN_STREAM_TYPE_TS,        QN_STREAM_TYPE_AVI,       QN_STREAM_TYPE_WAV,
                      QN_STREAM_TYPE_FLV,       QN_STREAM_TYPE_RAW_MPEG4, QN_STREAM_TYPE_RAW_H264,
                      QN_STREAM_TYPE_RAW_H265,  QN_STREAM_TYPE_RAW_MPEG2, QN_STREAM_TYPE_RAW_SVAC,
                      QN_STREAM_TYPE_KVPS,      QN_STREAM_TYPE_RAW_AUDIO, QN_STREAM_TYPE_AAC_ADTS,
                      QN_STREAM_TYPE_RAW_MJPEG};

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const uint8_t pieceSeed = data[1];
    data += 2;
    size -= 2;
    const int type = kTypes[mode % (sizeof(kTypes) / sizeof(kTypes[0]))];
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
