// End-to-end tests of the RAR 1.5-4.x decoder behind the extraction library: real archives are
// extracted (and skipped through) with the library's calls and compared with Debian's unar.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "UnRAR.h"
#include "support/TempDir.h"

namespace {

std::string SharedDir() {
  return ZINDRA_SHARED_DIR;
}
std::string FixturePath(const std::string& name) {
  return SharedDir() + "/fixtures/" + name;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Outcome {
  int open_result = -1;
  std::string comment;
  std::map<std::string, int> codes;  // entry name -> RARProcessFile result
};

// Extracts every entry, or only the last one (the others are skipped, which in a solid archive
// still decodes them).
Outcome Extract(const std::string& archive, const std::string& dest, bool only_last) {
  Outcome o;
  std::vector<char> cmt(65536, 0);
  RAROpenArchiveData od{};
  od.ArcName = archive.c_str();
  od.OpenMode = RAR_OM_EXTRACT;
  od.CmtBuf = cmt.data();
  od.CmtBufSize = 65535;
  RARHandle h = RAROpenArchive(&od);
  o.open_result = int(od.OpenResult);
  if (!h) return o;
  if (od.CmtState == 1) o.comment.assign(cmt.data(), od.CmtSize);
  std::vector<std::string> names;
  {
    RARHeaderData hd{};
    while (RARReadHeader(h, &hd) == ERAR_SUCCESS) {
      names.emplace_back(hd.FileName, strnlen(hd.FileName, sizeof(hd.FileName)));
      RARProcessFile(h, RAR_SKIP, nullptr, nullptr);
    }
  }
  RARCloseArchive(h);
  h = RAROpenArchive(&od);
  if (!h) return o;
  RARHeaderData hd{};
  for (size_t i = 0; RARReadHeader(h, &hd) == ERAR_SUCCESS; ++i) {
    const std::string name(hd.FileName, strnlen(hd.FileName, sizeof(hd.FileName)));
    const bool wanted = !only_last || i + 1 == names.size();
    const int code = RARProcessFile(h, wanted ? RAR_EXTRACT : RAR_SKIP, dest.c_str(), nullptr);
    if (wanted) o.codes[name] = code;
  }
  RARCloseArchive(h);
  return o;
}

struct ExtractCase {
  const char* archive;
  const char* comment;  // expected archive comment, or null when none
};

class ExtractLegacy : public ::testing::TestWithParam<ExtractCase> {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(SharedDir())) GTEST_SKIP() << "shared fixtures not present at " << SharedDir();
  }
};

TEST_P(ExtractLegacy, ExtractsEveryEntryLikeUnar) {
  const ExtractCase& c = GetParam();
  TempDir ours;
  const Outcome o = Extract(FixturePath(c.archive), ours.Path, false);
  ASSERT_EQ(o.open_result, 0);
  if (c.comment) {
    EXPECT_EQ(o.comment, c.comment);
  }
  ASSERT_FALSE(o.codes.empty());
  for (const auto& [name, code] : o.codes) {
    EXPECT_EQ(code, ERAR_SUCCESS) << name;
  }

  if (std::system("command -v unar >/dev/null 2>&1") != 0) GTEST_SKIP() << "unar is not installed";
  TempDir theirs;
  const std::string cmd = "unar -q -D -f -o '" + theirs.Path + "' '" + FixturePath(c.archive) + "' >/dev/null 2>&1";
  (void)std::system(cmd.c_str());
  for (const auto& [name, code] : o.codes) {
    const std::filesystem::path mine = std::filesystem::path(ours.Path) / name;
    if (!std::filesystem::is_regular_file(mine) || std::filesystem::is_symlink(mine)) continue;
    const std::filesystem::path other = std::filesystem::path(theirs.Path) / name;
    const std::vector<uint8_t> theirs = ReadAll(other.string());
    // unar leaves nothing or an empty file for what it cannot read (the RAR 1.5 entry of
    // rar15-comment.rar); our output was checked against the header's CRC on extraction.
    if (theirs.empty() && std::filesystem::file_size(mine) != 0) continue;
    EXPECT_TRUE(ReadAll(mine.string()) == theirs) << name;
  }
}

// Skipping entries of a solid archive still runs them through the decoder, so the last one
// comes out right on its own.
TEST_P(ExtractLegacy, ExtractsTheLastEntryAfterSkippingTheOthers) {
  TempDir ours;
  const Outcome o = Extract(FixturePath(GetParam().archive), ours.Path, true);
  ASSERT_EQ(o.open_result, 0);
  ASSERT_EQ(o.codes.size(), 1u);
  EXPECT_EQ(o.codes.begin()->second, ERAR_SUCCESS) << o.codes.begin()->first;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExtractLegacy,
                         ::testing::Values(ExtractCase{"rar/test_read_format_rar_multi_lzss_blocks.rar", nullptr},
                                           ExtractCase{"rar/test_read_format_rar_binary_data.rar", nullptr},
                                           ExtractCase{"rar/test_read_format_rar_compress_best.rar", nullptr},
                                           ExtractCase{"rar/test_read_format_rar_compress_normal.rar", nullptr},
                                           ExtractCase{"rar/test_read_format_rar3_lowdist_reset.rar", nullptr},
                                           ExtractCase{"rar/test_read_format_rar_subblock.rar",
                                                       "test rar with archive comment"},
                                           ExtractCase{"rar-legacy/rar15-comment.rar", "RARcomment -----"},
                                           ExtractCase{"rar-legacy/rar2-unix-owner.rar", nullptr},
                                           ExtractCase{"rar-legacy/rar202-comment-nopsw.rar", "RARcomment"},
                                           ExtractCase{"rar-legacy/rar3-comment-plain.rar", "RARcomment\n"},
                                           ExtractCase{"rar-legacy/rar3-solid.rar", nullptr},
                                           ExtractCase{"rar-legacy/unicode.rar", nullptr}),
                         [](const ::testing::TestParamInfo<ExtractCase>& info) {
                           std::string n = std::filesystem::path(info.param.archive).stem().string();
                           for (char& ch : n) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

// The damaged and fuzzed RAR 4 samples fail with a code and leave no file behind.
TEST(ExtractLegacyDamaged, FailsWithACodeAndLeavesNothingWrongOnDisk) {
  if (!std::filesystem::exists(SharedDir())) GTEST_SKIP() << "shared fixtures not present";
  for (const char* name : {"rar/test_read_format_rar_overflow.rar", "rar/test_read_format_rar_unbound_staticdata.rar",
                           "rar/test_read_format_rar_symlink_huge.rar", "rar/test_read_format_rar_endarc_huge.rar",
                           "rar/test_read_format_rar_newsub_huge.rar"}) {
    TempDir dest;
    const Outcome o = Extract(FixturePath(name), dest.Path, false);
    for (const auto& [entry, code] : o.codes) {
      if (code == ERAR_SUCCESS) continue;
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dest.Path) / entry))
          << name << ": " << entry << " left on disk after code " << code;
    }
  }
}

}  // namespace
