/*
 * Checks that one parse gives 31 and overwrites the -1 in position.
 */
#include <gtest/gtest.h>

#include "console/number_syntax.h"

TEST(NumberSyntax, Smoke) {
  std::int64_t position = -1;
  EXPECT_EQ(console::TextToInteger(console::Literal("$1F"), position), 31);
  EXPECT_EQ(position, 0);
}
