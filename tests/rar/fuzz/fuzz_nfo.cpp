// Fuzz target: the information viewer's text, made from arbitrary file bytes. The text must be
// valid UTF-8 with one character per byte shown (per character for a UTF-8 file), every line
// break CR LF, and end at a zero byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "NfoText.h"

namespace {

constexpr size_t kMaxInput = 4u << 20;

[[noreturn]] void Fail(const char* what, size_t at) {
  std::fprintf(stderr, "%s at %zu\n", what, at);
  std::abort();
}

// Decodes UTF-8 strictly; fails on any malformed, overlong or surrogate sequence.
std::u32string Decode(const std::string& s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    char32_t c;
    if (b < 0x80) {
      n = 1;
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4;
      c = b & 0x07;
    } else {
      Fail("not a UTF-8 lead byte", i);
    }
    if (i + n > s.size()) Fail("cut UTF-8 sequence", i);
    for (size_t k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) Fail("bad UTF-8 continuation", i + k);
      c = (c << 6) | (t & 0x3F);
    }
    if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && c < 0x10000)) Fail("overlong UTF-8", i);
    if (c > 0x10FFFF) Fail("beyond U+10FFFF", i);
    if (c >= 0xD800 && c <= 0xDFFF) Fail("surrogate in UTF-8", i);
    out.push_back(c);
    i += n;
  }
  return out;
}

// The characters of a file that is well-formed UTF-8 and holds any beyond ASCII, which the viewer
// keeps as UTF-8; empty for anything else, which it reads byte by byte as code page 437.
std::u32string Utf8Characters(const std::string& s) {
  std::u32string out;
  bool wide = false;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return {};
    char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return {};
      c = (c << 6) | (t & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
    wide = wide || n > 1;
    out.push_back(c);
    i += n;
  }
  return wide ? out : std::u32string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return -1;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::u32string text = Decode(NfoText(bytes));

  // What the text must hold: the characters before the first zero byte (UTF-8 characters for a
  // UTF-8 file, else one per byte), each line break as CR LF.
  const size_t cut = std::min(bytes.find('\0'), bytes.size());
  std::u32string units = Utf8Characters(bytes.substr(0, cut));
  const bool utf8 = !units.empty();
  if (!utf8)
    for (size_t i = 0; i < cut; ++i) units.push_back(static_cast<unsigned char>(bytes[i]));
  const size_t end = units.size();
  size_t expected = 0;
  for (size_t i = 0; i < end; ++i) {
    if (units[i] == U'\r' && i + 1 < end && units[i + 1] == U'\n') ++i;
    expected += units[i] == U'\r' || units[i] == U'\n' ? 2 : 1;
  }
  if (text.size() != expected) Fail("character count differs from the bytes shown", text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == 0) Fail("zero character in the text", i);
    if (text[i] == U'\r' && (i + 1 == text.size() || text[i + 1] != U'\n')) Fail("lone CR", i);
    if (text[i] == U'\n' && (i == 0 || text[i - 1] != U'\r')) Fail("lone LF", i);
  }
  // Printable ASCII stays as it is, control codes show as pictures, and every other unit becomes
  // a character of its own: itself in UTF-8 text, its code page 437 character otherwise.
  size_t k = 0;
  for (size_t i = 0; i < end; ++i, ++k) {
    const char32_t b = units[i];
    if (b == U'\r' || b == U'\n') {
      if (b == U'\r' && i + 1 < end && units[i + 1] == U'\n') ++i;
      ++k;  // the CR LF pair
      continue;
    }
    if (b >= 0x20 && b < 0x7F && text[k] != b) Fail("printable character changed", i);
    if ((b < 0x20 && b != U'\t') || b >= 0x7F) {
      if (text[k] < 0x80) Fail("control or high character shown as ASCII", i);
    }
    if (utf8 && b >= 0x80 && text[k] != b) Fail("UTF-8 character changed", i);
  }
  return 0;
}
