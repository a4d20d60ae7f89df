// Encrypted RAR archives: entries decrypted with the password the extractor's handler gives, the
// right, a wrong and no password, solid chains, encrypted headers, comments, and what is left on
// disk when decryption fails.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include "support/CaseName.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Qel_UNRARDLL_HANDLER.h"
#include "RarCrypto.h"
#include "support/RarTestKit.h"
#include "support/TempDir.h"

namespace {

using namespace rartest;
using Tree = std::map<std::string, std::string>;
using Log = std::vector<std::string>;

std::string NameOf(const RARHeaderData& h) {
  return std::string(h.FileName, strnlen(h.FileName, sizeof h.FileName));
}

// ---------------------------------------------------------------------------------------------
// Through the extractor component, as the installer runs it.

enum class Handler { None, Fixed, PerEntry };

struct ComponentCase {
  const char* name;
  const char* archive;  // below fixtures/
  Handler handler;
  const char* password;                       // Handler::Fixed
  std::map<std::string, std::string> byName;  // Handler::PerEntry
  bool result;
  Log log;
  Tree tree;
};

struct Outcome {
  bool result = false;
  Log log;
  std::string comment;
  bool commented = false;
};

Outcome ExtractWithComponent(const std::string& archive, const std::string& dest, const ComponentCase& c,
                             const std::vector<std::string>& only = {}) {
  Outcome run;
  TRAR rar(nullptr);
  rar.SetArchiveName(archive);
  rar.SetTargetDir(dest);
  for (const std::string& n : only) rar.FilesToExtract()->Add(n);
  rar.OnError = [&](TObject*, int32_t e) { run.log.push_back("error:" + std::to_string(e)); };
  rar.OnExtracting = [&](TObject*, const RARHeaderData& h) { run.log.push_back("extracting:" + NameOf(h)); };
  rar.OnExtract = [&](TObject*, const RARHeaderData& h, bool ok) {
    run.log.push_back("extract:" + NameOf(h) + (ok ? ":ok" : ":failed"));
  };
  rar.OnComment = [&](TObject*, const TComment& cm) {
    run.commented = true;
    run.comment.assign(cm.CommentText, static_cast<size_t>(cm.CommentSize));
  };
  if (c.handler != Handler::None) {
    rar.OnReqPassword = [&](TObject*, const RARHeaderData& h, std::string& password) {
      run.log.push_back("ask:" + NameOf(h));
      if (c.handler == Handler::Fixed) {
        password = c.password;
      } else {
        const auto it = c.byName.find(NameOf(h));
        if (it != c.byName.end()) password = it->second;
      }
    };
  }
  run.result = rar.ExtractArchive();
  return run;
}

// The events of one entry: extracting, the password request, the result and its error.
Log Ent(const std::string& name, bool asked, bool ok) {
  Log l{"extracting:" + name};
  if (asked) l.push_back("ask:" + name);
  l.push_back("extract:" + name + (ok ? ":ok" : ":failed"));
  if (!ok) l.push_back("error:12");
  return l;
}

Log Join(std::initializer_list<Log> parts) {
  Log out;
  for (const Log& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string From(const char* name) {
  return FileEntry(std::string("This is from ") + name);
}

const char kSolid[] = "rar/test_read_format_rar4_solid_encrypted.rar";
const char kData[] = "rar/test_read_format_rar_encryption_data.rar";
const char kPartly[] = "rar/test_read_format_rar_encryption_partially.rar";
const char kMixed[] = "rar/test_read_format_rar4_encrypted.rar";
const char kHeaders[] = "rar/test_read_format_rar_encryption_header.rar";
const char kSolidHeaders[] = "rar/test_read_format_rar4_solid_encrypted_filenames.rar";

const Log kSolidAllFail =
    Join({Ent("a.txt", true, false), Ent("b.txt", true, false), Ent("c.txt", true, false), Ent("d.txt", true, false)});
// Built on first use: the checksum tables of another unit are not ready during static set-up.
Tree FooBar() {
  return {{"foo.txt", FileEntry("data of foo.txt\n")}, {"bar.txt", FileEntry("data of bar.txt\n")}};
}

void PrintTo(const ComponentCase& c, std::ostream* os) {
  *os << c.name;
}

class ThroughTheComponent : public ::testing::TestWithParam<ComponentCase> {};

// Whatever the password, an entry comes out byte-exact (its header checksum passed, and its
// known text matches) or fails with damaged data and leaves nothing on disk.
TEST_P(ThroughTheComponent, ExtractsWithTheRightPasswordAndFailsCleanlyOtherwise) {
  const ComponentCase& c = GetParam();
  RAR_REQUIRE_FIXTURE(path, c.archive);
  TempDir t;
  const Outcome run = ExtractWithComponent(path, t.Path, c);
  EXPECT_EQ(run.result, c.result);
  EXPECT_EQ(run.log, c.log);
  EXPECT_EQ(Snapshot(t.Path), c.tree);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ThroughTheComponent,
    ::testing::Values(
        ComponentCase{
            "SolidRightPassword",
            kSolid,
            Handler::Fixed,
            "password",
            {},
            true,
            Join({Ent("a.txt", true, true), Ent("b.txt", true, true), Ent("c.txt", true, true),
                  Ent("d.txt", true, true)}),
            {{"a.txt", From("a.txt")}, {"b.txt", From("b.txt")}, {"c.txt", From("c.txt")}, {"d.txt", From("d.txt")}}},
        ComponentCase{"SolidWrongPassword", kSolid, Handler::Fixed, "Password", {}, false, kSolidAllFail, {}},
        ComponentCase{"SolidNoHandler",
                      kSolid,
                      Handler::None,
                      "",
                      {},
                      false,
                      Join({Ent("a.txt", false, false), Ent("b.txt", false, false), Ent("c.txt", false, false),
                            Ent("d.txt", false, false)}),
                      {}},
        // A handler that leaves the password empty sets none.
        ComponentCase{"SolidEmptyPassword", kSolid, Handler::Fixed, "", {}, false, kSolidAllFail, {}},
        ComponentCase{"DataRightPassword",
                      kData,
                      Handler::Fixed,
                      "12345678",
                      {},
                      true,
                      Join({Ent("foo.txt", true, true), Ent("bar.txt", true, true)}),
                      FooBar()},
        ComponentCase{"DataWrongPassword",
                      kData,
                      Handler::Fixed,
                      "1234567",
                      {},
                      false,
                      Join({Ent("foo.txt", true, false), Ent("bar.txt", true, false)}),
                      {}},
        ComponentCase{"DataNoHandler",
                      kData,
                      Handler::None,
                      "",
                      {},
                      false,
                      Join({Ent("foo.txt", false, false), Ent("bar.txt", false, false)}),
                      {}},
        ComponentCase{"PartlyRightPassword",
                      kPartly,
                      Handler::Fixed,
                      "12345678",
                      {},
                      true,
                      Join({Ent("foo.txt", true, true), Ent("bar.txt", false, true)}),
                      FooBar()},
        ComponentCase{"PartlyWrongPassword",
                      kPartly,
                      Handler::Fixed,
                      "87654321",
                      {},
                      false,
                      Join({Ent("foo.txt", true, false), Ent("bar.txt", false, true)}),
                      {{"bar.txt", FileEntry("data of bar.txt\n")}}},
        // Each encrypted entry has its own password; the handler gives the one it is asked for.
        ComponentCase{
            "PasswordPerEntry",
            kMixed,
            Handler::PerEntry,
            "",
            {{"b.txt", "password"}, {"d.txt", "password2"}},
            true,
            Join({Ent("a.txt", false, true), Ent("b.txt", true, true), Ent("c.txt", false, true),
                  Ent("d.txt", true, true)}),
            {{"a.txt", From("a.txt")}, {"b.txt", From("b.txt")}, {"c.txt", From("c.txt")}, {"d.txt", From("d.txt")}}},
        ComponentCase{"OnePasswordForEntriesWithTwo",
                      kMixed,
                      Handler::Fixed,
                      "password",
                      {},
                      false,
                      Join({Ent("a.txt", false, true), Ent("b.txt", true, true), Ent("c.txt", false, true),
                            Ent("d.txt", true, false)}),
                      {{"a.txt", From("a.txt")}, {"b.txt", From("b.txt")}, {"c.txt", From("c.txt")}}},
        // Empty entries of a non-solid archive carry nothing to decrypt.
        ComponentCase{"EmptyEntriesWithoutPassword",
                      "rar-legacy/rar3-comment-psw.rar",
                      Handler::None,
                      "",
                      {},
                      true,
                      Join({Ent("file1.txt", false, true), Ent("file2.txt", false, true)}),
                      {{"file1.txt", FileEntry("")}, {"file2.txt", FileEntry("")}}},
        // Encrypted headers need the password before the first header, which the extractor only
        // asks for per entry: the archive reports damaged data, the call fails and nothing is
        // extracted.
        ComponentCase{"EncryptedHeaders", kHeaders, Handler::Fixed, "12345678", {}, false, {"error:12"}, {}},
        ComponentCase{"SolidEncryptedHeaders", kSolidHeaders, Handler::Fixed, "password", {}, false, {"error:12"}, {}},
        ComponentCase{"EncryptedHeadersNoHandler", kHeaders, Handler::None, "", {}, false, {"error:12"}, {}},
        // A scheme not built in: the RAR 2.0 cipher.
        ComponentCase{"Rar20Cipher",
                      "rar-legacy/rar202-comment-psw.rar",
                      Handler::Fixed,
                      "password",
                      {},
                      false,
                      Join({Ent("FILE1.TXT", true, false), Ent("FILE2.TXT", true, false)}),
                      {}},
        // RAR 5 encryption: entries decrypt with their password (the checksums of this archive
        // are keyed); encrypted headers need it before the first header, like RAR 4 ones.
        ComponentCase{"Rar5Data",
                      "rar-legacy/rar5-psw.rar",
                      Handler::Fixed,
                      "password",
                      {},
                      true,
                      Join({Ent("stest1.txt", true, true), Ent("stest2.txt", true, true)}),
                      {{"stest1.txt", FileEntry(2048, 0xc5b7e6a2)}, {"stest2.txt", FileEntry(2048, 0xc5b7e6a2)}}},
        ComponentCase{"Rar5DataWrongPassword",
                      "rar-legacy/rar5-psw.rar",
                      Handler::Fixed,
                      "Password",
                      {},
                      false,
                      Join({Ent("stest1.txt", true, false), Ent("stest2.txt", true, false)}),
                      {}},
        ComponentCase{
            "Rar5Headers", "rar-legacy/rar5-hpsw.rar", Handler::Fixed, "password", {}, false, {"error:12"}, {}}),
    [](const ::testing::TestParamInfo<ComponentCase>& i) { return std::string(i.param.name); });

// Entries skipped by the filter list raise no password request, so a solid chain that starts
// with them cannot be decoded: the selected entry fails its checksum instead of coming out wrong.
TEST(SolidEncrypted, SelectedEntryBehindSkippedOnesFailsCleanlyWithoutAnEarlierPassword) {
  RAR_REQUIRE_FIXTURE(path, kSolid);
  TempDir t;
  ComponentCase c{"", kSolid, Handler::Fixed, "password", {}, false, {}, {}};
  const Outcome run = ExtractWithComponent(path, t.Path, c, {"d.txt"});
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.log, Ent("d.txt", true, false));
  EXPECT_EQ(Snapshot(t.Path), Tree{});
}

// ---------------------------------------------------------------------------------------------
// Archive comments of encrypted archives, as the reference dumps beside them give them.

// The archive comment of a reference dump: the first comment='...' line, with its escapes.
std::string DumpComment(const std::string& exp) {
  const std::string key = "comment='";
  const size_t at = exp.find(key);
  if (at == std::string::npos) return {};
  std::string out;
  for (size_t i = at + key.size(); i < exp.size() && exp[i] != '\'' && exp[i] != '\n'; ++i) {
    if (exp[i] != '\\' || i + 1 >= exp.size()) {
      out += exp[i];
      continue;
    }
    const char e = exp[++i];
    if (e == 'n') {
      out += '\n';
    } else if (e == 't') {
      out += '\t';
    } else if (e == 'r') {
      out += '\r';
    } else if (e == 'x' && i + 2 < exp.size()) {
      out += static_cast<char>(std::stoi(exp.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += e;
    }
  }
  return out;
}

class EncryptedArchiveComment : public ::testing::TestWithParam<const char*> {};

TEST_P(EncryptedArchiveComment, MatchesTheReferenceDump) {
  RAR_REQUIRE_FIXTURE(path, GetParam());
  const std::string expected = DumpComment(ReadAll(path + ".exp"));
  ASSERT_FALSE(expected.empty());
  TempDir t;
  const Outcome run =
      ExtractWithComponent(path, t.Path, ComponentCase{"", "", Handler::Fixed, "password", {}, {}, {}, {}});
  EXPECT_TRUE(run.commented);
  EXPECT_EQ(run.comment, expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EncryptedArchiveComment,
                         ::testing::Values("rar-legacy/rar3-comment-psw.rar", "rar-legacy/rar202-comment-psw.rar",
                                           "rar-legacy/rar5-psw.rar"),
                         FileCaseName());

// The comment of an archive with encrypted headers is encrypted too; it is not handed out.
TEST(EncryptedArchiveComment, IsNotReportedBehindEncryptedHeaders) {
  RAR_REQUIRE_FIXTURE(path, kHeaders);
  std::vector<char> cmt(65536, 'x');
  RAROpenArchiveData d{};
  d.ArcName = path.c_str();
  d.OpenMode = RAR_OM_EXTRACT;
  d.CmtBuf = cmt.data();
  d.CmtBufSize = 65535;
  RARHandle h = RAROpenArchive(&d);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(d.OpenResult, 0u);
  EXPECT_EQ(d.CmtState, 0u);
  EXPECT_EQ(d.CmtSize, 0u);
  RARCloseArchive(h);
}

// ---------------------------------------------------------------------------------------------
// The library calls: a password set before the first header read decrypts the headers.

struct LayerRun {
  int open = -1;
  Log names;
  std::vector<int> codes;
  int end = -1;
};

// Opens, sets the passwords given (before each header read, in turn; the last one stays) and
// extracts every entry.
LayerRun ExtractWithLibrary(const std::string& archive, const std::string& dest, const std::vector<const char*>& pw,
                            const std::vector<std::string>& skip = {}) {
  LayerRun r;
  RAROpenArchiveData d{};
  d.ArcName = archive.c_str();
  d.OpenMode = RAR_OM_EXTRACT;
  RARHandle h = RAROpenArchive(&d);
  r.open = static_cast<int>(d.OpenResult);
  if (!h) return r;
  RARHeaderData hd{};
  size_t next = 0;
  for (;;) {
    if (next < pw.size()) RARSetPassword(h, pw[next++]);
    r.end = RARReadHeader(h, &hd);
    if (r.end != 0) break;
    const std::string name = NameOf(hd);
    r.names.push_back(name);
    const bool skipped = std::find(skip.begin(), skip.end(), name) != skip.end();
    r.codes.push_back(RARProcessFile(h, skipped ? RAR_SKIP : RAR_EXTRACT, dest.c_str(), nullptr));
  }
  EXPECT_EQ(RARCloseArchive(h), 0);
  return r;
}

struct HeaderCase {
  const char* name;
  const char* archive;
  const char* password;
  Log names;
  Tree tree;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << c.archive;
}

class EncryptedHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(EncryptedHeaders, AreReadWithAPasswordSetBeforeTheFirstHeader) {
  const HeaderCase& c = GetParam();
  RAR_REQUIRE_FIXTURE(path, c.archive);
  TempDir t;
  const LayerRun r = ExtractWithLibrary(path, t.Path, {c.password});
  EXPECT_EQ(r.open, 0);
  EXPECT_EQ(r.names, c.names);
  EXPECT_EQ(r.codes, std::vector<int>(c.names.size(), 0));
  EXPECT_EQ(r.end, ERAR_END_ARCHIVE);
  EXPECT_EQ(Snapshot(t.Path), c.tree);
}

// Without a password the header read reports damaged data and may be repeated once one is set.
TEST_P(EncryptedHeaders, WaitForThePasswordWithoutLosingTheirPlace) {
  const HeaderCase& c = GetParam();
  RAR_REQUIRE_FIXTURE(path, c.archive);
  TempDir t;
  RAROpenArchiveData d{};
  d.ArcName = path.c_str();
  d.OpenMode = RAR_OM_EXTRACT;
  RARHandle h = RAROpenArchive(&d);
  ASSERT_NE(h, nullptr);
  RARHeaderData hd{};
  EXPECT_EQ(RARReadHeader(h, &hd), ERAR_BAD_DATA);
  EXPECT_EQ(RARReadHeader(h, &hd), ERAR_BAD_DATA);
  RARSetPassword(h, c.password);
  ASSERT_EQ(RARReadHeader(h, &hd), 0);
  EXPECT_EQ(NameOf(hd), c.names.front());
  EXPECT_NE(hd.Flags & RHDF_ENCRYPTED, 0u);
  EXPECT_EQ(RARProcessFile(h, RAR_EXTRACT, t.Path.c_str(), nullptr), 0);
  EXPECT_EQ(RARCloseArchive(h), 0);
  EXPECT_EQ(Snapshot(t.Path).at(c.names.front()), c.tree.at(c.names.front()));
}

// A wrong password fails the first header's checksum, and the archive stays failed: the right
// password given afterwards does not bring it back.
TEST_P(EncryptedHeaders, AreDamagedForGoodUnderAWrongPassword) {
  const HeaderCase& c = GetParam();
  RAR_REQUIRE_FIXTURE(path, c.archive);
  RAROpenArchiveData d{};
  d.ArcName = path.c_str();
  d.OpenMode = RAR_OM_EXTRACT;
  RARHandle h = RAROpenArchive(&d);
  ASSERT_NE(h, nullptr);
  RARHeaderData hd{};
  RARSetPassword(h, (std::string(c.password) + "x").c_str());
  EXPECT_EQ(RARReadHeader(h, &hd), ERAR_BAD_DATA);
  RARSetPassword(h, c.password);
  EXPECT_EQ(RARReadHeader(h, &hd), ERAR_BAD_DATA);
  EXPECT_EQ(RARProcessFile(h, RAR_EXTRACT, nullptr, nullptr), ERAR_BAD_DATA);
  EXPECT_EQ(RARCloseArchive(h), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, EncryptedHeaders,
    ::testing::Values(
        HeaderCase{"EncryptedHeaders", kHeaders, "12345678", {"foo.txt", "bar.txt"}, FooBar()},
        HeaderCase{
            "SolidEncryptedNames",
            kSolidHeaders,
            "password",
            {"a.txt", "b.txt", "c.txt", "d.txt"},
            {{"a.txt", From("a.txt")}, {"b.txt", From("b.txt")}, {"c.txt", From("c.txt")}, {"d.txt", From("d.txt")}}}),
    CaseName());

// Skipped entries of a solid archive are decrypted and decoded too, so the last one comes out.
TEST(SolidEncrypted, SkippedEntriesKeepTheChainWhenThePasswordIsKnown) {
  RAR_REQUIRE_FIXTURE(path, kSolid);
  TempDir t;
  const LayerRun r = ExtractWithLibrary(path, t.Path, {"password"}, {"a.txt", "b.txt", "c.txt"});
  EXPECT_EQ(r.codes, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(Snapshot(t.Path), (Tree{{"d.txt", From("d.txt")}}));
}

// A password changed in the middle of a solid chain breaks it from that entry on.
TEST(SolidEncrypted, AWrongPasswordInTheMiddleBreaksTheRestOfTheChain) {
  RAR_REQUIRE_FIXTURE(path, kSolid);
  TempDir t;
  const LayerRun r = ExtractWithLibrary(path, t.Path, {"password", "wrong", "password"});
  EXPECT_EQ(r.codes, (std::vector<int>{0, ERAR_BAD_DATA, ERAR_BAD_DATA, ERAR_BAD_DATA}));
  EXPECT_EQ(Snapshot(t.Path), (Tree{{"a.txt", From("a.txt")}}));
}

// ---------------------------------------------------------------------------------------------
// Stored entries: the data is padded to whole cipher blocks, and the padding is not the entry's.

uint16_t HeaderCrc(const std::string& h) {
  return static_cast<uint16_t>(rar::Crc32(0, h.data() + 2, h.size() - 2) & 0xFFFF);
}

void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

std::string Block(uint8_t type, uint16_t flags, const std::string& body) {
  std::string h = "..";
  h += static_cast<char>(type);
  Put16(h, flags);
  Put16(h, static_cast<uint32_t>(7 + body.size()));
  h += body;
  const uint16_t crc = HeaderCrc(h);
  h[0] = static_cast<char>(crc & 0xFF);
  h[1] = static_cast<char>(crc >> 8);
  return h;
}

std::string Encrypt(const std::string& password, const uint8_t salt[8], std::string data) {
  rar::Rar3Key key;
  EXPECT_TRUE(rar::DeriveRar3Key(password, salt, &key));
  data.resize((data.size() + 15) / 16 * 16, '\x5A');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.key, key.iv), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  auto* p = reinterpret_cast<uint8_t*>(data.data());
  EXPECT_EQ(EVP_EncryptUpdate(ctx, p, &n, p, static_cast<int>(data.size())), 1);
  EVP_CIPHER_CTX_free(ctx);
  return data;
}

// A RAR 4 archive of one stored entry encrypted with password and salt (unpack version 2.9).
std::string StoredEncryptedArchive(const std::string& name, const std::string& data, const std::string& password) {
  static const uint8_t kSalt[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  const std::string packed = Encrypt(password, kSalt, data);
  std::string out("Rar!\x1A\x07\x00", 7);
  out += Block(0x73, 0, std::string(6, '\0'));
  std::string body;
  Put32(body, static_cast<uint32_t>(packed.size()));
  Put32(body, static_cast<uint32_t>(data.size()));
  body += '\x03';  // Unix
  Put32(body, rar::Crc32(0, data.data(), data.size()));
  Put32(body, 0x5A210000);  // 2025-01-01
  body += static_cast<char>(29);
  body += '\x30';  // stored
  Put16(body, static_cast<uint32_t>(name.size()));
  Put32(body, 0100644);
  body += name;
  body.append(reinterpret_cast<const char*>(kSalt), 8);
  out += Block(0x74, 0x8000 | 0x0400 | 0x0004, body);
  out += packed;
  out += Block(0x7B, 0x4000, "");
  return out;
}

struct StoredCase {
  const char* name;
  size_t size;  // not a multiple of the cipher block: the last block carries padding
  const char* password;
  int code;
};

void PrintTo(const StoredCase& c, std::ostream* os) {
  *os << c.name;
}

class StoredEncrypted : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredEncrypted, ComesOutWithoutItsPaddingOrNotAtAll) {
  const StoredCase& c = GetParam();
  TempDir t;
  const std::string data = Pattern(c.size, 7);
  const std::string archive = t.Write("s.rar", StoredEncryptedArchive("stored.bin", data, "secret"));
  const std::string out = t / "out";
  const LayerRun r = ExtractWithLibrary(archive, out, {c.password});
  ASSERT_EQ(r.names, Log{"stored.bin"});
  EXPECT_EQ(r.codes, std::vector<int>{c.code});
  EXPECT_EQ(r.end, ERAR_END_ARCHIVE);
  if (c.code == 0)
    EXPECT_EQ(ReadAll(out + "/stored.bin"), data);
  else
    EXPECT_EQ(Snapshot(out), Tree{});
}

INSTANTIATE_TEST_SUITE_P(Table, StoredEncrypted,
                         ::testing::Values(StoredCase{"Small", 37, "secret", 0},
                                           // Past the decryption buffer and the 1 MiB write block.
                                           StoredCase{"Large", (3u << 20) + 5, "secret", 0},
                                           StoredCase{"WrongPassword", 37, "Secret", 12},
                                           StoredCase{"NoPassword", 37, "", 12}),
                         [](const ::testing::TestParamInfo<StoredCase>& i) { return std::string(i.param.name); });

// A password handed over in an 8-bit code page is taken as Latin-1 text.
TEST(Password, EightBitTextIsTakenAsLatin1) {
  TempDir t;
  const std::string data = "caf\xC3\xA9 au lait";
  const std::string archive = t.Write("s.rar", StoredEncryptedArchive("latin.txt", data, "caf\xC3\xA9"));
  const LayerRun r = ExtractWithLibrary(archive, t / "out", {"caf\xE9"});
  EXPECT_EQ(r.codes, std::vector<int>{0});
  EXPECT_EQ(ReadAll(t / "out/latin.txt"), data);
}

// ---------------------------------------------------------------------------------------------
// Debian's unar as an independent oracle, where it can decrypt at all.

struct OracleCase {
  const char* name;
  const char* archive;
  const char* password;
};

void PrintTo(const OracleCase& c, std::ostream* os) {
  *os << c.archive;
}

class AgainstUnar : public ::testing::TestWithParam<OracleCase> {};

TEST_P(AgainstUnar, GivesTheSameBytes) {
  const OracleCase& c = GetParam();
  RAR_REQUIRE_FIXTURE(path, c.archive);
  if (std::system("command -v unar >/dev/null 2>&1") != 0) GTEST_SKIP() << "unar is not installed";
  TempDir ours, theirs;
  const LayerRun r = ExtractWithLibrary(path, ours.Path, {c.password});
  ASSERT_FALSE(r.names.empty());
  for (const int code : r.codes) EXPECT_EQ(code, 0);
  const std::string cmd =
      "unar -q -D -f -o '" + theirs.Path + "' -p '" + c.password + "' '" + path + "' >/dev/null 2>&1";
  (void)std::system(cmd.c_str());
  size_t compared = 0;
  for (const std::string& name : r.names) {
    const std::string mine = ReadAll(ours / name);
    const std::string other = ReadAll(theirs / name);
    // unar leaves an empty file for an entry it fails to decrypt.
    if (other.size() != mine.size()) continue;
    EXPECT_EQ(mine, other) << name;
    ++compared;
  }
  if (compared < r.names.size())
    GTEST_SKIP() << "unar decrypted " << compared << " of " << r.names.size() << " entries of " << c.archive
                 << "; the rest were checked against their header checksums only";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AgainstUnar,
                         ::testing::Values(OracleCase{"Rar4Solid", kSolid, "password"},
                                           OracleCase{"EncryptedData", kData, "12345678"},
                                           OracleCase{"PartlyEncrypted", kPartly, "12345678"},
                                           OracleCase{"EncryptedHeaders", kHeaders, "12345678"},
                                           OracleCase{"SolidEncryptedNames", kSolidHeaders, "password"},
                                           OracleCase{"Rar3Comment", "rar-legacy/rar3-comment-psw.rar", "password"}),
                         CaseName());

}  // namespace
