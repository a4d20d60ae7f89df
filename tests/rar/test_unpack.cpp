// Tests of the RAR 1.5-4.x decoder on the shared real archives: every compressed entry must come
// out byte-exact (header CRC32, and the same bytes as Debian's unar), and damage must end in an error.
#include <gtest/gtest.h>

#include "support/CaseName.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "RarUnpack.h"
#include "support/Rar4TestWalk.h"
#include "support/TempDir.h"

using rartest::Rar4Archive;
using rartest::Rar4Entry;

namespace {

// The fixture root comes from a build-time macro, and each fixture test checks that it exists and
// skips rather than fails when it is absent.
std::string SharedDir() {
  return ZINDRA_SHARED_DIR;
}
// Names in kArchives are relative to the fixtures folder, so "rar-legacy/rar3-solid.rar" becomes
// the root, then "/fixtures/rar-legacy/rar3-solid.rar".
std::string FixturePath(const std::string& name) {
  return SharedDir() + "/fixtures/" + name;
}

// A zero status from the shell's command -v means unar was found on the search path; its output is
// discarded so nothing reaches the test log.
bool HaveUnar() {
  return std::system("command -v unar >/dev/null 2>&1") == 0;
}

// A file that cannot be opened gives an empty vector rather than an error, so an entry unar did
// not write shows up as a size mismatch (unless its declared size is zero).
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Holds the decoder's result, every byte handed to the sink in order, and the error text the
// decoder writes through its optional pointer.
struct Decoded {
  rar::UnpackResult result = rar::UnpackResult::Ok;
  std::vector<uint8_t> bytes;
  std::string error;
};

// The unpacker is taken by reference, so a solid entry continues from whatever stream state the
// previous call on it left. The source serves the entry's packed bytes at most piece bytes per
// read, 1 MiB by default, and the sink never cancels.
Decoded Decode(rar::LegacyUnpacker& u, const Rar4Archive& a, const Rar4Entry& e, size_t piece = 1 << 20) {
  Decoded d;
  rartest::MemorySource src(a.bytes.data() + e.packed_offset, size_t(e.packed_size), piece);
  d.result = u.Unpack(
      e.version, e.window, e.solid, e.unpackedSize, src,
      [&](const uint8_t* p, size_t n) {
        // Output arrives in several calls; appending keeps it in order for the size and CRC
        // checks.
        d.bytes.insert(d.bytes.end(), p, p + n);
        return true;
      },
      &d.error);
  return d;
}

// Only entries the decoder must handle count: directories, split and encrypted entries, and method
// 0x30 entries (whose bytes the comment test copies verbatim) are left out.
bool Compressed(const Rar4Entry& e) {
  return !e.directory && !e.split && !e.encrypted && e.method != 0x30;
}

// With crc16 set, only the low 16 bits of the CRC32 are compared: a computed 0x1234ABCD matches a
// stored 0xABCD.
bool CrcMatches(const Rar4Entry& e, const std::vector<uint8_t>& bytes) {
  const uint32_t crc = rartest::Crc32(bytes.data(), bytes.size());
  return e.crc16 ? (crc & 0xffff) == e.crc : crc == e.crc;
}

// Archive names may use backslashes; converting them lets "dir\b.bin" find unar's file at
// "dir/b.bin" under the output folder.
std::string ForwardSlashes(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

// RAR 1.5-4.x archives among the shared fixtures that hold compressed entries readable without a password.
const char* const kArchives[] = {
    "rar/test_read_format_rar3_lowdist_reset.rar",
    "rar/test_read_format_rar_binary_data.rar",
    "rar/test_read_format_rar_compress_best.rar",
    "rar/test_read_format_rar_compress_normal.rar",
    "rar/test_read_format_rar_encryption_partially.rar",
    "rar/test_read_format_rar_multi_lzss_blocks.rar",
    "rar/test_read_format_rar_subblock.rar",
    "rar/test_read_format_rar_unicode.rar",
    "rar-legacy/rar15-comment.rar",
    "rar-legacy/rar15-comment-lock.rar",
    "rar-legacy/rar2-unix-owner.rar",
    "rar-legacy/rar202-comment-nopsw.rar",
    "rar-legacy/rar3-comment-plain.rar",
    "rar-legacy/rar3-solid.rar",
    "rar-legacy/unicode.rar",
};

// SetUp walks the fixture named by the parameter before each test, skipping when the fixtures are
// absent and failing when the walk reports an error.
class RealArchive : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(SharedDir())) GTEST_SKIP() << "shared fixtures not present at " << SharedDir();
    archive_ = rartest::WalkRar4(FixturePath(GetParam()));
    ASSERT_TRUE(archive_.ok) << archive_.error;
  }
  Rar4Archive archive_;
};

