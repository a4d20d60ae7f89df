// The extractor component TRAR: every error path of ExtractArchive, Stop, the filter list, the
// events and their order, the password hand-over, the callbacks and the error texts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include "support/CaseName.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Controls.h"
#include "Qel_UNRARDLL_HANDLER.h"
#include "RarOutput.h"
#include "support/RarTestKit.h"
#include "support/TempDir.h"

namespace {

using rar::Format;
using namespace rartest;

// The header's name field may be filled to its last byte with no terminator, so strnlen is bounded
// by the field's size; a name that fills the field comes back whole as 260 characters instead of
// reading past the array.
std::string NameOf(const RARHeaderData& h) {
  return std::string(h.FileName, strnlen(h.FileName, sizeof h.FileName));
}

// A component with every event recorded into one log, in the order raised.
class Recorder {
 public:
  // Each handler captures this, so a Recorder must stay where it was built while its component
  // runs; every event becomes one text line in the shared log, in the order the component raises
  // them.
  Recorder() : rar_(std::make_unique<TRAR>(nullptr)) {
    TRAR* r = rar_.get();
    r->OnError = [this](TObject* s, int32_t e) { Log(s, "error:" + std::to_string(e)); };
    r->OnExtracting = [this](TObject* s, const RARHeaderData& h) { Log(s, "extracting:" + NameOf(h)); };
    r->OnExtract = [this](TObject* s, const RARHeaderData& h, bool ok) {
      Log(s, "extract:" + NameOf(h) + (ok ? ":ok" : ":failed"));
    };
    // Position is the running count of bytes within the current entry and restarts with each
    // entry. For example, 2 MiB + 5 bytes come as 1048576@1048576, 1048576@2097152, 5@2097157.
    // Returning 1 lets extraction go on in every test here.
    r->OnProcessData = [this](TObject* s, unsigned char*, int32_t size, int32_t pos) {
      Log(s, "data:" + std::to_string(size) + "@" + std::to_string(pos));
      return 1;
    };
  }
  // Both operators hand out the wrapped component, so tests set its properties and replace single
  // handlers with r-> while keeping the others recording.
  TRAR& operator*() { return *rar_; }
  TRAR* operator->() { return rar_.get(); }
  // Every event must name this very component as its sender; a handler raised with another sender
  // fails the test at once.
  void Log(TObject* sender, const std::string& line) {
    EXPECT_EQ(sender, rar_.get());
    log.push_back(line);
  }
  // Public so tests can compare it whole against the expected sequence and clear it between two
  // runs.
  std::vector<std::string> log;

 private:
  // Held on the heap so its address stays fixed for the sender check and for the comparisons with
  // ActiveRAR.
  std::unique_ptr<TRAR> rar_;
};

// One row of the table: code is passed to ErrorText, and text is the exact string it must return.
struct TextCase {
  const char* name;
  int32_t code;
  const char* text;
};

class ErrorTexts : public ::testing::TestWithParam<TextCase> {};

// ErrorText is called on the class, with no component, so the texts depend on the code alone.
TEST_P(ErrorTexts, GiveTheFixedText) {
  EXPECT_EQ(TRAR::ErrorText(GetParam().code), GetParam().text);
}

// Codes 10 to 20 each have a fixed text; 0, 9, 21 and -1 sit just outside that range on both sides
// and all fall back to "Unknown error".
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorTexts,
    ::testing::Values(TextCase{"EndOfArchive", 10, "End of archive"},
                      TextCase{"NoMemory", 11, "Not enough memory to initialize data structures"},
                      TextCase{"BadData", 12, "CRC error, data damaged"},
                      TextCase{"BadArchive", 13, "File is not valid RAR archive"},
                      TextCase{"UnknownFormat", 14, "Unknown comment format"},
                      TextCase{"OpenError", 15, "File open error"}, TextCase{"CreateError", 16, "File create error"},
                      TextCase{"CloseError", 17, "File close error"}, TextCase{"ReadError", 18, "Read error"},
                      TextCase{"WriteError", 19, "Write error"},
                      TextCase{"SmallBuffer", 20, "Buffer is too small for comment"},
                      TextCase{"Zero", 0, "Unknown error"}, TextCase{"Nine", 9, "Unknown error"},
                      TextCase{"TwentyOne", 21, "Unknown error"}, TextCase{"MinusOne", -1, "Unknown error"}),
    CaseName());

