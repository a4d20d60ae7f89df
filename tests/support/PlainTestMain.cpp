// Test entry for the layers below the toolkit (OS services, archive layer): no application
// object, only the character type the program sets, as names in archives are UTF-8 here.
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::setlocale(LC_ALL, "");
  return RUN_ALL_TESTS();
}
