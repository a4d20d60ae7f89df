// Archive library layer: our decoder for the compression of RAR 5 archives (algorithm version 0),
// solid streams and every dictionary size included, behind the extraction layer's decoder seam.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "RarDecoder.h"
#include "RarUnpack.h"

namespace rar {

class Rar5Unpacker {
 public:
  Rar5Unpacker();
  ~Rar5Unpacker();
  Rar5Unpacker(const Rar5Unpacker&) = delete;
  Rar5Unpacker& operator=(const Rar5Unpacker&) = delete;

  static constexpr uint64_t kUnknownSize = UINT64_MAX;

  // Decodes one entry. dictionary is the size the header declares; the window held is never
  // larger than the data can use: the smaller of the dictionary and what the stream produces up
  // to this entry's end (it grows as later solid entries come). solid continues the previous
  // entry's stream; after a failed entry it reports BadData until Reset(). A stream that runs on
  // past unpackedSize, or is damaged only after that many bytes, gives its first unpackedSize
  // bytes and Ok (the entry's checksum decides on them); a solid successor of it reports BadData.
  // A window that cannot be allocated gives NoMemory.
  UnpackResult Unpack(uint64_t dictionary, bool solid, uint64_t unpackedSize, PackedSource& in, const UnpackSink& out,
                      std::string* error = nullptr);

  // Forgets the stream: the next entry starts afresh. The window is kept for reuse.
  void Reset();

  // Bytes of window the decoder holds now.
  uint64_t WindowSize() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Decodes RAR 5 entries of algorithm version 0 (unpack version 50), solid streams included.
std::unique_ptr<Decoder> NewRar5Decoder();

}  // namespace rar
