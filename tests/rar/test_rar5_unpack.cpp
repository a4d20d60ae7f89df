// Tests of our RAR 5 decoder on the shared real archives: every compressed entry comes out
// byte-exact (its header's CRC-32 or BLAKE2sp, and the same bytes as libarchive's decoder), copies
// declaring far larger dictionaries extract the same with a window no larger than the data, and
// damage ends in an error, never a crash or a hang.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Rar5Unpack.h"
#include "RarContainer.h"
#include "RarDecoder.h"
#include "UnRAR.h"
#include "fuzz/Rar5DiffInput.h"
#include "support/Rar5Patch.h"
#include "support/RarTestKit.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class BytesSource final : public rar::PackedSource {
 public:
  BytesSource(const std::vector<uint8_t>& b, size_t piece = 1u << 20) : b_(b), piece_(piece) {}
  ptrdiff_t Read(uint8_t* buf, size_t n) override {
    const size_t k = std::min({n, b_.size() - pos_, piece_});
    std::memcpy(buf, b_.data() + pos_, k);
    pos_ += k;
    return static_cast<ptrdiff_t>(k);
  }

 private:
  const std::vector<uint8_t>& b_;
  size_t piece_;
  size_t pos_ = 0;
};

// One compressed entry: its header's facts and its packed bytes joined across volumes.
struct PackedEntry {
  std::string name;
  rar::DecodeRequest request;
  rar::Entry entry;
  std::vector<uint8_t> packed;
};

struct Stream {
  bool ok = false;
  std::string error;
  std::vector<PackedEntry> entries;
  uint64_t unpackedTotal = 0;
};

Stream ReadCompressedEntries(const std::string& path) {
  Stream s;
  rar::Container c;
  if (c.Open(path) != rar::Status::Ok) {
    s.error = "cannot open " + path;
    return s;
  }
  for (;;) {
    const rar::Status st = c.Next();
    if (st == rar::Status::EndOfArchive) break;
    if (st != rar::Status::Ok) {
      s.error = "header read failed";
      return s;
    }
    if (c.WalkParts() != rar::Status::Ok) {
      s.error = "parts missing";
      return s;
    }
    const rar::Entry& e = c.Current();
    if (e.directory || e.method == 0 || e.encrypted) continue;
    PackedEntry p;
    p.name = e.name;
    p.entry = e;
    p.request = rar::DecodeRequest::For(e, c.Info());
    uint8_t buf[4096];
    ptrdiff_t r;
    while ((r = c.ReadData(buf, sizeof buf)) > 0) p.packed.insert(p.packed.end(), buf, buf + r);
    if (r < 0) {
      s.error = "data read failed";
      return s;
    }
    s.unpackedTotal += e.unpackedSize;
    s.entries.push_back(std::move(p));
  }
  s.ok = true;
  return s;
}

struct Output {
  rar::UnpackResult result = rar::UnpackResult::Ok;
  std::vector<uint8_t> bytes;
  std::string error;
};

Output DecodeWith(rar::Decoder& d, const PackedEntry& e, size_t piece = 1u << 20) {
  Output o;
  BytesSource src(e.packed, piece);
  o.result = d.Decode(
      e.request, src,
      [&](const uint8_t* p, size_t n) {
        o.bytes.insert(o.bytes.end(), p, p + n);
        return true;
      },
      &o.error);
  return o;
}

bool ChecksumMatches(const rar::Entry& e, const std::vector<uint8_t>& bytes) {
  if (e.unpackedSizeKnown && bytes.size() != e.unpackedSize) return false;
  if (e.hasCrc) return rar::Crc32(0, bytes.data(), bytes.size()) == e.crc;
  if (e.hasBlake2) {
    rar::Blake2sp b;
    b.Update(bytes.data(), bytes.size());
    return b.Final() == e.blake2;
  }
  return false;
}

struct ArchiveCase {
  const char* name;
  const char* path;  // the first volume
  size_t volumes;
};

