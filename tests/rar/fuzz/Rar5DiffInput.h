// How the RAR 5 differential fuzz target frames its input, shared with the unit test that replays
// its findings: byte 0 picks the dictionary (up to 64 MiB, libarchive's limit), bytes 1-3 give the
// declared size (big-endian), bytes 4-7 the CRC-32 of the entry's data; the rest is packed data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RarDecoder.h"

namespace fuzz {

constexpr size_t kRar5DiffHeader = 8;

// The request an input of at least kRar5DiffHeader bytes describes.
inline rar::DecodeRequest Rar5DiffRequest(const uint8_t* data, size_t size) {
  rar::DecodeRequest r;
  r.format = rar::Format::Rar5;
  r.unpackVersion = 50;
  r.method = 3;
  r.dictionarySize = (uint64_t{128} << 10) << (data[0] % 10);
  r.unpackedSize = (uint64_t(data[1]) << 16) | (uint64_t(data[2]) << 8) | data[3];
  r.hasCrc = true;
  r.crc = uint32_t(data[4]) | (uint32_t(data[5]) << 8) | (uint32_t(data[6]) << 16) | (uint32_t(data[7]) << 24);
  r.packedSize = size - kRar5DiffHeader;
  return r;
}

}  // namespace fuzz
