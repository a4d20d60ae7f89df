// Archive library layer, libarchive decoder: each entry's packed bytes are handed to libarchive
// inside a small archive written here for the purpose, so libarchive never parses the real
// container (its volume, name and locale handling stay out of the way).
#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <deque>
#include <vector>

#include "RarDecoder.h"

namespace rar {
namespace {

// libarchive 3.6.2 keeps at most a 4 MiB window for RAR 2.9-4.x data and corrupts the output
// of larger entries where the window wraps (fixed upstream in 3.7.4).
constexpr uint64_t kRar4WindowLimit = 4u << 20;
constexpr size_t kIoBlock = 1u << 20;
// A damaged stream can leave libarchive answering with empty blocks without reading on; this many
// such answers in a row end the entry instead of the extraction waiting for ever.
constexpr int kMaxIdleBlocks = 1024;
// Slack after an entry's data: libarchive's RAR 5 reader looks a few bytes past the last block.
constexpr size_t kPadding = 64;

void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void PutVInt(std::vector<uint8_t>& v, uint64_t x) {
  while (x >= 0x80) {
    v.push_back(static_cast<uint8_t>(x | 0x80));
    x >>= 7;
  }
  v.push_back(static_cast<uint8_t>(x));
}

unsigned Log2Steps(uint64_t size, uint64_t base, unsigned max) {
  unsigned n = 0;
  while (n < max && (base << n) < size) ++n;
  return n;
}

// RAR 4 block: CRC16 (low half of the CRC-32 of the rest), then the given header bytes.
void Block4(std::vector<uint8_t>& out, const std::vector<uint8_t>& body) {
  const uint32_t crc = Crc32(0, body.data(), body.size());
  Put16(out, static_cast<uint16_t>(crc));
  out.insert(out.end(), body.begin(), body.end());
}

void Rar4Prefix(std::vector<uint8_t>& out) {
  static const uint8_t sig[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  out.insert(out.end(), sig, sig + 7);
  std::vector<uint8_t> main = {0x73, 0x00, 0x00};
  Put16(main, 13);
  Put16(main, 0);
  Put32(main, 0);
  Block4(out, main);
}

void Rar4File(std::vector<uint8_t>& out, const DecodeRequest& r) {
  const bool large = r.packedSize > 0xFFFFFFFFu || r.unpackedSize > 0xFFFFFFFFu;
  const unsigned dictBits = Log2Steps(r.dictionarySize, 64u << 10, 6);
  std::vector<uint8_t> h = {0x74};
  Put16(h, static_cast<uint16_t>(0x8000 | (dictBits << 5) | (large ? 0x0100 : 0)));
  Put16(h, static_cast<uint16_t>(32 + (large ? 8 : 0) + 1));
  Put32(h, static_cast<uint32_t>(r.packedSize));
  Put32(h, static_cast<uint32_t>(r.unpackedSize));
  h.push_back(3);  // Unix
  Put32(h, r.crc);
  Put32(h, 0x00210000);  // 1980-01-01
  h.push_back(static_cast<uint8_t>(r.unpackVersion));
  h.push_back(static_cast<uint8_t>(0x30 + r.method));
  Put16(h, 1);
  Put32(h, 0100644);
  if (large) {
    Put32(h, static_cast<uint32_t>(r.packedSize >> 32));
    Put32(h, static_cast<uint32_t>(r.unpackedSize >> 32));
  }
  h.push_back('x');
  Block4(out, h);
}

void Rar4End(std::vector<uint8_t>& out) {
  std::vector<uint8_t> end = {0x7B, 0x00, 0x40};
  Put16(end, 7);
  Block4(out, end);
  out.resize(out.size() + kPadding);
}

// RAR 5 block: CRC-32 of what follows it, the header size, then the header.
void Block5(std::vector<uint8_t>& out, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> sized;
  PutVInt(sized, body.size());
  sized.insert(sized.end(), body.begin(), body.end());
  Put32(out, Crc32(0, sized.data(), sized.size()));
  out.insert(out.end(), sized.begin(), sized.end());
}

void Rar5Prefix(std::vector<uint8_t>& out, bool solid) {
  static const uint8_t sig[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
  out.insert(out.end(), sig, sig + 8);
  std::vector<uint8_t> main;
  PutVInt(main, 1);
  PutVInt(main, 0);
  PutVInt(main, solid ? 0x0004 : 0);
  Block5(out, main);
}

void Rar5File(std::vector<uint8_t>& out, const std::string& name, uint64_t unpacked, bool sizeKnown, uint64_t packed,
              uint64_t compression, const std::array<uint8_t, 32>* blake2) {
  std::vector<uint8_t> extra;
  if (blake2) {
    std::vector<uint8_t> rec;
    PutVInt(rec, 0x02);
    PutVInt(rec, 0);
    rec.insert(rec.end(), blake2->begin(), blake2->end());
    PutVInt(extra, rec.size());
    extra.insert(extra.end(), rec.begin(), rec.end());
  }
  std::vector<uint8_t> h;
  PutVInt(h, 2);
  PutVInt(h, 0x0002 | (extra.empty() ? 0 : 0x0001));
  if (!extra.empty()) PutVInt(h, extra.size());
  PutVInt(h, packed);
  PutVInt(h, sizeKnown ? 0 : 0x0008);
  PutVInt(h, unpacked);
  PutVInt(h, 0100644);
  PutVInt(h, compression);
  PutVInt(h, 1);  // Unix
  PutVInt(h, name.size());
  h.insert(h.end(), name.begin(), name.end());
  h.insert(h.end(), extra.begin(), extra.end());
  Block5(out, h);
}

uint64_t Rar5Compression(const DecodeRequest& r, int method) {
  const uint64_t dictBits = Log2Steps(r.dictionarySize, 128u << 10, 15);
  return static_cast<uint64_t>(r.unpackVersion - 50) | (r.solid ? 0x40 : 0) | (static_cast<uint64_t>(method) << 7) |
         (dictBits << 10);
}

// A stored entry placed after each entry of a solid stream: it gives libarchive's look-ahead
// bytes to read while the next real entry is not known yet, and leaves the window untouched.
const char kFiller[] = "~";

void Rar5Filler(std::vector<uint8_t>& out, const DecodeRequest& r) {
  DecodeRequest f = r;
  f.solid = true;
  Rar5File(out, kFiller, kPadding, true, kPadding, Rar5Compression(f, 0), nullptr);
  out.resize(out.size() + kPadding);
}

void Rar5End(std::vector<uint8_t>& out) {
  std::vector<uint8_t> end;
  PutVInt(end, 5);
  PutVInt(end, 0);
  PutVInt(end, 0);
  Block5(out, end);
  out.resize(out.size() + kPadding);
}

// The bytes libarchive reads: written blocks and runs of the current entry's packed data.
struct Piece {
  std::vector<uint8_t> bytes;
  bool packed = false;
  uint64_t left = 0;
};

struct Session {
  archive* a = nullptr;
  Format format = Format::Rar4;
  bool opened = false;
  bool broken = false;
  std::deque<Piece> pieces;
  std::vector<uint8_t> current;
  uint8_t* io = nullptr;  // the decoder's read buffer, kIoBlock bytes
  PackedSource* in = nullptr;
  bool readError = false;
  bool shortData = false;
  uint64_t handed = 0;  // bytes handed to libarchive so far

  ~Session() {
    if (a) archive_read_free(a);
  }

  static la_ssize_t Read(archive*, void* ctx, const void** out) {
    Session* s = static_cast<Session*>(ctx);
    while (!s->pieces.empty()) {
      Piece& p = s->pieces.front();
      if (!p.packed) {
        // libarchive may use the returned bytes until its next call: keep them alive until then.
        s->current.swap(p.bytes);
        s->pieces.pop_front();
        if (s->current.empty()) continue;
        *out = s->current.data();
        s->handed += s->current.size();
        return static_cast<la_ssize_t>(s->current.size());
      }
      if (p.left == 0) {
        s->pieces.pop_front();
        continue;
      }
      if (!s->in) {
        s->shortData = true;
        return -1;
      }
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kIoBlock, p.left));
      const ptrdiff_t r = s->in->Read(s->io, want);
      if (r < 0) {
        s->readError = true;
        return -1;
      }
      if (r == 0) {
        s->shortData = true;
        return -1;
      }
      p.left -= static_cast<uint64_t>(r);
      s->handed += static_cast<uint64_t>(r);
      *out = s->io;
      return r;
    }
    return 0;
  }
};

class LibarchiveDecoder final : public Decoder {
 public:
  bool Supports(const DecodeRequest& r, std::string* why) const override {
    auto no = [why](const char* reason) {
      if (why) *why = reason;
      return false;
    };
    if (r.format == Format::Rar5) {
      if (r.unpackVersion != 50) return no("RAR 7 compression is not supported");
      return true;
    }
    if (r.unpackVersion != 29 && r.unpackVersion != 36) return no("RAR 1.5-2.x compression is not supported");
    if (r.solid) return no("solid RAR 4 archives are not supported");
    if (!r.unpackedSizeKnown || r.unpackedSize > kRar4WindowLimit)
      return no("compressed RAR 4 entries over 4 MiB are not supported");
    return true;
  }

