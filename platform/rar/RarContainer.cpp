// Archive library layer, container reader: parses the block headers of both RAR formats and walks
// volume sets, following the published format notes of RAR 1.5-4.x and RAR 5.
#include "RarContainer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "RarContainerImpl.h"
#include "RarCrypto.h"
#include "VolumeFile.h"

namespace rar {

namespace {

// "Rar!\x1A\x07", then 0x00 for RAR 4 or 0x01 0x00 for RAR 5.
constexpr uint8_t kSigPrefix[6] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07};
constexpr size_t kMaxSfx = 1u << 20;        // how far into a file the signature is looked for
constexpr uint64_t kMaxComment = 1u << 20;  // packed comment bytes read at open

}  // namespace

Container::Impl::~Impl() {
  Wipe(headerPassword);
  if (fd >= 0) Os::CloseFile(fd);
  if (dataFd >= 0) Os::CloseFile(dataFd);
}

Status Container::Impl::Fail(Status s) {
  if (s == Status::OpenFailed || s == Status::ReadFailed || s == Status::VolumeAborted || s == Status::Damaged)
    sticky = s;
  return s;
}

// Reads exactly n bytes at off; Damaged when the volume ends first.
Status Container::Impl::ReadAt(uint64_t off, void* buf, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    const ptrdiff_t r = Os::ReadFileAt(fd, p, n, off);
    if (r < 0) return Status::ReadFailed;
    if (r == 0) return Status::Damaged;
    p += r;
    off += static_cast<uint64_t>(r);
    n -= static_cast<size_t>(r);
  }
  return Status::Ok;
}

Status Container::Impl::OpenFile(const std::string& path, int& outFd, uint64_t& outSize) {
  const int f = Os::OpenRegularFile(path, outSize);
  if (f < 0) return Status::OpenFailed;
  outFd = f;
  return Status::Ok;
}

// Finds the signature (after a self-extracting stub, if any) and reads the main header.
Status Container::Impl::ReadVolumeStart(bool first) {
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(volSize, kMaxSfx + 8)));
  if (head.size() < 7) return first ? Status::NotRar : Status::Damaged;
  Status s = ReadAt(0, head.data(), head.size());
  if (s != Status::Ok) return s == Status::Damaged ? Status::NotRar : s;
  size_t at = std::string::npos;
  for (size_t i = 0; i + 7 <= head.size(); ++i) {
    if (head[i] == 0x52 && std::memcmp(&head[i], kSigPrefix, sizeof kSigPrefix) == 0) {
      at = i;
      break;
    }
  }
  if (at == std::string::npos) return first ? Status::NotRar : Status::Damaged;
  Format fmt;
  if (head[at + 6] == 0x00) {
    fmt = Format::Rar4;
    pos = at + 7;
  } else if (head[at + 6] == 0x01 && at + 8 <= head.size() && head[at + 7] == 0x00) {
    fmt = Format::Rar5;
    pos = at + 8;
  } else {
    return first ? Status::NotRar : Status::Damaged;
  }
  if (!first && fmt != info.format) return Status::Damaged;
  info.format = fmt;
  return fmt == Format::Rar4 ? ReadMain4(first) : ReadMain5(first);
}

// A block's data must lie inside its volume. A size reaching past the end would also let the
// next block's position wrap around to this block or before it, and the walk would never end.
bool Container::Impl::DataInside(const Block& b) const {
  return b.dataOffset > b.start && b.dataOffset <= volSize && b.dataSize <= volSize - b.dataOffset;
}

// Moves the cursor behind a block; the walk only ever moves forward.
Status Container::Impl::MovePast(const Block& b) {
  if (b.next() <= pos) return Status::Damaged;
  pos = b.next();
  return Status::Ok;
}

Status Container::Impl::ReadBlock(Block& b, int& eov) {
  return info.format == Format::Rar4 ? ReadBlock4(b, eov, true) : ReadBlock5(b, eov);
}

bool Container::Impl::ParseFile(const Block& b, Entry& e, std::string& rawName) {
  return info.format == Format::Rar4 ? ParseFile4(b, e, rawName) : ParseFile5(b, e, rawName);
}

bool Container::Impl::EndHasNextVolume(const Block& b) {
  if (info.format == Format::Rar4) return b.flags & 0x0001;
  Bytes r(b.header.data() + b.bodyPos, b.extraPos - b.bodyPos);
  return r.VInt() & 0x0001;
}

