// Fuzz target: the libarchive decoder seam on arbitrary packed data, past the container and its
// checksums, so libarchive's RAR 5 and RAR 2.9 decompressors see every kind of damage. The first
// byte picks the format, the method, the dictionary and whether the size is known; the next three
// give the declared size; the rest is the entry's packed data. Hangs surface as timeouts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "RarDecoder.h"
#include "FuzzSupport.h"

namespace {

constexpr size_t kMaxInput = 1u << 20;
constexpr uint64_t kMaxUnknown = 32u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > kMaxInput) return -1;
  rar::DecodeRequest r;
  const bool rar5 = data[0] & 1;
  r.format = rar5 ? rar::Format::Rar5 : rar::Format::Rar4;
  r.unpackVersion = rar5 ? 50 : 29;
  r.method = 1 + (data[0] >> 1) % 5;
  r.dictionarySize = uint64_t{128} << 10 << ((data[0] >> 4) & 7);
  r.unpackedSizeKnown = !(data[1] & 0x80);
  r.unpackedSize = r.unpackedSizeKnown ? (uint64_t(data[1] & 0x7F) << 16) | (data[2] << 8) | data[3] : 0;
  r.packedSize = size - 4;
  std::unique_ptr<rar::Decoder> d = rar::NewLibarchiveDecoder();
  if (!d->Supports(r, nullptr)) return 0;
  fuzz::ChunkedSource src(data + 4, size - 4);
  uint64_t got = 0;
  const rar::UnpackResult res = d->Decode(
      r, src,
      [&](const uint8_t* p, size_t n) {
        if (!p || n == 0) fuzz::Fail("empty block handed to the sink", n, 0);
        got += n;
        return got <= (r.unpackedSizeKnown ? r.unpackedSize : kMaxUnknown);
      },
      nullptr);
  if (res == rar::UnpackResult::Ok && r.unpackedSizeKnown && got != r.unpackedSize)
    fuzz::Fail("success with a size other than declared", got, r.unpackedSize);
  if (res == rar::UnpackResult::ReadError) fuzz::Fail("read error from a source that cannot fail", got, 0);
  return 0;
}
