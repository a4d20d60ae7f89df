// Archive library layer: the seam between the container reader and the data decoders.
// A decoder turns one entry's packed bytes into its unpacked bytes; solid archives keep the
// decoder's window and model from one entry to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rar {

// Packed data of one entry, already joined across volumes and decrypted.
// Returns the number of bytes placed in buf; 0 means the entry's packed data has ended.
// A negative result is a read error (the archive file failed or a volume is missing).
class PackedSource {
 public:
  virtual ~PackedSource() = default;
  virtual ptrdiff_t Read(uint8_t* buf, size_t n) = 0;
};

// Receives unpacked bytes in order. Returning false cancels the entry.
using UnpackSink = std::function<bool(const uint8_t* data, size_t size)>;

enum class UnpackResult {
  Ok,          // exactly unpackedSize bytes were delivered
  BadData,     // malformed or truncated packed data: the entry is damaged
  ReadError,   // the source failed
  Cancelled,   // the sink returned false
  Unsupported,  // a method or parameter this decoder does not handle
  NoMemory      // the decoder's window cannot be allocated
};

// Decoder for the compression methods of RAR 1.5 to 4.x archives (unpack versions 15, 20, 26, 29, 36).
class LegacyUnpacker {
 public:
  // maxWindow caps the dictionary this decoder ever allocates (4 MiB covers every RAR 4 archive).
  explicit LegacyUnpacker(size_t maxWindow = 4u << 20);
  ~LegacyUnpacker();
  LegacyUnpacker(const LegacyUnpacker&) = delete;
  LegacyUnpacker& operator=(const LegacyUnpacker&) = delete;

  // unpackedSize for an entry whose size the header does not know: it ends with its data.
  static constexpr uint64_t kUnknownSize = UINT64_MAX;

  // Decodes one entry. version is the header's unpack version; windowSize the dictionary size
  // the header declares (0 for comments: the smallest window); solid true continues from the
  // previous entry's state. After a failed entry the next solid entry cannot be decoded either
  // (it reports BadData) until Reset(). Output is capped at unpackedSize; a stream that runs on
  // far beyond it is cut short there (its entry is Ok), and that also breaks the solid chain.
  UnpackResult Unpack(int version, size_t windowSize, bool solid, uint64_t unpackedSize, PackedSource& in,
                      const UnpackSink& out, std::string* error = nullptr);

  // Forgets all state carried between entries (a new archive, or a non-solid one).
  void Reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rar
