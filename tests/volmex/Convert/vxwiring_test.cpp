// The converter factory and the open wiring, the option routing, the tail steps and the
// KAV pass-through, seen from a recording stand-in converter registered for every family
// (the real converters, where they exist, are put back afterwards).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "KavFixtures.h"
#include "TestUtil.h"
#include "VolmexManager/Convert.h"
#include "VolmexManager/IVolmex.h"
#include "VolmexManager/VolmexManager.h"
#include "VxTestUtil.h"

using Kavro::Volmex::CConvert;
using Kavro::Volmex::IVolmex;
using Kavro::Volmex::VXConverterMaker;
using vxtest::Bytes;

namespace {

// Shared memory between the stub converter and the tests. A test opens a handle through the VX_
// calls, the library builds a CStubVolmex, and the stub writes what it was asked into g_rec, where
// the test compares it with a table of expected calls. Calls are kept as plain text in arrival
// order, so one vector comparison checks names, arguments and sequence together. SetUp empties the
// record before a test, and a test that loops over cases clears calls itself between them.
struct Record {
    std::vector<std::string> calls;
    // The payload is stored beside the frame info because the copied streamPointer still points
    // into the sender's buffer, which may be reused after Volmex returns. Checks on content should
    // read the Bytes, not the pointer.
    std::vector<std::pair<QN_FRAME_INFO, Bytes>> frames;
    const void* path = nullptr;  // the path given to VX_OpenFile
    // What the stub's SetParam returns, so that a test can see whether a converter's answer
    // travels back to the caller of VX_SetParam.
    int setParamAnswer = 0;
    std::string json;
};
Record g_rec;

class CStubVolmex : public IVolmex {
public:
    CStubVolmex(int nVXType, int nMuxType) : m_nType(nVXType), m_nMux(nMuxType) {}
    // Copies the payload before returning; a null pointer or a length of zero or less gives an
    // empty payload, but the frame is still recorded. Nothing is sent on to a callback, so a
    // packet that reaches Packets did not come from the converter.
    int Volmex(void*, int&, QN_FRAME_INFO* f) override
    {
        Bytes payload;
        if (f->streamPointer != nullptr && f->streamLen > 0) {
            payload.assign(f->streamPointer, f->streamPointer + f->streamLen);
        }
        g_rec.frames.emplace_back(*f, payload);
        return 0;
    }
    int TypeID() override
    {
        const int t = m_nType;
        // Types 10, 17, 18 and 19 report themselves as 3, as type 3 does, and other types report
        // their own number: 17 gives 3, while 4 gives 4.
        return (t == 3 || t == 10 || t == 17 || t == 18 || t == 19) ? 3 : t;
    }
    int CreateContxt(void* ctx, int nParam) override
    {
        std::string what = "null";
        // Compares addresses, not text: the word "path" is logged only if the very pointer the
        // test handed to VX_OpenFile arrives here.
        if (ctx != nullptr && ctx == g_rec.path) {
            what = "path";
        } else if (ctx != nullptr) {
            // A context that is neither null nor the path is read as the CConvert of the open
            // handle. Its pVolmexObj must already be this stub for the log to say "record", so the
            // check also fixes the order: the converter is stored in the record before
            // CreateContxt is called.
            what = static_cast<CConvert*>(ctx)->pVolmexObj == this ? "record" : "other";
        }
        Log("CreateContxt " + what + " " + std::to_string(nParam));
        return 0;
    }
    int SetFileCallBack(pfVXPacketsCallbackEx cb, void*) override
    {
        Log(cb != nullptr ? "SetFileCallBack cb" : "SetFileCallBack null");
        return 0;
    }
    void SetPacketsCallBack(pfVXPacketsCallback cb, void*) override
    {
        Log(cb != nullptr ? "SetPacketsCallBack cb" : "SetPacketsCallBack null");
    }
    int SetParam(const char* key, long value) override
    {
        Log(std::string("SetParam ") + key + " " + std::to_string(value));
        return g_rec.setParamAnswer;
    }
    int EndInput() override
    {
        Log("EndInput");
        return 0;
    }
    int GetBackup(BLOutputData* out) override
    {
        // Static, because the caller reads the bytes through data_pointer after this call has
        // returned.
        static uint8_t head[4] = {1, 2, 3, 4};
        out->struct_size = 32;
        out->data_pointer = head;
        out->data_size = 4;
        out->offset_type = 0;
        out->offset_pos = 9;
        out->offset_pos64 = 9;
        return 4;  // a positive answer (a size) counts as success
    }
    int SetConvertMode(long mode) override
    {
        Log("SetConvertMode " + std::to_string(mode));
        return 0;
    }
    int SetConvertRateResetEnable(long value) override
    {
        Log("SetConvertRateResetEnable " + std::to_string(value));
        return 0;
    }
    int SetJasonData(const char* text, int length) override
    {
        // Takes exactly length bytes and does not look for a terminator, so the stored text shows
        // how much the library decided to pass on.
        g_rec.json.assign(text, static_cast<size_t>(length));
        return 0;
    }
    bool GetJasonData(const char*& text, int& length) override
    {
        // The pointer leads into g_rec.json and stays good only until that string is changed. The
        // result is false when no text was set.
        text = g_rec.json.data();
        length = static_cast<int>(g_rec.json.size());
        return !g_rec.json.empty();
    }

private:
    void Log(const std::string& s) { g_rec.calls.push_back(s); }
    int m_nType;
    int m_nMux;
};

IVolmex* MakeStub(int nVXType, int nMuxType)
{
    // Yields null instead of throwing when memory runs out.
    return new (std::nothrow) CStubVolmex(nVXType, nMuxType);
}

// Every family answers with the stand-in for the life of a test.
class Wiring : public testing::Test {
protected:
    void SetUp() override
    {
        g_rec = Record();
        for (int f = 0; f < Kavro::Volmex::VX_FAMILY_COUNT; ++f) {
            // Registering returns the maker that was there before, which is kept so that TearDown
            // can restore it.
            m_saved[f] = Kavro::Volmex::RegisterConverterMaker(f, &MakeStub);
        }
    }
    void TearDown() override
    {
        // The makers are global to the process, so leaving the stub registered would change later
        // tests. gtest runs TearDown even when an ASSERT has ended the test body early.
        for (int f = 0; f < Kavro::Volmex::VX_FAMILY_COUNT; ++f) {
            Kavro::Volmex::RegisterConverterMaker(f, m_saved[f]);
        }
    }
    VXConverterMaker m_saved[Kavro::Volmex::VX_FAMILY_COUNT] = {};
};

// Filled by both packet callbacks. The fixture does not reset it, so a test that reads it has to
// clear it first.
std::vector<Bytes> g_packets;
void Packets(unsigned char* data, int length, void*)
{
    g_packets.emplace_back(data, data + length);
}
void PacketsEx(unsigned char* data, int length, int64_t, int64_t, void*)
{
    g_packets.emplace_back(data, data + length);
}
// Does nothing with the frame; the tests only need a frame callback that is not null.
void Frames(VX_FRAME_INFO*, unsigned char*, int, void*) {}

std::set<int> Targets(std::initializer_list<int> l)
{
    return std::set<int>(l);
}

}  // namespace

