// Archive library layer, checksums: the CRC-32 of both RAR formats and the BLAKE2sp of RAR 5.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rar {

// CRC-32 as RAR uses it (the common reflected 0xEDB88320 polynomial). Start with crc = 0.
uint32_t Crc32(uint32_t crc, const void* data, size_t size);

// BLAKE2sp, the tree form of BLAKE2s (eight leaves fed 64-byte blocks in turn, one root) that
// RAR 5 archives may store instead of a CRC-32.
class Blake2sp {
 public:
  Blake2sp();
  void Update(const void* data, size_t size);
  std::array<uint8_t, 32> Final();

 private:
  struct Node {
    uint32_t h[8];
    uint64_t t = 0;
    uint8_t buf[64];
    size_t fill = 0;
    bool lastNode = false;
    void Init(uint32_t nodeOffset, uint32_t nodeDepth, bool last);
    void Update(const uint8_t* p, size_t n);
    void Final(uint8_t out[32]);
    void Compress(bool lastBlock);
  };
  Node leaves_[8];
  Node root_;
  uint64_t total_ = 0;
};

}  // namespace rar
