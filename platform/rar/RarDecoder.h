// Archive library layer, decoders: what turns one entry's packed bytes into its bytes. The
// extraction layer picks a decoder per entry; decoders never see the container or the disk.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "RarContainer.h"
#include "RarUnpack.h"

namespace rar {

// What a decoder needs to know of one entry, taken from the container's headers.
struct DecodeRequest {
  Format format = Format::Rar4;
  int unpackVersion = 0;
  int method = 0;
  uint64_t dictionarySize = 0;
  bool solid = false;         // continues the previous entry's decoder state
  bool archiveSolid = false;  // the archive is marked solid
  uint64_t unpackedSize = 0;
  bool unpackedSizeKnown = true;
  uint64_t packedSize = 0;  // all parts joined
  bool hasCrc = false;
  uint32_t crc = 0;
  bool hasBlake2 = false;
  std::array<uint8_t, 32> blake2{};

  static DecodeRequest For(const Entry& e, const ArchiveInfo& archive);
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Whether this decoder turns such an entry into correct bytes; why not when it does not.
  virtual bool Supports(const DecodeRequest& request, std::string* why) const = 0;
  // Decodes one entry from its packed bytes. Entries of a solid stream must all come here in
  // archive order, skipped ones included (with a sink that drops the bytes).
  virtual UnpackResult Decode(const DecodeRequest& request, PackedSource& in, const UnpackSink& out,
                              std::string* error) = 0;
  // Forgets the state carried from one solid entry to the next.
  virtual void Reset() = 0;
};

// Debian's libarchive behind the interface above. It handles RAR 5 (solid streams included) and
// the RAR 2.9-4.x method of non-solid entries; it refuses what that build is known to get wrong.
// The program does not use it (our own decoders read every method); it lives in a library of its
// own (zindra_libarchive) that the tests, benchmarks and fuzz targets link as a second opinion.
std::unique_ptr<Decoder> NewLibarchiveDecoder();

}  // namespace rar
