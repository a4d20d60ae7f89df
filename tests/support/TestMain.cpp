// Test entry: every test executable runs with the toolkit's application object alive, so GUI
// and non-GUI tests share one start-up.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "Forms.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TApplication::Initialize(argc, argv);
  const int rc = RUN_ALL_TESTS();
  TApplication::Finalize();
  return rc;
}
