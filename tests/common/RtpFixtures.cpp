/*
 * Records what ffmpeg sends over loopback UDP and lists the packets of reference files, so that
 * tests can compare the two. Record goes through RecordOnce, where a reader thread collects
 * datagrams while the calling thread waits for ffmpeg; gaps are counted once that thread is
 * joined. RefPackets instead parses framecrc text into times, sizes and checksums, which Ms and
 * Adler32 let a test match against its own data. The other helpers reshape bytes and keep no state
 * between calls.
 */
#include "RtpFixtures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "TestUtil.h"

namespace rtpfix {

namespace {

// Owns one UDP socket: the destructor closes it, also when Open gave up halfway, so a copy would
// close the same descriptor twice.
struct Receiver {
    int fd = -1;
    int port = 0;

    bool Open()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) return false;
        int size = 8 << 20;
        // The forced size may pass the system limit but needs privilege; without it the plain
        // option is used, which the kernel caps at that limit.
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        sockaddr_in a;
        std::memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free one, so parallel runs don't collide; getsockname then
        // tells which it was.
        a.sin_port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return false;
        socklen_t n = sizeof(a);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return false;
        port = ntohs(a.sin_port);
        return true;
    }
    ~Receiver()
    {
        if (fd >= 0) close(fd);
    }
};

std::string Replace(std::string s, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the pattern
    // itself, as in Record, is not replaced again without end.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

int Lost(const std::vector<Packet>& packets)
{
    int lost = 0;
    for (size_t i = 1; i < packets.size(); ++i) {
        // The 16-bit cast makes the wrap from 65535 to 0 a step of 1. A jump from 10 to 13 is a
        // step of 3 and adds 2; a repeated number adds 1, so duplicates also count as damage.
        const uint16_t step = static_cast<uint16_t>(packets[i].Seq() - packets[i - 1].Seq());
        if (step != 1) lost += step == 0 ? 1 : step - 1;
    }
    return lost;
}

Capture RecordOnce(const std::string& args)
{
    Capture cap;
    Receiver rx[2];
    if (!rx[0].Open() || !rx[1].Open()) return cap;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::vector<uint8_t> buf(65536);
        pollfd fds[2] = {{rx[0].fd, POLLIN, 0}, {rx[1].fd, POLLIN, 0}};
        for (;;) {
            const int ready = poll(fds, 2, 100);
            if (ready <= 0) {
                // The stop flag is looked at when a poll of 100 ms brings nothing, so datagrams
                // still queued when ffmpeg exits are read first.
                if (stop) return;
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if ((fds[i].revents & POLLIN) == 0) continue;
                const ssize_t n = recv(rx[i].fd, buf.data(), buf.size(), 0);
                if (n > 0) cap.packets.push_back(Packet{i, std::vector<uint8_t>(buf.begin(), buf.begin() + n)});
            }
        }
    });
    std::string a = Replace(args, "{V}", "rtp://127.0.0.1:" + std::to_string(rx[0].port));
    a = Replace(a, "{A}", "rtp://127.0.0.1:" + std::to_string(rx[1].port));
    cap.ran = testutil::Run("ffmpeg -nostdin -hide_banner -v error -y " + a + " </dev/null") == 0;
    stop = true;
    // The reader appends to cap.packets without a lock; joining it here is what makes the list
    // readable below.
    reader.join();
    // Counted per receiver, since each RTP stream numbers its packets on its own.
    cap.lost = Lost(cap.On(0)) + Lost(cap.On(1));
    return cap;
}

}  // namespace

std::vector<Packet> Capture::On(int port) const
{
    std::vector<Packet> out;
    for (const Packet& p : packets)
        if (p.port == port) out.push_back(p);
    return out;
}

int Capture::PayloadType(int port) const
{
    for (const Packet& p : packets)
        if (p.port == port) return p.Pt();
    return -1;
}

