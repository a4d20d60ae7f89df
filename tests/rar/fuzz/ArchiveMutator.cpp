/*
 * Walks the block chain of a RAR 4 or RAR 5 archive by trusting each declared header and data
 * size. It then edits one block's data size, header size or flags and recomputes the header
 * checksums of the blocks the walk reaches, so a reader's CRC check passes. Every public entry
 * point recomputes the layout from the current bytes, so no layout survives a splice. Edits that
 * widen a field go through Splice, which shifts the buffer's tail within maxSize.
 */
#include "ArchiveMutator.h"

#include <algorithm>
#include <cstring>

#include "Checksums.h"
#include "RarNames.h"

namespace fuzz {

namespace {

constexpr uint8_t kSig4[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr uint8_t kSig5[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
// Self-extracting archives put the signature after a program; the target's inputs are small.
constexpr size_t kSignatureSearch = 64u << 10;

// RAR 1.5-4.x header fields
constexpr uint16_t kLongBlock = 0x8000;
constexpr uint16_t kLargeFile = 0x0100;
constexpr uint16_t kMainEncryptedHeaders = 0x0080;
constexpr size_t kLargeFieldsAt = 32;  // high halves of the packed and unpacked sizes

using rar::Le16;
using rar::Le32;
// Little-endian writers, the counterparts of Le16 and Le32.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// RAR 5 numbers (seven bits a byte, low first, the top bit saying another follows), read as the
// container reads them.
bool ReadVInt(const uint8_t* p, size_t n, size_t& pos, uint64_t& v) {
  rar::Bytes r(p, n);
  r.Seek(pos);
  v = r.VInt();
  pos = r.pos();
  return r.ok();
}
// Seven bits per byte, low group first. For example, 300 gives 0xAC then 0x02, and zero still
// takes one byte.
void PutVInt(std::vector<uint8_t>& out, uint64_t v) {
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(b);
  } while (v);
}

// Searches only the first 64 KiB and returns SIZE_MAX when absent; the loop bound also covers
// buffers shorter than the signature.
size_t FindSignature(const uint8_t* data, size_t size, const uint8_t* sig, size_t n) {
  const size_t end = std::min(size, kSignatureSearch);
  for (size_t i = 0; i + n <= end; ++i)
    if (std::memcmp(data + i, sig, n) == 0) return i;
  return SIZE_MAX;
}

// A RAR 5 header's parts, as offsets from the block start.
struct Header5 {
  // Offset 4 because a four-byte CRC comes before the size number.
  size_t sizeField = 4;  // the header size number
  size_t body = 0;       // type onwards
  size_t end = 0;        // past the header
  uint64_t type = 0, flags = 0, extra = 0, data = 0;
  size_t rest = 0;  // past the data size (or where it would be)
};

// The size number counts bytes after itself, so end is pos plus hsize; a one-byte size number of
// 10 gives body 5 and end 15. Bit 1 of the flags announces an extra-area size and bit 2 a data
// size, read in that order.
bool Parse5(const uint8_t* data, size_t size, size_t start, Header5& h) {
  if (size - start < 7) return false;
  const uint8_t* b = data + start;
  const size_t avail = size - start;
  size_t pos = 4;
  uint64_t hsize = 0;
  // The size number is read from at most seven bytes (CRC plus three), and a zero header or one
  // running past the buffer is refused.
  if (!ReadVInt(b, std::min<size_t>(avail, 7), pos, hsize) || hsize == 0 || hsize > avail - pos) return false;
  h.body = pos;
  h.end = pos + size_t(hsize);
  if (!ReadVInt(b, h.end, pos, h.type) || !ReadVInt(b, h.end, pos, h.flags)) return false;
  h.extra = h.data = 0;
  if ((h.flags & 1) && !ReadVInt(b, h.end, pos, h.extra)) return false;
  if ((h.flags & 2) && !ReadVInt(b, h.end, pos, h.data)) return false;
  h.rest = pos;
  return true;
}

// RAR 4 header: CRC at 0, type at 2, flags at 3, header size at 5. A data size at 7 exists only
// with the long-block flag; file (0x74) and 0x7A headers with the large-file flag add its high
// half at offset 32.
ArchiveLayout Layout4(const uint8_t* data, size_t size, size_t first) {
  ArchiveLayout l;
  l.kind = ArchiveKind::Rar4;
  l.firstBlock = first;
  for (size_t pos = first; size - pos >= 7;) {
    const uint8_t* h = data + pos;
    const uint16_t flags = Le16(h + 3);
    const size_t hsize = Le16(h + 5);
    if (hsize < 7 || hsize > size - pos) break;
    ArchiveBlock b;
    b.start = pos;
    b.headerSize = hsize;
    b.type = h[2];
    if ((flags & kLongBlock) && hsize >= 11) b.dataSize = Le32(h + 7);
    if ((b.type == 0x74 || b.type == 0x7A) && (flags & kLargeFile) && hsize >= kLargeFieldsAt + 8)
      b.dataSize |= uint64_t(Le32(h + kLargeFieldsAt)) << 32;
    l.blocks.push_back(b);
    // Summed in 64 bits so that a huge data size shows up as out of range instead of wrapping.
    const uint64_t next = uint64_t(pos) + hsize + b.dataSize;
    if (next <= pos || next > size) break;
    // Stops at 0x7B and at a main header whose encrypted-headers flag is set.
    if (b.type == 0x7B || (b.type == 0x73 && (flags & kMainEncryptedHeaders))) break;
    pos = size_t(next);
  }
  return l;
}

ArchiveLayout Layout5(const uint8_t* data, size_t size, size_t first) {
  ArchiveLayout l;
  l.kind = ArchiveKind::Rar5;
  l.firstBlock = first;
  for (size_t pos = first; pos < size;) {
    Header5 h;
    if (!Parse5(data, size, pos, h)) break;
    ArchiveBlock b;
    b.start = pos;
    // headerSize counts from the block start, so it includes the CRC and the size number.
    b.headerSize = h.end;
    b.dataSize = h.data;
    b.type = unsigned(h.type);
    l.blocks.push_back(b);
    const uint64_t next = uint64_t(pos) + h.end + h.data;
    if (next <= pos || next > size) break;
    if (h.type == 4 || h.type == 5) break;  // encryption header: the rest is ciphertext; end of archive
    pos = size_t(next);
  }
  return l;
}

// Replaces bytes [at, at + n) with `with`; false when the result would not fit in maxSize.
bool Splice(uint8_t* data, size_t& size, size_t maxSize, size_t at, size_t n, const std::vector<uint8_t>& with) {
  if (size - n + with.size() > maxSize) return false;
  std::memmove(data + at + with.size(), data + at + n, size - at - n);
  std::memcpy(data + at, with.data(), with.size());
  size = size - n + with.size();
  return true;
}

// Sizes above 32 bits are refused unless the header is file-like. A header without the long-block
// flag first gets four zero bytes at 7 and the flag. The header size must stay within 16 bits.
size_t SetDataSize4(uint8_t* data, size_t size, size_t maxSize, const ArchiveBlock& b, uint64_t value) {
  uint8_t* h = data + b.start;
  uint16_t flags = Le16(h + 3);
  size_t hsize = b.headerSize;
  const bool fileLike = b.type == 0x74 || b.type == 0x7A;
  if (value > UINT32_MAX && !fileLike) return 0;
  if (!(flags & kLongBlock)) {
    if (hsize + 4 > 0xFFFF || !Splice(data, size, maxSize, b.start + 7, 0, {0, 0, 0, 0})) return 0;
    h = data + b.start;
    flags |= kLongBlock;
    hsize += 4;
  }
  if (hsize < 11) return 0;
  Put32(h + 7, uint32_t(value));
  // For example, 0x100000000 on a file header without the flag writes 0 at 7, inserts eight zero
  // bytes at 32, sets the flag and writes 1 there. With the flag already set, the high half is
  // rewritten, and it becomes zero for small values.
  if (fileLike && (value > UINT32_MAX || (flags & kLargeFile))) {
    if (!(flags & kLargeFile) || hsize < kLargeFieldsAt + 8) {
      if (hsize < kLargeFieldsAt || hsize + 8 > 0xFFFF) return 0;
      if (!Splice(data, size, maxSize, b.start + kLargeFieldsAt, 0, std::vector<uint8_t>(8, 0))) return 0;
      h = data + b.start;
      flags |= kLargeFile;
      hsize += 8;
    }
    Put32(h + kLargeFieldsAt, uint32_t(value >> 32));
  }
  Put16(h + 3, flags);
  Put16(h + 5, uint16_t(hsize));
  return size;
}

// Rebuilds the header with the data bit forced on and the new size encoded; the CRC is left stale
// for RepairChecksums.
size_t SetDataSize5(uint8_t* data, size_t size, size_t maxSize, const ArchiveBlock& b, uint64_t value) {
  Header5 h;
  if (!Parse5(data, size, b.start, h)) return 0;
  const uint8_t* p = data + b.start;
  std::vector<uint8_t> body;
  PutVInt(body, h.type);
  PutVInt(body, h.flags | 2);
  if (h.flags & 1) PutVInt(body, h.extra);
  PutVInt(body, value);
  // Fields after the old data size are copied unchanged; the old size itself is dropped.
  body.insert(body.end(), p + h.rest, p + h.end);
  std::vector<uint8_t> header(p, p + 4);
  PutVInt(header, body.size());
  // The body may be at most 2^21 - 1 bytes.
  if (header.size() > 4 + 3) return 0;  // the size number may take three bytes at most
  header.insert(header.end(), body.begin(), body.end());
  // The whole old header is replaced, so a longer number shifts everything after it.
  if (!Splice(data, size, maxSize, b.start, h.end, header)) return 0;
  return size;
}

}  // namespace

ArchiveLayout Layout(const uint8_t* data, size_t size) {
  const size_t s5 = FindSignature(data, size, kSig5, sizeof kSig5);
  const size_t s4 = FindSignature(data, size, kSig4, sizeof kSig4);
  // When both signatures are present, the earlier one decides. With neither, the layout is empty
  // with kind None.
  if (s5 != SIZE_MAX && (s4 == SIZE_MAX || s5 <= s4)) return Layout5(data, size, s5 + sizeof kSig5);
  if (s4 != SIZE_MAX) return Layout4(data, size, s4 + sizeof kSig4);
  return {};
}

void RepairChecksums(uint8_t* data, size_t size) {
  const ArchiveLayout l = Layout(data, size);
  for (const ArchiveBlock& b : l.blocks) {
    uint8_t* h = data + b.start;
    // RAR 4 stores the low 16 bits of a CRC-32 taken from byte 2; RAR 5 stores the full CRC-32
    // from byte 4. Blocks beyond where the walk stops are not touched.
    if (l.kind == ArchiveKind::Rar4)
      Put16(h, uint16_t(rar::Crc32(0, h + 2, b.headerSize - 2) & 0xFFFF));
    else
      Put32(h, rar::Crc32(0, h + 4, b.headerSize - 4));
  }
}

std::vector<uint64_t> PlainDataSizes() {
  return {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x100000000, uint64_t(1) << 63, UINT64_MAX};
}

std::vector<uint64_t> Targets(const ArchiveLayout& layout, size_t index, size_t fileSize) {
  std::vector<uint64_t> v = {0, layout.firstBlock, uint64_t(fileSize) - 1, fileSize, uint64_t(fileSize) + 1};
  for (size_t j = 0; j <= index && j < layout.blocks.size(); ++j) v.push_back(layout.blocks[j].start);
  // Sorted and deduplicated so that each distinct target is equally likely to be drawn.
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

size_t SetDataSize(uint8_t* data, size_t size, size_t maxSize, size_t index, uint64_t value) {
  const ArchiveLayout l = Layout(data, size);
  if (index >= l.blocks.size()) return 0;
  const size_t n = l.kind == ArchiveKind::Rar4 ? SetDataSize4(data, size, maxSize, l.blocks[index], value)
                                                 : SetDataSize5(data, size, maxSize, l.blocks[index], value);
  if (n) RepairChecksums(data, n);
  return n;
}

size_t AimNext(uint8_t* data, size_t size, size_t maxSize, size_t index, uint64_t target) {
  // A wider field moves the data's start, so the size is set again once the header settles.
  uint64_t value = 0;
  // Up to three rounds. For a RAR 4 block at 20 with a 13-byte header and target 1000, the first
  // set widens the header to 17, the second sets 963, and the third sees no change and stops.
  for (int round = 0; round < 3; ++round) {
    const ArchiveLayout l = Layout(data, size);
    if (index >= l.blocks.size()) return 0;
    // Unsigned: a target before the data start wraps to a huge value, and the walk's 64-bit sum
    // wraps back to the target.
    const uint64_t want = target - (l.blocks[index].start + l.blocks[index].headerSize);
    if (round > 0 && want == value) break;
    value = want;
    size = SetDataSize(data, size, maxSize, index, value);
    if (!size) return 0;
  }
  return size;
}

size_t MutateArchive(uint8_t* data, size_t size, size_t maxSize, std::minstd_rand& rng) {
  const ArchiveLayout l = Layout(data, size);
  if (l.blocks.empty()) return 0;
  const size_t index = rng() % l.blocks.size();
  const ArchiveBlock& b = l.blocks[index];
  uint8_t* h = data + b.start;
  switch (rng() % 4) {
    case 0: {
      const std::vector<uint64_t> sizes = PlainDataSizes();
      return SetDataSize(data, size, maxSize, index, sizes[rng() % sizes.size()]);
    }
    case 1: {
      const std::vector<uint64_t> targets = Targets(l, index, size);
      return AimNext(data, size, maxSize, index, targets[rng() % targets.size()]);
    }
    case 2: {
      // A header size off by a little, or the smallest there is.
      static constexpr int kDelta[] = {-8, -4, -2, -1, 1, 2, 4, 8};
      const int d = kDelta[rng() % 8];
      if (l.kind == ArchiveKind::Rar4) {
        // One time in five the header size becomes 7, the smallest there is.
        const int hs = rng() % 5 == 0 ? 7 : int(Le16(h + 5)) + d;
        if (hs < 0 || hs > 0xFFFF) return 0;
        Put16(h + 5, uint16_t(hs));
      } else {
        // Same width of number, so nothing else moves.
        size_t pos = 4;
        uint64_t hs = 0;
        if (!ReadVInt(h, std::min<size_t>(size - b.start, 7), pos, hs)) return 0;
        const uint64_t want = hs + d;
        std::vector<uint8_t> enc;
        PutVInt(enc, want);
        // A new value needing a different width of number is refused, leaving the bytes untouched.
        if (enc.size() != pos - 4) return 0;
        std::memcpy(h + 4, enc.data(), enc.size());
      }
      break;
    }
    default: {
      // One flag bit flipped.
      if (l.kind == ArchiveKind::Rar4) {
        // Any of the sixteen flag bits.
        Put16(h + 3, uint16_t(Le16(h + 3) ^ (1u << (rng() % 16))));
      } else {
        Header5 p;
        if (!Parse5(data, size, b.start, p)) return 0;
        size_t pos = p.body;
        uint64_t skip = 0;
        ReadVInt(h, p.end, pos, skip);  // the type
        // A set top bit means the flags number continues; only its low seven bits are flipped.
        if (h[pos] & 0x80) return 0;     // a flags number of one byte only
        h[pos] ^= uint8_t(1u << (rng() % 7));
      }
      break;
    }
  }
  // The layout is recomputed from the edited bytes, so a block whose new header no longer fits is
  // not repaired.
  RepairChecksums(data, size);
  return size;
}

}  // namespace fuzz
