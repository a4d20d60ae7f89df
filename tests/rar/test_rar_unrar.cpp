// The extraction library's operations: byte-exact output of real RAR 4 and RAR 5 archives,
// volume sets and their callbacks, checksums catching damage, what this build cannot decode,
// hostile names and links, comments, progress blocks and the error codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RarDecoder.h"
#include "RarOutput.h"
#include "UnRAR.h"
#include "support/CaseName.h"
#include "support/DiskFiles.h"
#include "support/RarTestKit.h"
#include "support/TempDir.h"

namespace {

using rar::Format;
using namespace rartest;
using Tree = std::map<std::string, std::string>;

// What one Extract run saw: open is the open result, names and codes hold one value per entry
// processed in order, and end is the code that stopped the header loop or the negated code of a
// processing failure; the -1 defaults stay when the archive never opened.
struct Outcome {
  int open = -1;
  std::vector<std::string> names;
  std::vector<int> codes;
  int end = -1;
  unsigned cmtState = 0;
  std::string comment;
};

// Opens the archive and processes every entry with op, as an extractor does; codes other than
// 12 and 16 end the run.
Outcome Extract(const std::string& archive, const std::string& dest, int op = RAR_EXTRACT, CHANGEVOLPROC vol = nullptr,
                PROCESSDATAPROC data = nullptr, const std::function<void(RARHandle)>& prepare = nullptr) {
  Outcome r;
  // The buffer has 65536 bytes but only 65535 are offered, so one byte is left over; the comment
  // is taken as exactly CmtSize bytes, so a terminator outside that count is not kept.
  std::vector<char> cmt(65536);
  RAROpenArchiveData d{};
  d.ArcName = archive.c_str();
  d.OpenMode = RAR_OM_EXTRACT;
  d.CmtBuf = cmt.data();
  d.CmtBufSize = 65535;
  // OpenResult and the comment fields are read even when no handle comes back, so open failures
  // still reach the caller through r.open.
  RARHandle h = RAROpenArchive(&d);
  r.open = static_cast<int>(d.OpenResult);
  r.cmtState = d.CmtState;
  r.comment.assign(cmt.data(), d.CmtSize);
  if (!h) return r;
  // Callbacks and the prepare hook are installed after opening and before the first header read,
  // so they apply to every entry; prepare is where WriterThread installs its output files and idle
  // procedure.
  if (vol) RARSetChangeVolProc(h, vol);
  if (data) RARSetProcessDataProc(h, data);
  if (prepare) prepare(h);
  RARHeaderData hd{};
  int code;
  while ((code = RARReadHeader(h, &hd)) == 0) {
    // strnlen is bounded by the field's size, so a name that fills the whole field with no
    // terminator still reads in bounds; the long-name test depends on this.
    r.names.emplace_back(hd.FileName, strnlen(hd.FileName, sizeof hd.FileName));
    // An empty dest passes no path at all, which the current-folder test shows means the process's
    // working folder.
    const int pc = RARProcessFile(h, op, dest.empty() ? nullptr : dest.c_str(), nullptr);
    r.codes.push_back(pc);
    // 12 (bad data) and 16 (cannot create) fail one entry and the next header still reads; any
    // other code, such as 15 for a missing volume, 19 for a failed write or 21 for a cancel, ends
    // the run with end set to its negative, e.g. -15, which no header read returns.
    if (pc != 0 && pc != 12 && pc != 16) {
      code = -pc;
      break;
    }
  }
  r.end = code;
  // Closing must succeed even after entries failed.
  EXPECT_EQ(RARCloseArchive(h), 0);
  return r;
}

// Any path in the snapshot containing ".zr-" counts as a temporary file; this is the marker of the
// extractor's temporary names, as the leftovers test below shows.
bool NoTempFiles(const std::string& dir) {
  for (const auto& [path, kind] : Snapshot(dir))
    if (path.find(".zr-") != std::string::npos) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Real archives, byte for byte.

struct FixtureCase {
  const char* name;
  const char* archive;
  Tree tree;
};

class RealArchives : public ::testing::TestWithParam<FixtureCase> {};

// Every entry must give 0 and the destination must equal the expected tree exactly, so an extra,
// missing or changed file fails the test.
TEST_P(RealArchives, ExtractByteExact) {
  RAR_REQUIRE_FIXTURE(path, GetParam().archive);
  TempDir t;
  const Outcome r = Extract(path, t.Path);
  EXPECT_EQ(r.open, 0);
  EXPECT_EQ(r.end, ERAR_END_ARCHIVE);
  for (size_t i = 0; i < r.codes.size(); ++i) EXPECT_EQ(r.codes[i], 0) << r.names[i];
  // Snapshot maps each relative path to "d" for a folder, "l:" and the target for a symbolic link,
  // and FileEntry for a regular file, as the expected trees are written.
  EXPECT_EQ(Snapshot(t.Path), GetParam().tree);
}

// Several fixtures hold this same file, so its FileEntry is built once and reused.
const std::string kHtml = FileEntry(20111, 0x5e05a663);

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealArchives,
    ::testing::Values(
        FixtureCase{"Rar4Compressed",
                    "rar/test_read_format_rar_compress_normal.rar",
                    {{"LibarchiveAddingTest.html", kHtml},
                     {"testlink", "l:LibarchiveAddingTest.html"},
                     {"testdir", "d"},
                     {"testdir/test.txt", FileEntry(20, 0xbec8a242)},
                     {"testdir/LibarchiveAddingTest.html", kHtml},
                     {"testemptydir", "d"}}},
        FixtureCase{"Rar4BestOneMegabyte",
                    "rar/test_read_format_rar_binary_data.rar",
                    {{"random_data.bin", FileEntry(1048576, 0xb5c45cbe)},
                     {"LibarchiveAddingTest.odt", FileEntry(32618, 0x3435594d)}}},
        FixtureCase{"Rar4Stored",
                    "rar/test_read_format_rar.rar",
                    {{"test.txt", FileEntry(20, 0xbec8a242)},
                     {"testlink", "l:test.txt"},
                     {"testdir", "d"},
                     {"testdir/test.txt", FileEntry(20, 0xbec8a242)},
                     {"testemptydir", "d"}}},
        FixtureCase{"Rar4UnicodeNames",
                    "rar/test_read_format_rar_unicode.rar",
                    {{"表だよ", "d"},
                     {"表だよ/新しいフォルダ", "d"},
                     {"表だよ/新しいフォルダ/新規テキスト ドキュメント.txt", FileEntry("")},
                     {"表だよ/漢字長いファイル名long-filename-in-漢字.txt", FileEntry("kanji")},
                     {"表だよ/ファイル", "l:漢字長いファイル名long-filename-in-漢字.txt"},
                     {"abcdefghijklmnopqrsテスト.txt", FileEntry("aaaaaaaaaaaaaaa\n")}}},
        FixtureCase{"Rar4VolumeSet",
                    "rar/test_rar_multivolume_multiple_files.part1.rar",
                    {{"LibarchiveAddingTest2.html", kHtml}, {"LibarchiveAddingTest.html", kHtml}}},
        FixtureCase{"Rar5Compressed",
                    "rar/test_read_format_rar5_win32.rar",
                    {{"testdir", "d"},
                     {"test.bin", FileEntry(1200, 0x7cca70cd)},
                     {"test1.bin", FileEntry(4096, 0x7e13b2c6)},
                     {"test2.bin", FileEntry(4096, 0xf166afcb)},
                     {"test3.bin", FileEntry(4096, 0x9fb123d9)},
                     {"test4.bin", FileEntry(4096, 0x10c43ed4)},
                     {"test5.bin", FileEntry(4096, 0xb9d155f2)},
                     {"test6.bin", FileEntry(4096, 0x36a448ff)}}},
        FixtureCase{"Rar5Solid",
                    "rar/test_read_format_rar5_solid.rar",
                    {{"test.bin", FileEntry(1200, 0x7cca70cd)},
                     {"test1.bin", FileEntry(4096, 0x7e13b2c6)},
                     {"test2.bin", FileEntry(4096, 0xf166afcb)},
                     {"test3.bin", FileEntry(4096, 0x9fb123d9)},
                     {"test4.bin", FileEntry(4096, 0x10c43ed4)},
                     {"test5.bin", FileEntry(4096, 0xb9d155f2)},
                     {"test6.bin", FileEntry(4096, 0x36a448ff)}}},
        FixtureCase{"Rar5Stored",
                    "rar/test_read_format_rar5_stored_manyfiles.rar",
                    {{"make_uue.tcl", FileEntry(405, 0x49478adc)},
                     {"cebula.txt", FileEntry(814, 0x7e5ec49e)},
                     {"test.bin", FileEntry(1200, 0x7cca70cd)}}},
        FixtureCase{"Rar5VolumeSetWithFilters",
                    "rar/test_read_format_rar5_multiarchive.part01.rar",
                    {{"home", "d"},
                     {"home/antek", "d"},
                     {"home/antek/temp", "d"},
                     {"home/antek/temp/build", "d"},
                     {"home/antek/temp/build/unrar5", "d"},
                     {"home/antek/temp/build/unrar5/libarchive", "d"},
                     {"home/antek/temp/build/unrar5/libarchive/bin", "d"},
                     {"home/antek/temp/build/unrar5/libarchive/bin/bsdcat_test", FileEntry(144608, 0x35277473)},
                     {"home/antek/temp/build/unrar5/libarchive/bin/bsdtar_test", FileEntry(365672, 0xe59665f8)}}},
        FixtureCase{"Rar5Blake2Checksums",
                    "rar-legacy/rar5-blake.rar",
                    {{"stest1.txt", FileEntry(2048, 0xc5b7e6a2)}, {"stest2.txt", FileEntry(2048, 0xc5b7e6a2)}}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(RealArchives, KeepModesAndTimes) {
  RAR_REQUIRE_FIXTURE(stored, "rar/test_read_format_rar5_stored_manyfiles.rar");
  RAR_REQUIRE_FIXTURE(win, "rar/test_read_format_rar5_win32.rar");
  TempDir t;
  Extract(stored, t.Path);
  Extract(win, t.Path);
  // Both archives go into one folder; their names do not overlap. The owner's execute bit must
  // survive for the script and stay off for the text file.
  EXPECT_TRUE(ModeOf(t / "make_uue.tcl") & S_IXUSR);
  EXPECT_FALSE(ModeOf(t / "cebula.txt") & S_IXUSR);
  // 0222 is every write bit, so a read-only attribute must leave the file writable by no one.
  EXPECT_FALSE(ModeOf(t / "test2.bin") & 0222) << "read-only attribute";
  struct stat st {};
  ASSERT_EQ(::stat((t / "cebula.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1538290392);
}

// Whatever this build can or cannot decode, an entry either comes out byte-exact (its checksum
// passed) or fails with a code and leaves nothing behind.
class EveryFixture : public ::testing::TestWithParam<const char*> {};

// A non-zero code must be 12 or 15, and the failed entry's path may then exist only as a folder;
// any other code ends Extract early, so entries after it are not checked.
TEST_P(EveryFixture, FailsCleanlyOrSucceeds) {
  RAR_REQUIRE_FIXTURE(path, GetParam());
  TempDir t;
  const Outcome r = Extract(path, t.Path);
  const Tree tree = Snapshot(t.Path);
  for (size_t i = 0; i < r.codes.size(); ++i) {
    if (r.codes[i] == 0) continue;
    EXPECT_TRUE(r.codes[i] == ERAR_BAD_DATA || r.codes[i] == ERAR_EOPEN) << r.names[i] << ": " << r.codes[i];
    const auto it = tree.find(r.names[i]);
    EXPECT_TRUE(it == tree.end() || it->second == "d") << r.names[i] << " left on disk after code " << r.codes[i];
  }
  EXPECT_TRUE(NoTempFiles(t.Path));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, EveryFixture,
    ::testing::Values("rar/test_read_format_rar4_encrypted.rar", "rar/test_read_format_rar4_solid_encrypted.rar",
                      "rar/test_read_format_rar_encryption_data.rar",
                      "rar/test_read_format_rar_encryption_partially.rar",
                      "rar/test_read_format_rar_multi_lzss_blocks.rar", "rar/test_read_format_rar3_lowdist_reset.rar",
                      "rar/test_read_format_rar_overflow.rar", "rar/test_read_format_rar_unbound_staticdata.rar",
                      "rar/test_read_format_rar_compress_best.rar", "rar/test_read_format_rar_windows.rar",
                      "rar/test_read_format_rar_noeof.rar", "rar/test_rar_multivolume_single_file.part1.rar",
                      "rar-legacy/rar15-comment.rar", "rar-legacy/rar202-comment-psw.rar",
                      "rar-legacy/rar2-unix-owner.rar", "rar-legacy/rar3-solid.rar", "rar-legacy/rar3-comment-psw.rar",
                      "rar-legacy/rar3-old.rar", "rar-legacy/unicode.rar", "rar-legacy/rar5-psw.rar",
                      "rar-legacy/rar5-quick-open.rar", "rar-legacy/rar3-subdirs.rar"),
    FileCaseName());

TEST(Unsupported, EncryptedEntriesFailAndTheOthersComeOut) {
  RAR_REQUIRE_FIXTURE(path, "rar/test_read_format_rar4_encrypted.rar");
  TempDir t;
  const Outcome r = Extract(path, t.Path);
  // Four entries alternate plain and encrypted; the encrypted ones fail with 12 and leave no file,
  // while the plain ones still come out whole.
  ASSERT_EQ(r.codes.size(), 4u);
  EXPECT_EQ(r.codes, (std::vector<int>{0, ERAR_BAD_DATA, 0, ERAR_BAD_DATA}));
  EXPECT_EQ(ReadAll(t / "a.txt"), "This is from a.txt");
  EXPECT_EQ(ReadAll(t / "c.txt"), "This is from c.txt");
  EXPECT_FALSE(fs::exists(t / "b.txt"));
  EXPECT_FALSE(fs::exists(t / "d.txt"));
}

// Archives with encrypted headers open (RAR 4 and RAR 5 alike), and without a password their
// first header reads as damaged data.
TEST(Unsupported, EncryptedHeadersWithoutPassword) {
  RAR_REQUIRE_FIXTURE(rar4, "rar/test_read_format_rar_encryption_header.rar");
  RAR_REQUIRE_FIXTURE(rar5, "rar-legacy/rar5-hpsw.rar");
  TempDir t;
  // Each archive opens with 0, no header is ever read, and the first header read gives 12, so the
  // loop body never runs.
  for (const std::string& path : {rar4, rar5}) {
    const Outcome r = Extract(path, t.Path);
    EXPECT_EQ(r.open, 0) << path;
    EXPECT_TRUE(r.names.empty()) << path;
    EXPECT_EQ(r.end, ERAR_BAD_DATA) << path;
  }
  // The shared folder stays empty after both runs.
  EXPECT_TRUE(fs::is_empty(t.Path));
}

// The libarchive decoder refuses, before any byte is written, what Debian's 3.6.2 gets wrong.
TEST(Unsupported, LibarchiveDecoderRefusesWhatItGetsWrong) {
  // Supports is probed from one accepted request, with one field changed at a time so each refusal
  // is due to that field alone.
  auto d = rar::NewLibarchiveDecoder();
  rar::DecodeRequest r;
  r.format = Format::Rar4;
  r.unpackVersion = 29;
  r.method = 3;
  // 4u << 20 is 4194304 bytes, exactly 4 MiB, the largest size accepted here.
  r.unpackedSize = 4u << 20;
  EXPECT_TRUE(d->Supports(r, nullptr));
  r.unpackedSize = (4u << 20) + 1;  // the window wraps: output damaged
  EXPECT_FALSE(d->Supports(r, nullptr));
  r.unpackedSize = 100;
  r.solid = true;  // solid RAR 4 past the first entry
  EXPECT_FALSE(d->Supports(r, nullptr));
  r.solid = false;
  r.unpackVersion = 20;  // RAR 2.x method
  EXPECT_FALSE(d->Supports(r, nullptr));
  // RAR 5 with method version 50 is accepted even when solid, so solidity is refused only for RAR
  // 4.
  r.format = Format::Rar5;
  r.unpackVersion = 50;
  r.solid = true;
  EXPECT_TRUE(d->Supports(r, nullptr));
  r.unpackVersion = 51;  // RAR 7 method
  EXPECT_FALSE(d->Supports(r, nullptr));
}

TEST(Unsupported, DamagedCompressedDataFailsAndLeavesNothing) {
  RAR_REQUIRE_FIXTURE(path, "rar/test_read_format_rar5_win32.rar");
  TempDir t;
  const std::string copy = t / "damaged.rar";
  fs::copy_file(path, copy);
  // Corrupt the packed data of test1.bin (just after its header).
  const size_t at = Find(copy, "test1.bin");
  ASSERT_NE(at, std::string::npos);
  for (size_t k = 40; k < 120; k += 7) FlipByte(copy, at + k);
  fs::create_directory(t / "out");
  const Outcome r = Extract(copy, t / "out");
  // The entry at index 2 is test1.bin, the one hit; index 1 before it is untouched and must still
  // pass.
  ASSERT_GE(r.codes.size(), 3u);
  EXPECT_EQ(r.codes[1], 0);
  EXPECT_EQ(r.codes[2], ERAR_BAD_DATA);
  EXPECT_FALSE(fs::exists(t / "out/test1.bin"));
  // 12 does not end the run, so test6.bin after the damaged entry is still written.
  EXPECT_TRUE(fs::exists(t / "out/test6.bin"));
  EXPECT_TRUE(NoTempFiles(t / "out"));
}

// ---------------------------------------------------------------------------------------------
// Integrity with archives made by the writer.

class Integrity : public ::testing::TestWithParam<Format> {};

TEST_P(Integrity, FlippedDataByteIsCaughtAndTheNextEntryStillComesOut) {
  TempDir t;
  const std::string data = Pattern(300000, 5);
  MakeArchive(t / "a.rar", Opts(GetParam()), {F("first.bin", data), F("second.txt", "fine")});
  // The data's first 64 bytes are located in the archive, so the flip at +150000 lands midway
  // through the 300000-byte entry.
  FlipByte(t / "a.rar", Find(t / "a.rar", data.substr(0, 64)) + 150000);
  fs::create_directory(t / "out");
  const Outcome r = Extract(t / "a.rar", t / "out");
  EXPECT_EQ(r.codes, (std::vector<int>{ERAR_BAD_DATA, 0}));
  EXPECT_EQ(r.end, ERAR_END_ARCHIVE);
  // The damaged entry leaves nothing behind; only the second file is on disk.
  EXPECT_EQ(Snapshot(t / "out"), (Tree{{"second.txt", FileEntry("fine")}}));
}

TEST_P(Integrity, FailedEntryKeepsTheFileItWouldHaveReplaced) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(GetParam()), {F("f.txt", Pattern(5000, 2))});
  // Pattern with the same arguments gives the same bytes, so the search finds this entry's data
  // and the flip lands 10 bytes into it.
  FlipByte(t / "a.rar", Find(t / "a.rar", Pattern(5000, 2).substr(0, 32)) + 10);
  fs::create_directory(t / "out");
  t.Write("out/f.txt", "old contents");
  EXPECT_EQ(Extract(t / "a.rar", t / "out").codes, std::vector<int>{ERAR_BAD_DATA});
  // The old contents survive, so the entry that failed its check never replaced the file.
  EXPECT_EQ(ReadAll(t / "out/f.txt"), "old contents");
}

// The cut entry's data would reach past the end of the file: its header is damaged.
TEST_P(Integrity, TruncatedArchiveFailsTheHeaderRead) {
  TempDir t;
  const std::string data = Pattern(100000, 6);
  MakeArchive(t / "a.rar", Opts(GetParam()), {F("ok.txt", "whole"), F("cut.bin", data)});
  // Cutting 50000 bytes from the end lands inside the 100000-byte entry's data, so that entry's
  // header claims more bytes than the file still holds.
  fs::resize_file(t / "a.rar", fs::file_size(t / "a.rar") - 50000);
  fs::create_directory(t / "out");
  const Outcome r = Extract(t / "a.rar", t / "out");
  EXPECT_EQ(r.names, std::vector<std::string>{"ok.txt"});
  EXPECT_EQ(r.codes, std::vector<int>{0});
  // The header read of the cut entry fails with 12, so only ok.txt is named and processed.
  EXPECT_EQ(r.end, ERAR_BAD_DATA);
  EXPECT_EQ(Snapshot(t / "out"), (Tree{{"ok.txt", FileEntry("whole")}}));
}

// RAR 5 archives always end with an end block: without one the archive was cut short. RAR
// 1.5-4.x archives may be written without one, so there the file's end after a complete entry
// is a normal end (and a cut at such a boundary cannot be told from it).
TEST_P(Integrity, MissingEndBlockIsACutOnlyWhereTheFormatRequiresOne) {
  TempDir t;
  rar::WriterOptions o = Opts(GetParam());
  o.endMark = false;
  MakeArchive(t / "a.rar", o, {F("one.txt", "1"), F("two.txt", "2")});
  const Outcome r = Extract(t / "a.rar", t.Path);
  EXPECT_EQ(r.codes, (std::vector<int>{0, 0}));
  // Both entries come out in either format; only the end differs, 12 for RAR 5 and end of archive
  // for RAR 4.
  EXPECT_EQ(r.end, GetParam() == Format::Rar5 ? ERAR_BAD_DATA : ERAR_END_ARCHIVE);
}

// An old-format archive written without an end block comes out complete, and ends normally.
TEST(Integrity, SharedArchiveWithoutEndBlockEndsNormally) {
  RAR_REQUIRE_FIXTURE(path, "rar/test_read_format_rar_noeof.rar");
  TempDir t;
  const Outcome r = Extract(path, t.Path);
  ASSERT_FALSE(r.codes.empty());
  EXPECT_EQ(r.codes, std::vector<int>(r.codes.size(), 0));
  EXPECT_EQ(r.end, ERAR_END_ARCHIVE);
}

// RAR_TEST checks each entry's checksum without writing; the out folder must stay empty across
// both runs.
TEST_P(Integrity, TestModeChecksWithoutWriting) {
  TempDir t;
  const std::string data = Pattern(4000, 8);
  MakeArchive(t / "a.rar", Opts(GetParam()), {F("x.bin", data)});
  fs::create_directory(t / "out");
  EXPECT_EQ(Extract(t / "a.rar", t / "out", RAR_TEST).codes, std::vector<int>{0});
  // The first run on the intact archive passes; after flipping a byte 100 bytes into the 4000-byte
  // entry, the test run reports 12.
  FlipByte(t / "a.rar", Find(t / "a.rar", data.substr(0, 32)) + 100);
  EXPECT_EQ(Extract(t / "a.rar", t / "out", RAR_TEST).codes, std::vector<int>{ERAR_BAD_DATA});
  EXPECT_TRUE(Snapshot(t / "out").empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, Integrity, ::testing::Values(Format::Rar4, Format::Rar5),
                         [](const auto& i) { return std::string(FormatName(i.param)); });

TEST(Integrity, Blake2ChecksumCatchesAFlippedByte) {
  TempDir t;
  rar::WriterOptions o = Opts(Format::Rar5);
  // With blake2 the RAR 5 entry carries a BLAKE2sp hash, so the flipped byte must be caught by
  // that hash.
  o.blake2 = true;
  const std::string data = Pattern(9000, 4);
  MakeArchive(t / "a.rar", o, {F("b.bin", data)});
  fs::create_directory(t / "out");
  EXPECT_EQ(Extract(t / "a.rar", t / "out").codes, std::vector<int>{0});
  EXPECT_EQ(ReadAll(t / "out/b.bin"), data);
  FlipByte(t / "a.rar", Find(t / "a.rar", data.substr(0, 32)) + 4500);
  // The good copy from the first run is removed, so the absence check after the second run means
  // the damaged entry wrote nothing.
  fs::remove(t / "out/b.bin");
  EXPECT_EQ(Extract(t / "a.rar", t / "out").codes, std::vector<int>{ERAR_BAD_DATA});
  EXPECT_FALSE(fs::exists(t / "out/b.bin"));
}

// ---------------------------------------------------------------------------------------------
// Writing: places, names, overwriting, times, modes.

class Writing : public ::testing::TestWithParam<Format> {};

TEST_P(Writing, CreatesFoldersOverwritesAndKeepsTimeAndExecutableBit) {
  TempDir t;
  // Mode 0755 and a fixed modification time, both checked on the extracted file below.
  rar::EntryAttributes exe{0755, 1234567891};
  MakeArchive(t / "a.rar", Opts(GetParam()),
              {F("deep/er/still/file.txt", "new"), F("run.sh", "#!/bin/sh\n", exe), D("emptydir"), F("empty", "")});
  fs::create_directory(t / "out");
  // An older and longer file sits where the first entry goes; reading back "new" shows it was
  // replaced whole rather than overwritten in its first bytes.
  t.Write("out/deep/er/still/file.txt", "old, longer contents");
  const Outcome r = Extract(t / "a.rar", t / "out");
  EXPECT_EQ(r.codes, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(ReadAll(t / "out/deep/er/still/file.txt"), "new");
  EXPECT_TRUE(ModeOf(t / "out/run.sh") & S_IXUSR);
  EXPECT_FALSE(ModeOf(t / "out/deep/er/still/file.txt") & S_IXUSR);
  struct stat st {};
  ASSERT_EQ(::stat((t / "out/run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1234567891);
  EXPECT_TRUE(fs::is_directory(t / "out/emptydir"));
  ASSERT_EQ(::stat((t / "out/emptydir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, rar::EntryAttributes{}.mtime) << "folder times are set when the archive is closed";
  EXPECT_EQ(fs::file_size(t / "out/empty"), 0u);
  EXPECT_TRUE(NoTempFiles(t / "out"));
}

TEST_P(Writing, WithoutDestinationUsesTheCurrentFolder) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(GetParam()), {F("here.txt", "x")});
  fs::create_directory(t / "cwd");
  const fs::path old = fs::current_path();
  // The working folder is restored before any check, so a failure cannot leave later tests running
  // inside this temporary folder.
  fs::current_path(t / "cwd");
  const Outcome r = Extract(t / "a.rar", "");
  fs::current_path(old);
  EXPECT_EQ(r.codes, std::vector<int>{0});
  EXPECT_EQ(ReadAll(t / "cwd/here.txt"), "x");
}

TEST_P(Writing, MissingDestinationFoldersAreCreated) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(GetParam()), {F("x.txt", "x")});
  EXPECT_EQ(Extract(t / "a.rar", t / "new/target").codes, std::vector<int>{0});
  EXPECT_EQ(ReadAll(t / "new/target/x.txt"), "x");
}

TEST_P(Writing, FileThatCannotBeCreatedIs16AndTheRestGoesOn) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(GetParam()), {F("blocked/f.txt", "a"), F("taken", "b"), F("fine.txt", "c")});
  fs::create_directory(t / "out");
  t.Write("out/blocked", "a file where a folder is needed");
  fs::create_directory(t / "out/taken");  // a folder where the file goes
  const Outcome r = Extract(t / "a.rar", t / "out");
  // A file where a folder is needed and a folder where a file goes both give 16; 16 does not end
  // the run, so fine.txt is still written.
  EXPECT_EQ(r.codes, (std::vector<int>{ERAR_ECREATE, ERAR_ECREATE, 0}));
  EXPECT_EQ(ReadAll(t / "out/fine.txt"), "c");
  EXPECT_TRUE(NoTempFiles(t / "out"));
}

TEST_P(Writing, ThousandsOfTinyEntries) {
  TempDir t;
  std::vector<Item> items;
  // 3000 files spread over seven folders d0 to d6: 2998 % 7 is 2, so f2998 lands in d2, and the
  // snapshot holds 3000 files plus 7 folders, 3007 paths.
  for (int i = 0; i < 3000; ++i)
    items.push_back(F("d" + std::to_string(i % 7) + "/f" + std::to_string(i), std::to_string(i)));
  MakeArchive(t / "a.rar", Opts(GetParam()), items);
  const Outcome r = Extract(t / "a.rar", t / "out");
  EXPECT_EQ(r.codes, std::vector<int>(3000, 0));
  EXPECT_EQ(ReadAll(t / "out/d2/f2998"), "2998");
  EXPECT_EQ(Snapshot(t / "out").size(), 3007u);
}

TEST_P(Writing, LongNamesAreCutInTheHeaderButWrittenWhole) {
  TempDir t;
  const std::string dir(200, 'd');
  // 200 + 1 + 59 = 260 bytes, exactly filling the 260-byte FileName field with no room for a
  // terminator.
  const std::string exact = dir + "/" + std::string(59, 'e');           // 260 bytes
  const std::string longer = dir + "/" + std::string(99, 'l');          // 300 bytes
  // 200 + 1 + 58 = 259 bytes before the two-byte UTF-8 character, which would straddle the field's
  // end.
  const std::string wide = dir + "/" + std::string(58, 'w') + "ü.txt";  // "ü" takes bytes 260 and 261
  MakeArchive(t / "a.rar", Opts(GetParam()), {F(exact, "1"), F(longer, "2"), F(wide, "3")});
  const Outcome r = Extract(t / "a.rar", t / "out");
  ASSERT_EQ(r.names.size(), 3u);
  EXPECT_EQ(r.names[0], exact);
  EXPECT_EQ(r.names[1], longer.substr(0, 260));
  // The header field is cut at 260 bytes, and for the wide name it stops one byte earlier rather
  // than keep half a character, while the files on disk get the whole names.
  EXPECT_EQ(r.names[2], wide.substr(0, 259));  // the field ends before the split character
  EXPECT_EQ(r.codes, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(ReadAll(t / "out" + "/" + longer), "2");
  EXPECT_EQ(ReadAll(t / "out" + "/" + wide), "3");
}

INSTANTIATE_TEST_SUITE_P(Formats, Writing, ::testing::Values(Format::Rar4, Format::Rar5),
                         [](const auto& i) { return std::string(FormatName(i.param)); });

TEST(Writing, DestNameWritesTheEntryThere) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(Format::Rar5), {F("inner/name.txt", "payload")});
  RAROpenArchiveData d{};
  const std::string arc = t / "a.rar";
  d.ArcName = arc.c_str();
  d.OpenMode = RAR_OM_EXTRACT;
  RARHandle h = RAROpenArchive(&d);
  ASSERT_NE(h, nullptr);
  RARHeaderData hd{};
  ASSERT_EQ(RARReadHeader(h, &hd), 0);
  // The fourth argument names the output file itself, so the entry is written as chosen.txt and no
  // destination folder is needed.
  EXPECT_EQ(RARProcessFile(h, RAR_EXTRACT, nullptr, (t / "chosen.txt").c_str()), 0);
  // The archive holds a single entry, so the next header read reports the end.
  EXPECT_EQ(RARReadHeader(h, &hd), ERAR_END_ARCHIVE);
  RARCloseArchive(h);
  EXPECT_EQ(ReadAll(t / "chosen.txt"), "payload");
}

TEST(Writing, ProcessingWithoutAHeaderReadTakesTheNextEntry) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(Format::Rar4), {F("1", "a"), F("2", "b")});
  RAROpenArchiveData d{};
  const std::string arc = t / "a.rar";
  d.ArcName = arc.c_str();
  RARHandle h = RAROpenArchive(&d);
  ASSERT_NE(h, nullptr);
  // No header is read first: the first call extracts entry 1, the second skips entry 2, and the
  // third finds no entry left and returns end of archive.
  EXPECT_EQ(RARProcessFile(h, RAR_EXTRACT, t.Path.c_str(), nullptr), 0);
  EXPECT_EQ(RARProcessFile(h, RAR_SKIP, t.Path.c_str(), nullptr), 0);
  EXPECT_EQ(RARProcessFile(h, RAR_EXTRACT, t.Path.c_str(), nullptr), ERAR_END_ARCHIVE);
  RARCloseArchive(h);
  EXPECT_TRUE(fs::exists(t / "1"));
  EXPECT_FALSE(fs::exists(t / "2"));
}

TEST(Writing, FailedWriteIs19) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(Format::Rar5), {F("big.bin", Pattern(3 << 20, 1)), F("after.txt", "x")});
  fs::create_directory(t / "out");
  // A file size limit stands in for a full disk: writes past it fail.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, a write past the size limit fails with an error instead of killing the
  // process.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // A 1 MiB limit against a 3 MiB entry, so the write fails partway.
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Outcome r = Extract(t / "a.rar", t / "out");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  // 19 ends the run, so after.txt is never reached and only one code is recorded.
  EXPECT_EQ(r.codes, std::vector<int>{ERAR_EWRITE});
  EXPECT_TRUE(Snapshot(t / "out").empty()) << "the partial file is removed";
}

// ---------------------------------------------------------------------------------------------
// Hostile archives never write outside the destination.

class Hostile : public ::testing::TestWithParam<Format> {};

TEST_P(Hostile, NamesAreMadeRelativeToTheDestination) {
  TempDir t;
  // Leading "..", "/" and a drive letter are dropped, and "a/../../evil5.txt" keeps its folder "a"
  // but not the climb out of it; a name of ".." alone has nothing left to write and gives 16.
  MakeArchive(t / "a.rar", Opts(GetParam()),
              {F("../evil1.txt", "1"), F("../../evil2.txt", "2"), F("/abs/evil3.txt", "3"), F("C:/win/evil4.txt", "4"),
               F("a/../../evil5.txt", "5"), F("./././ok.txt", "6"), F("..", "7")});
  fs::create_directory(t / "dest");
  const Outcome r = Extract(t / "a.rar", t / "dest");
  EXPECT_EQ(r.codes, (std::vector<int>{0, 0, 0, 0, 0, 0, ERAR_ECREATE}));
  EXPECT_EQ(Snapshot(t / "dest"), (Tree{{"evil1.txt", FileEntry("1")},
                                        {"evil2.txt", FileEntry("2")},
                                        {"abs", "d"},
                                        {"abs/evil3.txt", FileEntry("3")},
                                        {"win", "d"},
                                        {"win/evil4.txt", FileEntry("4")},
                                        {"a", "d"},
                                        {"a/evil5.txt", FileEntry("5")},
                                        {"ok.txt", FileEntry("6")}}));
  std::vector<std::string> top;
  // The temporary folder's top level must hold only the archive and dest, so no entry landed
  // beside them.
  for (const auto& e : fs::directory_iterator(t.Path)) top.push_back(e.path().filename().string());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"a.rar", "dest"}));
}

