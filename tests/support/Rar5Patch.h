// Test support: header patches of RAR 5 archives (the dictionary size of every compressed entry),
// with each patched header's CRC-32 made right again. The packed data is left as it is, so a
// patched copy decodes to the same bytes; only what a reader makes of the header changes.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RarContainer.h"

namespace rartest {

struct VIntAt {
  uint64_t value = 0;
  size_t pos = 0;
  size_t len = 0;
};

inline bool ReadVInt(const std::vector<uint8_t>& b, size_t& pos, size_t end, VIntAt& v) {
  v = {};
  v.pos = pos;
  for (unsigned shift = 0; pos < end && shift < 64; shift += 7) {
    const uint8_t c = b[pos++];
    v.value |= uint64_t(c & 0x7F) << shift;
    if (!(c & 0x80)) {
      v.len = pos - v.pos;
      return true;
    }
  }
  return false;
}

// Writes value into the len bytes a number took before (continuation bits on all but the last).
inline bool WriteVIntInPlace(std::vector<uint8_t>& b, const VIntAt& at, uint64_t value) {
  for (size_t i = 0; i < at.len; ++i) {
    uint8_t c = value & 0x7F;
    value >>= 7;
    if (i + 1 < at.len) c |= 0x80;
    b[at.pos + i] = c;
  }
  return value == 0;
}

// Sets the dictionary field (128 KiB << log2) of every compressed file header of a RAR 5 archive
// held in memory. Returns the number of headers patched, or -1 when the archive cannot be walked.
inline int PatchRar5Dictionary(std::vector<uint8_t>& b, unsigned log2) {
  static const uint8_t kSig[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
  size_t pos = 0;
  while (pos + 8 <= b.size() && std::memcmp(b.data() + pos, kSig, 8) != 0) ++pos;
  if (pos + 8 > b.size()) return -1;
  pos += 8;
  int patched = 0;
  while (pos + 5 < b.size()) {
    const size_t crcPos = pos;
    size_t p = pos + 4;
    VIntAt size, type, flags, extra, data;
    if (!ReadVInt(b, p, b.size(), size)) return -1;
    const size_t start = p;
    const size_t end = start + size.value;
    if (size.value == 0 || end > b.size()) return -1;
    if (!ReadVInt(b, p, end, type) || !ReadVInt(b, p, end, flags)) return -1;
    if (flags.value & 1 && !ReadVInt(b, p, end, extra)) return -1;
    uint64_t dataSize = 0;
    if (flags.value & 2) {
      if (!ReadVInt(b, p, end, data)) return -1;
      dataSize = data.value;
    }
    if (type.value == 4) return -1;  // encrypted headers
    if (type.value == 2) {
      VIntAt fileFlags, unpacked, attributes, ci;
      if (!ReadVInt(b, p, end, fileFlags) || !ReadVInt(b, p, end, unpacked) || !ReadVInt(b, p, end, attributes))
        return -1;
      if (fileFlags.value & 2) p += 4;
      if (fileFlags.value & 4) p += 4;
      if (!ReadVInt(b, p, end, ci)) return -1;
      if (((ci.value >> 7) & 7) != 0 && !(fileFlags.value & 1)) {
        const uint64_t v = (ci.value & ~uint64_t{0x3C00}) | (uint64_t(log2 & 15) << 10);
        if (!WriteVIntInPlace(b, ci, v)) return -1;
        const uint32_t crc = rar::Crc32(0, b.data() + crcPos + 4, end - (crcPos + 4));
        for (int i = 0; i < 4; ++i) b[crcPos + i] = static_cast<uint8_t>(crc >> (8 * i));
        ++patched;
      }
    }
    if (type.value == 5) break;
    pos = end + dataSize;
  }
  return patched;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}

}  // namespace rartest
