// Archive library layer: the PPMd (variant H) model and range decoder used by the PPM blocks of
// RAR 2.9 compression. The LZ decoder owns the switch between LZ and PPM blocks and the escape
// handling; this unit only models and decodes bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rar {

// Byte-aligned input of the range decoder; GetByte returns -1 past the end of the packed data.
class ByteInput {
 public:
  virtual ~ByteInput() = default;
  virtual int GetByte() = 0;
};

class PpmdDecoder {
 public:
  PpmdDecoder();
  ~PpmdDecoder();
  PpmdDecoder(const PpmdDecoder&) = delete;
  PpmdDecoder& operator=(const PpmdDecoder&) = delete;

  // Builds a fresh model of the given order (2..255 after the block header's mapping) in
  // memoryBytes of model memory (at most 256 MiB; larger requests fail). False on failure.
  bool Restart(int maxOrder, size_t memoryBytes);
  // Initialises the range decoder from the next four bytes of input. A block that reuses the
  // previous model calls only this. False when there is no model yet.
  bool StartDecoding(ByteInput& in);
  // Decodes one byte: 0..255, or -1 on damaged data or end of input.
  int DecodeChar(ByteInput& in);
  bool HasModel() const;
  // Drops the model (its memory is kept for the next one): a block must start a new one.
  void Forget();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rar
