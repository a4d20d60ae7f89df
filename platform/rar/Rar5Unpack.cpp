// Archive library layer: the RAR 5 decoder. An entry's packed data is a run of blocks, each with
// a small header (flags, a check byte, its size) and MSB-first bit data: optional Huffman tables,
// then literals, matches, repeated matches and filter records. Filters (delta, x86 call/jump,
// ARM branch) rewrite ranges of the output after decoding; the window keeps the unfiltered bytes.
#include "Rar5Unpack.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace rar {
namespace {

constexpr int kMainSymbols = 306;
constexpr int kDistSymbols = 64;
constexpr int kLowDistSymbols = 16;
constexpr int kRepLenSymbols = 44;
constexpr int kLevelSymbols = 20;
constexpr int kTableLengths = kMainSymbols + kDistSymbols + kLowDistSymbols + kRepLenSymbols;

constexpr uint32_t kMinFilterLength = 4;
constexpr uint32_t kMaxFilterLength = 0x400000;
constexpr size_t kMaxPendingFilters = 8192;
// A window that wraps must hold a whole filter's range plus a match beyond it unwritten, whatever
// small dictionary the header declares.
constexpr uint64_t kMinRingWindow = (4u << 20) + (64u << 10);
// Output is handed on at least this often, so progress moves during long entries.
constexpr uint64_t kFlushStep = 1u << 20;
// Zero bytes after a block's data: a symbol that starts inside the block reads past its end
// without leaving the buffer.
constexpr size_t kBlockPad = 64;
constexpr size_t kInputChunk = 64u << 10;

// MSB-first bit reader over a block held whole in memory, padded with zero bytes.
struct Bits {
  const uint8_t* p = nullptr;
  uint64_t pos = 0;

  uint32_t Peek32() const {
    const uint8_t* q = p + (pos >> 3);
    uint64_t v = (uint64_t(q[0]) << 56) | (uint64_t(q[1]) << 48) | (uint64_t(q[2]) << 40) | (uint64_t(q[3]) << 32) |
                 (uint64_t(q[4]) << 24);
    return static_cast<uint32_t>((v << (pos & 7)) >> 32);
  }
  uint32_t Get(unsigned n) {  // 1..32 bits
    const uint32_t v = Peek32() >> (32 - n);
    pos += n;
    return v;
  }
};

// Canonical Huffman decoding. Codes are handed out in order of length, then symbol. A table
// whose lengths describe too many or too few codes still decodes every bit pattern the way the
// format's reference decoders do (a pattern past the last code gives symbol 0), so damaged
// tables behave alike everywhere instead of being a point where decoders disagree.
class Huffman {
 public:
  void Build(const uint8_t* lengths, int count) {
    count_ = count;
    uint32_t n[16] = {};
    for (int i = 0; i < count; ++i) ++n[lengths[i] & 15];
    n[0] = 0;
    limit_[0] = 0;
    first_[0] = 0;
    for (int len = 1; len < 16; ++len) {
      limit_[len] = limit_[len - 1] + (n[len] << (16 - len));
      first_[len] = first_[len - 1] + n[len - 1];
    }
    uint32_t next[16];
    std::memcpy(next, first_, sizeof next);
    std::fill(symbols_, symbols_ + count, uint16_t{0});
    for (int i = 0; i < count; ++i)
      if (const unsigned len = lengths[i] & 15) symbols_[next[len]++] = static_cast<uint16_t>(i);
    // Codes up to kQuick bits long, in code order, each fill the quick slots they prefix; the
    // slots past them (longer codes, or patterns no code covers) say "look further".
    uint32_t q = 0;
    for (int len = 1; len <= kQuick; ++len) {
      const uint32_t span = 1u << (kQuick - len);
      for (uint32_t k = first_[len]; k < first_[len] + n[len] && q < (1u << kQuick); ++k) {
        const auto entry = static_cast<uint16_t>((symbols_[k] << 4) | len);
        for (uint32_t r = 0; r < span; ++r) quick_[q++] = entry;
      }
    }
    std::fill(quick_ + q, quick_ + (1u << kQuick), uint16_t{0});
  }