// A comment right after the main header: RAR 3 "CMT" sub-block or RAR 5 "CMT" service header.
void Container::Impl::ReadCommentBlock() {
  Block b;
  int eov = 0;
  if (ReadBlock(b, eov) != Status::Ok || eov || b.kind != BlockKind::Service) return;
  Entry e;
  std::string raw;
  if (!ParseFile(b, e, raw) || raw != "CMT") return;
  if (MovePast(b) != Status::Ok) return;
  comment.present = true;
  comment.format = info.format;
  comment.unpackedSize = e.unpackedSize;
  comment.unpackVersion = e.unpackVersion;
  comment.method = e.method;
  comment.dictionarySize = e.dictionarySize;
  comment.crcBits = e.hasCrc ? 32 : 0;
  comment.crc = e.crc;
  comment.encrypted = e.encrypted;
  if (b.dataSize > kMaxComment || b.dataSize > volSize - b.dataOffset) {
    comment.packed.clear();
    comment.unpackedSize = ~0ull;  // marks a comment that cannot be read
    return;
  }
  comment.packed.resize(static_cast<size_t>(b.dataSize));
  if (ReadAt(b.dataOffset, comment.packed.data(), comment.packed.size()) != Status::Ok) {
    comment.packed.clear();
    comment.unpackedSize = ~0ull;
  }
}

// Records the file behind fd as a volume of the set; false when it is one already.
bool Container::Impl::NewVolumeFile(int f) {
  std::pair<uint64_t, uint64_t> id;
  if (!Os::FileIdentity(f, id)) return false;
  if (std::find(volumeFiles.begin(), volumeFiles.end(), id) != volumeFiles.end()) return false;
  volumeFiles.push_back(id);
  return true;
}

// Moves on to the next volume of the set, asking for it when it is missing.
Status Container::Impl::SwitchVolume() {
  std::string name = NextVolumeName(volumes[vol], info.newNumbering);
  int nfd = -1;
  uint64_t nsize = 0;
  while (OpenFile(name, nfd, nsize) != Status::Ok) {
    if (!hook) return Status::OpenFailed;
    std::string asked = name;
    if (!hook(VolumeEvent::Ask, asked)) return Status::VolumeAborted;
    name = asked;
  }
  // A volume that is one already read (a link, or a name handed back by the hook) would lead
  // the walk round in a circle.
  if (!NewVolumeFile(nfd)) {
    Os::CloseFile(nfd);
    return Status::Damaged;
  }
  if (hook) {
    std::string told = name;
    if (!hook(VolumeEvent::Notify, told)) {
      Os::CloseFile(nfd);
      return Status::VolumeAborted;
    }
  }
  Os::CloseFile(fd);
  fd = nfd;
  volSize = nsize;
  volumes.push_back(name);
  ++vol;
  const Status s = ReadVolumeStart(false);
  return s == Status::Ok ? s : (s == Status::ReadFailed ? s : Status::Damaged);
}

void Container::Impl::StartEntry(const Block& b) {
  cur.segments.clear();
  cur.segments.push_back(Segment{vol, b.dataOffset, b.dataSize});
  moreParts = cur.splitAfter;
  segIndex = 0;
  segPos = b.dataOffset;
  segLeft = b.dataSize;
  pos = b.next();
  dataDone = false;
  dataStatus = Status::Ok;
  haveEntry = true;
  ++entriesSeen;
}

Status Container::Impl::Next() {
  if (sticky != Status::Ok) return sticky;
  if (ended) return Status::EndOfArchive;
  if (mainPending5) {
    const Status s = ReadEncryptedMain5(true);
    if (s != Status::Ok) return s;
  }
  if (haveEntry && !dataDone) {
    const Status s = SkipData();
    if (s != Status::Ok) return Fail(s);
  }
  haveEntry = false;
  for (;;) {
    Block b;
    int eov = 0;
    Status s = ReadBlock(b, eov);
    if (s != Status::Ok) return Fail(s);
    if (eov) {
      // A RAR 1.5-4.x archive may be written without an end block (writers of every version
      // offer it), so the file ending right after a complete block is a normal end there; a
      // cut at such a boundary cannot be told from it. RAR 5 archives always carry one.
      if (info.format == Format::Rar4) {
        ended = true;
        return Status::EndOfArchive;
      }
      return Fail(Status::Damaged);
    }
    if (b.kind == BlockKind::File) {
      Entry e;
      std::string raw;
      if (!ParseFile(b, e, raw)) return Fail(Status::Damaged);
      if (e.splitBefore) {
        // The tail of an entry that started in a volume before the one opened.
        if ((s = MovePast(b)) != Status::Ok) return Fail(s);
        continue;
      }
      cur = std::move(e);
      curRawName = std::move(raw);
      StartEntry(b);
      return Status::Ok;
    }
    if (b.kind == BlockKind::End) {
      if (EndHasNextVolume(b)) {
        s = SwitchVolume();
        if (s != Status::Ok) return Fail(s);
        continue;
      }
      ended = true;
      return Status::EndOfArchive;
    }
    if ((s = MovePast(b)) != Status::Ok) return Fail(s);
  }
}