TEST_F(Wiring, EachOpenAcceptsTheTargetsItConnectsToASink)
{
    const std::string path = testutil::TempPath(".out");
    enum { kOpen, kOpenNoCallback, kProcBoth, kProcFramesOnly, kProcPositionedOnly, kFile };
    struct Row {
        int kind;
        const char* name;
        std::set<int> accepted;
    };
    // The three VX_OpenProc rows fit together: the set for both callbacks is the union of the two
    // single ones. Target 25 needs the frame callback, target 3 needs the positioned one, and
    // target 0 is content with either. VX_OpenFile takes the same set as both callbacks, except
    // that it refuses 9 and accepts 28.
    const Row rows[] = {
        // VX_RTP (2) is wired to the packets callback but refused: the muxer has no RTP writer.
        {kOpen, "VX_Open", Targets({0, 1, 4, 5, 8, 9, 11, 12, 14, 21, 22, 23, 24, 26, 28})},
        {kOpenNoCallback, "VX_Open without callback", Targets({})},
        {kProcBoth, "VX_OpenProc both callbacks",
         Targets({0, 1, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 17, 18, 19, 20, 21, 23, 24, 25, 26, 29, 30})},
        {kProcFramesOnly, "VX_OpenProc frame callback only", Targets({0, 1, 4, 5, 12, 21, 23, 24, 25, 26})},
        {kProcPositionedOnly, "VX_OpenProc positioned callback only",
         Targets({0, 1, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 17, 18, 19, 20, 21, 23, 24, 26, 29, 30})},
        {kFile, "VX_OpenFile",
         Targets({0, 1, 3, 4, 5, 6, 7, 10, 11, 12, 13, 17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 30})},
    };
    for (const Row& row : rows) {
        // The range runs one past the accepted numbers at either end, so -1 and 31 must be refused
        // by every kind of open.
        for (int t = -1; t <= 31; ++t) {
            VXHANDLE h = nullptr;
            const VX_TYPE target = static_cast<VX_TYPE>(t);
            int answer = -1;
            switch (row.kind) {
            case kOpen: answer = VX_Open(target, Packets, nullptr, &h); break;
            case kOpenNoCallback: answer = VX_Open(target, nullptr, nullptr, &h); break;
            case kProcBoth: answer = VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, target, PacketsEx, Frames, nullptr, &h); break;
            case kProcFramesOnly: answer = VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, target, nullptr, Frames, nullptr, &h); break;
            case kProcPositionedOnly:
                answer = VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, target, PacketsEx, nullptr, nullptr, &h);
                break;
            case kFile: answer = VX_OpenFile(target, path.c_str(), static_cast<int>(path.size()), &h); break;
            }
            const bool accepted = row.accepted.count(t) != 0;
            EXPECT_EQ(answer, accepted ? 0 : VXERR_NoSupport) << row.name << " target " << t;
            if (answer == 0) {
                // Closed at once, so that handles do not pile up over the 33 targets of a row and
                // the output path is released before the next open.
                EXPECT_EQ(VX_Close(h), 0);
            }
        }
    }
}

