/*
 * Turns the names and numbers typed on a command line into table rows, and the library's answers
 * into text. Lookups scan constant tables from the top and hand out pointers to rows, or string
 * constants, that live as long as the program, so callers neither copy nor free them. The target
 * sets are bit masks built once at start-up and copied into the option rows; the MP4 mask is read
 * again later to judge an answer of 1. The help and option listings print from the same tables the
 * lookups search, so a new row shows up in both without further work.
 */
#include "Tables.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "Volmex/Volmex.h"

namespace vxconvert {

namespace {

// One row per VX_TYPE. Targets a build has no converter for are refused at open with
// VXERR_NoSupport; the row still names the open that will wire them.
const Target kTargets[] = {
    {"ts", VX_TS, "MPEG-2 transport stream", kApiProc, true, false},
    {"ps", VX_PS, "MPEG-2 program stream", kApiProc, true, false},
    {"rtp", VX_RTP, "RTP packets", kApiOpen, false, false},
    {"mp4", VX_MP4, "MP4 file (moov at the end)", kApiProc, false, true},
    {"rzps", VX_RZPS, "program stream, RZ variant", kApiProc, true, false},
    {"pelmps", VX_PELMPS, "program stream, PELM variant", kApiProc, true, false},
    {"flv", VX_FLV, "FLV file", kApiProc, false, true},
    {"asf_file", VX_ASF_FILE, "ASF file", kApiProc, false, true},
    {"asf_stream", VX_ASF_STREAM, "ASF stream", kApiOpen, false, false},
    {"flv_stream", VX_FLV_STREAM, "FLV stream", kApiProc, false, false},
    {"mp4_noseek", VX_MP4_NOSEEK, "MP4 for sinks that cannot seek", kApiProc, false, false},
    {"kav_file", VX_KAV_FILE, "KAV file (the maker's frames)", kApiProc, false, false},
    {"kav_stream", VX_KAV_STREAM, "KAV stream", kApiOpen, false, false},
    {"avi_file", VX_AVI_FILE, "AVI file", kApiProc, false, true},
    {"avi_stream", VX_AVI_STREAM, "AVI stream", kApiOpen, false, false},
    {"ts_new", VX_TS_NEW, "transport stream, new layout (writes nothing)", kApiProc, false, false},
    {"ps_new", VX_PS_NEW, "program stream, new layout (writes nothing)", kApiProc, false, false},
    {"mov", VX_MOV, "QuickTime movie", kApiProc, false, true},
    {"mp464", VX_MP464, "MP4 file with 64-bit chunk offsets", kApiProc, false, true},
    {"mov64", VX_MOV64, "QuickTime movie with 64-bit chunk offsets", kApiProc, false, true},
    {"wav_file", VX_WAV_FILE, "WAV file (audio only)", kApiProc, false, true},
    {"kvps", VX_KVPS, "program stream, the maker's KV-PS", kApiProc, true, false},
    {"kvps_stream", VX_KVPS_STREAM, "KV-PS as a live stream", kApiOpen, false, false},
    {"rnoxps", VX_RNOXPS, "program stream, RNOX variant", kApiProc, true, false},
    {"rnoxts", VX_RNOXTS, "transport stream, RNOX variant", kApiProc, true, false},
    {"raw", VX_RAW, "the source's frames, unpackaged", kApiProc, true, false},
    {"fimbts", VX_FIMBTS, "transport stream, FIMB variant", kApiProc, true, false},
    {"kav_packet", VX_KAV_PACKET, "KAV packets (writes nothing)", kApiProc, false, false},
    {"kvts", VX_KVTS, "transport stream, the maker's KV-TS", kApiOpen, false, false},
    {"aac", VX_AAC, "ADTS AAC (audio only)", kApiProc, false, false},
    {"mp3", VX_MP3, "MP3 (audio only)", kApiProc, false, false},
};

// Values are spelled as plain numbers and have gaps, such as 2 and 32 to 128; FindSource lets a
// user reach those by number. A name must not be a complete decimal number, since numbers are
// tried first: 264dv and 3gpp work as names because the number parser stops at their letters and
// gives up. 0 is also what Args::from holds when no source was given.
const Source kSources[] = {
    {"unknown", 0, "detect the format from the data (default)"},
    {"mpeg4", 1, "the maker's MPEG-4 stream"},
    {"kvpt", 3, "the maker's old KVPT stream"},
    {"new", 4, "the maker's old New stream"},
    {"hb", 5, "the maker's old HB stream"},
    {"audio", 6, "bare audio"},
    {"ps", 7, "MPEG-2 program stream"},
    {"kvstd", 8, "KAV, the maker's frames"},
    {"asf", 9, "ASF"},
    {"3gpp", 10, "3GPP"},
    {"raw", 11, "raw elementary stream"},
    {"ts", 12, "MPEG-2 transport stream"},
    {"svc", 13, "SVC"},
    {"avi", 14, "AVI"},
    {"mp4", 15, "MP4"},
    {"cgi", 16, "CGI stream"},
    {"wav", 17, "WAV"},
    {"flv", 18, "FLV"},
    {"mkv", 19, "Matroska"},
    {"rtp", 20, "RTP packets"},
    {"raw_mpeg4", 21, "raw MPEG-4 video"},
    {"raw_h264", 22, "raw H.264"},
    {"raw_h265", 23, "raw H.265"},
    {"wmv", 24, "WMV"},
    {"raw_mpeg2", 25, "raw MPEG-2 video"},
    {"raw_svac", 26, "raw SVAC"},
    {"mov", 27, "QuickTime movie"},
    {"vob", 28, "DVD VOB"},
    {"raw_h263", 29, "raw H.263"},
    {"rm", 30, "RealMedia"},
    {"kvps", 31, "the maker's KV-PS"},
    {"hengyi", 129, "HengYi recorder"},
    {"huanghe", 130, "HuangHe recorder"},
    {"langchi", 131, "LangChi recorder"},
    {"tdwy", 132, "TDWY recorder"},
    {"dali", 133, "Dali recorder"},
    {"lvff", 134, "LVFF recorder"},
    {"h3c", 135, "H3C recorder"},
    {"fengda", 136, "FengDa recorder"},
    {"mdvrx", 137, "MDVRX recorder"},
    {"pu8000", 138, "PU8000 recorder"},
    {"dvr", 139, "DVR recorder"},
    {"ifv", 140, "IFV stream"},
    {"264dv", 141, "264DV recorder"},
    {"zwsj", 142, "Zwsj recorder"},
    {"sanli", 143, "Sanli recorder"},
    {"hik_private", 144, "HIK private stream"},
    {"hik_ps", 145, "HIK program stream"},
    {"star", 146, "Star recorder"},
    {"liyuan", 147, "Liyuan recorder"},
    {"kaer", 148, "Kaer recorder"},
    {"ssav", 149, "SSAV recorder"},
    {"qmav", 150, "QMAV, a customer copy of KAV"},
    {"yobu_ps", 151, "Yobu program stream"},
    {"star_ex", 152, "Star Ex recorder"},
    {"dongyang", 153, "DongYang recorder"},
    {"crearo", 154, "Crearo recorder"},
};

// The VXERR codes; the tool's own failures exit with the nearest of them.
const ResultCode kResults[] = {
    {VXERR_NoError, "VXERR_NoError", "success"},
    {VXERR_InvalidHandle, "VXERR_InvalidHandle", "handle not open, or no free handle"},
    {VXERR_NoSupport, "VXERR_NoSupport", "target not available, or a codec it does not carry"},
    {VXERR_Thread, "VXERR_Thread", "thread failure"},
    {VXERR_Param, "VXERR_Param", "bad parameter, or input the demuxer refuses"},
    {VXERR_FileOpen, "VXERR_FileOpen", "a file cannot be opened or created"},
    {VXERR_FileRead, "VXERR_FileRead", "reading the input failed"},
    {VXERR_FileWrite, "VXERR_FileWrite", "writing the output failed"},
    {VXERR_Format, "VXERR_Format", "bad format"},
    {VXERR_BufferOverFlow, "VXERR_BufferOverFlow", "out of memory"},
    {VXERR_SysOutOfMem, "VXERR_SysOutOfMem", "out of memory"},
    {VXERR_NoIDRFrame, "VXERR_NoIDRFrame", "no key frame"},
    {VXERR_NoOutPut, "VXERR_NoOutPut", "no frames converted"},
    {VXERR_ErrorOrder, "VXERR_ErrorOrder", "calls out of order"},
    {VXERR_KeyError, "VXERR_KeyError", "a frame could not be decrypted (wrong or missing key)"},
    {VXERR_InputParam, "VXERR_InputParam", "bad argument or command line"},
    {VXERR_LogCut, "VXERR_LogCut", "the library keeps no log"},
};

// Packs target numbers into a mask, one bit per number: {1, 3} gives 2 | 8 = 10. Repeated values
// do no harm, since the bits are combined by or. Each value must be at least 0 and below the width
// of unsigned long, or the shift is undefined.
TargetSet Bits(std::initializer_list<int> values)
{
    TargetSet set = 0;
    for (int v : values) {
        // The 1 is an unsigned long because a plain int would limit the shift to target numbers
        // below 31.
        set |= 1ul << v;
    }
    return set;
}

// These sets are computed when the program starts, in the order written here, so each must stand
// above the sets and rows that use it. Membership is by listed value and not by name: VX_RZPS and
// VX_PS_NEW, for instance, are in none of the family sets.
const TargetSet kTs = Bits({VX_TS, VX_RNOXTS, VX_FIMBTS});
const TargetSet kPs = Bits({VX_PS, VX_PELMPS, VX_KVPS, VX_KVPS_STREAM, VX_RNOXPS});
const TargetSet kFlv = Bits({VX_FLV, VX_FLV_STREAM});
// IsMp4Family tests this mask too, so adding a target here also lets OptionAccepted take an answer
// of 1 from it, and through kAudio puts it under the audio keys.
const TargetSet kMp4 = Bits({VX_MP4, VX_MP4_NOSEEK, VX_MOV, VX_MP464, VX_MOV64});
const TargetSet kKav = Bits({VX_KAV_FILE, VX_KAV_STREAM});
const TargetSet kRtp = Bits({VX_RTP});
const TargetSet kWav = Bits({VX_WAV_FILE});
// All bits set, for rows that no target family limits, such as the RTP source fields and the
// decryption keys.
const TargetSet kAll = ~0ul;
// Leaves out kWav; the Set_Audio_Encode row adds that set by itself because its key acts on the
// WAV target as well.
const TargetSet kAudio = kTs | kPs | kFlv | kMp4;

// The three macros fill an OptionKey by position for keys that share everything but their name and
// text: an integer key, no answer of 1 on MP4/MOV, no refused value. A change in the order of the
// struct's fields has to be followed here and in the rows below.
#define KAV_KEY(k, what) {k, false, kKav, "kav_file, kav_stream", false, 0, 0, what}
#define RTP_OUT_KEY(k) {k, false, kRtp, "rtp", false, 0, 0, "field of the RTP writer's block"}
// The mask is kAll because these fields describe the input, so the target does not narrow them.
#define RTP_IN_KEY(k) {k, false, kAll, "RTP sources (--from rtp)", false, 0, 0, "field of the demuxer's RTP block"}

// A row tells which call takes a key, what the library answers when it is taken, and which answer
// means a refused value. A 0 in the two refusal fields means that there is no such answer, which
// is why OptionFailure keeps an answer of 0 away from them. A key spelled the same for both calls
// would need two rows, since FindOption matches on the block flag as well.
const OptionKey kOptions[] = {
    {"mutiMode", false, kMp4, "MP4/MOV targets", false, 0, 0,
     "a new output file on each format change (any value)"},
    {"convertratereset", false, kMp4, "MP4/MOV targets", false, 0, 0,
     "1: a frame rate change no longer starts a new file; 0: it does again"},
    {"mp4_base_time", false, kMp4, "MP4/MOV targets", true, 0, 0, "base time of the first I frame"},
    {"mp4_display_angle", false, kMp4, "MP4/MOV targets", true, 0, 0, "rotation of every video frame"},
    {"vx_mp4_timestamp_framerate", false, kMp4, "MP4/MOV targets", true, 0, 0, "time stamps from the frame rate"},
    {"Set_Audio_Encode", false, kTs | kPs | kFlv | kMp4 | kWav, "ts, ps, flv, MP4/MOV and wav_file families", true,
     VXERR_NoIDRFrame, VXERR_NoSupport, "the audio codec wanted (a VX_AUDIO_ENCODE number, e.g. 14 G.711A, 26 AAC)"},
    {"audio_frequency", false, kAudio, "ts, ps, flv, MP4/MOV families", false, 0, 0, "transcoded audio rate (Hz)"},
    {"audio_channels", false, kAudio, "ts, ps, flv, MP4/MOV families", false, 0, 0, "transcoded audio channels"},
    {"audio_depth", false, kAudio, "ts, ps, flv, MP4/MOV families", false, 0, 0, "transcoded sample size (bits)"},
    {"audio_bitrate", false, kAudio, "ts, ps, flv, MP4/MOV families", false, 0, 0, "transcoded bit rate (bit/s)"},
    {"audio_encode_aac", false, kAudio, "ts, ps, flv, MP4/MOV families", false, 0, 0, "transcode audio to AAC"},
    {"audio_encode_mp2", false, kAudio, "ts, ps, MP4/MOV families", false, VXERR_NoSupport, 0,
     "transcode audio to MP2 (refused by flv)"},
    {"audio_encode_mp3", false, kAudio, "ts, ps, flv, MP4/MOV families", false, 0, 0, "transcode audio to MP3"},
    {"audio_encode_G711A", false, kAudio, "ts, ps, flv, MP4/MOV families", false, 0, 0, "transcode to G.711 A-law"},
    {"audio_encode_G711U", false, kAudio, "ts, ps, flv, MP4/MOV families", false, 0, 0, "transcode to G.711 mu-law"},
    {"back_play", false, kPs, "ps family", false, 0, 0, "the PS writer's back-play mode"},
    {"target_bitrate", false, kPs, "ps family", false, 0, 0, "stored, no effect"},
    {"write_enable", false, kPs | kTs, "ps and ts families", false, 0, 0,
     "1: debug copy of the output in the working directory"},
    {"package_ts_timestamp_base", false, kTs, "ts family", false, 0, 0, "time-stamp base of the next TS header"},
    KAV_KEY("package_kav_use_system_time", "system-time flag of the KAV header"),
    KAV_KEY("package_kav_sync_time_scale", "time-scale value of the KAV header"),
    KAV_KEY("package_kav_tevik_osd_len", "OSD extension length in the KAV header"),
    KAV_KEY("package_kav_exheaderdata_checkType", "check type of the KAV extension data"),
    KAV_KEY("package_kav_unable_ext_header_data_check", "turns the extension-data check off"),
    KAV_KEY("package_kav_use_extern_time", "frame times from the base time below"),
    KAV_KEY("package_kav_extern_time_base_time", "that base time (seconds)"),
    KAV_KEY("package_kav_fisheye_install_style", "fisheye install style"),
    KAV_KEY("package_kav_fisheye_correct_mode", "fisheye correction mode (turns the fisheye fields on)"),
    KAV_KEY("package_kav_fisheye_correct_mode_circleX", "fisheye circle centre X"),
    KAV_KEY("package_kav_fisheye_correct_mode_circleY", "fisheye circle centre Y"),
    KAV_KEY("package_kav_fisheye_radius", "fisheye radius"),
    RTP_OUT_KEY("package_rtp_payload_type"),
    RTP_OUT_KEY("package_rtp_sequence_number"),
    RTP_OUT_KEY("package_rtp_ssrc"),
    RTP_OUT_KEY("package_rtp_timestamp"),
    RTP_OUT_KEY("package_rtp_max_packet_length"),
    RTP_OUT_KEY("package_rtp_audio_sample"),
    RTP_OUT_KEY("package_rtp_all_output_flag"),
    RTP_OUT_KEY("package_rtp_audio_payload_type"),
    RTP_OUT_KEY("package_rtp_audio_sequence_number"),
    RTP_OUT_KEY("package_rtp_audio_timestamp"),
    RTP_OUT_KEY("package_rtp_audio_ssrc"),
    RTP_IN_KEY("parser_rtp_payload_type"),
    RTP_IN_KEY("parser_rtp_encode_type"),
    RTP_IN_KEY("parser_rtp_audio_channels"),
    RTP_IN_KEY("parser_rtp_audio_sample_rate"),
    RTP_IN_KEY("parser_rtp_channel_count"),
    RTP_IN_KEY("parser_rtp_channel_id"),
    RTP_IN_KEY("parser_rtp_discard_flag"),
    RTP_IN_KEY("parser_rtp_audio_payload_type"),
    RTP_IN_KEY("parser_rtp_audio_encode_type"),
    RTP_IN_KEY("parser_rtp_deinter_lace"),
    RTP_IN_KEY("parser_rtp_frame_rate"),
    {"Decryptkey_aes", true, kAll, "every conversion", false, 0, 0, "AES key of encrypted KAV frames"},
    {"Decryptkey_aes256", true, kAll, "every conversion", false, 0, 0, "a key added to the AES-256 key list"},
    {"package_kav_json_custom_data", true, kKav, "kav_file, kav_stream", false, 0, 0,
     "JSON text of the extension frames after key frames"},
    {"package_rtp_custom_data", true, kRtp, "rtp", false, 0, 0, "the RTP writer's custom data"},
    {"package_rtp_extension_data", true, kRtp, "rtp", false, 0, 0, "the RTP writer's extension data"},
    {"package_rtp_audio_custom_data", true, kRtp, "rtp", false, 0, 0, "the RTP writer's audio custom data"},
};

#undef KAV_KEY
#undef RTP_OUT_KEY
#undef RTP_IN_KEY

template <class T, size_t N>
constexpr size_t Count(const T (&)[N])
{
    return N;
}

// Accepts text only when the whole of it is a decimal int, so "12" gives 12 while "12x", "0x10"
// and the empty string fail. On failure value is left as it was, and callers go on to try the same
// text as a name.
bool ParseNumber(const char* text, int& value)
{
    char* end = nullptr;
    // strtol does not clear errno on success, so a value left from an earlier call would look like
    // an overflow.
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    // end == text catches text without digits. Where long is wider than int, 3000000000 converts
    // without an error, so the int limits are checked as well.
    if (end == text || *end != '\0' || errno != 0 || n < INT_MIN || n > INT_MAX) {
        return false;
    }
    value = static_cast<int>(n);
    return true;
}

// The comparison ignores case, so vx_mp4 and VX_MP4 leave mp4 and MP4. Text without the prefix
// comes back whole, and text that is just the prefix leaves an empty string, which matches no row.
// The result points into text and lives no longer than it does.
const char* SkipPrefix(const char* text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return strncasecmp(text, prefix, n) == 0 ? text + n : text;
}

}  // namespace

// A value other than the two tested reads as "proc". The strings are the words --api takes, so a
// message can quote them as advice.
const char* ApiName(Api api)
{
    return api == kApiOpen ? "open" : api == kApiFile ? "file" : "proc";
}

// Null means that the number has no row. The pointer goes into the static table, so it can be kept
// for the whole run, as Args::target does.
const Target* TargetByValue(int value)
{
    for (const Target& t : kTargets) {
        if (t.value == value) {
            return &t;
        }
    }
    return nullptr;
}

// A number settles the matter at once: one without a row gives null and is not tried as a name.
// Otherwise the VX_ prefix is dropped and the names are compared without regard to case, so VX_FLV
// and flv find the same row.
const Target* FindTarget(const char* text)
{
    int value = 0;
    if (ParseNumber(text, value)) {
        return TargetByValue(value);
    }
    text = SkipPrefix(text, "VX_");
    for (const Target& t : kTargets) {
        if (strcasecmp(text, t.name) == 0) {
            return &t;
        }
    }
    return nullptr;
}

// Unlike FindTarget, this takes a number from 0 up whether it is listed or not: 2 has no row but
// is accepted. A negative number is refused, yet value has been overwritten by then, so callers
// must not use value after false. An unknown name leaves it alone.
bool FindSource(const char* text, int& value)
{
    if (ParseNumber(text, value)) {
        return value >= 0;
    }
    text = SkipPrefix(text, "VX_SRC_STREAM_TYPE_");
    for (const Source& s : kSources) {
        if (strcasecmp(text, s.name) == 0) {
            value = s.value;
            return true;
        }
    }
    return false;
}

// The match is exact and case-sensitive, in contrast to target and source names. Null is not an
// error: SetOptions still sends such a key to the library, and the row just refines how the answer
// is judged.
const OptionKey* FindOption(const char* key, bool block)
{
    for (const OptionKey& o : kOptions) {
        if (o.block == block && std::strcmp(o.key, key) == 0) {
            return &o;
        }
    }
    // The library matches these by prefix.
    if (!block && std::strncmp(key, "mutiMode", 8) == 0) {
        // A longer key such as mutiMode2 gets the row of mutiMode. The nested call finds the exact
        // row in the loop above and so ends at once; without that row it would call itself without
        // end. The 8 counts the letters of the prefix and must change with it.
        return FindOption("mutiMode", false);
    }
    if (!block && std::strncmp(key, "convertratereset", 16) == 0) {
        // The same for this prefix of 16 letters. The test of block keeps both rules away from
        // --set-ext keys.
        return FindOption("convertratereset", false);
    }
    return nullptr;
}

// The first row with the code wins. Unlisted codes get a fixed text rather than null, so the
// result can go straight into a message.
const char* ResultName(int code)
{
    for (const ResultCode& r : kResults) {
        if (r.code == code) {
            return r.name;
        }
    }
    return "unknown";
}

// Searches the same table as ResultName, so the two agree on which codes are known. OptionFailure
// falls back on it when nothing more exact fits.
const char* ResultMeaning(int code)
{
    for (const ResultCode& r : kResults) {
        if (r.code == code) {
            return r.meaning;
        }
    }
    return "not a library result code";
}

// The range test comes first because shifting a 64-bit mask by a negative count or by 64 and more
// is undefined. The shift binds tighter than &: the target's bit moves down to bit 0 and is then
// tested, so for target 3 and a mask of 8, 8 >> 3 & 1 is 1.
bool IsMp4Family(int target)
{
    return target >= 0 && target < 64 && (kMp4 >> target & 1) != 0;
}

// An answer of 0 covers both a key that was taken and one the target ignores. An answer of 1
// passes just when the row expects it and the target is in kMp4: mp4_base_time answering 1 is
// accepted on VX_MOV and a failure on VX_FLV. Without a row, nothing but 0 passes.
bool OptionAccepted(const OptionKey* row, int target, int answer)
{
    if (answer == VXERR_NoError) {
        return true;
    }
    return answer == 1 && row != nullptr && row->oneOnMp4 && IsMp4Family(target);
}

// Meant for answers that OptionAccepted turned down. The tests run from the most exact to the most
// general: the refusal recorded for this key, then codes with a special meaning for options, then
// the plain text of the code.
const char* OptionFailure(const OptionKey* row, int target, int answer)
{
    if (row != nullptr && answer != 0) {
        // On the WAV target refusedWav takes over where it is set. Set_Audio_Encode is thus
        // compared with VXERR_NoSupport on wav_file and with VXERR_NoIDRFrame elsewhere, while
        // audio_encode_mp2, whose refusedWav is 0, is compared with VXERR_NoSupport on both.
        if (answer == (target == VX_WAV_FILE && row->refusedWav != 0 ? row->refusedWav : row->refused)) {
            return "the target refuses this value";
        }
    }
    // This code gets a text of its own because the table's meaning for it speaks of the command
    // line, which would mislead in a message about a key.
    if (answer == VXERR_InputParam) {
        return "the target does not know this key";
    }
    // VXERR_NoSupport is read as a remark about options on VX_RAW alone; from other targets it
    // falls through to the table's text.
    if (answer == VXERR_Param || (answer == VXERR_NoSupport && target == VX_RAW)) {
        return "the target takes no such option";
    }
    return ResultMeaning(answer);
}

// Three loops over the tables break up the fixed text, so the lists of targets, sources and exit
// codes follow the tables. Column widths are fixed in the formats: a longer name shifts the rest
// of its line but is not cut.
void PrintHelp(std::FILE* to)
{
    std::fputs(
        "usage: vxconvert [OPTIONS] --to TARGET IN OUT\n"
        "Converts the recording or stream IN into the container TARGET and writes it to OUT.\n"
        "IN or OUT may be - for standard input or output. OUT is written beside its final name\n"
        "and renamed into place only when the conversion succeeds.\n"
        "\n"
        "options:\n"
        "  --to TARGET        target container, a name or number below (required)\n"
        "  --from SOURCE      source format, a name or number below (default: detect)\n"
        "  --set KEY=INT      an integer option (VX_SetParam), repeatable\n"
        "  --set-ext KEY=TEXT a block option (VX_SetExtInfo); KEY=@FILE reads the block from FILE\n"
        "  --list-options     list the keys --set and --set-ext take, and exit\n"
        "  --api open|proc|file  the open call to use instead of the target's own (below)\n"
        "  --frames           print a CSV line for every frame description on standard output\n"
        "  --buffer           with OUT -, hold the output in memory and write it at the end\n"
        "  --framed           IN is a capture of packets, each behind its length (4 bytes,\n"
        "                     big-endian), given one per call (RTP: --from rtp with the\n"
        "                     parser_rtp_* keys); packets the source refuses are skipped\n"
        "                     (needed for targets that rewrite earlier bytes, such as mp4)\n"
        "  --progress         show progress on standard error even when it is not a terminal\n"
        "  --quiet            print nothing but errors\n"
        "  -h, --help         this text\n"
        "\n"
        "targets (number, name, open call that wires it, what it is):\n",
        to);
    for (const Target& t : kTargets) {
        // The [seeks] mark comes from rewrites, the same flag OpenOutput checks before it refuses
        // an in-order output without --buffer.
        std::fprintf(to, "  %2d  %-12s %-5s %s%s\n", t.value, t.name, ApiName(t.api), t.what,
                     t.rewrites ? " [seeks]" : "");
    }
    std::fputs(
        "  [seeks]: the writer rewrites earlier bytes; OUT - then needs --buffer.\n"
        "  Open calls: proc = VX_OpenProc (callbacks; --from allowed), open = VX_Open (kvts,\n"
        "  kvps_stream and the stream targets only it wires; source detected), file = VX_OpenFile\n"
        "  (the library writes the file itself; source detected). Targets this build has no\n"
        "  converter for are refused with 2 (VXERR_NoSupport).\n"
        "\n"
        "sources (number, name):\n",
        to);
    for (const Source& s : kSources) {
        std::fprintf(to, "  %3d  %-12s %s\n", s.value, s.name, s.what);
    }
    std::fputs("\nexit codes (the first failure's library result code, or the tool's nearest):\n", to);
    for (const ResultCode& r : kResults) {
        std::fprintf(to, "  %2d  %-21s %s\n", r.code, r.name, r.meaning);
    }
    std::fputs(
        "  The tool itself exits 15 for a bad command line, 5 when IN cannot be opened or OUT\n"
        "  created, 6 for a read error, 7 for a write error and 12 when no frame was converted.\n",
        to);
}

void PrintOptions(std::FILE* to)
{
    std::fputs("Keys of --set KEY=INT (VX_SetParam) and --set-ext KEY=TEXT|@FILE (VX_SetExtInfo).\n"
               "A key the target ignores answers 0 and changes nothing.\n",
               to);
    for (const OptionKey& o : kOptions) {
        // The answer text has three forms. mp4_base_time, with oneOnMp4 and no refusal, prints 1;
        // Set_Audio_Encode, which has both, prints 0 (1 on MP4/MOV); back_play, which has neither,
        // prints 0.
        std::fprintf(to, "\n  %s %s\n      %s\n      for %s; answers %s", o.block ? "--set-ext" : "--set", o.key,
                     o.what, o.where, o.oneOnMp4 && o.refused == 0 ? "1" : o.oneOnMp4 ? "0 (1 on MP4/MOV)" : "0");
        // Continues the line left open above. The WAV code follows in brackets where a row has
        // one, and the newline comes last for all rows alike.
        if (o.refused != 0) {
            std::fprintf(to, ", %d for a refused value", o.refused);
        }
        if (o.refusedWav != 0) {
            std::fprintf(to, " (%d on wav_file)", o.refusedWav);
        }
        std::fputc('\n', to);
    }
}

}  // namespace vxconvert
