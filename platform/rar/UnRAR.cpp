// Archive library layer: the extraction operations. Entries are read by the container reader,
// decoded by a decoder, checked against their sizes and checksums, and written below the
// destination without ever leaving it or following a link.
#include "UnRAR.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "DestinationTree.h"
#include "PageMemory.h"
#include "Rar5Crypto.h"
#include "Rar5Unpack.h"
#include "RarContainer.h"
#include "RarCrypto.h"
#include "RarDecoder.h"
#include "RarOutput.h"
#include "RarUnpackDecoder.h"
#include "RarWriteQueue.h"

namespace {

using rar::Entry;
using rar::Status;

// Write size and largest block handed to the data callback. Fuzz builds make it small, so an
// input stops soon after its output cap and block boundaries come up often.
#ifdef ZINDRA_OUTPUT_BLOCK
constexpr size_t kBlock = ZINDRA_OUTPUT_BLOCK;
#else
constexpr size_t kBlock = 1u << 20;
#endif
// Blocks of a file that may be under way to the disk at once, the one being filled included.
constexpr size_t kWriteBlocks = 4;
constexpr size_t kMaxLinkTarget = 64u << 10;
constexpr size_t kMaxComment = 64u << 10;

int CodeOf(Status s) {
  switch (s) {
    case Status::Ok:
      return ERAR_SUCCESS;
    case Status::EndOfArchive:
      return ERAR_END_ARCHIVE;
    case Status::Damaged:
      return ERAR_BAD_DATA;
    case Status::NotRar:
      return ERAR_BAD_ARCHIVE;
    case Status::OpenFailed:
      return ERAR_EOPEN;
    case Status::ReadFailed:
      return ERAR_EREAD;
    case Status::HeadersEncrypted:
      return ERAR_MISSING_PASSWORD;
    case Status::VolumeAborted:
      return ERAR_EOPEN;
  }
  return ERAR_UNKNOWN;
}

void CopyField(char* dst, size_t size, const std::string& s, bool mayFill) {
  // A name as long as the field fills it without a terminator (mayFill); a longer one is cut at
  // a character boundary so the field never ends in half a UTF-8 sequence.
  size_t n = s.size();
  const size_t room = mayFill ? size : size - 1;
  if (n > room) {
    n = room;
    if (n < s.size())
      while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(dst, s.data(), n);
  if (n < size) std::memset(dst + n, 0, size - n);
}

// ---------------------------------------------------------------------------------------------
// Paths

bool IsDriveLetter(const std::string& s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// An entry name made relative to the destination, as RAR extractors do: a drive letter, leading
// separators, "." and ".." components are dropped.
std::vector<std::string> SafeComponents(std::string name) {
  if (IsDriveLetter(name)) name.erase(0, 2);
  std::vector<std::string> out;
  for (std::string& c : Split(name))
    if (!c.empty() && c != "." && c != "..") out.push_back(std::move(c));
  return out;
}

// A link target is accepted when it cannot lead out of the destination from where the link
// stands (depth folders below it): it is relative, and its ".." components all come first, no
// more of them than the depth. The folders it climbs are real folders (they were created or
// checked without following links), and whatever it names below them is inside as well.
bool SafeLinkTarget(const std::string& target, size_t depth) {
  if (target.empty() || target.size() > 4095 || target.find('\0') != std::string::npos) return false;
  if (target[0] == '/' || IsDriveLetter(target)) return false;
  size_t ups = 0;
  bool named = false;
  for (const std::string& c : Split(target)) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (named) return false;
      ++ups;
    } else {
      named = true;
    }
  }
  return ups <= depth;
}

// The destination's folders, and the temporary names entries are written under until whole.
using Folders = Os::DestinationTree;
using Os::TempName;

// A block of bytes in pages from the system: opening an archive costs no page-filling, and only
// the pages an archive's entries reach are ever touched.
struct Buffer {
  explicit Buffer(size_t n) : size(n) {
    if (!pages.Allocate(n)) throw std::bad_alloc();
  }
  uint8_t* data() const { return pages.Data(); }
  Os::PageMemory pages;
  size_t size;
};

// ---------------------------------------------------------------------------------------------
// Where an entry's bytes go.

class DataSink {
 public:
  virtual ~DataSink() = default;
  // False stops the entry; Error() tells why.
  virtual bool Put(const uint8_t* p, size_t n) = 0;
  // Room to read bytes into directly, then Commit them (a copy saved for stored entries).
  virtual uint8_t* Space(size_t& n) {
    n = 0;
    return nullptr;
  }
  virtual bool Commit(size_t) { return false; }
  int Error() const { return error_; }