TEST_P(Hostile, LinksLeavingTheDestinationAreNotCreated) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(GetParam()),
              {F("f", "target"), L("up", "../outside"), L("abs", "/etc/passwd"), L("mid/sneaky", "x/../../.."),
               L("sub/inside", "../f"), L("deep/a/b/l", "../../x"), L("sub/far", "../../f")});
  fs::create_directory(t / "dest");
  const Outcome r = Extract(t / "a.rar", t / "dest");
  EXPECT_EQ(r.codes, (std::vector<int>{0, ERAR_ECREATE, ERAR_ECREATE, ERAR_ECREATE, 0, 0, ERAR_ECREATE}));
  const Tree tree = Snapshot(t / "dest");
  EXPECT_EQ(tree.at("sub/inside"), "l:../f");
  EXPECT_EQ(tree.at("deep/a/b/l"), "l:../../x");
  EXPECT_EQ(tree.count("up") + tree.count("abs") + tree.count("mid/sneaky") + tree.count("sub/far"), 0u);
  EXPECT_TRUE(NoTempFiles(t / "dest"));
}

TEST_P(Hostile, NoWriteFollowsALinkAlreadyThere) {
  TempDir t;
  fs::create_directory(t / "outside");
  t.Write("outside/victim.txt", "untouched");
  fs::create_directory(t / "dest");
  // A folder link and a file link already sit in dest, both pointing outside it.
  fs::create_directory_symlink(t / "outside", t / "dest/linkdir");
  fs::create_symlink(t / "outside/victim.txt", t / "dest/target.txt");
  MakeArchive(t / "a.rar", Opts(GetParam()),
              {F("linkdir/new.txt", "through a link"), F("target.txt", "replaces the link"), D("linkdir")});
  const Outcome r = Extract(t / "a.rar", t / "dest");
  // Writing through linkdir gives 16; target.txt replaces the link itself with a regular file, so
  // the victim is untouched; the folder entry where the link sits gives 16.
  EXPECT_EQ(r.codes, (std::vector<int>{ERAR_ECREATE, 0, ERAR_ECREATE}));
  EXPECT_EQ(Snapshot(t / "outside"), (Tree{{"victim.txt", FileEntry("untouched")}}));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(t / "dest/target.txt")));
  EXPECT_EQ(ReadAll(t / "dest/target.txt"), "replaces the link");
}

