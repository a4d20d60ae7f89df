// Archive library layer: adapter from the extraction layer's decoder interface to LegacyUnpacker.
// Entries of a solid stream arrive in archive order, skipped ones included, so state carries.
#include "RarUnpackDecoder.h"

namespace rar {
namespace {

constexpr uint64_t kMaxDictionary = 4u << 20;

class LegacyDecoder : public Decoder {
 public:
  bool Supports(const DecodeRequest& r, std::string* why) const override {
    auto no = [&](const char* reason) {
      if (why) *why = reason;
      return false;
    };
    if (r.format != Format::Rar4) return no("not a RAR 1.5-4.x entry");
    if (r.method == 0) return no("stored entries need no decoder");
    switch (r.unpackVersion) {
      case 15:
      case 20:
      case 26:
      case 29:
      case 36:
        break;
      default:
        return no("unknown RAR 4 unpack version");
    }
    if (r.dictionarySize > kMaxDictionary) return no("dictionary larger than 4 MiB");
    return true;
  }

  UnpackResult Decode(const DecodeRequest& r, PackedSource& in, const UnpackSink& out, std::string* error) override {
    std::string why;
    if (!Supports(r, &why)) {
      if (error) *error = why;
      unpacker_.Reset();
      return UnpackResult::Unsupported;
    }
    return unpacker_.Unpack(r.unpackVersion, size_t(r.dictionarySize), r.solid,
                            r.unpackedSizeKnown ? r.unpackedSize : LegacyUnpacker::kUnknownSize, in, out, error);
  }

  void Reset() override { unpacker_.Reset(); }

 private:
  LegacyUnpacker unpacker_;
};

}  // namespace

std::unique_ptr<Decoder> NewLegacyDecoder() {
  return std::make_unique<LegacyDecoder>();
}

}  // namespace rar