 protected:
  int error_ = 0;
};

class NullSink final : public DataSink {
 public:
  bool Put(const uint8_t*, size_t) override { return true; }
};

class MemorySink final : public DataSink {
 public:
  explicit MemorySink(size_t limit) : limit_(limit) {}
  bool Put(const uint8_t* p, size_t n) override {
    if (data.size() + n > limit_) {
      error_ = ERAR_BAD_DATA;
      return false;
    }
    data.append(reinterpret_cast<const char*>(p), n);
    return true;
  }
  std::string data;

 private:
  size_t limit_;
};

// Collects bytes into blocks of kBlock and hands each block to the write queue (when there is a
// file), then to the data callback: the callback only reads the block while the writer may be
// writing it. The entry's result waits for the writer in End.
class BlockSink final : public DataSink {
 public:
  // Blocks for the data callback only, collected in buf.
  BlockSink(Buffer& buf, PROCESSDATAPROC progress) : data_(buf.data()), progress_(progress) {}
  // Blocks for fd of out as well, collected in the queue's blocks.
  BlockSink(rar::WriteQueue& queue, rar::OutputFiles& out, int fd, PROCESSDATAPROC progress)
      : queue_(&queue), out_(&out), fd_(fd), progress_(progress) {}
  // A way out past End (an exception) still leaves no write of the file under way.
  ~BlockSink() override { End(ERAR_UNKNOWN); }

  bool Put(const uint8_t* p, size_t n) override {
    while (n > 0) {
      Ready();
      const size_t k = std::min(n, kBlock - fill_);
      std::memcpy(data_ + fill_, p, k);
      fill_ += k;
      p += k;
      n -= k;
      if (fill_ == kBlock && !Flush()) return false;
    }
    return true;
  }
  uint8_t* Space(size_t& n) override {
    Ready();
    n = kBlock - fill_;
    return data_ + fill_;
  }
  bool Commit(size_t n) override {
    fill_ += n;
    return fill_ < kBlock || Flush();
  }

  bool Flush() {
    if (fill_ == 0) return true;
    uint8_t* const block = data_;
    const size_t n = fill_;
    if (queue_) {
      if (!queue_->Queue(*out_, fd_, block, n)) {
        error_ = ERAR_EWRITE;  // disk full, quota, I/O error
        return false;
      }
      data_ = nullptr;
    }
    fill_ = 0;
    if (progress_) {
      int r;
      try {
        r = progress_(block, static_cast<int>(n));
      } catch (...) {
        r = -1;
      }
      if (r < 0) {
        error_ = ERAR_UNKNOWN;
        return false;
      }
    }
    return true;
  }

  // Ends the file's writing, so that it may be closed: its blocks are on disk when code is 0, and
  // those not yet begun are dropped otherwise. A failed write makes the code 19 whatever went
  // wrong after it, as nothing after the failed block was written.
  int End(int code) {
    if (!queue_) return code;
    rar::WriteQueue* const q = queue_;
    queue_ = nullptr;
    if (data_) q->Give(data_);
    data_ = nullptr;
    return q->Settle(code == ERAR_SUCCESS) ? code : ERAR_EWRITE;
  }

 private:
  void Ready() {
    if (!data_) data_ = queue_->Take();
  }

  uint8_t* data_ = nullptr;
  size_t fill_ = 0;
  rar::WriteQueue* queue_ = nullptr;
  rar::OutputFiles* out_ = nullptr;
  int fd_ = -1;
  PROCESSDATAPROC progress_;
};

// The container's packed bytes of the current entry, for a decoder.
class ContainerSource final : public rar::PackedSource {
 public:
  explicit ContainerSource(rar::Container& c) : c_(c) {}
  ptrdiff_t Read(uint8_t* buf, size_t n) override { return c_.ReadData(buf, n); }

 private:
  rar::Container& c_;
};

// An encrypted entry's packed bytes, decrypted on their way out. The cipher works on whole
// 16-byte blocks while the container hands out runs of any length (a volume's part of an entry
// need not end on a block boundary), so bytes are gathered until whole blocks can be decrypted.
// A tail shorter than a block at the very end is not data; the entry's checksum tells.
class DecryptingSource final : public rar::PackedSource {
 public:
  using Cipher = std::function<bool(uint8_t* data, size_t n)>;
  DecryptingSource(rar::PackedSource& in, Cipher cipher, Buffer& buf)
      : in_(in), cipher_(std::move(cipher)), buf_(buf) {}
  ptrdiff_t Read(uint8_t* out, size_t n) override {
    while (head_ == ready_) {
      if (ended_) return 0;
      const size_t tail = fill_ - ready_;
      std::memmove(buf_.data(), buf_.data() + ready_, tail);
      fill_ = tail;
      head_ = ready_ = 0;
      const ptrdiff_t r = in_.Read(buf_.data() + fill_, buf_.size - fill_);
      if (r < 0) return r;
      if (r == 0) {
        ended_ = true;
        continue;
      }
      fill_ += static_cast<size_t>(r);
      ready_ = fill_ / kCipherBlock * kCipherBlock;
      if (ready_ > 0 && !cipher_(buf_.data(), ready_)) return -1;
    }
    const size_t k = std::min(n, ready_ - head_);
    std::memcpy(out, buf_.data() + head_, k);
    head_ += k;
    return static_cast<ptrdiff_t>(k);
  }