// The lists start sorted and drop duplicates. SetFilesToExtract copies the given list, so "c.txt"
// added afterwards leaves the count at 2. "A.txt" sorts first whether the order is by bytes or
// ignores case. Stop starts false and both names start empty.
TEST(Construction, ListsAreSortedOwnedCopies) {
  TRAR rar(nullptr);
  EXPECT_TRUE(rar.FilesToExtract()->Sorted());
  EXPECT_TRUE(rar.FilesToTest()->Sorted());
  EXPECT_EQ(rar.FilesToExtract()->Duplicates(), TDuplicates::dupIgnore);
  TStringList given;
  given.Add("b.txt");
  given.Add("A.txt");
  rar.SetFilesToExtract(&given);
  given.Add("c.txt");
  ASSERT_EQ(rar.FilesToExtract()->Count(), 2);
  EXPECT_EQ((*rar.FilesToExtract())[0], "A.txt");
  EXPECT_FALSE(rar.Stop());
  EXPECT_TRUE(rar.ArchiveName().empty());
  EXPECT_TRUE(rar.TargetDir().empty());
}

// Constructing with an owner registers the component as its only child; no delete follows, and the
// owner is left to release it.
TEST(Construction, OwnerReleasesTheComponent) {
  TComponent owner(nullptr);
  TRAR* rar = new TRAR(&owner);
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0), rar);
}

// Properties are set by name from a string layout value, as a form loader would; the same value is
// reused with a new Str. An unknown name returns false rather than failing the load.
TEST(Construction, LayoutProperties) {
  TRAR rar(nullptr);
  TLayoutValue s;
  s.Kind = TLayoutValue::TKind::String;
  s.Str = "main.rar";
  EXPECT_TRUE(rar.ReadProperty("ArchiveName", s, nullptr));
  s.Str = "/opt/target";
  EXPECT_TRUE(rar.ReadProperty("TargetDir", s, nullptr));
  EXPECT_EQ(rar.ArchiveName(), "main.rar");
  EXPECT_EQ(rar.TargetDir(), "/opt/target");
  EXPECT_FALSE(rar.ReadProperty("NoSuchProperty", s, nullptr));
}

// ---------------------------------------------------------------------------------------------
// Error paths.

TEST(ExtractArchive, EmptyNameRaises13WithoutTouchingTheLibrary) {
  // With an empty name the call fails before the library is touched, so ActiveRAR keeps pointing
  // at the other component. It is reset at the end because that component is destroyed when the
  // test returns.
  TRAR other(nullptr);
  ActiveRAR = &other;
  Recorder r;
  EXPECT_FALSE(r->ExtractArchive());
  EXPECT_EQ(r.log, std::vector<std::string>{"error:13"});
  EXPECT_EQ(ActiveRAR, &other);
  ActiveRAR = nullptr;
}

// A missing file gives 15 and a file that is not an archive gives 13; either way only the error
// event is raised. ActiveRAR is set to this component once an open is attempted.
TEST(ExtractArchive, OpenFailureRaisesItsCode) {
  TempDir t;
  Recorder r;
  r->SetArchiveName(t / "missing.rar");
  EXPECT_FALSE(r->ExtractArchive());
  EXPECT_EQ(r.log, std::vector<std::string>{"error:15"});
  EXPECT_EQ(ActiveRAR, &*r);
  r.log.clear();
  r->SetArchiveName(t.Write("plain.txt", "not an archive"));
  EXPECT_FALSE(r->ExtractArchive());
  EXPECT_EQ(r.log, std::vector<std::string>{"error:13"});
}

