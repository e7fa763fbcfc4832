#ifndef KAVRO_OSTEL_RAWFRAMESPANS_H
#define KAVRO_OSTEL_RAWFRAMESPANS_H

// An internal switch of a demuxer stream handle, for a caller that reads only the
// elementary-stream bytes of the frames (the conversion): with raw spans off, a reader need
// not keep the input bytes a frame came in, and framePointer/frameLen equal
// streamPointer/streamLen. On by default; it is no part of the demuxer's interface and no
// shared library exports it.

namespace Kavro { namespace Quarn {

// Answers QN_SUCCESS, or QN_ERROR_INVALID_HANDLE when handle is no stream handle. Holds for
// the reader the handle makes later and for one it has made already.
int SetRawFrameSpans(void* handle, bool keep);

}}  // namespace Kavro::Quarn

#endif
