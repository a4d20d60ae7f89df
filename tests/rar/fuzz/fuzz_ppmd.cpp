// Fuzz target: the PPMd variant H decoder alone on arbitrary coded bytes. The first byte picks the
// order, the second a small model memory (so the allocator glues blocks and the model restarts
// early), the third how often the coder is restarted on the same model; the rest is coded data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "RarPpmd.h"

namespace {

class Input final : public rar::ByteInput {
 public:
  Input(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  int GetByte() override {
    if (pos_ < n_) return p_[pos_++];
    ++past_end_;
    return -1;
  }
  size_t past_end_ = 0;

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

// The likeliest symbol still costs about 0.003 bits, so n bytes code fewer than 3000 * (n + 4)
// symbols: a decoder that goes past this on bounded input is stuck. Inputs are cut to keep the
// worst case (all zeros, every symbol the likeliest) quick.
constexpr size_t kMaxCoded = 4096;
constexpr uint64_t kSymbolsPerByte = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int order = 2 + data[0] % 63;
  const size_t memory = size_t{4096} << (data[1] % 8);
  const int segments = 1 + data[2] % 4;
  const size_t coded = size - 3 < kMaxCoded ? size - 3 : kMaxCoded;
  Input in(data + 3, coded);
  rar::PpmdDecoder ppm;
  if (!ppm.Restart(order, memory)) std::abort();
  const uint64_t limit = (coded + 8) * kSymbolsPerByte;
  uint64_t symbols = 0;
  for (int s = 0; s < segments; ++s) {
    // A block that keeps the model restarts only the coder; every segment but the last stops
    // early so the next one finds input left.
    if (!ppm.StartDecoding(in)) break;
    const bool last = s + 1 == segments;
    const uint64_t stop = last ? limit + 1 : symbols + coded * 8 / segments;
    while (symbols < stop && ppm.DecodeChar(in) >= 0) ++symbols;
    if (symbols > limit) {
      std::fprintf(stderr, "decoder did not stop: %llu symbols from %zu bytes\n",
                   static_cast<unsigned long long>(symbols), coded);
      std::abort();
    }
  }
  if (in.past_end_ > 8 * static_cast<size_t>(segments)) {
    std::fprintf(stderr, "read %zu bytes past the end\n", in.past_end_);
    std::abort();
  }
  return 0;
}
