// Hostile archives made with the project's writer, run through the installer's own run and
// handlers: names and links that try to leave the destination, lying sizes and sizes at the
// 2 GiB and 4 GiB edges of the progress arithmetic, 100,000 entries, truncation, and a flipped
// byte in every place of an archive. Nothing may crash, hang or land outside the destination;
// codes reach the error handler and the run goes on to the add-on archive and its last steps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Controls.h"
#include "Main_F.h"
#include "RarDecoder.h"
#include "RarUnpack.h"
#include "UnRAR.h"
#include "Unit2.h"
#include "support/InstallRun.h"
#include "support/RarTestKit.h"
#include "support/TempDir.h"

namespace {

using rar::Format;
using namespace rartest;
using Tree = std::map<std::string, std::string>;

// ---------------------------------------------------------------------------------------------
// Header surgery: an entry made to claim another unpacked size than the data it holds.

uint64_t GetVInt(const std::string& d, size_t& at) {
  uint64_t v = 0;
  for (int shift = 0; at < d.size() && shift < 64; shift += 7) {
    const auto b = static_cast<unsigned char>(d[at++]);
    v |= uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
  }
  return v;
}

void PutVInt(std::string& d, uint64_t v) {
  while (v >= 0x80) {
    d += static_cast<char>(v | 0x80);
    v >>= 7;
  }
  d += static_cast<char>(v);
}

uint32_t Get32(const std::string& d, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(d[at + static_cast<size_t>(i)]);
  return v;
}

uint16_t Get16(const std::string& d, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(d[at]) | (static_cast<unsigned char>(d[at + 1]) << 8));
}

