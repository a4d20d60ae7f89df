// Test support: byte surgery on archives made with the project's writer, for hostile headers
// that no writer makes: a block's data size or type changed, the header's checksum made good again.
#pragma once

#include <cstdint>
#include <string>

#include "RarContainer.h"

namespace hostile {

inline uint64_t GetVInt(const std::string& d, size_t& at) {
  uint64_t v = 0;
  for (int shift = 0; at < d.size() && shift < 64; shift += 7) {
    const auto b = static_cast<unsigned char>(d[at++]);
    v |= uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
  }
  return v;
}

inline void PutVInt(std::string& d, uint64_t v) {
  while (v >= 0x80) {
    d += static_cast<char>(v | 0x80);
    v >>= 7;
  }
  d += static_cast<char>(v);
}

inline void Put32(std::string& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

inline uint16_t Get16(const std::string& d, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(d[at]) | (static_cast<unsigned char>(d[at + 1]) << 8));
}

inline uint32_t Get32(const std::string& d, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(d[at + static_cast<size_t>(i)]);
  return v;
}

// One RAR 5 block: where its header starts and ends, its type, flags and data size.
struct Block5 {
  size_t at = 0, end = 0;
  uint64_t type = 0, flags = 0, dataSize = 0;
};

// The n-th block after the signature (0 is the main header); at == end when there is none.
inline Block5 FindBlock5(const std::string& d, int n) {
  size_t at = 8;
  for (int i = 0; at + 7 <= d.size(); ++i) {
    size_t p = at + 4;
    const uint64_t size = GetVInt(d, p);
    Block5 b;
    b.at = at;
    b.end = p + size;
    b.type = GetVInt(d, p);
    b.flags = GetVInt(d, p);
    if (b.flags & 1) GetVInt(d, p);
    if (b.flags & 2) b.dataSize = GetVInt(d, p);
    if (i == n) return b;
    at = b.end + b.dataSize;
  }
  return Block5{};
}

// Rebuilds the n-th RAR 5 block's header with another type and a data size (which also sets the
// data flag); the bytes behind the header stay as they are.
inline bool Rewrite5(std::string& d, int n, uint64_t type, uint64_t dataSize) {
  const Block5 b = FindBlock5(d, n);
  if (b.at == b.end) return false;
  size_t p = b.at + 4;
  GetVInt(d, p);
  GetVInt(d, p);  // type
  GetVInt(d, p);  // flags
  std::string header;
  PutVInt(header, type);
  PutVInt(header, b.flags | 2);
  if (b.flags & 1) PutVInt(header, GetVInt(d, p));
  if (b.flags & 2) GetVInt(d, p);
  PutVInt(header, dataSize);
  header += d.substr(p, b.end - p);
  std::string block;
  PutVInt(block, header.size());
  block += header;
  std::string crc(4, '\0');
  Put32(crc, 0, rar::Crc32(0, block.data(), block.size()));
  d = d.substr(0, b.at) + crc + block + d.substr(b.end);
  return true;
}

// Gives the n-th RAR 5 block a data size that brings the next block's position round to the
// block's own start: 2^64 minus the header's length.
inline bool WrapDataSize5(std::string& d, int n, uint64_t type = 0) {
  const Block5 b = FindBlock5(d, n);
  if (b.at == b.end) return false;
  if (!type) type = b.type;
  // The header's length depends on the size written into it; two rounds settle it.
  uint64_t length = b.end - b.at;
  for (int round = 0; round < 3; ++round) {
    std::string trial = d;
    if (!Rewrite5(trial, n, type, 0 - length)) return false;
    const Block5 t = FindBlock5(trial, n);
    if (t.end - t.at == length) {
      d = trial;
      return true;
    }
    length = t.end - t.at;
  }
  return false;
}

// The n-th RAR 4 block after the signature (0 is the main header): its start, or npos.
inline size_t FindBlock4(const std::string& d, int n) {
  size_t at = 7;
  for (int i = 0; at + 7 <= d.size(); ++i) {
    if (i == n) return at;
    const uint16_t flags = Get16(d, at + 3);
    uint64_t dataSize = (flags & 0x8000) ? Get32(d, at + 7) : 0;
    if ((d[at + 2] == 0x74 || d[at + 2] == 0x7A) && (flags & 0x0100)) dataSize |= uint64_t(Get32(d, at + 32)) << 32;
    at += Get16(d, at + 5) + dataSize;
  }
  return std::string::npos;
}

// Gives the n-th RAR 4 block (a file or service header) a 64-bit packed size of 2^64 minus the header's
// length, so the next block's position comes round to the block's own start.
inline bool WrapDataSize4(std::string& d, int n) {
  const size_t at = FindBlock4(d, n);
  if (at == std::string::npos || (d[at + 2] != 0x74 && d[at + 2] != 0x7A)) return false;
  uint16_t flags = Get16(d, at + 3);
  std::string header = d.substr(at, Get16(d, at + 5));
  if (!(flags & 0x0100)) {
    header.insert(32, std::string(8, '\0'));  // the high halves of both sizes
    flags |= 0x0100;
  }
  flags |= 0x8000;
  header[3] = static_cast<char>(flags);
  header[4] = static_cast<char>(flags >> 8);
  const uint16_t size = static_cast<uint16_t>(header.size());
  header[5] = static_cast<char>(size);
  header[6] = static_cast<char>(size >> 8);
  const uint64_t wrap = 0 - uint64_t(size);
  Put32(header, 7, static_cast<uint32_t>(wrap));
  Put32(header, 32, static_cast<uint32_t>(wrap >> 32));
  const uint16_t crc = static_cast<uint16_t>(rar::Crc32(0, header.data() + 2, header.size() - 2));
  header[0] = static_cast<char>(crc);
  header[1] = static_cast<char>(crc >> 8);
  d = d.substr(0, at) + header + d.substr(at + Get16(d, at + 5));
  return true;
}

}  // namespace hostile