TEST_P(Hostile, LinkInTheArchiveIsNotFollowedByLaterEntries) {
  TempDir t;
  // The archive's own link s points at sub; the later entry s/x.txt must be refused rather than
  // written into sub through it.
  MakeArchive(t / "a.rar", Opts(GetParam()), {D("sub"), L("s", "sub"), F("s/x.txt", "x")});
  const Outcome r = Extract(t / "a.rar", t / "dest");
  EXPECT_EQ(r.codes, (std::vector<int>{0, 0, ERAR_ECREATE}));
  EXPECT_FALSE(fs::exists(t / "dest/sub/x.txt"));
}

INSTANTIATE_TEST_SUITE_P(Formats, Hostile, ::testing::Values(Format::Rar4, Format::Rar5),
                         [](const auto& i) { return std::string(FormatName(i.param)); });

// A link to a folder, as Windows stores it: a link inside the destination is made as a link (not
// as an empty folder), one that leaves it is refused like any other.
TEST(Hostile, WindowsDirectoryLinksAreLinksAndStayInside) {
  TempDir t;
  {
    // The braces end the Writer's life after Close, before extraction reads the archive.
    rar::Writer w(t / "a.rar", Opts(Format::Rar5));
    ASSERT_TRUE(w.AddFile("content/dir1/file.txt", "inside"));
    ASSERT_TRUE(w.AddWindowsDirectoryLink("links/dir1", "..\\content\\dir1"));
    // "..\\..\\outside" from links climbs to dest and then above it, so it is refused like the
    // absolute target.
    ASSERT_TRUE(w.AddWindowsDirectoryLink("links/out", "..\\..\\outside"));
    ASSERT_TRUE(w.AddWindowsDirectoryLink("links/abs", "C:\\Windows"));
    ASSERT_TRUE(w.Close());
  }
  const Outcome r = Extract(t / "a.rar", t / "dest");
  EXPECT_EQ(r.codes, (std::vector<int>{0, 0, ERAR_ECREATE, ERAR_ECREATE}));
  EXPECT_TRUE(fs::is_symlink(t / "dest/links/dir1"));
  // The backslashes of the stored target come out as slashes in the created link.
  EXPECT_EQ(fs::read_symlink(t / "dest/links/dir1"), "../content/dir1");
  // Reading through the link proves it points at the extracted folder.
  EXPECT_EQ(ReadAll(t / "dest/links/dir1/file.txt"), "inside");
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "dest/links/out")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "dest/links/abs")));
  EXPECT_TRUE(NoTempFiles(t / "dest"));
}