// Directory and link entries raise their extracting and extract events with no data event, and a
// file's single data event carries its whole size. "testdir" comes after its contents, in archive
// order, and the CRLF in the text file is kept.
TEST(ExtractArchive, EventsComeInOrderForARealArchive) {
  RAR_REQUIRE_FIXTURE(path, "rar/test_read_format_rar_compress_normal.rar");
  TempDir t;
  Recorder r;
  r->SetArchiveName(path);
  r->SetTargetDir(t.Path);
  EXPECT_TRUE(r->ExtractArchive());
  EXPECT_EQ(r.log,
            (std::vector<std::string>{
                "extracting:LibarchiveAddingTest.html", "data:20111@20111", "extract:LibarchiveAddingTest.html:ok",
                "extracting:testlink", "extract:testlink:ok", "extracting:testdir/test.txt", "data:20@20",
                "extract:testdir/test.txt:ok", "extracting:testdir/LibarchiveAddingTest.html", "data:20111@20111",
                "extract:testdir/LibarchiveAddingTest.html:ok", "extracting:testdir", "extract:testdir:ok",
                "extracting:testemptydir", "extract:testemptydir:ok"}));
  EXPECT_EQ(ReadAll(t / "testdir/test.txt"), "test text document\r\n");
  EXPECT_EQ(ActiveRAR, &*r);
}

TEST(ExtractArchive, PositionCountsTheBytesOfEachEntry) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(Format::Rar5), {F("a", Pattern((2 << 20) + 5)), F("b", "xyz")});
  Recorder r;
  r->SetArchiveName(t / "a.rar");
  r->SetTargetDir(t / "out");
  EXPECT_TRUE(r->ExtractArchive());
  EXPECT_EQ(r.log,
            (std::vector<std::string>{"extracting:a", "data:1048576@1048576", "data:1048576@2097152", "data:5@2097157",
                                      "extract:a:ok", "extracting:b", "data:3@3", "extract:b:ok"}));
}

// A stop set before the call ends it without any event and without writing a file, yet the call
// still returns true and clears Stop, so the request is not carried into the next run.
TEST(ExtractArchive, StopAlreadySetOpensReadsOneHeaderAndExtractsNothing) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(Format::Rar4), {F("a", "1"), F("b", "2")});
  Recorder r;
  r->SetArchiveName(t / "a.rar");
  r->SetTargetDir(t / "out");
  r->SetStop(true);
  EXPECT_TRUE(r->ExtractArchive());
  EXPECT_FALSE(r->Stop());
  EXPECT_TRUE(r.log.empty());
  EXPECT_FALSE(fs::exists(t / "out/a"));
  // The next call runs normally.
  EXPECT_TRUE(r->ExtractArchive());
  EXPECT_EQ(ReadAll(t / "out/b"), "2");
}

// This handler replaces the recording one, so no data lines appear. The stop asked for during "a"
// lets that entry finish in full, all 3 MiB on disk and reported ok, and "b" is never started.
TEST(ExtractArchive, StopDuringAnEntryEndsAfterIt) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(Format::Rar5), {F("a", Pattern(3 << 20)), F("b", "2")});
  Recorder r;
  r->SetArchiveName(t / "a.rar");
  r->SetTargetDir(t / "out");
  r->OnProcessData = [&](TObject*, unsigned char*, int32_t, int32_t) {
    r->SetStop(true);  // as the abort button does while messages are pumped
    return 1;
  };
  EXPECT_TRUE(r->ExtractArchive());
  EXPECT_EQ(r.log, (std::vector<std::string>{"extracting:a", "extract:a:ok"}));
  EXPECT_EQ(fs::file_size(t / "out/a"), 3u << 20);
  EXPECT_FALSE(fs::exists(t / "out/b"));
  EXPECT_FALSE(r->Stop());
}

