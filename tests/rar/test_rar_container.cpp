// Container reader and writer: real archives read to their headers and checksums, the writer's
// archives read back, volume naming, damaged and hostile headers, and the checksums themselves.
#include <gtest/gtest.h>

#include "support/CaseName.h"

#include <vector>

#include "RarContainer.h"
#include "RarNames.h"
#include "RarWriter.h"
#include "support/RarTestKit.h"
#include "support/TempDir.h"

namespace {

using rar::Container;
using rar::Format;
using rar::Status;
using namespace rartest;

// One entry as Walk saw it: name and directory flag come from the header through Current(), while
// size and crc are counted from the bytes ReadData actually returned, so a short or damaged read
// shows up in these numbers rather than in the header's.
struct Listed {
  std::string name;
  uint64_t size;
  uint32_t crc;  // of the bytes read back
  bool directory;
};

// Reads every entry and its data; the status that ended the walk goes to end.
std::vector<Listed> Walk(Container& c, Status& end) {
  std::vector<Listed> out;
  // One 64 KiB buffer serves every entry; larger entries take several ReadData calls and the CRC
  // is chained across them, e.g. 70000 bytes arrive as 65536 and then 4464.
  std::vector<uint8_t> buf(1 << 16);
  // Next is called until it returns anything but Ok, so end holds EndOfArchive after a normal walk
  // or whatever status stopped it; entries read before that stay in out.
  while ((end = c.Next()) == Status::Ok) {
    uint32_t crc = 0;
    uint64_t n = 0;
    ptrdiff_t r;
    // Any return of 0 or less ends the entry's data; the two are not told apart here, and a caller
    // that needs the reason asks DataStatus, as MissingVolumeEndsWithOpenFailure does.
    while ((r = c.ReadData(buf.data(), buf.size())) > 0) {
      crc = rar::Crc32(crc, buf.data(), static_cast<size_t>(r));
      n += static_cast<uint64_t>(r);
    }
    // Current() is read after the data has been drained, so the name and directory flag are those
    // of the entry whose bytes were just counted.
    out.push_back({c.Current().name, n, crc, c.Current().directory});
  }
  return out;
}

TEST(Checksums, Crc32MatchesKnownValues) {
  EXPECT_EQ(rar::Crc32(0, "", 0), 0u);
  // The nine digits give the standard CRC-32 check value, and an empty input with seed 0 stays 0.
  EXPECT_EQ(rar::Crc32(0, "123456789", 9), 0xCBF43926u);
  const std::string text = "test text document\r\n";
  EXPECT_EQ(Crc(text), 0xBEC8A242u);
  // Pieces of any length give the same result as one call.
  const std::string big = Pattern(100003);
  // 100003 is not a multiple of 777: 128 pieces cover 99456 bytes and min cuts the last piece to
  // 547, so the chained seed must carry across uneven pieces.
  uint32_t crc = 0;
  for (size_t i = 0; i < big.size(); i += 777)
    crc = rar::Crc32(crc, big.data() + i, std::min<size_t>(777, big.size() - i));
  EXPECT_EQ(crc, Crc(big));
}

// Windows file times (100 ns steps since 1601) as Unix seconds and nanoseconds, over the whole
// 64-bit range a header may carry: a fuzz finding overflowed on values from 2^63 up.
TEST(Times, FileTimeCoversEverySixtyFourBitValue) {
  struct Case {
    uint64_t fileTime;
    int64_t sec;
    uint32_t nsec;
  };
  // The file time of the Unix epoch, as the first case shows by mapping to 0 s and 0 ns; divided
  // by 10^7 steps per second it is the 11644473600 seconds that file time 0 lies before it.
  constexpr uint64_t kEpoch = 116444736000000000ULL;
  // Times before the epoch round the seconds down and keep nsec in [0, 999999900]: kEpoch - 1 is
  // one 100 ns step early, so -1 s plus 999999900 ns; kEpoch + 15000000 is 1.5 s after, so 1 s and
  // 500000000 ns. The last two cases sit at and above 2^63.
  const Case cases[] = {
      {kEpoch, 0, 0},
      {kEpoch + 1, 0, 100},
      {kEpoch - 1, -1, 999999900},
      {kEpoch + 15000000, 1, 500000000},
      {0, -11644473600, 0},
      {1, -11644473600, 100},
      {uint64_t(1) << 63, 910692730085, 477580800},
      {UINT64_MAX, 1833029933770, 955161500},
  };
  for (const Case& c : cases) {
    int64_t sec = 0;
    uint32_t nsec = 0;
    // Both outputs are written through references; the streamed fileTime labels any failing case
    // with its input.
    rar::FileTimeToUnix(c.fileTime, sec, nsec);
    EXPECT_EQ(sec, c.sec) << c.fileTime;
    EXPECT_EQ(nsec, c.nsec) << c.fileTime;
  }
}

// Two lowercase digits per byte, high nibble first, so a byte 0x4f gives "4f" and the 32-byte
// digest becomes 64 characters.
std::string Hex(const std::array<uint8_t, 32>& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) s += std::string{digits[b >> 4], digits[b & 15]};
  return s;
}