TEST(Hostile, HardLinksStayInsideTheDestination) {
  TempDir t;
  fs::create_directory(t / "outside");
  t.Write("outside/victim", "secret");
  // A target cut short by a NUL would name another file at the system call than in the archive
  // (a fuzz finding).
  MakeArchive(t / "a.rar", Opts(Format::Rar5),
              {F("f", "shared"), H("hl", "f"), H("escape", "../outside/victim"),
               H("cut", std::string("f\0/../../outside/victim", 24))});
  const Outcome r = Extract(t / "a.rar", t / "dest");
  EXPECT_EQ(r.codes, (std::vector<int>{0, 0, ERAR_ECREATE, ERAR_ECREATE}));
  // hl is a hard link to f, so f has two names.
  EXPECT_EQ(fs::hard_link_count(t / "dest/f"), 2u);
  EXPECT_EQ(ReadAll(t / "dest/hl"), "shared");
  EXPECT_FALSE(fs::exists(t / "dest/escape"));
  EXPECT_FALSE(fs::exists(t / "dest/cut"));
  EXPECT_TRUE(NoTempFiles(t / "dest"));
}

// ---------------------------------------------------------------------------------------------
// Temporary files left by runs that were killed in the middle of an entry.

// A run killed while it wrote a large entry leaves its temporary file (.zr-<pid>-<n>.tmp); a later
// run that writes to that folder removes it, as its process has ended. Files of a run still going
// (here the init process's id), other names and folders not written to are left alone.
TEST(Leftovers, TemporaryFilesOfEndedRunsGoFromTheFoldersWrittenTo) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(Format::Rar5), {F("big.bin", Pattern(5000, 1)), F("sub/x.txt", "x"), D("made")});
  // The id of a process that has ended: a child that leaves at once.
  const pid_t child = ::fork();
  // The child exits at once and waitpid reaps it, so its id belongs to a process that has ended.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  // Removed: names of the form .zr-<pid>-<n>.tmp of the ended process in a folder the run writes
  // to, here out and out/sub; the symlink at -2.tmp is removed as well, not followed to big.bin.
  t.Write("out/.zr-" + dead + "-1.tmp", Pattern(3000, 1));  // the partial copy of big.bin
  t.Write("out/sub/.zr-" + dead + "-7.tmp", "p");
  fs::create_symlink("big.bin", t / ("out/.zr-" + dead + "-2.tmp"));
  // Kept: the id of a running process, a wrong extension, no leading dot, a counter that is not a
  // number, a folder with the temporary name, a folder only made by a folder entry, and a folder
  // never written to.
  t.Write("out/.zr-1-3.tmp", "a run still going");
  t.Write("out/.zr-" + dead + "-4.txt", "not a temporary name");
  t.Write("out/zr-" + dead + "-5.tmp", "not a temporary name");
  t.Write("out/.zr-" + dead + "-x.tmp", "not a temporary name");
  fs::create_directories(t / ("out/.zr-" + dead + "-8.tmp"));
  t.Write("out/made/.zr-" + dead + "-9.tmp", "a folder entry writes no file here");
  t.Write("elsewhere/.zr-" + dead + "-6.tmp", "not written to");
  const Outcome r = Extract(t / "a.rar", t / "out");
  EXPECT_EQ(r.codes, (std::vector<int>{0, 0, 0}));
  // The expected tree lacks -1, -2 and -7, the three removed leftovers.
  EXPECT_EQ(Snapshot(t / "out"), (Tree{{"big.bin", FileEntry(Pattern(5000, 1))},
                                       {"sub", "d"},
                                       {"sub/x.txt", FileEntry("x")},
                                       {"made", "d"},
                                       {"made/.zr-" + dead + "-9.tmp", FileEntry("a folder entry writes no file here")},
                                       {".zr-1-3.tmp", FileEntry("a run still going")},
                                       {".zr-" + dead + "-4.txt", FileEntry("not a temporary name")},
                                       {"zr-" + dead + "-5.tmp", FileEntry("not a temporary name")},
                                       {".zr-" + dead + "-x.tmp", FileEntry("not a temporary name")},
                                       {".zr-" + dead + "-8.tmp", "d"}}));
  EXPECT_TRUE(fs::exists(t / ("elsewhere/.zr-" + dead + "-6.tmp")));
}

