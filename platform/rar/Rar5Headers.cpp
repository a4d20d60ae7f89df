// Archive library layer, container reader: the block headers of RAR 5 archives, plain or
// encrypted, following the published format notes.
#include <algorithm>
#include <cstring>

#include "Rar5Crypto.h"
#include "RarContainerImpl.h"

namespace rar {

namespace {

// Both header readers reject a size field above this, and ReadBlock5 also caps the extra-area size
// with it before narrowing it to size_t.
constexpr uint64_t kMaxRar5Header = 2u << 20;  // RAR 5 headers are limited to 2 MB

}  // namespace

// `first` marks the archive's first volume: there a failure reads as NotRar, since nothing has yet
// shown the file is RAR 5; on later volumes the same failure reads as Damaged.
Status Container::Impl::ReadMain5(bool first) {
  Block b;
  int eov = 0;
  // The encryption header itself is stored plain, so the first block is always read unencrypted,
  // whatever the previous volume set.
  decryptHeaders = false;
  Status s = ReadBlock5(b, eov);
  if (s == Status::Ok && !eov && b.type == 4) {
    // Every later block is encrypted, the main header included. The first volume's waits for
    // a password (Next reads it); later volumes come when the password is known.
    Bytes r(b.header.data() + b.bodyPos, b.extraPos - b.bodyPos);
    const uint64_t version = r.VInt();
    const uint64_t flags = r.VInt();
    headerKdf5 = r.U8();
    const uint8_t* salt = r.Take(16);
    const uint8_t* check = (flags & 0x0001) ? r.Take(12) : nullptr;
    // `r.ok()` fails if any field ran past the body, for example when the check flag is set but
    // fewer than 12 bytes remain.
    if (!r.ok() || version != 0) return first ? Status::NotRar : Status::Damaged;
    std::memcpy(headerSalt5, salt, 16);
    headerHasCheck5 = check != nullptr;
    if (check) std::memcpy(headerCheck5, check, 12);
    info.headersEncrypted = true;
    decryptHeaders = true;
    // Moving `pos` past the encryption header means the next ReadBlock5 decrypts the main header
    // that follows it.
    pos = b.next();
    if (first) {
      mainPending5 = true;
      return Status::Ok;
    }
    return ReadEncryptedMain5(false);
  }
  if (s != Status::Ok || eov || b.type != 1) return first ? Status::NotRar : Status::Damaged;
  return ParseMain5(b, first);
}

// The main header behind an encryption header, once a password is at hand. A password that
// fails the archive's check value reads as damage; it may be given again.
Status Container::Impl::ReadEncryptedMain5(bool first) {
  // State and `pos` are left as they are, so the caller can supply a password and call again.
  if (headerPassword.empty()) return Status::HeadersEncrypted;
  Rar5Keys keys;
  // This derivation runs again for every encrypted block; the digest-keyed cache in DeriveRar5Keys
  // keeps it from costing a full key derivation each time.
  if (!DeriveRar5Keys(headerPassword, headerSalt5, headerKdf5, &keys)) return Status::Damaged;
  // Without a stored check value, a wrong password shows up instead as a CRC mismatch in
  // ReadBlock5, which is also Damaged.
  if (headerHasCheck5 && !Rar5PasswordMatches(keys, headerCheck5)) return Status::Damaged;
  Block b;
  int eov = 0;
  const Status s = ReadBlock5(b, eov);
  if (s != Status::Ok) return s;
  if (eov || b.type != 1) return Status::Damaged;
  const Status m = ParseMain5(b, first);
  // `mainPending5` is cleared only on success, so after a wrong password the same main header can
  // be tried again.
  if (m == Status::Ok && first) mainPending5 = false;
  // The encryption header has already identified the archive as RAR, so NotRar is reported as
  // damage.
  return m == Status::NotRar ? Status::Damaged : m;
}

Status Container::Impl::ParseMain5(const Block& b, bool first) {
  Bytes r(b.header.data() + b.bodyPos, b.extraPos - b.bodyPos);
  // Archive flags: 0x1 volume, 0x2 volume number present, 0x4 solid, 0x10 locked.
  const uint64_t af = r.VInt();
  const uint64_t number = (af & 0x0002) ? r.VInt() : 0;
  if (!r.ok()) return first ? Status::NotRar : Status::Damaged;
  if (first) {
    info.volume = af & 0x0001;
    info.solid = af & 0x0004;
    info.locked = af & 0x0010;
    info.firstVolume = info.volume && !(af & 0x0002);
    info.newNumbering = HasPartNumber(volumes[0]);
    firstVolumeNumber = number;
  } else if (number != firstVolumeNumber + vol) {
    return Status::Damaged;
  }
  return MovePast(b);
}

// With encrypted headers a block is a 16-byte IV, then the header (CRC, size, fields) encrypted
// with AES-256-CBC and padded to whole cipher blocks; the block's data follows the padding.
Status Container::Impl::ReadEncryptedHeader5(Block& b, uint64_t& dataOffset) {
  if (headerPassword.empty()) return Status::HeadersEncrypted;
  constexpr size_t kCipherBlock = 16;
  // The block needs at least an IV and one cipher block; `pos <= volSize` is already checked by
  // ReadBlock5, so the subtraction cannot wrap.
  if (volSize - pos < 2 * kCipherBlock) return Status::Damaged;
  uint8_t iv[kCipherBlock];
  uint8_t first[kCipherBlock];
  Status s = ReadAt(pos, iv, sizeof iv);
  // Only the first cipher block is decrypted at first; it holds the CRC and the size field, which
  // give the length of the rest.
  if (s == Status::Ok) s = ReadAt(pos + kCipherBlock, first, sizeof first);
  if (s != Status::Ok) return s;
  Rar5Keys keys;
  Rar5Decryptor cipher;
  if (!DeriveRar5Keys(headerPassword, headerSalt5, headerKdf5, &keys) || !cipher.Init(keys.key, iv) ||
      !cipher.Decrypt(first, sizeof first))
    return Status::Damaged;
  Bytes sz(first + 4, 3);
  const uint64_t size = sz.VInt();
  if (!sz.ok() || size == 0 || size > kMaxRar5Header) return Status::Damaged;
  // Example: size 30 with a 1-byte size field gives total 35 and padded 48, so 32 more bytes are
  // read from pos+32, and the data starts at pos+16+48.
  const uint64_t total = 4 + sz.pos() + size;
  const uint64_t padded = (total + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
  if (volSize - pos - kCipherBlock < padded) return Status::Damaged;
  b.header.resize(static_cast<size_t>(padded));
  std::memcpy(b.header.data(), first, sizeof first);
  // `cipher` keeps its CBC state from decrypting the first block, so the remaining blocks continue
  // the same chain.
  s = ReadAt(pos + 2 * kCipherBlock, b.header.data() + kCipherBlock, b.header.size() - kCipherBlock);
  if (s != Status::Ok) return s;
  if (!cipher.Decrypt(b.header.data() + kCipherBlock, b.header.size() - kCipherBlock)) return Status::Damaged;
  // Trimming the padding off keeps it out of the CRC and out of the extra area, which is measured
  // from the header's end.
  b.header.resize(static_cast<size_t>(total));
  dataOffset = pos + kCipherBlock + padded;
  return Status::Ok;
}

Status Container::Impl::ReadBlock5(Block& b, int& eov) {
  eov = 0;
  b = Block{};
  b.start = pos;
  if (pos == volSize) {
    eov = kEndOfVolume;
    return Status::Ok;
  }
  // The plain path reads a fixed 7 bytes: the 4-byte CRC plus the longest size field accepted.
  if (pos > volSize || volSize - pos < 7) return Status::Damaged;
  uint64_t dataOffset = 0;
  if (decryptHeaders) {
    const Status s = ReadEncryptedHeader5(b, dataOffset);
    if (s != Status::Ok) return s;
  } else {
    uint8_t fixed[7];
    Status s = ReadAt(pos, fixed, 7);
    if (s != Status::Ok) return s;
    Bytes sz(fixed + 4, 3);
    const uint64_t size = sz.VInt();
    // A 3-byte vint can exceed 2 MB, so the limit check still matters here.
    if (!sz.ok() || size == 0 || size > kMaxRar5Header) return Status::Damaged;
    const uint64_t total = 4 + sz.pos() + size;
    if (volSize - pos < total) return Status::Damaged;
    b.header.resize(static_cast<size_t>(total));
    s = ReadAt(pos, b.header.data(), b.header.size());
    if (s != Status::Ok) return s;
    dataOffset = pos + total;
  }
  // The CRC covers everything after its own field up to the header's end; in encrypted headers the
  // padding has already been trimmed off.
  if (Crc32(0, b.header.data() + 4, b.header.size() - 4) != Le32(b.header.data())) return Status::Damaged;
  Bytes r(b.header.data(), b.header.size());
  r.Seek(4);
  // Skips the size field, which is already known.
  r.VInt();
  b.type = static_cast<unsigned>(r.VInt());
  b.flags = static_cast<uint32_t>(r.VInt());
  if (b.flags & 0x0001) b.extraSize = static_cast<size_t>(std::min<uint64_t>(r.VInt(), kMaxRar5Header));
  if (b.flags & 0x0002) b.dataSize = r.VInt();
  // Main headers are read for their flags only; a broken locator record there is no reason to
  // refuse the archive.
  if (r.ok() && b.type == 1 && b.extraSize > r.left()) b.extraSize = 0;
  // The extra area must fit in what is left after the fields read so far; the body then spans
  // bodyPos to extraPos.
  if (!r.ok() || b.extraSize > r.left()) return Status::Damaged;
  b.bodyPos = r.pos();
  b.extraPos = b.header.size() - b.extraSize;
  b.dataOffset = dataOffset;
  if (!DataInside(b)) return Status::Damaged;
  // Type 4, the encryption header, is handled only in ReadMain5; anywhere else it becomes Other.
  switch (b.type) {
    case 1:
      b.kind = BlockKind::Main;
      break;
    case 2:
      b.kind = BlockKind::File;
      break;
    case 3:
      b.kind = BlockKind::Service;
      break;
    case 5:
      b.kind = BlockKind::End;
      break;
    default:
      b.kind = BlockKind::Other;
      break;
  }
  return Status::Ok;
}

bool Container::Impl::ParseFile5(const Block& b, Entry& e, std::string& rawName) {
  const std::vector<uint8_t>& h = b.header;
  Bytes r(h.data() + b.bodyPos, b.extraPos - b.bodyPos);
  e.format = Format::Rar5;
  const uint64_t ff = r.VInt();
  e.unpackedSize = r.VInt();
  e.attributes = static_cast<uint32_t>(r.VInt());
  uint32_t mtime = 0;
  if (ff & 0x0002) mtime = r.U32();
  if (ff & 0x0004) {
    e.hasCrc = true;
    e.crc = r.U32();
    e.storedCrc = e.crc;
  }
  const uint64_t ci = r.VInt();
  const uint64_t host = r.VInt();
  const uint64_t nameLen = r.VInt();
  // Asking for one byte more than remains makes `r` fail on an overlong length without narrowing a
  // huge 64-bit value, so the assign below copies only bytes that exist.
  const uint8_t* name = r.Take(static_cast<size_t>(std::min<uint64_t>(nameLen, r.left() + 1)));
  if (!r.ok()) return false;
  rawName.assign(reinterpret_cast<const char*>(name), static_cast<size_t>(nameLen));
  const size_t zero = rawName.find('\0');
  // The name stops at its first NUL, while `rawName` keeps every byte; with no NUL, `npos` keeps
  // the whole name.
  e.name = rawName.substr(0, zero);
  e.directory = ff & 0x0001;
  e.unpackedSizeKnown = !(ff & 0x0008);
  e.hostOS = static_cast<uint8_t>(host);
  e.unixAttributes = host == 1;
  // Compression info: bits 0-5 algorithm, bit 6 solid, bits 7-9 method, bits 10+ dictionary
  // exponent (4 bits for algorithm 0), and, for later algorithms, bits 15-19 thirty-seconds added
  // on. Example: exponent 3, fraction 5 gives 1 MiB + 5×32 KiB = 1212416.
  const unsigned algo = ci & 0x3F;
  e.unpackVersion = 50 + static_cast<int>(algo);
  e.solid = ci & 0x0040;
  e.method = static_cast<int>((ci >> 7) & 7);
  if (algo == 0) {
    e.dictionarySize = (128ull << 10) << ((ci >> 10) & 0xF);
  } else {
    const uint64_t base = (128ull << 10) << ((ci >> 10) & 0x1F);
    e.dictionarySize = base + base / 32 * ((ci >> 15) & 0x1F);
  }
  if (ff & 0x0002) {
    e.hasMtime = true;
    e.mtimeSec = mtime;
  }
  e.splitBefore = b.flags & 0x0008;
  e.splitAfter = b.flags & 0x0010;
  // Parts marked as continuing in the next volume drop their CRC; the BLAKE2 flag is cleared after
  // the extras are parsed, so a hash record cannot restore it.
  if (e.splitAfter) e.hasCrc = false;
  e.packedSize = b.dataSize;
  ParseExtra5(h.data() + b.extraPos, b.extraSize, e);
  if (e.splitAfter) e.hasBlake2 = false;
  // In Unix mode bits, file type 0120000 is a symlink; this applies only when no redirection
  // record has already set the link.
  if (e.unixAttributes && !e.directory && (e.attributes & 0170000) == 0120000 && e.link == LinkKind::None)
    e.link = LinkKind::UnixSymlink;
  e.dosTime = UnixToDos(e.hasMtime ? e.mtimeSec : 0);
  return true;
}

void Container::Impl::ParseExtra5(const uint8_t* p, size_t n, Entry& e) {
  Bytes x(p, n);
  while (x.left() > 0) {
    const uint64_t size = x.VInt();
    // A zero or overlong record size ends parsing quietly, keeping the records parsed so far.
    if (!x.ok() || size == 0 || size > x.left()) return;
    const size_t start = x.pos();
    // A record's size counts from its type field, just after the size vint.
    Bytes r(p + start, static_cast<size_t>(size));
    const uint64_t type = r.VInt();
    switch (type) {
      case 0x01: {  // encryption
        Rar5Encryption c;
        c.version = static_cast<uint32_t>(r.VInt());
        c.flags = static_cast<uint32_t>(r.VInt());
        c.kdfCount = r.U8();
        if (const uint8_t* s = r.Take(16)) std::memcpy(c.salt.data(), s, 16);
        if (const uint8_t* v = r.Take(16)) std::memcpy(c.iv.data(), v, 16);
        if (c.flags & 0x0001) {
          if (const uint8_t* k = r.Take(12)) {
            c.hasCheck = true;
            std::memcpy(c.check.data(), k, 12);
          }
        }
        e.encrypted = true;
        // The entry is marked encrypted even when the record is cut short, but the parameters
        // count only if every field was in bounds.
        e.hasRar5Encryption = r.ok();
        e.rar5Encryption = c;
        break;
      }
      case 0x02: {  // hash
        if (r.VInt() == 0) {
          if (const uint8_t* d = r.Take(32)) {
            e.hasBlake2 = true;
            std::memcpy(e.blake2.data(), d, 32);
          }
        }
        break;
      }
      case 0x03: {  // times
        const uint64_t tf = r.VInt();
        const bool unixTime = tf & 0x01;
        int64_t sec = 0;
        uint32_t nsec = 0;
        bool have = false;
        // Flags 0x02, 0x04 and 0x08 mark three time fields; all present ones are read to move past
        // them, but only the first (i == 0) is kept.
        for (int i = 0; i < 3; ++i) {
          if (!(tf & (0x02u << i))) continue;
          if (unixTime) {
            const uint32_t t = r.U32();
            if (i == 0) sec = t, have = true;
          } else {
            const uint64_t t = r.U64();
            if (i == 0) FileTimeToUnix(t, sec, nsec), have = true;
          }
        }
        // The nanosecond fields follow the times; only the first is read, and it belongs to the
        // kept time when flag 0x02 is set.
        if (unixTime && (tf & 0x10) && (tf & 0x02)) nsec = r.U32() & 0x3FFFFFFF;
        if (have && r.ok()) {
          e.hasMtime = true;
          e.mtimeSec = sec;
          // Values of a second or more are stored as 0.
          e.mtimeNsec = nsec < 1000000000u ? nsec : 0;
        }
        break;
      }
      case 0x05: {  // redirection
        const uint64_t kind = r.VInt();
        const uint64_t lf = r.VInt();
        const uint64_t len = r.VInt();
        // Same one-byte-over request as for names, so a bad length fails instead of being
        // narrowed.
        const uint8_t* t = r.Take(static_cast<size_t>(std::min<uint64_t>(len, r.left() + 1)));
        if (r.ok()) {
          switch (kind) {
            case 1:
              e.link = LinkKind::UnixSymlink;
              break;
            case 2:
              e.link = LinkKind::WindowsSymlink;
              break;
            case 3:
              e.link = LinkKind::Junction;
              break;
            case 4:
              e.link = LinkKind::HardLink;
              break;
            case 5:
              e.link = LinkKind::FileCopy;
              break;
            default:
              e.link = LinkKind::None;
              break;
          }
          // An unknown kind clears the link, but the target text is still stored.
          e.linkTarget.assign(reinterpret_cast<const char*>(t), static_cast<size_t>(len));
          e.linkTargetIsDirectory = lf & 0x0001;
        }
        break;
      }
      default:
        break;
    }
    // Seeking to the record's end skips unknown types and any fields a known type left unread.
    x.Seek(start + static_cast<size_t>(size));
  }
}

}  // namespace rar
