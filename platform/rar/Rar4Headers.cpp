// Archive library layer, container reader: the block headers of RAR 1.5-4.x archives, plain or
// encrypted, following the published format notes.
#include <cstring>

#include "RarContainerImpl.h"
#include "RarCrypto.h"

namespace rar {

Status Container::Impl::ReadMain4(bool first) {
  Block b;
  int eov = 0;
  decryptHeaders = false;  // the main header itself is never encrypted
  Status s = ReadBlock4(b, eov, /*checkCrc=*/false);
  if (s != Status::Ok || eov || b.type != 0x73 || b.header.size() < 13) return first ? Status::NotRar : Status::Damaged;
  const uint8_t* h = b.header.data();
  // The CRC covers the whole header, except in old archives whose embedded comment is left out.
  const uint16_t want = Le16(h);
  if ((Crc32(0, h + 2, b.header.size() - 2) & 0xFFFF) != want && (Crc32(0, h + 2, 11) & 0xFFFF) != want)
    return first ? Status::NotRar : Status::Damaged;
  const uint32_t f = b.flags;
  if (f & 0x0080) {
    // Only RAR 3.0 and later encrypt headers; the blocks are read once a password is given.
    info.headersEncrypted = true;
    decryptHeaders = true;
  }
  if (first) {
    info.volume = f & 0x0001;
    info.locked = f & 0x0004;
    info.solid = f & 0x0008;
    info.newNumbering = f & 0x0010;
    info.firstVolume = (f & 0x0100) != 0;
    if (f & 0x0002) ReadOldComment(b);
  }
  return MovePast(b);
}

// RAR 1.5-2.x archive comments live inside the main header, after its fixed fields.
void Container::Impl::ReadOldComment(const Block& b) {
  const std::vector<uint8_t>& h = b.header;
  if (h.size() < 13 + 13) return;
  const uint8_t* c = h.data() + 13;
  const size_t avail = h.size() - 13;
  const uint16_t size = Le16(c + 5);
  if (c[2] != 0x75 || size < 13 || size > avail) return;
  comment.present = true;
  comment.format = Format::Rar4;
  comment.unpackedSize = Le16(c + 7);
  comment.unpackVersion = c[9];
  comment.method = c[10] >= 0x30 ? c[10] - 0x30 : c[10];
  comment.dictionarySize = 64u << 10;
  comment.crcBits = 16;
  comment.crc = Le16(c + 11);
  comment.packed.assign(c + 13, c + size);
}

// With encrypted headers each block after the main header is an 8-byte salt, then the header
// encrypted with the key of (password, salt) and padded to whole 16-byte cipher blocks; the
// block's data follows the padding.
Status Container::Impl::ReadEncryptedHeader4(Block& b) {
  if (headerPassword.empty()) return Status::HeadersEncrypted;
  constexpr size_t kSalt = 8, kCipherBlock = 16;
  if (pos > volSize || volSize - pos < kSalt + kCipherBlock) return Status::Damaged;
  uint8_t first[kSalt + kCipherBlock];
  Status s = ReadAt(pos, first, sizeof first);
  if (s != Status::Ok) return s;
  Rar3Decryptor cipher;
  uint8_t* const head = first + kSalt;
  if (!cipher.Init(headerPassword, first) || !cipher.Decrypt(head, kCipherBlock)) return Status::Damaged;
  const uint16_t size = Le16(head + 5);
  const size_t padded = (size_t{size} + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
  if (size < 7 || volSize - pos - kSalt < padded) return Status::Damaged;
  b.header.resize(padded);
  std::memcpy(b.header.data(), head, kCipherBlock);
  if (padded > kCipherBlock) {
    s = ReadAt(pos + sizeof first, b.header.data() + kCipherBlock, padded - kCipherBlock);
    if (s != Status::Ok) return s;
    if (!cipher.Decrypt(b.header.data() + kCipherBlock, padded - kCipherBlock)) return Status::Damaged;
  }
  b.header.resize(size);
  b.dataOffset = pos + kSalt + padded;
  return Status::Ok;
}

Status Container::Impl::ReadBlock4(Block& b, int& eov, bool checkCrc) {
  eov = 0;
  b = Block{};
  b.start = pos;
  if (pos == volSize) {
    eov = kEndOfVolume;
    return Status::Ok;
  }
  if (decryptHeaders) {
    const Status s = ReadEncryptedHeader4(b);
    if (s != Status::Ok) return s;
    // The checksum is all that tells the right password from a wrong one.
    checkCrc = true;
  } else {
    if (pos > volSize || volSize - pos < 7) return Status::Damaged;
    uint8_t fixed[7];
    const Status s = ReadAt(pos, fixed, 7);
    if (s != Status::Ok) return s;
    const uint16_t size = Le16(fixed + 5);
    if (size < 7 || volSize - pos < size) return Status::Damaged;
    b.header.resize(size);
    const Status r = ReadAt(pos, b.header.data(), size);
    if (r != Status::Ok) return r;
    b.dataOffset = pos + size;
  }
  const size_t size = b.header.size();
  b.type = b.header[2];
  b.flags = Le16(b.header.data() + 3);
  if (b.flags & 0x8000) {
    if (size < 11) return Status::Damaged;
    b.dataSize = Le32(b.header.data() + 7);
  }
  switch (b.type) {
    case 0x73:
      b.kind = BlockKind::Main;
      break;
    case 0x74:
      b.kind = BlockKind::File;
      break;
    case 0x7A:
      b.kind = BlockKind::Service;
      break;
    case 0x7B:
      b.kind = BlockKind::End;
      break;
    default:
      b.kind = BlockKind::Other;
      break;
  }
  if ((b.kind == BlockKind::File || b.kind == BlockKind::Service) && size < 32) return Status::Damaged;
  if ((b.kind == BlockKind::File || b.kind == BlockKind::Service) && (b.flags & 0x0100)) {
    if (size < 40) return Status::Damaged;
    b.dataSize |= static_cast<uint64_t>(Le32(b.header.data() + 32)) << 32;
  }
  if (!DataInside(b)) return Status::Damaged;
  // Old-style blocks (comments, authenticity, sub-blocks, recovery records) are only passed
  // over; their CRCs do not all cover the same fields. Archives with encrypted headers are
  // newer than those blocks, and there every block is checked.
  if (checkCrc && (b.kind != BlockKind::Other || decryptHeaders)) {
    const uint16_t want = Le16(b.header.data());
    if ((Crc32(0, b.header.data() + 2, size - 2) & 0xFFFF) != want) {
      // Old file headers leave an embedded file comment out of their CRC.
      bool ok = false;
      if (b.kind == BlockKind::File && (b.flags & 0x0008)) {
        const size_t nameEnd = 32 + ((b.flags & 0x0100) ? 8 : 0) + Le16(b.header.data() + 26);
        ok = nameEnd <= size && (Crc32(0, b.header.data() + 2, nameEnd - 2) & 0xFFFF) == want;
      }
      if (!ok) return Status::Damaged;
    }
  }
  return Status::Ok;
}

// Fills an entry from a RAR 4 file or service header. False when the header is malformed.
bool Container::Impl::ParseFile4(const Block& b, Entry& e, std::string& rawName) {
  const std::vector<uint8_t>& h = b.header;
  Bytes r(h.data(), h.size());
  r.Seek(7);
  const uint32_t packLow = r.U32();
  const uint32_t unpLow = r.U32();
  e.format = Format::Rar4;
  e.hostOS = r.U8();
  const uint32_t fileCrc = r.U32();
  e.dosTime = r.U32();
  e.unpackVersion = r.U8();
  const uint8_t method = r.U8();
  const uint16_t nameSize = r.U16();
  e.attributes = r.U32();
  uint32_t packHigh = 0, unpHigh = 0;
  if (b.flags & 0x0100) {
    packHigh = r.U32();
    unpHigh = r.U32();
  }
  const uint8_t* name = r.Take(nameSize);
  if (!r.ok()) return false;
  rawName.assign(reinterpret_cast<const char*>(name), nameSize);
  e.name = DecodeRar4Name(name, nameSize, (b.flags & 0x0200) != 0);
  if (!(b.flags & 0x0008)) {
    if (b.flags & 0x0400) {
      const uint8_t* salt = r.Take(8);
      if (salt) {
        e.hasSalt = true;
        std::memcpy(e.salt.data(), salt, 8);
      }
    }
    if (b.flags & 0x1000) ParseExtTime4(r, e);
  }
  e.packedSize = (static_cast<uint64_t>(packHigh) << 32) | packLow;
  e.unpackedSize = (static_cast<uint64_t>(unpHigh) << 32) | unpLow;
  // Archives made from a stream of unknown length store all ones.
  if ((b.flags & 0x0100) && unpLow == 0xFFFFFFFFu && unpHigh == 0xFFFFFFFFu) e.unpackedSizeKnown = false;
  e.method = method >= 0x30 ? method - 0x30 : method;
  const unsigned dictBits = (b.flags >> 5) & 7;
  e.dictionarySize = dictBits == 7 ? 0 : (64u << 10) << dictBits;
  e.unixAttributes = e.hostOS == 3 || e.hostOS == 5;
  e.directory = dictBits == 7 || (e.unixAttributes ? (e.attributes & 0170000) == 0040000 : (e.attributes & 0x10) != 0);
  if (!e.directory && e.unixAttributes && (e.attributes & 0170000) == 0120000) e.link = LinkKind::UnixSymlink;
  e.encrypted = b.flags & 0x0004;
  e.splitBefore = b.flags & 0x0001;
  e.splitAfter = b.flags & 0x0002;
  // RAR 1.5 has no per-file solid bit: in a solid archive every file after the first continues.
  e.solid = e.unpackVersion < 20 ? (info.solid && entriesSeen > 0) : (b.flags & 0x0010) != 0;
  e.hasCrc = !e.splitAfter;
  e.crc = fileCrc;
  e.storedCrc = fileCrc;
  if (!e.hasMtime) {
    e.hasMtime = true;
    e.mtimeSec = DosToUnix(e.dosTime);
    e.mtimeNsec = 0;
  }
  return true;
}

// Extended times: four 4-bit groups (modification, creation, access, archiving time), each
// with a presence bit, a one-second bit and a count of extra 100 ns bytes that follow.
void Container::Impl::ParseExtTime4(Bytes& r, Entry& e) {
  const uint16_t flags = r.U16();
  for (int i = 0; i < 4 && r.ok(); ++i) {
    const unsigned mode = (flags >> ((3 - i) * 4)) & 0xF;
    if (!(mode & 8)) continue;
    uint32_t dos = e.dosTime;
    if (i != 0) dos = r.U32();
    const unsigned count = mode & 3;
    uint32_t rem = 0;
    for (unsigned k = 0; k < count; ++k) rem |= static_cast<uint32_t>(r.U8()) << ((k + 3 - count) * 8);
    if (i == 0 && r.ok()) {
      int64_t ns = static_cast<int64_t>(rem) * 100 + ((mode & 4) ? 1000000000LL : 0);
      e.hasMtime = true;
      e.mtimeSec = DosToUnix(dos) + ns / 1000000000LL;
      e.mtimeNsec = static_cast<uint32_t>(ns % 1000000000LL);
    }
  }
}

}  // namespace rar