// ---------------------------------------------------------------------------------------------
// Deep folders: the cost of reaching an entry's folder does not grow with its depth.

using CountingOutput = disktest::CountingFiles;

struct DeepCase {
  const char* name;
  // The items are built by a function, so each instance gets its own list to change.
  std::function<std::vector<Item>()> items;
};

// Lets test messages show the case's name instead of the bytes of the struct.
void PrintTo(const DeepCase& c, std::ostream* os) {
  *os << c.name;
}

// Chain('a', 3) gives "a/a/a": depth copies of the letter joined by slashes.
std::string Chain(char c, int depth) {
  std::string s(1, c);
  for (int i = 1; i < depth; ++i) s += std::string("/") + c;
  return s;
}

// 600 folder entries each one level deeper than the last, and 200 files alternating between two
// 400-deep chains, so every entry moves from one deep branch to the other.
const DeepCase kDeepCases[] = {
    {"NestedFolderEntries",
     [] {
       std::vector<Item> items;
       for (int d = 1; d <= 600; ++d) items.push_back(D(Chain('a', d)));
       return items;
     }},
    {"FilesAlternatingBetweenTwoDeepFolders",
     [] {
       std::vector<Item> items;
       for (int i = 0; i < 200; ++i)
         items.push_back(F(Chain(i % 2 ? 'b' : 'a', 400) + "/f" + std::to_string(i), std::to_string(i)));
       return items;
     }},
};

class DeepFolders : public ::testing::TestWithParam<std::tuple<DeepCase, Format>> {};