// While the library waits for a slow disk, pending messages run although no data handler lets
// them: a timer ticks during the entry, and the stop its tick asks for, as an abort click does,
// ends the run after that entry.
TEST(ExtractArchive, MessagesRunWhileWritesWaitForASlowDisk) {
  // With no data handler, only the timer can ask for the stop. Repeated ticks are folded into one
  // log line, so the log does not depend on how often the timer fires.
  TempDir t;
  MakeArchive(t / "a.rar", Opts(Format::Rar5), {F("a", Pattern(3 << 20)), F("b", "2")});
  Recorder r;
  r->OnProcessData = nullptr;
  r->SetArchiveName(t / "a.rar");
  r->SetTargetDir(t / "out");
  TTimer timer(nullptr);
  timer.SetInterval(1);
  timer.OnTimer = [&](TObject*) {
    if (r.log.empty() || r.log.back() != "tick") r.log.push_back("tick");
    r->SetStop(true);
  };
  rar::SetDiskWriteThrottle(20e6);  // 3 MiB take some 150 ms to write
  const bool result = r->ExtractArchive();
  // The throttle is reset right after the call so that the tests that follow write at full speed.
  rar::SetDiskWriteThrottle(0);
  timer.SetEnabled(false);
  EXPECT_TRUE(result);
  EXPECT_EQ(r.log, (std::vector<std::string>{"extracting:a", "tick", "extract:a:ok"}));
  EXPECT_EQ(ReadAll(t / "out/a"), Pattern(3 << 20));
  EXPECT_FALSE(fs::exists(t / "out/b"));
  EXPECT_FALSE(r->Stop());
}

// Names are matched whole and without regard to case. Entries not on the list raise no event at
// all, and the selected ones come out in archive order, not list order.
TEST(ExtractArchive, FilterListMatchesNamesIgnoringCaseAndSkipsTheRestSilently) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(Format::Rar5), {F("Setup/Readme.TXT", "r"), F("other.bin", "o"), F("keep.dat", "k")});
  Recorder r;
  r->SetArchiveName(t / "a.rar");
  r->SetTargetDir(t / "out");
  r->FilesToExtract()->Add("setup/readme.txt");
  r->FilesToExtract()->Add("KEEP.DAT");
  EXPECT_TRUE(r->ExtractArchive());
  EXPECT_EQ(r.log, (std::vector<std::string>{"extracting:Setup/Readme.TXT", "data:1@1", "extract:Setup/Readme.TXT:ok",
                                             "extracting:keep.dat", "data:1@1", "extract:keep.dat:ok"}));
  EXPECT_FALSE(fs::exists(t / "out/other.bin"));
}

// Case is folded for Latin letters outside ASCII as well: Ä and ä, É and é, Œ and œ. "STRAßE.TXT"
// matches "straße.txt" with its ß left as it is.
TEST(ExtractArchive, FilterListIgnoresCaseBeyondAscii) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(Format::Rar5),
              {F("Äpfel.txt", "a"), F("ÉTÉ/Œuvre.txt", "o"), F("straße.txt", "s"), F("other.txt", "x")});
  Recorder r;
  r->OnProcessData = nullptr;
  r->SetArchiveName(t / "a.rar");
  r->SetTargetDir(t / "out");
  r->FilesToExtract()->Add("äpfel.txt");
  r->FilesToExtract()->Add("été/œuvre.TXT");
  r->FilesToExtract()->Add("STRAßE.TXT");
  EXPECT_TRUE(r->ExtractArchive());
  EXPECT_EQ(r.log, (std::vector<std::string>{"extracting:Äpfel.txt", "extract:Äpfel.txt:ok", "extracting:ÉTÉ/Œuvre.txt",
                                             "extract:ÉTÉ/Œuvre.txt:ok", "extracting:straße.txt",
                                             "extract:straße.txt:ok"}));
  EXPECT_FALSE(fs::exists(t / "out/other.txt"));
}