  uint32_t Decode(Bits& in) const {
    const uint32_t bits = (in.Peek32() >> 16) & 0xFFFE;
    const uint16_t q = quick_[bits >> (16 - kQuick)];
    if (q & 15) {
      in.pos += q & 15;
      return q >> 4;
    }
    int len = 15;
    for (int l = kQuick + 1; l < 15; ++l) {
      if (bits < limit_[l]) {
        len = l;
        break;
      }
    }
    in.pos += static_cast<unsigned>(len);
    return Symbol(bits, len);
  }

 private:
  static constexpr int kQuick = 10;
  uint32_t Symbol(uint32_t bits, int len) const {
    const uint32_t index = first_[len] + ((bits - limit_[len - 1]) >> (16 - len));
    return index < static_cast<uint32_t>(count_) ? symbols_[index] : 0;
  }

  int count_ = 0;
  uint32_t limit_[16] = {};  // left-aligned 16-bit code value past the codes of each length
  uint32_t first_[16] = {};  // index in symbols_ of the first code of each length
  uint16_t symbols_[kMainSymbols] = {};
  uint16_t quick_[1 << kQuick] = {};
};

uint32_t LengthFromSlot(uint32_t slot, Bits& in) {
  if (slot < 8) return slot + 2;
  const unsigned extra = slot / 4 - 1;
  return ((4 | (slot & 3)) << extra) + 2 + in.Get(extra);
}

struct Filter {
  uint64_t start = 0;  // stream position
  uint32_t length = 0;
  uint8_t type = 0;
  uint8_t channels = 0;
};

enum FilterType : uint8_t { kDelta = 0, kE8 = 1, kE8E9 = 2, kArm = 3 };

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using WindowBytes = std::unique_ptr<uint8_t, FreeDeleter>;

}  // namespace

struct Rar5Unpacker::Impl {
  // Window: a ring of size_ bytes (any size, not only powers of two) holding the stream's last
  // bytes; stream position pos_ sits at index widx_. Bytes never written read as zero.
  WindowBytes win_;
  uint64_t capacity_ = 0;
  uint64_t size_ = 0;
  uint64_t widx_ = 0;
  uint64_t pos_ = 0;      // bytes the stream has produced
  uint64_t flushed_ = 0;  // bytes handed on (filtered where a filter covers them)
  uint64_t dirty_ = 0;    // window bytes written since it was last cleared
  bool started_ = false;  // a stream is under way
  bool broken_ = false;   // it failed; solid entries cannot follow

  Huffman main_, dist_, lowDist_, repLen_;
  bool tables_ = false;
  uint64_t distCache_[4] = {};
  uint32_t lastLength_ = 0;

  // Per entry.
  uint64_t dictionary_ = 0;
  uint64_t fileBase_ = 0;
  uint64_t fileEnd_ = 0;
  uint64_t writeLimit_ = 0;
  std::deque<Filter> filters_;
  uint64_t lastFilterEnd_ = 0;
  const UnpackSink* out_ = nullptr;
  bool cancelled_ = false;

  std::vector<uint8_t> block_;
  std::vector<uint8_t> filterIn_, filterOut_;

  // Input staging.
  PackedSource* src_ = nullptr;
  std::vector<uint8_t> stage_;
  size_t head_ = 0, tail_ = 0;
  bool readError_ = false;

  // ---------------------------------------------------------------------------------------
  // Window

