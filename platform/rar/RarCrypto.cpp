// Archive library layer: RAR 2.9-4.x key derivation (iterated SHA-1 over password and salt) and
// AES-128-CBC decryption; every hash and cipher operation is libcrypto's.
#include "RarCrypto.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace rar {
namespace {

constexpr uint32_t kHashRounds = 0x40000;
constexpr uint32_t kIvStep = kHashRounds / 16;
constexpr size_t kCacheLimit = 64;

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

uint32_t Rotl1(uint32_t v) {
  return (v << 1) | (v >> 31);
}

// The archiver's SHA-1 ran its block function directly on the caller's buffer for every whole
// 64-byte block it did not need to copy first, and left the last sixteen message-schedule words
// there (little-endian). Later rounds hash that altered buffer, so passwords long enough to fill
// such a block (27 or more UTF-16 units with salt) only match when the alteration is reproduced.
// The digest itself still comes from libcrypto; this only rewrites the input the way it was.
void ApplyLegacyBufferRewrite(uint8_t* block) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) {
    w[i] = (uint32_t{block[4 * i]} << 24) | (uint32_t{block[4 * i + 1]} << 16) | (uint32_t{block[4 * i + 2]} << 8) |
           block[4 * i + 3];
  }
  for (int t = 16; t < 80; ++t) w[t & 15] = Rotl1(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15]);
  for (int i = 0; i < 16; ++i) {
    block[4 * i] = static_cast<uint8_t>(w[i]);
    block[4 * i + 1] = static_cast<uint8_t>(w[i] >> 8);
    block[4 * i + 2] = static_cast<uint8_t>(w[i] >> 16);
    block[4 * i + 3] = static_cast<uint8_t>(w[i] >> 24);
  }
}

bool DeriveUncached(const std::string& rawInput, Rar3Key* out) {
  std::vector<uint8_t> raw(rawInput.begin(), rawInput.end());
  // The rounds' working copy holds the password too.
  struct Cleanser {
    std::vector<uint8_t>& v;
    ~Cleanser() { OPENSSL_cleanse(v.data(), v.size()); }
  } cleanser{raw};
  MdCtx ctx(EVP_MD_CTX_new());
  MdCtx snapshot(EVP_MD_CTX_new());
  if (!ctx || !snapshot || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) return false;
  uint64_t hashed = 0;
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned digestLen = 0;
  for (uint32_t round = 0; round < kHashRounds; ++round) {
    const uint8_t counter[3] = {static_cast<uint8_t>(round), static_cast<uint8_t>(round >> 8),
                                static_cast<uint8_t>(round >> 16)};
    if (EVP_DigestUpdate(ctx.get(), raw.data(), raw.size()) != 1 || EVP_DigestUpdate(ctx.get(), counter, 3) != 1)
      return false;
    // Whole blocks taken straight from the password buffer in this round (see above).
    const size_t fill = hashed % 64;
    if (fill + raw.size() > 63) {
      for (size_t pos = 64 - fill; pos + 63 < raw.size(); pos += 64) ApplyLegacyBufferRewrite(raw.data() + pos);
    }
    hashed += raw.size() + 3;
    if (round % kIvStep == 0) {
      if (EVP_MD_CTX_copy_ex(snapshot.get(), ctx.get()) != 1 ||
          EVP_DigestFinal_ex(snapshot.get(), digest, &digestLen) != 1 || digestLen != 20)
        return false;
      out->iv[round / kIvStep] = digest[19];
    }
  }
  if (EVP_DigestFinal_ex(ctx.get(), digest, &digestLen) != 1 || digestLen != 20) return false;
  // The key is the first four digest words, each stored least significant byte first.
  for (int word = 0; word < 4; ++word)
    for (int b = 0; b < 4; ++b) out->key[word * 4 + b] = digest[word * 4 + 3 - b];
  return true;
}

// Derived keys by a digest of (password, salt), so the cache keeps no password text.
std::mutex gCacheMutex;
std::map<std::string, Rar3Key> gCache;

std::string CacheKey(const std::string& rawInput, bool hasSalt) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  std::string tagged;
  tagged.reserve(rawInput.size() + 1);
  tagged = rawInput;
  tagged.push_back(hasSalt ? '\1' : '\0');
  const bool ok = EVP_Digest(tagged.data(), tagged.size(), digest, &len, EVP_sha256(), nullptr) == 1;
  Wipe(tagged);
  if (!ok) return {};
  return std::string(reinterpret_cast<const char*>(digest), len);
}

}  // namespace