// Comments get a fresh unpacker of their own, so decoding one cannot disturb the file stream that
// solid entries continue. The count keeps a fixture with no compressed entries from passing
// vacuously.
TEST_P(RealArchive, DecodesEveryEntryToItsHeaderChecksum) {
  rar::LegacyUnpacker files;
  int decoded = 0;
  for (const Rar4Entry& e : archive_.entries) {
    if (!Compressed(e)) continue;
    rar::LegacyUnpacker comment;
    Decoded d = Decode(e.comment ? comment : files, archive_, e);
    EXPECT_EQ(d.result, rar::UnpackResult::Ok) << e.name << ": " << d.error;
    EXPECT_EQ(d.bytes.size(), e.unpackedSize) << e.name;
    EXPECT_TRUE(CrcMatches(e, d.bytes)) << e.name;
    ++decoded;
  }
  EXPECT_GT(decoded, 0);
}

// unar extracts the whole fixture into a temporary folder, and each compressed entry is then
// compared byte for byte with its file there.
TEST_P(RealArchive, GivesTheSameBytesAsUnar) {
  if (!HaveUnar()) GTEST_SKIP() << "unar is not installed";
  TempDir dir;
  // unar's exit code is ignored: it fails on entries it cannot read (passwords, and the RAR 1.5
  // entry of rar15-comment.rar, whose header checksum our output matches).
  const std::string cmd = "unar -q -D -f -o '" + dir.Path + "' '" + FixturePath(GetParam()) + "' >/dev/null 2>&1";
  (void)std::system(cmd.c_str());
  // One unpacker for all entries, in archive order, so each solid entry continues from its
  // predecessor as it does in the archive.
  rar::LegacyUnpacker u;
  int compared = 0;
  std::string not_from_unar;
  for (const Rar4Entry& e : archive_.entries) {
    // A solid stream never holds stored entries, so skipping them leaves the state intact.
    if (e.comment || !Compressed(e)) continue;
    Decoded d = Decode(u, archive_, e);
    const std::vector<uint8_t> theirs = ReadAll(dir / ForwardSlashes(e.name));
    // A file of the wrong size counts as one unar did not extract; such names are skipped and
    // listed in the skip message.
    if (theirs.size() != e.unpackedSize) {
      not_from_unar += " " + e.name;
      continue;
    }
    EXPECT_TRUE(theirs == d.bytes) << e.name;
    ++compared;
  }
  // Skips rather than passes when there was nothing to compare.
  if (compared == 0) GTEST_SKIP() << "unar extracted none of the compressed entries:" << not_from_unar;
}

// Reading the packed data in tiny pieces exercises every refill path of the bit reader.
TEST_P(RealArchive, DecodesTheSameWhenTheDataArrivesInSmallPieces) {
  // A piece size of 7 forces a refill every few bytes. Comments are left out as in the unar test,
  // so the shared unpacker keeps the file stream; entries over 4 MiB are left out.
  rar::LegacyUnpacker u;
  for (const Rar4Entry& e : archive_.entries) {
    if (!Compressed(e) || e.comment || e.unpackedSize > (4u << 20)) continue;
    Decoded d = Decode(u, archive_, e, 7);
    EXPECT_EQ(d.result, rar::UnpackResult::Ok) << e.name << ": " << d.error;
    EXPECT_TRUE(CrcMatches(e, d.bytes)) << e.name;
  }
}

