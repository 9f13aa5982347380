// Fixtures that put process-wide state back around every test: before the body runs and after
// it, pass or fail, so that no test sees what another one left behind.
#pragma once

#include <gtest/gtest.h>

namespace test_kit {

// A fixture, plain or over a table of rows, that runs `Reset` around each test.
template <void (*Reset)(), typename Base = ::testing::Test>
class ResetFixture : public Base {
 protected:
  ResetFixture() { Reset(); }
  ~ResetFixture() override { Reset(); }
};

}  // namespace test_kit
