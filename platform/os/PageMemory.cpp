// OS services layer, large buffers, for POSIX systems.
#include "PageMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace Os {

namespace {

// Asks the system once, and uses 4096 when sysconf gives no positive size.
size_t PageSize() {
  static const size_t Page = [] {
    const long P = ::sysconf(_SC_PAGESIZE);
    return P > 0 ? static_cast<size_t>(P) : size_t{4096};
  }();
  return Page;
}

}  // namespace

bool PageMemory::Allocate(size_t Size) {
  const size_t Page = PageSize();
  if (Size == 0) Size = 1;
  // Rounding up adds under one page and the two guards add two more, so this bound keeps Total
  // from wrapping.
  if (Size > SIZE_MAX - 3 * Page) return false;
  // With 4096-byte pages, Size 5000 gives Body 8192 and Total 16384.
  const size_t Body = (Size + Page - 1) / Page * Page;
  const size_t Total = Body + 2 * Page;
  // Reserved without access, then the body opened: the pages either side stay guards.
  void* Map = ::mmap(nullptr, Total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Map == MAP_FAILED) return false;
  uint8_t* Body0 = static_cast<uint8_t*>(Map) + Page;
  if (::mprotect(Body0, Body, PROT_READ | PROT_WRITE) != 0) {
    ::munmap(Map, Total);
    return false;
  }
  // The old buffer is freed only once the new one exists, so a failure leaves it in place.
  Release();
  Map_ = Map;
  MapSize_ = Total;
  Data_ = Body0;
  // Keeps the size asked for, not the rounded body.
  Size_ = Size;
  return true;
}

void PageMemory::Release() {
  if (Map_) ::munmap(Map_, MapSize_);
  Map_ = nullptr;
  MapSize_ = 0;
  Data_ = nullptr;
  Size_ = 0;
}

void PageMemory::Swap(PageMemory& Other) noexcept {
  std::swap(Data_, Other.Data_);
  std::swap(Size_, Other.Size_);
  std::swap(Map_, Other.Map_);
  std::swap(MapSize_, Other.MapSize_);
}

}  // namespace Os