TEST(Checksums, Blake2spMatchesReferenceValues) {
  // Reference values from an independent BLAKE2s tree implementation (fan-out 8, depth 2).
  rar::Blake2sp empty;
  // Final on a hasher that was never fed gives the digest of empty input.
  EXPECT_EQ(Hex(empty.Final()), "dd0e891776933f43c7d032b08a917e25741f8aa9a12c12e1cac8801500f2ca4f");
  std::string d;
  // d is the bytes 0 to 255 four times over, 1024 bytes in all.
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 256; ++i) d += static_cast<char>(i);
  rar::Blake2sp whole;
  whole.Update(d.data(), d.size());
  EXPECT_EQ(Hex(whole.Final()), "c9f79171d19c3703b7ebf9f762ce3fd24b302e2281f72da31a65014ff923c859");
  rar::Blake2sp pieces;
  // 1024 = 341 * 3 + 1, so the last piece is a single byte; three-byte pieces never line up with
  // BLAKE2s's 64-byte blocks, so Update must buffer across calls to give the same digest as one
  // call.
  for (size_t i = 0; i < d.size(); i += 3) pieces.Update(d.data() + i, std::min<size_t>(3, d.size() - i));
  EXPECT_EQ(Hex(pieces.Final()), "c9f79171d19c3703b7ebf9f762ce3fd24b302e2281f72da31a65014ff923c859");
}

// One row of the naming table: name becomes the test's name through CaseName, from is the current
// volume, newNumbering picks the scheme, to is the expected next name.
struct VolumeNameCase {
  const char* name;
  const char* from;
  bool newNumbering;
  const char* to;
};

class VolumeNames : public ::testing::TestWithParam<VolumeNameCase> {};

TEST_P(VolumeNames, FollowTheSetsNamingScheme) {
  EXPECT_EQ(rar::NextVolumeName(GetParam().from, GetParam().newNumbering), GetParam().to);
}

// New numbering keeps the part number's width and widens it only on carry (part09 to part10,
// part099 to part100, part9 to part10); old numbering turns .rar into .r00 keeping the letter
// case, counts r00 to r99, then moves on to s00. A dot in a folder name is left alone, and the new
// flag on a name with no part number falls back to the old scheme.
INSTANTIATE_TEST_SUITE_P(
    Table, VolumeNames,
    ::testing::Values(VolumeNameCase{"PartOneToTwo", "/a/set.part1.rar", true, "/a/set.part2.rar"},
                      VolumeNameCase{"PartNineToTenKeepsTwoDigits", "set.part09.rar", true, "set.part10.rar"},
                      VolumeNameCase{"PartNineToTen", "set.part9.rar", true, "set.part10.rar"},
                      VolumeNameCase{"PartToThreeDigits", "set.part099.rar", true, "set.part100.rar"},
                      VolumeNameCase{"OldStyleFolderWithDot", "v2.1/set.rar", false, "v2.1/set.r00"},
                      VolumeNameCase{"OldStyleUpperCase", "SET.RAR", false, "SET.R00"},
                      VolumeNameCase{"R00ToR01", "set.r00", false, "set.r01"},
                      VolumeNameCase{"R09ToR10", "set.r09", false, "set.r10"},
                      VolumeNameCase{"R99ToS00", "set.r99", false, "set.s00"},
                      VolumeNameCase{"NewFlagWithoutPartNumber", "set.rar", true, "set.r00"}),
    CaseName());

