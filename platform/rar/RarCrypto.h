// Archive library layer: the AES-128 encryption of RAR 2.9-4.x archives (entry data and headers):
// key and IV derivation from the password and salt, and CBC decryption, both through libcrypto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace rar {

// Key material of one (password, salt) pair.
struct Rar3Key {
  uint8_t key[16];
  uint8_t iv[16];
};

// Derives the AES key and initial vector from a UTF-8 password and an optional 8-byte salt
// (nullptr when the header carries none). Derivation costs 2^18 hash rounds, so results are
// cached per (password, salt). False when the password is not valid UTF-8 or libcrypto fails.
bool DeriveRar3Key(const std::string& passwordUtf8, const uint8_t* salt, Rar3Key* out);

// Overwrites the whole buffer of a string that held a password or key material, then empties it,
// so that no copy stays behind in memory given back to the allocator.
void Wipe(std::string& s);

// Converts UTF-8 to the UTF-16LE bytes the key derivation hashes. False on malformed UTF-8.
bool Utf8ToUtf16Le(const std::string& utf8, std::string* out);

// AES-128-CBC decryption of one encrypted stream (an entry's packed data or one header block).
// The chaining state carries over from one Decrypt call to the next.
class Rar3Decryptor {
 public:
  Rar3Decryptor();
  ~Rar3Decryptor();
  Rar3Decryptor(const Rar3Decryptor&) = delete;
  Rar3Decryptor& operator=(const Rar3Decryptor&) = delete;

  bool Init(const std::string& passwordUtf8, const uint8_t* salt);
  bool Init(const Rar3Key& key);
  // Decrypts n bytes in place; n must be a multiple of 16 (false otherwise, or before Init).
  bool Decrypt(uint8_t* data, size_t n);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rar
