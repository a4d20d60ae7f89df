// Archive library layer: the encryption of RAR 5 archives (entry data and headers): keys from
// PBKDF2-HMAC-SHA256, the password check value, the HMAC'd checksums of encrypted entries, and
// AES-256-CBC decryption, every hash and cipher operation being libcrypto's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace rar {

// Key material of one (password, salt, iteration count) triple. It overwrites itself when
// destroyed, so no copy (a local, a member, a cache entry) outlives its use in memory.
struct Rar5Keys {
  Rar5Keys() = default;
  Rar5Keys(const Rar5Keys&) = default;
  Rar5Keys& operator=(const Rar5Keys&) = default;
  ~Rar5Keys();
  // Overwrites the key material, leaving zeros.
  void Wipe();

  uint8_t key[32];      // AES-256 key
  uint8_t hashKey[32];  // HMAC key that turns checksums into keyed ones
  uint8_t check[8];     // password check value
};

// The largest iteration count (as a power of two) accepted: derivation time grows with it.
constexpr unsigned kRar5MaxKdfLog2 = 24;

// Derives the keys of a UTF-8 password for a 16-byte salt and 2^log2 iterations. Results are
// cached by a digest of (password, salt, count), so the cache keeps no password text. False when
// the count is over the limit or libcrypto fails.
bool DeriveRar5Keys(const std::string& passwordUtf8, const uint8_t salt[16], unsigned log2, Rar5Keys* out);

// Whether a stored 12-byte check record (the 8-byte check value and 4 bytes of its SHA-256)
// matches the keys. A record whose own sum is wrong is damaged and matches nothing.
bool Rar5PasswordMatches(const Rar5Keys& keys, const uint8_t stored[12]);

// The keyed forms of an entry's checksums, as encrypted entries store them.
uint32_t Rar5KeyedCrc(const Rar5Keys& keys, uint32_t crc);
std::array<uint8_t, 32> Rar5KeyedBlake2(const Rar5Keys& keys, const std::array<uint8_t, 32>& digest);

// AES-256-CBC decryption of one stream; the chaining state carries from one call to the next.
class Rar5Decryptor {
 public:
  Rar5Decryptor();
  ~Rar5Decryptor();
  Rar5Decryptor(const Rar5Decryptor&) = delete;
  Rar5Decryptor& operator=(const Rar5Decryptor&) = delete;

  bool Init(const uint8_t key[32], const uint8_t iv[16]);
  // Decrypts n bytes in place; n must be a multiple of 16 (false otherwise, or before Init).
  bool Decrypt(uint8_t* data, size_t n);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rar
