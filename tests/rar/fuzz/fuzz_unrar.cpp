// Fuzz target: the archive library's calls on an arbitrary archive file, as the extractor makes
// them: open, read every header, extract (or test, or skip) every entry into a scratch folder.
// Nothing may appear outside that folder, no link in it may lead out, no temporary file may stay.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "UnRAR.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxInput = 1u << 20;
// Compressed entries can claim far more than their input; a run stops writing after this much.
constexpr int64_t kMaxOutput = 64ll << 20;
constexpr int kMaxEntries = 20000;

std::string g_root;   // scratch folder of this process
std::string g_input;  // the archive under test
std::string g_dest;   // where it is extracted
int64_t g_written = 0;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

int OnData(unsigned char* addr, int size) {
  if (!addr || size <= 0 || size > (1 << 20)) Fail("data callback with a bad block: " + std::to_string(size));
  // Touch the first and last byte so a block pointing at freed memory is caught.
  volatile unsigned char probe = addr[0] ^ addr[size - 1];
  (void)probe;
  g_written += size;
  return g_written > kMaxOutput ? -1 : 1;
}

int OnVolume(char* name, int mode) {
  if (std::strlen(name) >= kRarVolumeNameSize) Fail("volume name without its terminator");
  return mode == RAR_VOL_ASK ? -1 : 1;
}

bool Inside(const fs::path& base, const fs::path& p) {
  const std::string b = base.string() + "/";
  const std::string s = p.string() + "/";
  return s.compare(0, b.size(), b) == 0;
}

void CheckTree() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(g_root, ec)) {
    const std::string n = e.path().filename().string();
    if (n != "in.rar" && n != "out") Fail("written outside the destination: " + e.path().string());
  }
  const fs::path dest = fs::canonical(g_dest, ec);
  if (ec) return;
  for (auto it = fs::recursive_directory_iterator(dest, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    if (p.filename().string().rfind(".zr-", 0) == 0) Fail("temporary file left behind: " + p.string());
    if (!fs::is_symlink(it->symlink_status())) continue;
    // Resolved as far as it exists, a link must stay below the destination.
    const fs::path target = fs::weakly_canonical(p, ec);
    if (!ec && !Inside(dest, target)) Fail("link leads out: " + p.string() + " -> " + target.string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zindra-fuzz-unrar-XXXXXX";
  if (!mkdtemp(tmpl.data())) Fail("cannot make a scratch folder");
  g_root = tmpl;
  g_input = g_root + "/in.rar";
  g_dest = g_root + "/out";
  // The scratch folder goes when the process ends normally.
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_root, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return -1;
  {
    std::ofstream out(g_input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::error_code ec;
  fs::remove_all(g_dest, ec);
  fs::create_directory(g_dest, ec);
  g_written = 0;

  std::vector<char> comment(65536, '\x55');
  RAROpenArchiveData od{};
  od.ArcName = g_input.c_str();
  od.OpenMode = RAR_OM_EXTRACT;
  od.CmtBuf = comment.data();
  od.CmtBufSize = 65535;
  RARHandle h = RAROpenArchive(&od);
  if (!h) {
    if (od.OpenResult == 0) Fail("no handle, yet no open error");
  } else {
    if (od.OpenResult != 0) Fail("a handle with an open error");
    if (od.CmtSize > od.CmtBufSize) Fail("comment larger than its buffer");
    RARSetProcessDataProc(h, OnData);
    RARSetChangeVolProc(h, OnVolume);
    // The last byte picks how entries are processed, so skip and test paths are walked too.
    const uint8_t mode = size ? data[size - 1] : 0;
    RARHeaderData hd{};
    hd.CmtBuf = comment.data();
    hd.CmtBufSize = 65535;
    for (int i = 0; i < kMaxEntries; ++i) {
      const int rc = RARReadHeader(h, &hd);
      if (rc != 0) break;
      const int op = ((mode >> (i % 4 * 2)) & 3) == 3   ? RAR_SKIP
                     : ((mode >> (i % 4 * 2)) & 3) == 2 ? RAR_TEST
                                                        : RAR_EXTRACT;
      const int pc = RARProcessFile(h, op, g_dest.c_str(), nullptr);
      if (pc < 0 || pc > ERAR_MISSING_PASSWORD) Fail("unknown processing code " + std::to_string(pc));
      if (pc != 0 && pc != ERAR_BAD_DATA && pc != ERAR_ECREATE) break;
    }
    if (RARCloseArchive(h) != 0) Fail("close failed");
  }
  CheckTree();
  return 0;
}