// Finds the next part of the current entry at the start of the following volume. The cursor
// stands after the last part found.
Status Container::Impl::ContinueEntry() {
  for (;;) {
    Block b;
    int eov = 0;
    Status s = ReadBlock(b, eov);
    if (s != Status::Ok) return s;
    if (eov) break;  // old volumes end without an end block
    if (b.kind == BlockKind::End) {
      if (!EndHasNextVolume(b)) return Status::Damaged;
      break;
    }
    if (b.kind == BlockKind::File) return Status::Damaged;
    if ((s = MovePast(b)) != Status::Ok) return s;
  }
  Status s = SwitchVolume();
  if (s != Status::Ok) return s;
  for (;;) {
    Block b;
    int eov = 0;
    s = ReadBlock(b, eov);
    if (s != Status::Ok) return s;
    if (eov || b.kind == BlockKind::End) return Status::Damaged;
    if (b.kind != BlockKind::File) {
      if ((s = MovePast(b)) != Status::Ok) return s;
      continue;
    }
    Entry e;
    std::string raw;
    if (!ParseFile(b, e, raw) || !e.splitBefore || raw != curRawName) return Status::Damaged;
    cur.segments.push_back(Segment{vol, b.dataOffset, b.dataSize});
    cur.packedSize += b.dataSize;
    moreParts = e.splitAfter;
    if ((s = MovePast(b)) != Status::Ok) return s;
    if (!e.splitAfter) {
      cur.hasCrc = e.hasCrc;
      cur.crc = e.crc;
      cur.hasBlake2 = e.hasBlake2;
      cur.blake2 = e.blake2;
    }
    return Status::Ok;
  }
}

Status Container::Impl::WalkParts() {
  if (!haveEntry) return Status::Ok;
  if (dataStatus != Status::Ok) return dataStatus;
  while (moreParts) {
    const Status s = ContinueEntry();
    if (s != Status::Ok) return dataStatus = Fail(s);
  }
  return Status::Ok;
}

int Container::Impl::FdFor(uint32_t volume) {
  if (volume == vol) return fd;
  if (dataFd >= 0 && dataVol == volume) return dataFd;
  if (dataFd >= 0) Os::CloseFile(dataFd);
  dataFd = -1;
  uint64_t size = 0;
  if (OpenFile(volumes[volume], dataFd, size) != Status::Ok) return -1;
  dataVol = volume;
  return dataFd;
}

ptrdiff_t Container::Impl::ReadData(uint8_t* buf, size_t n) {
  if (!haveEntry || dataStatus != Status::Ok) return dataStatus == Status::Ok ? 0 : -1;
  while (segLeft == 0) {
    if (segIndex + 1 < cur.segments.size()) {
      ++segIndex;
      segPos = cur.segments[segIndex].offset;
      segLeft = cur.segments[segIndex].size;
      continue;
    }
    if (!moreParts) {
      dataDone = true;
      return 0;
    }
    const Status s = ContinueEntry();
    if (s != Status::Ok) {
      dataStatus = Fail(s);
      return -1;
    }
  }
  const int f = FdFor(cur.segments[segIndex].volume);
  if (f < 0) {
    dataStatus = Fail(Status::OpenFailed);
    return -1;
  }
  const size_t want = static_cast<size_t>(std::min<uint64_t>(n, segLeft));
  const ptrdiff_t r = Os::ReadFileAt(f, buf, want, segPos);
  if (r <= 0) {
    dataStatus = Fail(r < 0 ? Status::ReadFailed : Status::Damaged);
    return -1;
  }
  segPos += static_cast<uint64_t>(r);
  segLeft -= static_cast<uint64_t>(r);
  return r;
}

Status Container::Impl::SkipData() {
  if (!haveEntry || dataDone) return Status::Ok;
  const Status s = WalkParts();
  if (s != Status::Ok) return s;
  segIndex = cur.segments.size() - 1;
  segLeft = 0;
  dataDone = true;
  return Status::Ok;
}

Container::Container() : impl_(std::make_unique<Impl>()) {}
Container::~Container() = default;

Status Container::Open(const std::string& path) {
  Impl& m = *impl_;
  m.volumes.assign(1, path);
  Status s = m.OpenFile(path, m.fd, m.volSize);
  if (s != Status::Ok) return s;
  m.NewVolumeFile(m.fd);
  s = m.ReadVolumeStart(true);
  if (s != Status::Ok) return s;
  if (!m.comment.present && !m.mainPending5) m.ReadCommentBlock();
  return Status::Ok;
}

const ArchiveInfo& Container::Info() const {
  return impl_->info;
}
const CommentBlock& Container::Comment() const {
  return impl_->comment;
}
void Container::SetVolumeHook(VolumeHook hook) {
  impl_->hook = std::move(hook);
}
void Container::SetHeaderPassword(const std::string& password) {
  Wipe(impl_->headerPassword);
  impl_->headerPassword = password;
}
const std::string& Container::VolumeName(uint32_t index) const {
  return impl_->volumes.at(index);
}
Status Container::Next() {
  return impl_->Next();
}
const Entry& Container::Current() const {
  return impl_->cur;
}
ptrdiff_t Container::ReadData(uint8_t* buf, size_t n) {
  return impl_->ReadData(buf, n);
}
Status Container::DataStatus() const {
  return impl_->dataStatus;
}
Status Container::SkipData() {
  return impl_->SkipData();
}
Status Container::WalkParts() {
  return impl_->WalkParts();
}
bool Container::DataDone() const {
  return impl_->dataDone;
}

}  // namespace rar