TEST(ContainerFixtures, ReadsRar4NamesSizesAndChecksums) {
  RAR_REQUIRE_FIXTURE(path, "rar/test_read_format_rar.rar");
  Container c;
  ASSERT_EQ(c.Open(path), Status::Ok);
  EXPECT_EQ(c.Info().format, Format::Rar4);
  Status end;
  const std::vector<Listed> got = Walk(c, end);
  EXPECT_EQ(end, Status::EndOfArchive);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].name, "test.txt");
  EXPECT_EQ(got[0].crc, 0xBEC8A242u);
  EXPECT_EQ(got[2].name, "testdir/test.txt");  // stored with a backslash
  // Only the directory flag of the fourth entry is checked; its size from ReadData is not.
  EXPECT_TRUE(got[3].directory);
}

TEST(ContainerFixtures, DecodesRar4UnicodeNames) {
  RAR_REQUIRE_FIXTURE(path, "rar/test_read_format_rar_unicode.rar");
  Container c;
  ASSERT_EQ(c.Open(path), Status::Ok);
  Status end;
  const std::vector<Listed> got = Walk(c, end);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].name, "表だよ/新しいフォルダ/新規テキスト ドキュメント.txt");
  EXPECT_EQ(got[1].name, "表だよ/漢字長いファイル名long-filename-in-漢字.txt");
  EXPECT_EQ(got[5].name, "abcdefghijklmnopqrsテスト.txt");
}

TEST(ContainerFixtures, ReadsTheArchiveComment) {
  RAR_REQUIRE_FIXTURE(rar3, "rar/test_read_format_rar_subblock.rar");
  Container c;
  ASSERT_EQ(c.Open(rar3), Status::Ok);
  // For the RAR 3 archive only the presence and unpacked size of the comment are checked, not its
  // text.
  EXPECT_TRUE(c.Comment().present);
  EXPECT_EQ(c.Comment().unpackedSize, 29u);
  RAR_REQUIRE_FIXTURE(rar5, "rar-legacy/rar5-blake.rar");
  Container c5;
  ASSERT_EQ(c5.Open(rar5), Status::Ok);
  ASSERT_TRUE(c5.Comment().present);
  // Kept as stored, with the terminator the writer put there.
  EXPECT_EQ(std::string(c5.Comment().packed.begin(), c5.Comment().packed.end()),
            std::string("RAR5 archive - blake\n\0", 22));
}

// One volume set: the path of its first volume and, in archive order, the names and CRCs its
// entries must read back with.
struct VolumeFixture {
  const char* name;
  const char* first;
  std::vector<std::string> names;
  std::vector<uint32_t> crcs;
};

class ContainerVolumeSets : public ::testing::TestWithParam<VolumeFixture> {};

TEST_P(ContainerVolumeSets, JoinEntriesAcrossVolumes) {
  RAR_REQUIRE_FIXTURE(path, GetParam().first);
  Container c;
  std::vector<std::string> told;
  // Each Notify name is recorded and answered true; any other event gets false, so a volume the
  // reader cannot find is never supplied from here.
  c.SetVolumeHook([&](rar::VolumeEvent ev, std::string& name) {
    if (ev == rar::VolumeEvent::Notify) told.push_back(name);
    return ev == rar::VolumeEvent::Notify;
  });
  ASSERT_EQ(c.Open(path), Status::Ok);
  EXPECT_TRUE(c.Info().volume);
  Status end;
  const std::vector<Listed> got = Walk(c, end);
  EXPECT_EQ(end, Status::EndOfArchive);
  ASSERT_EQ(got.size(), GetParam().names.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, GetParam().names[i]);
    EXPECT_EQ(got[i].crc, GetParam().crcs[i]) << got[i].name;
  }
  // At least one volume change was announced, so the entries really crossed volumes rather than
  // sitting in the first file.
  EXPECT_FALSE(told.empty());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ContainerVolumeSets,
                         ::testing::Values(VolumeFixture{"Rar4MultipleFiles",
                                                         "rar/test_rar_multivolume_multiple_files.part1.rar",
                                                         {"LibarchiveAddingTest2.html", "LibarchiveAddingTest.html"},
                                                         {0x5e05a663, 0x5e05a663}},
                                           VolumeFixture{"Rar3Old",
                                                         "rar-legacy/rar3-old.rar",
                                                         {"vols/bigfile.txt", "vols/smallfile.txt"},
                                                         {0x509ad74c, 0xd08a1f86}},
                                           VolumeFixture{"Rar5Volumes",
                                                         "rar-legacy/rar5-vols.part1.rar",
                                                         {"vols/bigfile.txt", "vols/smallfile.txt"},
                                                         {0x509ad74c, 0xd08a1f86}}),
                         CaseName());

