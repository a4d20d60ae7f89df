// Fuzz target: the settings reader and the integer conversion, fed with arbitrary bytes as the
// settings file; every value read is converted and checked against a second, independent reading
// of the conversion rules.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "OsServices.h"
#include "SysUtils.h"

namespace {

constexpr size_t kMaxInput = 1u << 20;

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s for \"%s\"\n", what, text.substr(0, 200).c_str());
  std::abort();
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The conversion rules, written as plainly as possible: "0x" stands for "$" when more follows,
// blanks lead, then a decimal number in range or "$" and one to eight hexadecimal digits.
int32_t Reference(std::string s, int32_t def) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = "$" + s.substr(2);
  const size_t start = s.find_first_not_of(' ');
  if (start == std::string::npos) return def;
  s = s.substr(start);
  if (s[0] == '$') {
    const std::string digits = s.substr(1);
    if (digits.empty() || digits.size() > 8) return def;
    for (char c : digits)
      if (!IsHex(c)) return def;
    return static_cast<int32_t>(static_cast<uint32_t>(std::stoul(digits, nullptr, 16)));
  }
  const bool negative = s[0] == '-';
  std::string digits = s[0] == '+' || s[0] == '-' ? s.substr(1) : s;
  if (digits.empty()) return def;
  for (char c : digits)
    if (c < '0' || c > '9') return def;
  const size_t nonZero = digits.find_first_not_of('0');
  digits = nonZero == std::string::npos ? "0" : digits.substr(nonZero);
  if (digits.size() > 10) return def;
  const long long v = negative ? -std::stoll(digits) : std::stoll(digits);
  if (v < INT32_MIN || v > INT32_MAX) return def;
  return static_cast<int32_t>(v);
}

void CheckConversion(const std::string& text, int32_t def) {
  if (StrToIntDef(text, def) != Reference(text, def)) Fail("conversion differs from the rules", text);
}

struct Key {
  const char* section;
  const char* name;
  const char* def;
  bool integer;
};

const Key kKeys[] = {
    {"General", "RarName", "", false},
    {"General", "ADDONRAR", "", false},
    {"General", "Notes", "", false},
    {"General", "DefaultDir", "", false},
    {"General", "MAINTITLE", "", false},
    {"General", "MTFSIZE", "", true},
    {"General", "SUBTITLE", "", false},
    {"General", "STFSIZE", "", true},
    {"General", "ScrollText", "", false},
    {"General", "HDSpace", "", true},
    {"General", "NfoName", "", false},
    {"General", "RegFile", "NoRegFile", false},
    {"General", "RunFile", "NoFileToRun", false},
    {"Optional", "ColorCycle", "", true},
    {"General", "OPENEXPLORER", "", true},
    {"General", "SHOWCURRENTFILE", "", true},
    {"General", "AUTOCLOSE", "", true},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return -1;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // The conversion on its own, with the input as the value.
  CheckConversion(bytes.substr(0, 40), 1);
  CheckConversion(bytes.substr(0, 40), -7);

  // The whole input as the settings file, read from memory through its file name.
  const int fd = memfd_create("install.ini", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t w = ::write(fd, data + done, size - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  TProfileReader ini("/proc/self/fd/" + std::to_string(fd));
  for (const Key& k : kKeys) {
    const std::string value = ini.ReadString(k.section, k.name, k.def);
    if (value.size() > TProfileReader::kMaxValue) Fail("value longer than the reader's buffer", value);
    if (value.find('\n') != std::string::npos || value.find('\0') != std::string::npos)
      Fail("value holds a line break or a zero byte", value);
    if (k.integer) CheckConversion(value, 14);
  }
  ::close(fd);
  return 0;
}