TEST_F(Wiring, ConvertersGetTheirSinksAsTheTablesSay)
{
    const std::string path = testutil::TempPath(".out");
    struct Case {
        const char* name;
        // Kind 3 calls the manager directly and so gets past the refusal in VX_Open, which is how
        // the RTP row can be opened.
        int kind;  // 0 VX_Open, 1 VX_OpenProc, 2 VX_OpenFile, 3 the table's open behind VX_Open
        int target;
        // The order counts: for VX_MOV64 the file callback must be set before CreateContxt.
        std::vector<std::string> calls;
        // Whether pDataBuf is set after the open. In this table that goes together with an empty
        // call list: the handle has a buffer and the converter is given no sink.
        bool bufferForConverter;
        int mode;
    };
    const Case cases[] = {
        {"Open TS", 0, VX_TS, {"CreateContxt record 0"}, false, 2},
        {"Open PS", 0, VX_PS, {"CreateContxt record 0"}, false, 2},
        {"Open RTP (table)", 3, VX_RTP, {"SetPacketsCallBack cb"}, false, 2},
        {"Open KAV file (pass-through only)", 0, VX_KAV_FILE, {}, true, 2},
        {"OpenProc MOV64", 1, VX_MOV64, {"SetFileCallBack cb", "CreateContxt null 0"}, false, 1},
        {"OpenProc KAV stream", 1, VX_KAV_STREAM, {"SetFileCallBack cb", "CreateContxt record 2"}, false, 2},
        {"OpenProc RNOXTS", 1, VX_RNOXTS, {"SetFileCallBack cb", "CreateContxt record 2"}, false, 1},
        {"OpenFile PS", 2, VX_PS, {"CreateContxt path 1"}, false, 1},
        {"OpenFile KVTS", 2, VX_KVTS, {"CreateContxt path 1"}, false, 1},
        {"OpenFile MP4", 2, VX_MP4, {"CreateContxt path 0"}, false, 1},
        {"OpenFile KAV stream (pass-through to the file)", 2, VX_KAV_STREAM, {}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the calls of the previous case would still be at the front of the list and
        // the comparison would fail.
        g_rec.calls.clear();
        VXHANDLE h = nullptr;
        int answer = -1;
        g_rec.path = path.c_str();
        if (c.kind == 0) {
            answer = VX_Open(static_cast<VX_TYPE>(c.target), Packets, nullptr, &h);
        } else if (c.kind == 1) {
            answer = VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, static_cast<VX_TYPE>(c.target), PacketsEx, Frames, nullptr,
                                 &h);
        } else if (c.kind == 2) {
            answer = VX_OpenFile(static_cast<VX_TYPE>(c.target), path.c_str(), static_cast<int>(path.size()), &h);
        } else {
            answer = Kavro::Volmex::CVolmexManager::instance().Open(0, c.target, Packets, nullptr, nullptr, &h);
        }
        ASSERT_EQ(answer, 0);
        EXPECT_EQ(g_rec.calls, c.calls);
        // The handle value is the key to its record, so the lookup has to come before VX_Close.
        CConvert* record = Kavro::Volmex::CVolmexManager::instance().getHandle(reinterpret_cast<intptr_t>(h));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->pDataBuf != nullptr, c.bufferForConverter);
        EXPECT_EQ(record->nStreamMode, c.mode);
        EXPECT_EQ(VX_Close(h), 0);
    }
    // The file of a pass-through target opened for a file is made anew and stays open.
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