  UnpackResult Decode(const DecodeRequest& r, PackedSource& in, const UnpackSink& out, std::string* error) override {
    auto fail = [&](UnpackResult res, const std::string& msg) {
      if (error) *error = msg;
      session_.reset();
      return res;
    };
    std::string why;
    if (!Supports(r, &why)) return fail(UnpackResult::Unsupported, why);
    const bool carryOn = r.format == Format::Rar5 && r.solid && session_ && !session_->broken;
    if (r.solid && !carryOn) return fail(UnpackResult::BadData, "the solid data before this entry was not decoded");
    if (!carryOn) {
      session_ = std::make_unique<Session>();
      session_->format = r.format;
      if (!io_) io_.reset(new uint8_t[kIoBlock]);  // not cleared: always filled before use
      session_->io = io_.get();
      Piece head;
      if (r.format == Format::Rar4)
        Rar4Prefix(head.bytes);
      else
        Rar5Prefix(head.bytes, r.archiveSolid);
      session_->pieces.push_back(std::move(head));
    }
    Session& s = *session_;
    Piece header, data, tail;
    const bool keep = r.format == Format::Rar5 && r.archiveSolid;
    if (r.format == Format::Rar4) {
      Rar4File(header.bytes, r);
      Rar4End(tail.bytes);
    } else {
      Rar5File(header.bytes, "x", r.unpackedSize, r.unpackedSizeKnown, r.packedSize, Rar5Compression(r, r.method),
               r.hasBlake2 ? &r.blake2 : nullptr);
      if (keep)
        Rar5Filler(tail.bytes, r);
      else
        Rar5End(tail.bytes);
    }
    data.packed = true;
    data.left = r.packedSize;
    s.pieces.push_back(std::move(header));
    s.pieces.push_back(std::move(data));
    s.pieces.push_back(std::move(tail));
    s.in = &in;
    s.readError = s.shortData = false;

    if (!s.opened) {
      s.a = archive_read_new();
      if (!s.a) return fail(UnpackResult::BadData, "out of memory");
      if (r.format == Format::Rar4)
        archive_read_support_format_rar(s.a);
      else
        archive_read_support_format_rar5(s.a);
      if (archive_read_open(s.a, &s, nullptr, &Session::Read, nullptr) != ARCHIVE_OK)
        return fail(Result(s), Message(s.a));
      s.opened = true;
    }
    archive_entry* ae = nullptr;
    for (int tries = 0;; ++tries) {
      const int rc = archive_read_next_header(s.a, &ae);
      // Any warning counts: libarchive reports some failures as warnings.
      if (rc != ARCHIVE_OK) return fail(Result(s), Message(s.a));
      const char* name = archive_entry_pathname(ae);
      if (!(name && std::strcmp(name, kFiller) == 0)) break;
      if (tries > 0) return fail(UnpackResult::BadData, "unexpected entry in the solid stream");
    }
    int64_t produced = 0;
    int idle = 0;
    for (;;) {
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const uint64_t handed = s.handed;
      const int rc = archive_read_data_block(s.a, &buf, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc != ARCHIVE_OK) return fail(Result(s), Message(s.a));
      if (offset != produced) return fail(UnpackResult::BadData, "unexpected gap in the decoded data");
      idle = size == 0 && s.handed == handed ? idle + 1 : 0;
      if (idle == kMaxIdleBlocks) return fail(UnpackResult::BadData, "libarchive makes no progress");
      if (size > 0 && !out(static_cast<const uint8_t*>(buf), size)) return fail(UnpackResult::Cancelled, "cancelled");
      produced += static_cast<int64_t>(size);
    }
    // libarchive reads a cut-short stream as a short entry, without an error.
    if (r.unpackedSizeKnown && static_cast<uint64_t>(produced) != r.unpackedSize)
      return fail(UnpackResult::BadData, "the data ends before the entry's size");
    // The next entry of a solid stream may need packed bytes that libarchive left unread.
    if (keep) {
      for (Piece& p : s.pieces) {
        if (!p.packed || p.left == 0) continue;
        if (p.left > (16u << 20)) return fail(UnpackResult::BadData, "packed data left over");
        std::vector<uint8_t> rest(static_cast<size_t>(p.left));
        size_t got = 0;
        while (got < rest.size()) {
          const ptrdiff_t n = in.Read(rest.data() + got, rest.size() - got);
          if (n <= 0) return fail(n < 0 ? UnpackResult::ReadError : UnpackResult::BadData, "packed data ended early");
          got += static_cast<size_t>(n);
        }
        p.bytes = std::move(rest);
        p.packed = false;
        p.left = 0;
      }
    }
    s.in = nullptr;
    if (!keep) session_.reset();
    return UnpackResult::Ok;
  }

  void Reset() override { session_.reset(); }

 private:
  static UnpackResult Result(const Session& s) {
    if (s.readError) return UnpackResult::ReadError;
    return UnpackResult::BadData;
  }
  static std::string Message(archive* a) {
    const char* m = a ? archive_error_string(a) : nullptr;
    return m ? m : "decoding failed";
  }

  std::unique_ptr<Session> session_;
  std::unique_ptr<uint8_t[]> io_;
};

}  // namespace

std::unique_ptr<Decoder> NewLibarchiveDecoder() {
  return std::make_unique<LibarchiveDecoder>();
}

}  // namespace rar
