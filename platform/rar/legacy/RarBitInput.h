// Archive library layer: the MSB-first bit reader the RAR 1.5-4.x decoders share.
// It buffers an entry's packed bytes from a PackedSource and pads the end with zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "RarUnpack.h"

namespace rar {

class BitInput {
 public:
  // Bytes a decoder may consume between two calls of NeedFill()/Fill() without running off
  // the buffer: the longest LZ command is far below this.
  static constexpr size_t kMargin = 64;

  void Start(PackedSource* src) {
    // Taken at the first entry, not with the decoder: an archive of stored entries never needs it.
    if (buf_.empty()) buf_.resize(kChunk + kPad);
    src_ = src;
    bitPos_ = 0;
    end_ = 0;
    eof_ = false;
    readError_ = false;
    limit_ = 0;
    Fill();
  }

  // Cheap check for the decoding loops: true when Fill() should be called.
  bool NeedFill() const { return bitPos_ >= limit_; }

  // Moves the unread bytes to the front and tops the buffer up from the source.
  void Fill() {
    if (!eof_) {
      size_t pos = bitPos_ >> 3;
      if (pos > end_) pos = end_;
      const size_t keep = end_ - pos;
      if (pos > 0 && keep > 0) std::memmove(buf_.data(), buf_.data() + pos, keep);
      bitPos_ -= pos * 8;
      end_ = keep;
      while (end_ < kChunk) {
        const ptrdiff_t n = src_->Read(buf_.data() + end_, kChunk - end_);
        if (n < 0) {
          readError_ = true;
          eof_ = true;
          break;
        }
        if (n == 0) {
          eof_ = true;
          break;
        }
        end_ += static_cast<size_t>(n);
      }
      std::memset(buf_.data() + end_, 0, kPad);
    }
    limit_ = eof_ ? end_ * 8 : (end_ - kMargin) * 8;
  }

  // True once every packed bit has been consumed (or more: past the end the reader yields zeros).
  bool Exhausted() const { return eof_ && bitPos_ >= end_ * 8; }
  // True when the decoder read further than a small overrun past the end: the data was truncated.
  bool Overrun() const { return eof_ && bitPos_ > (end_ + 4) * 8; }
  bool ReadError() const { return readError_; }

  // Next 16 bits, MSB first, without consuming them.
  uint32_t Peek16() const {
    const uint8_t* p = buf_.data() + (bitPos_ >> 3);
    const uint32_t v = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    return (v >> (8 - (bitPos_ & 7))) & 0xffff;
  }
  void Skip(unsigned n) { bitPos_ += n; }
  // Reads n bits, 1..16.
  uint32_t Bits(unsigned n) {
    const uint32_t v = Peek16() >> (16 - n);
    bitPos_ += n;
    return v;
  }
  void AlignByte() { bitPos_ = (bitPos_ + 7) & ~size_t(7); }

  // Byte-aligned reading for the PPM range decoder; -1 past the end of the packed data.
  int ReadByte() {
    if ((bitPos_ >> 3) >= end_) {
      Fill();
      if ((bitPos_ >> 3) >= end_) return -1;
    }
    const int b = buf_[bitPos_ >> 3];
    bitPos_ += 8;
    return b;
  }

  // Bytes left in this entry's packed data (at least minWanted are buffered when available).
  size_t BytesLeft(size_t minWanted) {
    if ((bitPos_ >> 3) + minWanted > end_) Fill();
    const size_t pos = (bitPos_ + 7) >> 3;
    return pos >= end_ ? 0 : end_ - pos;
  }

 private:
  // Small enough for the allocator's pools: a buffer per decoder costs no mapping of its own.
  static constexpr size_t kChunk = 64 * 1024;
  static constexpr size_t kPad = kMargin + 16;

  std::vector<uint8_t> buf_;
  PackedSource* src_ = nullptr;
  size_t bitPos_ = 0;
  size_t end_ = 0;
  size_t limit_ = 0;
  bool eof_ = false;
  bool readError_ = false;
};

}  // namespace rar
