// Differential fuzz target: a mutated RAR 5 stream decoded by libarchive and by ours. Wherever
// libarchive's output matches the checksum the input carries, ours must give the same bytes; and
// ours must never crash, hang or hand on more than declared. Rar5DiffInput.h says how an input
// frames its request and packed data.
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
#include "Rar5DiffInput.h"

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
  if (size < fuzz::kRar5DiffHeader || size > kMaxInput) return -1;
  const rar::DecodeRequest r = fuzz::Rar5DiffRequest(data, size);
  const uint8_t* packed = data + fuzz::kRar5DiffHeader;
  const size_t n = size - fuzz::kRar5DiffHeader;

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
