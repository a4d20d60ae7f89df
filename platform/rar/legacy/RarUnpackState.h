// Archive library layer: the state of the RAR 1.5-4.x decoder that lives from entry to entry
// (window, tables, adaptive models) and the per-method decoding routines that share it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "PageMemory.h"
#include "RarBitInput.h"
#include "RarFilters.h"
#include "RarHuffman.h"
#include "RarPpmd.h"
#include "RarUnpack.h"

namespace rar {

// Code tables shared by the RAR 2.0 and RAR 2.9 methods: lengths, short distances, and distance
// slots (four single distances, then two slots for every width of extra bits up to 16, then slots
// of 16 and of 18 extra bits up to the 4 MiB window; RAR 2.0 uses the first 48).
namespace codes {

constexpr uint8_t kLenBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                  24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLenBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct DistSlots {
  static constexpr int kCount = 60;
  uint32_t base[kCount];
  uint8_t bits[kCount];
  constexpr DistSlots() : base(), bits() {
    constexpr uint8_t kSlotsPerWidth[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    uint32_t dist = 0;
    int slot = 0;
    for (int width = 0; width < 19; ++width) {
      for (int k = 0; k < kSlotsPerWidth[width]; ++k, ++slot) {
        base[slot] = dist;
        bits[slot] = uint8_t(width);
        dist += 1u << width;
      }
    }
  }
};
inline constexpr DistSlots kDist;

}  // namespace codes

// Decoded bytes go out to the sink at least this often, however large the window: the writer
// works while decoding goes on, and a sink that cancels stops the entry soon.
constexpr uint64_t kFlushStep = 64 << 10;

// Why a decoding routine stopped.
// Overran: the stream ran on far past the entry's declared size. The entry's bytes are all out,
// but where the stream would end is unknown, so a solid successor cannot continue from it.
enum class Stop { EndOfEntry, Overran, Damaged, Cancelled, ReadFailed };

struct PendingFilter {
  uint64_t start = 0;  // absolute window position of the block
  uint32_t length = 0;
  FilterKind kind = FilterKind::Unknown;
  FilterParams params;
};

struct FilterProgram {
  FilterKind kind = FilterKind::Unknown;
  uint32_t lastLength = 0;  // block length used when a later call does not give one
  uint32_t execCount = 0;
};

// Audio predictor of the RAR 2.0 multimedia mode, one per channel.
struct AudioChannel {
  int k[5] = {};
  int d[4] = {};
  int lastDelta = 0;
  int lastChar = 0;
  uint32_t dif[11] = {};
  uint32_t byteCount = 0;
};

// The dictionary window, in zeroed pages from the system: a large window's pages are only touched
// as they are written, so a small entry in a large dictionary costs little.
class WindowBuffer {
 public:
  void Allocate(size_t n) {
    if (!pages_.Allocate(n)) throw std::bad_alloc();
  }
  void swap(WindowBuffer& o) { pages_.Swap(o.pages_); }
  uint8_t* data() { return pages_.Data(); }
  size_t size() const { return pages_.Size(); }
  uint8_t& operator[](size_t i) { return pages_.Data()[i]; }

 private:
  Os::PageMemory pages_;
};

struct LegacyUnpacker::Impl {
  explicit Impl(size_t maxWindow) : maxWindow(maxWindow) {}

  // ---- shared by every method ----
  size_t maxWindow;
  WindowBuffer window;
  size_t mask = 0;
  uint64_t unpPos = 0;  // absolute position of the next decoded byte
  uint64_t wrPos = 0;   // absolute position up to which output has been delivered
  bool hasState = false;
  bool broken = false;
  int lastVersion = 0;

  BitInput in;
  const UnpackSink* sink = nullptr;
  uint64_t entrySize = 0;
  uint64_t entryStart = 0;    // absolute window position where the entry began
  uint64_t entryWritten = 0;  // bytes delivered to the sink or discarded past entrySize
  bool cancelled = false;
  std::string error;

  uint32_t oldDist[4] = {};
  unsigned oldDistPtr = 0;  // RAR 1.5 and 2.0 keep the last distances in a ring
  uint32_t lastDist = 0;
  uint32_t lastLength = 0;

