// A facade that reports its last error.
#ifndef KAVRO_QUARN_IANALYZER_IGETERROR_H
#define KAVRO_QUARN_IANALYZER_IGETERROR_H

namespace Kavro { namespace Quarn {

class IGetError {
public:
    virtual ~IGetError() {}
    // The last QN_RESULT code.
    virtual int GetLastError() = 0;
};

}}  // namespace Kavro::Quarn

#endif