TEST_P(DeepFolders, EachEntryCostsAFewOpensAndFewDescriptorsStayOpen) {
  const auto& [c, f] = GetParam();
  TempDir t;
  std::vector<Item> items = c.items();
  // Folder times differ from the default so that setting them shows.
  for (Item& i : items) i.attrs.mtime = 1234567890;
  MakeArchive(t / "a.rar", Opts(f), items);
  CountingOutput out;
  RAROpenArchiveData d{};
  const std::string arc = t / "a.rar", dest = t / "out";
  d.ArcName = arc.c_str();
  d.OpenMode = RAR_OM_EXTRACT;
  RARHandle h = RAROpenArchive(&d);
  ASSERT_NE(h, nullptr);
  // The counting output replaces the file operations, so open descriptors and folder opens can be
  // counted.
  RARSetOutputFiles(h, &out);
  RARHeaderData hd{};
  int entries = 0;
  while (RARReadHeader(h, &hd) == 0) {
    EXPECT_EQ(RARProcessFile(h, RAR_EXTRACT, dest.c_str(), nullptr), 0) << entries;
    ++entries;
  }
  EXPECT_EQ(RARCloseArchive(h), 0);
  EXPECT_EQ(entries, static_cast<int>(items.size()));
  // Once closed, no descriptor may remain open, and at no point may more than 80 be open at once.
  EXPECT_EQ(out.open, 0) << "every descriptor is closed";
  EXPECT_LE(out.mostOpen, 80);
  // Each folder is made once (a failed open, then the open), and each entry then costs a few
  // opens at most; opening every entry's folder from the destination down would cost the sum of
  // the depths.
  std::set<std::string> folders;
  for (const Item& i : items) {
    const std::string dir = i.kind == Item::Dir ? i.name : i.name.substr(0, i.name.rfind('/'));
    for (size_t at = dir.find('/'); at != std::string::npos; at = dir.find('/', at + 1))
      folders.insert(dir.substr(0, at));
    folders.insert(dir);
  }
  // Nested case: 600 folders and 600 entries allow 2*600 + 4*600 = 3600 opens, against 600*601/2 =
  // 180300 for opening from the destination down. Alternating case: 800 folders and 200 entries
  // allow 2400, against about 80000.
  EXPECT_LE(out.folderOpens, 2L * static_cast<long>(folders.size()) + 4L * entries)
      << "folder opens for " << entries << " entries in " << folders.size() << " folders";
  const Tree tree = Snapshot(dest);
  for (const Item& i : items) {
    ASSERT_EQ(tree.count(i.name), 1u) << i.name.substr(0, 40);
    if (i.kind == Item::Dir) {
      struct stat st {};
      ASSERT_EQ(::lstat((dest + "/" + i.name).c_str(), &st), 0);
      // The time set on each folder must survive the deeper entries written inside it, at every
      // depth.
      EXPECT_EQ(st.st_mtime, 1234567890) << "folder time of depth " << std::count(i.name.begin(), i.name.end(), '/');
    } else {
      EXPECT_EQ(tree.at(i.name), FileEntry(i.data));
    }
  }
}

// Two cases times two formats make four instances, named like NestedFolderEntries_Rar4.
INSTANTIATE_TEST_SUITE_P(Cases, DeepFolders,
                         ::testing::Combine(::testing::ValuesIn(kDeepCases),
                                            ::testing::Values(Format::Rar4, Format::Rar5)),
                         [](const auto& i) {
                           return std::string(std::get<0>(i.param).name) + "_" + FormatName(std::get<1>(i.param));
                         });

// ---------------------------------------------------------------------------------------------
// Callbacks.

std::vector<std::string> gBlocks;
// The 1-based block count at which RecordBlocks returns -1; -1 never matches, since the count is
// at least 1 after a push.
int gCancelAt = -1;

// Every data block is kept as a string so the test can check its size and join the blocks back
// into the entry's data.
int RecordBlocks(unsigned char* addr, int size) {
  gBlocks.emplace_back(reinterpret_cast<char*>(addr), static_cast<size_t>(size));
  return static_cast<int>(gBlocks.size()) == gCancelAt ? -1 : 1;
}

TEST(DataCallback, GetsEveryWrittenBlockOfAtMostOneMegabyte) {
  TempDir t;
  // 2621563 bytes make blocks of 1048576, 1048576 and 524411, three in all, and "small" makes the
  // fourth.
  const std::string data = Pattern((5 << 19) + 123, 7);  // 2.5 MiB and a bit
  MakeArchive(t / "a.rar", Opts(Format::Rar5), {F("a.bin", data), F("b.txt", "small")});
  gBlocks.clear();
  gCancelAt = -1;
  const Outcome r = Extract(t / "a.rar", t / "out", RAR_EXTRACT, nullptr, RecordBlocks);
  EXPECT_EQ(r.codes, (std::vector<int>{0, 0}));
  ASSERT_EQ(gBlocks.size(), 4u);
  EXPECT_EQ(gBlocks[0].size(), 1u << 20);
  EXPECT_EQ(gBlocks[0] + gBlocks[1] + gBlocks[2], data);
  EXPECT_EQ(gBlocks[3], "small");
}

TEST(DataCallback, BlocksOfCompressedEntriesAddUp) {
  RAR_REQUIRE_FIXTURE(path, "rar/test_read_format_rar_binary_data.rar");
  TempDir t;
  gBlocks.clear();
  gCancelAt = -1;
  Extract(path, t.Path, RAR_EXTRACT, nullptr, RecordBlocks);
  size_t total = 0;
  for (const std::string& b : gBlocks) {
    EXPECT_LE(b.size(), 1u << 20);
    total += b.size();
  }
  // The blocks of compressed entries add up to the sizes of both entries together.
  EXPECT_EQ(total, 1048576u + 32618u);
}

TEST(DataCallback, NegativeAnswerCancelsTheEntry) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(Format::Rar4), {F("a.bin", Pattern(3 << 20, 7)), F("b.txt", "small")});
  gBlocks.clear();
  // Cancelling on the very first block gives 21, which ends the run, so b.txt is never processed
  // and nothing is left on disk.
  gCancelAt = 1;
  const Outcome r = Extract(t / "a.rar", t / "out", RAR_EXTRACT, nullptr, RecordBlocks);
  gCancelAt = -1;
  EXPECT_EQ(r.codes, std::vector<int>{ERAR_UNKNOWN});
  EXPECT_TRUE(Snapshot(t / "out").empty());
}

// Each call's volume name and mode in order; gReplacement is the name supplied when asked, and
// gAskAnswer is returned when asked with no replacement or a negative answer.
std::vector<std::pair<std::string, int>> gVolumeCalls;
std::string gReplacement;
int gAskAnswer = 1;

// A notification always returns 1; an ask either returns gAskAnswer as it stands or copies the
// replacement into the library's name buffer, bounded one byte short of kRarVolumeNameSize, and
// returns 1.
int VolumeHandler(char* name, int mode) {
  gVolumeCalls.emplace_back(name, mode);
  if (mode == RAR_VOL_ASK) {
    if (gAskAnswer < 0 || gReplacement.empty()) return gAskAnswer;
    std::strncpy(name, gReplacement.c_str(), kRarVolumeNameSize - 1);
  }
  return 1;
}

class Volumes : public ::testing::TestWithParam<Format> {
 protected:
  // 30000-byte volumes spread the 100000-byte entry over at least four volumes; the globals are
  // reset because the handler is a plain function with no state of its own.
  void SetUp() override {
    rar::WriterOptions o = Opts(GetParam());
    o.volumeSize = 30000;
    data_ = Pattern(100000, 11);
    vols_ = MakeArchive(t_ / "set.part1.rar", o, {F("start.txt", "s"), F("big.bin", data_), F("end.txt", "e")});
    ASSERT_GE(vols_.size(), 4u);
    gVolumeCalls.clear();
    gReplacement.clear();
    gAskAnswer = 1;
  }
  TempDir t_;
  std::string data_;
  std::vector<std::string> vols_;
};

