// The libarchive decoder against a libarchive that stops making progress: this program puts its
// own archive_read_data_block in front of the library's, which answers with empty blocks for
// ever when asked to. The entry must end as damaged instead of the installer hanging.
#include <archive.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "RarDecoder.h"

namespace {

bool g_stall = false;
long g_calls = 0;

}  // namespace

// Found before the shared library's definition, as the program's own symbols are.
extern "C" int archive_read_data_block(struct archive* a, const void** buff, size_t* size, la_int64_t* offset) {
  ++g_calls;
  if (g_stall) {
    *buff = nullptr;
    *size = 0;
    *offset = 0;
    return ARCHIVE_OK;
  }
  using Fn = int (*)(struct archive*, const void**, size_t*, la_int64_t*);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "archive_read_data_block"));
  return real(a, buff, size, offset);
}

namespace {

class Bytes final : public rar::PackedSource {
 public:
  explicit Bytes(std::string d) : d_(std::move(d)) {}
  ptrdiff_t Read(uint8_t* buf, size_t n) override {
    const size_t k = std::min(n, d_.size() - pos_);
    std::copy(d_.begin() + static_cast<ptrdiff_t>(pos_), d_.begin() + static_cast<ptrdiff_t>(pos_ + k), buf);
    pos_ += k;
    return static_cast<ptrdiff_t>(k);
  }

 private:
  std::string d_;
  size_t pos_ = 0;
};

TEST(LibarchiveStall, EmptyBlocksForEverEndTheEntryAsDamaged) {
  for (const bool rar5 : {true, false}) {
    SCOPED_TRACE(rar5 ? "RAR 5" : "RAR 2.9");
    rar::DecodeRequest r;
    r.format = rar5 ? rar::Format::Rar5 : rar::Format::Rar4;
    r.unpackVersion = rar5 ? 50 : 29;
    r.method = 3;
    r.dictionarySize = 1 << 20;
    r.unpackedSize = 1000;
    const std::string packed(64, '\x5A');
    r.packedSize = packed.size();
    Bytes in(packed);
    g_stall = true;
    g_calls = 0;
    ::alarm(60);  // without a bound the loop would end only here
    const rar::UnpackResult res = rar::NewLibarchiveDecoder()->Decode(
        r, in, [](const uint8_t*, size_t) { return true; }, nullptr);
    ::alarm(0);
    g_stall = false;
    EXPECT_EQ(res, rar::UnpackResult::BadData);
    EXPECT_GT(g_calls, 1) << "the stall was reached";
  }
}

}  // namespace