Capture Record(const std::string& args)
{
    Capture cap = RecordOnce(args);
    // The space put in front lets the pattern match when args begin with "-i". The second capture
    // replaces the first even if it lost packets too, so callers still need to look at lost.
    if (cap.ran && cap.lost > 0) cap = RecordOnce(Replace(" " + args, " -i ", " -readrate 8 -i "));
    return cap;
}

std::vector<uint8_t> Framed(const std::vector<Packet>& packets)
{
    std::vector<uint8_t> out;
    for (const Packet& p : packets) {
        const uint32_t n = static_cast<uint32_t>(p.bytes.size());
        const uint8_t len[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        out.insert(out.end(), len, len + 4);
        out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    }
    return out;
}

QN_RTP_PARSER_PARAM Block(int videoPt, int videoCodec, int audioPt, int audioCodec, int rate, int channels)
{
    QN_RTP_PARSER_PARAM b;
    std::memset(&b, 0, sizeof(b));
    // Set after the memset, which would otherwise clear it; fields not assigned below stay 0.
    b.struct_size = sizeof(b);
    b.payload_type = static_cast<uint32_t>(videoPt);
    b.encode_type = static_cast<uint32_t>(videoCodec);
    b.audio_payload_type = static_cast<uint32_t>(audioPt);
    b.audio_encode_type = static_cast<uint32_t>(audioCodec);
    b.audio_sample_rate = static_cast<uint32_t>(rate);
    b.audio_channels = static_cast<uint32_t>(channels);
    return b;
}

uint32_t Adler32(const uint8_t* data, size_t size)
{
    uint32_t a = 0, b = 0;  // framecrc starts from 0, not from the usual 1
    for (size_t i = 0; i < size; ++i) {
        // Reducing at each byte keeps both sums below 65521, so each fits its 16-bit half. Bytes
        // 1, 2 give a = 3 and b = 4, hence 0x00040003.
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

long long RefStream::Ms(size_t i) const
{
    const long long d = (packets[i].pts - packets[0].pts) * 1000 * tbNum;
    // C++ division truncates toward zero, so negative times are rounded by hand. With a time base
    // of 1/90000, a difference of 3003 gives 33 and one of -3003 gives -34.
    return d >= 0 ? d / tbDen : -((-d + tbDen - 1) / tbDen);
}

RefStream RefPackets(const std::string& path, const std::string& map, const std::string& bsf)
{
    RefStream ref;
    std::string out;
    testutil::Run("ffmpeg -nostdin -v error -i '" + path + "' -map " + map + " -c copy " +
                      (bsf.empty() ? "" : "-bsf " + bsf + " ") + "-f framecrc - 2>/dev/null",
                  &out);
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.rfind("#tb 0:", 0) == 0) {
            std::sscanf(line.c_str(), "#tb 0: %lld/%lld", &ref.tbNum, &ref.tbDen);
            continue;
        }
        // Header lines other than the time base of stream 0 carry nothing needed here.
        if (line.empty() || line[0] == '#') continue;
        int index = -1;
        long long dts = 0, pts = 0, duration = 0, size = 0;
        unsigned adler = 0;
        // framecrc lists dts before pts. A line that doesn't yield all six fields, or belongs to
        // another stream, is dropped silently.
        if (std::sscanf(line.c_str(), "%d, %lld, %lld, %lld, %lld, 0x%x", &index, &dts, &pts, &duration, &size,
                        &adler) == 6 &&
            index == 0) {
            ref.packets.push_back(RefPacket{pts, size, adler});
        }
    }
    return ref;
}

std::vector<std::vector<uint8_t>> NalUnits(const std::vector<uint8_t>& s)
{
    std::vector<std::vector<uint8_t>> units;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        // The next unit's start code takes 3 bytes; stripping zeros then also removes the extra
        // zero of a 4-byte code. In 00 00 00 01 65 88 00 00 00 01 41 the starts are 4 and 10, the
        // first end goes from 7 to 6, and the unit is 65 88.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        while (end > starts[k] && s[end - 1] == 0) --end;
        units.emplace_back(s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(end));
    }
    return units;
}

}  // namespace rtpfix
