// Archive library layer, container reader (private): bounded little-endian reading of header
// fields, entry names and times, shared by the RAR 4 and RAR 5 header readers.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace rar {

static_assert(std::endian::native == std::endian::little, "the header readers assume little endian");

// Reads fields from a header; every read past the end yields 0 and clears ok.
class Bytes {
 public:
  Bytes(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  size_t pos() const { return i_; }
  size_t left() const { return n_ - i_; }
  void Seek(size_t i) {
    if (i > n_) ok_ = false;
    i_ = std::min(i, n_);
  }
  const uint8_t* Take(size_t k) {
    if (k > left()) {
      ok_ = false;
      i_ = n_;
      return nullptr;
    }
    const uint8_t* r = p_ + i_;
    i_ += k;
    return r;
  }
  uint8_t U8() {
    const uint8_t* q = Take(1);
    return q ? q[0] : 0;
  }
  uint16_t U16() {
    const uint8_t* q = Take(2);
    return q ? static_cast<uint16_t>(q[0] | (q[1] << 8)) : 0;
  }
  uint32_t U32() {
    const uint8_t* q = Take(4);
    uint32_t v = 0;
    if (q) std::memcpy(&v, q, 4);
    return v;
  }
  uint64_t U64() {
    const uint8_t* q = Take(8);
    uint64_t v = 0;
    if (q) std::memcpy(&v, q, 8);
    return v;
  }
  // RAR 5 variable-length integer: 7 bits per byte, low bits first, high bit continues.
  uint64_t VInt() {
    uint64_t v = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      const uint8_t* q = Take(1);
      if (!q) return 0;
      if (shift < 64) v |= static_cast<uint64_t>(q[0] & 0x7F) << shift;
      if (!(q[0] & 0x80)) return v;
    }
    ok_ = false;
    return 0;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t i_ = 0;
  bool ok_ = true;
};

inline uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A RAR 1.5-4.x name field (8-bit, UTF-8, or 8-bit with the compact UTF-16 form) as UTF-8 with
// '/' between components.
std::string DecodeRar4Name(const uint8_t* p, size_t n, bool unicode);
// MS-DOS date and time (local time) to and from Unix time.
int64_t DosToUnix(uint32_t dos);
uint32_t UnixToDos(int64_t t);
// Windows FILETIME (100 ns steps since 1601) to Unix seconds and nanoseconds.
void FileTimeToUnix(uint64_t ft, int64_t& sec, uint32_t& nsec);
// True for name.partN.rar (any letter case).
bool HasPartNumber(const std::string& path);

}  // namespace rar