TEST_F(Wiring, OptionKeysReachTheConverterTheTablesName)
{
    struct Case {
        int target;
        const char* key;
        int value;
        // What VX_SetParam must return. Zero does not mean that the converter saw the key:
        // audio_bitrate on VX_AAC answers 0 with no call at all.
        int answer;
        std::vector<std::string> calls;
        // Differs from zero in two rows, 15 and 11, where the same number is expected as the
        // answer; this shows that the converter's result is returned unaltered.
        int stubAnswer;
    };
    // The rows pin down several rewrites. Both mutiMode and the longer mutiModeAndMore lead to
    // SetConvertMode 1 although the value given is 0, so the number is not forwarded. The key
    // package_kav_use_system_time reaches the converter as use_system_time, yet that short name
    // given directly is not passed on. Some answers come without the converter: audio_encode_mp2
    // with 0 on VX_FLV gives 2, and package_rtp_ssrc on VX_RTP gives 4.
    const Case cases[] = {
        {VX_MOV64, "mutiMode", 0, 0, {"SetConvertMode 1"}, 0},
        {VX_MP4_NOSEEK, "mutiModeAndMore", 0, 0, {"SetConvertMode 1"}, 0},
        {VX_PS, "mutiMode", 0, 0, {}, 0},
        {VX_TS, "convertratereset", 1, 0, {}, 0},
        {VX_MP4, "convertratereset", 1, 0, {"SetConvertRateResetEnable 1"}, 0},
        {VX_KAV_STREAM, "package_kav_use_system_time", 1, 0, {"SetParam use_system_time 1"}, 0},
        {VX_KAV_FILE, "package_kav_unable_ext_header_data_check", 1, 0,
         {"SetParam kav_unable_exheaderdata_checkType 1"}, 0},
        {VX_KAV_STREAM, "back_play", 1, 0, {"SetParam back_play 1"}, 0},
        {VX_KAV_STREAM, "use_system_time", 1, 0, {}, 0},  // only the long names
        {VX_FLV, "audio_encode_mp2", 0, 2, {}, 0},
        {VX_FLV_STREAM, "audio_bitrate", 32000, 0, {"SetParam audio_bitrate 32000"}, 0},
        {VX_PS, "audio_offset", 2, 15, {"SetParam audio_offset 2"}, 15},
        {VX_KVPS, "Set_Audio_Encode", -1, 11, {"SetParam Set_Audio_Encode -1"}, 11},
        {VX_KVTS, "write_enable", 1, 0, {}, 0},
        {VX_RZPS, "write_enable", 1, 0, {}, 0},
        {VX_RNOXTS, "package_ts_timestamp_base", 5, 0, {"SetParam package_ts_timestamp_base 5"}, 0},
        {VX_WAV_FILE, "Set_Audio_Encode", 14, 0, {"SetParam Set_Audio_Encode 14"}, 0},
        {VX_AAC, "audio_bitrate", 1, 0, {}, 0},
        {VX_RTP, "package_rtp_ssrc", 1, 4, {}, 0},
        {VX_RTP, "mutiMode", 1, 0, {}, 0},
    };
    const std::string path = testutil::TempPath(".out");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target << " " << c.key);
        VXHANDLE h = nullptr;
        // Tries the opens in turn and stops at the first success, so h belongs to that one. The
        // last resort is the manager's own open, which takes VX_RTP where VX_Open refuses it.
        ASSERT_EQ(VX_OpenFile(static_cast<VX_TYPE>(c.target), path.c_str(), static_cast<int>(path.size()), &h) == 0 ||
                      VX_Open(static_cast<VX_TYPE>(c.target), Packets, nullptr, &h) == 0 ||
                      Kavro::Volmex::CVolmexManager::instance().Open(0, c.target, Packets, nullptr, nullptr, &h) == 0,
                  true);
        // Drops the calls made while opening, so that only those caused by the option are
        // compared.
        g_rec.calls.clear();
        g_rec.setParamAnswer = c.stubAnswer;
        EXPECT_EQ(VX_SetParam(h, const_cast<char*>(c.key), c.value), c.answer);
        EXPECT_EQ(g_rec.calls, c.calls);
        EXPECT_EQ(VX_Close(h), 0);
    }

    // Block options: the JSON text ends at its first zero byte or the block's end; RTP
    // blocks cannot be stored without an RTP writer; decryption keys always reach the
    // demuxer.
    VXHANDLE kav = nullptr;
    ASSERT_EQ(VX_Open(VX_KAV_STREAM, Packets, nullptr, &kav), 0);
    // Sixteen characters are supplied but the length says 10, so the text must stop after the 9.
    EXPECT_EQ(VX_SetExtInfo(kav, "package_kav_json_custom_data", "0123456789ABCDEF", 10), 0);
    EXPECT_EQ(g_rec.json, "0123456789");
    // The length of 5 covers the zero byte in the middle; the text ends there, leaving two
    // characters.
    EXPECT_EQ(VX_SetExtInfo(kav, "package_kav_json_custom_data", "ab\0cd", 5), 0);
    EXPECT_EQ(g_rec.json, "ab");
    // An unknown block name is accepted with 0 and not reported as an error.
    EXPECT_EQ(VX_SetExtInfo(kav, "other_block", "x", 1), 0);
    EXPECT_EQ(VX_Close(kav), 0);
    VXHANDLE rtp = nullptr;
    EXPECT_EQ(VX_Open(VX_RTP, Packets, nullptr, &rtp), VXERR_NoSupport);
    ASSERT_EQ(Kavro::Volmex::CVolmexManager::instance().Open(0, VX_RTP, Packets, nullptr, nullptr, &rtp), 0);
    EXPECT_EQ(VX_SetExtInfo(rtp, "package_rtp_custom_data", "x", 1), VXERR_Param);
    EXPECT_EQ(VX_SetExtInfo(rtp, "Decryptkey_aes", "0123456789abcdef", 16), 0);
    EXPECT_EQ(VX_Close(rtp), 0);
}

