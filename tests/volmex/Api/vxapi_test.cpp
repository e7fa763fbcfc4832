// The exported conversion interface: the export list of the built library, the record
// layouts, the version text, and the answers of the argument checks and handle checks.

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstddef>
#include <set>
#include <sstream>
#include <string>

#include "KavFixtures.h"
#include "TestUtil.h"
#include "../Convert/VxTestUtil.h"

namespace {

// <build>/tests/<exe> -> <build>/libvolmex.so
std::string LibraryPath()
{
    char self[PATH_MAX] = {0};
    // readlink does not terminate the text, so the length comes from n. On failure n is -1 and the
    // path starts empty; the result is then "/libvolmex.so", and a test that cannot open it skips
    // itself.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    // Each turn cuts one component: "/b/tests/exe" becomes "/b/tests", then "/b".
    for (int up = 0; up < 2; ++up) {
        path = path.substr(0, path.find_last_of('/'));
    }
    return path + "/libvolmex.so";
}

// These callbacks do nothing. The tests need them only as non-null pointers of the right type, so
// that a refusal comes from the argument being tested and not from a missing callback.
void NoPackets(unsigned char*, int, void*) {}
void NoPacketsEx(unsigned char*, int, int64_t, int64_t, void*) {}
void NoFrames(VX_FRAME_INFO*, unsigned char*, int, void*) {}

// Turns a plain number into a handle, so that tests can pass values no open ever returned, such as
// 4096 or the highest address.
VXHANDLE H(uintptr_t v)
{
    return reinterpret_cast<VXHANDLE>(v);
}

}  // namespace

TEST(VxExports, OnlyTheDocumentedFunctions)
{
    const std::string lib = LibraryPath();
    // Opening the library first separates "not built", which skips the test, from a failing nm,
    // which fails it.
    std::FILE* probe = std::fopen(lib.c_str(), "rb");
    if (probe == nullptr) {
        GTEST_SKIP() << "libvolmex.so not built next to the tests: " << lib;
    }
    std::fclose(probe);
    std::string out;
    // --defined-only matters for the parsing below: undefined symbols have no address column and
    // would shift the groups of three words that the loop reads.
    ASSERT_EQ(testutil::Run("nm -D --defined-only '" + lib + "'", &out), 0);
    std::set<std::string> names;
    std::istringstream lines(out);
    std::string address, kind, name;
    while (lines >> address >> kind >> name) {
        names.insert(name);
    }
    const std::set<std::string> expected = {
        "VX_Init", "VX_Cleanup", "VX_GetVersion", "VX_CreatePrintLog", "VX_Open", "VX_OpenProc", "VX_OpenFile",
        "VX_InputData", "VX_EndInput", "VX_Close", "VX_SetParam", "VX_SetExtInfo", "VX_GetBackup",
        // the resampler of the codec suite
        "Resample_init", "Resample_setFormat", "Resample", "Resample_deInit", "Fir_lp_filter",
        // its Opus entry layer and G.723.1 decoder (libopus's own functions stay in libopus)
        "OPUS_Enc_Init", "OPUS_Enc_SetFormat", "OPUS_Enc_Encode", "OPUS_Enc_Encode_Frame", "OPUS_Enc_DeInit",
        "OPUS_Dec_Init", "OPUS_Dec_SetFormat", "OPUS_Dec_GetSize", "OPUS_Dec_Decode", "OPUS_Dec_Decode_Frame",
        "OPUS_Dec_DeInit", "OPUS_CODEC_GetVersion", "g723dec_init", "g723dec_reset", "g723dec", "g723dec_deInit",
        "g723Dec_GetVersion"};
    // Surplus names are gathered into one text, so a single failure lists them all.
    std::string extra;
    for (const std::string& n : names) {
        if (expected.count(n) == 0) {
            extra += n + "\n";
        }
    }
    EXPECT_TRUE(extra.empty()) << "exported beyond the interface (see src/volmex/volmex.map):\n" << extra;
    // The opposite direction: each listed name must also be exported. Adding or removing an export
    // therefore means editing the list above.
    for (const std::string& n : expected) {
        EXPECT_EQ(names.count(n), 1u) << n;
    }
}

