// The one way a table row is named: by its Name, in the test's name and wherever the test
// framework prints the row, so that a test name says which case it is and stays the same from
// build to build.
//
// A row type derives from Row, which holds the name and comes first in the row's braces:
// `{"Name", field, ...}`. The base is also what lets the test framework find PrintTo: argument
// lookup searches the namespaces of a type's bases, so the printer needs no line in the test
// file, whose rows live in a namespace of their own.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>
#include <utility>

namespace test_kit {

struct Row {
  // Implicit, so that the name stands in the row's braces like any other field.
  Row(const char* name) : Name(name) {}             // NOLINT(google-explicit-constructor)
  Row(std::string name) : Name(std::move(name)) {}  // NOLINT(google-explicit-constructor)
  std::string Name;
};

template <typename T>
concept NamedRow = std::derived_from<T, Row>;

// The name generator of every parameterised suite.
struct RowName {
  template <NamedRow T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    return info.param.Name;
  }
};

template <NamedRow T>
void PrintTo(const T& row, std::ostream* out) {
  *out << row.Name;
}

}  // namespace test_kit