TEST_F(Wiring, TailStepsAndBackupsFollowTheTypeNumber)
{
    const std::string path = testutil::TempPath(".out");
    struct Case {
        int target;
        // Whether VX_EndInput reaches the converter's EndInput.
        bool tail;
        // Whether VX_GetBackup is answered by the converter. This is separate from the tail step:
        // VX_KVTS has the tail step but no backup.
        bool backup;
    };
    const Case cases[] = {
        {VX_MOV64, true, true}, {VX_KVTS, true, false}, {VX_FLV_STREAM, false, false}, {VX_RZPS, true, true},
        {VX_AVI_FILE, true, false}, {VX_MP3, true, false}, {VX_AAC, false, false}, {VX_KAV_FILE, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        VXHANDLE h = nullptr;
        ASSERT_EQ(VX_OpenFile(static_cast<VX_TYPE>(c.target), path.c_str(), static_cast<int>(path.size()), &h) == 0 ||
                      VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, static_cast<VX_TYPE>(c.target), PacketsEx, Frames,
                                  nullptr, &h) == 0,
                  true);
        g_rec.calls.clear();
        EXPECT_EQ(VX_EndInput(h), VXERR_NoOutPut);  // the tail step runs; no frame ever came
        EXPECT_EQ(g_rec.calls, c.tail ? std::vector<std::string>{"EndInput"} : std::vector<std::string>{});
        VXOutputData out;
        // Filling the structure with a pattern tells written fields from untouched ones; with
        // zeroed memory, an empty backup would look the same as one that was not filled in.
        std::memset(&out, 0xAB, sizeof out);
        // The stub returns 4, its size, but the caller must see 0. Types without a backup also
        // answer 0 and are recognised by the empty output.
        EXPECT_EQ(VX_GetBackup(h, &out), 0);
        if (c.backup) {
            EXPECT_EQ(out.data_size, 4);
            EXPECT_EQ(out.offset_pos64, 9);
            EXPECT_EQ(out.data_pointer[3], 4);
        } else {
            EXPECT_EQ(out.data_size, 0);
            EXPECT_EQ(out.data_pointer, nullptr);
        }
        EXPECT_EQ(out.reserved[0], 0xAB);  // left as the caller had it
        EXPECT_EQ(VX_Close(h), 0);
    }
}

