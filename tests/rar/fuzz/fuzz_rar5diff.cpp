// Differential fuzz target: a mutated RAR 5 stream decoded by libarchive and by ours. Wherever
// libarchive's output matches the checksum the input carries, ours must give the same bytes; and
// ours must never crash, hang or hand on more than declared. The first byte picks the dictionary
// (up to 64 MiB, libarchive's limit), the next three give the declared size, the next four the
// CRC-32 of the entry's data; the rest is the packed data.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Rar5Unpack.h"
#include "RarContainer.h"
#include "RarDecoder.h"
#include "FuzzSupport.h"

namespace {

constexpr size_t kMaxInput = 1u << 20;

rar::UnpackResult Decode(rar::Decoder& d, const rar::DecodeRequest& r, const uint8_t* p, size_t n,
                         std::vector<uint8_t>& out) {
  fuzz::ChunkedSource src(p, n);
  return d.Decode(
      r, src,
      [&](const uint8_t* b, size_t k) {
        if (out.size() + k > r.unpackedSize) return false;
        out.insert(out.end(), b, b + k);
        return true;
      },
      nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > kMaxInput) return -1;
  rar::DecodeRequest r;
  r.format = rar::Format::Rar5;
  r.unpackVersion = 50;
  r.method = 3;
  r.dictionarySize = (uint64_t{128} << 10) << (data[0] % 10);
  r.unpackedSize = (uint64_t(data[1]) << 16) | (uint64_t(data[2]) << 8) | data[3];
  r.hasCrc = true;
  r.crc = uint32_t(data[4]) | (uint32_t(data[5]) << 8) | (uint32_t(data[6]) << 16) | (uint32_t(data[7]) << 24);
  const uint8_t* packed = data + 8;
  const size_t n = size - 8;
  r.packedSize = n;

  std::vector<uint8_t> ours;
  auto mine = rar::NewRar5Decoder();
  const rar::UnpackResult res = Decode(*mine, r, packed, n, ours);
  if (res == rar::UnpackResult::Ok && ours.size() != r.unpackedSize)
    fuzz::Fail("success with a size other than declared", ours.size(), r.unpackedSize);

  std::vector<uint8_t> theirs;
  auto other = rar::NewLibarchiveDecoder();
  if (Decode(*other, r, packed, n, theirs) != rar::UnpackResult::Ok) return 0;
  if (theirs.size() != r.unpackedSize || rar::Crc32(0, theirs.data(), theirs.size()) != r.crc) return 0;
  if (res != rar::UnpackResult::Ok) fuzz::Fail("libarchive decoded the entry to its checksum, ours failed", theirs.size(), 0);
  if (ours != theirs) fuzz::Fail("libarchive decoded the entry to its checksum, ours differs", ours.size(), theirs.size());
  return 0;
}