TEST(VxExports, RecordLayoutsAndVersion)
{
    // Programs built against the header read these records by offset, so a moved field breaks them
    // without any compile error. These numbers are part of the interface.
    EXPECT_EQ(sizeof(VX_FRAME_INFO), 256u);
    EXPECT_EQ(offsetof(VX_FRAME_INFO, pts), 36u);  // 4-byte packing: no gap before the 64-bit fields
    EXPECT_EQ(offsetof(VX_FRAME_INFO, Info), 52u);
    EXPECT_EQ(offsetof(VX_FRAME_INFO, nValid), 92u);
    EXPECT_EQ(sizeof(VXOutputData), 120u);
    EXPECT_EQ(offsetof(VXOutputData, offset_pos64), 32u);
    EXPECT_STREQ(VX_GetVersion(), "vx_1.3.31.52159.qn_1.3.44.51915.bl_1.3.33.51451");
    // Compares the pointers, not the text: both calls must return the same address, so a caller
    // may keep the pointer.
    EXPECT_EQ(VX_GetVersion(), VX_GetVersion());
    EXPECT_TRUE(VX_Init());
    EXPECT_TRUE(VX_Cleanup());
    EXPECT_EQ(VX_CreatePrintLog(nullptr, 0, nullptr, 0, nullptr), VXERR_LogCut);
}

TEST(VxExports, ArgumentAndHandleChecks)
{
    VXHANDLE raw = nullptr;
    // The raw target needs only the frame callback, so the positioned one is null here. This is
    // the one valid handle of the test, used for the option rows and for the checks after closing.
    ASSERT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_RAW, nullptr, NoFrames, nullptr, &raw), 0);
    const std::string file = testutil::TempPath(".out");
    unsigned char byte = 0;
    VXOutputData backup;
    // A recognisable value that no open has stored. The open rows with &h must all fail and leave
    // it as it is, which is checked after the loop.
    const VXHANDLE untouched = H(0x55);
    VXHANDLE h = untouched;

    struct Case {
        const char* what;
        int answer;
        int expected;
    };
    // The calls run while this array is being built, from top to bottom, and the loop below only
    // compares the stored answers. Order therefore matters: a row that closed raw would change the
    // answers of the rows after it. Some rows also fix which check comes first: "Open ASF file"
    // passes a null handle as well, yet must answer 2 for the target and not 15 for the handle.
    const Case cases[] = {
        // opens
        {"OpenFile length one short", VX_OpenFile(VX_RAW, file.c_str(), static_cast<int>(file.size()) - 1, &h), 15},
        {"OpenFile null name", VX_OpenFile(VX_RAW, nullptr, 0, &h), 15},
        {"OpenFile null handle", VX_OpenFile(VX_RAW, file.c_str(), static_cast<int>(file.size()), nullptr), 15},
        {"Open MP4", VX_Open(VX_MP4, NoPackets, nullptr, &h), 2},
        {"Open ASF file", VX_Open(VX_ASF_FILE, NoPackets, nullptr, nullptr), 2},
        {"Open AVI file", VX_Open(VX_AVI_FILE, NoPackets, nullptr, &h), 2},
        {"Open MOV", VX_Open(VX_MOV, NoPackets, nullptr, &h), 2},
        {"Open MP4 64", VX_Open(VX_MP464, NoPackets, nullptr, &h), 2},
        {"Open MOV 64", VX_Open(VX_MOV64, NoPackets, nullptr, &h), 2},
        {"Open WAV", VX_Open(VX_WAV_FILE, NoPackets, nullptr, &h), 2},
        {"Open target 31", VX_Open(static_cast<VX_TYPE>(31), NoPackets, nullptr, &h), 2},
        {"Open VX_NONE", VX_Open(VX_NONE, NoPackets, nullptr, &h), 2},
        {"OpenProc target 31", VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, static_cast<VX_TYPE>(31), NoPacketsEx, NoFrames,
                                           nullptr, &h), 2},
        {"OpenProc VX_NONE", VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_NONE, NoPacketsEx, NoFrames, nullptr, &h), 2},
        {"OpenFile target 31", VX_OpenFile(static_cast<VX_TYPE>(31), file.c_str(), static_cast<int>(file.size()), &h),
         2},
        {"OpenProc FLV without positioned callback",
         VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_FLV, nullptr, NoFrames, nullptr, &h), 2},
        {"OpenProc PS without callbacks", VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_PS, nullptr, nullptr, nullptr, &h),
         15},
        {"OpenProc raw without frame callback",
         VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_RAW, NoPacketsEx, nullptr, nullptr, &h), 2},
        {"OpenProc null handle", VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_RAW, nullptr, NoFrames, nullptr, nullptr),
         15},
        // handle 0
        {"InputData handle 0", VX_InputData(nullptr, &byte, 1), 15},
        {"EndInput handle 0", VX_EndInput(nullptr), 15},
        {"Close handle 0", VX_Close(nullptr), 15},
        {"SetParam handle 0", VX_SetParam(nullptr, const_cast<char*>("back_play"), 1), 15},
        {"GetBackup handle 0", VX_GetBackup(nullptr, &backup), 4},
        // handles beyond the table
        {"InputData 4096", VX_InputData(H(4096), &byte, 1), 1},
        {"EndInput 4096", VX_EndInput(H(4096)), 1},
        {"SetParam 4096", VX_SetParam(H(4096), const_cast<char*>("back_play"), 1), 1},
        {"GetBackup 4096", VX_GetBackup(H(4096), &backup), 1},
        {"Close 4096", VX_Close(H(4096)), 0},
        {"InputData far beyond", VX_InputData(H(~uintptr_t{0}), &byte, 1), 1},
        {"Close far beyond", VX_Close(H(uintptr_t{1} << 40)), 0},
        // options
        {"SetParam null key", VX_SetParam(raw, nullptr, 1), 15},
        {"SetExtInfo null key", VX_SetExtInfo(raw, nullptr, &byte, 1), 4},
        {"SetExtInfo null block", VX_SetExtInfo(raw, "k", nullptr, 1), 4},
        {"SetExtInfo empty block", VX_SetExtInfo(raw, "k", &byte, 0), 4},
        {"GetBackup null record", VX_GetBackup(raw, nullptr), 4},
        // the raw target has no converter
        {"raw SetParam", VX_SetParam(raw, const_cast<char*>("back_play"), 1), 4},
        {"raw mutiMode", VX_SetParam(raw, const_cast<char*>("mutiMode"), 0), 1},
        {"raw convertratereset", VX_SetParam(raw, const_cast<char*>("convertratereset"), 1), 1},
        {"raw SetExtInfo other key", VX_SetExtInfo(raw, "package_kav_json_custom_data", &byte, 1), 2},
        {"raw GetBackup", VX_GetBackup(raw, &backup), 1},
        {"raw InputData without bytes", VX_InputData(raw, nullptr, 0), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.answer, c.expected) << c.what;
    }
    EXPECT_EQ(h, untouched);  // no failed open stored a handle
    EXPECT_EQ(std::fopen(file.c_str(), "rb"), nullptr);  // nor created the file
    EXPECT_EQ(VX_Close(raw), 0);
    // Closing again answers 0, just as closing a handle beyond the table does, whereas input and
    // end on the freed slot answer 1. Only handle 0 makes VX_Close answer 15.
    EXPECT_EQ(VX_Close(raw), 0);  // a free slot
    EXPECT_EQ(VX_InputData(raw, &byte, 1), 1);
    EXPECT_EQ(VX_EndInput(raw), 1);
}

