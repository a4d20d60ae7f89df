// Every kind of data size a header can declare, tried on every block of a small archive: sizes
// that send the header walk to another block, back to the block itself, to the file's end or
// past it, or around the 64-bit range, and the plain edge values. Each run must end (a walk that
// revisits a place would go round for ever), with each entry extracted or refused, and leave
// nothing but finished files in its destination.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ArchiveMutator.h"
#include "UnRAR.h"
#include "support/RarTestKit.h"
#include "support/TempDir.h"

namespace {

using namespace rartest;

// Runs the extraction in a child with an alarm, so that a walk going round fails this case
// instead of hanging the suite. The child's exit code says how it ended.
enum Ending { Ended = 0, TooManyHeaders = 2, BadCode = 3 };

int ExtractInChild(const std::string& archive, const std::string& dest, int maxHeaders) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    RAROpenArchiveData d{};
    d.ArcName = archive.c_str();
    d.OpenMode = RAR_OM_EXTRACT;
    RARHandle h = RAROpenArchive(&d);
    if (!h) _exit(Ended);
    RARHeaderData hd{};
    int headers = 0;
    while (RARReadHeader(h, &hd) == 0) {
      if (++headers > maxHeaders) _exit(TooManyHeaders);
      const int pc = RARProcessFile(h, RAR_EXTRACT, dest.c_str(), nullptr);
      if (pc < 0 || pc > ERAR_MISSING_PASSWORD) _exit(BadCode);
      if (pc != 0 && pc != ERAR_BAD_DATA && pc != ERAR_ECREATE) break;
    }
    RARCloseArchive(h);
    _exit(Ended);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

class SizeFields : public ::testing::TestWithParam<rar::Format> {};

TEST_P(SizeFields, EverySizeAWalkCanBeSentByEndsTheRun) {
  TempDir t;
  const std::string basePath = t / "base.rar";
  rar::WriterOptions o = Opts(GetParam());
  o.comment = "a comment";
  MakeArchive(basePath, o, {F("a.txt", "hello"), F("empty", ""), D("dir"), F("dir/b.bin", Pattern(3000))});
  const std::string base = ReadAll(basePath);
  const auto* bytes = reinterpret_cast<const uint8_t*>(base.data());
  const fuzz::ArchiveLayout layout = fuzz::Layout(bytes, base.size());
  ASSERT_GE(layout.blocks.size(), 6u);
  const int maxHeaders = static_cast<int>(layout.blocks.size());

  int cases = 0;
  int selfAimed = 0;
  for (size_t i = 0; i < layout.blocks.size(); ++i) {
    struct Edit {
      bool aimed;
      uint64_t value;
    };
    std::vector<Edit> edits;
    for (uint64_t v : fuzz::PlainDataSizes()) edits.push_back({false, v});
    for (uint64_t target : fuzz::Targets(layout, i, base.size())) edits.push_back({true, target});
    for (const Edit& e : edits) {
      std::vector<uint8_t> buf(bytes, bytes + base.size());
      buf.resize(base.size() + 64);
      const size_t n = e.aimed ? fuzz::AimNext(buf.data(), base.size(), buf.size(), i, e.value)
                               : fuzz::SetDataSize(buf.data(), base.size(), buf.size(), i, e.value);
      if (n == 0) continue;  // this block cannot hold such a size
      buf.resize(n);
      const fuzz::ArchiveLayout now = fuzz::Layout(buf.data(), n);
      ASSERT_LT(i, now.blocks.size());
      if (e.aimed) {
        // The edit did what it says: the next position, in 64 bits, is the target.
        const fuzz::ArchiveBlock& b = now.blocks[i];
        ASSERT_EQ(uint64_t(b.start) + b.headerSize + b.dataSize, e.value) << "block " << i;
        if (e.value == b.start) ++selfAimed;
      }
      ++cases;
      SCOPED_TRACE("block " + std::to_string(i) + (e.aimed ? " aimed at " : " given size ") + std::to_string(e.value));
      const std::string archive = t / "mutated.rar";
      WriteAll(archive, std::string(buf.begin(), buf.end()));
      const std::string dest = t / "out";
      std::filesystem::remove_all(dest);
      std::filesystem::create_directory(dest);
      EXPECT_EQ(ExtractInChild(archive, dest, maxHeaders), Ended);
      for (const auto& [path, kind] : Snapshot(dest)) EXPECT_EQ(path.find(".zr-"), std::string::npos) << path;
      std::vector<std::string> top;
      for (const auto& entry : std::filesystem::directory_iterator(t.Path)) top.push_back(entry.path().filename());
      EXPECT_EQ(top.size(), 3u) << "something was written beside the destination";
    }
  }
  // Every block that can hold a 64-bit size (in RAR 1.5-4.x, only file and service headers) was
  // sent back to its own start.
  int canWrap = 0;
  for (const fuzz::ArchiveBlock& b : layout.blocks)
    canWrap += GetParam() == rar::Format::Rar5 || b.type == 0x74 || b.type == 0x7A;
  EXPECT_EQ(selfAimed, canWrap);
  EXPECT_GT(cases, 10 * maxHeaders);
}

INSTANTIATE_TEST_SUITE_P(Formats, SizeFields, ::testing::Values(rar::Format::Rar4, rar::Format::Rar5),
                         [](const auto& info) { return std::string(FormatName(info.param)); });

}  // namespace
