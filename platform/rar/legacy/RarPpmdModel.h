// Archive library layer: the PPMd variant H model behind PpmdDecoder (memory arena, allocator,
// statistics, range decoder state), shared with the test encoder that builds PPM streams.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "RarPpmd.h"

namespace Os {
class PageMemory;
}

namespace rar::ppmd {

static_assert(std::endian::native == std::endian::little, "the model memory layout assumes little-endian loads");

constexpr uint32_t kPeriodBits = 7;
constexpr int kIndexCount = 38;
constexpr uint32_t kUnit = 12;  // the encoder's 32-bit unit: a context, or two states
constexpr uint32_t kStateSize = 6;
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;

// Secondary escape estimation cell: an adaptive escape frequency for one class of contexts.
struct See {
  uint16_t summ;
  uint8_t shift;
  uint8_t count;

  uint32_t Mean() {
    const uint32_t r = summ >> shift;
    summ = static_cast<uint16_t>(summ - r);
    return r + (r == 0);
  }
  void Update() {
    if (shift < kPeriodBits && --count == 0) {
      summ = static_cast<uint16_t>(summ + summ);
      count = static_cast<uint8_t>(3 << shift++);
    }
  }
};

struct StateCopy {
  uint8_t symbol;
  uint8_t freq;
  uint32_t successor;
};

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store16(uint8_t* p, uint32_t v) {
  const uint16_t x = static_cast<uint16_t>(v);
  std::memcpy(p, &x, 2);
}
inline void Store32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}

// Model memory is one arena addressed by 32-bit offsets, laid out in the encoder's 12-byte units:
//   context: numStats u16 @0, summFreq u16 @2, stats u32 @4, suffix u32 @8;
//            a context with one symbol keeps that state inline at @2 (symbol, freq, successor);
//   state:   symbol u8 @0, freq u8 @1, successor u32 @2 (6 bytes, two per unit);
//   free block: stamp u16 @0, units u16 @2, next u32 @4, prev u32 @8.
// The text area (raw successor bytes) grows up from the bottom; units come from above it.
// Whether an allocation succeeds decides when the model restarts, and that must happen at the
// same symbol as in the encoder, so the allocator reproduces the encoder's free-list policy.
struct Model {
  Model();
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // In whole pages from the system: a model of hundreds of megabytes costs only the pages its
  // symbols reach, and the heap never holds (or zeroes, or poisons) it.
  std::unique_ptr<Os::PageMemory> arena;
  uint8_t* m = nullptr;
  uint32_t memSize = 0;
  uint32_t heapEnd = 0;  // one past the last unit; a non-free sentinel unit lives there

  // Allocator.
  uint32_t text = 0;
  uint32_t unitsStart = 0;
  uint32_t loUnit = 0;
  uint32_t hiUnit = 0;
  uint32_t freeList[kIndexCount] = {};
  uint32_t glueCount = 0;

  // Model.
  uint32_t minCtx = 0;
  uint32_t maxCtx = 0;
  uint32_t found = 0;  // state of the last decoded symbol; 0 after an escape
  int orderFall = 0;
  uint32_t initEsc = 0;
  uint32_t prevSuccess = 0;
  int maxOrder = 0;
  uint32_t hiBitsFlag = 0;
  int32_t runLength = 0;
  int32_t initRl = 0;
  uint32_t numMasked = 0;
  uint8_t maskGen = 1;
  uint8_t mask[256] = {};
  See see[25][16] = {};
  See dummySee = {};
  uint16_t binSumm[128][64] = {};

  // Range decoder.
  uint32_t low = 0;
  uint32_t code = 0;
  uint32_t range = 0;
  uint32_t overrun = 0;  // bytes asked for past the end of input

  bool haveModel = false;
  bool failed = false;
  bool coderReady = false;

