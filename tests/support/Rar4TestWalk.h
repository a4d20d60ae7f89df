// Test support: a minimal walker over the blocks of a RAR 1.5-4.x archive that finds each
// entry's packed data and the header facts a decoder needs; it reads no compressed data itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RarUnpack.h"

namespace rartest {

struct Rar4Entry {
  std::string name;
  bool comment = false;  // an archive or file comment rather than a file
  bool directory = false;
  bool encrypted = false;
  bool solid = false;  // continues the previous entry's decoder state
  bool split = false;  // continued from or in another volume
  int version = 0;     // unpack version
  int method = 0;      // 0x30 stored ... 0x35 best
  size_t window = 0;
  uint64_t packed_offset = 0;
  uint64_t packed_size = 0;
  uint64_t unpackedSize = 0;
  uint32_t crc = 0;
  bool crc16 = false;  // old comments keep only the low 16 bits of the CRC32
};

struct Rar4Archive {
  bool ok = false;
  std::string error;
  bool solid = false;
  bool encrypted_headers = false;
  std::vector<uint8_t> bytes;
  std::vector<Rar4Entry> entries;
};

Rar4Archive WalkRar4(const std::string& path);

// A PackedSource over a byte range, handed out in pieces of the given size to exercise refills.
class MemorySource : public rar::PackedSource {
 public:
  MemorySource(const uint8_t* data, size_t size, size_t piece = 1 << 20) : data_(data), size_(size), piece_(piece) {}
  ptrdiff_t Read(uint8_t* buf, size_t n) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t piece_;
  size_t pos_ = 0;
};

uint32_t Crc32(const uint8_t* data, size_t size);

}  // namespace rartest
