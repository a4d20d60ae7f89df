// Archive library layer, container reader: parses the block headers of both RAR formats and walks
// volume sets, following the published format notes of RAR 1.5-4.x and RAR 5.
#include "RarContainer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "Rar5Crypto.h"
#include "RarCrypto.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rar {

// ---------------------------------------------------------------------------------------------
// CRC-32, eight bytes per step (slicing tables), the usual way to check gigabytes quickly.

namespace {

static_assert(std::endian::native == std::endian::little, "the CRC and header readers assume little endian");

struct CrcTables {
  uint32_t t[8][256];
  CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};

const CrcTables kCrc;

}  // namespace

namespace {

uint32_t Crc32Table(uint32_t crc, const uint8_t* p, size_t size) {
  const auto& T = kCrc.t;
  crc = ~crc;
  while (size >= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= crc;
    crc = T[7][lo & 0xFF] ^ T[6][(lo >> 8) & 0xFF] ^ T[5][(lo >> 16) & 0xFF] ^ T[4][lo >> 24] ^ T[3][hi & 0xFF] ^
          T[2][(hi >> 8) & 0xFF] ^ T[1][(hi >> 16) & 0xFF] ^ T[0][hi >> 24];
    p += 8;
    size -= 8;
  }
  while (size--) crc = (crc >> 8) ^ T[0][(crc ^ *p++) & 0xFF];
  return ~crc;
}

#if defined(__x86_64__)
// Folding with carry-less multiplication. Sixteen message bytes A followed by sixteen more B
// have the CRC of the 128-bit value A*x^128 + B, and A*x^128 reduces modulo the polynomial to
// Ahigh*(x^192 mod P) + Alow*(x^128 mod P), which again fits in 128 bits. Four such runs go side
// by side; what remains at the end is one 16-byte value whose CRC the table finishes.
// The constants are x^n mod P, bit-reflected like the data, with one power of x taken off
// because a carry-less product of reflected values comes out shifted by one place.
uint64_t ReflectedPower(unsigned n) {
  uint64_t v = 1;  // normal polynomial form: bit j is the coefficient of x^j
  for (unsigned i = 0; i < n; ++i) {
    v <<= 1;
    if (v & (1ull << 32)) v ^= 0x104C11DB7ull;
  }
  uint64_t r = 0;
  for (int j = 0; j < 32; ++j)
    if (v & (1ull << j)) r |= 1ull << (63 - j);
  return r;
}

struct FoldConstants {
  uint64_t k512hi = ReflectedPower(512 + 64 - 1), k512lo = ReflectedPower(512 - 1);
  uint64_t k128hi = ReflectedPower(128 + 64 - 1), k128lo = ReflectedPower(128 - 1);
};
const FoldConstants kFold;

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) uint32_t Crc32Folded(uint32_t crc, const uint8_t* p, size_t size) {
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold.k512lo), static_cast<long long>(kFold.k512hi));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold.k128lo), static_cast<long long>(kFold.k128hi));
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  // The register's start value joins the first four message bytes.
  __m128i a0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i a1 = load(p + 16), a2 = load(p + 32), a3 = load(p + 48);
  p += 64;
  size -= 64;
  while (size >= 64) {
    a0 = _mm_xor_si128(Fold(a0, k512), load(p));
    a1 = _mm_xor_si128(Fold(a1, k512), load(p + 16));
    a2 = _mm_xor_si128(Fold(a2, k512), load(p + 32));
    a3 = _mm_xor_si128(Fold(a3, k512), load(p + 48));
    p += 64;
    size -= 64;
  }
  a1 = _mm_xor_si128(Fold(a0, k128), a1);
  a2 = _mm_xor_si128(Fold(a1, k128), a2);
  a3 = _mm_xor_si128(Fold(a2, k128), a3);
  while (size >= 16) {
    a3 = _mm_xor_si128(Fold(a3, k128), load(p));
    p += 16;
    size -= 16;
  }
  uint8_t rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), a3);
  // The table continues from a zero register: run it over the folded value, then the tail.
  const uint32_t folded = Crc32Table(~0u, rest, 16);
  return Crc32Table(folded, p, size);
}