// 150 + 1 + 109 gives exactly 260 bytes; the longer name is 291 bytes. Its header field shows only
// the first 260, so the filter entry is cut to match, and the file is still written under its full
// name.
TEST(ExtractArchive, NameFillingTheWholeFieldIsTakenAs260Characters) {
  TempDir t;
  const std::string name = std::string(150, 'n') + "/" + std::string(109, 'm');  // 260 bytes, no terminator
  const std::string longer = std::string(150, 'n') + "/" + std::string(140, 'l');
  MakeArchive(t / "a.rar", Opts(Format::Rar4), {F(name, "x"), F(longer, "y")});
  Recorder r;
  r->SetArchiveName(t / "a.rar");
  r->SetTargetDir(t / "out");
  r->FilesToExtract()->Add(name);
  r->FilesToExtract()->Add(longer.substr(0, 260));
  std::vector<size_t> seen;
  r->OnExtracting = [&](TObject*, const RARHeaderData& h) { seen.push_back(NameOf(h).size()); };
  EXPECT_TRUE(r->ExtractArchive());
  EXPECT_EQ(seen, (std::vector<size_t>{260, 260}));
  EXPECT_EQ(ReadAll(t / "out" + "/" + name), "x");
  EXPECT_EQ(ReadAll(t / "out" + "/" + longer), "y") << "written under its whole name";
}

// A directory already standing where the file "taken" would go makes its creation fail. The failed
// extract comes before error 16, the next entry still follows, and the call returns false.
TEST(ExtractArchive, CreateErrorIsReportedAndTheNextEntriesFollow) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(Format::Rar5), {F("taken", "1"), F("next", "2")});
  fs::create_directories(t / "out/taken");
  Recorder r;
  r->OnProcessData = nullptr;
  r->SetArchiveName(t / "a.rar");
  r->SetTargetDir(t / "out");
  EXPECT_FALSE(r->ExtractArchive());
  EXPECT_EQ(r.log, (std::vector<std::string>{"extracting:taken", "extract:taken:failed", "error:16", "extracting:next",
                                             "extract:next:ok"}));
  EXPECT_EQ(ReadAll(t / "out/next"), "2");
}

// The flipped byte lies 100 bytes past where the entry's first 32 data bytes were found in the
// archive. The entry fails with 12, its partial file is removed, and the next entry follows.
TEST(ExtractArchive, DamagedEntryIsReportedAndTheNextEntriesFollow) {
  TempDir t;
  const std::string data = Pattern(50000, 3);
  MakeArchive(t / "a.rar", Opts(Format::Rar4), {F("bad", data), F("good", "2")});
  FlipByte(t / "a.rar", Find(t / "a.rar", data.substr(0, 32)) + 100);
  Recorder r;
  r->OnProcessData = nullptr;
  r->SetArchiveName(t / "a.rar");
  r->SetTargetDir(t / "out");
  EXPECT_FALSE(r->ExtractArchive());
  EXPECT_EQ(r.log, (std::vector<std::string>{"extracting:bad", "extract:bad:failed", "error:12", "extracting:good",
                                             "extract:good:ok"}));
  EXPECT_FALSE(fs::exists(t / "out/bad"));
}

// The soft file-size limit of 1 MiB makes the write fail. SIGXFSZ is ignored so the process gets
// an error instead of being killed, and the old limit and handler are restored before any check.
TEST(ExtractArchive, WriteErrorEndsTheCall) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(Format::Rar5), {F("big", Pattern(3 << 20)), F("after", "2")});
  Recorder r;
  r->OnProcessData = nullptr;
  r->SetArchiveName(t / "a.rar");
  r->SetTargetDir(t / "out");
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool result = r->ExtractArchive();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(result);
  EXPECT_EQ(r.log, (std::vector<std::string>{"extracting:big", "extract:big:failed", "error:19"}));
  EXPECT_FALSE(fs::exists(t / "out/after"));
  // The write error ends the whole call: the partial file of "big" is removed and "after" is never
  // reached.
  EXPECT_FALSE(fs::exists(t / "out/big"));
}