// Every cut of the packed data must end in an error or, when only padding was lost, in the whole
// entry: never a crash, a hang or more bytes than the header declares.
TEST_P(RealArchive, TruncatedDataEndsInAnErrorOrTheWholeEntry) {
  // Each cut uses a fresh unpacker, so solid entries, which need their predecessor's state, are
  // skipped. The step gives about 200 cuts: 10000 packed bytes give a step of 50 and cuts at 0,
  // 50, ..., 9950, while 150 bytes give a step of 1 and every cut.
  for (const Rar4Entry& e : archive_.entries) {
    if (!Compressed(e) || e.solid || e.packed_size > 20000) continue;
    const size_t step = std::max<size_t>(1, size_t(e.packed_size) / 200);
    for (size_t cut = 0; cut < e.packed_size; cut += step) {
      rar::LegacyUnpacker u;
      Rar4Entry part = e;
      // Decode reads only packed_size bytes, so shrinking it cuts the source there.
      part.packed_size = cut;
      Decoded d = Decode(u, archive_, part);
      // An overrun stops the test at once, since later cuts would only repeat it.
      ASSERT_LE(d.bytes.size(), e.unpackedSize);
      // Ok is allowed only with the whole entry, as when the cut removed nothing but padding.
      if (d.result == rar::UnpackResult::Ok) {
        EXPECT_EQ(d.bytes.size(), e.unpackedSize) << e.name << " cut at " << cut;
      }
    }
  }
}

// Random damage: the decoder must stop with a result and never deliver more than declared.
TEST_P(RealArchive, CorruptedDataNeverOverrunsOrHangs) {
  // A fixed seed makes every round's damage the same on each run.
  std::mt19937 rng(1234);
  for (const Rar4Entry& e : archive_.entries) {
    if (!Compressed(e) || e.solid || e.packed_size > 20000 || e.packed_size == 0) continue;
    for (int round = 0; round < 60; ++round) {
      // Each round damages a fresh copy, so flips do not pile up; rounds 0 to 7 flip 1 to 8 bits,
      // then the count repeats.
      Rar4Archive copy = archive_;
      const int flips = 1 + round % 8;
      for (int k = 0; k < flips; ++k) {
        const size_t at = size_t(e.packed_offset + rng() % e.packed_size);
        copy.bytes[at] ^= uint8_t(1u << (rng() % 8));
      }
      rar::LegacyUnpacker u;
      Decoded d = Decode(u, copy, e);
      ASSERT_LE(d.bytes.size(), e.unpackedSize);
    }
  }
}

// Test names may hold only letters, digits and underscores, so the file stem "rar15-comment-lock"
// becomes "rar15_comment_lock".
INSTANTIATE_TEST_SUITE_P(Fixtures, RealArchive, ::testing::ValuesIn(kArchives),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string n = std::filesystem::path(info.param).stem().string();
                           for (char& c : n) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

// Each case names an archive, the entry name the walker gives its comment, and the exact text the
// comment must decode to.
struct CommentCase {
  const char* name;
  const char* archive;
  const char* entry;
  const char* text;
};

class ArchiveComment : public ::testing::TestWithParam<CommentCase> {};

// Compressed comments of each method, against the dumps beside the archives.
TEST_P(ArchiveComment, DecodesToTheDumpedText) {
  if (!std::filesystem::exists(SharedDir())) GTEST_SKIP() << "shared fixtures not present";
  const CommentCase& c = GetParam();
  Rar4Archive a = rartest::WalkRar4(FixturePath(c.archive));
  ASSERT_TRUE(a.ok) << a.error;
  bool found = false;
  for (const Rar4Entry& e : a.entries) {
    if (!e.comment || e.name != c.entry) continue;
    rar::LegacyUnpacker u;
    // A method 0x30 comment is taken verbatim from the archive bytes and the others are decoded,
    // but both must match the dumped text and the header CRC.
    Decoded d = e.method == 0x30
                    ? Decoded{rar::UnpackResult::Ok,
                              std::vector<uint8_t>(a.bytes.begin() + long(e.packed_offset),
                                                   a.bytes.begin() + long(e.packed_offset + e.packed_size)),
                              ""}
                    : Decode(u, a, e);
    EXPECT_EQ(d.result, rar::UnpackResult::Ok) << d.error;
    EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), c.text);
    EXPECT_TRUE(CrcMatches(e, d.bytes));
    found = true;
    break;
  }
  // Fails when the walker produced no comment entry of that name.
  EXPECT_TRUE(found) << c.entry;
}