const bool kHasClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
#endif

}  // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
  if (size >= 256 && kHasClmul) return Crc32Folded(crc, p, size);
#endif
  return Crc32Table(crc, p, size);
}

// ---------------------------------------------------------------------------------------------
// BLAKE2s (RFC 7693) and its 8-way tree form.

namespace {

constexpr uint32_t kBlakeIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                  0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0}};

inline uint32_t Rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

}  // namespace

void Blake2sp::Node::Init(uint32_t nodeOffset, uint32_t nodeDepth, bool last) {
  // Parameter block: 32-byte digest, no key, fan-out 8, depth 2, node offset and depth, inner
  // length 32; everything else zero.
  const uint32_t param[8] = {32u | (8u << 16) | (2u << 24), 0, nodeOffset, (nodeDepth << 16) | (32u << 24), 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) h[i] = kBlakeIv[i] ^ param[i];
  t = 0;
  fill = 0;
  lastNode = last;
}

void Blake2sp::Node::Compress(bool lastBlock) {
  uint32_t m[16];
  std::memcpy(m, buf, 64);
  uint32_t v[16];
  for (int i = 0; i < 8; ++i) v[i] = h[i], v[i + 8] = kBlakeIv[i];
  v[12] ^= static_cast<uint32_t>(t);
  v[13] ^= static_cast<uint32_t>(t >> 32);
  if (lastBlock) v[14] = ~v[14];
  if (lastBlock && lastNode) v[15] = ~v[15];
  auto g = [&v](int a, int b, int c, int d, uint32_t x, uint32_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = Rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = Rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = Rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = Rotr(v[b] ^ v[c], 7);
  };
  for (const auto& s : kSigma) {
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

void Blake2sp::Node::Update(const uint8_t* p, size_t n) {
  while (n > 0) {
    // The last block is held back: it is compressed by Final with the final-block flag.
    if (fill == 64) {
      t += 64;
      Compress(false);
      fill = 0;
    }
    const size_t k = std::min<size_t>(64 - fill, n);
    std::memcpy(buf + fill, p, k);
    fill += k;
    p += k;
    n -= k;
  }
}

void Blake2sp::Node::Final(uint8_t out[32]) {
  t += fill;
  std::memset(buf + fill, 0, 64 - fill);
  Compress(true);
  std::memcpy(out, h, 32);
}

Blake2sp::Blake2sp() {
  for (uint32_t i = 0; i < 8; ++i) leaves_[i].Init(i, 0, i == 7);
  root_.Init(0, 1, true);
}

void Blake2sp::Update(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const size_t leaf = static_cast<size_t>((total_ / 64) % 8);
    const size_t k = std::min<size_t>(64 - static_cast<size_t>(total_ % 64), size);
    leaves_[leaf].Update(p, k);
    total_ += k;
    p += k;
    size -= k;
  }
}

std::array<uint8_t, 32> Blake2sp::Final() {
  uint8_t digests[8][32];
  for (int i = 0; i < 8; ++i) leaves_[i].Final(digests[i]);
  root_.Update(&digests[0][0], sizeof digests);
  std::array<uint8_t, 32> out{};
  root_.Final(out.data());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Helpers: bounded little-endian reading, names, times.

namespace {

constexpr uint8_t kSig4[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint8_t kSig5[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
constexpr size_t kMaxSfx = 1u << 20;           // how far into a file the signature is looked for
constexpr uint64_t kMaxRar5Header = 2u << 20;  // RAR 5 headers are limited to 2 MB
constexpr uint64_t kMaxComment = 1u << 20;     // packed comment bytes read at open

// Reads fields from a header; every read past the end yields 0 and clears ok.
class Bytes {
 public:
  Bytes(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  size_t pos() const { return i_; }
  size_t left() const { return n_ - i_; }
  void Seek(size_t i) {
    if (i > n_) ok_ = false;
    i_ = std::min(i, n_);
  }
  const uint8_t* Take(size_t k) {
    if (k > left()) {
      ok_ = false;
      i_ = n_;
      return nullptr;
    }
    const uint8_t* r = p_ + i_;
    i_ += k;
    return r;
  }
  uint8_t U8() {
    const uint8_t* q = Take(1);
    return q ? q[0] : 0;
  }
  uint16_t U16() {
    const uint8_t* q = Take(2);
    return q ? static_cast<uint16_t>(q[0] | (q[1] << 8)) : 0;
  }
  uint32_t U32() {
    const uint8_t* q = Take(4);
    uint32_t v = 0;
    if (q) std::memcpy(&v, q, 4);
    return v;
  }
  uint64_t U64() {
    const uint8_t* q = Take(8);
    uint64_t v = 0;
    if (q) std::memcpy(&v, q, 8);
    return v;
  }
  // RAR 5 variable-length integer: 7 bits per byte, low bits first, high bit continues.
  uint64_t VInt() {
    uint64_t v = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      const uint8_t* q = Take(1);
      if (!q) return 0;
      if (shift < 64) v |= static_cast<uint64_t>(q[0] & 0x7F) << shift;
      if (!(q[0] & 0x80)) return v;
    }
    ok_ = false;
    return 0;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t i_ = 0;
  bool ok_ = true;
};

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf16ToUtf8(const std::vector<uint16_t>& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t u = units[i];
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    AppendUtf8(out, u);
  }
  return out;
}

bool ValidUtf8(const std::string& s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t extra;
    if (c < 0x80)
      extra = 0;
    else if ((c & 0xE0) == 0xC0 && c >= 0xC2)
      extra = 1;
    else if ((c & 0xF0) == 0xE0)
      extra = 2;
    else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
      extra = 3;
    else
      return false;
    if (extra > n - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

// Names written without Unicode data are in the writer's 8-bit code page; when they are not
// UTF-8 already, each byte is taken as its Latin-1 character so the result is valid UTF-8.
std::string EightBitName(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  if (ValidUtf8(s)) return s;
  std::string out;
  for (unsigned char c : s) AppendUtf8(out, c);
  return out;
}

// RAR 3 Unicode names: the 8-bit name, a zero byte, then a compact UTF-16 form that reuses the
// 8-bit name. After a first byte giving the usual high byte, a flag byte holds four 2-bit
// operations: a low byte alone, a low byte with that high byte, a full 16-bit unit, or a run
// copied from the 8-bit name (with an optional correction added to each byte).
std::string DecodeRar4UnicodeName(const uint8_t* ascii, size_t asciiLen, const uint8_t* enc, size_t encLen) {
  std::vector<uint16_t> out;
  const size_t maxOut = 8192;
  size_t pos = 0;
  if (encLen == 0) return std::string();
  const uint16_t high = static_cast<uint16_t>(enc[pos++] << 8);
  unsigned flags = 0;
  int flagBits = 0;
  while (pos < encLen && out.size() < maxOut) {
    if (flagBits == 0) {
      flags = enc[pos++];
      flagBits = 8;
      if (pos >= encLen) break;
    }
    flagBits -= 2;
    switch ((flags >> flagBits) & 3) {
      case 0:
        out.push_back(enc[pos++]);
        break;
      case 1:
        out.push_back(static_cast<uint16_t>(enc[pos++] | high));
        break;
      case 2:
        if (pos + 1 >= encLen) return Utf16ToUtf8(out);
        out.push_back(static_cast<uint16_t>(enc[pos] | (enc[pos + 1] << 8)));
        pos += 2;
        break;
      default: {
        const uint8_t len = enc[pos++];
        if (len & 0x80) {
          if (pos >= encLen) return Utf16ToUtf8(out);
          const uint8_t correction = enc[pos++];
          for (int k = (len & 0x7F) + 2; k > 0 && out.size() < maxOut; --k) {
            const size_t at = out.size();
            if (at >= asciiLen) break;
            out.push_back(static_cast<uint16_t>(((ascii[at] + correction) & 0xFF) | high));
          }
        } else {
          for (int k = len + 2; k > 0 && out.size() < maxOut; --k) {
            const size_t at = out.size();
            if (at >= asciiLen) break;
            out.push_back(ascii[at]);
          }
        }
        break;
      }
    }
  }
  return Utf16ToUtf8(out);
}

std::string DecodeRar4Name(const uint8_t* p, size_t n, bool unicode) {
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(p, 0, n));
  const size_t asciiLen = zero ? static_cast<size_t>(zero - p) : n;
  std::string name;
  if (unicode && zero && asciiLen + 1 < n) {
    name = DecodeRar4UnicodeName(p, asciiLen, zero + 1, n - asciiLen - 1);
    if (name.empty()) name = EightBitName(p, asciiLen);
  } else if (unicode) {
    // The Unicode flag without a second part: the name is stored as UTF-8.
    name.assign(reinterpret_cast<const char*>(p), asciiLen);
    if (!ValidUtf8(name)) name = EightBitName(p, asciiLen);
  } else {
    name = EightBitName(p, asciiLen);
  }
  // RAR 1.5-4.x archives separate path components with backslashes on every host.
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

int64_t DosToUnix(uint32_t dos) {
  std::tm tm{};
  tm.tm_sec = static_cast<int>((dos & 31) * 2);
  tm.tm_min = static_cast<int>((dos >> 5) & 63);
  tm.tm_hour = static_cast<int>((dos >> 11) & 31);
  tm.tm_mday = static_cast<int>((dos >> 16) & 31);
  tm.tm_mon = static_cast<int>((dos >> 21) & 15) - 1;
  tm.tm_year = static_cast<int>((dos >> 25) & 127) + 80;
  tm.tm_isdst = -1;
  const time_t t = std::mktime(&tm);
  return t == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

uint32_t UnixToDos(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm) || tm.tm_year < 80) return (1u << 21) | (1u << 16);  // 1980-01-01
  if (tm.tm_year > 207) tm.tm_year = 207;
  return (static_cast<uint32_t>(tm.tm_year - 80) << 25) | (static_cast<uint32_t>(tm.tm_mon + 1) << 21) |
         (static_cast<uint32_t>(tm.tm_mday) << 16) | (static_cast<uint32_t>(tm.tm_hour) << 11) |
         (static_cast<uint32_t>(tm.tm_min) << 5) | static_cast<uint32_t>(tm.tm_sec / 2);
}

// Windows FILETIME (100 ns steps since 1601) to Unix seconds and nanoseconds.
void FileTimeToUnix(uint64_t ft, int64_t& sec, uint32_t& nsec) {
  const int64_t kEpochDiff = 116444736000000000LL;
  const int64_t v = static_cast<int64_t>(ft) - kEpochDiff;
  sec = v / 10000000;
  int64_t rem = v % 10000000;
  if (rem < 0) {
    rem += 10000000;
    --sec;
  }
  nsec = static_cast<uint32_t>(rem * 100);
}

bool HasPartNumber(const std::string& path) {
  // name.partN.rar (any letter case)
  const size_t slash = path.rfind('/');
  std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (base.size() < 10 || base.compare(base.size() - 4, 4, ".rar") != 0) return false;
  size_t i = base.size() - 4;
  size_t digits = 0;
  while (i > 0 && std::isdigit(static_cast<unsigned char>(base[i - 1]))) --i, ++digits;
  return digits > 0 && i >= 5 && base.compare(i - 5, 5, ".part") == 0;
}

}  // namespace

int64_t DosTimeToUnix(uint32_t dos) {
  return DosToUnix(dos);
}
uint32_t UnixToDosTime(int64_t t) {
  return UnixToDos(t);
}

std::string NextVolumeName(const std::string& name, bool newNumbering) {
  const size_t slash = name.rfind('/');
  const size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < baseStart) dot = name.size();
  std::string out = name;
  if (newNumbering) {
    size_t start = dot;
    while (start > baseStart && std::isdigit(static_cast<unsigned char>(out[start - 1]))) --start;
    if (start < dot) {
      size_t i = dot;
      while (i > start) {
        --i;
        if (out[i] != '9') {
          ++out[i];
          return out;
        }
        out[i] = '0';
      }
      out.insert(start, 1, '1');
      return out;
    }
  }
  if (dot == name.size()) return name + ".r00";
  std::string ext = out.substr(dot + 1);
  std::string lower = ext;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "rar" || ext.size() < 3) {
    const bool upper = !ext.empty() && std::isupper(static_cast<unsigned char>(ext[0]));
    return out.substr(0, dot + 1) + (upper ? "R00" : "r00");
  }
  // name.r00 .. name.r99, then name.s00 and so on.
  size_t i = out.size();
  while (i > dot + 2) {
    --i;
    if (!std::isdigit(static_cast<unsigned char>(out[i]))) break;
    if (out[i] != '9') {
      ++out[i];
      return out;
    }
    out[i] = '0';
  }
  ++out[dot + 1];
  return out;
}

// ---------------------------------------------------------------------------------------------
// The reader.

namespace {

enum class BlockKind { File, Service, End, Main, Other };

struct Block {
  BlockKind kind = BlockKind::Other;
  uint64_t start = 0;
  uint64_t dataOffset = 0;  // first byte after the header
  uint64_t dataSize = 0;
  uint32_t flags = 0;  // RAR 4 head flags or RAR 5 header flags
  std::vector<uint8_t> header;
  // RAR 4: head type; RAR 5: header type.
  unsigned type = 0;
  // RAR 5: position and size of the type-specific fields and of the extra area in header.
  size_t bodyPos = 0;
  size_t extraPos = 0;
  size_t extraSize = 0;
  uint64_t next() const { return dataOffset + dataSize; }
};

// Returned by ReadBlock at the physical end of a volume.
constexpr int kEndOfVolume = 1;

}  // namespace

struct Container::Impl {
  ArchiveInfo info;
  CommentBlock comment;
  VolumeHook hook;
  std::vector<std::string> volumes;
  std::vector<std::pair<uint64_t, uint64_t>> volumeFiles;  // device and inode of each volume
  uint32_t vol = 0;
  int fd = -1;
  uint64_t volSize = 0;
  uint64_t pos = 0;
  uint64_t firstVolumeNumber = 0;
  bool ended = false;
  Status sticky = Status::Ok;  // a failure that every later call repeats
  unsigned entriesSeen = 0;
  bool decryptHeaders = false;  // the blocks after this volume's main header are encrypted
  std::string headerPassword;
  // RAR 5 encrypted headers: the key's salt and iteration count, the password check, and whether
  // the first volume's main header still waits for a password.
  uint8_t headerSalt5[16] = {};
  unsigned headerKdf5 = 0;
  bool headerHasCheck5 = false;
  uint8_t headerCheck5[12] = {};
  bool mainPending5 = false;

  Entry cur;
  bool haveEntry = false;
  std::string curRawName;
  bool moreParts = false;  // the last part found so far continues in a later volume
  size_t segIndex = 0;     // segment being read
  uint64_t segPos = 0, segLeft = 0;
  int dataFd = -1;  // a volume other than the cursor's, opened again to read an earlier part
  uint32_t dataVol = 0;
  bool dataDone = true;
  Status dataStatus = Status::Ok;

  ~Impl() {
    Wipe(headerPassword);
    if (fd >= 0) ::close(fd);
    if (dataFd >= 0) ::close(dataFd);
  }

  Status Fail(Status s) {
    if (s == Status::OpenFailed || s == Status::ReadFailed || s == Status::VolumeAborted || s == Status::Damaged)
      sticky = s;
    return s;
  }

  // Reads exactly n bytes at off; Damaged when the volume ends first.
  Status ReadAt(uint64_t off, void* buf, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
      const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(off));
      if (r < 0) {
        if (errno == EINTR) continue;
        return Status::ReadFailed;
      }
      if (r == 0) return Status::Damaged;
      p += r;
      off += static_cast<uint64_t>(r);
      n -= static_cast<size_t>(r);
    }
    return Status::Ok;
  }

  Status OpenFile(const std::string& path, int& outFd, uint64_t& outSize) {
    int f;
    // Not blocking, so that a pipe in the archive's place is refused below instead of waiting for
    // a writer for ever; on a regular file the flag changes nothing.
    do f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (f < 0 && errno == EINTR);
    if (f < 0) return Status::OpenFailed;
    struct stat st {};
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(f);
      return Status::OpenFailed;
    }
    outFd = f;
    outSize = static_cast<uint64_t>(st.st_size);
    return Status::Ok;
  }

  // Finds the signature (after a self-extracting stub, if any) and reads the main header.
  Status ReadVolumeStart(bool first) {
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(volSize, kMaxSfx + 8)));
    if (head.size() < 7) return first ? Status::NotRar : Status::Damaged;
    Status s = ReadAt(0, head.data(), head.size());
    if (s != Status::Ok) return s == Status::Damaged ? Status::NotRar : s;
    size_t at = std::string::npos;
    for (size_t i = 0; i + 7 <= head.size(); ++i) {
      if (head[i] == 0x52 && std::memcmp(&head[i], kSig4, 6) == 0) {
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

  Status ReadMain4(bool first) {
    Block b;
    int eov = 0;
    decryptHeaders = false;  // the main header itself is never encrypted
    Status s = ReadBlock4(b, eov, /*checkCrc=*/false);
    if (s != Status::Ok || eov || b.type != 0x73 || b.header.size() < 13)
      return first ? Status::NotRar : Status::Damaged;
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
  void ReadOldComment(const Block& b) {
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

  Status ReadMain5(bool first) {
    Block b;
    int eov = 0;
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
      if (!r.ok() || version != 0) return first ? Status::NotRar : Status::Damaged;
      std::memcpy(headerSalt5, salt, 16);
      headerHasCheck5 = check != nullptr;
      if (check) std::memcpy(headerCheck5, check, 12);
      info.headersEncrypted = true;
      decryptHeaders = true;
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
  Status ReadEncryptedMain5(bool first) {
    if (headerPassword.empty()) return Status::HeadersEncrypted;
    Rar5Keys keys;
    if (!DeriveRar5Keys(headerPassword, headerSalt5, headerKdf5, &keys)) return Status::Damaged;
    if (headerHasCheck5 && !Rar5PasswordMatches(keys, headerCheck5)) return Status::Damaged;
    Block b;
    int eov = 0;
    const Status s = ReadBlock5(b, eov);
    if (s != Status::Ok) return s;
    if (eov || b.type != 1) return Status::Damaged;
    const Status m = ParseMain5(b, first);
    if (m == Status::Ok && first) mainPending5 = false;
    return m == Status::NotRar ? Status::Damaged : m;
  }

  Status ParseMain5(const Block& b, bool first) {
    Bytes r(b.header.data() + b.bodyPos, b.extraPos - b.bodyPos);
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

  // A block's data must lie inside its volume. A size reaching past the end would also let the
  // next block's position wrap around to this block or before it, and the walk would never end.
  bool DataInside(const Block& b) const {
    return b.dataOffset > b.start && b.dataOffset <= volSize && b.dataSize <= volSize - b.dataOffset;
  }

  // Moves the cursor behind a block; the walk only ever moves forward.
  Status MovePast(const Block& b) {
    if (b.next() <= pos) return Status::Damaged;
    pos = b.next();
    return Status::Ok;
  }

  // With encrypted headers a block is a 16-byte IV, then the header (CRC, size, fields) encrypted
  // with AES-256-CBC and padded to whole cipher blocks; the block's data follows the padding.
  Status ReadEncryptedHeader5(Block& b, uint64_t& dataOffset) {
    if (headerPassword.empty()) return Status::HeadersEncrypted;
    constexpr size_t kCipherBlock = 16;
    if (volSize - pos < 2 * kCipherBlock) return Status::Damaged;
    uint8_t iv[kCipherBlock];
    uint8_t first[kCipherBlock];
    Status s = ReadAt(pos, iv, sizeof iv);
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
    const uint64_t total = 4 + sz.pos() + size;
    const uint64_t padded = (total + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
    if (volSize - pos - kCipherBlock < padded) return Status::Damaged;
    b.header.resize(static_cast<size_t>(padded));
    std::memcpy(b.header.data(), first, sizeof first);
    s = ReadAt(pos + 2 * kCipherBlock, b.header.data() + kCipherBlock, b.header.size() - kCipherBlock);
    if (s != Status::Ok) return s;
    if (!cipher.Decrypt(b.header.data() + kCipherBlock, b.header.size() - kCipherBlock)) return Status::Damaged;
    b.header.resize(static_cast<size_t>(total));
    dataOffset = pos + kCipherBlock + padded;
    return Status::Ok;
  }

  Status ReadBlock(Block& b, int& eov) {
    return info.format == Format::Rar4 ? ReadBlock4(b, eov, true) : ReadBlock5(b, eov);
  }

  // With encrypted headers each block after the main header is an 8-byte salt, then the header
  // encrypted with the key of (password, salt) and padded to whole 16-byte cipher blocks; the
  // block's data follows the padding.
  Status ReadEncryptedHeader4(Block& b) {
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

  Status ReadBlock4(Block& b, int& eov, bool checkCrc) {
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

  Status ReadBlock5(Block& b, int& eov) {
    eov = 0;
    b = Block{};
    b.start = pos;
    if (pos == volSize) {
      eov = kEndOfVolume;
      return Status::Ok;
    }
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
      if (!sz.ok() || size == 0 || size > kMaxRar5Header) return Status::Damaged;
      const uint64_t total = 4 + sz.pos() + size;
      if (volSize - pos < total) return Status::Damaged;
      b.header.resize(static_cast<size_t>(total));
      s = ReadAt(pos, b.header.data(), b.header.size());
      if (s != Status::Ok) return s;
      dataOffset = pos + total;
    }
    if (Crc32(0, b.header.data() + 4, b.header.size() - 4) != Le32(b.header.data())) return Status::Damaged;
    Bytes r(b.header.data(), b.header.size());
    r.Seek(4);
    r.VInt();
    b.type = static_cast<unsigned>(r.VInt());
    b.flags = static_cast<uint32_t>(r.VInt());
    if (b.flags & 0x0001) b.extraSize = static_cast<size_t>(std::min<uint64_t>(r.VInt(), kMaxRar5Header));
    if (b.flags & 0x0002) b.dataSize = r.VInt();
    // Main headers are read for their flags only; a broken locator record there is no reason to
    // refuse the archive.
    if (r.ok() && b.type == 1 && b.extraSize > r.left()) b.extraSize = 0;
    if (!r.ok() || b.extraSize > r.left()) return Status::Damaged;
    b.bodyPos = r.pos();
    b.extraPos = b.header.size() - b.extraSize;
    b.dataOffset = dataOffset;
    if (!DataInside(b)) return Status::Damaged;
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

  // Fills an entry from a RAR 4 file or service header. False when the header is malformed.
  bool ParseFile4(const Block& b, Entry& e, std::string& rawName) {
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
    e.directory =
        dictBits == 7 || (e.unixAttributes ? (e.attributes & 0170000) == 0040000 : (e.attributes & 0x10) != 0);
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
  void ParseExtTime4(Bytes& r, Entry& e) {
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

  bool ParseFile5(const Block& b, Entry& e, std::string& rawName) {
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
    const uint8_t* name = r.Take(static_cast<size_t>(std::min<uint64_t>(nameLen, r.left() + 1)));
    if (!r.ok()) return false;
    rawName.assign(reinterpret_cast<const char*>(name), static_cast<size_t>(nameLen));
    const size_t zero = rawName.find('\0');
    e.name = rawName.substr(0, zero);
    e.directory = ff & 0x0001;
    e.unpackedSizeKnown = !(ff & 0x0008);
    e.hostOS = static_cast<uint8_t>(host);
    e.unixAttributes = host == 1;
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
    if (e.splitAfter) e.hasCrc = false;
    e.packedSize = b.dataSize;
    ParseExtra5(h.data() + b.extraPos, b.extraSize, e);
    if (e.splitAfter) e.hasBlake2 = false;
    if (e.unixAttributes && !e.directory && (e.attributes & 0170000) == 0120000 && e.link == LinkKind::None)
      e.link = LinkKind::UnixSymlink;
    e.dosTime = UnixToDos(e.hasMtime ? e.mtimeSec : 0);
    return true;
  }

  void ParseExtra5(const uint8_t* p, size_t n, Entry& e) {
    Bytes x(p, n);
    while (x.left() > 0) {
      const uint64_t size = x.VInt();
      if (!x.ok() || size == 0 || size > x.left()) return;
      const size_t start = x.pos();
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
          if (unixTime && (tf & 0x10) && (tf & 0x02)) nsec = r.U32() & 0x3FFFFFFF;
          if (have && r.ok()) {
            e.hasMtime = true;
            e.mtimeSec = sec;
            e.mtimeNsec = nsec < 1000000000u ? nsec : 0;
          }
          break;
        }
        case 0x05: {  // redirection
          const uint64_t kind = r.VInt();
          const uint64_t lf = r.VInt();
          const uint64_t len = r.VInt();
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
            e.linkTarget.assign(reinterpret_cast<const char*>(t), static_cast<size_t>(len));
            e.linkTargetIsDirectory = lf & 0x0001;
          }
          break;
        }
        default:
          break;
      }
      x.Seek(start + static_cast<size_t>(size));
    }
  }

  bool ParseFile(const Block& b, Entry& e, std::string& rawName) {
    return info.format == Format::Rar4 ? ParseFile4(b, e, rawName) : ParseFile5(b, e, rawName);
  }

  bool EndHasNextVolume(const Block& b) {
    if (info.format == Format::Rar4) return b.flags & 0x0001;
    Bytes r(b.header.data() + b.bodyPos, b.extraPos - b.bodyPos);
    return r.VInt() & 0x0001;
  }

  // A comment right after the main header: RAR 3 "CMT" sub-block or RAR 5 "CMT" service header.
  void ReadCommentBlock() {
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
  bool NewVolumeFile(int f) {
    struct stat st {};
    if (::fstat(f, &st) != 0) return false;
    const std::pair<uint64_t, uint64_t> id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    if (std::find(volumeFiles.begin(), volumeFiles.end(), id) != volumeFiles.end()) return false;
    volumeFiles.push_back(id);
    return true;
  }

  // Moves on to the next volume of the set, asking for it when it is missing.
  Status SwitchVolume() {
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
      ::close(nfd);
      return Status::Damaged;
    }
    if (hook) {
      std::string told = name;
      if (!hook(VolumeEvent::Notify, told)) {
        ::close(nfd);
        return Status::VolumeAborted;
      }
    }
    ::close(fd);
    fd = nfd;
    volSize = nsize;
    volumes.push_back(name);
    ++vol;
    const Status s = ReadVolumeStart(false);
    return s == Status::Ok ? s : (s == Status::ReadFailed ? s : Status::Damaged);
  }

  void StartEntry(const Block& b) {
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

  Status Next() {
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
  Status ContinueEntry() {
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

  Status WalkParts() {
    if (!haveEntry) return Status::Ok;
    if (dataStatus != Status::Ok) return dataStatus;
    while (moreParts) {
      const Status s = ContinueEntry();
      if (s != Status::Ok) return dataStatus = Fail(s);
    }
    return Status::Ok;
  }

  int FdFor(uint32_t volume) {
    if (volume == vol) return fd;
    if (dataFd >= 0 && dataVol == volume) return dataFd;
    if (dataFd >= 0) ::close(dataFd);
    dataFd = -1;
    uint64_t size = 0;
    if (OpenFile(volumes[volume], dataFd, size) != Status::Ok) return -1;
    dataVol = volume;
    return dataFd;
  }

  ptrdiff_t ReadData(uint8_t* buf, size_t n) {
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
    ssize_t r;
    do r = ::pread(f, buf, want, static_cast<off_t>(segPos));
    while (r < 0 && errno == EINTR);
    if (r <= 0) {
      dataStatus = Fail(r < 0 ? Status::ReadFailed : Status::Damaged);
      return -1;
    }
    segPos += static_cast<uint64_t>(r);
    segLeft -= static_cast<uint64_t>(r);
    return r;
  }

  Status SkipData() {
    if (!haveEntry || dataDone) return Status::Ok;
    const Status s = WalkParts();
    if (s != Status::Ok) return s;
    segIndex = cur.segments.size() - 1;
    segLeft = 0;
    dataDone = true;
    return Status::Ok;
  }
};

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
