// OS services layer for POSIX systems.
#include "OsServices.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Cuts to at most n bytes without splitting a UTF-8 sequence.
std::string CutValue(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

}  // namespace

void TProfileReader::Load() {
  FLoaded = true;
  std::ifstream in(FFileName, std::ios::binary);
  if (!in) return;
  std::string line;
  std::map<std::string, std::string>* section = nullptr;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      first = false;
      if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    }
    // A zero byte ends the line, as it ends a C string.
    if (const size_t z = line.find('\0'); z != std::string::npos) line.resize(z);
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      const size_t close = t.find(']');
      if (close == std::string::npos) continue;
      const std::string name = Lower(Trim(t.substr(1, close - 1)));
      // A repeated section adds nothing: the first one is the one read.
      if (FSections.count(name)) {
        section = nullptr;
        continue;
      }
      section = &FSections[name];
      continue;
    }
    if (!section) continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Lower(Trim(t.substr(0, eq)));
    if (key.empty() || section->count(key)) continue;
    std::string value = Trim(t.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    (*section)[key] = CutValue(value, kMaxValue);
  }
}

std::string TProfileReader::ReadString(const std::string& Section, const std::string& Key,
                                       const std::string& Default) {
  if (!FLoaded) Load();
  auto s = FSections.find(Lower(Section));
  if (s == FSections.end()) return CutValue(Default, kMaxValue);
  auto k = s->second.find(Lower(Key));
  if (k == s->second.end()) return CutValue(Default, kMaxValue);
  return k->second;
}

namespace Os {

std::string NativePath(const std::string& Path) {
  std::string p = Path;
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::string ExtractFilePath(const std::string& Path) {
  const size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

bool FileExists(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace Os
