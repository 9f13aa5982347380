// Names the cases of a table after their Name field, in test names and in failure messages.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace end_to_end {

struct CaseName {
  template <typename Row>
  std::string operator()(const testing::TestParamInfo<Row>& row) const {
    return row.param.Name;
  }
};

template <typename Row>
requires requires(const Row& row) { row.Name; }
void PrintTo(const Row& row, std::ostream* os) { *os << row.Name; }

}  // namespace end_to_end
