// What the decoder fuzz targets share: a failure that libFuzzer records with its input, and packed
// data handed out from memory in pieces of a chosen size, so that every read boundary is tried.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "RarUnpack.h"

namespace fuzz {

[[noreturn]] inline void Fail(const char* what, uint64_t a, uint64_t b) {
  std::fprintf(stderr, "%s (%llu, %llu)\n", what, static_cast<unsigned long long>(a),
               static_cast<unsigned long long>(b));
  std::abort();
}

class ChunkedSource final : public rar::PackedSource {
 public:
  ChunkedSource(const uint8_t* p, size_t n, size_t step = SIZE_MAX) : p_(p), n_(n), step_(step) {}
  ptrdiff_t Read(uint8_t* buf, size_t n) override {
    const size_t k = std::min({n, n_ - pos_, step_});
    std::copy(p_ + pos_, p_ + pos_ + k, buf);
    pos_ += k;
    return static_cast<ptrdiff_t>(k);
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  size_t step_;
};

}  // namespace fuzz
