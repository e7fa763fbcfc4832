// The tables vxconvert works from: targets with the open call that wires each, source
// names, result codes with their meanings, and the option keys with their answers.
#ifndef VXCONVERT_TABLES_H
#define VXCONVERT_TABLES_H

#include <cstddef>
#include <cstdio>

namespace vxconvert {

// The three open calls of the library.
enum Api { kApiOpen, kApiProc, kApiFile };
const char* ApiName(Api api);  // "open", "proc", "file"

struct Target {
    const char* name;
    int value;           // VX_TYPE
    const char* what;    // one line for --help
    Api api;             // the open call that wires the target
    bool framesCarryOutput;  // with VX_OpenProc the frame-data callback delivers the output
    bool rewrites;       // the writer goes back to rewrite earlier bytes (needs a seekable sink)
};

struct Source {
    const char* name;
    int value;  // VX_SRC_STREAM_TYPE
    const char* what;
};

struct ResultCode {
    int code;
    const char* name;
    const char* meaning;
};

// Groups of targets an option key acts on, as bits over VX_TYPE numbers.
typedef unsigned long TargetSet;

struct OptionKey {
    const char* key;
    bool block;          // VX_SetExtInfo (--set-ext) rather than VX_SetParam (--set)
    TargetSet targets;   // where it acts; elsewhere the library ignores it
    const char* where;   // the same for --list-options
    bool oneOnMp4;       // the MP4/MOV converter answers 1 when it takes the key
    int refused;         // the answer for a value the target refuses, 0 for none
    int refusedWav;      // the same on the WAV target, 0 for none
    const char* what;
};

const Target* FindTarget(const char* text);  // a name, with or without "VX_", or a number
const Target* TargetByValue(int value);
bool FindSource(const char* text, int& value);  // a name, with or without "VX_SRC_STREAM_TYPE_", or a number
const OptionKey* FindOption(const char* key, bool block);

// Name and meaning of a library answer; "unknown" for codes outside the table.
const char* ResultName(int code);
const char* ResultMeaning(int code);

bool IsMp4Family(int target);

// Whether an option answer means the key was taken (or ignored) rather than refused.
bool OptionAccepted(const OptionKey* row, int target, int answer);
// What a failed option answer means, for the message.
const char* OptionFailure(const OptionKey* row, int target, int answer);

void PrintHelp(std::FILE* to);
void PrintOptions(std::FILE* to);

}  // namespace vxconvert

#endif
