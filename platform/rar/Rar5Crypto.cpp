// Archive library layer: RAR 5 key derivation, password check, keyed checksums and AES-256-CBC.
// The key, the checksum key and the check value are one PBKDF2-HMAC-SHA256 chain read after
// 2^n, 2^n + 16 and 2^n + 32 iterations; since PBKDF2 of k iterations is that chain's value after
// k steps, each is one libcrypto call.
#include "Rar5Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace rar {
namespace {

constexpr size_t kCacheLimit = 64;

bool Pbkdf2(const std::string& password, const uint8_t salt[16], uint32_t iterations, uint8_t out[32]) {
  if (password.size() > INT_MAX) return false;
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, 16, static_cast<int>(iterations),
                           EVP_sha256(), 32, out) == 1;
}

bool HmacSha256(const uint8_t key[32], const uint8_t* data, size_t n, uint8_t out[32]) {
  unsigned len = 0;
  return HMAC(EVP_sha256(), key, 32, data, n, out, &len) != nullptr && len == 32;
}

// A digest of (password, salt, count) names a cache entry, so the cache keeps no password text
// and no copy of it is made to look one up. Empty when libcrypto fails.
std::string CacheKey(const std::string& password, const uint8_t salt[16], unsigned log2) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  const uint8_t count = static_cast<uint8_t>(log2);
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), salt, 16) != 1 || EVP_DigestUpdate(ctx.get(), &count, 1) != 1 ||
      EVP_DigestUpdate(ctx.get(), password.data(), password.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1)
    return {};
  return std::string(reinterpret_cast<const char*>(digest), len);
}

std::mutex gCacheMutex;
std::map<std::string, Rar5Keys> gCache;

}  // namespace

Rar5Keys::~Rar5Keys() {
  Wipe();
}

void Rar5Keys::Wipe() {
  OPENSSL_cleanse(this, sizeof *this);
}

bool DeriveRar5Keys(const std::string& passwordUtf8, const uint8_t salt[16], unsigned log2, Rar5Keys* out) {
  if (log2 > kRar5MaxKdfLog2) return false;
  const std::string id = CacheKey(passwordUtf8, salt, log2);
  if (!id.empty()) {
    std::lock_guard<std::mutex> lock(gCacheMutex);
    const auto it = gCache.find(id);
    if (it != gCache.end()) {
      *out = it->second;
      return true;
    }
  }
  Rar5Keys k{};
  uint8_t v3[32];
  const uint32_t n = uint32_t{1} << log2;
  const bool derived = Pbkdf2(passwordUtf8, salt, n, k.key) && Pbkdf2(passwordUtf8, salt, n + 16, k.hashKey) &&
                       Pbkdf2(passwordUtf8, salt, n + 32, v3);
  if (derived)
    for (size_t i = 0; i < sizeof v3; ++i) k.check[i % 8] ^= v3[i];
  OPENSSL_cleanse(v3, sizeof v3);
  if (!derived) return false;
  if (!id.empty()) {
    std::lock_guard<std::mutex> lock(gCacheMutex);
    // Clearing destroys the entries, and each overwrites its keys before its node is freed.
    if (gCache.size() >= kCacheLimit) gCache.clear();
    gCache[id] = k;
  }
  *out = k;
  return true;
}

bool Rar5PasswordMatches(const Rar5Keys& keys, const uint8_t stored[12]) {
  uint8_t sum[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_Digest(stored, 8, sum, &len, EVP_sha256(), nullptr) != 1 || std::memcmp(sum, stored + 8, 4) != 0)
    return false;
  return std::memcmp(keys.check, stored, 8) == 0;
}

uint32_t Rar5KeyedCrc(const Rar5Keys& keys, uint32_t crc) {
  const uint8_t le[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
                         static_cast<uint8_t>(crc >> 24)};
  uint8_t mac[32];
  if (!HmacSha256(keys.hashKey, le, 4, mac)) return ~crc;  // never equal to a stored value made right
  uint32_t folded = 0;
  for (int i = 0; i < 32; ++i) folded ^= uint32_t{mac[i]} << ((i & 3) * 8);
  return folded;
}

std::array<uint8_t, 32> Rar5KeyedBlake2(const Rar5Keys& keys, const std::array<uint8_t, 32>& digest) {
  std::array<uint8_t, 32> mac{};
  if (!HmacSha256(keys.hashKey, digest.data(), digest.size(), mac.data())) {
    for (size_t i = 0; i < 32; ++i) mac[i] = static_cast<uint8_t>(~digest[i]);
  }
  return mac;
}

struct Rar5Decryptor::Impl {
  EVP_CIPHER_CTX* ctx = nullptr;
  bool ready = false;
  ~Impl() { EVP_CIPHER_CTX_free(ctx); }
};

Rar5Decryptor::Rar5Decryptor() : impl_(std::make_unique<Impl>()) {}
Rar5Decryptor::~Rar5Decryptor() = default;

bool Rar5Decryptor::Init(const uint8_t key[32], const uint8_t iv[16]) {
  impl_->ready = false;
  if (!impl_->ctx) impl_->ctx = EVP_CIPHER_CTX_new();
  if (!impl_->ctx) return false;
  if (EVP_DecryptInit_ex(impl_->ctx, EVP_aes_256_cbc(), nullptr, key, iv) != 1) return false;
  EVP_CIPHER_CTX_set_padding(impl_->ctx, 0);
  impl_->ready = true;
  return true;
}

bool Rar5Decryptor::Decrypt(uint8_t* data, size_t n) {
  if (!impl_->ready || n % 16 != 0) return false;
  while (n > 0) {
    const size_t part = std::min<size_t>(n, 1u << 30);
    int produced = 0;
    if (EVP_DecryptUpdate(impl_->ctx, data, &produced, data, static_cast<int>(part)) != 1 ||
        static_cast<size_t>(produced) != part)
      return false;
    data += part;
    n -= part;
  }
  return true;
}

}  // namespace rar