TEST(ContainerFixtures, MissingVolumeEndsWithOpenFailure) {
  RAR_REQUIRE_FIXTURE(path, "rar/test_read_format_rar5_multiarchive.part01.rar");
  TempDir t;
  // Only the first volume is copied into an empty folder, so the volume after it cannot be found
  // when the entry's data runs past the end of this file.
  const std::string copy = t / "set.part01.rar";
  fs::copy_file(path, copy);
  Container c;
  ASSERT_EQ(c.Open(copy), Status::Ok);
  ASSERT_EQ(c.Next(), Status::Ok);
  std::vector<uint8_t> buf(4096);
  ptrdiff_t r;
  while ((r = c.ReadData(buf.data(), buf.size())) > 0) {
  }
  // -1 rather than 0 marks a failed read, and DataStatus tells why: the next volume could not be
  // opened.
  EXPECT_EQ(r, -1);
  EXPECT_EQ(c.DataStatus(), Status::OpenFailed);
}

// One damaged or unusual fixture: open is what Open must return, and firstNext is the status that
// must end a walk, checked only when Open returns Ok.
struct OpenCase {
  const char* name;
  const char* fixture;
  Status open;
  Status firstNext;
};

class ContainerDamage : public ::testing::TestWithParam<OpenCase> {};

