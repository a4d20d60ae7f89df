// Archive library layer: the writing of an entry's blocks on a thread of its own, so that a slow
// disk holds up only that thread while the caller's thread decodes, reports and keeps its window
// alive. Everything but the writes stays on the caller's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "PageMemory.h"
#include "RarOutput.h"

namespace rar {

// Blocks of one file at a time are queued and written in order. At most `blocks` blocks of
// `blockSize` bytes exist (the one being filled included), so the memory stays bounded however
// slow the disk. The caller waits where it must (no free block, the end of a file) in slices of
// at most kWaitSlice, running the idle procedure between them.
class WriteQueue {
 public:
  static constexpr std::chrono::milliseconds kWaitSlice{10};

  WriteQueue(size_t blockSize, size_t blocks);
  ~WriteQueue();
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  void SetIdle(IDLEPROC idle) { idle_ = idle; }

  // A block to fill, waiting while all of them are queued.
  uint8_t* Take();
  // Hands the block from Take over: its first n bytes go to fd of out. False, the block not
  // taken, once a write has failed: nothing after a failed block is written.
  bool Queue(OutputFiles& out, int fd, uint8_t* block, size_t n);
  // Gives back a block from Take unused.
  void Give(uint8_t* block);
  // Waits until the queued blocks are written (keep) or those not begun are dropped and the one
  // being written is done (!keep), so that the file may be used on this thread again. False when
  // a write failed; the queue is then ready for the next file.
  bool Settle(bool keep);

 private:
  template <typename Done>
  void Wait(std::unique_lock<std::mutex>& lock, Done done);
  void Run();

  struct Job {
    OutputFiles* out;
    int fd;
    uint8_t* block;
    size_t size;
  };

  const size_t blockSize_;
  const size_t maxBlocks_;
  IDLEPROC idle_ = nullptr;
  std::vector<Os::PageMemory> blocks_;  // every block made so far
  std::mutex mutex_;
  std::condition_variable work_;  // the writer waits here for jobs
  std::condition_variable done_;  // the caller waits here for blocks and the end of writes
  std::deque<Job> jobs_;
  std::vector<uint8_t*> free_;
  bool busy_ = false;  // the writer is in a write
  bool failed_ = false;
  bool quit_ = false;
  bool inline_ = false;  // no thread could be started: writes happen in Queue
  std::thread thread_;
};

}  // namespace rar
