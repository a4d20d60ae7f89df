// Test support: walks RAR 1.5-4.x block headers (marker, main header with its old-style
// comment, file headers with theirs, CMT sub-blocks) of an unencrypted-header archive.
#include "Rar4TestWalk.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "RarFilters.h"

namespace rartest {
namespace {

uint32_t Le16(const uint8_t* p) {
  return p[0] | (p[1] << 8);
}
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// An old-style comment block (type 0x75) embedded in a main or file header.
bool ReadOldComment(const std::vector<uint8_t>& b, size_t at, size_t end, const std::string& name, Rar4Archive& out) {
  if (at + 13 > end || b[at + 2] != 0x75) return false;
  const size_t size = Le16(&b[at + 5]);
  if (size < 13 || at + size > end) return false;
  Rar4Entry e;
  e.name = name;
  e.comment = true;
  e.unpackedSize = Le16(&b[at + 7]);
  e.version = b[at + 9];
  e.method = b[at + 10];
  e.crc = Le16(&b[at + 11]);
  e.crc16 = true;
  e.window = 64 * 1024;
  e.packed_offset = at + 13;
  e.packed_size = size - 13;
  out.entries.push_back(e);
  return true;
}

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size) {
  return rar::Crc32(data, size);
}

ptrdiff_t MemorySource::Read(uint8_t* buf, size_t n) {
  const size_t k = std::min({n, piece_, size_ - pos_});
  if (k > 0) std::memcpy(buf, data_ + pos_, k);  // an empty source may have no data pointer at all
  pos_ += k;
  return ptrdiff_t(k);
}

Rar4Archive WalkRar4(const std::string& path) {
  Rar4Archive a;
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    a.error = "cannot open " + path;
    return a;
  }
  a.bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  const std::vector<uint8_t>& b = a.bytes;
  static const uint8_t kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x00};
  if (b.size() < 7 || std::memcmp(b.data(), kMarker, 7) != 0) {
    a.error = "no RAR 4 marker";
    return a;
  }
  size_t pos = 7;
  while (pos + 7 <= b.size()) {
    const uint8_t type = b[pos + 2];
    const uint32_t flags = Le16(&b[pos + 3]);
    const size_t head = Le16(&b[pos + 5]);
    if (head < 7 || pos + head > b.size()) {
      a.error = "truncated header";
      return a;
    }
    uint64_t add = 0;
    if (type == 0x73) {
      a.solid = (flags & 0x0008) != 0;
      a.encrypted_headers = (flags & 0x0080) != 0;
      if (a.encrypted_headers) {
        a.ok = true;
        return a;
      }
      if ((flags & 0x0002) && head > 13) ReadOldComment(b, pos + 13, pos + head, "<archive comment>", a);
    } else if (type == 0x74 || type == 0x7a) {
      if (head < 32) {
        a.error = "short file header";
        return a;
      }
      const uint8_t* h = &b[pos];
      Rar4Entry e;
      e.packed_size = Le32(h + 7);
      e.unpackedSize = Le32(h + 11);
      e.crc = Le32(h + 16);
      e.version = h[24];
      e.method = h[25];
      const size_t name_size = Le16(h + 26);
      size_t at = 32;
      if (flags & 0x100) {
        if (head < 40) {
          a.error = "short file header";
          return a;
        }
        e.packed_size |= uint64_t(Le32(h + 32)) << 32;
        e.unpackedSize |= uint64_t(Le32(h + 36)) << 32;
        at = 40;
      }
      if (at + name_size > head) {
        a.error = "name past header";
        return a;
      }
      e.name.assign(reinterpret_cast<const char*>(h + at), strnlen(reinterpret_cast<const char*>(h + at), name_size));
      const int dict = (flags >> 5) & 7;
      e.directory = type == 0x74 && dict == 7;
      e.window = dict == 7 ? 64 * 1024 : size_t(64 * 1024) << dict;
      e.encrypted = (flags & 0x04) != 0;
      e.solid = (flags & 0x10) != 0;
      e.split = (flags & 0x03) != 0;
      e.comment = type == 0x7a;
      if (e.comment) e.solid = false;  // comments are decoded on their own
      e.packed_offset = pos + head;
      add = e.packed_size;
      if (type == 0x74 && (flags & 0x08)) ReadOldComment(b, pos + at + name_size, pos + head, e.name + " <comment>", a);
      if (type == 0x74 || e.name == "CMT") {
        if (e.packed_offset + e.packed_size > b.size()) {
          a.error = "packed data past the end";
          return a;
        }
        a.entries.push_back(e);
      }
    } else if (type == 0x7b) {
      break;
    } else if (flags & 0x8000) {
      if (head < 11) {
        a.error = "short block";
        return a;
      }
      add = Le32(&b[pos + 7]);
    }
    pos += head + add;
  }
  a.ok = true;
  return a;
}

}  // namespace rartest