INSTANTIATE_TEST_SUITE_P(
    Dumps, ArchiveComment,
    ::testing::Values(
        CommentCase{"Rar15ArchiveComment", "rar-legacy/rar15-comment.rar", "<archive comment>", "RARcomment -----"},
        CommentCase{"Rar15LockedArchiveComment", "rar-legacy/rar15-comment-lock.rar", "<archive comment>",
                    "RARcomment -----"},
        CommentCase{"Rar15FileComment", "rar-legacy/rar15-comment.rar", "FILE1.TXT <comment>", "file1comment -----"},
        CommentCase{"Rar202ArchiveComment", "rar-legacy/rar202-comment-nopsw.rar", "<archive comment>", "RARcomment"},
        CommentCase{"Rar202CommentWithPassword", "rar-legacy/rar202-comment-psw.rar", "<archive comment>",
                    "RARcomment"},
        CommentCase{"Rar3PlainComment", "rar-legacy/rar3-comment-plain.rar", "CMT", "RARcomment\n"},
        CommentCase{"CommentSubBlock", "rar/test_read_format_rar_subblock.rar", "CMT",
                    "test rar with archive comment"}),
    CaseName());

// Shares the first entry of the normal-compression fixture, which must be compressed, among the
// tests below.
class FixtureEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(SharedDir())) GTEST_SKIP() << "shared fixtures not present";
    archive_ = rartest::WalkRar4(FixturePath("rar/test_read_format_rar_compress_normal.rar"));
    ASSERT_TRUE(archive_.ok);
    entry_ = archive_.entries.at(0);
    ASSERT_TRUE(Compressed(entry_));
  }
  Rar4Archive archive_;
  Rar4Entry entry_;
};

// The sink returns false on its first call, so Unpack must stop with Cancelled after exactly one
// call. The interrupted stream cannot be continued, so a solid successor gets BadData; after Reset
// a non-solid decode of the same entry again matches its CRC.
TEST_F(FixtureEntry, CancelledSinkStopsTheEntryAndTheSolidStreamUntilReset) {
  rar::LegacyUnpacker u;
  rartest::MemorySource src(archive_.bytes.data() + entry_.packed_offset, size_t(entry_.packed_size));
  size_t calls = 0;
  const auto r = u.Unpack(entry_.version, entry_.window, false, entry_.unpackedSize, src,
                          [&](const uint8_t*, size_t) { return ++calls < 1; });
  EXPECT_EQ(r, rar::UnpackResult::Cancelled);
  EXPECT_EQ(calls, 1u);

  Rar4Entry next = entry_;
  next.solid = true;
  EXPECT_EQ(Decode(u, archive_, next).result, rar::UnpackResult::BadData);
  u.Reset();
  Decoded d = Decode(u, archive_, entry_);
  EXPECT_EQ(d.result, rar::UnpackResult::Ok);
  EXPECT_TRUE(CrcMatches(entry_, d.bytes));
}

TEST_F(FixtureEntry, FailingSourceIsAReadError) {
  // The source fails on its first read. Version 29 with a 1 MiB window passes the parameter checks
  // (see the cases below), so ReadError must come from the source, not from the data.
  struct Failing : rar::PackedSource {
    ptrdiff_t Read(uint8_t*, size_t) override { return -1; }
  } src;
  rar::LegacyUnpacker u;
  EXPECT_EQ(u.Unpack(29, 1 << 20, false, 100, src, [](const uint8_t*, size_t) { return true; }),
            rar::UnpackResult::ReadError);
}