  static WindowBytes Allocate(uint64_t n) {
    if (n > SIZE_MAX) return nullptr;
    return WindowBytes(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(n), 1)));
  }

  // A fresh, zeroed window of n bytes for a new stream.
  bool Fresh(uint64_t n) {
    if (win_ && capacity_ >= n && capacity_ <= 2 * n + (16u << 20)) {
      std::memset(win_.get(), 0, static_cast<size_t>(std::min(dirty_, capacity_)));
    } else {
      win_.reset();
      capacity_ = 0;
      win_ = Allocate(n);
      if (!win_) return false;
      capacity_ = n;
    }
    size_ = n;
    widx_ = pos_ = flushed_ = dirty_ = 0;
    return true;
  }

  // Makes the window n bytes (n > size_), keeping the stream's last bytes at their places.
  bool Grow(uint64_t n) {
    if (n <= capacity_ && pos_ <= size_) {
      // Never wrapped: the bytes already sit at their stream positions, the rest is zero.
      size_ = n;
      widx_ = pos_;
      return true;
    }
    WindowBytes fresh = Allocate(n);
    if (!fresh) return false;
    const uint64_t keep = std::min(pos_, size_);
    for (uint64_t done = 0; done < keep;) {
      const uint64_t from = Index(pos_ - keep + done);
      const uint64_t to = (pos_ - keep + done) % n;
      const uint64_t k = std::min({keep - done, size_ - from, n - to});
      std::memcpy(fresh.get() + to, win_.get() + from, static_cast<size_t>(k));
      done += k;
    }
    win_ = std::move(fresh);
    capacity_ = size_ = n;
    widx_ = pos_ % n;
    dirty_ = std::min(pos_, n);
    return true;
  }

  // Window index of a stream position no more than size_ bytes back.
  uint64_t Index(uint64_t p) const {
    const uint64_t back = pos_ - p;
    return widx_ >= back ? widx_ - back : widx_ + size_ - back;
  }

  // ---------------------------------------------------------------------------------------
  // Output

  bool Emit(const uint8_t* p, size_t n) {
    if (n == 0) return true;
    if (!(*out_)(p, n)) {
      cancelled_ = true;
      return false;
    }
    return true;
  }

  bool EmitWindow(uint64_t from, uint64_t to) {
    while (from < to) {
      const uint64_t i = Index(from);
      const uint64_t k = std::min(to - from, size_ - i);
      if (!Emit(win_.get() + i, static_cast<size_t>(k))) return false;
      from += k;
    }
    return true;
  }

  // The bytes of [start, start + n) of the stream in one piece.
  const uint8_t* Linear(uint64_t start, uint32_t n) {
    const uint64_t i = Index(start);
    if (i + n <= size_) return win_.get() + i;
    filterIn_.resize(n);
    const uint64_t first = size_ - i;
    std::memcpy(filterIn_.data(), win_.get() + i, static_cast<size_t>(first));
    std::memcpy(filterIn_.data() + first, win_.get(), static_cast<size_t>(n - first));
    return filterIn_.data();
  }

  bool RunFilter(const Filter& f) {
    const uint8_t* in = Linear(f.start, f.length);
    filterOut_.resize(f.length);
    uint8_t* out = filterOut_.data();
    const uint32_t n = f.length;
    const uint32_t fileOffset = static_cast<uint32_t>(f.start - fileBase_);
    switch (f.type) {
      case kDelta: {
        // The bytes of each channel are stored one after the other as differences.
        uint32_t k = 0;
        for (uint32_t c = 0; c < f.channels; ++c) {
          uint8_t prev = 0;
          for (uint32_t i = c; i < n; i += f.channels) {
            prev = static_cast<uint8_t>(prev - in[k++]);
            out[i] = prev;
          }
        }
        break;
      }
      case kE8:
      case kE8E9: {
        // Relative call/jump targets were made absolute (modulo 16 MiB) to compress better.
        constexpr uint32_t kSpan = 0x1000000;
        std::memcpy(out, in, n);
        for (uint32_t i = 0; i + 4 < n;) {
          const uint8_t op = in[i++];
          if (op != 0xE8 && !(f.type == kE8E9 && op == 0xE9)) continue;
          const uint32_t offset = (fileOffset + i) % kSpan;
          uint32_t addr;
          std::memcpy(&addr, in + i, 4);
          addr = LeToHost(addr);
          bool write = false;
          if (addr & 0x80000000u) {
            if (((addr + offset) & 0x80000000u) == 0) {
              addr += kSpan;
              write = true;
            }
          } else if (addr < kSpan) {
            addr -= offset;
            write = true;
          }
          if (write) {
            const uint32_t le = LeToHost(addr);
            std::memcpy(out + i, &le, 4);
          }
          i += 4;
        }
        break;
      }
      case kArm: {
        std::memcpy(out, in, n);
        for (uint32_t i = 0; i + 3 < n; i += 4) {
          if (in[i + 3] != 0xEB) continue;  // BL
          uint32_t target = in[i] | (uint32_t(in[i + 1]) << 8) | (uint32_t(in[i + 2]) << 16);
          target -= (fileOffset + i) / 4;
          out[i] = static_cast<uint8_t>(target);
          out[i + 1] = static_cast<uint8_t>(target >> 8);
          out[i + 2] = static_cast<uint8_t>(target >> 16);
        }
        break;
      }
      default:
        return false;
    }
    return Emit(out, n);
  }

  static uint32_t LeToHost(uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) return v;
    return __builtin_bswap32(v);
  }

  // Hands on everything decoded that no pending filter holds back, running the filters whose
  // range is complete.
  bool Flush() {
    for (;;) {
      if (filters_.empty()) {
        const bool ok = EmitWindow(flushed_, pos_);
        flushed_ = pos_;
        return ok;
      }
      const Filter& f = filters_.front();
      if (flushed_ < f.start) {
        const uint64_t to = std::min(pos_, f.start);
        if (!EmitWindow(flushed_, to)) return false;
        flushed_ = to;
      }
      if (flushed_ != f.start || pos_ < f.start + f.length) return true;
      if (!RunFilter(f)) return false;
      flushed_ += f.length;
      filters_.pop_front();
    }
  }

  void SetWriteLimit() { writeLimit_ = std::min({flushed_ + size_, fileEnd_, pos_ + kFlushStep}); }

  // Called when n more bytes would pass the write limit: hands output on and checks again.
  // 0 ok, 1 damaged (a filter holding too much), 2 cancelled, 3 the entry's size ends inside
  // these bytes: only the first fileEnd_ - pos_ of them belong to it.
  int MakeRoom(uint64_t n) {
    if (!Flush()) return cancelled_ ? 2 : 1;
    SetWriteLimit();
    const uint64_t fits = std::min(n, fileEnd_ - pos_);
    if (pos_ + fits > flushed_ + size_) return 1;
    if (fits < n) return 3;
    if (writeLimit_ < pos_ + n) writeLimit_ = pos_ + n;
    return 0;
  }

  // ---------------------------------------------------------------------------------------
  // Matches

  void Copy(uint64_t dist, uint32_t len) {
    uint8_t* w = win_.get();
    uint64_t d = widx_;
    if (dist > size_) {
      // Only in a window sized to the stream, which never wraps: what lies before the stream's
      // start reads as zero.
      for (uint32_t k = 0; k < len; ++k) {
        const uint64_t at = pos_ + k;
        w[d + k] = at >= dist ? w[at - dist] : 0;
      }
    } else {
      if (d >= dist && d + len <= size_) {
        // Source before the destination, neither wrapping: whole runs at a time. A source that
        // overlaps the destination repeats its first dist bytes, so runs stay below dist.
        const uint64_t s = d - dist;
        uint32_t k = 0;
        if (dist >= len) {
          std::memcpy(w + d, w + s, len);
          k = len;
        } else if (dist >= 8) {
          for (; k + 8 <= len; k += 8) std::memcpy(w + d + k, w + s + k, 8);
        }
        for (; k < len; ++k) w[d + k] = w[s + k];
      } else {
        uint64_t s = d >= dist ? d - dist : d + size_ - dist;
        for (uint32_t k = 0; k < len; ++k) {
          w[d] = w[s];
          if (++d == size_) d = 0;
          if (++s == size_) s = 0;
        }
        d = widx_;
      }
    }
    d += len;
    if (d >= size_) d -= size_;
    widx_ = d;
    pos_ += len;
    if (dirty_ < size_) dirty_ = std::min(size_, dirty_ + len);
  }

  // ---------------------------------------------------------------------------------------
  // Input

  // Reads up to n bytes; fewer only at the end of the entry's data. -1 on a read error.
  ptrdiff_t Read(uint8_t* dst, size_t n) {
    size_t got = 0;
    while (got < n) {
      if (head_ < tail_) {
        const size_t k = std::min(n - got, tail_ - head_);
        std::memcpy(dst + got, stage_.data() + head_, k);
        head_ += k;
        got += k;
        continue;
      }
      ptrdiff_t r;
      if (n - got >= kInputChunk) {
        r = src_->Read(dst + got, n - got);
        if (r > 0) got += static_cast<size_t>(r);
      } else {
        r = src_->Read(stage_.data(), stage_.size());
        if (r > 0) {
          head_ = 0;
          tail_ = static_cast<size_t>(r);
        }
      }
      if (r < 0) {
        readError_ = true;
        return -1;
      }
      if (r == 0) break;
    }
    return static_cast<ptrdiff_t>(got);
  }

  // ---------------------------------------------------------------------------------------
  // Decoding

  bool ReadTables(Bits& in, uint64_t endBits) {
    uint8_t level[kLevelSymbols];
    for (int i = 0; i < kLevelSymbols;) {
      const uint8_t v = static_cast<uint8_t>(in.Get(4));
      if (v != 15) {
        level[i++] = v;
        continue;
      }
      const uint32_t zeros = in.Get(4);
      if (zeros == 0) {
        level[i++] = 15;
      } else {
        for (uint32_t k = 0; k < zeros + 2 && i < kLevelSymbols; ++k) level[i++] = 0;
      }
    }
    Huffman levels;
    levels.Build(level, kLevelSymbols);
    uint8_t lengths[kTableLengths];
    for (int i = 0; i < kTableLengths;) {
      if (in.pos > endBits) return false;
      const uint32_t s = levels.Decode(in);
      if (s < 16) {
        lengths[i++] = static_cast<uint8_t>(s);
      } else if (s < 18) {
        uint32_t n = s == 16 ? 3 + in.Get(3) : 11 + in.Get(7);
        if (i == 0) return false;
        for (; n > 0 && i < kTableLengths; --n, ++i) lengths[i] = lengths[i - 1];
      } else {
        uint32_t n = s == 18 ? 3 + in.Get(3) : 11 + in.Get(7);
        for (; n > 0 && i < kTableLengths; --n) lengths[i++] = 0;
      }
    }
    if (in.pos > endBits) return false;
    main_.Build(lengths, kMainSymbols);
    dist_.Build(lengths + kMainSymbols, kDistSymbols);
    lowDist_.Build(lengths + kMainSymbols + kDistSymbols, kLowDistSymbols);
    repLen_.Build(lengths + kMainSymbols + kDistSymbols + kLowDistSymbols, kRepLenSymbols);
    tables_ = true;
    return true;
  }

  // A filter's numbers: a 2-bit count of bytes less one, then the bytes, low byte first.
  static uint32_t FilterNumber(Bits& in) {
    const uint32_t bytes = in.Get(2) + 1;
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i) v |= in.Get(8) << (8 * i);
    return v;
  }

  bool ReadFilter(Bits& in) {
    Filter f;
    const uint64_t start = pos_ + FilterNumber(in);
    f.length = FilterNumber(in);
    f.type = static_cast<uint8_t>(in.Get(3));
    if (f.type == kDelta) f.channels = static_cast<uint8_t>(in.Get(5) + 1);
    if (f.length < kMinFilterLength || f.length > kMaxFilterLength || f.type > kArm) return false;
    // Filter ranges come in order and never overlap.
    if (start < lastFilterEnd_ || filters_.size() >= kMaxPendingFilters) return false;
    f.start = start;
    lastFilterEnd_ = start + f.length;
    filters_.push_back(f);
    return true;
  }

  // 0 ok, 1 damaged, 2 cancelled, 3 the stream runs on past the entry's size: its bytes are all
  // there (later symbols only add bytes after them, and filters start where they are read), so
  // decoding stops with the last symbol cut at the size. The same holds for damage found once
  // they are there.
  int DecodeBlock(Bits& in, uint64_t endBits) {
    uint8_t* const w = win_.get();
    while (in.pos < endBits) {
      const uint32_t sym = main_.Decode(in);
      if (sym < 256) {
        if (pos_ + 1 > writeLimit_) {
          if (const int r = MakeRoom(1)) return r;
        }
        w[widx_] = static_cast<uint8_t>(sym);
        if (++widx_ == size_) widx_ = 0;
        ++pos_;
        if (dirty_ < size_) ++dirty_;
        continue;
      }
      uint64_t dist;
      uint32_t len;
      if (sym >= 262) {
        len = LengthFromSlot(sym - 262, in);
        const uint32_t slot = dist_.Decode(in);
        if (slot < 4) {
          dist = slot + 1;
        } else {
          const unsigned extra = slot / 2 - 1;
          dist = (uint64_t(2 | (slot & 1)) << extra) + 1;
          if (extra >= 4) {
            if (extra > 4) dist += uint64_t(in.Get(extra - 4)) << 4;
            dist += lowDist_.Decode(in);
          } else {
            dist += in.Get(extra);
          }
        }
        if (dist > 0x100) {
          ++len;
          if (dist > 0x2000) {
            ++len;
            if (dist > 0x40000) ++len;
          }
        }
        distCache_[3] = distCache_[2];
        distCache_[2] = distCache_[1];
        distCache_[1] = distCache_[0];
        distCache_[0] = dist;
        lastLength_ = len;
      } else if (sym == 256) {
        if (!ReadFilter(in)) return 1;
        continue;
      } else if (sym == 257) {
        if (lastLength_ == 0) continue;
        dist = distCache_[0];
        len = lastLength_;
      } else {
        const unsigned i = sym - 258;
        dist = distCache_[i];
        for (unsigned k = i; k > 0; --k) distCache_[k] = distCache_[k - 1];
        distCache_[0] = dist;
        len = LengthFromSlot(repLen_.Decode(in), in);
        lastLength_ = len;
      }
      if (dist > dictionary_) return 1;
      if (pos_ + len > writeLimit_) {
        if (const int r = MakeRoom(len)) {
          if (r == 3 && fileEnd_ > pos_) Copy(dist, static_cast<uint32_t>(fileEnd_ - pos_));
          return r;
        }
      }
      Copy(dist, len);
    }
    return 0;
  }

  UnpackResult Fail(UnpackResult r, const char* why, std::string* error) {
    broken_ = true;
    filters_.clear();
    if (error) *error = why;
    return r;
  }

  UnpackResult Unpack(uint64_t dictionary, bool solid, uint64_t unpackedSize, PackedSource& in, const UnpackSink& out,
                      std::string* error) {
    if (solid && (!started_ || broken_))
      return Fail(UnpackResult::BadData, "the solid data before this entry was not decoded", error);
    const bool carryOn = solid;
    const bool sizeKnown = unpackedSize != Rar5Unpacker::kUnknownSize;
    const uint64_t startPos = carryOn ? pos_ : 0;
    // The window: the dictionary (or enough for a filter's range) when the stream goes on past
    // it, else just what the stream produces up to this entry's end.
    const uint64_t ring = std::max(dictionary, kMinRingWindow);
    uint64_t want = ring;
    if (sizeKnown && unpackedSize < ring - std::min(ring, startPos))
      want = std::max<uint64_t>(startPos + unpackedSize, 64);
    if (!carryOn) {
      started_ = true;
      broken_ = false;
      tables_ = false;
      std::memset(distCache_, 0, sizeof distCache_);
      lastLength_ = 0;
      if (!Fresh(want)) {
        started_ = false;
        return Fail(UnpackResult::NoMemory, "the window cannot be allocated", error);
      }
      // Tables start empty: a first block without tables decodes as zero-length codes do.
      const uint8_t none[kTableLengths] = {};
      main_.Build(none, kMainSymbols);
      dist_.Build(none + kMainSymbols, kDistSymbols);
      lowDist_.Build(none + kMainSymbols + kDistSymbols, kLowDistSymbols);
      repLen_.Build(none + kMainSymbols + kDistSymbols + kLowDistSymbols, kRepLenSymbols);
    } else if (want > size_) {
      // Grow in steps, so many small solid entries do not copy the window each time.
      uint64_t n = std::max(want, size_ + size_ / 4);
      n = std::min(ring, (n + 0xFFFF) & ~uint64_t{0xFFFF});
      if (!Grow(std::max(n, want))) return Fail(UnpackResult::NoMemory, "the window cannot be allocated", error);
    }
    dictionary_ = dictionary;
    fileBase_ = pos_;
    fileEnd_ = sizeKnown && unpackedSize <= UINT64_MAX - pos_ ? pos_ + unpackedSize : UINT64_MAX;
    filters_.clear();
    lastFilterEnd_ = 0;
    out_ = &out;
    cancelled_ = false;
    src_ = &in;
    readError_ = false;
    if (stage_.empty()) stage_.resize(kInputChunk);
    head_ = tail_ = 0;
    SetWriteLimit();

    bool overran = false;
    const char* damage = nullptr;
    for (;;) {
      uint8_t head[5];
      ptrdiff_t r = Read(head, 1);
      if (r < 0) return Fail(UnpackResult::ReadError, "read error", error);
      if (r == 0) break;  // the entry's packed data has ended
      const unsigned sizeBytes = ((head[0] >> 3) & 7) + 1;
      if (sizeBytes > 3) {
        damage = "bad block header";
        break;
      }
      r = Read(head + 1, 1 + sizeBytes);
      if (r < 0) return Fail(UnpackResult::ReadError, "read error", error);
      if (static_cast<size_t>(r) != 1 + sizeBytes) {
        damage = "cut-short block header";
        break;
      }
      uint32_t blockSize = 0;
      for (unsigned i = 0; i < sizeBytes; ++i) blockSize |= uint32_t(head[2 + i]) << (8 * i);
      const uint8_t check = static_cast<uint8_t>(0x5A ^ head[0] ^ blockSize ^ (blockSize >> 8) ^ (blockSize >> 16));
      if (check != head[1]) {
        damage = "block header checksum error";
        break;
      }
      block_.resize(size_t{blockSize} + kBlockPad);
      r = Read(block_.data(), blockSize);
      if (r < 0) return Fail(UnpackResult::ReadError, "read error", error);
      if (static_cast<uint32_t>(r) != blockSize) {
        damage = "cut-short block";
        break;
      }
      std::memset(block_.data() + blockSize, 0, kBlockPad);
      const uint64_t endBits = blockSize == 0 ? 0 : uint64_t{blockSize - 1} * 8 + (head[0] & 7) + 1;
      Bits bits;
      bits.p = block_.data();
      if ((head[0] & 0x80) && !ReadTables(bits, endBits)) {
        damage = "bad Huffman tables";
        break;
      }
      const int res = DecodeBlock(bits, endBits);
      if (res == 2) return Fail(UnpackResult::Cancelled, "cancelled", error);
      if (res == 1) {
        damage = "damaged data";
        break;
      }
      if (res == 3) {
        overran = true;
        break;
      }
      // The last block of an entry: what may follow is padding (of encrypted data).
      if ((head[0] & 0x40) && (!sizeKnown || pos_ == fileEnd_)) break;
    }
    if (damage) {
      // Damage once the entry's bytes are all there cannot change them: it ends the stream, not
      // the entry.
      if (!sizeKnown || pos_ != fileEnd_) return Fail(UnpackResult::BadData, damage, error);
      overran = true;
    }
    if (!Flush()) return Fail(cancelled_ ? UnpackResult::Cancelled : UnpackResult::BadData, "output failed", error);
    if (!filters_.empty() && filters_.front().start < pos_)
      return Fail(UnpackResult::BadData, "a filter reaches past the data", error);
    filters_.clear();
    if (sizeKnown && pos_ != fileEnd_)
      return Fail(UnpackResult::BadData, "the data ends before the entry's size", error);
    // The entry's bytes are whole (its checksum decides on them), but the stream ran on or broke
    // after them: a solid successor has nothing sound to continue from.
    if (overran) broken_ = true;
    return UnpackResult::Ok;
  }
};