  // --- field access ---
  uint32_t NumStats(uint32_t c) const { return Load16(m + c); }
  void SetNumStats(uint32_t c, uint32_t v) { Store16(m + c, v); }
  uint32_t SummFreq(uint32_t c) const { return Load16(m + c + 2); }
  void SetSummFreq(uint32_t c, uint32_t v) { Store16(m + c + 2, v); }
  uint32_t Stats(uint32_t c) const { return Load32(m + c + 4); }
  void SetStats(uint32_t c, uint32_t v) { Store32(m + c + 4, v); }
  uint32_t Suffix(uint32_t c) const { return Load32(m + c + 8); }
  void SetSuffix(uint32_t c, uint32_t v) { Store32(m + c + 8, v); }
  static uint32_t OneState(uint32_t c) { return c + 2; }
  uint32_t Successor(uint32_t s) const { return Load32(m + s + 2); }
  void SetSuccessor(uint32_t s, uint32_t v) { Store32(m + s + 2, v); }
  StateCopy Read(uint32_t s) const { return {m[s], m[s + 1], Load32(m + s + 2)}; }
  void Write(uint32_t s, const StateCopy& v) {
    m[s] = v.symbol;
    m[s + 1] = v.freq;
    Store32(m + s + 2, v.successor);
  }
  bool IsContext(uint32_t c) const { return c >= unitsStart && c + kUnit <= heapEnd; }

  // --- allocator ---
  void InsertNode(uint32_t p, int idx);
  uint32_t RemoveNode(int idx);
  void SplitBlock(uint32_t p, int oldIdx, int newIdx);
  void GlueFreeBlocks();
  uint32_t AllocUnitsRare(int idx);
  uint32_t AllocUnits(uint32_t nu);
  uint32_t AllocContext();
  uint32_t ExpandUnits(uint32_t old, uint32_t oldNu);
  uint32_t ShrinkUnits(uint32_t old, uint32_t oldNu, uint32_t newNu);

  // --- model ---
  void RestartModel();
  bool DecodeFirst(uint32_t ctx, uint32_t* lo, uint32_t* hi);
  void DecodeBinary(uint32_t ctx, uint32_t* lo, uint32_t* hi);
  bool DecodeMasked(uint32_t ctx, uint32_t* lo, uint32_t* hi);
  bool SeeCellIndex(uint32_t ctx, uint32_t unmasked, uint32_t* row, uint32_t* col) const;
  void Rescale(uint32_t ctx);
  bool UpdateModel();
  bool CreateSuccessors(bool skip, uint32_t p1, uint32_t* out);
  uint32_t FindSymbol(uint32_t ctx, uint32_t symbol) const;
  void NextMaskGeneration() {
    if (++maskGen == 0) {
      std::memset(mask, 0, sizeof mask);
      maskGen = 1;
    }
  }

  // --- range decoder ---
  uint32_t NextByte(ByteInput& in) {
    const int b = in.GetByte();
    if (b < 0) {
      ++overrun;
      return 0;
    }
    return static_cast<uint32_t>(b);
  }
  void Normalize(ByteInput& in) {
    for (;;) {
      if ((low ^ (low + range)) >= kTop) {
        if (range >= kBot) return;
        // Carry-less coding: shrink the range so it no longer straddles a byte boundary.
        range = (0u - low) & (kBot - 1);
      }
      code = (code << 8) | NextByte(in);
      range <<= 8;
      low <<= 8;
    }
  }
  int Fail() {
    failed = true;
    return -1;
  }
  int Decode(ByteInput& in);
  // After an escape: moves to the next shorter context that still has unmasked symbols.
  bool EscapeToSuffix();
  // After a symbol: follows its successor or updates the model with it.
  bool Advance();

  // Allocates the arena (reused when the size is unchanged) and builds a fresh model.
  bool Init(int order, size_t memoryBytes);
  bool StartCoder(ByteInput& in);
  // The escape frequency plus the unmasked frequencies a masked context would code with,
  // without adapting anything: what an encoder needs before coding in that context.
  uint32_t MaskedScale(uint32_t ctx) const;
};

}  // namespace rar::ppmd
