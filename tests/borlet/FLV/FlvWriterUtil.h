// FLV writer test helpers: a sink that records every piece with its position, and the
// elementary streams the writer tests feed.
#ifndef KAVRO_TESTS_FLVWRITERUTIL_H
#define KAVRO_TESTS_FLVWRITERUTIL_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Borlet/Borlet.h"
#include "FlvFixtures.h"
#include "PsFixtures.h"
#include "TestUtil.h"

namespace flvw {

using Bytes = std::vector<uint8_t>;

struct Piece {
    uint64_t pos;
    Bytes bytes;
};

// An in-memory sink: the image of the output and the pieces in the order they came.
class Writer {
public:
    explicit Writer(uint32_t type, BLMalloc_t m = nullptr, BLFree_t f = nullptr) {
        BLCreateParam p;
        std::memset(&p, 0, sizeof p);
        p.struct_size = sizeof p;
        p.user = this;
        p.bl_malloc = m;
        p.bl_free = f;
        p.bl_datacb = &Writer::OnData;
        handle = BL_CreateHandle(type, &p);
    }
    ~Writer() {
        if (handle != nullptr) BL_DestroyHandle(handle);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    int32_t Input(BLFrameInfo f) { return BL_InputFrame(handle, &f); }
    int32_t Tail() { return BL_CreateTailer(handle, nullptr); }
    flvfix::File Walk() const { return flvfix::Walk(image); }
    std::string Save() const {
        const std::string path = testutil::TempPath(".flv");
        testutil::WriteFile(path, image.data(), image.size());
        return path;
    }

    BL_HANDLE handle = nullptr;
    Bytes image;
    std::vector<Piece> pieces;

private:
    static void OnData(BLOutputData* d, void* user) {
        Writer* w = static_cast<Writer*>(user);
        const uint64_t pos = static_cast<uint64_t>(d->offset_pos64);
        const size_t n = static_cast<size_t>(d->data_size);
        w->pieces.push_back({pos, Bytes(d->data_pointer, d->data_pointer + n)});
        if (w->image.size() < pos + n) w->image.resize(pos + n);
        std::memcpy(w->image.data() + pos, d->data_pointer, n);
    }
};

inline BLFrameInfo Record(uint32_t type, const Bytes& data) {
    BLFrameInfo f;
    std::memset(&f, 0, sizeof f);
    f.struct_size = sizeof f;
    f.frame_pointer = const_cast<uint8_t*>(data.data());
    f.frame_size = static_cast<uint32_t>(data.size());
    f.frame_type = type;
    return f;
}

inline BLFrameInfo Video(const psfix::Unit& u, uint32_t encode = 8, uint32_t rate = 25) {
    BLFrameInfo f = Record(BL_FRAME_TYPE_VIDEO, u.data);
    f.frame_sub_type = u.key ? 0 : 1;
    f.frame_encode = encode;
    f.frame_rate = rate;
    f.width = 160;
    f.heigth = 120;
    return f;
}

inline BLFrameInfo Audio(const Bytes& data, uint32_t encode, uint32_t rate, uint32_t channels, uint32_t bits = 16) {
    BLFrameInfo f = Record(BL_FRAME_TYPE_AUDIO, data);
    f.frame_encode = encode;
    f.sample_rate = rate;
    f.channels = channels;
    f.bit_per_sample = bits;
    return f;
}

// The access units of one of the shared elementary streams ("h264", "h265").
inline std::vector<psfix::Unit> Units(const std::string& kind) {
    const std::string path = psfix::MakeEs(kind);
    if (path.empty()) return {};
    return psfix::SplitAnnexB(testutil::ReadFile(path), kind == "h265");
}

// ADTS frames made by ffmpeg at the given rate and channel count.
inline std::vector<psfix::Unit> AdtsFrames(int rate, int channels, double seconds) {
    const std::string path = testutil::TempPath(".aac");
    if (!testutil::Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" +
                          std::to_string(seconds) + " -ac " + std::to_string(channels) +
                          " -c:a aac -b:a 64k -f adts " + path))
        return {};
    return psfix::SplitAdts(testutil::ReadFile(path));
}

// ffmpeg's messages when it reads the file with stream copy, and when it decodes it strictly.
inline std::string CopyMessages(const std::string& path) {
    std::string out;
    testutil::Run("ffmpeg -nostdin -v warning -i '" + path + "' -map 0 -c copy -f null - 2>&1", &out);
    return out;
}
inline std::string StrictDecode(const std::string& path, const std::string& in = "") {
    std::string out;
    const int rc =
        testutil::Run("ffmpeg -nostdin -v error -xerror -err_detect explode " + in + " -i '" + path + "' -f null - 2>&1", &out);
    if (rc != 0 && out.empty()) out = "exit status " + std::to_string(rc);
    return out;
}

}  // namespace flvw

#endif
