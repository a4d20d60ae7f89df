// Archive library layer: the standard filters of RAR 2.9-4.x compression, run as native code.
// The format ships each filter as a program for its virtual machine; only the programs RAR
// itself emits are recognised (by length and CRC32), anything else is refused.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rar {

enum class FilterKind { Unknown, E8, E8E9, Itanium, Delta, Rgb, Audio };

// Identifies a filter program from its bytecode (first byte is an XOR check of the others).
FilterKind IdentifyFilterProgram(const uint8_t* code, size_t size);

// Size of the filter machine's memory: no filter block may be longer.
constexpr uint32_t kFilterMemory = 0x40000;

// Parameters the stream hands a filter in its initial registers.
struct FilterParams {
  uint32_t regs[7] = {};     // r0..r6 as set by the stream; r4 is the block length
  uint32_t fileOffset = 0;  // position of the block in the entry's output
};

// Runs a filter over data[0, length) in a buffer of at least 2*length bytes. On success
// *out points at the filtered bytes (inside data) and the result is true; false means the
// parameters are impossible for this filter (damaged data).
bool RunFilter(FilterKind kind, const FilterParams& params, uint8_t* data, uint32_t length, uint8_t** out);

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace rar