// A header that cannot be read leaves the rest of the archive out: the call fails with its code.
TEST(ExtractArchive, HeaderReadErrorIsReportedAndFailsTheCall) {
  TempDir t;
  rar::WriterOptions o = Opts(Format::Rar5);
  o.endMark = false;
  // Without its end block, a RAR 5 archive ends in a failed header read after the complete entry,
  // and the call returns false.
  MakeArchive(t / "a.rar", o, {F("a", "1")});
  Recorder r;
  r->OnProcessData = nullptr;
  r->SetArchiveName(t / "a.rar");
  r->SetTargetDir(t / "out");
  EXPECT_FALSE(r->ExtractArchive());
  EXPECT_EQ(r.log, (std::vector<std::string>{"extracting:a", "extract:a:ok", "error:12"}));
}

// A RAR 1.5-4.x archive may be written without an end block: the file ending after a complete
// entry is its normal end.
TEST(ExtractArchive, OldFormatWithoutEndBlockEndsNormally) {
  TempDir t;
  rar::WriterOptions o = Opts(Format::Rar4);
  o.endMark = false;
  MakeArchive(t / "a.rar", o, {F("a", "1"), F("b", "2")});
  Recorder r;
  r->OnProcessData = nullptr;
  r->SetArchiveName(t / "a.rar");
  r->SetTargetDir(t / "out");
  EXPECT_TRUE(r->ExtractArchive());
  EXPECT_EQ(r.log, (std::vector<std::string>{"extracting:a", "extract:a:ok", "extracting:b", "extract:b:ok"}));
}

// The last volume of a set is missing: the header read that needs it fails with 15, and the
// entries of the volumes before it are all there.
TEST(ExtractArchive, MissingLastVolumeIsReportedAsAnOpenError) {
  // Twelve entries of 5000 bytes in 20000-byte volumes make at least three volumes. Only the last
  // log line is checked, since how many entries come before the failure depends on the format.
  for (const Format f : {Format::Rar4, Format::Rar5}) {
    TempDir t;
    rar::WriterOptions o = Opts(f);
    o.volumeSize = 20000;
    std::vector<Item> items;
    for (int i = 0; i < 12; ++i) items.push_back(F("f" + std::to_string(10 + i), Pattern(5000, i)));
    const std::vector<std::string> vols = MakeArchive(t / "s.part1.rar", o, items);
    ASSERT_GE(vols.size(), 3u);
    fs::remove(vols.back());
    Recorder r;
    r->OnProcessData = nullptr;
    r->SetArchiveName(vols[0]);
    r->SetTargetDir(t / "out");
    EXPECT_FALSE(r->ExtractArchive()) << FormatName(f);
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), "error:15") << FormatName(f);
  }
}

// The stop asked for in the last entry's extract event finds no entry left to skip. The call still
// returns true and clears Stop.
TEST(ExtractArchive, StopLeftFromTheLastEntryIsConsumedAtTheEnd) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(Format::Rar4), {F("a", "1"), F("last", "2")});
  Recorder r;
  r->SetArchiveName(t / "a.rar");
  r->SetTargetDir(t / "out");
  r->OnExtract = [&](TObject*, const RARHeaderData& h, bool) {
    if (NameOf(h) == "last") r->SetStop(true);  // the abort comes during the last entry
  };
  EXPECT_TRUE(r->ExtractArchive());
  EXPECT_FALSE(r->Stop()) << "the request belongs to the archive that ended";
  fs::remove_all(t / "out");
  EXPECT_TRUE(r->ExtractArchive());
  EXPECT_EQ(ReadAll(t / "out/last"), "2") << "the next call runs in full";
}

