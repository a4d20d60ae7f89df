// Archive library layer: canonical Huffman decoding tables of the RAR 2.x-4.x methods, with
// a direct lookup of short codes so most symbols cost one table access.
#pragma once

#include <cstdint>

#include "RarBitInput.h"

namespace rar {

class HuffTable {
 public:
  static constexpr int kMaxSymbols = 512;
  static constexpr int kMaxBits = 15;

  // Builds the table from code lengths (0 = unused symbol). Returns false when the lengths
  // describe more codes than fit (an over-subscribed code); an empty or incomplete code is
  // accepted and only fails if an unused bit pattern turns up while decoding.
  bool Build(const uint8_t* lengths, int count);

  // Decodes one symbol; -1 on a bit pattern that is no code of the table.
  int Decode(BitInput& in) const {
    const uint32_t bits = in.Peek16();
    const uint16_t e = quick_[bits >> (16 - kQuickBits)];
    if (e & 0xf) {
      in.Skip(e & 0xf);
      return e >> 4;
    }
    return DecodeSlow(in, bits);
  }

 private:
  static constexpr int kQuickBits = 10;
  int DecodeSlow(BitInput& in, uint32_t bits) const;

  // (symbol << 4) | length for codes of up to kQuickBits bits; 0 sends decoding the long way.
  uint16_t quick_[1 << kQuickBits];
  // limit_[n]: first left-aligned 16-bit code value past the codes of length n.
  uint32_t limit_[kMaxBits + 1];
  // first_[n]: index in symbols_ of the first code of length n.
  uint16_t first_[kMaxBits + 1];
  uint16_t symbols_[kMaxSymbols];
};

}  // namespace rar