// Every shared RAR 5 archive with compressed entries readable without a password.
const ArchiveCase kArchives[] = {
    {"Compressed", "rar/test_read_format_rar5_win32.rar", 1},
    {"Solid", "rar/test_read_format_rar5_solid.rar", 1},
    {"VolumesWithFilters", "rar/test_read_format_rar5_multiarchive.part01.rar", 8},
    {"Blake2Checksums", "rar-legacy/rar5-blake.rar", 1},
    {"QuickOpenRecord", "rar-legacy/rar5-quick-open.rar", 1},
};

struct ArchiveName {
  std::string operator()(const ::testing::TestParamInfo<ArchiveCase>& info) const { return info.param.name; }
};

class Rar5Archive : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(Rar5Archive, DecodesEveryEntryToItsChecksumAndToLibarchivesBytes) {
  RAR_REQUIRE_FIXTURE(path, GetParam().path);
  const Stream s = ReadCompressedEntries(path);
  ASSERT_TRUE(s.ok) << s.error;
  ASSERT_FALSE(s.entries.empty());
  auto ours = rar::NewRar5Decoder();
  auto theirs = rar::NewLibarchiveDecoder();
  for (const PackedEntry& e : s.entries) {
    ASSERT_TRUE(ours->Supports(e.request, nullptr)) << e.name;
    const Output o = DecodeWith(*ours, e);
    ASSERT_EQ(o.result, rar::UnpackResult::Ok) << e.name << ": " << o.error;
    EXPECT_TRUE(ChecksumMatches(e.entry, o.bytes)) << e.name;
    const Output t = DecodeWith(*theirs, e);
    if (t.result == rar::UnpackResult::Ok) {
      EXPECT_TRUE(t.bytes == o.bytes) << e.name << " differs from libarchive";
    }
  }
}

TEST_P(Rar5Archive, DecodesTheSameWhenThePackedDataArrivesInSmallPieces) {
  RAR_REQUIRE_FIXTURE(path, GetParam().path);
  const Stream s = ReadCompressedEntries(path);
  ASSERT_TRUE(s.ok) << s.error;
  auto d = rar::NewRar5Decoder();
  for (const PackedEntry& e : s.entries) {
    const Output o = DecodeWith(*d, e, 7);
    ASSERT_EQ(o.result, rar::UnpackResult::Ok) << e.name << ": " << o.error;
    EXPECT_TRUE(ChecksumMatches(e.entry, o.bytes)) << e.name;
  }
}

// Copies of the archive (every volume) whose compressed entries declare another dictionary.
std::string PatchedCopy(const TempDir& t, const ArchiveCase& c, unsigned log2) {
  const fs::path first = rartest::Fixture(c.path);
  std::string firstCopy;
  for (size_t v = 0; v < c.volumes; ++v) {
    fs::path src = first;
    if (c.volumes > 1) {
      std::string name = first.filename().string();
      const size_t at = name.find(".part");
      const size_t dot = name.find('.', at + 5);
      const std::string digits = name.substr(at + 5, dot - (at + 5));
      std::string n = std::to_string(v + 1);
      while (n.size() < digits.size()) n = "0" + n;
      src = first.parent_path() / (name.substr(0, at + 5) + n + name.substr(dot));
    }
    std::vector<uint8_t> b = rartest::ReadFileBytes(src.string());
    if (rartest::PatchRar5Dictionary(b, log2) < 0) return {};
    const std::string out = t / src.filename().string();
    if (!rartest::WriteFileBytes(out, b)) return {};
    if (v == 0) firstCopy = out;
  }
  return firstCopy;
}

struct DictionaryCase {
  ArchiveCase archive;
  unsigned log2;  // 128 KiB << log2
  const char* label;
};

std::vector<DictionaryCase> DictionaryCases() {
  std::vector<DictionaryCase> v;
  for (const ArchiveCase& a : kArchives) {
    v.push_back({a, 10, "128MiB"});
    v.push_back({a, 11, "256MiB"});
    v.push_back({a, 13, "1GiB"});
    v.push_back({a, 15, "4GiB"});
  }
  return v;
}