// Only "wanted.txt" is selected, so "split.bin" is skipped without events. Skipping it needs the
// removed second volume, that skip fails with 15 and ends the call before "wanted.txt" is reached.
TEST(ExtractArchive, SkipErrorEndsTheCall) {
  TempDir t;
  rar::WriterOptions o = Opts(Format::Rar4);
  o.volumeSize = 20000;
  const std::vector<std::string> vols =
      MakeArchive(t / "s.part1.rar", o, {F("split.bin", Pattern(60000)), F("wanted.txt", "w")});
  ASSERT_GE(vols.size(), 3u);
  fs::remove(vols[1]);
  Recorder r;
  r->SetArchiveName(vols[0]);
  r->SetTargetDir(t / "out");
  r->FilesToExtract()->Add("wanted.txt");
  EXPECT_FALSE(r->ExtractArchive());
  EXPECT_EQ(r.log, std::vector<std::string>{"error:15"});
}

// The handler gets the password currently set: empty at the first request, then the one given for
// "b.txt" when "d.txt" asks. Entries that are not encrypted raise no request.
TEST(ExtractArchive, PasswordIsAskedForEncryptedEntriesAndCarriedOver) {
  RAR_REQUIRE_FIXTURE(path, "rar/test_read_format_rar4_encrypted.rar");
  TempDir t;
  Recorder r;
  r->OnProcessData = nullptr;
  r->SetArchiveName(path);
  r->SetTargetDir(t.Path);
  std::vector<std::string> asked;
  r->OnReqPassword = [&](TObject* s, const RARHeaderData& h, std::string& password) {
    EXPECT_EQ(s, &*r);
    asked.push_back(NameOf(h) + "<" + password + ">");
    if (password.empty()) password = "password";
  };
  EXPECT_FALSE(r->ExtractArchive());
  EXPECT_EQ(asked, (std::vector<std::string>{"b.txt<>", "d.txt<password>"}));
  // d.txt has a password of its own, so the one carried over fails it as damaged data.
  EXPECT_EQ(ReadAll(t / "a.txt"), "This is from a.txt");
  EXPECT_EQ(ReadAll(t / "b.txt"), "This is from b.txt");
  EXPECT_EQ(ReadAll(t / "c.txt"), "This is from c.txt");
  EXPECT_FALSE(fs::exists(t / "d.txt"));
}

// With no password handler, each encrypted entry fails with the library's 12 and the run goes on
// to the next entry.
TEST(ExtractArchive, EncryptedEntryWithoutPasswordHandlerReportsTheLibrarysCode) {
  RAR_REQUIRE_FIXTURE(path, "rar/test_read_format_rar4_encrypted.rar");
  TempDir t;
  Recorder r;
  r->OnProcessData = nullptr;
  r->SetArchiveName(path);
  r->SetTargetDir(t.Path);
  EXPECT_FALSE(r->ExtractArchive());
  EXPECT_EQ(r.log, (std::vector<std::string>{"extracting:a.txt", "extract:a.txt:ok", "extracting:b.txt",
                                             "extract:b.txt:failed", "error:12", "extracting:c.txt", "extract:c.txt:ok",
                                             "extracting:d.txt", "extract:d.txt:failed", "error:12"}));
}

// The comment is taken by its size, not up to a terminator, and the event is raised once per call.
TEST(ExtractArchive, CommentIsHandedOverWithItsSize) {
  TempDir t;
  rar::WriterOptions o = Opts(Format::Rar4);
  o.comment = "Install notes";
  MakeArchive(t / "a.rar", o, {F("a", "1")});
  TRAR rar(nullptr);
  rar.SetArchiveName(t / "a.rar");
  rar.SetTargetDir(t / "out");
  std::string got;
  int calls = 0;
  rar.OnComment = [&](TObject* s, const TComment& c) {
    EXPECT_EQ(s, &rar);
    ++calls;
    got.assign(c.CommentText, static_cast<size_t>(c.CommentSize));
  };
  EXPECT_TRUE(rar.ExtractArchive());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got, "Install notes");
}

