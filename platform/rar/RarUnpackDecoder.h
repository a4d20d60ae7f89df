// Archive library layer: our RAR 1.5-4.x decoder behind the decoder interface of the extraction
// layer (libarchive stays the decoder for RAR 5).
#pragma once

#include <memory>

#include "RarDecoder.h"

namespace rar {

// Decodes RAR 4 entries of unpack versions 15, 20, 26, 29 and 36, solid streams included,
// with dictionaries up to 4 MiB.
std::unique_ptr<Decoder> NewLegacyDecoder();

}  // namespace rar