 private:
  static constexpr size_t kCipherBlock = 16;
  rar::PackedSource& in_;
  Cipher cipher_;
  Buffer& buf_;
  size_t head_ = 0;   // next decrypted byte to hand out
  size_t ready_ = 0;  // end of the decrypted bytes
  size_t fill_ = 0;   // end of the bytes read
  bool ended_ = false;
};

// The password as UTF-8 for the key derivation. Callers may hand over text in an 8-bit code page;
// bytes that do not form UTF-8 are taken as Latin-1 characters, as 8-bit entry names are.
std::string PasswordText(const char* password) {
  std::string s = password ? password : "";
  std::string utf16;
  const bool utf8 = rar::Utf8ToUtf16Le(s, &utf16);
  rar::Wipe(utf16);
  if (utf8) return s;
  std::string out;
  out.reserve(s.size() * 2);
  for (const unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  rar::Wipe(s);
  return out;
}

class MemorySource final : public rar::PackedSource {
 public:
  explicit MemorySource(const std::vector<uint8_t>& d) : d_(d) {}
  ptrdiff_t Read(uint8_t* buf, size_t n) override {
    const size_t k = std::min(n, d_.size() - pos_);
    if (k == 0) return 0;  // an empty comment has no bytes to copy from, not even a pointer
    std::memcpy(buf, d_.data() + pos_, k);
    pos_ += k;
    return static_cast<ptrdiff_t>(k);
  }

 private:
  const std::vector<uint8_t>& d_;
  size_t pos_ = 0;
};

// Counts the bytes and computes the checksum the entry's header promises. Encrypted RAR 5 entries
// may store their checksums keyed (an HMAC under a key of the password), so that they tell
// nothing of the data; keyed gives that key.
class Check {
 public:
  explicit Check(const Entry& e, const rar::Rar5Keys* keyed = nullptr)
      : e_(e), keyed_(keyed), blake_(e.hasCrc || !e.hasBlake2 ? nullptr : std::make_unique<rar::Blake2sp>()) {}
  // False when the entry grows past its declared size.
  bool Add(const uint8_t* p, size_t n) {
    count_ += n;
    if (e_.unpackedSizeKnown && count_ > e_.unpackedSize) return false;
    if (e_.hasCrc)
      crc_ = rar::Crc32(crc_, p, n);
    else if (blake_)
      blake_->Update(p, n);
    return true;
  }
  bool Passed() {
    if (e_.unpackedSizeKnown && count_ != e_.unpackedSize) return false;
    if (e_.hasCrc) return (keyed_ ? rar::Rar5KeyedCrc(*keyed_, crc_) : crc_) == e_.crc;
    if (blake_) return (keyed_ ? rar::Rar5KeyedBlake2(*keyed_, blake_->Final()) : blake_->Final()) == e_.blake2;
    return true;  // nothing but the size to check
  }

 private:
  const Entry& e_;
  const rar::Rar5Keys* keyed_;
  uint64_t count_ = 0;
  uint32_t crc_ = 0;
  std::unique_ptr<rar::Blake2sp> blake_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

struct RARArchive {
  rar::Container container;
  // Our own decoders: RAR 1.5-4.x methods, and RAR 5 compression.
  std::unique_ptr<rar::Decoder> legacy = rar::NewLegacyDecoder();
  std::unique_ptr<rar::Decoder> rar5 = rar::NewRar5Decoder();
  CHANGEVOLPROC changeVol = nullptr;
  PROCESSDATAPROC processData = nullptr;
  std::string password;  // UTF-8; empty when none was given; wiped when replaced or done with
  rar::Rar3Decryptor cipher;
  rar::Rar5Decryptor cipher5;
  rar::Rar5Keys keys5{};  // the current entry's keys; they wipe themselves when done with
  bool keyedChecksums = false;  // the entry being decrypted stores keyed checksums
  bool headerPending = false;
  Buffer block{kBlock};
  std::unique_ptr<Buffer> scratch;
  std::unique_ptr<Buffer> cipherBuf;
  rar::OutputFiles* out = &rar::DiskOutput();
  Folders folders{out};
  unsigned tempCounter = 0;
  rar::WriteQueue writes{kBlock, kWriteBlocks};

  ~RARArchive() { rar::Wipe(password); }

  bool OnVolume(rar::VolumeEvent ev, std::string& name) {
    if (!changeVol) return ev == rar::VolumeEvent::Notify;
    std::vector<char> buf(kRarVolumeNameSize, 0);
    std::memcpy(buf.data(), name.data(), std::min(name.size(), buf.size() - 1));
    int r;
    try {
      r = changeVol(buf.data(), ev == rar::VolumeEvent::Ask ? RAR_VOL_ASK : RAR_VOL_NOTIFY);
    } catch (...) {
      r = -1;
    }
    if (r < 0) return false;
    if (ev == rar::VolumeEvent::Ask) {
      buf.back() = 0;
      name = buf.data();
    }
    return true;
  }

  // Which decoder handles an entry; null when none can.
  rar::Decoder* DecoderFor(const Entry& e, std::string* why) {
    const rar::DecodeRequest r = rar::DecodeRequest::For(e, container.Info());
    if (legacy->Supports(r, nullptr)) return legacy.get();
    return rar5->Supports(r, why) ? rar5.get() : nullptr;
  }

  // Entries whose data must pass through the decoder even when skipped, to keep a solid stream.
  bool FeedsSolidStream(const Entry& e) const {
    if (!container.Info().solid || e.method == 0 || e.directory) return false;
    // An entry's packed data may carry tables for the next one even when it is empty.
    if (e.format == rar::Format::Rar4) return true;
    return !(e.unpackedSizeKnown && e.unpackedSize == 0) || e.packedSize > 0;
  }

  void ResetDecoders() {
    legacy->Reset();
    rar5->Reset();
  }

  int DataCode() const {
    const int c = CodeOf(container.DataStatus());
    return c == ERAR_SUCCESS ? ERAR_BAD_DATA : c;
  }

  // Sets the cipher up for an encrypted entry. False when its data cannot be decrypted: no
  // password was given, a RAR 5 entry's password check value refuses it, or the entry uses a
  // scheme not built in (the older RAR 1.5/2.0 ciphers).
  bool StartDecryption(const Entry& e) {
    keyedChecksums = false;
    if (password.empty()) return false;
    if (e.format == rar::Format::Rar5) {
      const rar::Rar5Encryption& c = e.rar5Encryption;
      if (!e.hasRar5Encryption || c.version != 0) return false;
      if (!rar::DeriveRar5Keys(password, c.salt.data(), c.kdfCount, &keys5)) return false;
      if (c.hasCheck && !rar::Rar5PasswordMatches(keys5, c.check.data())) return false;
      keyedChecksums = c.flags & 0x0002;
      return cipher5.Init(keys5.key, c.iv.data());
    }
    if (e.unpackVersion < 29) return false;
    return cipher.Init(password, e.hasSalt ? e.salt.data() : nullptr);
  }

  // Reads, decodes and checks the current entry's data into sink. Returns 0 or an error code.
  // A wrong password shows as damaged data: only the checksum can tell.
  int Pump(DataSink& sink) {
    Status s = container.WalkParts();
    if (s != Status::Ok) return CodeOf(s);
    const Entry& e = container.Current();
    ContainerSource raw(container);
    rar::PackedSource* src = &raw;
    std::unique_ptr<DecryptingSource> decrypting;
    if (e.encrypted) {
      if (!StartDecryption(e)) {
        // The data cannot be read, so a solid stream breaks here.
        ResetDecoders();
        return ERAR_BAD_DATA;
      }
      if (!cipherBuf) cipherBuf = std::make_unique<Buffer>(size_t{64} << 10);
      DecryptingSource::Cipher run;
      if (e.format == rar::Format::Rar5)
        run = [this](uint8_t* p, size_t n) { return cipher5.Decrypt(p, n); };
      else
        run = [this](uint8_t* p, size_t n) { return cipher.Decrypt(p, n); };
      decrypting = std::make_unique<DecryptingSource>(raw, std::move(run), *cipherBuf);
      src = decrypting.get();
    }
    Check check(e, e.encrypted && keyedChecksums ? &keys5 : nullptr);
    if (e.method == 0) {
      // Encrypted data is padded to whole cipher blocks; the bytes past the entry's size are not
      // part of it.
      uint64_t left = e.encrypted && e.unpackedSizeKnown ? e.unpackedSize : UINT64_MAX;
      while (left > 0) {
        size_t room = 0;
        uint8_t* p = sink.Space(room);
        if (!p) {
          if (!scratch) scratch = std::make_unique<Buffer>(kBlock);
          p = scratch->data();
          room = scratch->size;
        }
        if (room > left) room = static_cast<size_t>(left);
        const ptrdiff_t r = src->Read(p, room);
        if (r < 0) return DataCode();
        if (r == 0) break;
        const size_t n = static_cast<size_t>(r);
        if (left != UINT64_MAX) left -= n;
        if (!check.Add(p, n)) return ERAR_BAD_DATA;
        const bool ok = scratch && p == scratch->data() ? sink.Put(p, n) : sink.Commit(n);
        if (!ok) return sink.Error();
      }
    } else {
      std::string why;
      rar::Decoder* d = DecoderFor(e, &why);
      if (!d) {
        ResetDecoders();
        return ERAR_BAD_DATA;
      }
      bool tooLong = false;
      const rar::UnpackResult res = d->Decode(
          rar::DecodeRequest::For(e, container.Info()), *src,
          [&](const uint8_t* p, size_t n) {
            if (!check.Add(p, n)) {
              tooLong = true;
              return false;
            }
            return sink.Put(p, n);
          },
          nullptr);
      switch (res) {
        case rar::UnpackResult::Ok:
          break;
        case rar::UnpackResult::Cancelled:
          return tooLong ? ERAR_BAD_DATA : sink.Error();
        case rar::UnpackResult::ReadError:
          return DataCode();
        case rar::UnpackResult::NoMemory:
          return ERAR_NO_MEMORY;
        default:
          // A decoder may stop at a failed read of the container: report that, not the data.
          return container.DataStatus() != Status::Ok ? DataCode() : ERAR_BAD_DATA;
      }
    }
    return check.Passed() ? ERAR_SUCCESS : ERAR_BAD_DATA;
  }

  // Moves past whatever is left of the current entry's data.
  int Finish(int code) {
    const Status s = container.SkipData();
    if (s != Status::Ok && (code == ERAR_SUCCESS || code == ERAR_BAD_DATA || code == ERAR_ECREATE)) return CodeOf(s);
    return code;
  }

  int Skip() {
    const Entry& e = container.Current();
    if (FeedsSolidStream(e)) {
      NullSink sink;
      const int code = Pump(sink);
      if (code == ERAR_EOPEN || code == ERAR_EREAD) return code;
    }
    return Finish(ERAR_SUCCESS);
  }

  int Process(int operation, const char* destPath, const char* destName);
  int ExtractFile(const std::string& root, const std::vector<std::string>& comps, bool test);
  int ExtractLink(const std::string& root, const std::vector<std::string>& comps, bool test);
  int ExtractDirectory(const std::string& root, const std::vector<std::string>& comps, bool test);
  void ApplyDirTimes();
};

namespace {

mode_t FileMode(const Entry& e) {
  if (e.unixAttributes) return static_cast<mode_t>(e.attributes & 0777);
  return (e.attributes & 0x01) ? 0444 : 0666;  // read-only attribute
}

void SetTimes(rar::OutputFiles& out, int fd, const Entry& e) {
  if (e.hasMtime) out.SetModified(fd, e.mtimeSec, e.mtimeNsec);
}

}  // namespace

int RARArchive::ExtractDirectory(const std::string& root, const std::vector<std::string>& comps, bool test) {
  if (test) return Finish(ERAR_SUCCESS);
  Folders::Node* node = folders.Open(root, comps, comps.size(), true);
  if (!node) return Finish(ERAR_ECREATE);
  const Entry& e = container.Current();
  // Of a folder listed twice, the first entry's time holds.
  if (e.hasMtime && !node->hasTime) {
    node->hasTime = true;
    node->sec = e.mtimeSec;
    node->nsec = e.mtimeNsec;
  }
  return Finish(ERAR_SUCCESS);
}

int RARArchive::ExtractFile(const std::string& root, const std::vector<std::string>& comps, bool test) {
  const Entry& e = container.Current();
  if (test) {
    BlockSink sink(block, processData);
    int code = Pump(sink);
    if (code == ERAR_SUCCESS && !sink.Flush()) code = sink.Error();
    return Finish(code);
  }
  Folders::Node* node = folders.Open(root, comps, comps.size() - 1, true);
  const int dir = node ? node->fd : -1;
  int fd = -1;
  std::string tmp;
  if (dir >= 0) {
    folders.Sweep(node);
    do {
      tmp = TempName(tempCounter);
      fd = out->CreateFile(dir, tmp, FileMode(e));
    } while (fd < 0 && errno == EEXIST);
  }
  if (fd < 0) {
    // Keep a solid stream in step even though this entry cannot be written.
    if (FeedsSolidStream(e)) {
      NullSink sink;
      Pump(sink);
    }
    return Finish(ERAR_ECREATE);
  }
  BlockSink sink(writes, *out, fd, processData);
  int code = ERAR_SUCCESS;
  // Empty entries are never read: nothing is there.
  // An encrypted RAR 5 entry's checksum may be keyed, so even an empty one is checked the long way.
  if (!(e.unpackedSizeKnown && e.unpackedSize == 0) || FeedsSolidStream(e) ||
      (e.encrypted && e.format == rar::Format::Rar5))
    code = Pump(sink);
  else if (e.hasCrc && e.crc != 0)
    code = ERAR_BAD_DATA;
  if (code == ERAR_SUCCESS && !sink.Flush()) code = sink.Error();
  // The file is used on this thread again only once the writer is done with it.
  code = sink.End(code);
  const Entry& done = container.Current();
  if (code == ERAR_SUCCESS) SetTimes(*out, fd, done);
  if (out->Close(fd) != 0 && code == ERAR_SUCCESS)
    code = errno == EIO || errno == ENOSPC || errno == EDQUOT ? ERAR_EWRITE : ERAR_ECLOSE;
  if (code == ERAR_SUCCESS && out->Rename(dir, tmp, comps.back()) != 0) code = ERAR_ECREATE;
  if (code != ERAR_SUCCESS) out->Remove(dir, tmp);
  return Finish(code);
}

int RARArchive::ExtractLink(const std::string& root, const std::vector<std::string>& comps, bool test) {
  const Entry& e = container.Current();
  std::string target;
  if (e.format == rar::Format::Rar4) {
    // A RAR 4 symbolic link keeps its target as its data.
    MemorySink sink(kMaxLinkTarget);
    const int code = Pump(sink);
    if (code != ERAR_SUCCESS) return Finish(code);
    target = sink.data;
  } else {
    target = e.linkTarget;
    if (e.link == rar::LinkKind::WindowsSymlink) std::replace(target.begin(), target.end(), '\\', '/');
  }
  if (test) return Finish(ERAR_SUCCESS);
  // A NUL would cut the path short at the system call, which would then name another file.
  if (target.find('\0') != std::string::npos) return Finish(ERAR_ECREATE);

  Folders::Node* node = folders.Open(root, comps, comps.size() - 1, true);
  if (!node) return Finish(ERAR_ECREATE);
  // The source folder of a hard link or copy is opened beside this one.
  Folders::Hold hold(node);
  const int dir = node->fd;
  folders.Sweep(node);
  std::string tmp;
  int rc = -1;
  switch (e.link) {
    case rar::LinkKind::UnixSymlink:
    case rar::LinkKind::WindowsSymlink:
      if (!SafeLinkTarget(target, comps.size() - 1)) return Finish(ERAR_ECREATE);
      do {
        tmp = TempName(tempCounter);
        rc = out->MakeSymlink(target, dir, tmp);
      } while (rc != 0 && errno == EEXIST);
      break;
    case rar::LinkKind::HardLink:
    case rar::LinkKind::FileCopy: {
      // The target names an entry extracted earlier, relative to the destination.
      const std::vector<std::string> src = SafeComponents(target);
      if (src.empty()) return Finish(ERAR_ECREATE);
      Folders::Node* srcNode = folders.Open(root, src, src.size() - 1, false);
      const int sdir = srcNode ? srcNode->fd : -1;
      mode_t srcMode = 0;
      if (sdir < 0 || out->Mode(sdir, src.back(), srcMode) != 0 || !S_ISREG(srcMode)) return Finish(ERAR_ECREATE);
      if (e.link == rar::LinkKind::HardLink) {
        do {
          tmp = TempName(tempCounter);
          rc = out->MakeHardLink(sdir, src.back(), dir, tmp);
        } while (rc != 0 && errno == EEXIST);
        break;
      }
      const int in = out->OpenFile(sdir, src.back());
      if (in < 0) return Finish(ERAR_ECREATE);
      int copy;
      do {
        tmp = TempName(tempCounter);
        copy = out->CreateFile(dir, tmp, srcMode & 0777);
      } while (copy < 0 && errno == EEXIST);
      rc = copy < 0 ? -1 : 0;
      int code = copy < 0 ? ERAR_ECREATE : ERAR_SUCCESS;
      if (copy >= 0) {
        BlockSink sink(writes, *out, copy, nullptr);
        while (code == ERAR_SUCCESS) {
          size_t room = 0;
          uint8_t* const p = sink.Space(room);
          const ssize_t r = out->Read(in, p, room);
          if (r < 0 && errno == EINTR) continue;
          if (r < 0) code = ERAR_EREAD;
          if (r <= 0) break;
          if (!sink.Commit(static_cast<size_t>(r))) code = sink.Error();
        }
        if (code == ERAR_SUCCESS && !sink.Flush()) code = sink.Error();
        code = sink.End(code);
      }
      out->Close(in);
      if (copy >= 0) {
        if (code == ERAR_SUCCESS) SetTimes(*out, copy, e);
        if (out->Close(copy) != 0 && code == ERAR_SUCCESS) code = ERAR_ECLOSE;
        if (code != ERAR_SUCCESS) {
          out->Remove(dir, tmp);
          return Finish(code);
        }
      }
      break;
    }
    default:  // junctions always name an absolute place
      return Finish(ERAR_ECREATE);
  }
  if (rc != 0) return Finish(ERAR_ECREATE);
  if (out->Rename(dir, tmp, comps.back()) != 0) {
    out->Remove(dir, tmp);
    return Finish(ERAR_ECREATE);
  }
  return Finish(ERAR_SUCCESS);
}

int RARArchive::Process(int operation, const char* destPath, const char* destName) {
  if (operation == RAR_SKIP) return Skip();
  if (operation != RAR_TEST && operation != RAR_EXTRACT) return Finish(ERAR_UNKNOWN);
  const bool test = operation == RAR_TEST;
  const Entry& e = container.Current();

  std::string root;
  std::vector<std::string> comps;
  if (destName && *destName) {
    // The caller names the output itself.
    const std::string full = destName;
    const size_t slash = full.rfind('/');
    root = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : full.substr(0, slash));
    comps.push_back(slash == std::string::npos ? full : full.substr(slash + 1));
    if (comps.back().empty() || comps.back() == "." || comps.back() == "..") return Finish(ERAR_ECREATE);
  } else {
    root = destPath && *destPath ? destPath : ".";
    comps = SafeComponents(e.name);
  }
  if (e.directory) {
    if (comps.empty()) return Finish(ERAR_SUCCESS);  // the destination itself
    // A link to a folder is a link like any other, kept inside the destination by the same rules.
    if (e.link != rar::LinkKind::None) return ExtractLink(root, comps, test);
    return ExtractDirectory(root, comps, test);
  }
  if (comps.empty()) {
    if (FeedsSolidStream(e)) {
      NullSink sink;
      Pump(sink);
    }
    return Finish(ERAR_ECREATE);
  }
  if (e.link != rar::LinkKind::None) return ExtractLink(root, comps, test);
  return ExtractFile(root, comps, test);
}

void RARArchive::ApplyDirTimes() {
  // Folder times are set last, as writing their contents changes them. Parents come before their
  // children, so each folder is opened from the one just used.
  folders.ForEach([this](Folders::Node* n) {
    if (!n->hasTime) return;
    n->hasTime = false;
    const int fd = folders.OpenNode(n, false);
    if (fd >= 0) out->SetModified(fd, n->sec, n->nsec);
  });
}

// ---------------------------------------------------------------------------------------------

namespace {

// The archive comment as text, and the comment state for the open record.
unsigned ReadComment(const rar::CommentBlock& c, std::string& text) {
  if (!c.present) return 0;
  if (c.unpackedSize == ~0ull || c.encrypted) return ERAR_BAD_DATA;
  if (c.unpackedSize > kMaxComment) return ERAR_BAD_DATA;
  if (c.method == 0) {
    text.assign(c.packed.begin(), c.packed.end());
  } else {
    rar::DecodeRequest r;
    r.format = c.format;
    r.unpackVersion = c.unpackVersion;
    r.method = c.method;
    r.dictionarySize = c.dictionarySize;
    r.unpackedSize = c.unpackedSize;
    r.packedSize = c.packed.size();
    r.hasCrc = c.crcBits == 32;
    r.crc = c.crc;
    auto d = rar::NewLegacyDecoder();
    if (!d->Supports(r, nullptr)) d = rar::NewRar5Decoder();
    if (!d->Supports(r, nullptr)) return ERAR_UNKNOWN_FORMAT;
    MemorySource src(c.packed);
    MemorySink sink(kMaxComment);
    if (d->Decode(
            r, src, [&](const uint8_t* p, size_t n) { return sink.Put(p, n); }, nullptr) != rar::UnpackResult::Ok)
      return ERAR_BAD_DATA;
    text = std::move(sink.data);
  }
  const uint32_t crc = rar::Crc32(0, text.data(), text.size());
  if ((c.crcBits == 32 && crc != c.crc) || (c.crcBits == 16 && (crc & 0xFFFF) != c.crc)) return ERAR_BAD_DATA;
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return 1;
}

// Code for a header that cannot be read. Headers that are encrypted while no password has been
// given count as damaged data, not as a missing password: an extractor that stops quietly at any
// header code but damaged data would otherwise take such an archive for an empty one.
int HeaderCode(Status s) {
  return s == Status::HeadersEncrypted ? ERAR_BAD_DATA : CodeOf(s);
}

template <typename Fn>
int Guarded(Fn fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return ERAR_NO_MEMORY;
  } catch (...) {
    return ERAR_UNKNOWN;
  }
}

}  // namespace

RARHandle RAROpenArchive(RAROpenArchiveData* d) {
  if (!d) return nullptr;
  d->CmtSize = 0;
  d->CmtState = 0;
  if (!d->ArcName) {
    d->OpenResult = ERAR_EOPEN;
    return nullptr;
  }
  RARArchive* arc = nullptr;
  const int code = Guarded([&] {
    auto a = std::make_unique<RARArchive>();
    const Status s = a->container.Open(d->ArcName);
    if (s != Status::Ok) return CodeOf(s);
    a->container.SetVolumeHook([p = a.get()](rar::VolumeEvent ev, std::string& name) { return p->OnVolume(ev, name); });
    if (d->CmtBuf && d->CmtBufSize > 0) {
      std::string text;
      unsigned state = ReadComment(a->container.Comment(), text);
      if (state == 1) {
        const size_t n = std::min<size_t>(text.size(), d->CmtBufSize);
        std::memcpy(d->CmtBuf, text.data(), n);
        if (n < d->CmtBufSize) d->CmtBuf[n] = '\0';
        d->CmtSize = static_cast<unsigned>(n);
        if (text.size() > d->CmtBufSize) state = ERAR_SMALL_BUF;
      }
      d->CmtState = state;
    }
    arc = a.release();
    return ERAR_SUCCESS;
  });
  d->OpenResult = static_cast<unsigned>(code);
  return code == ERAR_SUCCESS ? arc : nullptr;
}

int RARCloseArchive(RARHandle h) {
  if (!h) return ERAR_ECLOSE;
  Guarded([&] {
    h->ApplyDirTimes();
    return 0;
  });
  delete h;
  return ERAR_SUCCESS;
}

int RARReadHeader(RARHandle h, RARHeaderData* hd) {
  if (!h || !hd) return ERAR_UNKNOWN;
  return Guarded([&] {
    h->headerPending = false;
    const Status s = h->container.Next();
    if (s != Status::Ok) return HeaderCode(s);
    const Entry& e = h->container.Current();
    CopyField(hd->ArcName, sizeof hd->ArcName, h->container.VolumeName(e.segments.front().volume), false);
    CopyField(hd->FileName, sizeof hd->FileName, e.name, true);
    hd->Flags = (e.splitBefore ? RHDF_SPLITBEFORE : 0) | (e.splitAfter ? RHDF_SPLITAFTER : 0) |
                (e.encrypted ? RHDF_ENCRYPTED : 0) | (e.solid ? RHDF_SOLID : 0) | (e.directory ? RHDF_DIRECTORY : 0);
    hd->PackSize = static_cast<unsigned>(e.packedSize);
    hd->PackSizeHigh = static_cast<unsigned>(e.packedSize >> 32);
    hd->UnpSize = static_cast<unsigned>(e.unpackedSize);
    hd->UnpSizeHigh = static_cast<unsigned>(e.unpackedSize >> 32);
    hd->HostOS = e.format == rar::Format::Rar4 ? e.hostOS : (e.hostOS == 1 ? 3u : 2u);
    hd->FileCRC = e.storedCrc;
    hd->FileTime = e.dosTime;
    hd->UnpVer = static_cast<unsigned>(e.unpackVersion);
    hd->Method = 0x30u + static_cast<unsigned>(e.method);
    hd->FileAttr = e.attributes;
    hd->CmtSize = 0;
    hd->CmtState = 0;
    h->headerPending = true;
    return ERAR_SUCCESS;
  });
}

int RARProcessFile(RARHandle h, int Operation, const char* DestPath, const char* DestName) {
  if (!h) return ERAR_UNKNOWN;
  return Guarded([&] {
    if (!h->headerPending) {
      // Without a header read first, the next entry is the one processed.
      const Status s = h->container.Next();
      if (s != Status::Ok) return HeaderCode(s);
    }
    h->headerPending = false;
    return h->Process(Operation, DestPath, DestName);
  });
}

void RARSetChangeVolProc(RARHandle h, CHANGEVOLPROC ChangeVolProc) {
  if (h) h->changeVol = ChangeVolProc;
}

void RARSetProcessDataProc(RARHandle h, PROCESSDATAPROC ProcessDataProc) {
  if (h) h->processData = ProcessDataProc;
}

void RARSetPassword(RARHandle h, const char* Password) {
  if (!h) return;
  Guarded([&] {
    rar::Wipe(h->password);
    h->keys5.Wipe();
    h->password = PasswordText(Password);
    // RAR 4 archives use one password for headers and data alike.
    h->container.SetHeaderPassword(h->password);
    return 0;
  });
}

void RARSetOutputFiles(RARHandle h, rar::OutputFiles* Output) {
  if (h) h->out = Output ? Output : &rar::DiskOutput();
}

void RARSetIdleProc(RARHandle h, IDLEPROC IdleProc) {
  if (h) h->writes.SetIdle(IdleProc);
}