// 50000 bytes in 20000-byte volumes raise one notification per volume after the first, each naming
// the next volume with mode RAR_VOL_NOTIFY, and the answer 1 lets extraction go on.
TEST(ExtractArchive, VolumeChangesAreRaisedAndTheirAnswerHonoured) {
  TempDir t;
  rar::WriterOptions o = Opts(Format::Rar5);
  o.volumeSize = 20000;
  const std::vector<std::string> vols = MakeArchive(t / "s.part1.rar", o, {F("split.bin", Pattern(50000))});
  Recorder r;
  r->OnProcessData = nullptr;
  r->SetArchiveName(vols[0]);
  r->SetTargetDir(t / "out");
  std::vector<std::string> names;
  r->OnVolumeChange = [&](TObject* s, char* name, int32_t mode) {
    EXPECT_EQ(s, &*r);
    names.push_back(std::string(name) + "#" + std::to_string(mode));
    return 1;
  };
  EXPECT_TRUE(r->ExtractArchive());
  ASSERT_EQ(names.size(), vols.size() - 1);
  EXPECT_EQ(names[0], vols[1] + "#" + std::to_string(RAR_VOL_NOTIFY));
  EXPECT_EQ(fs::file_size(t / "out/split.bin"), 50000u);

  // Answering -1 refuses the next volume: the split entry fails with 15 and its partial file is
  // removed.
  r->OnVolumeChange = [](TObject*, char*, int32_t) { return -1; };
  fs::remove_all(t / "out");
  r.log.clear();
  EXPECT_FALSE(r->ExtractArchive());
  EXPECT_EQ(r.log, (std::vector<std::string>{"extracting:split.bin", "extract:split.bin:failed", "error:15"}));
  EXPECT_FALSE(fs::exists(t / "out/split.bin"));
}

// ---------------------------------------------------------------------------------------------
// Exceptions.

TEST(Exceptions, HandlerExceptionInTheDataCallbackLeavesAfterTheLibraryReturned) {
  // The handler's exception leaves ExtractArchive only after the library call has returned. The
  // partial file of the cancelled entry is removed first.
  TempDir t;
  MakeArchive(t / "a.rar", Opts(Format::Rar5), {F("a", Pattern(3 << 20)), F("b", "2")});
  TRAR rar(nullptr);
  rar.SetArchiveName(t / "a.rar");
  rar.SetTargetDir(t / "out");
  rar.OnProcessData = [](TObject*, unsigned char*, int32_t, int32_t) -> int32_t {
    throw std::runtime_error("handler failed");
  };
  EXPECT_THROW(rar.ExtractArchive(), std::runtime_error);
  EXPECT_FALSE(fs::exists(t / "out/a")) << "the cancelled entry's partial file is removed";
  // The archive was closed: the component works again.
  rar.OnProcessData = nullptr;
  // The second run here writes "b" with no data handler set.
  EXPECT_TRUE(rar.ExtractArchive());
  EXPECT_EQ(ReadAll(t / "out/b"), "2");
}

// An exception thrown by the extract event goes straight to the caller, after "a" is written and
// before "b" is started.
TEST(Exceptions, HandlerExceptionsOfDirectEventsPassToTheCaller) {
  TempDir t;
  MakeArchive(t / "a.rar", Opts(Format::Rar4), {F("a", "1"), F("b", "2")});
  TRAR rar(nullptr);
  rar.SetArchiveName(t / "a.rar");
  rar.SetTargetDir(t / "out");
  rar.OnExtract = [](TObject*, const RARHeaderData&, bool) { throw std::logic_error("stop here"); };
  EXPECT_THROW(rar.ExtractArchive(), std::logic_error);
  EXPECT_TRUE(fs::exists(t / "out/a"));
  EXPECT_FALSE(fs::exists(t / "out/b"));
}

}  // namespace
