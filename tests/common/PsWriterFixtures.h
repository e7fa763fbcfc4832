// Drives a PS writer through the muxer interface and keeps every piece it hands out.
#ifndef KAVRO_TESTS_PSWRITERFIXTURES_H
#define KAVRO_TESTS_PSWRITERFIXTURES_H

#include <cstring>
#include <string>
#include <vector>

#include "Borlet/Borlet.h"
#include "PsFixtures.h"
#include "TestUtil.h"

namespace pswriter {

using psfix::Bytes;

struct Piece {
    Bytes bytes;
    BLOutputInfo info;
    // Offset the muxer gave for this piece, kept as reported even when it does not match the
    // running total.
    int64_t pos = 0;
};

class Writer {
public:
    // The members are initialised before this body runs, so OnData could already store a piece
    // during creation. A failed creation leaves handle null.
    explicit Writer(uint32_t type, bool backPlay = false) {
        BLCreateParam p;
        std::memset(&p, 0, sizeof p);
        p.struct_size = sizeof p;
        p.user = this;
        p.bl_datacbEx = &Writer::OnData;
        handle = BL_CreateHandle(type, &p);
        // The length 10 is the nine characters of the name plus its terminating zero.
        if (backPlay && handle != nullptr) BL_SetParam(handle, 0, "back_play", 10);
    }
    ~Writer() {
        if (handle != nullptr) BL_DestroyHandle(handle);
    }
    // The muxer holds this object's address as its user pointer, and the destructor frees the
    // handle, so a copy would break both.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    int32_t Input(BLFrameInfo& f) { return BL_InputFrame(handle, &f); }

    // Joins the pieces in the order they arrived, not by pos; the two agree while positionsOk is
    // true.
    Bytes All() const {
        Bytes out;
        for (const Piece& p : pieces) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
        return out;
    }

    BL_HANDLE handle = nullptr;
    std::vector<Piece> pieces;
    // Once false it stays false, so one check after the last frame covers the whole run.
    bool positionsOk = true;
    int64_t total = 0;

private:
    static void OnData(BLOutputData* d, BLOutputInfo* info, void* user) {
        Writer* w = static_cast<Writer*>(user);
        Piece p;
        // Copies the bytes, so a piece does not depend on the muxer's buffer after the callback
        // returns.
        p.bytes.assign(d->data_pointer, d->data_pointer + d->data_size);
        if (info != nullptr) p.info = *info;
        p.pos = d->offset_pos64;
        // Output must be purely sequential: after pieces of 100 and 50 bytes, the next has to
        // report offset 150.
        if (d->offset_type != 0 || d->offset_pos64 != w->total) w->positionsOk = false;
        w->total += d->data_size;
        w->pieces.push_back(p);
    }
};

// A frame of the given type over data, every other field zero.
inline BLFrameInfo Frame(const Bytes& data, uint32_t type, uint32_t encode, uint32_t time) {
    BLFrameInfo f;
    std::memset(&f, 0, sizeof f);
    f.struct_size = sizeof f;
    // Points into data without copying, so data must outlive the frame's use and must not be
    // resized meanwhile.
    f.frame_pointer = const_cast<uint8_t*>(data.data());
    f.frame_size = static_cast<uint32_t>(data.size());
    f.frame_type = type;
    f.frame_encode = encode;
    f.frame_time = time;
    return f;
}

// The default rate and size match the video that MakeEs generates.
inline BLFrameInfo Video(const Bytes& data, uint32_t sub, uint32_t encode, uint32_t time, uint32_t seq,
                         uint32_t rate = 25, uint32_t width = 160, uint32_t height = 120) {
    BLFrameInfo f = Frame(data, BL_FRAME_TYPE_VIDEO, encode, time);
    f.frame_sub_type = sub;
    f.frame_seq = seq;
    f.frame_rate = rate;
    f.width = width;
    f.heigth = height;
    return f;
}

// The sample rate has no default because the generated streams differ: 48000 for aac and mp2, 8000
// for alaw.
inline BLFrameInfo Audio(const Bytes& data, uint32_t encode, uint32_t time, uint32_t rate, uint32_t channels = 1,
                         uint32_t bits = 16) {
    BLFrameInfo f = Frame(data, BL_FRAME_TYPE_AUDIO, encode, time);
    f.sample_rate = rate;
    f.channels = channels;
    f.bit_per_sample = bits;
    return f;
}

// The access units of a generated elementary stream ("h264", "h265", "mpeg2"); empty
// when it cannot be made.
inline std::vector<psfix::Unit> LoadVideo(const std::string& kind) {
    const std::string path = psfix::MakeEs(kind);
    if (path.empty()) return {};
    const Bytes es = testutil::ReadFile(path);
    return kind == "mpeg2" ? psfix::SplitMpeg2(es) : psfix::SplitAnnexB(es, kind == "h265");
}

// The frames of a generated audio stream ("aac", "mp2", else 40 ms pieces of 8 kHz G.711).
inline std::vector<psfix::Unit> LoadAudio(const std::string& kind) {
    const std::string path = psfix::MakeEs(kind);
    if (path.empty()) return {};
    const Bytes es = testutil::ReadFile(path);
    if (kind == "aac") return psfix::SplitAdts(es);
    if (kind == "mp2") return psfix::SplitMpegAudio(es);
    // At one byte per sample, 320 bytes are 40 ms, so two seconds or 16000 bytes give 50 pieces.
    return psfix::SplitFixed(es, 320);
}

}  // namespace pswriter

#endif
