// Archive library layer: what a decoder is told of an entry, taken from the container's headers.
#include "RarDecoder.h"

namespace rar {

DecodeRequest DecodeRequest::For(const Entry& e, const ArchiveInfo& archive) {
  DecodeRequest r;
  r.format = e.format;
  r.unpackVersion = e.unpackVersion;
  r.method = e.method;
  r.dictionarySize = e.dictionarySize;
  r.solid = e.solid;
  r.archiveSolid = archive.solid;
  r.unpackedSize = e.unpackedSize;
  r.unpackedSizeKnown = e.unpackedSizeKnown;
  r.packedSize = e.packedSize;
  r.hasCrc = e.hasCrc;
  r.crc = e.crc;
  r.hasBlake2 = e.hasBlake2;
  r.blake2 = e.blake2;
  return r;
}


}  // namespace rar
