// Archive library layer: the writer thread behind an extraction's file writes.
#include "RarWriteQueue.h"

#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>

namespace rar {

namespace {

std::atomic<void (*)(std::chrono::microseconds)> gSliceObserver{nullptr};

// All of a block, or false with errno set (disk full, quota, I/O error).
bool WriteAll(OutputFiles& out, int fd, const uint8_t* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = out.Write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

void SetWaitSliceObserver(void (*observer)(std::chrono::microseconds bound)) {
  gSliceObserver.store(observer, std::memory_order_relaxed);
}

WriteQueue::WriteQueue(size_t blockSize, size_t blocks) : blockSize_(blockSize), maxBlocks_(blocks < 2 ? 2 : blocks) {}

WriteQueue::~WriteQueue() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  work_.notify_one();
  if (thread_.joinable()) thread_.join();
}

uint8_t* WriteQueue::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Blocks are made as they are first needed: small files never use more than one.
  if (free_.empty() && blocks_.size() < maxBlocks_) {
    // Pages from the system: cheap to take and give back, and only the pages filled are touched.
    Os::PageMemory block;
    if (!block.Allocate(blockSize_)) throw std::bad_alloc();
    blocks_.push_back(std::move(block));
    return blocks_.back().Data();
  }
  Wait(lock, [this] { return !free_.empty(); });
  uint8_t* b = free_.back();
  free_.pop_back();
  return b;
}

bool WriteQueue::Queue(OutputFiles& out, int fd, uint8_t* block, size_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (failed_) return false;
  if (!thread_.joinable() && !inline_) {
    try {
      thread_ = std::thread(&WriteQueue::Run, this);
    } catch (const std::system_error&) {
      // No thread to be had: write on the caller's thread rather than fail the entry.
      inline_ = true;
    }
  }
  if (inline_) {
    lock.unlock();
    const bool ok = WriteAll(out, fd, block, n);
    lock.lock();
    free_.push_back(block);
    if (!ok) failed_ = true;
    return true;
  }
  jobs_.push_back({&out, fd, block, n});
  lock.unlock();
  work_.notify_one();
  return true;
}

void WriteQueue::Give(uint8_t* block) {
  const std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(block);
}

bool WriteQueue::Settle(bool keep) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!keep) {
    for (const Job& j : jobs_) free_.push_back(j.block);
    jobs_.clear();
  }
  Wait(lock, [this] { return jobs_.empty() && !busy_; });
  const bool ok = !failed_;
  failed_ = false;
  return ok;
}

template <typename Done>
void WriteQueue::Wait(std::unique_lock<std::mutex>& lock, Done done) {
  if (done()) return;
  auto* const observe = gSliceObserver.load(std::memory_order_relaxed);
  for (;;) {
    if (observe) observe(kWaitSlice);
    if (done_.wait_for(lock, kWaitSlice, done)) break;
    if (idle_) {
      lock.unlock();
      try {
        idle_();
      } catch (...) {
        // Nothing of the caller's may travel through the extraction; the wait goes on.
      }
      lock.lock();
    }
    if (done()) break;
  }
  if (observe) observe(std::chrono::microseconds{0});
}

void WriteQueue::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    const Job j = jobs_.front();
    jobs_.pop_front();
    // After a failed write the file's later blocks are dropped unwritten.
    if (!failed_) {
      busy_ = true;
      lock.unlock();
      const bool ok = WriteAll(*j.out, j.fd, j.block, j.size);
      lock.lock();
      busy_ = false;
      if (!ok) failed_ = true;
    }
    free_.push_back(j.block);
    done_.notify_one();
  }
}

}  // namespace rar
