// Archive library layer: native implementations of the standard RAR 2.9-4.x filters and the
// CRC32 that recognises their programs.
#include "RarFilters.h"

#include <array>
#include <cstdlib>

namespace rar {
namespace {

// Builds the byte-at-a-time lookup table of the reflected standard CRC-32. Entry i is the byte
// value i after eight steps of shift right, with an XOR by the polynomial whenever the dropped bit
// was 1.
std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
// Filled once during static initialisation, before any call to Crc32 uses it.
const std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint32_t Get32(const uint8_t* p) {
  // The top byte is widened to uint32_t before the shift, so a byte of 0x80 or more does not shift
  // into the sign bit of an int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// x86 CALL (and JMP) targets were made absolute by the compressor; turn them back into
// relative displacements. Addresses are taken modulo a 16 MiB notional image.
void X86(uint8_t* data, uint32_t length, uint32_t fileOffset, bool jumpsToo) {
  constexpr int32_t kImage = 0x1000000;
  // A block shorter than five bytes cannot hold an opcode together with its four-byte operand.
  if (length < 5) return;
  // The loop stops while five bytes still remain from i, so every operand read stays inside the
  // block. After a match, i steps over the operand, so operand bytes are never read as opcodes.
  for (uint32_t i = 0; i + 4 < length;) {
    const uint8_t op = data[i++];
    if (op != 0xe8 && !(jumpsToo && op == 0xe9)) continue;
    // here is the position just after the opcode, counted from the start of the entry's output.
    // The conversion is relative to this position.
    const int32_t here = int32_t(i + fileOffset);
    const int32_t addr = int32_t(Get32(data + i));
    // A negative value is changed only if adding here makes it non-negative. Example: -0x10 at
    // here 0x100 is stored as 0xFFFFF0. Values at or above kImage are left as they are.
    if (addr < 0) {
      if (int32_t(uint32_t(addr) + uint32_t(here)) >= 0) Put32(data + i, uint32_t(addr) + kImage);
    } else if (addr < kImage) {
      // Example: an absolute value of 0x2000 at here 0x1005 becomes the displacement 0xFFB.
      Put32(data + i, uint32_t(addr) - uint32_t(here));
    }
    i += 4;
  }
}

uint32_t GetBitsAt(const uint8_t* data, uint32_t bitPos, uint32_t count) {
  // Bits are read LSB-first from the four bytes at bitPos/8. Callers keep count plus (bitPos & 7)
  // at 32 or less, so the whole field lies within those bytes.
  const uint32_t v = Get32(data + bitPos / 8) >> (bitPos & 7);
  return v & (0xffffffffu >> (32 - count));
}

void SetBitsAt(uint8_t* data, uint32_t value, uint32_t bitPos, uint32_t count) {
  const uint32_t shift = bitPos & 7;
  uint8_t* p = data + bitPos / 8;
  // mask is zero only over the field. Example: count 4 at bitPos 10 gives shift 2, byte 1, and
  // mask 0xFFFFFFC3. All four bytes are rewritten, and bits outside the field keep their values.
  const uint32_t mask = ~((0xffffffffu >> (32 - count)) << shift);
  value <<= shift;
  for (int k = 0; k < 4; ++k) {
    p[k] = uint8_t((p[k] & (mask >> (8 * k))) | (value >> (8 * k)));
  }
}

// IA-64 bundles: 16-byte units whose template says which of the three 41-bit slots hold a
// branch; the branch targets were made absolute and are turned back into relative ones.
void Itanium(uint8_t* data, uint32_t length, uint32_t fileOffset) {
  // Indexed by the template minus 0x10. Bit k set means slot k is examined.
  static const uint8_t kSlotMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  // Short blocks are left unchanged. The check also keeps length - 21 in the loop condition from
  // wrapping around.
  if (length < 21) return;
  // Targets are counted in 16-byte bundles, so the block's offset becomes a bundle number. The
  // loop advances it once per bundle.
  uint32_t bundle = fileOffset >> 4;
  for (uint32_t pos = 0; pos < length - 21; pos += 16, ++bundle) {
    uint8_t* b = data + pos;
    // Only the low five bits of the first byte form the template. Templates below 0x10 have no
    // slots to convert.
    const int tmpl = (b[0] & 0x1f) - 0x10;
    if (tmpl < 0) continue;
    const uint8_t slots = kSlotMasks[tmpl];
    for (uint32_t slot = 0; slot < 3; ++slot) {
      if (!(slots & (1u << slot))) continue;
      // Slots follow the five template bits and are 41 bits each, so they start at bits 5, 46 and
      // 87.
      const uint32_t start = slot * 41 + 5;
      // Only slots whose four-bit field, 37 bits into the slot, equals 5 are converted.
      if (GetBitsAt(b, start + 37, 4) != 5) continue;
      const uint32_t target = GetBitsAt(b, start + 13, 20);
      // The result wraps to 20 bits. Example: target 0x10 in bundle 0x12 becomes 0xFFFFE.
      SetBitsAt(b, (target - bundle) & 0xfffff, start + 13, 20);
    }
  }
}

// Bytes were split into channels and stored as differences from the previous byte of the
// same channel; the output interleaves them again.
bool Delta(uint8_t* data, uint32_t length, uint32_t channels) {
  // The output goes into the second half of the buffer, so the input may fill at most half of
  // filter memory. With zero channels the inner loop would never advance.
  if (length > kFilterMemory / 2 || channels == 0) return false;
  uint8_t* dst = data + length;
  // src reads the input in order: all bytes of channel 0, then channel 1, and so on. i places each
  // byte at every channels-th output position.
  uint32_t src = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    uint8_t prev = 0;
    for (uint32_t i = c; i < length; i += channels) {
      // Each stored byte is subtracted from the running value, mod 256. Example: stored bytes 3
      // and 0xFE give 0xFD and then 0xFF.
      prev = uint8_t(prev - data[src++]);
      dst[i] = prev;
    }
  }
  return true;
}

// 24-bit pixels predicted from their left, upper and upper-left neighbours (a Paeth
// predictor per colour plane), then red and blue restored from their difference to green.
bool Rgb(uint8_t* data, uint32_t length, uint32_t stridePlus3, uint32_t redPos) {
  // The block must hold at least one pixel, stridePlus3 must be at least 3 since stride =
  // stridePlus3 - 3, and redPos must fall within the first pixel.
  if (length > kFilterMemory / 2 || length < 3 || stridePlus3 < 3 || redPos > 2) return false;
  const uint32_t stride = stridePlus3 - 3;
  if (stride > length) return false;
  const uint8_t* src = data;
  uint8_t* dst = data + length;
  for (uint32_t c = 0; c < 3; ++c) {
    int prev = 0;
    for (uint32_t i = c; i < length; i += 3) {
      int predicted = prev;
      // A byte needs both an upper and an upper-left neighbour inside the output. Until then only
      // the left value is used.
      if (i >= stride + 3) {
        const int up = dst[i - stride];
        const int upLeft = dst[i - stride - 3];
        // The predictor takes the neighbour closest to left + up - upLeft; ties prefer left, then
        // up. Example: left 10, up 20, upLeft 15 give guess 15 and distances 5, 5, 0, so upLeft is
        // chosen.
        const int guess = prev + up - upLeft;
        const int da = std::abs(guess - prev);
        const int db = std::abs(guess - up);
        const int dc = std::abs(guess - upLeft);
        if (da <= db && da <= dc) {
          predicted = prev;
        } else if (db <= dc) {
          predicted = up;
        } else {
          predicted = upLeft;
        }
      }
      // The input is planar and the output interleaved. prev restarts at 0 for each colour plane.
      prev = uint8_t(predicted - *src++);
      dst[i] = uint8_t(prev);
    }
  }
  // In a second pass, green (the byte after redPos) is added to the bytes at redPos and redPos +
  // 2. The test i + 2 < length keeps both bytes inside the block.
  for (uint32_t i = redPos; i + 2 < length; i += 3) {
    const uint8_t g = dst[i + 1];
    dst[i] = uint8_t(dst[i] + g);
    dst[i + 2] = uint8_t(dst[i + 2] + g);
  }
  return true;
}

// Sound samples per channel, predicted by an adaptive linear filter of the last deltas whose
// three weights move towards whichever would have given the smallest error.
bool Audio(uint8_t* data, uint32_t length, uint32_t channels) {
  if (length > kFilterMemory / 2 || channels == 0) return false;
  const uint8_t* src = data;
  uint8_t* dst = data + length;
  for (uint32_t c = 0; c < channels; ++c) {
    // Each channel starts with its sample, its deltas and all three weights at zero.
    int prevByte = 0, prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    uint32_t count = 0;
    for (uint32_t i = c; i < length; i += channels, ++count) {
      d3 = d2;
      // d1 becomes the newest delta, d2 the change between the last two deltas, and d3 the
      // previous d2.
      d2 = prevDelta - d1;
      d1 = prevDelta;
      int predicted = 8 * prevByte + k1 * d1 + k2 * d2 + k3 * d3;
      // The weights are in eighths. Example: prevByte 100 with all weights zero predicts 800 >> 3
      // = 100.
      predicted = (predicted >> 3) & 0xff;
      const uint32_t cur = *src++;
      predicted = uint8_t(predicted - cur);
      dst[i] = uint8_t(predicted);
      // The change is read as a signed byte, so a fall from 5 to 3 gives -2, not 254.
      prevDelta = int8_t(uint8_t(predicted - prevByte));
      prevByte = predicted;
      const int d = int(int8_t(uint8_t(cur))) * 8;
      // dif[0] sums the scaled error with the weights unchanged. dif[2j-1] and dif[2j] sum the
      // error the j-th weight would have given if lowered or raised by one.
      dif[0] += uint32_t(std::abs(d));
      dif[1] += uint32_t(std::abs(d - d1));
      dif[2] += uint32_t(std::abs(d + d1));
      dif[3] += uint32_t(std::abs(d - d2));
      dif[4] += uint32_t(std::abs(d + d2));
      dif[5] += uint32_t(std::abs(d - d3));
      dif[6] += uint32_t(std::abs(d + d3));
      // Every 32 samples, starting with the first, the smallest sum chooses one weight step, and
      // all seven sums restart from zero.
      if ((count & 0x1f) == 0) {
        uint32_t best = dif[0];
        int bestIndex = 0;
        dif[0] = 0;
        for (int j = 1; j < 7; ++j) {
          // Only a strictly smaller sum replaces best, so on a tie the lower index wins. This
          // includes dif[0], which keeps the weights unchanged.
          if (dif[j] < best) {
            best = dif[j];
            bestIndex = j;
          }
          dif[j] = 0;
        }
        switch (bestIndex) {
          case 1:
            // Each weight stays within -17..16: it steps down only from -16 or above, and up only
            // from below 16.
            if (k1 >= -16) --k1;
            break;
          case 2:
            if (k1 < 16) ++k1;
            break;
          case 3:
            if (k2 >= -16) --k2;
            break;
          case 4:
            if (k2 < 16) ++k2;
            break;
          case 5:
            if (k3 >= -16) --k3;
            break;
          case 6:
            if (k3 < 16) ++k3;
            break;
          default:
            break;
        }
      }
    }
  }
  return true;
}

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  // The input and output inversions let a previous result be passed as crc to continue over the
  // next chunk.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

FilterKind IdentifyFilterProgram(const uint8_t* code, size_t size) {
  struct Known {
    size_t size;
    uint32_t crc;
    FilterKind kind;
  };
  // A program is accepted only when its exact length and its CRC32 both match an entry.
  static const Known kKnown[] = {
      {53, 0xad576887u, FilterKind::E8},       {57, 0x3cd7e57eu, FilterKind::E8E9},
      {120, 0x3769893fu, FilterKind::Itanium}, {29, 0x0e06077du, FilterKind::Delta},
      {149, 0x1c2c5dc8u, FilterKind::Rgb},     {216, 0xbc85e701u, FilterKind::Audio},
  };
  if (size == 0) return FilterKind::Unknown;
  uint8_t x = 0;
  // The first byte must equal the XOR of all the others. The CRC is then taken over the whole
  // program, check byte included.
  for (size_t i = 1; i < size; ++i) x ^= code[i];
  if (x != code[0]) return FilterKind::Unknown;
  const uint32_t crc = Crc32(code, size);
  for (const Known& k : kKnown) {
    if (k.size == size && k.crc == crc) return k.kind;
  }
  return FilterKind::Unknown;
}

bool RunFilter(FilterKind kind, const FilterParams& params, uint8_t* data, uint32_t length, uint8_t** out) {
  // This is the bound for the in-place filters. Delta, Rgb and Audio write to data + length and
  // check the half-size limit themselves.
  if (length > kFilterMemory) return false;
  *out = data;
  switch (kind) {
    case FilterKind::E8:
    case FilterKind::E8E9:
      X86(data, length, params.fileOffset, kind == FilterKind::E8E9);
      return true;
    case FilterKind::Itanium:
      Itanium(data, length, params.fileOffset);
      return true;
    case FilterKind::Delta:
      *out = data + length;
      // *out is set before the filter runs, so it points past the input even when the result is
      // false.
      return Delta(data, length, params.regs[0]);
    case FilterKind::Rgb:
      *out = data + length;
      return Rgb(data, length, params.regs[0], params.regs[1]);
    case FilterKind::Audio:
      *out = data + length;
      return Audio(data, length, params.regs[0]);
    // Unknown, like any kind not listed, ends in false.
    case FilterKind::Unknown:
      break;
  }
  return false;
}

}  // namespace rar