  // ---- RAR 2.9 ----
  HuffTable ld, dd, ldd, rd, bd;
  uint8_t oldTable[404 + 4] = {};  // also holds the RAR 2.0 tables (up to 4*257 for audio)
  bool tablesRead = false;
  bool ppmBlock = false;
  int ppmEsc = 2;
  uint32_t prevLowDist = 0;
  uint32_t lowDistReps = 0;
  std::vector<FilterProgram> programs;
  std::vector<PendingFilter> pending;
  size_t lastProgram = 0;
  std::vector<uint8_t> filterMem;
  std::unique_ptr<PpmdDecoder> ppm;

  // ---- RAR 2.0 ----
  HuffTable md[4];
  uint8_t oldTable20[4 * 257] = {};
  bool audioBlock = false;
  int channels = 1;
  int curChannel = 0;
  int channelDelta = 0;
  AudioChannel audio[4];

  // ---- RAR 1.5 ----
  uint16_t chSet[256], chSetA[256], chSetB[256], chSetC[256];
  uint8_t nToPl[256], nToPlB[256], nToPlC[256];
  uint32_t flagBuf = 0;
  int flagsCnt = 0;
  uint32_t avrPlc = 0, avrPlcB = 0, avrLn1 = 0, avrLn2 = 0, avrLn3 = 0;
  uint32_t numHuf = 0, nhfb = 0, nlzb = 0, maxDist3 = 0;
  int buf60 = 0;
  int st_mode = 0;
  int lCount = 0;
  bool damaged15 = false;

  // ---- window and output ----
  // The window for an entry of the declared dictionary and the given size (kUnknownSize when
  // not known); solid keeps the history of the entries before.
  bool SetupWindow(size_t windowSize, bool solid, uint64_t entrySize);
  void ResetCommon();
  // Delivers window bytes [wrPos, upto) to the sink, capped at the entry's size.
  bool Emit(const uint8_t* data, size_t size);
  bool EmitWindow(uint64_t from, uint64_t to);
  // Writes everything decoded so far, running the filters whose blocks are complete.
  // False on damaged filter data or a cancelled sink.
  bool Flush29();
  bool FlushPlain() { return EmitWindow(wrPos, unpPos); }

  void CopyMatch(uint32_t length, uint32_t distance) {
    uint8_t* w = window.data();
    size_t dst = size_t(unpPos) & mask;
    size_t src = (dst - distance) & mask;
    unpPos += length;
    if (dst + length <= mask && src + length <= mask) {
      // The ranges are compared as they lie in the window: a distance near the window's size, or
      // beyond it, puts the source just after the destination or overlapping it.
      if (src + length <= dst || dst + length <= src) {
        std::memcpy(w + dst, w + src, length);
      } else if (src < dst && dst - src >= 8) {
        uint8_t* d = w + dst;
        const uint8_t* s = w + src;
        uint32_t i = 0;
        for (; i + 8 <= length; i += 8) std::memcpy(d + i, s + i, 8);
        for (; i < length; ++i) d[i] = s[i];
      } else {
        for (uint32_t i = 0; i < length; ++i) w[dst + i] = w[src + i];
      }
    } else {
      for (uint32_t i = 0; i < length; ++i) {
        w[dst] = w[src];
        dst = (dst + 1) & mask;
        src = (src + 1) & mask;
      }
    }
  }
  void PutByte(uint8_t b) { window[size_t(unpPos++) & mask] = b; }

  // ---- methods ----
  void Init29(bool solid);
  Stop Unpack29();
  bool ReadTables29();
  bool ReadFilter29(bool fromPpm);
  bool AddFilter(const uint8_t* code, size_t size);

  void Init20(bool solid);
  Stop Unpack20();
  bool ReadTables20();
  uint8_t DecodeAudio(int delta);

  void Init15(bool solid);
  Stop Unpack15();
  void InitHuff15();
  void CorrHuff15(uint16_t* charSet, uint8_t* numToPlace);
  void ShortLZ15();
  void LongLZ15();
  void HuffDecode15();
  void GetFlags15();
  uint32_t DecodeNum15(uint32_t bits, int start, const uint32_t* limits, const uint32_t* first);
};

}  // namespace rar