void Wipe(std::string& s) {
  s.resize(s.capacity());
  OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

bool Utf8ToUtf16Le(const std::string& utf8, std::string* out) {
  out->clear();
  // Room for the longest result up front: a buffer that grew would leave part of a password in
  // the memory it gave back.
  out->reserve(utf8.size() * 2 + 8);
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const size_t n = utf8.size();
  auto put = [out](uint32_t unit) {
    out->push_back(static_cast<char>(unit & 0xFF));
    out->push_back(static_cast<char>(unit >> 8));
  };
  for (size_t i = 0; i < n;) {
    uint32_t cp = s[i];
    size_t extra = 0;
    uint32_t minCp = 0;
    if (cp < 0x80) {
      extra = 0;
    } else if ((cp & 0xE0) == 0xC0) {
      extra = 1, cp &= 0x1F, minCp = 0x80;
    } else if ((cp & 0xF0) == 0xE0) {
      extra = 2, cp &= 0x0F, minCp = 0x800;
    } else if ((cp & 0xF8) == 0xF0) {
      extra = 3, cp &= 0x07, minCp = 0x10000;
    } else {
      return false;
    }
    if (i + extra >= n) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (cp < minCp || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 | (cp >> 10));
      put(0xDC00 | (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return true;
}

bool DeriveRar3Key(const std::string& passwordUtf8, const uint8_t* salt, Rar3Key* out) {
  std::string raw;
  struct Wiper {
    std::string& s;
    ~Wiper() { Wipe(s); }
  } wiper{raw};
  if (!Utf8ToUtf16Le(passwordUtf8, &raw)) return false;
  if (salt) raw.append(reinterpret_cast<const char*>(salt), 8);
  const std::string cacheKey = CacheKey(raw, salt != nullptr);
  if (!cacheKey.empty()) {
    std::lock_guard<std::mutex> lock(gCacheMutex);
    auto it = gCache.find(cacheKey);
    if (it != gCache.end()) {
      *out = it->second;
      return true;
    }
  }
  Rar3Key key{};
  if (!DeriveUncached(raw, &key)) return false;
  *out = key;
  if (!cacheKey.empty()) {
    std::lock_guard<std::mutex> lock(gCacheMutex);
    if (gCache.size() >= kCacheLimit) gCache.clear();
    gCache[cacheKey] = key;
  }
  return true;
}

struct Rar3Decryptor::Impl {
  EVP_CIPHER_CTX* ctx = nullptr;
  bool ready = false;
  ~Impl() { EVP_CIPHER_CTX_free(ctx); }
};

Rar3Decryptor::Rar3Decryptor() : impl_(std::make_unique<Impl>()) {}
Rar3Decryptor::~Rar3Decryptor() = default;

bool Rar3Decryptor::Init(const std::string& passwordUtf8, const uint8_t* salt) {
  Rar3Key key;
  if (!DeriveRar3Key(passwordUtf8, salt, &key)) {
    impl_->ready = false;
    return false;
  }
  const bool ok = Init(key);
  OPENSSL_cleanse(&key, sizeof key);
  return ok;
}

bool Rar3Decryptor::Init(const Rar3Key& key) {
  impl_->ready = false;
  if (!impl_->ctx) impl_->ctx = EVP_CIPHER_CTX_new();
  if (!impl_->ctx) return false;
  if (EVP_DecryptInit_ex(impl_->ctx, EVP_aes_128_cbc(), nullptr, key.key, key.iv) != 1) return false;
  // Packed data is a whole number of blocks with no padding scheme.
  EVP_CIPHER_CTX_set_padding(impl_->ctx, 0);
  impl_->ready = true;
  return true;
}

bool Rar3Decryptor::Decrypt(uint8_t* data, size_t n) {
  if (!impl_->ready || n % 16 != 0) return false;
  constexpr size_t kChunk = size_t{1} << 30;
  while (n > 0) {
    const size_t part = n < kChunk ? n : kChunk;
    int produced = 0;
    if (EVP_DecryptUpdate(impl_->ctx, data, &produced, data, static_cast<int>(part)) != 1 ||
        static_cast<size_t>(produced) != part) {
      impl_->ready = false;
      return false;
    }
    data += part;
    n -= part;
  }
  return true;
}

}  // namespace rar
