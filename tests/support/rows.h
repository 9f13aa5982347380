// The one way a table row is named: by its Name field, in the test's name and wherever the test
// framework prints the row, so that a test name says which case it is and stays the same from
// build to build.
//
// Each test file brings the printer into the namespace of its rows with
// `using test_kit::PrintTo;`, where the test framework looks for it by argument lookup. No call
// in the file names it, so that line tells the unused-using check (NOLINT) that it is used.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace test_kit {

template <typename Row>
concept NamedRow = requires(const Row& row) {
  std::string(row.Name);
};

// The name generator of every parameterised suite.
struct RowName {
  template <NamedRow Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return std::string(info.param.Name);
  }
};

template <NamedRow Row>
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.Name;
}

}  // namespace test_kit
