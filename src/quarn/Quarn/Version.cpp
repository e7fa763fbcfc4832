/*
 * Supplies the version text as a string literal, which callers must not free.
 */
namespace Kavro { namespace Quarn {
const char* QuarnVersionText() { return "1.3.44.51915"; }
} }
