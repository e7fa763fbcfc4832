// Muxer test helpers shared by the writer suites: a sink that places every piece the
// writer gives at its position (in memory, or sparsely in a file where only small pieces
// and the heads of large ones are stored), big-endian readers, frame records and the NAL units of
// an Annex B stream.
#ifndef KAVRO_TESTS_COMMON_WRITERSINK_H
#define KAVRO_TESTS_COMMON_WRITERSINK_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Borlet/Borlet.h"

namespace blfix {

using Bytes = std::vector<uint8_t>;

inline uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint64_t Be64(const uint8_t* p) { return (uint64_t(Be32(p)) << 32) | Be32(p + 4); }

// Receives the writer's pieces. Pieces up to `keepLimit` bytes are kept with their bytes;
// larger ones only as (position, size) and their first `headKeep` bytes. With a file path
// every kept piece (and head) is also written there at its position and the file is
// extended to the end of the largest one, so the rest of big pieces become holes of zeros.
class Sink {
public:
    explicit Sink(uint32_t type, size_t keepLimit = SIZE_MAX, const std::string& file = "", size_t headKeep = 0)
        : m_keep(keepLimit), m_head(headKeep) {
        if (!file.empty()) m_fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        BLCreateParam p;
        std::memset(&p, 0, sizeof p);
        p.struct_size = sizeof p;
        p.user = this;
        p.bl_datacb = &Sink::OnData;
        handle = BL_CreateHandle(type, &p);
    }
    ~Sink() {
        if (handle != nullptr) BL_DestroyHandle(handle);
        if (m_fd >= 0) ::close(m_fd);
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    int32_t Header(uint32_t reserve) {
        BLHeaderInfo h;
        std::memset(&h, 0, sizeof h);
        h.struct_size = sizeof h;
        h.pre_header_len = reserve;
        return BL_CreateHeader(handle, &h);
    }
    int32_t Input(BLFrameInfo& f) { return BL_InputFrame(handle, &f); }
    int32_t Tail() { return BL_CreateTailer(handle, nullptr); }

    // The image of the output so far (in-memory sinks).
    const Bytes& Image() const { return image; }
    // Bytes of kept pieces covering [pos, pos + n), empty when they are not all kept.
    Bytes At(uint64_t pos, size_t n) const {
        Bytes out(n);
        for (size_t i = 0; i < n;) {
            auto it = m_kept.upper_bound(pos + i);
            if (it == m_kept.begin()) return {};
            --it;
            const uint64_t off = pos + i - it->first;
            if (off >= it->second.size()) return {};
            const size_t take = std::min(n - i, static_cast<size_t>(it->second.size() - off));
            std::memcpy(out.data() + i, it->second.data() + off, take);
            i += take;
        }
        return out;
    }

    BL_HANDLE handle = nullptr;
    Bytes image;  // every piece, when keepLimit is not set
    uint64_t end = 0;
    size_t pieces = 0;
    bool originOk = true;  // every piece at an absolute position, with matching 32-bit form
    std::vector<std::pair<uint64_t, uint32_t>> big;  // pieces not kept

private:
    static void OnData(BLOutputData* d, void* user) {
        Sink* s = static_cast<Sink*>(user);
        ++s->pieces;
        const uint64_t pos = static_cast<uint64_t>(d->offset_pos64);
        const size_t n = static_cast<size_t>(d->data_size);
        if (d->struct_size != sizeof(BLOutputData) || d->offset_type != 0 ||
            d->offset_pos != static_cast<uint32_t>(pos))
            s->originOk = false;
        if (pos + n > s->end) s->end = pos + n;
        if (s->m_keep == SIZE_MAX) {
            if (s->image.size() < pos + n) s->image.resize(pos + n);
            std::memcpy(s->image.data() + pos, d->data_pointer, n);
        }
        if (n <= s->m_keep) {
            s->m_kept[pos] = Bytes(d->data_pointer, d->data_pointer + n);
            if (s->m_fd >= 0) (void)!::pwrite(s->m_fd, d->data_pointer, n, static_cast<off_t>(pos));
        } else {
            s->big.emplace_back(pos, static_cast<uint32_t>(n));
            const size_t head = std::min(n, s->m_head);
            if (head != 0) s->m_kept[pos] = Bytes(d->data_pointer, d->data_pointer + head);
            if (s->m_fd >= 0) {
                if (head != 0) (void)!::pwrite(s->m_fd, d->data_pointer, head, static_cast<off_t>(pos));
                struct stat st;
                if (::fstat(s->m_fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < s->end)
                    (void)!::ftruncate(s->m_fd, static_cast<off_t>(s->end));
            }
        }
    }

    size_t m_keep;
    size_t m_head;
    int m_fd = -1;
    std::map<uint64_t, Bytes> m_kept;
};

inline BLFrameInfo Frame(uint32_t type, const Bytes& data) {
    BLFrameInfo f;
    std::memset(&f, 0, sizeof f);
    f.struct_size = sizeof f;
    f.frame_pointer = const_cast<uint8_t*>(data.data());
    f.frame_size = static_cast<uint32_t>(data.size());
    f.frame_type = type;
    return f;
}

inline BLFrameInfo Video(const Bytes& data, uint32_t sub, uint32_t encode, uint32_t time, uint32_t rate = 25,
                         uint32_t width = 160, uint32_t height = 120) {
    BLFrameInfo f = Frame(BL_FRAME_TYPE_VIDEO, data);
    f.frame_sub_type = sub;
    f.frame_encode = encode;
    f.frame_time = time;
    f.frame_rate = rate;
    f.width = width;
    f.heigth = height;
    return f;
}

inline BLFrameInfo Audio(const Bytes& data, uint32_t encode, uint32_t time, uint32_t rate, uint32_t channels = 1,
                         uint32_t bits = 16) {
    BLFrameInfo f = Frame(BL_FRAME_TYPE_AUDIO, data);
    f.frame_encode = encode;
    f.frame_time = time;
    f.sample_rate = rate;
    f.channels = channels;
    f.bit_per_sample = bits;
    return f;
}

// NAL units of an Annex B stream (without start codes), in order.
inline std::vector<Bytes> NalUnits(const Bytes& es) {
    std::vector<Bytes> out;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) starts.push_back(i + 3);
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : es.size();
        while (end > starts[k] && es[end - 1] == 0) --end;  // leading zero of the next code
        out.emplace_back(es.begin() + starts[k], es.begin() + end);
    }
    return out;
}

}  // namespace blfix

#endif