// A KAV frame that names an encrypted range beyond its payload fails to decrypt exactly
// when an AES key is set, so the answer of VX_InputData tells whether a key name chose
// the AES key; the answer of VX_SetExtInfo tells a decryption key (0) from a key that
// went to the option routing (2 on the raw target).
TEST(VxExports, DecryptionKeyNamesMatchByPrefix)
{
    using namespace kavfix;
    // The range names 1000 bytes while the payload has 48, so decryption cannot succeed once it is
    // tried. Without an AES key it is not tried, and the input answers 0.
    Frame f;
    f.type = kVideoI;
    f.ext = Concat({E81(25, 4, 25), E82(2, 64, 64), E95(0, 0, 1000)});
    f.payload = Bytes(48, 0x42);
    const Bytes frame = Build(f);
    // All rows pass the same 16 bytes, the AES-256 names included, so any difference between their
    // answers comes from the name alone.
    const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    struct Case {
        const char* name;
        int setAnswer;
        int inputAnswer;
    };
    // Read the two answers together: 0 and 14 mean the name chose the AES key, 0 and 0 that it was
    // taken as a key of the other kind, 2 and 0 that it was no key name. "Decrypt" begins both
    // full names and must land on the AES key, so that name has to be tried first.
    // "Decryptkey_aes2" is longer than the AES name and fits only the AES-256 one. The last row
    // shows that case counts.
    const Case cases[] = {
        {"", 0, 14},
        {"Decrypt", 0, 14},
        {"Decryptkey_aes", 0, 14},
        {"Decryptkey_aes2", 0, 0},     // a prefix of the AES-256 name: the key list
        {"Decryptkey_aes256", 0, 0},
        {"Decryptkey_aes256X", 2, 0},  // neither: option routing
        {"decryptkey_aes", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row opens a handle of its own, since a key set by an earlier row would otherwise
        // still be in place and decide the answer.
        VXHANDLE h = nullptr;
        ASSERT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_KVSTD, VX_RAW, nullptr, NoFrames, nullptr, &h), 0);
        EXPECT_EQ(VX_SetExtInfo(h, c.name, key, 16), c.setAnswer);
        // Joins two copies of the frame in a writable buffer, as VX_InputData does not take const
        // bytes.
        Bytes input = Concat({frame, frame});
        EXPECT_EQ(VX_InputData(h, input.data(), static_cast<int>(input.size())), c.inputAnswer);
        EXPECT_EQ(VX_Close(h), 0);
    }
}