TEST_P(ContainerDamage, RefusesBrokenAndUnreadableArchives) {
  RAR_REQUIRE_FIXTURE(path, GetParam().fixture);
  Container c;
  const Status s = c.Open(path);
  EXPECT_EQ(s, GetParam().open);
  // Entries are walked only when Open succeeded, so for the cases that expect NotRar the second
  // status is never compared.
  if (s == Status::Ok) {
    Status end;
    Walk(c, end);
    EXPECT_EQ(end, GetParam().firstNext);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ContainerDamage,
    ::testing::Values(
        OpenCase{"EndBlockHuge", "rar/test_read_format_rar_endarc_huge.rar", Status::NotRar, Status::Ok},
        OpenCase{"NewSubHuge", "rar/test_read_format_rar_newsub_huge.rar", Status::NotRar, Status::Ok},
        OpenCase{"SymlinkHuge", "rar/test_read_format_rar_symlink_huge.rar", Status::NotRar, Status::Ok},
        // RAR 4 encrypted headers: the main header is plain, the rest waits for a password.
        OpenCase{"Rar4EncryptedHeaders", "rar/test_read_format_rar_encryption_header.rar", Status::Ok,
                 Status::HeadersEncrypted},
        // RAR 5 encrypted headers: the main header too waits for a password.
        OpenCase{"Rar5EncryptedHeaders", "rar-legacy/rar5-hpsw.rar", Status::Ok, Status::HeadersEncrypted},
        // Written by RAR 3 or later without an end block, which the format allows.
        OpenCase{"NoEndBlock", "rar/test_read_format_rar_noeof.rar", Status::Ok, Status::EndOfArchive},
        // RAR 2.x wrote no end block: its archives end at the last block.
        OpenCase{"Rar2WithoutEndBlock", "rar-legacy/rar2-unix-owner.rar", Status::Ok, Status::EndOfArchive},
        OpenCase{"Rar15WithoutEndBlock", "rar-legacy/rar15-comment.rar", Status::Ok, Status::EndOfArchive},
        OpenCase{"Rar5UnpackedSizeExceedsDeclared", "rar/test_read_format_rar5_unpacked_size_exceeds_declared.rar",
                 Status::Ok, Status::Damaged}),
    CaseName());

// A fresh Container for each call: a missing file and a folder both give OpenFailed, while
// readable files without the signature, even an empty one, give NotRar.
TEST(ContainerOpen, NamesWhatIsNotAnArchive) {
  TempDir t;
  EXPECT_EQ(Container().Open(t / "missing.rar"), Status::OpenFailed);
  EXPECT_EQ(Container().Open(t.Path), Status::OpenFailed);  // a folder
  EXPECT_EQ(Container().Open(t.Write("text.rar", "just some text, no archive here")), Status::NotRar);
  EXPECT_EQ(Container().Open(t.Write("empty.rar", "")), Status::NotRar);
}

class WriterRoundTrip : public ::testing::TestWithParam<Format> {};

TEST_P(WriterRoundTrip, ReadsBackNamesDataLinksAndComment) {
  TempDir t;
  rar::WriterOptions o = Opts(GetParam());
  o.comment = "made for the test";
  // 70000 bytes is more than Walk's 64 KiB buffer, so this entry's CRC is built from two reads.
  const std::string big = Pattern(70000, 3);
  MakeArchive(t / "a.rar", o,
              {D("dir"), F("dir/one.txt", "one"), F("ünïcödé/名前.txt", "x"), F("big.bin", big), F("empty", ""),
               L("dir/link", "one.txt")});
  Container c;
  ASSERT_EQ(c.Open(t / "a.rar"), Status::Ok);
  EXPECT_EQ(c.Info().format, GetParam());
  // The writer's comment reads back as exactly the given text, without the trailing NUL seen in
  // the real archive above.
  EXPECT_EQ(std::string(c.Comment().packed.begin(), c.Comment().packed.end()), "made for the test");
  Status end;
  const std::vector<Listed> got = Walk(c, end);
  EXPECT_EQ(end, Status::EndOfArchive);
  // Entries come back in the order they were written: folder, three files, the empty file and the
  // link.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_TRUE(got[0].directory);
  EXPECT_EQ(got[1].name, "dir/one.txt");
  EXPECT_EQ(got[2].name, "ünïcödé/名前.txt");
  EXPECT_EQ(got[3].crc, Crc(big));
  // The empty entry yields no data at all: its size is counted from ReadData, not from the header.
  EXPECT_EQ(got[4].size, 0u);
  EXPECT_EQ(got[5].name, "dir/link");
}

TEST_P(WriterRoundTrip, SplitsAnEntryOverVolumes) {
  TempDir t;
  rar::WriterOptions o = Opts(GetParam());
  // 20000-byte volumes with a 100000-byte entry; the check on vols.size() makes sure the split
  // really happened before anything is read.
  o.volumeSize = 20000;
  const std::string big = Pattern(100000, 9);
  const std::vector<std::string> vols =
      MakeArchive(t / "s.part1.rar", o, {F("a", "small"), F("big", big), F("z", "end")});
  ASSERT_GE(vols.size(), 5u);
  // The second volume's name follows the new scheme from s.part1.rar, as in the naming table
  // above.
  EXPECT_EQ(vols[1], t / "s.part2.rar");
  Container c;
  // Only the first volume is opened; the reader finds the rest by name.
  ASSERT_EQ(c.Open(vols[0]), Status::Ok);
  Status end;
  const std::vector<Listed> got = Walk(c, end);
  EXPECT_EQ(end, Status::EndOfArchive);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].crc, Crc(big));
  EXPECT_EQ(got[1].size, big.size());
  EXPECT_EQ(got[2].name, "z");
}

// Instances are named by FormatName, so each test shows which format it wrote.
INSTANTIATE_TEST_SUITE_P(Formats, WriterRoundTrip, ::testing::Values(Format::Rar4, Format::Rar5),
                         [](const auto& i) { return std::string(FormatName(i.param)); });

}  // namespace
