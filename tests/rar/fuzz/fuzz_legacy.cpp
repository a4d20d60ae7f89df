// Fuzz target: the RAR 1.5-4.x decoder on arbitrary packed data. The first byte picks the method
// version, the window, whether the size is known and whether a second, solid entry follows; the
// next three bytes give the declared size; the rest is packed data, read in pieces of varying size.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "RarUnpack.h"
#include "FuzzSupport.h"

namespace {

constexpr size_t kMaxInput = 1u << 20;
// The run stops taking bytes after this much, whatever the declared size, so every input takes
// milliseconds; windows of up to 256 KiB still wrap around.
constexpr uint64_t kMaxOutput = 512u << 10;

// Runs one entry and checks that the decoder never delivers more than it was told, and exactly
// that much when it says it succeeded.
rar::UnpackResult Entry(rar::LegacyUnpacker& u, int version, size_t window, bool solid, uint64_t declared,
                        const uint8_t* p, size_t n, size_t step) {
  fuzz::ChunkedSource src(p, n, step);
  uint64_t got = 0;
  const rar::UnpackResult r = u.Unpack(
      version, window, solid, declared, src,
      [&](const uint8_t* d, size_t k) {
        if (k == 0 || !d) fuzz::Fail("empty block handed to the sink", k, 0);
        got += k;
        if (declared != rar::LegacyUnpacker::kUnknownSize && got > declared) fuzz::Fail("more than declared", got, declared);
        return got <= kMaxOutput;
      },
      nullptr);
  if (r == rar::UnpackResult::Ok && declared != rar::LegacyUnpacker::kUnknownSize && got != declared)
    fuzz::Fail("success with a size other than declared", got, declared);
  if (r == rar::UnpackResult::ReadError) fuzz::Fail("read error from a source that cannot fail", 0, 0);
  if (r == rar::UnpackResult::Cancelled && got <= kMaxOutput) fuzz::Fail("cancelled without the sink asking", got, 0);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > kMaxInput) return -1;
  static const int kVersions[8] = {15, 20, 26, 29, 36, 29, 20, 15};
  const int version = kVersions[data[0] & 7];
  const size_t window = size_t{64} << 10 << ((data[0] >> 3) & 7);  // 64 KiB to 8 MiB (over the cap)
  const bool unknown = data[1] & 0x80;
  const bool second = data[0] & 0x40;
  const uint64_t declared =
      unknown ? rar::LegacyUnpacker::kUnknownSize : ((uint64_t(data[1] & 0x7F) << 16) | (data[2] << 8) | data[3]);
  const size_t step = (data[0] & 0x80) ? 1 + data[size - 1] % 61 : 1u << 16;
  const uint8_t* packed = data + 4;
  const size_t n = size - 4;
  const size_t cut = second ? n / 2 : n;

  rar::LegacyUnpacker u;
  const rar::UnpackResult first = Entry(u, version, window, false, declared, packed, cut, step);
  if (second) {
    // A second entry continues the first one's state, which must work or fail cleanly after any end.
    Entry(u, version, window, true, declared == rar::LegacyUnpacker::kUnknownSize ? declared : declared / 2,
          packed + cut, n - cut, step);
    if (first != rar::UnpackResult::Ok) {
      u.Reset();
      Entry(u, version, window, false, 1000, packed + cut, n - cut, step);
    }
  }
  return 0;
}
