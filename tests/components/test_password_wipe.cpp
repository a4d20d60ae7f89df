// A password given for an encrypted entry leaves no copy in memory given back to the allocator:
// every block freed while the extraction runs is searched for it, as UTF-8 and as the UTF-16 the
// key derivation hashes. This program replaces the allocation operators to see those blocks.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Qel_UNRARDLL_HANDLER.h"
#include "UnRAR.h"
#include "support/RarTestKit.h"
#include "support/TempDir.h"

namespace {

// Long enough that no string keeps it inside itself.
constexpr char kPassword[] = "Zq7-long-secret-for-the-wipe-test-4815162342";
// One that replaces it, longer so that the copies kept of the first cannot hold it in place.
constexpr char kLongerPassword[] = "Zq7-long-secret-for-the-wipe-test-4815162342-and-a-longer-tail";

struct Needle {
  char bytes[64];
  size_t size;
};
Needle g_needles[4];
std::atomic<bool> g_watching{false};
std::atomic<int> g_found{0};

void MakeNeedles() {
  const std::string utf8 = kPassword;
  std::string utf16;
  for (char c : utf8) {
    utf16 += c;
    utf16 += '\0';
  }
  // The start and the end of each form, so a copy cut short by a buffer's growth is found too.
  const std::string parts[4] = {utf8.substr(0, 12), utf8.substr(utf8.size() - 12), utf16.substr(0, 24),
                                utf16.substr(utf16.size() - 24)};
  for (int i = 0; i < 4; ++i) {
    std::memcpy(g_needles[i].bytes, parts[i].data(), parts[i].size());
    g_needles[i].size = parts[i].size();
  }
}

void Inspect(void* p) {
  if (!p || !g_watching.load(std::memory_order_relaxed)) return;
  const size_t n = malloc_usable_size(p);
  for (const Needle& k : g_needles)
    if (memmem(p, n, k.bytes, k.size)) g_found.fetch_add(1, std::memory_order_relaxed);
}

void* Allocate(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t n) {
  return Allocate(n);
}
void* operator new[](size_t n) {
  return Allocate(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept {
  Inspect(p);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  Inspect(p);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  Inspect(p);
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  Inspect(p);
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  Inspect(p);
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  Inspect(p);
  std::free(p);
}

namespace {

using namespace rartest;

TEST(PasswordInMemory, NoCopyStaysInFreedMemoryAfterTheExtraction) {
  MakeNeedles();
  // The search itself: a copy freed as it is would be found.
  {
    g_found = 0;
    g_watching = true;
    std::string* volatile copy = new std::string(kPassword);
    delete copy;
    g_watching = false;
    ASSERT_GT(g_found.load(), 0) << "freed blocks are not searched";
  }
  TempDir t;
  rar::EntryAttributes secret;
  secret.encrypted = true;
  // Encrypted entries of both formats (the RAR 4 one goes through the key derivation), and a
  // plain one.
  for (rar::Format f : {rar::Format::Rar4, rar::Format::Rar5}) {
    MakeArchive(t / ("a" + std::to_string(int(f)) + ".rar"), Opts(f),
                {F("plain.txt", "plain"), F("secret.bin", Pattern(100, 2), secret), F("more.bin", "x", secret)});
  }
  for (rar::Format f : {rar::Format::Rar4, rar::Format::Rar5}) {
    TRAR rar(nullptr);
    rar.SetArchiveName(t / ("a" + std::to_string(int(f)) + ".rar"));
    rar.SetTargetDir(t / "out");
    int asked = 0;
    rar.OnReqPassword = [&asked](TObject*, const RARHeaderData&, std::string& password) {
      ++asked;
      password.assign(kPassword);
    };
    g_found = 0;
    g_watching = true;
    rar.ExtractArchive();
    g_watching = false;
    EXPECT_EQ(asked, 2) << FormatName(f);
    EXPECT_EQ(g_found.load(), 0) << FormatName(f) << ": copies of the password in freed memory";
  }
}

// Encrypted RAR 5 headers take the password before the first header is read: the archive layer
// keeps its own copy and derives keys from it. This password is not the archive's, so the check
// value refuses it after the derivation; a second one replaces it.
TEST(PasswordInMemory, NoCopyStaysInFreedMemoryAfterTryingEncryptedHeaders) {
  RAR_REQUIRE_FIXTURE(path, "rar-legacy/rar5-hpsw.rar");
  MakeNeedles();
  RAROpenArchiveData d{};
  d.ArcName = path.c_str();
  d.OpenMode = RAR_OM_EXTRACT;
  RARHandle h = RAROpenArchive(&d);
  ASSERT_NE(h, nullptr);
  RARHeaderData hd{};
  g_found = 0;
  g_watching = true;
  RARSetPassword(h, kPassword);
  EXPECT_EQ(RARReadHeader(h, &hd), ERAR_BAD_DATA);
  RARSetPassword(h, kLongerPassword);
  EXPECT_EQ(RARReadHeader(h, &hd), ERAR_BAD_DATA);
  EXPECT_EQ(RARCloseArchive(h), 0);
  g_watching = false;
  EXPECT_EQ(g_found.load(), 0) << "copies of the password in freed memory";
}

}  // namespace
