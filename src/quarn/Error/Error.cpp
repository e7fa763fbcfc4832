#include "Quarn/Quarn.h"

namespace {

// Element 0 answers every code without a message of its own; code n (0 to 15) takes
// element n + 1. The last two messages belong to no code a function answers.
const char* const kMessages[19] = {
    "Unknown error!",
    "Success!",
    "Invalid handle!",
    "File type no supported!",
    "Stream type no supported!",
    "Create thread failed!",
    "Close thread failed!",
    "Null parameters",
    "Index out of range",
    "File size is 0",
    "File bad formatted!",
    "File read error!",
    "File open error!",
    "Buffer inside dll is overflow!",
    "System is out of memory!",
    "list is empty",
    "IVS version is wrong!",
    "IVS object count out of range!",
    "IVS parse type is not supported!",
};

}  // namespace

extern "C" int QN_ErrorToString(int error, const char** text) {
    if (text == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    if (error >= QN_SUCCESS && error <= QN_ERROR_UNGET_STREAM_TYPE) {
        *text = kMessages[error + 1];
    } else {
        *text = kMessages[0];
    }
    return QN_SUCCESS;
}
