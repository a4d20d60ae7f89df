// Test support: names table cases by their position. gtest's default name for a struct prints its
// bytes, pointers included, which change from run to run; CTest then asks for a test that the
// next run calls differently.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct CaseName {
  template <typename P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    return "Case" + std::to_string(info.index);
  }
};
