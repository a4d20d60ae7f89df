// Archive library layer: construction and long-code decoding of the RAR Huffman tables.
// Codes are canonical: shorter codes first, equal lengths in symbol order.
#include "RarHuffman.h"

#include <cstring>

namespace rar {

bool HuffTable::Build(const uint8_t* lengths, int count) {
  int perLength[kMaxBits + 1] = {};
  // Only the low four bits of a length count. Length 0 is removed from the tally, so unused
  // symbols take no code.
  for (int i = 0; i < count; ++i) perLength[lengths[i] & 0xf]++;
  perLength[0] = 0;

  uint32_t code = 0;  // left-aligned in 16 bits
  uint16_t pos = 0;
  limit_[0] = 0;
  first_[0] = 0;
  for (int n = 1; n <= kMaxBits; ++n) {
    first_[n] = pos;
    code += uint32_t(perLength[n]) << (16 - n);
    // code is the left-aligned end of all codes so far. Example: two 1-bit codes reach exactly
    // 0x10000 and pass; a third would give 0x18000 and fail.
    if (code > 0x10000) return false;
    limit_[n] = code;
    pos = uint16_t(pos + perLength[n]);
  }

  uint16_t next[kMaxBits + 1];
  std::memcpy(next, first_, sizeof(next));
  for (int i = 0; i < count; ++i) {
    const int n = lengths[i] & 0xf;
    // Equal lengths are filled in ascending symbol order, which makes the code canonical.
    if (n) symbols_[next[n]++] = uint16_t(i);
  }

  std::memset(quick_, 0, sizeof(quick_));
  for (int n = 1; n <= kQuickBits; ++n) {
    const uint32_t start = limit_[n - 1];
    for (int k = 0; k < perLength[n]; ++k) {
      const uint32_t c = start + (uint32_t(k) << (16 - n));
      const uint16_t entry = uint16_t((symbols_[first_[n] + k] << 4) | n);
      const uint32_t lo = c >> (16 - kQuickBits);
      // An n-bit code fills 2^(10-n) consecutive entries, one for each value of the bits that
      // follow it.
      const uint32_t span = 1u << (kQuickBits - n);
      for (uint32_t j = 0; j < span; ++j) quick_[lo + j] = entry;
    }
  }
  return true;
}

int HuffTable::DecodeSlow(BitInput& in, uint32_t bits) const {
  for (int n = kQuickBits + 1; n <= kMaxBits; ++n) {
    if (bits < limit_[n]) {
      const uint32_t index = first_[n] + ((bits - limit_[n - 1]) >> (16 - n));
      in.Skip(unsigned(n));
      return symbols_[index];
    }
  }
  // Reached when the bits lie past every limit, that is, an unused pattern of an incomplete code.
  return -1;
}

}  // namespace rar