TEST_P(Volumes, WholeSetIsReadAndEachVolumeAnnounced) {
  const Outcome r = Extract(vols_[0], t_ / "out", RAR_EXTRACT, VolumeHandler);
  EXPECT_EQ(r.codes, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(r.end, ERAR_END_ARCHIVE);
  EXPECT_EQ(ReadAll(t_ / "out/big.bin"), data_);
  // Exactly one notification for every volume after the first, in set order.
  ASSERT_EQ(gVolumeCalls.size(), vols_.size() - 1);
  for (size_t i = 0; i < gVolumeCalls.size(); ++i) {
    EXPECT_EQ(gVolumeCalls[i].first, vols_[i + 1]);
    EXPECT_EQ(gVolumeCalls[i].second, RAR_VOL_NOTIFY);
  }
}

TEST_P(Volumes, MissingVolumeIsAskedForUnderAnotherName) {
  // The rest of the set sits in another folder; the handler names it when asked.
  fs::create_directory(t_ / "moved");
  // Volumes from the third on move away, so reading stops at the third and asks for it; the later
  // volumes, in the same moved folder, are reached from the replacement name.
  for (size_t i = 2; i < vols_.size(); ++i) fs::rename(vols_[i], t_ / "moved" / fs::path(vols_[i]).filename());
  gReplacement = t_ / "moved" / fs::path(vols_[2]).filename();
  const Outcome r = Extract(vols_[0], t_ / "out", RAR_EXTRACT, VolumeHandler);
  EXPECT_EQ(r.codes, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(ReadAll(t_ / "out/big.bin"), data_);
  ASSERT_GE(gVolumeCalls.size(), 3u);
  // The first call notifies the second volume, the second asks for the third under its old name,
  // and the third notifies the replacement.
  EXPECT_EQ(gVolumeCalls[1], std::make_pair(vols_[2], RAR_VOL_ASK));
  EXPECT_EQ(gVolumeCalls[2], std::make_pair(gReplacement, RAR_VOL_NOTIFY));
}

TEST_P(Volumes, RefusedOrUnansweredMissingVolumeEndsWith15) {
  fs::remove(vols_[2]);
  gAskAnswer = -1;
  // Both a refusing handler and no handler at all give 15 for big.bin, which ends the run with no
  // partial file and no temporary file left.
  Outcome r = Extract(vols_[0], t_ / "out", RAR_EXTRACT, VolumeHandler);
  EXPECT_EQ(r.codes, (std::vector<int>{0, ERAR_EOPEN}));
  EXPECT_FALSE(fs::exists(t_ / "out/big.bin"));
  r = Extract(vols_[0], t_ / "out2", RAR_EXTRACT, nullptr);
  EXPECT_EQ(r.codes, (std::vector<int>{0, ERAR_EOPEN}));
  EXPECT_TRUE(NoTempFiles(t_ / "out2"));
}

INSTANTIATE_TEST_SUITE_P(Formats, Volumes, ::testing::Values(Format::Rar4, Format::Rar5),
                         [](const auto& i) { return std::string(FormatName(i.param)); });

TEST(Volumes, OldStyleNamesAreFollowed) {
  TempDir t;
  rar::WriterOptions o = Opts(Format::Rar4);
  o.volumeSize = 10000;
  o.oldNaming = true;
  const std::string data = Pattern(30000, 12);
  const std::vector<std::string> vols = MakeArchive(t / "old.rar", o, {F("x.bin", data)});
  ASSERT_GE(vols.size(), 3u);
  // With old naming the first volume keeps its .rar name and the second is .r00.
  EXPECT_EQ(vols[1], t / "old.r00");
  EXPECT_EQ(Extract(vols[0], t / "out").codes, std::vector<int>{0});
  EXPECT_EQ(ReadAll(t / "out/x.bin"), data);
}

// ---------------------------------------------------------------------------------------------
// Comments.

class Comments : public ::testing::TestWithParam<Format> {};

TEST_P(Comments, StoredCommentFillsTheBufferOrReportsItTooSmall) {
  TempDir t;
  rar::WriterOptions o = Opts(GetParam());
  o.comment = "Welcome to the package.";
  MakeArchive(t / "a.rar", o, {F("x", "x")});
  const Outcome r = Extract(t / "a.rar", t / "out");
  // State 1 means the comment was read whole.
  EXPECT_EQ(r.cmtState, 1u);
  EXPECT_EQ(r.comment, "Welcome to the package.");

  std::vector<char> small(8, 'z');
  RAROpenArchiveData d{};
  const std::string arc = t / "a.rar";
  d.ArcName = arc.c_str();
  d.CmtBuf = small.data();
  // Seven bytes are offered in an eight-byte buffer: the first seven are filled, the state is 20
  // (buffer too small), and the untouched eighth byte shows nothing was written past the given
  // size.
  d.CmtBufSize = 7;
  RARHandle h = RAROpenArchive(&d);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(d.CmtState, static_cast<unsigned>(ERAR_SMALL_BUF));
  EXPECT_EQ(d.CmtSize, 7u);
  EXPECT_EQ(std::string(small.data(), 8), "Welcomez");
  RARCloseArchive(h);

  // Without a buffer the comment is not read and the state is 0; d is reused from the open above.
  d.CmtBuf = nullptr;
  h = RAROpenArchive(&d);
  EXPECT_EQ(d.CmtState, 0u);
  RARCloseArchive(h);
}

INSTANTIATE_TEST_SUITE_P(Formats, Comments, ::testing::Values(Format::Rar4, Format::Rar5),
                         [](const auto& i) { return std::string(FormatName(i.param)); });

TEST(Comments, RealArchiveComments) {
  RAR_REQUIRE_FIXTURE(rar5, "rar-legacy/rar5-blake.rar");
  RAR_REQUIRE_FIXTURE(rar3, "rar/test_read_format_rar_subblock.rar");
  TempDir t;
  Outcome r = Extract(rar5, t / "a", RAR_TEST);
  EXPECT_EQ(r.cmtState, 1u);
  // The stored NUL that the container reader keeps is not part of the comment here.
  EXPECT_EQ(r.comment, "RAR5 archive - blake\n");
  r = Extract(rar3, t / "b", RAR_TEST);  // compressed in a RAR 3 sub-block
  EXPECT_EQ(r.cmtState, 1u);
  EXPECT_EQ(r.comment.size(), 29u);
}

// A fuzz finding: a compressed comment block whose packed data is empty. The decoder asked for
// bytes from an empty buffer, which copied from a null pointer.
TEST(Comments, CompressedCommentWithoutPackedDataIsDamaged) {
  TempDir t;
  Outcome r = Extract(std::string(ZINDRA_SOURCE_DIR) +
                          "/tests/rar/fuzz/regressions/unrar/rar4-compressed-comment-without-packed-data.rar",
                      t.Path, RAR_TEST);
  EXPECT_EQ(r.open, 0);
  // The broken comment is reported in the state alone; the archive still opens with 0 and the
  // comment is empty.
  EXPECT_EQ(r.cmtState, static_cast<unsigned>(ERAR_BAD_DATA));
  EXPECT_EQ(r.comment, "");
}

// ---------------------------------------------------------------------------------------------
// Open failures.

TEST(Open, CodesForWhatCannotBeOpened) {
  TempDir t;
  // A missing file gives 15, a file that is not an archive 13, and a zeroed struct with no name a
  // null handle and 15.
  EXPECT_EQ(Extract(t / "missing.rar", t.Path).open, ERAR_EOPEN);
  EXPECT_EQ(Extract(t.Write("x.rar", "not an archive at all"), t.Path).open, ERAR_BAD_ARCHIVE);
  RAROpenArchiveData d{};
  EXPECT_EQ(RAROpenArchive(&d), nullptr);
  EXPECT_EQ(d.OpenResult, static_cast<unsigned>(ERAR_EOPEN));
}

TEST(LargeEntry, MoreThanFourGigabytesStreamed) {
  if (!std::getenv("ZINDRA_LARGE_TESTS")) GTEST_SKIP() << "set ZINDRA_LARGE_TESTS=1 to write and extract 4.5 GiB";
  TempDir t;
  // 9 << 29 is 4831838208 bytes, past 2^32, so sizes must not be kept in 32 bits anywhere along
  // the way.
  const uint64_t size = (9ull << 29);  // 4.5 GiB
  for (Format f : {Format::Rar4, Format::Rar5}) {
    rar::Writer w(t / "big.rar", Opts(f));
    const std::string block = Pattern(1 << 20, 21);
    ASSERT_TRUE(
        w.AddStream("big.bin", size, [&](uint8_t* buf, size_t n, uint64_t) { std::memcpy(buf, block.data(), n); }));
    ASSERT_TRUE(w.Close());
    const Outcome r = Extract(t / "big.rar", t / "out");
    EXPECT_EQ(r.codes, std::vector<int>{0});
    EXPECT_EQ(fs::file_size(t / "out/big.bin"), size);
    // The output and the archive are removed after each format to keep disk use to one copy at a
    // time.
    fs::remove_all(t / "out");
    fs::remove(t / "big.rar");
  }
}

// ---------------------------------------------------------------------------------------------
// Writes on their own thread: the caller's thread keeps its callbacks and lets messages run
// while it waits for a slow disk.

// The disk, with each write recorded and held back until the idle procedure has run a few times
// since the write began: a wait that let no messages run would never release it (a safety limit
// lets it go and tells). One write may be made to fail as a full disk does.
class HeldOutput final : public disktest::DiskPassThrough {
 public:
  // One write as the disk saw it: descriptor, length, and the thread that made it.
  struct Made {
    int fd;
    size_t size;
    std::thread::id thread;
  };

  // holdFor is how many idle calls release each write; failAt is the 1-based write that fails, and
  // 0 never matches since at least one write is recorded before the check.
  explicit HeldOutput(int holdFor, int failAt = 0) : holdFor_(holdFor), failAt_(failAt) {}

  // The count changes under the lock and waiters are woken after it is released.
  void Idle() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++idles_;
    }
    released_.notify_all();
  }
  std::vector<Made> Writes() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }
  bool HeldTooLong() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return heldTooLong_;
  }

  // The release point is fixed when the write starts: with holdFor 3 and 5 idle calls so far, the
  // write waits until the count reaches 8. After 10 seconds it goes ahead anyway and marks
  // heldTooLong.
  ssize_t Write(int fd, const void* d, size_t n) override {
    std::unique_lock<std::mutex> lock(mutex_);
    writes_.push_back({fd, n, std::this_thread::get_id()});
    const bool fail = static_cast<int>(writes_.size()) == failAt_;
    const int until = idles_ + holdFor_;
    // The predicate is checked under the lock, so spurious wakeups and idle calls made before the
    // wait are both handled.
    if (!released_.wait_for(lock, std::chrono::seconds(10), [&] { return idles_ >= until; })) heldTooLong_ = true;
    lock.unlock();
    // A failing write still waits its turn, then reports ENOSPC and writes nothing.
    if (fail) {
      errno = ENOSPC;
      return -1;
    }
    return disk_.Write(fd, d, n);
  }

 private:
  const int holdFor_;
  const int failAt_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::vector<Made> writes_;
  int idles_ = 0;
  bool heldTooLong_ = false;
};

// What the caller's thread saw, in order: callbacks, idle calls and the slices of waiting.
struct CallerLog {
  std::vector<std::string> events;
  bool offThread = false;  // a callback came on another thread
  // The thread that builds the log, which is the test's own thread since the fixture holds it.
  std::thread::id caller = std::this_thread::get_id();
  HeldOutput* held = nullptr;
  // Counted from 1, like blocks; -1 never matches.
  int cancelAt = -1;  // the data block whose callback cancels the entry
  int blocks = 0;