Rar5Unpacker::Rar5Unpacker() : impl_(std::make_unique<Impl>()) {}
Rar5Unpacker::~Rar5Unpacker() = default;

UnpackResult Rar5Unpacker::Unpack(uint64_t dictionary, bool solid, uint64_t unpackedSize, PackedSource& in,
                                  const UnpackSink& out, std::string* error) {
  return impl_->Unpack(dictionary, solid, unpackedSize, in, out, error);
}

void Rar5Unpacker::Reset() {
  impl_->started_ = false;
  impl_->broken_ = false;
  impl_->filters_.clear();
}

uint64_t Rar5Unpacker::WindowSize() const {
  return impl_->capacity_;
}

namespace {

class Rar5Decoder final : public Decoder {
 public:
  bool Supports(const DecodeRequest& r, std::string* why) const override {
    auto no = [&](const char* reason) {
      if (why) *why = reason;
      return false;
    };
    if (r.format != Format::Rar5) return no("not a RAR 5 entry");
    if (r.method == 0) return no("stored entries need no decoder");
    if (r.unpackVersion != 50) return no("RAR 7 compression is not supported");
    return true;
  }

  UnpackResult Decode(const DecodeRequest& r, PackedSource& in, const UnpackSink& out, std::string* error) override {
    std::string why;
    if (!Supports(r, &why)) {
      if (error) *error = why;
      unpacker_.Reset();
      return UnpackResult::Unsupported;
    }
    return unpacker_.Unpack(r.dictionarySize, r.solid,
                            r.unpackedSizeKnown ? r.unpackedSize : Rar5Unpacker::kUnknownSize, in, out, error);
  }

  void Reset() override { unpacker_.Reset(); }

 private:
  Rar5Unpacker unpacker_;
};

}  // namespace

std::unique_ptr<Decoder> NewRar5Decoder() {
  return std::make_unique<Rar5Decoder>();
}

}  // namespace rar
