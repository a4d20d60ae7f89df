// Archive library layer: the RAR 1.5-4.x decoder behind the decoder seam: window, output with
// its size cap, filter scheduling, and the carrying of state between the entries of solid archives.
#include "RarUnpack.h"

#include <algorithm>
#include <cstring>

#include "RarUnpackState.h"

namespace rar {

namespace {

size_t WindowFor(size_t declared) {
  size_t size = 64 * 1024;
  while (size < declared) size <<= 1;
  return size;
}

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

bool LegacyUnpacker::Impl::SetupWindow(size_t window_size, bool solid, uint64_t entry_size) {
  if (WindowFor(window_size) > max_window) return false;
  // Output never reaches back before the stream's start, so a stream shorter than its dictionary
  // needs a window only as large as itself, with room for the flush margin and a filter block.
  constexpr uint64_t kSlack = 0x40000;
  const uint64_t start = solid ? unp_pos : 0;
  uint64_t need = window_size;
  if (entry_size != LegacyUnpacker::kUnknownSize && entry_size < window_size && start < window_size)
    need = std::min<uint64_t>(window_size, start + entry_size + kSlack);
  const size_t size = WindowFor(size_t(need));
  if (!solid) {
    if (window.size() < size) window.Allocate(size);
    mask = window.size() - 1;
    unp_pos = wr_pos = 0;
    return true;
  }
  if (size > window.size()) {
    // A later solid entry needs a larger window: keep the history at its positions.
    WindowBuffer bigger;
    bigger.Allocate(size);
    const size_t old_size = window.size();
    const uint64_t from = unp_pos > old_size ? unp_pos - old_size : 0;
    for (uint64_t p = from; p < unp_pos; ++p) bigger[p & (size - 1)] = window[p & mask];
    window.swap(bigger);
    mask = size - 1;
  }
  return true;
}

bool LegacyUnpacker::Impl::Emit(const uint8_t* data, size_t size) {
  const uint64_t before = entry_written;
  entry_written += size;
  if (before >= entry_size || size == 0) return true;
  const size_t n = size_t(std::min<uint64_t>(size, entry_size - before));
  if (!(*sink)(data, n)) {
    cancelled = true;
    return false;
  }
  return true;
}

bool LegacyUnpacker::Impl::EmitWindow(uint64_t from, uint64_t to) {
  while (from < to) {
    const size_t at = size_t(from) & mask;
    const size_t n = size_t(std::min<uint64_t>(to - from, window.size() - at));
    if (!Emit(window.data() + at, n)) return false;
    from += n;
  }
  wr_pos = std::max(wr_pos, to);
  return true;
}

bool LegacyUnpacker::Impl::Flush29() {
  size_t keep = 0;
  size_t i = 0;
  bool blocked = false;
  for (; i < pending.size() && !blocked; ++i) {
    PendingFilter f = pending[i];
    if (f.start < wr_pos) {
      error = "filter block overlaps data already written";
      return false;
    }
    if (f.start >= unp_pos) {
      pending[keep++] = f;
      continue;
    }
    if (f.start + f.length > unp_pos) {
      if (!EmitWindow(wr_pos, f.start)) return false;
      blocked = true;
      pending[keep++] = f;
      continue;
    }
    if (!EmitWindow(wr_pos, f.start)) return false;
    if (filter_mem.empty()) filter_mem.resize(kFilterMemory + 16);
    for (uint32_t k = 0; k < f.length;) {
      const size_t at = size_t(f.start + k) & mask;
      const size_t n = std::min<size_t>(f.length - k, window.size() - at);
      std::memcpy(filter_mem.data() + k, window.data() + at, n);
      k += uint32_t(n);
    }
    FilterParams params = f.params;
    params.file_offset = uint32_t(f.start - entry_start);
    uint8_t* out = nullptr;
    if (!RunFilter(f.kind, params, filter_mem.data(), f.length, &out)) {
      error = "impossible filter parameters";
      return false;
    }
    // Filters on the same block run one after another on the previous one's output.
    while (i + 1 < pending.size() && pending[i + 1].start == f.start && pending[i + 1].length == f.length) {
      ++i;
      if (out != filter_mem.data()) std::memmove(filter_mem.data(), out, f.length);
      FilterParams chained = pending[i].params;
      chained.file_offset = params.file_offset;
      if (!RunFilter(pending[i].kind, chained, filter_mem.data(), f.length, &out)) {
        error = "impossible filter parameters";
        return false;
      }
    }
    if (!Emit(out, f.length)) return false;
    wr_pos = f.start + f.length;
  }
  for (; i < pending.size(); ++i) pending[keep++] = pending[i];
  pending.resize(keep);
  if (blocked) return true;
  return EmitWindow(wr_pos, unp_pos);
}

LegacyUnpacker::LegacyUnpacker(size_t max_window) : impl_(std::make_unique<Impl>(max_window)) {}
LegacyUnpacker::~LegacyUnpacker() = default;

void LegacyUnpacker::Reset() {
  impl_->has_state = false;
  impl_->broken = false;
  impl_->unp_pos = impl_->wr_pos = 0;
  impl_->pending.clear();
  impl_->programs.clear();
}

UnpackResult LegacyUnpacker::Unpack(int version, size_t window_size, bool solid, uint64_t unpacked_size,
                                    PackedSource& in, const UnpackSink& out, std::string* error) {
  Impl& s = *impl_;
  auto fail = [&](UnpackResult r, const std::string& why) {
    if (error) *error = why;
    s.broken = true;
    return r;
  };
  const int method = MethodOf(version);
  if (method == 0) return fail(UnpackResult::Unsupported, "unknown unpack version " + std::to_string(version));
  if (solid && s.broken) return fail(UnpackResult::BadData, "an earlier entry of the solid stream failed");
  const bool carry = solid && s.has_state && s.last_version == method;
  if (!s.SetupWindow(window_size, carry, unpacked_size)) {
    return fail(UnpackResult::Unsupported, "dictionary larger than " + std::to_string(s.max_window) + " bytes");
  }
  s.broken = false;
  s.has_state = true;
  s.last_version = method;
  s.sink = &out;
  s.entry_size = unpacked_size;
  s.entry_written = 0;
  s.entry_start = s.unp_pos;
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
  if (unpacked_size == 0 && s.in.Exhausted()) {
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
  if (s.in.ReadError()) return fail(UnpackResult::ReadError, "reading the packed data failed");
  if (stop == Stop::Cancelled || s.cancelled) return fail(UnpackResult::Cancelled, "cancelled");
  if (stop == Stop::Damaged) return fail(UnpackResult::BadData, s.error.empty() ? "damaged data" : s.error);
  if (unpacked_size != kUnknownSize && s.entry_written < unpacked_size)
    return fail(UnpackResult::BadData, "packed data ends too early");
  if (error) error->clear();
  return UnpackResult::Ok;
}

}  // namespace rar