// The same unpacker decodes the entry twice, non-solid each time, so the capped output must be the
// first 1000 bytes of the full output.
TEST_F(FixtureEntry, DeclaredSizeCapsTheOutput) {
  rar::LegacyUnpacker u;
  Rar4Entry shorter = entry_;
  shorter.unpackedSize = 1000;
  Decoded d = Decode(u, archive_, shorter);
  EXPECT_EQ(d.result, rar::UnpackResult::Ok);
  ASSERT_EQ(d.bytes.size(), 1000u);
  Decoded whole = Decode(u, archive_, entry_);
  EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), whole.bytes.begin()));
}

struct ParameterCase {
  const char* name;
  int version;
  size_t window;
  rar::UnpackResult expected;
};

class UnpackParameters : public ::testing::TestWithParam<ParameterCase> {};

// An empty source with a declared size of 10: an RAR 5 version, an unknown version or an 8 MiB
// window must be refused as Unsupported, while valid parameters reach the data and end in BadData.
// Every case must set an error text.
TEST_P(UnpackParameters, AreCheckedBeforeDecoding) {
  const ParameterCase& c = GetParam();
  rartest::MemorySource src(nullptr, 0);
  rar::LegacyUnpacker u;
  std::string error;
  EXPECT_EQ(u.Unpack(
                c.version, c.window, false, 10, src, [](const uint8_t*, size_t) { return true; }, &error),
            c.expected)
      << c.name;
  EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackParameters,
    ::testing::Values(ParameterCase{"RAR 5 method", 50, 1 << 20, rar::UnpackResult::Unsupported},
                      ParameterCase{"unknown version", 0, 1 << 20, rar::UnpackResult::Unsupported},
                      ParameterCase{"window past the cap", 29, 8u << 20, rar::UnpackResult::Unsupported},
                      ParameterCase{"empty data, RAR 2.9", 29, 1 << 20, rar::UnpackResult::BadData},
                      ParameterCase{"empty data, RAR 2.0", 20, 1 << 20, rar::UnpackResult::BadData},
                      ParameterCase{"empty data, RAR 1.5", 15, 1 << 16, rar::UnpackResult::BadData}),
    CaseName());

// Random bytes as packed data, with a large declared size: decoding must stop within the input.
TEST(GarbageInput, EndsInAnErrorForEveryMethod) {
  // Each of the three methods gets 40 rounds of 1 to 3000 random bytes. The declared 2^40 bytes
  // never stop decoding, so only the input's end can. The bound allows 2400 output bytes per input
  // byte, 2,400,000 for 1000 junk bytes.
  std::mt19937 rng(99);
  for (int version : {15, 20, 29}) {
    for (int round = 0; round < 40; ++round) {
      std::vector<uint8_t> junk(1 + rng() % 3000);
      for (uint8_t& b : junk) b = uint8_t(rng());
      rartest::MemorySource src(junk.data(), junk.size());
      rar::LegacyUnpacker u;
      uint64_t delivered = 0;
      const auto r = u.Unpack(version, 1 << 20, false, uint64_t(1) << 40, src, [&](const uint8_t*, size_t n) {
        delivered += n;
        return true;
      });
      EXPECT_NE(r, rar::UnpackResult::Ok) << "version " << version << " round " << round;
      EXPECT_LT(delivered, junk.size() * 8 * 300) << "output beyond what the input can encode";
    }
  }
}

}  // namespace

