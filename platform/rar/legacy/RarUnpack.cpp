// Archive library layer: the RAR 1.5-4.x decoder behind the decoder seam: window, output with
// its size cap, filter scheduling, and the carrying of state between the entries of solid archives.
#include "RarUnpack.h"

#include <algorithm>
#include <cstring>

#include "RarUnpackState.h"

namespace rar {

namespace {

// Rounds a declared dictionary size up to a power of two, never below 64 KiB, so that a position
// can wrap into the window with a plain mask; for example, 100000 becomes 131072 and 0 becomes
// 65536.
size_t WindowFor(size_t declared) {
  size_t size = 64 * 1024;
  while (size < declared) size <<= 1;
  return size;
}

// Folds the header's unpack versions into decoder families: 26 uses the 20 decoder and 36 uses the
// 29 decoder. Any other version gives 0, which Unpack reports as Unsupported.
int MethodOf(int version) {
  switch (version) {
    case 15:
      return 15;
    case 20:
    case 26:
      return 20;
    case 29:
    case 36:
      return 29;
    default:
      return 0;
  }
}

}  // namespace

bool LegacyUnpacker::Impl::SetupWindow(size_t windowSize, bool solid, uint64_t entrySize) {
  // The cap is checked against the declared dictionary before any shrinking, so an entry that
  // declares too large a dictionary fails even when it is small.
  if (WindowFor(windowSize) > maxWindow) return false;
  // Output never reaches back before the stream's start, so a stream shorter than its dictionary
  // needs a window only as large as itself, with room for the flush margin and a filter block.
  constexpr uint64_t kSlack = 0x40000;
  // A continued solid stream keeps counting positions from where the previous entry stopped, so
  // its output starts at unpPos rather than 0.
  const uint64_t start = solid ? unpPos : 0;
  uint64_t need = windowSize;
  // The window shrinks only when the size is known, the entry is smaller than its dictionary, and
  // the stream has not yet passed one dictionary length. For example, a 4 MiB dictionary with a
  // 1000-byte fresh entry needs 1000 + 0x40000 = 263144 bytes, which rounds up to a 512 KiB
  // window.
  if (entrySize != LegacyUnpacker::kUnknownSize && entrySize < windowSize && start < windowSize)
    need = std::min<uint64_t>(windowSize, start + entrySize + kSlack);
  const size_t size = WindowFor(size_t(need));
  // A fresh stream reuses the existing buffer when it is large enough, since the buffer never
  // shrinks. mask is therefore taken from the buffer's real size, which can exceed size.
  if (!solid) {
    if (window.size() < size) window.Allocate(size);
    mask = window.size() - 1;
    unpPos = wrPos = 0;
    return true;
  }
  // A solid stream whose window already suffices keeps it untouched; only growth copies data.
  if (size > window.size()) {
    // A later solid entry needs a larger window: keep the history at its positions.
    WindowBuffer bigger;
    bigger.Allocate(size);
    const size_t oldSize = window.size();
    // Only the last oldSize positions still exist in the old ring. Each byte is stored at its
    // absolute position masked by the new size, so later distances resolve the same way in both
    // windows.
    const uint64_t from = unpPos > oldSize ? unpPos - oldSize : 0;
    for (uint64_t p = from; p < unpPos; ++p) bigger[p & (size - 1)] = window[p & mask];
    window.swap(bigger);
    mask = size - 1;
  }
  return true;
}

// entryWritten counts every byte produced, including bytes past the cap, so Unpack can compare it
// with unpackedSize. Only the part below entrySize reaches the sink. For example, with entrySize
// 10 and 8 bytes already written, a 5-byte chunk sends 2 bytes and leaves entryWritten at 13.
bool LegacyUnpacker::Impl::Emit(const uint8_t* data, size_t size) {
  const uint64_t before = entryWritten;
  entryWritten += size;
  if (before >= entrySize || size == 0) return true;
  const size_t n = size_t(std::min<uint64_t>(size, entrySize - before));
  if (!(*sink)(data, n)) {
    cancelled = true;
    return false;
  }
  return true;
}

bool LegacyUnpacker::Impl::EmitWindow(uint64_t from, uint64_t to) {
  while (from < to) {
    // The range may wrap past the physical end of the ring, so it is written in at most two
    // pieces.
    const size_t at = size_t(from) & mask;
    const size_t n = size_t(std::min<uint64_t>(to - from, window.size() - at));
    if (!Emit(window.data() + at, n)) return false;
    from += n;
  }
  // wrPos only moves forward.
  wrPos = std::max(wrPos, to);
  return true;
}

// Writes decoded data up to unpPos while applying the pending filters in order. A filter that
// starts at or after unpPos is kept for later. A filter whose block is only partly decoded stops
// the flush at its start. A complete block is copied out of the ring, filtered, and written in
// place of the raw window bytes.
bool LegacyUnpacker::Impl::Flush29() {
  size_t keep = 0;
  size_t i = 0;
  bool blocked = false;
  for (; i < pending.size() && !blocked; ++i) {
    PendingFilter f = pending[i];
    // Bytes before wrPos have already gone to the sink unfiltered, so a filter starting there can
    // no longer be applied.
    if (f.start < wrPos) {
      error = "filter block overlaps data already written";
      return false;
    }
    if (f.start >= unpPos) {
      pending[keep++] = f;
      continue;
    }
    if (f.start + f.length > unpPos) {
      if (!EmitWindow(wrPos, f.start)) return false;
      blocked = true;
      pending[keep++] = f;
      continue;
    }
    if (!EmitWindow(wrPos, f.start)) return false;
    if (filterMem.empty()) filterMem.resize(kFilterMemory + 16);
    // The block is gathered in pieces because it may wrap around the end of the ring.
    for (uint32_t k = 0; k < f.length;) {
      const size_t at = size_t(f.start + k) & mask;
      const size_t n = std::min<size_t>(f.length - k, window.size() - at);
      std::memcpy(filterMem.data() + k, window.data() + at, n);
      k += uint32_t(n);
    }
    FilterParams params = f.params;
    // Filters receive the block's offset from the start of this entry, not its absolute stream
    // position.
    params.fileOffset = uint32_t(f.start - entryStart);
    uint8_t* out = nullptr;
    if (!RunFilter(f.kind, params, filterMem.data(), f.length, &out)) {
      error = "impossible filter parameters";
      return false;
    }
    // Filters on the same block run one after another on the previous one's output.
    while (i + 1 < pending.size() && pending[i + 1].start == f.start && pending[i + 1].length == f.length) {
      ++i;
      // RunFilter may return its output somewhere other than the start of filterMem. It is moved
      // back there so the next filter in the chain reads it as input.
      if (out != filterMem.data()) std::memmove(filterMem.data(), out, f.length);
      FilterParams chained = pending[i].params;
      chained.fileOffset = params.fileOffset;
      if (!RunFilter(pending[i].kind, chained, filterMem.data(), f.length, &out)) {
        error = "impossible filter parameters";
        return false;
      }
    }
    if (!Emit(out, f.length)) return false;
    // The filtered bytes stand in for the block's window bytes, so writing resumes right after the
    // block.
    wrPos = f.start + f.length;
  }
  // Filters left unvisited after a blocked one are compacted behind the kept ones in their
  // original order.
  for (; i < pending.size(); ++i) pending[keep++] = pending[i];
  pending.resize(keep);
  // Data past a blocked filter's start stays unwritten until that block is complete.
  if (blocked) return true;
  return EmitWindow(wrPos, unpPos);
}

LegacyUnpacker::LegacyUnpacker(size_t maxWindow) : impl_(std::make_unique<Impl>(maxWindow)) {}
LegacyUnpacker::~LegacyUnpacker() = default;

// The window buffer is kept. Clearing hasState makes the next entry take the fresh-stream path
// even when it is marked solid.
void LegacyUnpacker::Reset() {
  impl_->hasState = false;
  impl_->broken = false;
  impl_->unpPos = impl_->wrPos = 0;
  impl_->pending.clear();
  impl_->programs.clear();
}

UnpackResult LegacyUnpacker::Unpack(int version, size_t windowSize, bool solid, uint64_t unpackedSize,
                                    PackedSource& in, const UnpackSink& out, std::string* error) {
  Impl& s = *impl_;
  auto fail = [&](UnpackResult r, const std::string& why) {
    // Every failure marks the chain broken, so a following solid entry refuses to decode until a
    // non-solid entry or Reset.
    if (error) *error = why;
    s.broken = true;
    return r;
  };
  const int method = MethodOf(version);
  if (method == 0) return fail(UnpackResult::Unsupported, "unknown unpack version " + std::to_string(version));
  if (solid && s.broken) return fail(UnpackResult::BadData, "an earlier entry of the solid stream failed");
  // A solid entry continues the previous state only when that state exists and came from the same
  // decoder family. Otherwise it starts a fresh window and tables.
  const bool carry = solid && s.hasState && s.lastVersion == method;
  if (!s.SetupWindow(windowSize, carry, unpackedSize)) {
    return fail(UnpackResult::Unsupported, "dictionary larger than " + std::to_string(s.maxWindow) + " bytes");
  }
  s.broken = false;
  s.hasState = true;
  s.lastVersion = method;
  s.sink = &out;
  s.entrySize = unpackedSize;
  s.entryWritten = 0;
  // entryStart is the absolute position of this entry's first byte; filter offsets and Unpack15's
  // end position are measured from it.
  s.entryStart = s.unpPos;
  s.cancelled = false;
  s.error.clear();
  s.in.Start(&in);
  if (s.in.ReadError()) return fail(UnpackResult::ReadError, "reading the packed data failed");
  switch (method) {
    case 15:
      s.Init15(carry);
      break;
    case 20:
      s.Init20(carry);
      break;
    default:
      s.Init29(carry);
      break;
  }
  // An empty entry stored without data leaves the solid state as it is.
  if (unpackedSize == 0 && s.in.Exhausted()) {
    s.sink = nullptr;
    return UnpackResult::Ok;
  }
  Stop stop;
  switch (method) {
    case 15:
      stop = s.Unpack15();
      break;
    case 20:
      stop = s.Unpack20();
      break;
    default:
      stop = s.Unpack29();
      break;
  }
  s.sink = nullptr;
  // Checks run in priority order: a source failure wins over cancellation, cancellation wins over
  // damage, and damage wins over short output.
  if (s.in.ReadError()) return fail(UnpackResult::ReadError, "reading the packed data failed");
  if (stop == Stop::Cancelled || s.cancelled) return fail(UnpackResult::Cancelled, "cancelled");
  if (stop == Stop::Damaged) return fail(UnpackResult::BadData, s.error.empty() ? "damaged data" : s.error);
  // Short output can only be detected when the header knows the size.
  if (unpackedSize != kUnknownSize && s.entryWritten < unpackedSize)
    return fail(UnpackResult::BadData, "packed data ends too early");
  // A stream that ran past its cap still yields Ok for this entry, but its state is unusable for
  // the next solid entry.
  if (stop == Stop::Overran) s.broken = true;
  if (error) error->clear();
  return UnpackResult::Ok;
}

}  // namespace rar
