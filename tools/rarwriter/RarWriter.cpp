// Archive library layer, writer: lays out stored RAR 4 and RAR 5 archives block by block. Each
// header is written before its data with the checksum left open, then written again once the
// data has gone through, so entries of any size are streamed.
#include "RarWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace rar {

namespace {

constexpr size_t kChunk = 1u << 20;
constexpr uint64_t kEndReserve = 16;  // room kept in a volume for its end block

void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
}
void PutVInt(std::vector<uint8_t>& v, uint64_t x) {
  while (x >= 0x80) {
    v.push_back(static_cast<uint8_t>(x | 0x80));
    x >>= 7;
  }
  v.push_back(static_cast<uint8_t>(x));
}

std::vector<uint16_t> Utf8ToUtf16(const std::string& s) {
  std::vector<uint16_t> out;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 0;
    if (c < 0x80) {
      cp = c;
    } else if (extra > 0 && i + extra < s.size()) {
      cp = c & (0x3F >> extra);
      for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    } else {
      extra = 0;
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp));
    }
  }
  return out;
}

// RAR 4 name field: 8-bit name, or for names beyond ASCII an 8-bit stand-in, a zero byte and the
// UTF-16 form, written with the "full 16-bit unit" operation throughout.
std::vector<uint8_t> Rar4NameField(std::string name, bool& unicode) {
  std::replace(name.begin(), name.end(), '/', '\\');
  unicode = std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  std::vector<uint8_t> out;
  if (!unicode) return std::vector<uint8_t>(name.begin(), name.end());
  const std::vector<uint16_t> units = Utf8ToUtf16(name);
  for (uint16_t u : units) out.push_back(u < 0x80 ? static_cast<uint8_t>(u) : '_');
  out.push_back(0);
  out.push_back(0);  // the usual high byte (unused here)
  for (size_t i = 0; i < units.size(); i += 4) {
    out.push_back(0xAA);
    for (size_t k = i; k < std::min(units.size(), i + 4); ++k) {
      out.push_back(static_cast<uint8_t>(units[k]));
      out.push_back(static_cast<uint8_t>(units[k] >> 8));
    }
  }
  return out;
}

enum class Kind { File, Directory, Symlink, HardLink, WindowsDirLink };

}  // namespace

struct Writer::Impl {
  WriterOptions opt;
  std::vector<std::string> volumes;
  int fd = -1;
  uint64_t volPos = 0;
  uint64_t volStart = 0;  // size of the volume's opening blocks
  std::string error;
  bool closed = false;
  unsigned opened = 0;
  std::vector<uint8_t> chunk;

  ~Impl() {
    if (fd >= 0) ::close(fd);
  }

  bool Fail(const std::string& what) {
    if (error.empty()) error = what + (errno ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  }

  bool Write(const uint8_t* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return Fail("cannot write " + volumes.back());
      p += w;
      n -= static_cast<size_t>(w);
      volPos += static_cast<uint64_t>(w);
    }
    return true;
  }
  bool Write(const std::vector<uint8_t>& v) { return Write(v.data(), v.size()); }