struct DictionaryName {
  std::string operator()(const ::testing::TestParamInfo<DictionaryCase>& info) const {
    return std::string(info.param.archive.name) + "_" + info.param.label;
  }
};

class LargeDictionary : public ::testing::TestWithParam<DictionaryCase> {};

// The data decodes as before; only the window the header asks for changed, and ours stays the
// size of the data.
TEST_P(LargeDictionary, ExtractsByteExactWithAWindowTheSizeOfTheData) {
  RAR_REQUIRE_FIXTURE(original, GetParam().archive.path);
  TempDir t;
  const std::string path = PatchedCopy(t, GetParam().archive, GetParam().log2);
  ASSERT_FALSE(path.empty());

  const Stream s = ReadCompressedEntries(path);
  ASSERT_TRUE(s.ok) << s.error;
  rar::Rar5Unpacker u;
  for (const PackedEntry& e : s.entries) {
    ASSERT_EQ(e.entry.dictionarySize, (uint64_t{128} << 10) << GetParam().log2);
    BytesSource src(e.packed);
    std::vector<uint8_t> bytes;
    std::string error;
    const rar::UnpackResult r = u.Unpack(
        e.entry.dictionarySize, e.entry.solid, e.entry.unpackedSize, src,
        [&](const uint8_t* p, size_t n) {
          bytes.insert(bytes.end(), p, p + n);
          return true;
        },
        &error);
    ASSERT_EQ(r, rar::UnpackResult::Ok) << e.name << ": " << error;
    EXPECT_TRUE(ChecksumMatches(e.entry, bytes)) << e.name;
    EXPECT_LE(u.WindowSize(), 2 * s.unpackedTotal + (1u << 20)) << e.name;
  }

  // And through the library's calls, as the installer extracts.
  RAROpenArchiveData open{};
  open.ArcName = path.c_str();
  open.OpenMode = RAR_OM_EXTRACT;
  RARHandle h = RAROpenArchive(&open);
  ASSERT_NE(h, nullptr);
  RARHeaderData hd{};
  int files = 0;
  while (RARReadHeader(h, &hd) == ERAR_SUCCESS) {
    EXPECT_EQ(RARProcessFile(h, RAR_EXTRACT, (t / "out").c_str(), nullptr), ERAR_SUCCESS) << hd.FileName;
    if (!(hd.Flags & RHDF_DIRECTORY)) ++files;
  }
  RARCloseArchive(h);
  EXPECT_GT(files, 0);
}

INSTANTIATE_TEST_SUITE_P(SharedArchives, Rar5Archive, ::testing::ValuesIn(kArchives), ArchiveName());
INSTANTIATE_TEST_SUITE_P(SharedArchives, LargeDictionary, ::testing::ValuesIn(DictionaryCases()), DictionaryName());

// A self-extracting archive is the archive behind a program: the same bytes come out.
TEST(Rar5Sfx, ExtractsBehindAProgramStub) {
  RAR_REQUIRE_FIXTURE(path, "rar/test_read_format_rar5_solid.rar");
  TempDir t;
  std::vector<uint8_t> b(100000);
  std::mt19937 rng(5);
  for (uint8_t& c : b) c = static_cast<uint8_t>(rng() % 251);  // no signature: 'R' 'a' 'r' '!' unlikely in order
  b[0] = 'M';
  b[1] = 'Z';
  const std::vector<uint8_t> archive = rartest::ReadFileBytes(path);
  b.insert(b.end(), archive.begin(), archive.end());
  const std::string sfx = t / "setup.exe";
  ASSERT_TRUE(rartest::WriteFileBytes(sfx, b));
  RAROpenArchiveData open{};
  open.ArcName = sfx.c_str();
  open.OpenMode = RAR_OM_EXTRACT;
  RARHandle h = RAROpenArchive(&open);
  ASSERT_NE(h, nullptr) << open.OpenResult;
  RARHeaderData hd{};
  int files = 0;
  while (RARReadHeader(h, &hd) == ERAR_SUCCESS) {
    EXPECT_EQ(RARProcessFile(h, RAR_EXTRACT, (t / "out").c_str(), nullptr), ERAR_SUCCESS) << hd.FileName;
    ++files;
  }
  RARCloseArchive(h);
  EXPECT_EQ(files, 7);
  EXPECT_EQ(fs::file_size(t / "out/test6.bin"), 4096u);
}

