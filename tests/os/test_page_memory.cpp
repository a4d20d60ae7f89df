// Large buffers in whole pages: zeroed, of the size asked, kept when a larger one is refused, and
// fenced so that a run off either end stops the program instead of touching other memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "PageMemory.h"

namespace {

struct SizeCase {
  const char* name;
  size_t size;
};

class PageSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PageSizes, GivesZeroedBytesOfTheSizeAsked) {
  Os::PageMemory m;
  ASSERT_TRUE(m.Allocate(GetParam().size));
  ASSERT_NE(m.Data(), nullptr);
  EXPECT_EQ(m.Size(), GetParam().size);
  size_t nonZero = 0;
  for (size_t i = 0; i < m.Size(); ++i) nonZero += m.Data()[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  m.Data()[0] = 1;
  m.Data()[m.Size() - 1] = 2;
  // A second buffer is fresh: nothing of the first shows through.
  ASSERT_TRUE(m.Allocate(GetParam().size));
  EXPECT_EQ(m.Data()[0], 0);
  EXPECT_EQ(m.Data()[m.Size() - 1], 0);
}

INSTANTIATE_TEST_SUITE_P(Table, PageSizes,
                         ::testing::Values(SizeCase{"OneByte", 1}, SizeCase{"PageMinusOne", 4095},
                                           SizeCase{"OnePage", 4096}, SizeCase{"PagePlusOne", 4097},
                                           SizeCase{"FourMegabytes", size_t{4} << 20}),
                         [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

TEST(PageMemory, KeepsTheOldBufferWhenALargerOneIsRefused) {
  Os::PageMemory m;
  ASSERT_TRUE(m.Allocate(100));
  m.Data()[7] = 42;
  EXPECT_FALSE(m.Allocate(SIZE_MAX - 100));
  ASSERT_EQ(m.Size(), 100u);
  EXPECT_EQ(m.Data()[7], 42);
}

TEST(PageMemory, MovesAndReleases) {
  Os::PageMemory a;
  ASSERT_TRUE(a.Allocate(5000));
  uint8_t* data = a.Data();
  Os::PageMemory b(std::move(a));
  EXPECT_EQ(b.Data(), data);
  EXPECT_EQ(b.Size(), 5000u);
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(a.Size(), 0u);
  b.Release();
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_EQ(b.Size(), 0u);
}

TEST(PageMemoryDeathTest, ARunOffEitherEndStopsTheProgram) {
  Os::PageMemory m;
  ASSERT_TRUE(m.Allocate(8192));
  volatile uint8_t* p = m.Data();
  EXPECT_DEATH(p[8192] = 1, "");
  EXPECT_DEATH(p[-1] = 1, "");
}

}  // namespace