  bool Rewrite(uint64_t at, const std::vector<uint8_t>& v) {
    if (::pwrite(fd, v.data(), v.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(v.size()))
      return Fail("cannot write " + volumes.back());
    return true;
  }

  static std::vector<uint8_t> Block4(std::vector<uint8_t> body) {
    std::vector<uint8_t> out;
    Put16(out, static_cast<uint16_t>(Crc32(0, body.data(), body.size())));
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }

  // RAR 5 block; crcAt (if given) receives where the body starts inside the result.
  static std::vector<uint8_t> Block5(const std::vector<uint8_t>& body, size_t* bodyAt = nullptr) {
    std::vector<uint8_t> sized;
    PutVInt(sized, body.size());
    const size_t at = sized.size();
    sized.insert(sized.end(), body.begin(), body.end());
    std::vector<uint8_t> out;
    Put32(out, Crc32(0, sized.data(), sized.size()));
    out.insert(out.end(), sized.begin(), sized.end());
    if (bodyAt) *bodyAt = 4 + at;
    return out;
  }
  static void Reseal5(std::vector<uint8_t>& block) { Set32(block, 0, Crc32(0, block.data() + 4, block.size() - 4)); }
  static void Reseal4(std::vector<uint8_t>& block) {
    const uint16_t c = static_cast<uint16_t>(Crc32(0, block.data() + 2, block.size() - 2));
    block[0] = static_cast<uint8_t>(c);
    block[1] = static_cast<uint8_t>(c >> 8);
  }

  bool OpenVolume() {
    const bool first = opened++ == 0;
    if (!first) volumes.push_back(NextVolumeName(volumes.back(), !opt.oldNaming));
    errno = 0;
    fd = ::open(volumes.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Fail("cannot create " + volumes.back());
    volPos = 0;
    const bool vol = opt.volumeSize > 0;
    if (opt.format == Format::Rar4) {
      static const uint8_t sig[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
      if (!Write(sig, 7)) return false;
      std::vector<uint8_t> main = {0x73};
      uint16_t flags = 0;
      if (vol) flags |= 0x0001 | (opt.oldNaming ? 0 : 0x0010) | (first ? 0x0100 : 0);
      if (opt.solid) flags |= 0x0008;
      Put16(main, flags);
      Put16(main, 13);
      Put16(main, 0);
      Put32(main, 0);
      if (!Write(Block4(main))) return false;
      if (first && !opt.comment.empty()) {
        std::vector<uint8_t> h = {0x7A};
        Put16(h, 0x8000);
        Put16(h, static_cast<uint16_t>(32 + 3));
        Put32(h, static_cast<uint32_t>(opt.comment.size()));
        Put32(h, static_cast<uint32_t>(opt.comment.size()));
        h.push_back(3);
        Put32(h, Crc32(0, opt.comment.data(), opt.comment.size()));
        Put32(h, UnixToDosTime(946684800));
        h.push_back(29);
        h.push_back(0x30);
        Put16(h, 3);
        Put32(h, 0);
        h.insert(h.end(), {'C', 'M', 'T'});
        if (!Write(Block4(h))) return false;
        if (!Write(reinterpret_cast<const uint8_t*>(opt.comment.data()), opt.comment.size())) return false;
      }
    } else {
      static const uint8_t sig[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
      if (!Write(sig, 8)) return false;
      std::vector<uint8_t> main;
      PutVInt(main, 1);
      PutVInt(main, 0);
      uint64_t flags = 0;
      if (vol) flags |= 0x0001 | (first ? 0 : 0x0002);
      if (opt.solid) flags |= 0x0004;
      PutVInt(main, flags);
      if (vol && !first) PutVInt(main, opened - 1);
      if (!Write(Block5(main))) return false;
      if (first && !opt.comment.empty()) {
        std::vector<uint8_t> h;
        PutVInt(h, 3);
        PutVInt(h, 0x0002);
        PutVInt(h, opt.comment.size());
        PutVInt(h, 0x0004);
        PutVInt(h, opt.comment.size());
        PutVInt(h, 0);
        Put32(h, Crc32(0, opt.comment.data(), opt.comment.size()));
        PutVInt(h, 0);
        PutVInt(h, 1);
        PutVInt(h, 3);
        h.insert(h.end(), {'C', 'M', 'T'});
        if (!Write(Block5(h))) return false;
        if (!Write(reinterpret_cast<const uint8_t*>(opt.comment.data()), opt.comment.size())) return false;
      }
    }
    volStart = volPos;
    return true;
  }

  bool FinishVolume(bool last) {
    std::vector<uint8_t> end;
    if (opt.format == Format::Rar4) {
      end = Block4({0x7B, static_cast<uint8_t>(last ? 0x00 : 0x01), 0x40, 7, 0});
    } else {
      std::vector<uint8_t> body;
      PutVInt(body, 5);
      PutVInt(body, 0);
      PutVInt(body, last ? 0 : 0x0001);
      end = Block5(body);
    }
    if ((opt.endMark || !last) && !Write(end)) return false;
    const int f = fd;
    fd = -1;
    if (::close(f) != 0) return Fail("cannot close " + volumes.back());
    return true;
  }

  // One part of an entry: its header with the checksum fields still open.
  struct Header {
    std::vector<uint8_t> bytes;
    size_t crcAt = 0;   // offset of the CRC-32 field in bytes (0: none)
    size_t hashAt = 0;  // RAR 5 BLAKE2sp value (0: none)
  };

  Header Build4(Kind kind, const std::vector<uint8_t>& nameField, bool unicode, uint64_t unpacked, uint64_t part,
                bool before, bool after, const EntryAttributes& a) {
    const bool large = unpacked > 0xFFFFFFFFu || part > 0xFFFFFFFFu;
    uint16_t flags = 0x8000 | 0x1000 | (before ? 0x01 : 0) | (after ? 0x02 : 0) | (a.encrypted ? 0x04 : 0) |
                     (a.solid ? 0x10 : 0) | (large ? 0x0100 : 0) | (unicode ? 0x0200 : 0);
    if (kind == Kind::Directory) flags |= 0x00E0;
    std::vector<uint8_t> h = {0x74};
    Put16(h, flags);
    Put16(h, static_cast<uint16_t>(32 + (large ? 8 : 0) + nameField.size() + 2));
    Put32(h, static_cast<uint32_t>(part));
    Put32(h, static_cast<uint32_t>(unpacked));
    h.push_back(3);  // Unix
    const size_t crcAt = h.size() + 2;
    Put32(h, 0);
    const uint32_t dos = UnixToDosTime(a.mtime);
    Put32(h, dos);
    h.push_back(29);
    h.push_back(0x30);
    Put16(h, static_cast<uint16_t>(nameField.size()));
    const uint32_t type = kind == Kind::Directory ? 0040000 : kind == Kind::Symlink ? 0120000 : 0100000;
    Put32(h, type | (a.mode & 07777));
    if (large) {
      Put32(h, static_cast<uint32_t>(part >> 32));
      Put32(h, static_cast<uint32_t>(unpacked >> 32));
    }
    h.insert(h.end(), nameField.begin(), nameField.end());
    // Extended time: the modification time to the second (MS-DOS time has 2-second steps).
    const bool odd = a.mtime - DosTimeToUnix(dos) == 1;
    Put16(h, static_cast<uint16_t>((0x8 | (odd ? 0x4 : 0)) << 12));
    Header out;
    out.bytes = Block4(h);
    out.crcAt = crcAt;
    return out;
  }

  Header Build5(Kind kind, const std::string& name, const std::string& target, uint64_t unpacked, uint64_t part,
                bool before, bool after, const EntryAttributes& a) {
    const bool hasData = true;  // readers expect a data area in every file header, if empty
    const bool hash = opt.blake2 && kind == Kind::File && !after;
    std::vector<uint8_t> extra;
    size_t hashInExtra = 0;
    if (a.encrypted) {
      std::vector<uint8_t> rec;
      PutVInt(rec, 0x01);
      PutVInt(rec, 0);
      PutVInt(rec, 0);
      rec.push_back(15);
      rec.resize(rec.size() + 32);
      PutVInt(extra, rec.size());
      extra.insert(extra.end(), rec.begin(), rec.end());
    }
    if (hash) {
      std::vector<uint8_t> rec;
      PutVInt(rec, 0x02);
      PutVInt(rec, 0);
      PutVInt(extra, rec.size() + 32);
      extra.insert(extra.end(), rec.begin(), rec.end());
      hashInExtra = extra.size();
      extra.resize(extra.size() + 32);
    }
    if (kind == Kind::Symlink || kind == Kind::HardLink || kind == Kind::WindowsDirLink) {
      std::vector<uint8_t> rec;
      PutVInt(rec, 0x05);
      PutVInt(rec, kind == Kind::Symlink ? 1 : kind == Kind::HardLink ? 4 : 2);
      PutVInt(rec, kind == Kind::WindowsDirLink ? 1 : 0);  // the target is a folder
      PutVInt(rec, target.size());
      rec.insert(rec.end(), target.begin(), target.end());
      PutVInt(extra, rec.size());
      extra.insert(extra.end(), rec.begin(), rec.end());
    }
    const bool crc = kind == Kind::File && !hash;
    std::vector<uint8_t> h;
    PutVInt(h, 2);
    PutVInt(h, (extra.empty() ? 0 : 0x0001) | (hasData ? 0x0002 : 0) | (before ? 0x0008 : 0) | (after ? 0x0010 : 0));
    if (!extra.empty()) PutVInt(h, extra.size());
    if (hasData) PutVInt(h, part);
    const bool dirLink = kind == Kind::WindowsDirLink;
    PutVInt(h, (kind == Kind::Directory || dirLink ? 0x0001 : 0) | 0x0002 | (crc ? 0x0004 : 0));
    PutVInt(h, unpacked);
    const uint32_t type = kind == Kind::Directory ? 0040000 : kind == Kind::Symlink ? 0120000 : 0100000;
    // A Windows link to a folder: the directory and reparse-point attributes.
    PutVInt(h, dirLink ? 0x0410 : type | (a.mode & 07777));
    Put32(h, static_cast<uint32_t>(a.mtime));
    size_t crcInBody = 0;
    if (crc) {
      crcInBody = h.size();
      Put32(h, 0);
    }
    PutVInt(h, a.solid ? 0x40 : 0);  // stored, smallest dictionary
    PutVInt(h, dirLink ? 0 : 1);     // Windows or Unix
    PutVInt(h, name.size());
    h.insert(h.end(), name.begin(), name.end());
    const size_t extraInBody = h.size();
    h.insert(h.end(), extra.begin(), extra.end());
    Header out;
    size_t bodyAt = 0;
    out.bytes = Block5(h, &bodyAt);
    if (crc) out.crcAt = bodyAt + crcInBody;
    if (hash) out.hashAt = bodyAt + extraInBody + hashInExtra;
    return out;
  }

  bool AddEntry(Kind kind, const std::string& name, const std::string& target, uint64_t size,
                const std::function<void(uint8_t*, size_t, uint64_t)>& fill, const EntryAttributes& a) {
    if (closed) return Fail("archive already closed");
    if (fd < 0 && !OpenVolume()) return false;
    bool unicode = false;
    const std::vector<uint8_t> field4 =
        opt.format == Format::Rar4 ? Rar4NameField(name, unicode) : std::vector<uint8_t>();
    auto build = [&](uint64_t part, bool before, bool after) {
      return opt.format == Format::Rar4 ? Build4(kind, field4, unicode, size, part, before, after, a)
                                        : Build5(kind, name, target, size, part, before, after, a);
    };
    uint32_t fullCrc = 0;
    Blake2sp blake;
    uint64_t offset = 0;
    bool before = false;
    do {
      uint64_t part = size - offset;
      if (opt.volumeSize > 0) {
        const uint64_t headerMax = build(part, true, true).bytes.size();
        if (volPos + headerMax + kEndReserve >= opt.volumeSize && volPos > volStart) {
          if (!FinishVolume(false) || !OpenVolume()) return false;
        }
        const uint64_t room =
            opt.volumeSize > volPos + headerMax + kEndReserve ? opt.volumeSize - volPos - headerMax - kEndReserve : 1;
        part = std::min(part, room);
      }
      const bool after = offset + part < size;
      Header h = build(part, before, after);
      const uint64_t headerPos = volPos;
      if (!Write(h.bytes)) return false;
      uint32_t partCrc = 0;
      for (uint64_t done = 0; done < part;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, part - done));
        chunk.resize(kChunk);
        fill(chunk.data(), n, offset + done);
        partCrc = Crc32(partCrc, chunk.data(), n);
        fullCrc = Crc32(fullCrc, chunk.data(), n);
        if (opt.blake2) blake.Update(chunk.data(), n);
        if (!Write(chunk.data(), n)) return false;
        done += n;
      }
      offset += part;
      if (h.crcAt) Set32(h.bytes, h.crcAt, after ? partCrc : fullCrc);
      if (h.hashAt) {
        const std::array<uint8_t, 32> d = blake.Final();
        std::memcpy(h.bytes.data() + h.hashAt, d.data(), 32);
      }
      if (h.crcAt || h.hashAt) {
        if (opt.format == Format::Rar4)
          Reseal4(h.bytes);
        else
          Reseal5(h.bytes);
        if (!Rewrite(headerPos, h.bytes)) return false;
      }
      before = true;
    } while (offset < size);
    return true;
  }
};

Writer::Writer(const std::string& path, WriterOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->opt = std::move(options);
  impl_->volumes.push_back(path);
}

Writer::~Writer() {
  if (!impl_->closed) Close();
}

bool Writer::AddFile(const std::string& name, const std::string& data, const EntryAttributes& a) {
  return impl_->AddEntry(
      Kind::File, name, {}, data.size(),
      [&data](uint8_t* buf, size_t n, uint64_t off) { std::memcpy(buf, data.data() + off, n); }, a);
}

bool Writer::AddStream(const std::string& name, uint64_t size,
                       const std::function<void(uint8_t* buf, size_t n, uint64_t offset)>& fill,
                       const EntryAttributes& a) {
  return impl_->AddEntry(Kind::File, name, {}, size, fill, a);
}

bool Writer::AddDirectory(const std::string& name, const EntryAttributes& a) {
  return impl_->AddEntry(Kind::Directory, name, {}, 0, nullptr, a);
}

bool Writer::AddSymlink(const std::string& name, const std::string& target, const EntryAttributes& a) {
  if (impl_->opt.format == Format::Rar4) {
    // RAR 4 keeps a link's target as its data.
    return impl_->AddEntry(
        Kind::Symlink, name, {}, target.size(),
        [&target](uint8_t* buf, size_t n, uint64_t off) { std::memcpy(buf, target.data() + off, n); }, a);
  }
  return impl_->AddEntry(Kind::Symlink, name, target, 0, nullptr, a);
}

bool Writer::AddWindowsDirectoryLink(const std::string& name, const std::string& target) {
  if (impl_->opt.format == Format::Rar4) return impl_->Fail("RAR 4 archives have no Windows links");
  return impl_->AddEntry(Kind::WindowsDirLink, name, target, 0, nullptr, {});
}

bool Writer::AddHardLink(const std::string& name, const std::string& target, const EntryAttributes& a) {
  if (impl_->opt.format == Format::Rar4) return impl_->Fail("RAR 4 archives have no hard links");
  return impl_->AddEntry(Kind::HardLink, name, target, 0, nullptr, a);
}

bool Writer::Close() {
  if (impl_->closed) return impl_->error.empty();
  if (impl_->fd < 0 && impl_->error.empty()) impl_->OpenVolume();
  if (impl_->fd >= 0) impl_->FinishVolume(true);
  impl_->closed = true;
  return impl_->error.empty();
}

const std::string& Writer::Error() const {
  return impl_->error;
}
const std::vector<std::string>& Writer::Volumes() const {
  return impl_->volumes;
}

}  // namespace rar
