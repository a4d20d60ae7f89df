// RAR 2.9-4.x encryption: password encoding, key derivation checked against real encrypted
// headers (whose checksums prove the key), and the CBC decryptor's streaming contract.
#include <gtest/gtest.h>

#include "support/CaseName.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "RarCrypto.h"
#include "RarUnpack.h"
#include "support/Rar4TestWalk.h"

namespace {

// Reflected CRC-32 (polynomial 0xEDB88320, register starting at all ones, result inverted). The
// table is built once, on the first call. Headers are checked against its low 16 bits and entry
// data against all 32.
uint32_t Crc32(const uint8_t* p, size_t n) {
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Each table entry is the register after shifting one byte value out bit by bit, so the main
      // loop can consume a whole byte per lookup.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  // The low byte of the register, XORed with the input byte, picks the entry that replaces the
  // eight bits shifted out.
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// There is no bounds check: callers must already know that 2 (or 4, for Le32) bytes are readable.
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p) {
  // The top byte is widened to uint32_t before shifting by 24, so a set high bit does not overflow
  // a signed int.
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

// A file that cannot be opened gives an empty vector, which WalkArchive then rejects as having no
// signature.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// One file header's fields plus a copy of the packed bytes that follow it. The salt is meaningful
// only when hasSalt is set.
struct Entry {
  std::string name;
  uint16_t flags = 0;
  int version = 0;
  int method = 0;
  uint64_t unpackedSize = 0;
  uint32_t crc = 0;
  bool hasSalt = false;
  uint8_t salt[8] = {};
  std::vector<uint8_t> packed;
};

// Walks the blocks of a RAR 2.9-4.x archive, plain or with encrypted headers (then each block
// is an 8-byte salt and the header padded to whole AES blocks), and collects the file entries.
// False as soon as a header fails its checksum or does not fit.
bool WalkArchive(const std::vector<uint8_t>& d, const std::string& password, std::vector<Entry>* entries,
                 std::string* why) {
  static const uint8_t kSig[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  // The comma expression stores the reason and returns false. The same idiom is used for every
  // failure below.
  if (d.size() < 20 || std::memcmp(d.data(), kSig, 7) != 0) return *why = "no signature", false;
  size_t pos = 7;
  bool encrypted_headers = false;
  // A tail shorter than a 7-byte base header ends the walk with success, just as a missing end
  // block does.
  while (pos + 7 <= d.size()) {
    std::vector<uint8_t> h;
    size_t data_pos = 0;
    if (encrypted_headers) {
      // An encrypted block needs its 8-byte salt plus at least one 16-byte AES block. Anything
      // less is treated as the end of the archive.
      if (pos + 8 + 16 > d.size()) break;
      // A fresh decryptor, keyed from this header's own salt, starts a new CBC chain for every
      // header.
      rar::Rar3Decryptor dec;
      if (!dec.Init(password, d.data() + pos)) return *why = "key derivation failed", false;
      const size_t start = pos + 8;
      h.assign(d.begin() + start, d.begin() + start + 16);
      // Only the first block is decrypted at first, because the header's size field at offset 5 is
      // needed before the rest can be copied.
      if (!dec.Decrypt(h.data(), 16)) return *why = "decrypt failed", false;
      const uint16_t size = Le16(h.data() + 5);
      // Rounds up to whole AES blocks, e.g. size 13 becomes 16 and size 45 becomes 48.
      const size_t padded = (size_t{size} + 15) & ~size_t{15};
      if (size < 7 || start + padded > d.size()) return *why = "header size out of range", false;
      h.resize(padded);
      std::memcpy(h.data() + 16, d.data() + start + 16, padded - 16);
      // The same decryptor is reused, so the remaining blocks continue the chain from the first
      // one.
      if (!dec.Decrypt(h.data() + 16, padded - 16)) return *why = "decrypt failed", false;
      // The padding is dropped so the checksum below covers only the header's own bytes.
      h.resize(size);
      data_pos = start + padded;
    } else {
      const uint16_t size = Le16(d.data() + pos + 5);
      if (size < 7 || pos + size > d.size()) return *why = "header size out of range", false;
      h.assign(d.begin() + pos, d.begin() + pos + size);
      data_pos = pos + size;
    }
    // The checksum is the low 16 bits of the CRC over everything after the checksum field. A wrong
    // password decrypts to bytes that almost surely fail it, which is what
    // FailTheirChecksumsWithAWrongPassword relies on.
    if ((Crc32(h.data() + 2, h.size() - 2) & 0xFFFF) != Le16(h.data()))
      return *why = "header checksum mismatch at " + std::to_string(pos), false;
    const uint8_t type = h[2];
    const uint16_t flags = Le16(h.data() + 3);
    uint64_t data_size = 0;
    // The main header (type 0x73) is read before this switch, so it is always plain. Its flag 0x80
    // turns every later block into the salted, encrypted form.
    if (type == 0x73) encrypted_headers = (flags & 0x80) != 0;
    // File header layout: packed size at 7, unpacked size at 11, CRC at 16, version at 24, method
    // at 25, name length at 26, and the name from 32.
    if (type == 0x74) {
      if (h.size() < 32) return *why = "short file header", false;
      Entry e;
      e.flags = flags;
      data_size = Le32(h.data() + 7);
      e.unpackedSize = Le32(h.data() + 11);
      e.crc = Le32(h.data() + 16);
      e.version = h[24];
      e.method = h[25];
      const size_t name_size = Le16(h.data() + 26);
      size_t at = 32;
      // Flag 0x100 inserts the 8 bytes of high size halves before the name. They are skipped here,
      // not read.
      if (flags & 0x100) at += 8;  // sizes past 4 GiB do not occur here
      if (at + name_size > h.size()) return *why = "name out of range", false;
      e.name.assign(reinterpret_cast<const char*>(h.data() + at), name_size);
      at += name_size;
      // Flag 0x400 puts the entry's 8-byte encryption salt right after the name.
      if (flags & 0x400) {
        if (at + 8 > h.size()) return *why = "salt out of range", false;
        e.hasSalt = true;
        std::memcpy(e.salt, h.data() + at, 8);
      }
      if (data_pos + data_size > d.size()) return *why = "data out of range", false;
      e.packed.assign(d.begin() + data_pos, d.begin() + data_pos + data_size);
      entries->push_back(std::move(e));
    } else if (flags & 0x8000) {
      data_size = Le32(h.data() + 7);
    }
    // The end-of-archive block (0x7b) stops the walk even if bytes follow.
    if (type == 0x7b) break;
    pos = data_pos + data_size;
  }
  return true;
}

bool ReadEncryptedHeaders(const std::vector<uint8_t>& d, const std::string& password, std::vector<std::string>* names,
                          std::string* why) {
  // The main header's type is at offset 9 (7 signature bytes plus a 2-byte checksum) and its flags
  // at offset 10. An archive without flag 0x80 is refused before any decryption.
  if (d.size() < 20 || d[9] != 0x73 || !(Le16(d.data() + 10) & 0x80)) return *why = "headers not encrypted", false;
  std::vector<Entry> entries;
  if (!WalkArchive(d, password, &entries, why)) return false;
  for (const auto& e : entries) names->push_back(e.name);
  return true;
}

// A public example archive (encrypted headers, one entry "a.txt") whose 36-character password
// exercises the derivation's long-password behaviour.
const char kLongPasswordArchive[] =
    "UmFyIRoHAM6Zc4AADQAAAAAAAADBSPSYDy+5wh/"
    "zxGEaKoukRI6UpX25EfkeMSDFY65pDoR7l1eyaazRiBNNWuhNr5Kozf1loyZl6LiBGnQ4HkmkxoGin58"
    "ASmg2wBvogvVE3GOg0MQpIyhwwUj0mA8vucJP4ZgoaWo+H6U8axW/qPoP";
// 36 characters long.
const char kLongPassword[] = "hashcatrockshashcatrockshashcatrocks";

struct HeaderCase {
  const char* name;
  const char* file;  // below fixtures/rar, or empty for the embedded archive
  const char* password;
  std::vector<std::string> names;
};

std::vector<uint8_t> LoadCase(const HeaderCase& c) {
  // An empty file name selects the embedded base64 archive.
  if (!*c.file) {
    const size_t text = sizeof kLongPasswordArchive - 1;
    std::vector<uint8_t> bytes(text / 4 * 3);
    // The text length excludes the terminating NUL. A negative result, meaning malformed base64,
    // becomes an empty vector below.
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const uint8_t*>(kLongPasswordArchive), text);
    bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return bytes;
  }
  return ReadAll(std::string(ZINDRA_SHARED_DIR) + "/fixtures/rar/" + c.file);
}

class EncryptedHeaders : public ::testing::TestWithParam<HeaderCase> {
 protected:
  void SetUp() override {
    // Only file-based cases are skipped when the fixtures are absent. The embedded archive always
    // runs.
    if (*GetParam().file && !std::filesystem::exists(std::string(ZINDRA_SHARED_DIR) + "/fixtures/rar"))
      GTEST_SKIP() << "shared RAR fixtures not found under " << ZINDRA_SHARED_DIR;
  }
};

TEST_P(EncryptedHeaders, DecryptWithTheRightPasswordToValidHeaders) {
  const HeaderCase& c = GetParam();
  std::vector<std::string> names;
  std::string why;
  ASSERT_TRUE(ReadEncryptedHeaders(LoadCase(c), c.password, &names, &why)) << why;
  EXPECT_EQ(names, c.names);
}

TEST_P(EncryptedHeaders, FailTheirChecksumsWithAWrongPassword) {
  const HeaderCase& c = GetParam();
  std::vector<std::string> names;
  std::string why;
  // The same password one character short, and one with a different last character.
  std::string shorter = c.password;
  shorter.pop_back();
  std::string changed = c.password;
  // Flipping the low bit changes the last character: "12345678" becomes "12345679" and "password"
  // becomes "passwore", while the shorter password is "1234567" or "passwor".
  changed.back() ^= 1;
  // names and why are shared by both attempts; only the false result is checked.
  for (const std::string& wrong : {shorter, changed}) {
    EXPECT_FALSE(ReadEncryptedHeaders(LoadCase(c), wrong, &names, &why)) << "password \"" << wrong << "\"";
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, EncryptedHeaders,
                         ::testing::Values(HeaderCase{"Rar4EncryptedHeaders",
                                                      "test_read_format_rar_encryption_header.rar",
                                                      "12345678",
                                                      {"foo.txt", "bar.txt"}},
                                           HeaderCase{"Rar4SolidEncryptedNames",
                                                      "test_read_format_rar4_solid_encrypted_filenames.rar",
                                                      "password",
                                                      {"a.txt", "b.txt", "c.txt", "d.txt"}},
                                           HeaderCase{"LongPassword", "", kLongPassword, {"a.txt"}}),
                         CaseName());

struct DataCase {
  const char* name;
  const char* file;  // below fixtures/, or empty for the embedded archive
  const char* password;
  std::vector<std::string> decoded;  // entries that must come out with their checksums
  std::vector<std::string> damaged;  // entries that must not
};

class EncryptedEntries : public ::testing::TestWithParam<DataCase> {
 protected:
  void SetUp() override {
    // Unlike HeaderCase, the path here is checked file by file, because cases draw on two fixture
    // folders.
    if (*GetParam().file && !std::filesystem::exists(std::string(ZINDRA_SHARED_DIR) + "/fixtures/" + GetParam().file))
      GTEST_SKIP() << "shared RAR fixture not found: " << GetParam().file;
  }
};

// Decrypted entry data goes through the legacy decoder; only the right key gives data whose
// checksum matches, and a solid chain needs every earlier entry decrypted correctly too.
TEST_P(EncryptedEntries, DecryptToDataThatMatchesTheirChecksums) {
  const DataCase& c = GetParam();
  const std::vector<uint8_t> bytes = *c.file ? ReadAll(std::string(ZINDRA_SHARED_DIR) + "/fixtures/" + c.file)
                                             : LoadCase(HeaderCase{"embedded", "", "", {}});
  std::vector<Entry> entries;
  std::string why;
  ASSERT_TRUE(WalkArchive(bytes, c.password, &entries, &why)) << why;
  // One unpacker serves all entries, so a solid entry continues from the state left by the
  // previous one.
  rar::LegacyUnpacker unpacker;
  std::vector<std::string> decoded, damaged;
  for (const Entry& e : entries) {
    // All three window bits (0xE0) set marks a directory, which has no data to check.
    if ((e.flags & 0xE0) == 0xE0) continue;  // a folder
    std::vector<uint8_t> data = e.packed;
    if (e.flags & 0x04) {
      rar::Rar3Decryptor dec;
      // An entry without a salt field is keyed with a null salt, which KeyDerivation shows yields
      // a different key.
      ASSERT_TRUE(dec.Init(c.password, e.hasSalt ? e.salt : nullptr));
      // Decrypt refuses partial blocks, so any trailing remainder is cut off, e.g. 37 packed bytes
      // become 32.
      data.resize(data.size() / 16 * 16);
      ASSERT_TRUE(dec.Decrypt(data.data(), data.size()));
    }
    std::vector<uint8_t> out;
    bool ok = false;
    if (e.method == 0x30) {
      // Stored data (method 0x30) is padded to whole blocks, so only the first unpackedSize
      // decrypted bytes are kept. Shorter data counts as damaged.
      ok = data.size() >= e.unpackedSize;
      out.assign(data.begin(), data.begin() + (ok ? e.unpackedSize : 0));
    } else {
      const bool solid = (e.flags & 0x10) != 0;
      // Solid entries keep the decoder state. A wrong key on an earlier solid entry therefore
      // corrupts all later ones, as SolidWrongPassword expects.
      if (!solid) unpacker.Reset();
      rartest::MemorySource src(data.data(), data.size());
      // The dictionary is 64 KiB shifted by the window bits 5-7. For example, flags 0x80 give
      // (0x80>>5)&7 = 4, so 64 KiB << 4 = 1 MiB.
      const auto r = unpacker.Unpack(e.version, size_t{64 * 1024} << ((e.flags >> 5) & 7), solid, e.unpackedSize, src,
                                     [&out](const uint8_t* p, size_t n) {
                                       // The sink appends each chunk and returns true so decoding
                                       // continues.
                                       out.insert(out.end(), p, p + n);
                                       return true;
                                     });
      ok = r == rar::UnpackResult::Ok;
    }
    // An entry counts as decoded only if the decoder succeeded, the size matches and the CRC-32
    // matches the header's.
    ok = ok && out.size() == e.unpackedSize && Crc32(out.data(), out.size()) == e.crc;
    (ok ? decoded : damaged).push_back(e.name);
  }
  EXPECT_EQ(decoded, c.decoded);
  EXPECT_EQ(damaged, c.damaged);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, EncryptedEntries,
    ::testing::Values(
        DataCase{
            "EncryptedData", "rar/test_read_format_rar_encryption_data.rar", "12345678", {"foo.txt", "bar.txt"}, {}},
        DataCase{"EncryptedDataWrongPassword",
                 "rar/test_read_format_rar_encryption_data.rar",
                 "1234567",
                 {},
                 {"foo.txt", "bar.txt"}},
        DataCase{"PartlyEncrypted",
                 "rar/test_read_format_rar_encryption_partially.rar",
                 "12345678",
                 {"foo.txt", "bar.txt"},
                 {}},
        DataCase{"EncryptedHeaders",
                 "rar/test_read_format_rar_encryption_header.rar",
                 "12345678",
                 {"foo.txt", "bar.txt"},
                 {}},
        // Each encrypted entry has its own password; the plain ones need none.
        DataCase{"FirstPassword",
                 "rar/test_read_format_rar4_encrypted.rar",
                 "password",
                 {"a.txt", "b.txt", "c.txt"},
                 {"d.txt"}},
        DataCase{"SecondPassword",
                 "rar/test_read_format_rar4_encrypted.rar",
                 "password2",
                 {"a.txt", "c.txt", "d.txt"},
                 {"b.txt"}},
        DataCase{"Solid",
                 "rar/test_read_format_rar4_solid_encrypted.rar",
                 "password",
                 {"a.txt", "b.txt", "c.txt", "d.txt"},
                 {}},
        DataCase{"SolidWrongPassword",
                 "rar/test_read_format_rar4_solid_encrypted.rar",
                 "Password",
                 {},
                 {"a.txt", "b.txt", "c.txt", "d.txt"}},
        DataCase{"SolidEncryptedNames",
                 "rar/test_read_format_rar4_solid_encrypted_filenames.rar",
                 "password",
                 {"a.txt", "b.txt", "c.txt", "d.txt"},
                 {}},
        DataCase{"Rar3Comment", "rar-legacy/rar3-comment-psw.rar", "password", {"file1.txt", "file2.txt"}, {}},
        DataCase{"LongPassword", "", kLongPassword, {"a.txt"}, {}}),
    CaseName());

struct Utf16Case {
  const char* name;
  std::string utf8;
  // Compared only when ok is true.
  std::string utf16le;  // empty with ok == false
  bool ok;
};

class PasswordEncoding : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(PasswordEncoding, ConvertsUtf8ToUtf16LeOrRejectsMalformedInput) {
  const Utf16Case& c = GetParam();
  std::string out;
  // The output string is compared only on success, since its contents after a rejection are not
  // part of the contract.
  ASSERT_EQ(rar::Utf8ToUtf16Le(c.utf8, &out), c.ok);
  if (c.ok) {
    EXPECT_EQ(out, c.utf16le);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PasswordEncoding,
    ::testing::Values(Utf16Case{"Empty", "", "", true}, Utf16Case{"Ascii", "ab", std::string("a\0b\0", 4), true},
                      Utf16Case{"TwoBytes", "\xC3\xA9", std::string("\xE9\0", 2), true},          // é
                      Utf16Case{"ThreeBytes", "\xE2\x82\xAC", std::string("\xAC\x20", 2), true},  // €
                      Utf16Case{"FourBytesSurrogatePair", "\xF0\x9D\x90\x80", std::string("\x35\xD8\x00\xDC", 4),
                                true},                                                   // U+1D400
                      Utf16Case{"StrayContinuation", "\x80", "", false},                 // stray continuation
                      Utf16Case{"TruncatedTwoBytes", "\xC3", "", false},                 // truncated
                      Utf16Case{"TruncatedThreeBytes", "\xE2\x82", "", false},           // truncated
                      Utf16Case{"Overlong", "\xC0\xAF", "", false},                      // overlong
                      Utf16Case{"SurrogateCodePoint", "\xED\xA0\x80", "", false},        // surrogate code point
                      Utf16Case{"PastTheLastCodePoint", "\xF4\x90\x80\x80", "", false},  // past U+10FFFF
                      Utf16Case{"InvalidByte", "\xFF", "", false}),
    CaseName());

TEST(KeyDerivation, DependsOnPasswordAndSaltAndIsStable) {
  const uint8_t salt_a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t salt_b[8] = {1, 2, 3, 4, 5, 6, 7, 9};
  rar::Rar3Key k1, k2, k3, k4, k5;
  ASSERT_TRUE(rar::DeriveRar3Key("secret", salt_a, &k1));
  ASSERT_TRUE(rar::DeriveRar3Key("secret", salt_a, &k2));  // served from the cache
  ASSERT_TRUE(rar::DeriveRar3Key("secret", salt_b, &k3));
  ASSERT_TRUE(rar::DeriveRar3Key("secreT", salt_a, &k4));
  ASSERT_TRUE(rar::DeriveRar3Key("secret", nullptr, &k5));
  EXPECT_EQ(std::memcmp(&k1, &k2, sizeof k1), 0);
  // Changing only the last salt byte (8 to 9) must change the key.
  EXPECT_NE(std::memcmp(&k1, &k3, sizeof k1), 0);
  EXPECT_NE(std::memcmp(&k1, &k4, sizeof k1), 0);
  // A null salt must derive a key distinct from any salted one.
  EXPECT_NE(std::memcmp(&k1, &k5, sizeof k1), 0);
  rar::Rar3Key bad;
  // A password that is not valid UTF-8 cannot be encoded, so derivation fails instead of producing
  // a key.
  EXPECT_FALSE(rar::DeriveRar3Key("\xFF", salt_a, &bad));
}

TEST(Decryptor, ChainsAcrossCallsAndRejectsPartialBlocksAndUseBeforeInit) {
  const uint8_t salt[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  std::vector<uint8_t> data(256);
  // A fixed byte pattern, so the whole and piecewise runs decrypt identical input.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);

  rar::Rar3Decryptor whole;
  ASSERT_TRUE(whole.Init("password", salt));
  std::vector<uint8_t> at_once = data;
  ASSERT_TRUE(whole.Decrypt(at_once.data(), at_once.size()));
  // Decryption must actually change the data, so that the comparisons below are not trivially
  // equal.
  EXPECT_NE(at_once, data);

  rar::Rar3Decryptor pieces;
  ASSERT_TRUE(pieces.Init("password", salt));
  std::vector<uint8_t> piecewise = data;
  // The pieces of 16, 48, 0 and 192 bytes add up to 256. The zero-length call must succeed and
  // leave the chain untouched.
  ASSERT_TRUE(pieces.Decrypt(piecewise.data(), 16));
  ASSERT_TRUE(pieces.Decrypt(piecewise.data() + 16, 48));
  ASSERT_TRUE(pieces.Decrypt(piecewise.data() + 64, 0));
  ASSERT_TRUE(pieces.Decrypt(piecewise.data() + 64, 192));
  EXPECT_EQ(piecewise, at_once);

  // Re-initialising restarts the chain from the derived vector.
  std::vector<uint8_t> again = data;
  ASSERT_TRUE(pieces.Init("password", salt));
  ASSERT_TRUE(pieces.Decrypt(again.data(), again.size()));
  EXPECT_EQ(again, at_once);

  std::vector<uint8_t> odd = data;
  // 15 bytes is not a whole AES block and is refused.
  EXPECT_FALSE(pieces.Decrypt(odd.data(), 15));
  rar::Rar3Decryptor unused;
  // Decrypt on a decryptor that was never initialised must fail.
  EXPECT_FALSE(unused.Decrypt(odd.data(), 16));
  // A truncated UTF-8 password ("\xC3") makes Init fail and leaves the decryptor still unusable.
  EXPECT_FALSE(unused.Init("\xC3", salt));
  EXPECT_FALSE(unused.Decrypt(odd.data(), 16));
}

}  // namespace
