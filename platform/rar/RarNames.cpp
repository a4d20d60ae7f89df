// Archive library layer, container reader: entry names (8-bit, UTF-8 and the RAR 3 Unicode form),
// MS-DOS and Windows times, and the names of the volumes of a set.
#include "RarNames.h"

#include <cctype>
#include <ctime>
#include <vector>

#include "RarContainer.h"

namespace rar {

namespace {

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

}  // namespace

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
// Worked in unsigned steps: every 64-bit value is a time some header may carry, and seconds
// since 1601 always fit in 64 bits signed.
void FileTimeToUnix(uint64_t ft, int64_t& sec, uint32_t& nsec) {
  constexpr uint64_t kEpochDiff = 116444736000000000ULL;
  constexpr uint64_t kSteps = 10000000;  // per second
  if (ft >= kEpochDiff) {
    const uint64_t v = ft - kEpochDiff;
    sec = static_cast<int64_t>(v / kSteps);
    nsec = static_cast<uint32_t>(v % kSteps * 100);
    return;
  }
  const uint64_t before = kEpochDiff - ft;  // steps before 1970
  sec = -static_cast<int64_t>(before / kSteps);
  nsec = 0;
  if (const uint64_t rem = before % kSteps) {
    --sec;
    nsec = static_cast<uint32_t>((kSteps - rem) * 100);
  }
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

}  // namespace rar