// Cut short at every length and with bytes flipped everywhere: an error or the right bytes, and the
// stream never delivers more than the entry's size.
TEST(Rar5Damage, TruncatedAndFlippedStreamsEndCleanly) {
  RAR_REQUIRE_FIXTURE(path, "rar/test_read_format_rar5_multiarchive.part01.rar");
  const Stream s = ReadCompressedEntries(path);
  ASSERT_TRUE(s.ok) << s.error;
  const PackedEntry& e = s.entries[0];
  std::mt19937 rng(17);
  for (int round = 0; round < 200; ++round) {
    PackedEntry m = e;
    if (round % 2) {
      m.packed.resize(rng() % e.packed.size());
    } else {
      for (int k = 0; k < 3; ++k) m.packed[rng() % m.packed.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    }
    auto d = rar::NewRar5Decoder();
    const Output o = DecodeWith(*d, m);
    EXPECT_LE(o.bytes.size(), e.entry.unpackedSize);
    if (o.result == rar::UnpackResult::Ok) {
      EXPECT_EQ(o.bytes.size(), e.entry.unpackedSize);
    }
    if (round % 2) {
      EXPECT_NE(o.result, rar::UnpackResult::Ok) << "cut at " << m.packed.size();
    }
  }
}

TEST(Rar5Damage, SolidEntryAfterAFailedOneIsDamagedUntilReset) {
  RAR_REQUIRE_FIXTURE(path, "rar/test_read_format_rar5_solid.rar");
  const Stream s = ReadCompressedEntries(path);
  ASSERT_TRUE(s.ok) << s.error;
  ASSERT_GE(s.entries.size(), 3u);
  auto d = rar::NewRar5Decoder();
  PackedEntry broken = s.entries[0];
  broken.packed.resize(broken.packed.size() / 2);
  EXPECT_NE(DecodeWith(*d, broken).result, rar::UnpackResult::Ok);
  ASSERT_TRUE(s.entries[1].request.solid);
  EXPECT_EQ(DecodeWith(*d, s.entries[1]).result, rar::UnpackResult::BadData);
  EXPECT_EQ(DecodeWith(*d, s.entries[2]).result, rar::UnpackResult::BadData);
  d->Reset();
  const Output o = DecodeWith(*d, s.entries[0]);
  EXPECT_EQ(o.result, rar::UnpackResult::Ok) << o.error;
}

TEST(Rar5Damage, SinkRefusalCancels) {
  RAR_REQUIRE_FIXTURE(path, "rar/test_read_format_rar5_win32.rar");
  const Stream s = ReadCompressedEntries(path);
  ASSERT_TRUE(s.ok) << s.error;
  rar::Rar5Unpacker u;
  BytesSource src(s.entries[0].packed);
  const rar::UnpackResult r = u.Unpack(s.entries[0].entry.dictionarySize, false, s.entries[0].entry.unpackedSize, src,
                                       [](const uint8_t*, size_t) { return false; });
  EXPECT_EQ(r, rar::UnpackResult::Cancelled);
}

// A stream that runs on past the entry's declared size, or is damaged only after it: the declared
// bytes are all there once it is reached (later symbols only add bytes after them), so the entry is
// those bytes, and its checksum decides. Where the stream stopped is unknown, so a solid successor
// cannot go on.

// Inputs the differential fuzz target found where libarchive decoded the entry to the checksum the
// input carries and ours refused it. Byte 0 picks the dictionary, bytes 1-3 the size (big-endian),
// 4-7 the CRC-32; then the packed data.
struct DiffCase {
  const char* name;
  const char* file;  // in the target's regressions folder
};

const DiffCase kDiffCases[] = {
    // The last match of the only block reaches 4 bytes past the declared 4096.
    {"LastMatchRunsPastTheDeclaredSize", "rar5-last-match-runs-past-the-declared-size.bin"},
    // Nothing to decode, and the packed data is one byte of a block header.
    {"EmptyEntryWithACutShortBlockHeader", "rar5-empty-entry-with-a-cut-short-block-header.bin"},
};

struct DiffName {
  std::string operator()(const ::testing::TestParamInfo<DiffCase>& info) const { return info.param.name; }
};

class Rar5DiffRegression : public ::testing::TestWithParam<DiffCase> {};

TEST_P(Rar5DiffRegression, DecodesToTheChecksumItCarriesAsLibarchiveDoes) {
  const std::vector<uint8_t> in = rartest::ReadFileBytes(std::string(ZINDRA_SOURCE_DIR) +
                                                         "/tests/rar/fuzz/regressions/rar5diff/" + GetParam().file);
  ASSERT_GE(in.size(), fuzz::kRar5DiffHeader);
  const rar::DecodeRequest r = fuzz::Rar5DiffRequest(in.data(), in.size());
  PackedEntry e;
  e.packed.assign(in.begin() + fuzz::kRar5DiffHeader, in.end());
  e.request = r;

  auto theirs = rar::NewLibarchiveDecoder();
  const Output t = DecodeWith(*theirs, e);
  ASSERT_EQ(t.result, rar::UnpackResult::Ok) << t.error;
  for (size_t piece : {size_t{1} << 20, size_t{7}}) {
    SCOPED_TRACE("input in pieces of " + std::to_string(piece));
    auto ours = rar::NewRar5Decoder();
    const Output o = DecodeWith(*ours, e, piece);
    ASSERT_EQ(o.result, rar::UnpackResult::Ok) << o.error;
    ASSERT_EQ(o.bytes.size(), r.unpackedSize);
    EXPECT_EQ(rar::Crc32(0, o.bytes.data(), o.bytes.size()), r.crc);
    EXPECT_TRUE(t.bytes == o.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(FuzzFindings, Rar5DiffRegression, ::testing::ValuesIn(kDiffCases), DiffName());

// A real entry declared shorter than its stream: its first bytes come out, wherever the size falls,
// with the window sized to the declared bytes only. Only a size inside a filter's range is damage:
// the filtered bytes before it depend on bytes past it.
TEST(Rar5Overrun, StreamLongerThanItsSizeGivesTheDeclaredBytesAndEndsTheSolidChain) {
  RAR_REQUIRE_FIXTURE(path, "rar/test_read_format_rar5_solid.rar");
  const Stream s = ReadCompressedEntries(path);
  ASSERT_TRUE(s.ok) << s.error;
  ASSERT_GE(s.entries.size(), 2u);
  const PackedEntry& first = s.entries[0];
  ASSERT_EQ(first.entry.unpackedSize, 1200u);
  ASSERT_TRUE(s.entries[1].request.solid);
  std::vector<uint8_t> whole;
  {
    auto d = rar::NewRar5Decoder();
    const Output o = DecodeWith(*d, first);
    ASSERT_EQ(o.result, rar::UnpackResult::Ok) << o.error;
    whole = o.bytes;
  }
  struct Case {
    uint64_t declared;
    rar::UnpackResult result;
    rar::UnpackResult successor;
  };
  using R = rar::UnpackResult;
  for (const Case c : {Case{1200, R::Ok, R::Ok}, Case{1199, R::Ok, R::BadData}, Case{1100, R::Ok, R::BadData},
                       Case{1024, R::Ok, R::BadData} /* where the filter's range ends */,
                       Case{1023, R::BadData, R::BadData} /* inside it */}) {
    SCOPED_TRACE("declared " + std::to_string(c.declared) + " bytes");
    PackedEntry shorter = first;
    shorter.request.unpackedSize = c.declared;
    auto d = rar::NewRar5Decoder();
    const Output o = DecodeWith(*d, shorter);
    ASSERT_EQ(o.result, c.result) << o.error;
    if (o.result == R::Ok) {
      ASSERT_EQ(o.bytes.size(), c.declared);
      EXPECT_TRUE(std::equal(o.bytes.begin(), o.bytes.end(), whole.begin()));
    }
    EXPECT_EQ(DecodeWith(*d, s.entries[1]).result, c.successor);
  }
}

// A real entry whose last block lost its last-block flag, so that the decoder reads on once its
// bytes are all there: the packed data simply ending is sound, a broken block there ends the solid
// chain but not the entry.
TEST(Rar5Overrun, DamageAfterTheDeclaredBytesEndsOnlyTheSolidChain) {
  RAR_REQUIRE_FIXTURE(path, "rar/test_read_format_rar5_solid.rar");
  const Stream s = ReadCompressedEntries(path);
  ASSERT_TRUE(s.ok) << s.error;
  ASSERT_GE(s.entries.size(), 2u);
  ASSERT_TRUE(s.entries[1].request.solid);
  PackedEntry open = s.entries[0];
  // Walk the block headers (flags, check byte, 1-3 size bytes) to the last block.
  size_t at = 0, last = 0;
  while (at < open.packed.size()) {
    last = at;
    const unsigned sizeBytes = ((open.packed[at] >> 3) & 7) + 1;
    ASSERT_LE(sizeBytes, 3u);
    ASSERT_LE(at + 2 + sizeBytes, open.packed.size());
    uint32_t size = 0;
    for (unsigned i = 0; i < sizeBytes; ++i) size |= uint32_t(open.packed[at + 2 + i]) << (8 * i);
    at += 2 + sizeBytes + size;
  }
  ASSERT_EQ(at, open.packed.size());
  ASSERT_TRUE(open.packed[last] & 0x40);
  open.packed[last] &= ~0x40;
  open.packed[last + 1] ^= 0x40;  // the check byte covers the flags

  struct Case {
    const char* what;
    std::vector<uint8_t> after;
    rar::UnpackResult successor;
  };
  using R = rar::UnpackResult;
  const Case cases[] = {
      {"nothing after", {}, R::Ok},
      {"a cut-short block header", {0x08}, R::BadData},
      {"a block header failing its check", {0x00, 0x00, 0x00}, R::BadData},
      {"a cut-short block", {0x00, 0x4A, 0x10, 0xAA}, R::BadData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackedEntry e = open;
    e.packed.insert(e.packed.end(), c.after.begin(), c.after.end());
    auto d = rar::NewRar5Decoder();
    const Output o = DecodeWith(*d, e);
    ASSERT_EQ(o.result, R::Ok) << o.error;
    EXPECT_TRUE(ChecksumMatches(e.entry, o.bytes));
    EXPECT_EQ(DecodeWith(*d, s.entries[1]).result, c.successor);
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define ZINDRA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZINDRA_ASAN 1
#endif
#endif

// A window the machine cannot hold is refused with an error, not a crash. Run in a child whose
// address space is capped, so the test does not depend on the machine's memory.
TEST(Rar5Memory, WindowThatCannotBeAllocatedIsRefused) {
#ifdef ZINDRA_ASAN
  GTEST_SKIP() << "the address sanitizer reserves more address space than the cap allows";
#else
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = 1ull << 30;
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
    rar::Rar5Unpacker u;
    const std::vector<uint8_t> none;
    BytesSource src(none);
    // Size unknown: the whole 4 GiB dictionary is needed.
    const rar::UnpackResult r = u.Unpack(uint64_t{4} << 30, false, rar::Rar5Unpacker::kUnknownSize, src,
                                         [](const uint8_t*, size_t) { return true; });
    _exit(r == rar::UnpackResult::NoMemory ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// ---------------------------------------------------------------------------------------------
// Encryption

struct Extraction {
  int open = -1;
  int end = 0;  // the code that ended the header loop
  std::vector<std::pair<std::string, int>> entries;
  std::string comment;
};

// Extracts with a password given right after opening, before the first header is read.
Extraction ExtractWithPassword(const std::string& path, const std::string& dest, const char* password) {
  Extraction x;
  std::vector<char> cmt(65536);
  RAROpenArchiveData open{};
  open.ArcName = path.c_str();
  open.OpenMode = RAR_OM_EXTRACT;
  open.CmtBuf = cmt.data();
  open.CmtBufSize = 65535;
  RARHandle h = RAROpenArchive(&open);
  x.open = static_cast<int>(open.OpenResult);
  x.comment.assign(cmt.data(), open.CmtSize);
  if (!h) return x;
  if (password) RARSetPassword(h, password);
  RARHeaderData hd{};
  while ((x.end = RARReadHeader(h, &hd)) == ERAR_SUCCESS)
    x.entries.emplace_back(hd.FileName, RARProcessFile(h, RAR_EXTRACT, dest.c_str(), nullptr));
  RARCloseArchive(h);
  return x;
}

struct EncryptedCase {
  const char* name;
  const char* path;
  bool headersEncrypted;
};

const EncryptedCase kEncrypted[] = {
    {"EncryptedData", "rar-legacy/rar5-psw.rar", false},
    {"EncryptedHeaders", "rar-legacy/rar5-hpsw.rar", true},
};

struct EncryptedName {
  std::string operator()(const ::testing::TestParamInfo<EncryptedCase>& info) const { return info.param.name; }
};

class Rar5Encrypted : public ::testing::TestWithParam<EncryptedCase> {};

// Both entries hold the same 2048 bytes; one is compressed (its packed data padded to whole cipher
// blocks), one stored. The data archive's checksums are keyed, the other's plain.
TEST_P(Rar5Encrypted, RightPasswordExtractsEveryEntry) {
  RAR_REQUIRE_FIXTURE(path, GetParam().path);
  TempDir t;
  const Extraction x = ExtractWithPassword(path, t.Path, "password");
  ASSERT_EQ(x.open, ERAR_SUCCESS);
  EXPECT_EQ(x.end, ERAR_END_ARCHIVE);
  ASSERT_EQ(x.entries.size(), 2u);
  for (const auto& [name, code] : x.entries) EXPECT_EQ(code, ERAR_SUCCESS) << name;
  const std::vector<uint8_t> one = rartest::ReadFileBytes(t / "stest1.txt");
  EXPECT_EQ(one.size(), 2048u);
  EXPECT_TRUE(one == rartest::ReadFileBytes(t / "stest2.txt"));
  if (!GetParam().headersEncrypted) {
    EXPECT_EQ(x.comment, "RAR5 archive - nohdr-password\n");
  }
}

// A wrong password, like none, gives damaged data and leaves nothing on disk.
TEST_P(Rar5Encrypted, WrongOrNoPasswordLeavesNothing) {
  RAR_REQUIRE_FIXTURE(path, GetParam().path);
  for (const char* password : {"wrong", static_cast<const char*>(nullptr)}) {
    TempDir t;
    const Extraction x = ExtractWithPassword(path, t.Path, password);
    ASSERT_EQ(x.open, ERAR_SUCCESS);
    if (GetParam().headersEncrypted) {
      EXPECT_TRUE(x.entries.empty());
      EXPECT_EQ(x.end, ERAR_BAD_DATA);
    } else {
      ASSERT_EQ(x.entries.size(), 2u);
      for (const auto& [name, code] : x.entries) EXPECT_EQ(code, ERAR_BAD_DATA) << name;
    }
    EXPECT_TRUE(fs::is_empty(t.Path)) << (password ? password : "no password");
  }
}

INSTANTIATE_TEST_SUITE_P(SharedArchives, Rar5Encrypted, ::testing::ValuesIn(kEncrypted), EncryptedName());

}  // namespace