TEST_F(Wiring, KavSourceToKavTargetPassesFramesThroughUnchanged)
{
    using namespace kavfix;
    // Sequence number and seed make the frames distinguishable: number 3 gets time stamp 120 and
    // 43 payload bytes. A lost, swapped or merged frame therefore shows up in the comparison.
    auto frame = [](uint8_t type, uint8_t sub, uint32_t seq, Bytes ext, uint8_t seed) {
        Frame f;
        f.type = type;
        f.subType = sub;
        f.seq = seq;
        f.timeStamp = static_cast<uint16_t>(seq * 40);
        f.ext = std::move(ext);
        f.payload = Bytes(40 + seq, seed);
        return Build(f);
    };
    const Bytes video = Concat({E81(25, 4, 25), E82(2, 64, 64)});
    // An I frame with a custom change, a P frame, smart I frames of both kinds, a JPEG
    // frame and audio; no bytes between frames.
    const std::vector<Bytes> frames = {
        frame(kVideoI, 0, 1, Concat({video, E85(1, 4, 3)}), 0x30), frame(kVideoP, 0, 2, {}, 0x31),
        frame(kVideoI, 1, 3, video, 0x32), frame(kVideoI, 2, 4, video, 0x33),
        frame(kJpeg, 0, 5, video, 0x34), frame(kAudio, 0, 1, E83(1, 14, 0), 0x35),
    };
    // The six frames go in as one block, so the library has to find the borders itself and call
    // Packets once per frame.
    Bytes input = Concat(frames);
    g_packets.clear();
    VXHANDLE h = nullptr;
    ASSERT_EQ(VX_Open(VX_KAV_STREAM, Packets, nullptr, &h), 0);
    // Set before any input, because the text is sent out along with the key frames as they pass.
    // The seven bytes are the whole text without its terminator.
    ASSERT_EQ(VX_SetExtInfo(h, "package_kav_json_custom_data", "{\"k\":1}", 7), 0);
    EXPECT_EQ(VX_InputData(h, input.data(), static_cast<int>(input.size())), 0);
    EXPECT_EQ(VX_EndInput(h), 0);
    // Byte for byte, the custom-changed payload included: the change travels with its
    // entry and the next reader undoes it.
    EXPECT_EQ(g_packets, frames);
    // One extension frame after the I, smart I (18) and JPEG frames, none after the
    // smart I frame of subtype 20.
    ASSERT_EQ(g_rec.frames.size(), 3u);
    // Used only to label a failure. The three entries stand for the frames with sequence numbers
    // 1, 3 and 5.
    const int subTypesOfKeys[] = {0, 18, 8};
    for (size_t i = 0; i < 3; ++i) {
        const QN_FRAME_INFO& f = g_rec.frames[i].first;
        EXPECT_EQ(f.frameType, 3);
        EXPECT_EQ(f.frameSubType, 15);
        EXPECT_EQ(g_rec.frames[i].second, Bytes({'{', '"', 'k', '"', ':', '1', '}'}));
        EXPECT_EQ(f.frameSeq, static_cast<int>(i == 0 ? 1 : i == 1 ? 3 : 5)) << subTypesOfKeys[i];
    }
    EXPECT_EQ(VX_Close(h), 0);
}

TEST_F(Wiring, OtherSourcesToAKavTargetGoThroughTheConverter)
{
    SKIP_WITHOUT("ffmpeg");
    std::vector<kavfix::AccessUnit> aus = kavfix::H264AccessUnits(96, 64, 6, 3);
    // An empty list would let the size comparison and the loop below pass without checking
    // anything.
    ASSERT_FALSE(aus.empty());
    Bytes input;
    for (const auto& au : aus) {
        kavfix::Append(input, au.data);
    }
    g_packets.clear();
    VXHANDLE h = nullptr;
    ASSERT_EQ(VX_Open(VX_KAV_STREAM, Packets, nullptr, &h), 0);
    EXPECT_EQ(VX_InputData(h, input.data(), static_cast<int>(input.size())), 0);
    EXPECT_EQ(VX_EndInput(h), 0);
    // The stub produces no output, so a packet here would mean that raw H.264 had been passed
    // around the converter.
    EXPECT_TRUE(g_packets.empty());
    // Counted after VX_EndInput, so a frame held back until the end of the input is included: one
    // frame per access unit.
    ASSERT_EQ(g_rec.frames.size(), aus.size());
    for (const auto& f : g_rec.frames) {
        EXPECT_EQ(f.first.frameType, 1);
        EXPECT_EQ(f.first.streamType, QN_STREAM_TYPE_RAW_H264);
    }
    EXPECT_EQ(VX_Close(h), 0);
}