  void Add(const std::string& e) {
    if (std::this_thread::get_id() != caller) offThread = true;
    events.push_back(e);
  }
  // The callbacks alone, as a caller acts on them.
  std::vector<std::string> Callbacks() const {
    // Only "data:" and "volume:" events are kept; idle calls and slices differ between runs with
    // and without the held disk.
    std::vector<std::string> out;
    for (const std::string& e : events)
      if (e.rfind("data:", 0) == 0 || e.rfind("volume:", 0) == 0) out.push_back(e);
    return out;
  }
};

// The plain-function callbacks reach the log through this pointer, set in SetUp and cleared in
// TearDown.
CallerLog* gLog = nullptr;

int LogData(unsigned char*, int size) {
  gLog->Add("data:" + std::to_string(size));
  // Pre-increment makes the first block number 1, so cancelAt 2 cancels on the second block.
  return ++gLog->blocks == gLog->cancelAt ? -1 : 1;
}
int LogVolume(char* name, int mode) {
  // Only the file name is logged, with ":ask" for a request, so runs in different folders compare
  // equal.
  gLog->Add("volume:" + fs::path(name).filename().string() + (mode == RAR_VOL_ASK ? ":ask" : ""));
  return 1;
}
void LogIdle() {
  gLog->Add("idle");
  // Each idle call also counts toward releasing held writes.
  if (gLog->held) gLog->held->Idle();
}
void LogSlice(std::chrono::microseconds bound) {
  // A bound above zero is logged as a slice with its microseconds; zero is logged as "waited",
  // which the checks below treat as the end of a wait.
  gLog->Add(bound.count() ? "slice:" + std::to_string(bound.count()) : "waited");
}

// Extracts with the log in place, through out when given.
class WriterThread : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog = &log;
    // The observer is global, so it is removed in TearDown to keep other tests unobserved.
    rar::SetWaitSliceObserver(LogSlice);
  }
  void TearDown() override {
    rar::SetWaitSliceObserver(nullptr);
    gLog = nullptr;
  }
  Outcome Run(const std::string& archive, const std::string& dest, HeldOutput* out) {
    log.held = out;
    // Output files are replaced only when a held disk is given; the idle procedure is always
    // installed.
    return Extract(archive, dest, RAR_EXTRACT, LogVolume, LogData, [out](RARHandle h) {
      if (out) RARSetOutputFiles(h, out);
      RARSetIdleProc(h, LogIdle);
    });
  }
  TempDir t;
  CallerLog log;
};

TEST_F(WriterThread, WaitsComeInSlicesWithMessagesLetRunBetweenThem) {
  // 3670021 bytes are three full 1 MiB blocks and 524293 more, four blocks in all.
  const std::string big = Pattern((7 << 19) + 5, 3);  // 3.5 MiB and a bit: four blocks
  MakeArchive(t / "a.rar", Opts(Format::Rar5), {F("big.bin", big), F("small.txt", "small")});
  HeldOutput out(3);
  const Outcome r = Run(t / "a.rar", t / "out", &out);
  EXPECT_EQ(r.codes, (std::vector<int>{0, 0}));
  EXPECT_EQ(ReadAll(t / "out/big.bin"), big);
  EXPECT_EQ(ReadAll(t / "out/small.txt"), "small");
  EXPECT_FALSE(out.HeldTooLong()) << "a write was held back while no messages were let run";
  EXPECT_FALSE(log.offThread);
  const std::vector<HeldOutput::Made> writes = out.Writes();
  ASSERT_GE(writes.size(), 5u);
  // No write may run on the caller's thread.
  for (const HeldOutput::Made& w : writes) EXPECT_NE(w.thread, log.caller) << "a write on the caller's thread";

  // Every slice is 10 ms at most, and within one wait an idle call separates any two slices.
  int idles = 0, waits = 0;
  bool inWait = false, sliceSinceIdle = false;
  for (size_t i = 0; i < log.events.size(); ++i) {
    const std::string& e = log.events[i];
    if (e.rfind("slice:", 0) == 0) {
      EXPECT_LE(std::stol(e.substr(6)), 10000) << "event " << i;
      EXPECT_FALSE(sliceSinceIdle) << "two slices of waiting without an idle call at event " << i;
      inWait = sliceSinceIdle = true;
    } else if (e == "idle") {
      EXPECT_TRUE(inWait) << "an idle call outside a wait at event " << i;
      sliceSinceIdle = false;
      ++idles;
    } else if (e == "waited") {
      EXPECT_TRUE(inWait);
      inWait = sliceSinceIdle = false;
      ++waits;
    } else {
      EXPECT_FALSE(inWait) << e << " during a wait";
    }
  }
  EXPECT_FALSE(inWait);
  EXPECT_GE(waits, 2) << "the end of each entry waits for its writes";
  // Each write waits for three idle calls, so there must be at least three per write.
  EXPECT_GE(idles, 3 * static_cast<int>(writes.size())) << "each write was held for three idle calls";
}

// A volume set: blocks of data and volume changes interleave.
TEST_F(WriterThread, CallbacksKeepTheirOrderAndTheCallersThread) {
  rar::WriterOptions o = Opts(Format::Rar4);
  // 400000-byte volumes with a 2621517-byte entry, so data blocks and volume changes interleave.
  o.volumeSize = 400000;
  const std::string big = Pattern((5 << 19) + 77, 9);
  const std::vector<std::string> vols =
      MakeArchive(t / "set.part1.rar", o, {F("start.txt", "s"), F("big.bin", big), F("end.txt", "e")});
  ASSERT_GE(vols.size(), 5u);

  // A run straight to disk records the expected callbacks; the events and block count are reset
  // before the held run, which must give the same sequence.
  const Outcome direct = Run(vols[0], t / "direct", nullptr);
  const std::vector<std::string> expected = log.Callbacks();
  log.events.clear();
  log.blocks = 0;
  HeldOutput out(2);
  const Outcome held = Run(vols[0], t / "held", &out);

  EXPECT_EQ(direct.codes, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(held.codes, direct.codes);
  EXPECT_EQ(log.Callbacks(), expected);
  // At least two full 1 MiB blocks, and one volume callback per volume after the first.
  EXPECT_GE(std::count(expected.begin(), expected.end(), "data:1048576"), 2);
  EXPECT_EQ(std::count_if(expected.begin(), expected.end(), [](const std::string& e) { return e.rfind("volume:", 0) == 0; }),
            static_cast<long>(vols.size() - 1));
  EXPECT_FALSE(log.offThread);
  EXPECT_FALSE(out.HeldTooLong());
  EXPECT_EQ(ReadAll(t / "held/big.bin"), big);
}

struct FailCase {
  const char* name;
  int failAt;  // the write that fails, counted from 1
};

class WriterThreadFailure : public WriterThread, public ::testing::WithParamInterface<FailCase> {};

TEST_P(WriterThreadFailure, WriteErrorIs19AndNothingAfterItIsWritten) {
  const std::string big = Pattern((7 << 19) + 5, 4);  // four blocks
  MakeArchive(t / "a.rar", Opts(Format::Rar5), {F("first.txt", "1"), F("big.bin", big), F("after.txt", "x")});
  fs::create_directory(t / "out");
  WriteAll(t / "out/big.bin", "the old file");
  // The failing write is held until the caller waits, so that later blocks are queued behind it.
  HeldOutput out(1, GetParam().failAt + 1);  // the first write is first.txt's
  const Outcome r = Run(t / "a.rar", t / "out", &out);
  EXPECT_EQ(r.codes, (std::vector<int>{0, ERAR_EWRITE}));
  // With failAt 2 the writes are first.txt, block 1 and block 2, which fails: three in all and
  // none after it.
  EXPECT_EQ(out.Writes().size(), static_cast<size_t>(GetParam().failAt + 1)) << "a block after the failed one was written";
  // The old big.bin is kept, and 19 ends the run, so after.txt is never reached.
  EXPECT_EQ(Snapshot(t / "out"), (Tree{{"first.txt", FileEntry("1")}, {"big.bin", FileEntry("the old file")}}));
  EXPECT_FALSE(log.offThread);
}

INSTANTIATE_TEST_SUITE_P(Blocks, WriterThreadFailure,
                         ::testing::Values(FailCase{"FirstBlock", 1}, FailCase{"SecondBlock", 2},
                                           FailCase{"LastBlock", 4}),
                         CaseName());

TEST_F(WriterThread, EntryCancelledFromTheDataCallbackLeavesNoTemporaryFile) {
  const std::string big = Pattern((7 << 19) + 5, 5);
  MakeArchive(t / "a.rar", Opts(Format::Rar4), {F("big.bin", big), F("after.txt", "x")});
  fs::create_directory(t / "out");
  WriteAll(t / "out/big.bin", "the old file");
  // No wait comes before the cancel, so the first write is still held and the second queued.
  HeldOutput out(3);
  log.cancelAt = 2;
  const Outcome r = Run(t / "a.rar", t / "out", &out);
  EXPECT_EQ(r.codes, std::vector<int>{ERAR_UNKNOWN});
  // At most the held first write went through; the second, queued block was dropped with the
  // cancelled entry.
  EXPECT_LE(out.Writes().size(), 1u) << "the queued block of the cancelled entry was written";
  EXPECT_EQ(Snapshot(t / "out"), (Tree{{"big.bin", FileEntry("the old file")}}));
  EXPECT_FALSE(out.HeldTooLong());
}

}  // namespace
