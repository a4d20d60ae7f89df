// OS services layer, large buffers: memory taken from the system in whole pages, zeroed by it. A
// page costs nothing until it is first touched and goes back to the system when the buffer does,
// whatever the heap's thresholds; a guard page on either side faults on a run off either end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Os {

class PageMemory {
 public:
  PageMemory() = default;
  ~PageMemory() { Release(); }
  PageMemory(const PageMemory&) = delete;
  PageMemory& operator=(const PageMemory&) = delete;
  PageMemory(PageMemory&& Other) noexcept { Swap(Other); }
  PageMemory& operator=(PageMemory&& Other) noexcept {
    if (this != &Other) {
      Release();
      Swap(Other);
    }
    return *this;
  }

  // Replaces the buffer with Size zero bytes; false, with the old buffer kept, when the system
  // refuses them.
  bool Allocate(size_t Size);
  void Release();
  void Swap(PageMemory& Other) noexcept;

  uint8_t* Data() const { return Data_; }
  size_t Size() const { return Size_; }

 private:
  uint8_t* Data_ = nullptr;
  size_t Size_ = 0;
  void* Map_ = nullptr;  // the whole mapping, guard pages included
  size_t MapSize_ = 0;
};

}  // namespace Os