// A stream longer than its declared size gives the declared bytes either way. Beyond a few symbols
// of padding the decoder stops there instead of decoding on, so where the stream ends is unknown
// and a solid successor cannot continue from it.
TEST_F(FixtureEntry, StreamRunningFarPastItsSizeIsCutShortAndEndsTheSolidChain) {
  // Each case shortens the declared size and then decodes the whole entry as a solid successor on
  // the same unpacker: 0 or 10 bytes short can still continue, while 5000 bytes short, or a
  // declared size of only 1000 bytes, must end the chain with BadData.
  struct Case {
    uint64_t shortBy;
    rar::UnpackResult successor;
  };
  for (const Case c : {Case{0, rar::UnpackResult::Ok}, Case{10, rar::UnpackResult::Ok},
                       Case{5000, rar::UnpackResult::BadData}, Case{entry_.unpackedSize - 1000, rar::UnpackResult::BadData}}) {
    SCOPED_TRACE("declared " + std::to_string(c.shortBy) + " bytes short");
    rar::LegacyUnpacker u;
    Rar4Entry shorter = entry_;
    shorter.unpackedSize = entry_.unpackedSize - c.shortBy;
    Decoded d = Decode(u, archive_, shorter);
    EXPECT_EQ(d.result, rar::UnpackResult::Ok) << d.error;
    EXPECT_EQ(d.bytes.size(), shorter.unpackedSize);
    Rar4Entry next = entry_;
    next.solid = true;
    EXPECT_EQ(Decode(u, archive_, next).result, c.successor);
  }
}

// A 20 MB entry with a 4 MB dictionary: its output still reaches the sink in steps of about
// 64 KiB, not a window at a time, so a sink that cancels stops the decoding soon.
TEST(LargeWindow, HandsOutputOutInSmallSteps) {
  // The sink cancels on its fourth call, when steps reaches 4, so four steps are recorded and each
  // must be at most 64 KiB plus 0x1000 bytes, 69632 in all.
  if (!std::filesystem::exists(SharedDir())) GTEST_SKIP() << "shared fixtures not present at " << SharedDir();
  const Rar4Archive a = rartest::WalkRar4(FixturePath("rar/test_read_format_rar_multi_lzss_blocks.rar"));
  ASSERT_TRUE(a.ok) << a.error;
  const Rar4Entry& e = a.entries.at(0);
  ASSERT_GT(e.unpackedSize, 16u << 20);
  rar::LegacyUnpacker u;
  rartest::MemorySource src(a.bytes.data() + e.packed_offset, size_t(e.packed_size));
  std::vector<size_t> steps;
  const auto r = u.Unpack(e.version, e.window, false, e.unpackedSize, src, [&](const uint8_t*, size_t n) {
    steps.push_back(n);
    return steps.size() < 4;
  });
  EXPECT_EQ(r, rar::UnpackResult::Cancelled);
  ASSERT_EQ(steps.size(), 4u);
  for (size_t n : steps) EXPECT_LE(n, (64u << 10) + 0x1000);
}

// A new stream has no model to continue: a PPM block that does not start one is damaged, even
// right after an entry that left a model behind.
TEST(NonSolidEntry, PpmBlockWithoutItsOwnModelIsDamaged) {
  if (!std::filesystem::exists(SharedDir())) GTEST_SKIP() << "shared fixtures not present at " << SharedDir();
  const Rar4Archive a = rartest::WalkRar4(FixturePath("rar/test_read_format_rar_compress_best.rar"));
  ASSERT_TRUE(a.ok) << a.error;
  // The first entry leaves a PPM model in the unpacker before each attempt.
  const Rar4Entry& ppmEntry = a.entries.at(0);
  // A PPM block header that keeps the model (no restart flag), then the range coder's bytes.
  const std::vector<uint8_t> continuing = {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Run once as a plain next non-solid entry and once after Reset; either way the continuing block
  // must be refused with this exact error text.
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "after Reset()" : "as the next non-solid entry");
    rar::LegacyUnpacker u;
    Decoded first = Decode(u, a, ppmEntry);
    ASSERT_EQ(first.result, rar::UnpackResult::Ok) << first.error;
    ASSERT_TRUE(CrcMatches(ppmEntry, first.bytes));
    if (reset) u.Reset();
    rartest::MemorySource src(continuing.data(), continuing.size());
    std::string error;
    EXPECT_EQ(u.Unpack(29, 1 << 20, false, 16, src, [](const uint8_t*, size_t) { return true; }, &error),
              rar::UnpackResult::BadData);
    EXPECT_EQ(error, "PPM block continues a model that does not exist");
  }
}