void Set32(std::string& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

void Set16(std::string& d, size_t at, uint16_t v) {
  d[at] = static_cast<char>(v);
  d[at + 1] = static_cast<char>(v >> 8);
}

// RAR 5: the file header's unpacked size is a variable-length number, so the header is rebuilt
// around the new one, with its size and checksum.
bool Claim5(std::string& d, const std::string& name, uint64_t size) {
  size_t at = 8;
  while (at + 5 < d.size()) {
    size_t p = at + 4;
    const uint64_t headerSize = GetVInt(d, p);
    const size_t body = p, end = body + headerSize;
    size_t q = body;
    const uint64_t type = GetVInt(d, q);
    const uint64_t flags = GetVInt(d, q);
    if (flags & 1) GetVInt(d, q);
    const uint64_t dataSize = (flags & 2) ? GetVInt(d, q) : 0;
    if (type == 2) {
      const uint64_t fileFlags = GetVInt(d, q);
      const size_t sizeAt = q;
      GetVInt(d, q);
      const size_t sizeEnd = q;
      GetVInt(d, q);  // attributes
      if (fileFlags & 2) q += 4;
      if (fileFlags & 4) q += 4;
      GetVInt(d, q);  // compression
      GetVInt(d, q);  // host
      const uint64_t nameLength = GetVInt(d, q);
      if (d.compare(q, nameLength, name) == 0 && nameLength == name.size()) {
        std::string header = d.substr(body, sizeAt - body);
        PutVInt(header, size);
        header += d.substr(sizeEnd, end - sizeEnd);
        std::string block;
        PutVInt(block, header.size());
        block += header;
        std::string crc(4, '\0');
        Set32(crc, 0, rar::Crc32(0, block.data(), block.size()));
        d = d.substr(0, at) + crc + block + d.substr(end);
        return true;
      }
    }
    at = end + dataSize;
  }
  return false;
}

// RAR 4: 32 bits of size in the header, and 32 more in an optional field behind the attributes.
bool Claim4(std::string& d, const std::string& name, uint64_t size) {
  std::string stored = name;
  std::replace(stored.begin(), stored.end(), '/', '\\');
  size_t at = 7;
  while (at + 7 <= d.size()) {
    const uint8_t type = static_cast<uint8_t>(d[at + 2]);
    uint16_t flags = Get16(d, at + 3);
    uint16_t headerSize = Get16(d, at + 5);
    uint64_t dataSize = (flags & 0x8000) ? Get32(d, at + 7) : 0;
    const bool large = type == 0x74 && (flags & 0x0100);
    if (large) dataSize |= uint64_t(Get32(d, at + 32)) << 32;
    if (type == 0x7B) break;
    if (type == 0x74) {
      const size_t nameAt = at + 32 + (large ? 8 : 0);
      const uint16_t nameSize = Get16(d, at + 26);
      if (nameSize == stored.size() && d.compare(nameAt, nameSize, stored) == 0) {
        std::string header = d.substr(at, headerSize);
        Set32(header, 11, static_cast<uint32_t>(size));
        if (large) {
          Set32(header, 36, static_cast<uint32_t>(size >> 32));
        } else if (size > 0xFFFFFFFFu) {
          std::string high(8, '\0');
          Set32(high, 4, static_cast<uint32_t>(size >> 32));
          header.insert(32, high);
          flags |= 0x0100;
          headerSize = static_cast<uint16_t>(headerSize + 8);
          Set16(header, 3, flags);
          Set16(header, 5, headerSize);
        }
        Set16(header, 0, static_cast<uint16_t>(rar::Crc32(0, header.data() + 2, header.size() - 2)));
        d = d.substr(0, at) + header + d.substr(at + Get16(d, at + 5));
        return true;
      }
    }
    at += headerSize + dataSize;
  }
  return false;
}

void ClaimUnpackedSize(const std::string& path, const std::string& name, uint64_t size) {
  std::string d = ReadAll(path);
  const bool rar5 = d.size() > 8 && d[6] == 1;
  ASSERT_TRUE(rar5 ? Claim5(d, name, size) : Claim4(d, name, size)) << name << " not found in " << path;
  WriteAll(path, d);
}

// The claim must read back through the library as made.
TEST(HeaderSurgery, ClaimedSizesReadBack) {
  for (Format f : {Format::Rar4, Format::Rar5}) {
    TempDir t;
    MakeArchive(t / "a.rar", Opts(f), {F("a", "x"), F("dir/b", "little"), F("c", "y")});
    ClaimUnpackedSize(t / "a.rar", "dir/b", (uint64_t(1) << 32) + 5);
    rar::Container c;
    ASSERT_EQ(c.Open(t / "a.rar"), rar::Status::Ok);
    std::vector<uint64_t> sizes;
    while (c.Next() == rar::Status::Ok) sizes.push_back(c.Current().unpackedSize);
    EXPECT_EQ(sizes, (std::vector<uint64_t>{1, (uint64_t(1) << 32) + 5, 1})) << FormatName(f);
  }
}

// ---------------------------------------------------------------------------------------------
// The libarchive decoder must not call a stream that ends early a whole entry: libarchive reads
// a cut-short stream as a short entry, without an error.

TEST(LibarchiveDecoder, StreamEndingBeforeTheDeclaredSizeIsDamaged) {
  for (const bool rar5 : {false, true}) {
    rar::DecodeRequest r;
    r.format = rar5 ? Format::Rar5 : Format::Rar4;
    r.unpackVersion = rar5 ? 50 : 29;
    r.method = 3;
    r.dictionarySize = 1 << 20;
    r.unpackedSize = 4;
    r.packedSize = 0;
    struct Empty : rar::PackedSource {
      ptrdiff_t Read(uint8_t*, size_t) override { return 0; }
    } empty;
    size_t got = 0;
    EXPECT_EQ(rar::NewLibarchiveDecoder()->Decode(
                  r, empty, [&](const uint8_t*, size_t n) { return (got += n, true); }, nullptr),
              rar::UnpackResult::BadData)
        << (rar5 ? "RAR 5" : "RAR 2.9");
    EXPECT_EQ(got, 0u);
  }
}

// A RAR 1.5 stream found by fuzzing, kept with the fuzz target's findings: a match whose distance
// reaches around the whole window, so that its source starts one byte after its destination.
// Copied as one block the two overlapped (the sanitizer run reports that).
TEST(LegacyDecoder, MatchReachingAroundTheWholeWindowEndsCleanly) {
  const std::string input =
      ReadAll(std::string(ZINDRA_SOURCE_DIR) + "/tests/rar/fuzz/regressions/legacy/rar15-match-around-the-whole-window");
  ASSERT_GT(input.size(), 4u);
  // The fuzz target's frame: version and window, then the declared size, then the packed data.
  const uint64_t declared = (uint64_t(uint8_t(input[1])) << 16) | (uint8_t(input[2]) << 8) | uint8_t(input[3]);
  struct Source : rar::PackedSource {
    explicit Source(std::string d) : d(std::move(d)) {}
    ptrdiff_t Read(uint8_t* buf, size_t n) override {
      const size_t k = std::min(n, d.size() - pos);
      std::memcpy(buf, d.data() + pos, k);
      pos += k;
      return static_cast<ptrdiff_t>(k);
    }
    std::string d;
    size_t pos = 0;
  } in(input.substr(4));
  rar::LegacyUnpacker u;
  uint64_t got = 0;
  u.Unpack(15, 64 << 10, false, declared, in, [&](const uint8_t*, size_t n) { return (got += n, true); });
  EXPECT_LE(got, declared);
}

// ---------------------------------------------------------------------------------------------
// Hostile archives through the installer's run.

struct HostileCase {
  const char* name;
  // Writes the main archive; token makes names that the test can look for anywhere.
  std::function<void(const std::string& path, Format f, const std::string& token)> make;
  std::vector<int> codes;                  // what the error handler receives, in order
  std::function<Tree(Format f)> expected;  // the destination afterwards, the add-on's file aside
};

// Named in test listings by its name: its bytes hold pointers that change from run to run.
void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

std::string Token() {
  return "zindra-hostile-" + std::to_string(::getpid());
}

const HostileCase kCases[] = {
    {"ClimbingNames",
     [](const std::string& p, Format f, const std::string&) {
       MakeArchive(p, Opts(f),
                   {F("../evil1", "1"), F("../../../../../../evil2", "2"), F("a/../../evil3", "3"), F("./ok", "4"),
                    F("..", "5"), F("x/y/../../../..", "6")});
     },
     {ERAR_ECREATE},
     [](Format) {
       return Tree{{"evil1", FileEntry("1")},   {"evil2", FileEntry("2")}, {"a", "d"},
                   {"a/evil3", FileEntry("3")}, {"ok", FileEntry("4")},    {"x", "d"},
                   {"x/y", FileEntry("6")}};
     }},
    {"AbsoluteNames",
     [](const std::string& p, Format f, const std::string& token) {
       MakeArchive(p, Opts(f), {F("/tmp/" + token + "/abs1", "1"), F("//server/share/abs2", "2"), F("/", "3")});
     },
     {ERAR_ECREATE},
     [](Format) {
       const std::string tok = Token();
       return Tree{{"tmp", "d"},    {"tmp/" + tok, "d"},   {"tmp/" + tok + "/abs1", FileEntry("1")},
                   {"server", "d"}, {"server/share", "d"}, {"server/share/abs2", FileEntry("2")}};
     }},
    // RAR 4 names separate folders with backslashes on every host; in a RAR 5 archive of a Unix
    // host a backslash is part of the name, so those names stay one file each.
    {"DriveLettersAndBackslashes",
     [](const std::string& p, Format f, const std::string&) {
       MakeArchive(p, Opts(f),
                   {F("C:\\win\\evil1", "1"), F("C:/x/evil2", "2"), F("d:evil3", "3"), F("..\\..\\evil4", "4"),
                    F("\\\\server\\share\\evil5", "5"), F("sub\\..\\..\\evil6", "6")});
     },
     {},
     [](Format f) {
       if (f == Format::Rar4)
         return Tree{{"win", "d"},
                     {"win/evil1", FileEntry("1")},
                     {"x", "d"},
                     {"x/evil2", FileEntry("2")},
                     {"evil3", FileEntry("3")},
                     {"evil4", FileEntry("4")},
                     {"server", "d"},
                     {"server/share", "d"},
                     {"server/share/evil5", FileEntry("5")},
                     {"sub", "d"},
                     {"sub/evil6", FileEntry("6")}};
       return Tree{{"\\win\\evil1", FileEntry("1")},      {"x", "d"},
                   {"x/evil2", FileEntry("2")},           {"evil3", FileEntry("3")},
                   {"..\\..\\evil4", FileEntry("4")},     {"\\\\server\\share\\evil5", FileEntry("5")},
                   {"sub\\..\\..\\evil6", FileEntry("6")}};
     }},
    // A link that would lead out is not made; the entry written "through" it then lands in a
    // real folder of that name. A link that stays inside is made but never followed.
    {"LinkOutThenWriteThroughIt",
     [](const std::string& p, Format f, const std::string& token) {
       MakeArchive(p, Opts(f),
                   {L("up", "../../../../outside-" + token), F("up/through1", "1"), L("abs", "/tmp"),
                    F("abs/" + token, "2"), D("real"), L("in", "real"), F("in/through3", "3")});
     },
     {ERAR_ECREATE, ERAR_ECREATE, ERAR_ECREATE},
     [](Format) {
       return Tree{{"up", "d"},   {"up/through1", FileEntry("1")},
                   {"abs", "d"},  {"abs/" + Token(), FileEntry("2")},
                   {"real", "d"}, {"in", "l:real"}};
     }},
    {"EntryClaimingFourGiBHoldsLittle",
     [](const std::string& p, Format f, const std::string&) {
       MakeArchive(p, Opts(f), {F("liar.bin", "only a few bytes"), F("after.txt", "fine")});
       ClaimUnpackedSize(p, "liar.bin", uint64_t(1) << 32);
     },
     {ERAR_BAD_DATA},
     [](Format) {
       return Tree{{"after.txt", FileEntry("fine")}};
     }},
    {"EntryClaimingLessThanItHolds",
     [](const std::string& p, Format f, const std::string&) {
       MakeArchive(p, Opts(f), {F("liar.bin", Pattern(5000, 3)), F("after.txt", "fine")});
       ClaimUnpackedSize(p, "liar.bin", 10);
     },
     {ERAR_BAD_DATA},
     [](Format) {
       return Tree{{"after.txt", FileEntry("fine")}};
     }},
    {"TruncatedArchive",
     [](const std::string& p, Format f, const std::string&) {
       MakeArchive(p, Opts(f), {F("ok.txt", "whole"), F("cut.bin", Pattern(100000, 6))});
       std::filesystem::resize_file(p, std::filesystem::file_size(p) - 50000);
     },
     // A header whose data reaches past the end of the file is damaged.
     {ERAR_BAD_DATA},
     [](Format) {
       return Tree{{"ok.txt", FileEntry("whole")}};
     }},
    {"ArchiveCutInsideItsFirstHeader",
     [](const std::string& p, Format f, const std::string&) {
       MakeArchive(p, Opts(f), {F("first.txt", "1")});
       std::filesystem::resize_file(p, f == Format::Rar4 ? 7 + 13 + 10 : 8 + 12 + 10);
     },
     {ERAR_BAD_DATA},
     [](Format) { return Tree{}; }},
    {"FlippedByteInTheMainHeader",
     [](const std::string& p, Format f, const std::string&) {
       MakeArchive(p, Opts(f), {F("a.txt", "a")});
       FlipByte(p, f == Format::Rar4 ? 7 + 3 : 8 + 5);
     },
     {ERAR_BAD_ARCHIVE},
     [](Format) { return Tree{}; }},
    {"FlippedByteInAFileHeader",
     [](const std::string& p, Format f, const std::string&) {
       MakeArchive(p, Opts(f), {F("first.txt", "1"), F("second.txt", "2"), F("third.txt", "3")});
       FlipByte(p, Find(p, "second.txt") + 2);
     },
     {ERAR_BAD_DATA},
     [](Format) {
       return Tree{{"first.txt", FileEntry("1")}};
     }},
    {"FlippedByteInTheData",
     [](const std::string& p, Format f, const std::string&) {
       MakeArchive(p, Opts(f), {F("first.txt", "1"), F("second.bin", Pattern(3000, 4)), F("third.txt", "3")});
       FlipByte(p, Find(p, Pattern(3000, 4).substr(0, 32)) + 1500);
     },
     {ERAR_BAD_DATA},
     [](Format) {
       return Tree{{"first.txt", FileEntry("1")}, {"third.txt", FileEntry("3")}};
     }},
    {"FlippedByteInTheEndBlock",
     [](const std::string& p, Format f, const std::string&) {
       MakeArchive(p, Opts(f), {F("first.txt", "1"), F("second.txt", "2")});
       FlipByte(p, std::filesystem::file_size(p) - 2);
     },
     {ERAR_BAD_DATA},
     [](Format) {
       return Tree{{"first.txt", FileEntry("1")}, {"second.txt", FileEntry("2")}};
     }},
};

class HostileArchive : public InstallRun, public ::testing::WithParamInterface<std::tuple<HostileCase, Format>> {};

TEST_P(HostileArchive, StaysInsideReportsAndTheRunGoesOn) {
  const auto& [c, f] = GetParam();
  const std::string token = Token();
  c.make(pkg.dir / "main.rar", f, token);
  pkg.Archive("addon.rar", {{"addon.txt", "extra"}}, f);
  Start("RarName=main.rar\nADDONRAR=addon.rar\nHDSpace=1\nSHOWCURRENTFILE=1\n[Optional]\nColorCycle=1\n");
  Run();

  EXPECT_EQ(codes, c.codes);
  // None of these is an open or write error: the one box is the summary of what was left out.
  if (c.codes.empty()) {
    EXPECT_TRUE(boxes.empty()) << boxes.front();
  } else {
    ASSERT_EQ(boxes.size(), 1u) << boxes.front();
    EXPECT_EQ(boxes[0].rfind("Error: Installation incomplete !\n", 0), 0u) << boxes[0];
  }
  Tree expected = c.expected(f);
  expected["addon.txt"] = FileEntry("extra");
  EXPECT_EQ(Snapshot(dest), expected);
  EXPECT_EQ(Strays(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists("/tmp/" + token)) << "written outside through an absolute name";
  EXPECT_FALSE(std::filesystem::exists("/tmp/outside-" + token));
  // The run went on to its end: the folder was opened and the window closed.
  EXPECT_EQ(pkg.Calls(1), "xdg-open [" + dest + "]\n");
  EXPECT_EQ(Application->Title(), "Zindra Installer");
  EXPECT_FALSE(Progress->Visible());
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileArchive,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(Format::Rar4, Format::Rar5)),
                         [](const auto& i) {
                           return std::string(std::get<0>(i.param).name) + "_" + FormatName(std::get<1>(i.param));
                         });

// ---------------------------------------------------------------------------------------------
// Blocks whose declared data size brings the next block's position round to their own start
// (2^64 minus the header's length), kept with the fuzz target's findings. The header walk read
// the same block for ever: a service or unknown block hung inside the header read with no event
// raised, a directory or empty file was extracted again and again.

struct WrapCase {
  const char* file;  // in tests/rar/fuzz/regressions/unrar/
  bool firstEntryComesOut;
};

void PrintTo(const WrapCase& c, std::ostream* os) {
  *os << c.file;
}

const WrapCase kWrapCases[] = {
    {"rar4-comment-block-size-wraps-to-its-start.rar", false},
    {"rar5-comment-block-size-wraps-to-its-start.rar", false},
    {"rar5-unknown-block-size-wraps-to-its-start.rar", false},
    {"rar4-directory-size-wraps-to-its-start.rar", true},
    {"rar5-directory-size-wraps-to-its-start.rar", true},
    {"rar4-empty-file-size-wraps-to-its-start.rar", true},
    {"rar5-empty-file-size-wraps-to-its-start.rar", true},
};

class WrappingDataSize : public InstallRun, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(WrappingDataSize, IsDamagedDataAndTheRunEnds) {
  const std::string input =
      ReadAll(std::string(ZINDRA_SOURCE_DIR) + "/tests/rar/fuzz/regressions/unrar/" + GetParam().file);
  ASSERT_FALSE(input.empty());
  WriteAll(pkg.dir / "main.rar", input);
  pkg.Archive("addon.rar", {{"addon.txt", "extra"}});
  Start("RarName=main.rar\nADDONRAR=addon.rar\nHDSpace=1\n");
  int extracting = 0;
  Install->RAR->OnExtracting = [&](TObject* s, const RARHeaderData& h) {
    Install->RARExtracting(s, h);
    // A walk that does not move on would raise this for ever.
    if (++extracting > 100) Install->RAR->SetStop(true);
  };
  ::alarm(60);  // a walk that never raises an event would end the test here
  Run();
  ::alarm(0);
  EXPECT_EQ(codes, std::vector<int>{ERAR_BAD_DATA});
  Tree expected{{"addon.txt", FileEntry("extra")}};
  if (GetParam().firstEntryComesOut) expected["first.txt"] = FileEntry("1");
  EXPECT_EQ(Snapshot(dest), expected);
  EXPECT_EQ(extracting, GetParam().firstEntryComesOut ? 2 : 1);
  // The main archive ended early, so the run ends with its summary.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Error: Installation incomplete !\n", 0), 0u) << boxes[0];
  EXPECT_NE(boxes[0].find("main.rar"), std::string::npos) << boxes[0];
}

INSTANTIATE_TEST_SUITE_P(Regressions, WrappingDataSize, ::testing::ValuesIn(kWrapCases), [](const auto& i) {
  std::string n = i.param.file;
  n = n.substr(0, n.find('.'));
  std::string out;
  bool up = true;
  for (char ch : n) {
    if (ch == '-') {
      up = true;
      continue;
    }
    out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
    up = false;
  }
  return out;
});

// ---------------------------------------------------------------------------------------------
// Hostile packages: what the run opens and starts at its end. A run file is opened with the
// desktop's opener unless it is a native program, and only inside the destination; a registry
// file is imported only from inside the package folder.

struct PackageCase {
  const char* name;
  // Prepares the package around the destination; returns the settings lines it needs.
  std::function<std::string(StagedPackage& pkg, const std::string& dest, const std::string& script,
                            std::vector<std::string>& kept)>
      setup;
  // The calls of the stand-ins, given the destination and the package folder.
  std::function<std::string(const std::string& dest, const std::string& pkg)> calls;
};

void PrintTo(const PackageCase& c, std::ostream* os) {
  *os << c.name;
}

// A shell script that leaves a mark where the test looks.
std::string Script(const std::string& marker) {
  return "#!/bin/sh\ntouch '" + marker + "'\n";
}

const PackageCase kPackageCases[] = {
    {"TextWithExecuteBitIsOpenedNotRun",
     [](StagedPackage& pkg, const std::string&, const std::string& script, std::vector<std::string>&) {
       MakeArchive(pkg.dir / "main.rar", Opts(Format::Rar5), {F("readme.txt", script, rar::EntryAttributes{0755})});
       return std::string("RunFile=readme.txt\n");
     },
     [](const std::string& dest, const std::string&) {
       return "xdg-open [" + dest + "/readme.txt]\nxdg-open [" + dest + "]\n";
     }},
    {"RunFileClimbingOutOfTheDestination",
     [](StagedPackage& pkg, const std::string&, const std::string& script, std::vector<std::string>& kept) {
       MakeArchive(pkg.dir / "main.rar", Opts(Format::Rar4), {F("readme.txt", "text")});
       ::chmod(pkg.dir.Write("up1/up2/outside-tool.sh", script).c_str(), 0755);
       kept.push_back("up1/up2/outside-tool.sh");
       return std::string("RunFile=..\\..\\outside-tool.sh\n");
     },
     [](const std::string& dest, const std::string&) { return "xdg-open [" + dest + "]\n"; }},
    {"RunFileThroughALinkLeadingOut",
     [](StagedPackage& pkg, const std::string& dest, const std::string& script, std::vector<std::string>& kept) {
       MakeArchive(pkg.dir / "main.rar", Opts(Format::Rar5), {F("readme.txt", "text")});
       const std::string tool = pkg.dir.Write("up1/up2/outside-tool.sh", script);
       ::chmod(tool.c_str(), 0755);
       kept.push_back("up1/up2/outside-tool.sh");
       std::filesystem::create_directories(dest);
       std::filesystem::create_symlink(tool, dest + "/tool");
       return std::string("RunFile=tool\n");
     },
     [](const std::string& dest, const std::string&) { return "xdg-open [" + dest + "]\n"; }},
    {"RunFileThroughALinkInsideIsOpened",
     [](StagedPackage& pkg, const std::string&, const std::string&, std::vector<std::string>&) {
       MakeArchive(pkg.dir / "main.rar", Opts(Format::Rar5),
                   {F("docs/readme.txt", "text"), L("start", "docs/readme.txt")});
       return std::string("RunFile=start\n");
     },
     [](const std::string& dest, const std::string&) {
       return "xdg-open [" + dest + "/docs/readme.txt]\nxdg-open [" + dest + "]\n";
     }},
    {"RegistryFileThroughALinkLeadingOut",
     [](StagedPackage& pkg, const std::string&, const std::string&, std::vector<std::string>& kept) {
       MakeArchive(pkg.dir / "main.rar", Opts(Format::Rar5), {F("readme.txt", "text")});
       static TempDir elsewhere;
       std::filesystem::create_symlink(elsewhere.Write("outside.reg", "REGEDIT4\r\n"), pkg.dir / "settings.reg");
       kept.push_back("settings.reg");
       return std::string("RegFile=settings.reg\n");
     },
     [](const std::string& dest, const std::string&) { return "xdg-open [" + dest + "]\n"; }},
    {"RegistryFileClimbingOutOfThePackage",
     [](StagedPackage& pkg, const std::string&, const std::string&, std::vector<std::string>&) {
       MakeArchive(pkg.dir / "main.rar", Opts(Format::Rar5), {F("readme.txt", "text")});
       static TempDir elsewhere;
       elsewhere.Write("outside.reg", "REGEDIT4\r\n");
       const std::string name = std::filesystem::path(elsewhere.Path).filename().string();
       return "RegFile=..\\" + name + "\\outside.reg\n";
     },
     [](const std::string& dest, const std::string&) { return "xdg-open [" + dest + "]\n"; }},
    {"RegistryFileInsideIsImported",
     [](StagedPackage& pkg, const std::string&, const std::string&, std::vector<std::string>& kept) {
       MakeArchive(pkg.dir / "main.rar", Opts(Format::Rar5), {F("readme.txt", "text")});
       pkg.dir.Write("reg/settings.reg", "REGEDIT4\r\n");
       kept.insert(kept.end(), {"reg", "reg/settings.reg"});
       return std::string("RegFile=reg\\settings.reg\n");
     },
     [](const std::string& dest, const std::string& pkg) {
       return "regedit [/s] [" + pkg + "/reg/settings.reg]\nxdg-open [" + dest + "]\n";
     }},
};

class HostilePackage : public InstallRun, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(HostilePackage, OpensOnlyWhatItMayAndRunsNoScript) {
  const std::string destination = pkg.dir / "up1/up2/up3/dest";
  const std::string marker = pkg.dir / "script-ran";
  const std::string settings = GetParam().setup(pkg, destination, Script(marker), kept);
  Start("RarName=main.rar\nHDSpace=1\n" + settings, destination);
  Run();
  const std::string expected = GetParam().calls(dest, pkg.dir.Path);
  const int lines = static_cast<int>(std::count(expected.begin(), expected.end(), '\n'));
  // One call more is waited for, so a call that should not come has time to show.
  EXPECT_EQ(pkg.Calls(lines + 1), expected);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "a script was run";
  EXPECT_EQ(Strays(), std::vector<std::string>{});
  EXPECT_TRUE(codes.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, HostilePackage, ::testing::ValuesIn(kPackageCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// A flipped byte anywhere: every entry either comes out exactly or not at all, and nothing else
// appears.

class FlipEveryByte : public ::testing::TestWithParam<Format> {};

TEST_P(FlipEveryByte, EachEntryExactOrAbsent) {
  TempDir t;
  const Tree whole = [&] {
    MakeArchive(t / "orig.rar", Opts(GetParam()),
                {D("dir"), F("dir/a.txt", Pattern(300, 9)), F("b.txt", "bee"), F("empty", ""), L("dir/l", "a.txt")});
    RAROpenArchiveData d{};
    const std::string arc = t / "orig.rar";
    d.ArcName = arc.c_str();
    d.OpenMode = RAR_OM_EXTRACT;
    RARHandle h = RAROpenArchive(&d);
    RARHeaderData hd{};
    const std::string out = t / "whole";
    while (h && RARReadHeader(h, &hd) == 0) RARProcessFile(h, RAR_EXTRACT, out.c_str(), nullptr);
    RARCloseArchive(h);
    return Snapshot(out);
  }();
  ASSERT_EQ(whole.size(), 5u);
  const std::string original = ReadAll(t / "orig.rar");
  int damagedRuns = 0;
  for (size_t at = 0; at < original.size(); ++at) {
    TempDir run;
    std::string d = original;
    d[at] = static_cast<char>(d[at] ^ 0x10);
    WriteAll(run / "a.rar", d);
    const std::string out = run / "out";
    RAROpenArchiveData od{};
    const std::string arc = run / "a.rar";
    od.ArcName = arc.c_str();
    od.OpenMode = RAR_OM_EXTRACT;
    RARHandle h = RAROpenArchive(&od);
    std::vector<int> got;
    int rc = 0;
    RARHeaderData hd{};
    for (int i = 0; h && i < 100 && (rc = RARReadHeader(h, &hd)) == 0; ++i) {
      const int pc = RARProcessFile(h, RAR_EXTRACT, out.c_str(), nullptr);
      got.push_back(pc);
      if (pc != 0 && pc != ERAR_BAD_DATA && pc != ERAR_ECREATE) break;
    }
    if (h) {
      EXPECT_EQ(RARCloseArchive(h), 0);
    }
    for (const auto& [name, kind] : Snapshot(out)) {
      auto it = whole.find(name);
      EXPECT_TRUE(it != whole.end() && it->second == kind) << "byte " << at << ": " << name << " " << kind;
    }
    std::vector<std::string> top;
    for (const auto& e : std::filesystem::directory_iterator(run.Path)) top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_TRUE(top == std::vector<std::string>{"a.rar"} || top == (std::vector<std::string>{"a.rar", "out"}))
        << "byte " << at;
    damagedRuns += Snapshot(out) != whole;
  }
  // Nearly every byte is guarded by a checksum; only unused bits may pass unnoticed.
  EXPECT_GT(damagedRuns, static_cast<int>(original.size() * 9 / 10));
}

INSTANTIATE_TEST_SUITE_P(Formats, FlipEveryByte, ::testing::Values(Format::Rar4, Format::Rar5),
                         [](const auto& i) { return std::string(FormatName(i.param)); });

// ---------------------------------------------------------------------------------------------
// Sizes at the edges of the progress arithmetic: the handlers take the unpacked size and the
// position as 32-bit signed values, and the byte counter wraps at 4 GiB.

const uint64_t kEdgeSizes[] = {(uint64_t(1) << 31) - 1,   uint64_t(1) << 31,      (uint64_t(1) << 31) + 1,
                               (uint64_t(1) << 32) - 1,   uint64_t(1) << 32,      (uint64_t(1) << 32) + 1,
                               (uint64_t(3) << 31) + 999, (uint64_t(1) << 40) + 7};

// Whatever the figures, the gauges stay in their ranges and the title reads a percentage.
void ExpectSaneDisplay(const std::string& where) {
  for (TGauge* g : {Progress->ProgressBar, Progress->ProgressBar2}) {
    EXPECT_LE(g->MinValue(), g->MaxValue()) << where;
    EXPECT_GE(g->Progress(), g->MinValue()) << where;
    EXPECT_LE(g->Progress(), g->MaxValue()) << where;
  }
  const std::string& title = Application->Title();
  const size_t space = title.find('%');
  const bool percent = space != std::string::npos && title.substr(space) == "% done ..." && space > 0 &&
                       title.find_first_not_of("0123456789") == space && std::stoi(title.substr(0, space)) <= 100;
  EXPECT_TRUE(percent || title == "Zindra Installer") << where << ": " << title;
}

class EdgeSizes : public InstallRun, public ::testing::WithParamInterface<Format> {};

TEST_P(EdgeSizes, EntriesClaimingThemFailAloneAndTheDisplayStaysSane) {
  std::vector<Item> items;
  for (size_t i = 0; i < std::size(kEdgeSizes); ++i) items.push_back(F("edge" + std::to_string(i), Pattern(3000, 1)));
  items.push_back(F("after.txt", "fine"));
  MakeArchive(pkg.dir / "main.rar", Opts(GetParam()), items);
  for (size_t i = 0; i < std::size(kEdgeSizes); ++i)
    ClaimUnpackedSize(pkg.dir / "main.rar", "edge" + std::to_string(i), kEdgeSizes[i]);
  pkg.Archive("addon.rar", {{"addon.txt", "extra"}}, GetParam());
  Start("RarName=main.rar\nADDONRAR=addon.rar\nHDSpace=3\nSHOWCURRENTFILE=1\n[Optional]\nColorCycle=1\n");
  std::vector<uint32_t> sizes;
  Install->RAR->OnExtracting = [&](TObject* s, const RARHeaderData& h) {
    Install->RARExtracting(s, h);
    sizes.push_back(h.UnpSize);
    ExpectSaneDisplay(h.FileName);
  };
  Install->RAR->OnProcessData = [&](TObject* s, unsigned char* a, int32_t b, int32_t p) {
    const int32_t r = Install->RARProcessData(s, a, b, p);
    ExpectSaneDisplay("data");
    return r;
  };
  Run();
  std::vector<uint32_t> expectedSizes;
  for (uint64_t s : kEdgeSizes) expectedSizes.push_back(static_cast<uint32_t>(s));
  expectedSizes.push_back(4);  // after.txt
  expectedSizes.push_back(5);  // addon.txt
  EXPECT_EQ(sizes, expectedSizes);
  EXPECT_EQ(codes, std::vector<int>(std::size(kEdgeSizes), ERAR_BAD_DATA));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Error: Installation incomplete !\n" + std::to_string(std::size(kEdgeSizes)) +
                               " files could not be extracted:\nedge0: CRC error, data damaged\n",
                           0),
            0u)
      << boxes[0];
  EXPECT_EQ(Snapshot(dest), (Tree{{"after.txt", FileEntry("fine")}, {"addon.txt", FileEntry("extra")}}));
  // Every failed entry is counted as well, in 64 bits: the claims past 4 GiB too.
  uint64_t total = 1 + 4 + 5;
  for (uint64_t s : kEdgeSizes) total += s;
  EXPECT_EQ(Install->FBytesDone, total);
}

INSTANTIATE_TEST_SUITE_P(Formats, EdgeSizes, ::testing::Values(Format::Rar4, Format::Rar5),
                         [](const auto& i) { return std::string(FormatName(i.param)); });

// The handlers themselves, fed the figures an entry of such a size would bring: the counter
// before the entry, the entry's size and the positions reported while it is written.
class EdgeFigures : public InstallRun {};

TEST_F(EdgeFigures, HandlersKeepGaugesInRangeAndTheTitleAPercentage) {
  Start("HDSpace=3\nSHOWCURRENTFILE=1\n[Optional]\nColorCycle=1\n");
  const uint32_t counters[] = {1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFF00000u};
  const int32_t positions[] = {0, 1 << 20, INT32_MAX, INT32_MIN, -1, -(1 << 20), 2000000000};
  for (uint32_t counter : counters) {
    for (uint64_t size : kEdgeSizes) {
      Install->FBytesDone = counter;
      RARHeaderData h{};
      std::strcpy(h.FileName, "big/edge.bin");
      h.UnpSize = static_cast<uint32_t>(size);
      Install->RARExtracting(Install->RAR, h);
      ExpectSaneDisplay("extracting " + std::to_string(size));
      for (int32_t p : positions) {
        EXPECT_EQ(Install->RARProcessData(Install->RAR, nullptr, 1 << 20, p), 1);
        ExpectSaneDisplay("counter " + std::to_string(counter) + " size " + std::to_string(size) + " position " +
                          std::to_string(p));
      }
      Install->RARExtract(Install->RAR, h, false);
      // At least the entry's size, more when the positions fed claimed more data than that.
      EXPECT_GE(Install->FBytesDone, uint64_t{counter} + h.UnpSize) << "counts on past 4 GiB";
    }
  }
  EXPECT_TRUE(boxes.empty()) << "no exception reached the global handler";
}

// ---------------------------------------------------------------------------------------------
// 100,000 entries in one archive.

class ManyEntries : public InstallRun, public ::testing::WithParamInterface<Format> {};

TEST_P(ManyEntries, HundredThousandEntriesAllComeOut) {
  constexpr int kEntries = 100000;
  {
    rar::Writer w(pkg.dir / "main.rar", Opts(GetParam()));
    for (int i = 0; i < kEntries; ++i)
      ASSERT_TRUE(
          w.AddFile("d" + std::to_string(i % 100) + "/f" + std::to_string(i), std::string(1, char('a' + i % 26))));
    ASSERT_TRUE(w.Close());
  }
  pkg.Archive("addon.rar", {{"addon.txt", "extra"}}, GetParam());
  Start("RarName=main.rar\nADDONRAR=addon.rar\nHDSpace=1\nSHOWCURRENTFILE=1\n");
  int extracted = 0;
  Install->RAR->OnExtract = [&](TObject* s, const RARHeaderData& h, bool ok) {
    Install->RARExtract(s, h, ok);
    extracted += ok;
  };
  const auto start = std::chrono::steady_clock::now();
  Run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ figures  ] %d entries extracted in %.1f s\n", extracted, seconds);
  EXPECT_EQ(extracted, kEntries + 1);
  EXPECT_TRUE(codes.empty());
  EXPECT_TRUE(boxes.empty());
  size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dest)) files += e.is_regular_file();
  EXPECT_EQ(files, static_cast<size_t>(kEntries + 1));
  EXPECT_EQ(ReadAll(dest + "/d99/f99999"), std::string(1, char('a' + 99999 % 26)));
  EXPECT_EQ(Strays(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Formats, ManyEntries, ::testing::Values(Format::Rar4, Format::Rar5),
                         [](const auto& i) { return std::string(FormatName(i.param)); });

}  // namespace
