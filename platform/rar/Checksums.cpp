// Archive library layer, checksums: CRC-32 (table and carry-less folding) and BLAKE2sp.
#include "Checksums.h"

#include <algorithm>
#include <bit>
#include <cstring>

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

}  // namespace rar
