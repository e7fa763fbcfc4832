/*
 * Pins the library's version text to one exact string.
 */
#include <gtest/gtest.h>
#include <cstring>

namespace Kavro { namespace Quarn { const char* QuarnVersionText(); } }

TEST(QuarnVersion, Text) { EXPECT_STREQ(Kavro::Quarn::QuarnVersionText(), "1.3.44.51915"); }
