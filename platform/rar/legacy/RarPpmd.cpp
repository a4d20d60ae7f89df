// Archive library layer: PPMd variant H (order-n context model with information inheritance and
// secondary escape estimation) over a carry-less range decoder, as the PPM blocks of RAR 2.9 use it.
#include "RarPpmd.h"

#include "RarPpmdModel.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "PageMemory.h"

namespace rar::ppmd {
namespace {

// Model constants of variant H. They shape every probability, so they must match the encoder.
constexpr uint32_t kMaxFreq = 124;
constexpr uint32_t kInterval = 1u << 7;
constexpr uint32_t kBinScale = 1u << 14;
constexpr int kTotBits = 14;
constexpr uint16_t kFreeStamp = 0xFFFF;
// Init accepts model memory only between these bounds.
constexpr size_t kMaxMemory = size_t{256} << 20;
constexpr size_t kMinMemory = size_t{1} << 12;
constexpr int kMaxOrder = 255;
// Offset 0 is the null reference; the text area starts just after it.
constexpr uint32_t kOrigin = 4;

constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

struct Tables {
  uint8_t indexUnits[kIndexCount];  // block size in units of each free-list index
  uint8_t unitsIndex[128];          // smallest index holding n+1 units
  uint8_t nsToBin[256];            // binary-context column by the suffix's symbol count
  uint8_t nsToSee[256];            // SEE row by the number of unmasked symbols
  uint8_t highBit[256];             // 8 for symbols >= 0x40
};

// Free-list sizes run 1-4, then 6-12 by 2, 15-24 by 3, and 28-128 by 4. The static_asserts below
// pin index 12 at 28 and the last index at 128.
constexpr Tables MakeTables() {
  Tables t{};
  int i = 0;
  uint32_t units = 1;
  const int steps[4][2] = {{4, 1}, {4, 2}, {4, 3}, {26, 4}};
  for (const auto& group : steps) {
    for (int n = 0; n < group[0]; ++n, ++i) {
      t.indexUnits[i] = static_cast<uint8_t>(units);
      if (n + 1 < group[0]) units += group[1];
    }
    units += group[1] + 1;
  }
  for (int k = 0, idx = 0; k < 128; ++k) {
    // Each k advances the index by at most one, because the sizes never step by more than one
    // index. Example: 5 units map to index 4 (6 units), 7 units to index 5 (8 units).
    if (t.indexUnits[idx] < k + 1) ++idx;
    t.unitsIndex[k] = static_cast<uint8_t>(idx);
  }
  t.nsToBin[0] = 0;
  t.nsToBin[1] = 2;
  for (int n = 2; n < 11; ++n) t.nsToBin[n] = 4;
  for (int n = 11; n < 256; ++n) t.nsToBin[n] = 6;
  for (int n = 0; n < 3; ++n) t.nsToSee[n] = static_cast<uint8_t>(n);
  // Rows 0-2 map one-to-one. After that, row r covers r - 2 consecutive counts, so row 24 is
  // reached by 255.
  for (int n = 3, row = 3, left = 1, run = 1; n < 256; ++n) {
    t.nsToSee[n] = static_cast<uint8_t>(row);
    if (--left == 0) {
      left = ++run;
      ++row;
    }
  }
  for (int n = 0; n < 256; ++n) t.highBit[n] = n >= 0x40 ? 8 : 0;
  return t;
}

constexpr Tables kT = MakeTables();
static_assert(kT.indexUnits[kIndexCount - 1] == 128 && kT.indexUnits[12] == 28, "free-list sizes");
static_assert(kT.nsToSee[255] == 24, "SEE rows");

inline void SwapStates(uint8_t* a, uint8_t* b) {
  uint8_t tmp[kStateSize];
  std::memcpy(tmp, a, kStateSize);
  std::memcpy(a, b, kStateSize);
  std::memcpy(b, tmp, kStateSize);
}

}  // namespace

// A free block stores a stamp at offset 0, its unit count at offset 2, and the next free block at
// offset 4. It is pushed onto the head of its list. GlueFreeBlocks uses the stamp to recognise
// free neighbours.
inline void Model::InsertNode(uint32_t p, int idx) {
  Store16(m + p, kFreeStamp);
  Store16(m + p + 2, kT.indexUnits[idx]);
  Store32(m + p + 4, freeList[idx]);
  freeList[idx] = p;
}

inline uint32_t Model::RemoveNode(int idx) {
  // Callers check that the list is non-empty first.
  const uint32_t p = freeList[idx];
  freeList[idx] = Load32(m + p + 4);
  return p;
}

// Keeps the first indexUnits[newIdx] units and frees the rest as one or two blocks. Example: 10
// units split to 3 leave 7, which is not a size, so a 6-unit and a 1-unit block are freed.
inline void Model::SplitBlock(uint32_t p, int oldIdx, int newIdx) {
  uint32_t diff = kT.indexUnits[oldIdx] - kT.indexUnits[newIdx];
  p += kT.indexUnits[newIdx] * kUnit;
  int i = kT.unitsIndex[diff - 1];
  if (kT.indexUnits[i] != diff) {
    --i;
    InsertNode(p, i);
    p += kT.indexUnits[i] * kUnit;
    diff -= kT.indexUnits[i];
  }
  InsertNode(p, kT.unitsIndex[diff - 1]);
}

// Returns 0 on failure, the null offset. Requests are rounded up to a free-list size. Sources are
// tried in order: the free list, the bottom of the gap between loUnit and hiUnit, then
// AllocUnitsRare.
inline uint32_t Model::AllocUnits(uint32_t nu) {
  const int idx = kT.unitsIndex[nu - 1];
  if (freeList[idx]) return RemoveNode(idx);
  const uint32_t bytes = kT.indexUnits[idx] * kUnit;
  if (hiUnit - loUnit >= bytes) {
    const uint32_t r = loUnit;
    loUnit += bytes;
    return r;
  }
  return AllocUnitsRare(idx);
}

inline uint32_t Model::AllocContext() {
  // Contexts take single units from the top of the gap while stats blocks take units from its
  // bottom, so the two grow toward each other.
  if (hiUnit != loUnit) return hiUnit -= kUnit;
  if (freeList[0]) return RemoveNode(0);
  return AllocUnitsRare(0);
}

inline uint32_t Model::ExpandUnits(uint32_t old, uint32_t oldNu) {
  const int i0 = kT.unitsIndex[oldNu - 1];
  // If the rounded size already covers one more unit, the block stays where it is. Example: 5
  // units sit in a 6-unit block, so growing to 6 needs no move.
  if (i0 == kT.unitsIndex[oldNu]) return old;
  const uint32_t p = AllocUnits(oldNu + 1);
  // On failure 0 is returned and the old block stays allocated.
  if (p) {
    std::memmove(m + p, m + old, oldNu * kUnit);
    InsertNode(old, i0);
  }
  return p;
}

inline uint32_t Model::ShrinkUnits(uint32_t old, uint32_t oldNu, uint32_t newNu) {
  const int i0 = kT.unitsIndex[oldNu - 1];
  const int i1 = kT.unitsIndex[newNu - 1];
  // ShrinkUnits never returns 0. It moves the block to a free block of the smaller size if one
  // exists, otherwise it splits in place.
  if (i0 == i1) return old;
  if (freeList[i1]) {
    const uint32_t p = RemoveNode(i1);
    std::memmove(m + p, m + old, newNu * kUnit);
    InsertNode(old, i0);
    return p;
  }
  SplitBlock(old, i0, i1);
  return old;
}

void Model::GlueFreeBlocks() {
  // Collect every free block in one doubly-linked ring headed by the sentinel unit, the most
  // recently collected first; then merge each with the free blocks that follow it in memory.
  const uint32_t head = heapEnd;
  // A zero stamp at the gap's start stops merging at loUnit.
  if (loUnit != hiUnit) Store16(m + loUnit, 0);
  // The sentinel also gets a zero stamp, so no run merges past the top of memory. It heads the
  // ring, with next at offset 4 and prev at offset 8.
  Store16(m + head, 0);
  Store32(m + head + 4, head);
  Store32(m + head + 8, head);
  for (int i = 0; i < kIndexCount; ++i) {
    while (freeList[i]) {
      const uint32_t p = RemoveNode(i);
      const uint32_t first = Load32(m + head + 4);
      Store32(m + p + 4, first);
      Store32(m + p + 8, head);
      Store32(m + first + 8, p);
      Store32(m + head + 4, p);
      Store16(m + p, kFreeStamp);
      Store16(m + p + 2, kT.indexUnits[i]);
    }
  }
  for (uint32_t p = Load32(m + head + 4); p != head; p = Load32(m + p + 4)) {
    for (;;) {
      const uint32_t q = p + Load16(m + p + 2) * kUnit;
      if (Load16(m + q) != kFreeStamp) break;
      const uint32_t merged = Load16(m + p + 2) + Load16(m + q + 2);
      // The merged count must fit the 16-bit size field.
      if (merged >= 0x10000) break;
      const uint32_t qn = Load32(m + q + 4);
      const uint32_t qp = Load32(m + q + 8);
      // q is unlinked from the ring, and its units become part of p.
      Store32(m + qp + 4, qn);
      Store32(m + qn + 8, qp);
      Store16(m + p + 2, merged);
    }
  }
  // Cut the merged runs back into free-list sizes, in ring order.
  for (uint32_t p = Load32(m + head + 4); p != head;) {
    const uint32_t next = Load32(m + p + 4);
    uint32_t nu = Load16(m + p + 2);
    for (; nu > 128; nu -= 128, p += 128 * kUnit) InsertNode(p, kIndexCount - 1);
    int i = kT.unitsIndex[nu - 1];
    // The leftover is less than one size step, at most 3 units, and sizes 1-4 sit at indexes 0-3.
    // Example: 27 units become 24 units plus 3 units at index 2.
    if (kT.indexUnits[i] != nu) {
      --i;
      const uint32_t headUnits = kT.indexUnits[i];
      InsertNode(p + headUnits * kUnit, static_cast<int>(nu - headUnits - 1));
    }
    InsertNode(p, i);
    p = next;
  }
  // Pointing the head at itself empties the ring.
  Store32(m + head + 4, head);
}

uint32_t Model::AllocUnitsRare(int idx) {
  // Gluing runs only when glueCount is 0. It then resets to 255 and counts down once per fallback
  // to the text area.
  if (glueCount == 0) {
    glueCount = 255;
    GlueFreeBlocks();
    if (freeList[idx]) return RemoveNode(idx);
  }
  int i = idx;
  do {
    if (++i == kIndexCount) {
      // No larger free block: take the units from the top of the text area.
      --glueCount;
      const uint32_t bytes = kT.indexUnits[idx] * kUnit;
      // The units are taken by lowering unitsStart. A strict test keeps the text from reaching the
      // units area.
      if (unitsStart - text > bytes) return unitsStart -= bytes;
      return 0;
    }
  } while (!freeList[i]);
  const uint32_t r = RemoveNode(i);
  SplitBlock(r, i, idx);
  return r;
}

void Model::RestartModel() {
  std::fill(std::begin(freeList), std::end(freeList), 0u);
  text = kOrigin;
  hiUnit = kOrigin + memSize;
  // The units area is seven eighths of memory rounded down to whole units; the text area, from
  // kOrigin, gets the rest.
  unitsStart = loUnit = hiUnit - memSize / 8 / kUnit * 7 * kUnit;
  glueCount = 0;

  orderFall = maxOrder;
  // For example, order 4 starts runLength at -5.
  runLength = initRl = -std::min(maxOrder, 12) - 1;
  prevSuccess = 0;

  hiUnit -= kUnit;
  minCtx = maxCtx = hiUnit;
  SetSuffix(minCtx, 0);
  SetNumStats(minCtx, 256);
  // 256 symbols of frequency 1 sum to 256, so the escape range is 256..257.
  SetSummFreq(minCtx, 257);
  const uint32_t stats = loUnit;
  loUnit += 128 * kUnit;
  SetStats(minCtx, stats);
  found = stats;
  for (uint32_t i = 0; i < 256; ++i) Write(stats + i * kStateSize, {static_cast<uint8_t>(i), 1, 0});

  for (int i = 0; i < 128; ++i) {
    for (int k = 0; k < 8; ++k) {
      // Row i serves state frequency i+1. Column k repeats every 8 columns.
      const auto v = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
      for (int col = k; col < 64; col += 8) binSumm[i][col] = v;
    }
  }
  for (int row = 0; row < 25; ++row) {
    for (auto& cell : see[row]) {
      cell.shift = kPeriodBits - 4;
      cell.summ = static_cast<uint16_t>((5 * row + 10) << cell.shift);
      cell.count = 4;
    }
  }
  std::memset(mask, 0, sizeof mask);
  // All marks are 0 and maskGen is 1, so nothing starts masked.
  maskGen = 1;
}

uint32_t Model::FindSymbol(uint32_t ctx, uint32_t symbol) const {
  const uint32_t n = NumStats(ctx);
  // One-state contexts keep their state inline. A result of 0 means the symbol is absent.
  if (n == 1) return m[OneState(ctx)] == symbol ? OneState(ctx) : 0;
  uint32_t s = Stats(ctx);
  for (uint32_t i = 0; i < n; ++i, s += kStateSize)
    if (m[s] == symbol) return s;
  return 0;
}

bool Model::DecodeFirst(uint32_t ctx, uint32_t* lo, uint32_t* hi) {
  const uint32_t scale = SummFreq(ctx);
  const uint32_t n = NumStats(ctx);
  // A zero scale, or a range smaller than scale (which would make range 0), is treated as damage.
  if (scale == 0 || range < scale) return false;
  range /= scale;
  const uint32_t count = (code - low) / range;
  if (count >= scale) return false;
  uint32_t s = Stats(ctx);
  uint8_t* p = m + s;
  uint32_t hiCnt = p[1];
  if (count < hiCnt) {
    *lo = 0;
    *hi = hiCnt;
    // Set only when the first symbol held more than half the total. Example: 30 out of 50.
    // runLength grows only then.
    prevSuccess = 2 * hiCnt > scale;
    runLength = static_cast<int32_t>(static_cast<uint32_t>(runLength) + prevSuccess);
    hiCnt += 4;
    p[1] = static_cast<uint8_t>(hiCnt);
    SetSummFreq(ctx, scale + 4);
    found = s;
    if (hiCnt > kMaxFreq) Rescale(ctx);
    return true;
  }
  prevSuccess = 0;
  for (uint32_t i = 1; i < n; ++i) {
    p += kStateSize;
    s += kStateSize;
    hiCnt += p[1];
    if (hiCnt > count) {
      *lo = hiCnt - p[1];
      *hi = hiCnt;
      // Found a later symbol: count it and keep the list roughly sorted by frequency.
      p[1] = static_cast<uint8_t>(p[1] + 4);
      SetSummFreq(ctx, scale + 4);
      found = s;
      // A symbol is swapped only with its predecessor, so it rises one place per hit. found
      // follows it to its new slot.
      if (p[1] > p[1 - static_cast<int>(kStateSize)]) {
        SwapStates(p, p - kStateSize);
        found = s - kStateSize;
        if (p[1 - static_cast<int>(kStateSize)] > kMaxFreq) Rescale(ctx);
      }
      return true;
    }
  }
  // Escape: every symbol of this context is excluded from the lower orders.
  hiBitsFlag = kT.highBit[m[found]];
  *lo = hiCnt;
  *hi = scale;
  numMasked = n;
  found = 0;
  const uint8_t* q = m + Stats(ctx);
  // Bumping maskGen later clears every mark at once.
  for (uint32_t i = 0; i < n; ++i, q += kStateSize) mask[q[0]] = maskGen;
  return true;
}

void Model::DecodeBinary(uint32_t ctx, uint32_t* lo, uint32_t* hi) {
  uint8_t* s = m + OneState(ctx);
  hiBitsFlag = kT.highBit[m[found]];
  const uint32_t suffixStats = NumStats(Suffix(ctx));
  // The extra 0x20 is bit 31 of runLength shifted down, set while runLength is negative.
  uint16_t& bs = binSumm[s[1] - 1][prevSuccess + kT.nsToBin[suffixStats - 1] + hiBitsFlag +
                                    2 * kT.highBit[s[0]] + ((static_cast<uint32_t>(runLength) >> 26) & 0x20)];
  range >>= kTotBits;
  const uint32_t mean = (bs + (1u << (kPeriodBits - 2))) >> kPeriodBits;
  // count < bs without the division: bs * range stays below 2^32 (bs < 2^14, range < 2^18).
  if (code - low < bs * range) {
    *lo = 0;
    *hi = bs;
    found = OneState(ctx);
    // The frequency grows by one, capped at 128, the number of binSumm rows.
    s[1] = static_cast<uint8_t>(s[1] + (s[1] < 128));
    bs = static_cast<uint16_t>(bs + kInterval - mean);
    prevSuccess = 1;
    runLength = static_cast<int32_t>(static_cast<uint32_t>(runLength) + 1);
  } else {
    *lo = bs;
    *hi = kBinScale;
    bs = static_cast<uint16_t>(bs - mean);
    // initEsc is taken from the top bits of bs. UpdateModel uses it when it converts a one-state
    // context.
    initEsc = kExpEscape[bs >> 10];
    numMasked = 1;
    mask[s[0]] = maskGen;
    prevSuccess = 0;
    found = 0;
  }
}

// The SEE cell of a masked context: by how many symbols remain, whether the suffix has many more,
// whether the context's total is low, how many were masked, and the previous symbol's high bit.
bool Model::SeeCellIndex(uint32_t ctx, uint32_t unmasked, uint32_t* row, uint32_t* col) const {
  const uint32_t n = NumStats(ctx);
  const uint32_t suffix = Suffix(ctx);
  // A missing suffix context means the model is damaged.
  if (!IsContext(suffix)) return false;
  *row = kT.nsToSee[unmasked - 1];
  *col = (static_cast<int>(unmasked) < static_cast<int>(NumStats(suffix)) - static_cast<int>(n)) +
         2 * (SummFreq(ctx) < 11 * n) + 4 * (numMasked > unmasked) + hiBitsFlag;
  return true;
}

uint32_t Model::MaskedScale(uint32_t ctx) const {
  const uint32_t n = NumStats(ctx);
  // 0 when no symbol is left unmasked.
  if (n <= numMasked) return 0;
  uint32_t escFreq = 1;
  if (n != 256) {
    uint32_t row = 0;
    uint32_t col = 0;
    if (!SeeCellIndex(ctx, n - numMasked, &row, &col)) return 0;
    const uint32_t r = see[row][col].summ >> see[row][col].shift;
    escFreq = r + (r == 0);
  }
  uint32_t hiCnt = 0;
  uint32_t s = Stats(ctx);
  for (uint32_t i = 0; i < n; ++i, s += kStateSize)
    if (mask[m[s]] != maskGen) hiCnt += m[s + 1];
  return escFreq + hiCnt;
}

bool Model::DecodeMasked(uint32_t ctx, uint32_t* lo, uint32_t* hi) {
  const uint32_t n = NumStats(ctx);
  if (n <= numMasked) return false;
  const uint32_t unmasked = n - numMasked;
  See* cell;
  uint32_t escFreq;
  if (n != 256) {
    uint32_t row = 0;
    uint32_t col = 0;
    if (!SeeCellIndex(ctx, unmasked, &row, &col)) return false;
    cell = &see[row][col];
    escFreq = cell->Mean();
  } else {
    cell = &dummySee;
    escFreq = 1;
  }
  uint32_t cand[256];
  uint32_t hiCnt = 0;
  uint32_t taken = 0;
  uint32_t s = Stats(ctx);
  // Branch-free selection: which states are masked is close to random from one to the next.
  for (uint32_t i = 0; i < n && taken < unmasked; ++i, s += kStateSize) {
    const uint32_t keep = mask[m[s]] != maskGen;
    hiCnt += m[s + 1] & (0u - keep);
    cand[taken] = s;
    taken += keep;
  }
  // A mismatch means the mask marks and numMasked disagree, which is treated as damage.
  if (taken != unmasked) return false;
  const uint32_t scale = escFreq + hiCnt;
  if (range < scale) return false;
  range /= scale;
  const uint32_t count = (code - low) / range;
  if (count >= scale) return false;
  if (count < hiCnt) {
    uint32_t acc = 0;
    uint32_t k = 0;
    for (;; ++k) {
      acc += m[cand[k] + 1];
      if (acc > count) break;
    }
    const uint32_t p = cand[k];
    *lo = acc - m[p + 1];
    *hi = acc;
    cell->Update();
    found = p;
    m[p + 1] = static_cast<uint8_t>(m[p + 1] + 4);
    SetSummFreq(ctx, SummFreq(ctx) + 4);
    if (m[p + 1] > kMaxFreq) Rescale(ctx);
    // Starting a new mask generation drops all exclusions for the next symbol.
    NextMaskGeneration();
    runLength = initRl;
    return true;
  }
  *lo = hiCnt;
  *hi = scale;
  for (uint32_t i = 0; i < taken; ++i) mask[m[cand[i]]] = maskGen;
  cell->summ = static_cast<uint16_t>(cell->summ + scale);
  // The next suffix must have more symbols than this context to be decoded.
  numMasked = n;
  return true;
}

void Model::Rescale(uint32_t ctx) {
  const uint32_t oldN = NumStats(ctx);
  const uint32_t stats = Stats(ctx);
  uint8_t* const base = m + stats;
  // The symbol just coded moves to the front.
  for (uint8_t* p = m + found; p != base; p -= kStateSize) SwapStates(p, p - kStateSize);
  base[1] = static_cast<uint8_t>(base[1] + 4);
  // The total minus each state's frequency leaves the escape share.
  int escFreq = static_cast<int>(SummFreq(ctx) + 4) - base[1];
  // With adder 1, halving rounds up, so no state drops to zero; with adder 0 a frequency of 1
  // becomes 0.
  const int adder = orderFall != 0;
  base[1] = static_cast<uint8_t>((base[1] + adder) >> 1);
  uint32_t summ = base[1];
  uint8_t* p = base;
  for (uint32_t i = 1; i < oldN; ++i) {
    p += kStateSize;
    escFreq -= p[1];
    p[1] = static_cast<uint8_t>((p[1] + adder) >> 1);
    summ += p[1];
    if (p[1] > p[1 - static_cast<int>(kStateSize)]) {
      // Insertion step keeps the states sorted by decreasing frequency.
      uint8_t tmp[kStateSize];
      std::memcpy(tmp, p, kStateSize);
      uint8_t* q = p;
      do {
        std::memcpy(q, q - kStateSize, kStateSize);
        q -= kStateSize;
      } while (q != base && tmp[1] > q[1 - static_cast<int>(kStateSize)]);
      std::memcpy(q, tmp, kStateSize);
    }
  }
  uint32_t newN = oldN;
  // States are sorted by decreasing frequency, so the zero states sit at the tail. They are
  // dropped, and their count goes to the escape share.
  if (p[1] == 0) {
    uint32_t zeros = 0;
    do {
      ++zeros;
      p -= kStateSize;
    } while (p[1] == 0);
    escFreq += static_cast<int>(zeros);
    newN = oldN - zeros;
    SetNumStats(ctx, newN);
    if (newN == 1) {
      StateCopy only = Read(stats);
      do {
        only.freq = static_cast<uint8_t>(only.freq - (only.freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      // The single survivor moves inline, and its block of (oldN+1)/2 units is freed. Its
      // frequency is halved, rounding up, until escFreq falls to 1 or below.
      InsertNode(stats, kT.unitsIndex[((oldN + 1) >> 1) - 1]);
      found = OneState(ctx);
      Write(found, only);
      return;
    }
  }
  escFreq -= escFreq >> 1;
  SetSummFreq(ctx, summ + static_cast<uint32_t>(escFreq));
  // Stats blocks hold two states per unit, as the root's 256 states in 128 units show.
  const uint32_t n0 = (oldN + 1) >> 1;
  const uint32_t n1 = (newN + 1) >> 1;
  uint32_t kept = stats;
  if (n0 != n1) kept = ShrinkUnits(stats, n0, n1);
  SetStats(ctx, kept);
  found = kept;
}

// Builds the chain of contexts that the symbol just coded leads to, from the deepest existing
// one down to the order the model may reach. *out is 0 when memory ran out (restart), and the
// result is false when the model's own invariants do not hold (damaged state).
bool Model::CreateSuccessors(bool skip, uint32_t p1, uint32_t* out) {
  *out = 0;
  uint32_t pc = minCtx;
  const uint32_t upBranch = Successor(found);
  const uint32_t symbol = m[found];
  uint32_t chain[kMaxOrder + 1];
  uint32_t depth = 0;
  uint32_t p = 0;
  bool walk = true;
  if (!skip) {
    // chain lists, from the highest order down, the states whose successor will point to the new
    // contexts.
    chain[depth++] = found;
    if (!Suffix(pc)) walk = false;
  }
  if (walk) {
    bool first = true;
    do {
      pc = Suffix(pc);
      if (!IsContext(pc)) return false;
      // UpdateModel has already located the state in the first suffix, so that search is skipped.
      if (first && p1) {
        p = p1;
      } else {
        p = FindSymbol(pc, symbol);
        if (!p) return false;
      }
      first = false;
      // The walk stops at the first state whose successor is not the text pointer. That successor
      // is the existing context to build on.
      if (Successor(p) != upBranch) {
        pc = Successor(p);
        break;
      }
      // Returning with *out still 0 makes the caller restart the model.
      if (depth > kMaxOrder) return true;
      chain[depth++] = p;
    } while (Suffix(pc));
  }
  if (depth == 0) {
    *out = pc;
    return true;
  }
  if (!IsContext(pc)) return true;  // not a built context: start over, as the encoder does
  // upBranch must lie in the text area. The new contexts take its byte as their symbol and the
  // next text position as their successor.
  if (upBranch < kOrigin || upBranch >= unitsStart) return false;
  StateCopy up{m[upBranch], 0, upBranch + 1};
  if (NumStats(pc) != 1) {
    const uint32_t s = FindSymbol(pc, up.symbol);
    if (!s) return false;
    const uint32_t cf = m[s + 1] - 1u;
    const uint32_t s0 = SummFreq(pc) - NumStats(pc) - cf;
    // Guards the division by 2 * s0.
    if (2 * cf > s0 && s0 == 0) return false;
    // Example: cf 3 and s0 10 give 2. cf 10 and s0 4 give 1 + 31/8 = 4.
    up.freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  } else {
    up.freq = m[OneState(pc) + 1];
  }
  do {
    const uint32_t c = AllocContext();
    // Running out of memory returns with *out still 0, so the caller restarts.
    if (!c) return true;
    SetNumStats(c, 1);
    Write(OneState(c), up);
    SetSuffix(c, pc);
    // Chain states are popped from the lowest order upwards, each becoming the parent of the next
    // new context.
    SetSuccessor(chain[--depth], c);
    pc = c;
  } while (depth);
  *out = pc;
  return true;
}

bool Model::UpdateModel() {
  const StateCopy fs = Read(found);
  uint32_t p = 0;
  // Inherit: the symbol also gains weight one order lower.
  if (fs.freq < kMaxFreq / 4) {
    const uint32_t pc = Suffix(minCtx);
    if (pc) {
      if (!IsContext(pc)) return false;
      if (NumStats(pc) != 1) {
        uint32_t s = Stats(pc);
        if (m[s] != fs.symbol) {
          s = FindSymbol(pc, fs.symbol);
          if (!s) return false;
          // A symbol found below the first slot moves up one place if it is at least as frequent
          // as its predecessor.
          if (m[s + 1] >= m[s + 1 - kStateSize]) {
            SwapStates(m + s, m + s - kStateSize);
            s -= kStateSize;
          }
        }
        if (m[s + 1] < kMaxFreq - 9) {
          m[s + 1] = static_cast<uint8_t>(m[s + 1] + 2);
          SetSummFreq(pc, SummFreq(pc) + 2);
        }
        p = s;
      } else {
        p = OneState(pc);
        // An inline frequency grows by one while below 32.
        m[p + 1] = static_cast<uint8_t>(m[p + 1] + (m[p + 1] < 32));
      }
    }
  }

  uint32_t created = 0;
  // At the maximum order no text is recorded: the successor contexts are built directly.
  if (orderFall == 0) {
    if (!CreateSuccessors(true, p, &created)) return false;
    if (!created) {
      RestartModel();
      return true;
    }
    SetSuccessor(found, created);
    minCtx = maxCtx = created;
    return true;
  }

  m[text++] = fs.symbol;
  // Until real contexts exist, the successor is the raw text position.
  uint32_t successor = text;
  if (text >= unitsStart) {
    RestartModel();
    return true;
  }
  uint32_t fsSuccessor = fs.successor;
  if (fsSuccessor) {
    // Contexts lie above unitsStart, which is above text, so a value at or below text is still a
    // text pointer.
    if (fsSuccessor <= text) {
      if (!CreateSuccessors(false, p, &created)) return false;
      if (!created) {
        RestartModel();
        return true;
      }
      fsSuccessor = created;
    }
    // When orderFall reaches 0, fsSuccessor itself becomes the successor. The byte just written is
    // taken back if the symbol was found below maxCtx.
    if (--orderFall == 0) {
      successor = fsSuccessor;
      text -= (maxCtx != minCtx);
    }
  } else {
    SetSuccessor(found, successor);
    fsSuccessor = minCtx;
  }

  // Add the symbol to every context above the one where it was found.
  const uint32_t ns = NumStats(minCtx);
  // For a one-symbol context this reads the inline state's symbol and frequency as the sum,
  // exactly as the encoder does.
  const uint32_t s0 = SummFreq(minCtx) - ns - (fs.freq - 1u);
  // The guard bounds the walk if the suffix chain is damaged.
  int guard = 0;
  for (uint32_t pc = maxCtx; pc != minCtx; pc = Suffix(pc)) {
    if (!IsContext(pc) || ++guard > kMaxOrder + 1) return false;
    uint32_t ns1 = NumStats(pc);
    if (ns1 != 1) {
      if (ns1 >= 256) return false;
      if ((ns1 & 1) == 0) {
        // An even count fills its units exactly, so the block grows by one unit. On failure the
        // model restarts.
        const uint32_t grown = ExpandUnits(Stats(pc), ns1 >> 1);
        if (!grown) {
          RestartModel();
          return true;
        }
        SetStats(pc, grown);
      }
      const uint32_t sf = SummFreq(pc);
      // The total gains 1 when this context has under half of minCtx's symbols. It gains 2 more
      // when it has at most a quarter and its total is at most 8 per symbol.
      SetSummFreq(pc, sf + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (sf <= 8 * ns1)));
    } else {
      const uint32_t st = AllocUnits(1);
      if (!st) {
        RestartModel();
        return true;
      }
      StateCopy only = Read(OneState(pc));
      // The inline state moves to a new unit. Its frequency is doubled below 30, otherwise set to
      // 120.
      only.freq = only.freq < kMaxFreq / 4 - 1 ? static_cast<uint8_t>(only.freq * 2) : kMaxFreq - 4;
      Write(st, only);
      SetStats(pc, st);
      SetSummFreq(pc, only.freq + initEsc + (ns > 3));
    }
    uint32_t cf = 2 * fs.freq * (SummFreq(pc) + 6);
    const uint32_t sf = s0 + SummFreq(pc);
    if (cf < 6 * sf) {
      // Example: fs.freq 1, total 10 and s0 20 give cf 32 and sf 30. That yields frequency 2, and
      // the total grows by 3.
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      SetSummFreq(pc, SummFreq(pc) + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      SetSummFreq(pc, SummFreq(pc) + cf);
    }
    // The new state is appended after the existing ones. Its successor is the text pointer.
    Write(Stats(pc) + ns1 * kStateSize, {fs.symbol, static_cast<uint8_t>(cf), successor});
    SetNumStats(pc, ++ns1);
  }
  maxCtx = minCtx = fsSuccessor;
  __builtin_prefetch(m + fsSuccessor);
  return true;
}

// Inlining the whole per-symbol path into one function measurably speeds up decoding.
[[gnu::flatten]] int Model::Decode(ByteInput& in) {
  // Returns -1 before reading any input if Init, StartCoder or an earlier failure leaves nothing
  // to decode. Later failures go through Fail.
  if (!haveModel || !coderReady || failed) return -1;
  // Once the code register holds nothing but padding, the input has ended.
  if (overrun >= 4) return Fail();
  if (!IsContext(minCtx)) return Fail();
  uint32_t lo = 0;
  uint32_t hi = 0;
  if (NumStats(minCtx) != 1) {
    if (!DecodeFirst(minCtx, &lo, &hi)) return Fail();
  } else {
    const uint8_t freq = m[OneState(minCtx) + 1];
    // freq - 1 selects one of binSumm's 128 rows, so it must be 1..128.
    if (!IsContext(Suffix(minCtx)) || freq == 0 || freq > 128) return Fail();
    DecodeBinary(minCtx, &lo, &hi);
  }
  // range has already been divided by the scale, so lo and hi only need multiplying.
  low += range * lo;
  range *= hi - lo;
  // found 0 means escape. Each round normalizes, drops to a suffix with unmasked symbols, and
  // decodes there with exclusions.
  while (!found) {
    Normalize(in);
    if (!EscapeToSuffix() || !DecodeMasked(minCtx, &lo, &hi)) return Fail();
    low += range * lo;
    range *= hi - lo;
  }
  const int symbol = m[found];
  if (!Advance()) return Fail();
  Normalize(in);
  return symbol;
}

bool Model::EscapeToSuffix() {
  // Suffixes are strictly shorter, so the walk is bounded by the order; the guard only
  // protects against a damaged model.
  int steps = 0;
  do {
    ++orderFall;
    minCtx = Suffix(minCtx);
    // Suffixes whose symbols are all masked are skipped; orderFall counts each step down.
    if (!IsContext(minCtx) || ++steps > kMaxOrder + 1) return false;
  } while (NumStats(minCtx) == numMasked);
  return true;
}

bool Model::Advance() {
  const uint32_t next = Successor(found);
  // With orderFall 0 and a successor above the text, the context already exists, so no model
  // update is done.
  if (orderFall == 0 && next > text) {
    minCtx = maxCtx = next;
    // The next symbol starts there; fetch it while the caller stores this one.
    __builtin_prefetch(m + next);
    return true;
  }
  return UpdateModel();
}

Model::Model() : arena(std::make_unique<Os::PageMemory>()) {}
Model::~Model() = default;

bool Model::Init(int order, size_t memoryBytes) {
  haveModel = false;
  coderReady = false;
  failed = false;
  // Order must be 2..255 and memory within kMinMemory..kMaxMemory.
  if (order < 2 || order > kMaxOrder || memoryBytes < kMinMemory || memoryBytes > kMaxMemory) return false;
  // The arena: null offset and origin, the model memory, then the sentinel unit.
  const size_t need = kOrigin + memoryBytes + kUnit;
  // An arena of the right size is reused without reallocating.
  if (arena->Size() != need) {
    // The old arena goes first, so two large models are never held at once.
    arena->Release();
    if (!arena->Allocate(need)) return false;
  }
  m = arena->Data();
  // The cast is exact, since memory is capped at 256 MiB.
  memSize = static_cast<uint32_t>(memoryBytes);
  heapEnd = kOrigin + memSize;
  maxOrder = order;
  initEsc = 0;
  hiBitsFlag = 0;
  numMasked = 0;
  // 256-symbol contexts update this cell, so the SEE table is left untouched.
  dummySee = {0, kPeriodBits, 64};
  RestartModel();
  haveModel = true;
  return true;
}

bool Model::StartCoder(ByteInput& in) {
  if (!haveModel || failed) return false;
  low = 0;
  code = 0;
  range = 0xFFFFFFFFu;
  overrun = 0;
  // Four bytes are loaded big-endian into code. This must follow Init and precede any Decode.
  for (int i = 0; i < 4; ++i) code = (code << 8) | NextByte(in);
  coderReady = true;
  return true;
}

}  // namespace rar::ppmd

namespace rar {

struct PpmdDecoder::Impl : ppmd::Model {};

PpmdDecoder::PpmdDecoder() : impl_(std::make_unique<Impl>()) {}
PpmdDecoder::~PpmdDecoder() = default;

bool PpmdDecoder::Restart(int maxOrder, size_t memoryBytes) {
  // Rebuilds the model from scratch; StartDecoding must follow before any character is decoded.
  return impl_->Init(maxOrder, memoryBytes);
}

bool PpmdDecoder::StartDecoding(ByteInput& in) {
  return impl_->StartCoder(in);
}

int PpmdDecoder::DecodeChar(ByteInput& in) {
  return impl_->Decode(in);
}

bool PpmdDecoder::HasModel() const {
  // False after Forget or after a decoding failure.
  return impl_->haveModel && !impl_->failed;
}

void PpmdDecoder::Forget() {
  // Only the flag is cleared. The arena stays for Init to reuse.
  impl_->haveModel = false;
}

}  // namespace rar
