/*
 * Holds the muxer's version text, which BL_GetVersion hands out unchanged.
 */
namespace Kavro { namespace Borlet {
const char* BorletVersionText() { return "1.3.33.51451"; }
} }
