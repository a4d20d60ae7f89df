// Fuzz target: our RAR 5 decoder on arbitrary packed data. The first byte picks the dictionary,
// whether the size is known, whether a second, solid entry follows and the size of the pieces the
// data arrives in; the next three bytes give the declared size; the rest is packed data. The
// decoder must never deliver more than declared, exactly that much when it succeeds, and never
// hang (every loop is bounded by input read or output made).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Rar5Unpack.h"
#include "FuzzSupport.h"

namespace {

constexpr size_t kMaxInput = 1u << 20;
constexpr uint64_t kMaxUnknown = 32u << 20;

rar::UnpackResult Entry(rar::Rar5Unpacker& u, uint64_t dictionary, bool solid, uint64_t declared, const uint8_t* p,
                        size_t n, size_t step) {
  fuzz::ChunkedSource src(p, n, step);
  uint64_t got = 0;
  const bool known = declared != rar::Rar5Unpacker::kUnknownSize;
  const rar::UnpackResult r = u.Unpack(
      dictionary, solid, declared, src,
      [&](const uint8_t* d, size_t k) {
        if (k == 0 || !d) fuzz::Fail("empty block handed to the sink", k, 0);
        got += k;
        if (known && got > declared) fuzz::Fail("more than declared", got, declared);
        return got <= kMaxUnknown;
      },
      nullptr);
  if (r == rar::UnpackResult::Ok && known && got != declared)
    fuzz::Fail("success with a size other than declared", got, declared);
  if (r == rar::UnpackResult::ReadError) fuzz::Fail("read error from a source that cannot fail", 0, 0);
  if (r == rar::UnpackResult::Cancelled && got <= kMaxUnknown) fuzz::Fail("cancelled without the sink asking", got, 0);
  if (r == rar::UnpackResult::Unsupported) fuzz::Fail("unsupported", 0, 0);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > kMaxInput) return -1;
  const bool unknown = data[0] & 0x10;
  const bool second = data[0] & 0x20;
  unsigned log2 = data[0] & 0x0F;
  // An entry of unknown size needs the whole dictionary; keep that within the fuzzer's memory.
  if (unknown && log2 > 8) log2 = 8;
  const uint64_t dictionary = (uint64_t{128} << 10) << log2;
  const uint64_t declared =
      unknown ? rar::Rar5Unpacker::kUnknownSize : (uint64_t(data[1]) << 16) | (uint64_t(data[2]) << 8) | data[3];
  static const size_t kSteps[4] = {1u << 16, 1, 13, 4096};
  const size_t step = kSteps[data[0] >> 6];
  const uint8_t* packed = data + 4;
  const size_t n = size - 4;
  const size_t cut = second ? n / 2 : n;

  rar::Rar5Unpacker u;
  const rar::UnpackResult first = Entry(u, dictionary, false, declared, packed, cut, step);
  if (second) {
    // A solid entry continues the first one's window, tables and distances; after a failure it
    // must be refused.
    const rar::UnpackResult r =
        Entry(u, dictionary, true, unknown ? declared : declared / 2, packed + cut, n - cut, step);
    if (first != rar::UnpackResult::Ok && r != rar::UnpackResult::BadData) fuzz::Fail("solid entry after a failure", 0, 0);
  }
  return 0;
}
