// Test support: names each row of a case table by its `name` field, so a failing row is
// recognisable and test listings stay the same from build to build (gtest's default name for a
// struct prints its bytes, pointers included).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

struct CaseName {
  template <typename P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    return Identifier(info.param.name);
  }

  // Runs of characters a test name cannot hold become one '_' ("order 2, roomy": order_2_roomy).
  static std::string Identifier(const std::string& text) {
    std::string name;
    for (const char c : text) {
      if (std::isalnum(static_cast<unsigned char>(c)))
        name += c;
      else if (!name.empty() && name.back() != '_')
        name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
  }
};

// Names each row of a table of file paths by the file's name without its folder and extension
// ("rar/set.part1.rar": set_part1).
struct FileCaseName {
  std::string operator()(const ::testing::TestParamInfo<const char*>& info) const {
    std::string name = info.param;
    name = name.substr(name.find_last_of('/') + 1);
    return CaseName::Identifier(name.substr(0, name.rfind('.')));
  }
};
