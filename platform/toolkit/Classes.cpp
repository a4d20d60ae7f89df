// Toolkit layer, base classes: component ownership and the string list.
#include "Classes.h"

#include <QChar>
#include <algorithm>

// Registers with the owner so that the owner's destructor deletes this component. A null owner
// leaves it free-standing, and whoever created it deletes it.
TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner) FOwner->Insert(this);
}

TComponent::~TComponent() {
  // Owned components go first, newest first, so later ones may still use earlier ones.
  while (!FComponents.empty()) {
    // Each child is popped and its owner link cleared before the delete, so its own destructor
    // does not call Remove on this list.
    TComponent* c = FComponents.back();
    FComponents.pop_back();
    c->FOwner = nullptr;
    delete c;
  }
  // A component deleted directly, not by its owner, detaches itself so that the owner does not
  // delete it a second time.
  if (FOwner) FOwner->Remove(this);
}

// Removes only the first match; a component not in the list changes nothing.
void TComponent::Remove(TComponent* AComponent) {
  auto it = std::find(FComponents.begin(), FComponents.end(), AComponent);
  if (it != FComponents.end()) FComponents.erase(it);
}

// Searches only direct children, in creation order, comparing names with CompareText. The first
// match wins; null when none matches.
TComponent* TComponent::FindComponent(const std::string& AName) const {
  for (TComponent* c : FComponents)
    if (TStringList::CompareText(c->Name(), AName) == 0) return c;
  return nullptr;
}

// An integer is true when nonzero. Any other kind is true only for the text "True" in any ASCII
// case, so "TRUE" counts and "Yes" does not.
bool TLayoutValue::AsBool() const {
  if (Kind == TKind::Integer) return Int != 0;
  return TStringList::CompareText(Str, "True") == 0;
}

bool TLayoutValue::Has(const std::string& Item) const {
  for (const std::string& i : Items)
    if (TStringList::CompareText(i, Item) == 0) return true;
  return false;
}

// A Name given as an integer is refused. Tag is accepted and dropped; every other name gives
// false, so overrides call this last.
bool TComponent::ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent*) {
  if (Name == "Name" && Value.Kind != TLayoutValue::TKind::Integer) {
    FName = Value.Str;
    return true;
  }
  if (Name == "Tag") return true;
  return false;
}

// Returns an empty std::any when nothing was published under Name; BindEvent's any_cast then fails
// and it reports false.
std::any TComponent::MethodAddress(const std::string& Name) const {
  auto it = FMethods.find(Name);
  return it == FMethods.end() ? std::any() : it->second;
}

// Folds only a–z; bytes from 0x80 up pass through unchanged.
static unsigned char UpperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Returns the difference of the first differing upper-cased bytes, for example "abc" against "ABD"
// gives 'C' - 'D' = -1. On an equal prefix the shorter sorts first: "ab" against "abc" gives -1.
int TStringList::CompareText(const std::string& A, const std::string& B) {
  const size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    const int d = int(UpperAscii(static_cast<unsigned char>(A[i]))) - int(UpperAscii(static_cast<unsigned char>(B[i])));
    if (d != 0) return d;
  }
  return A.size() < B.size() ? -1 : (A.size() > B.size() ? 1 : 0);
}

namespace {

// The next character of a UTF-8 text, upper-cased by the Unicode simple mapping. A byte that
// does not start a well-formed sequence stands for itself, in a range no character uses, so
// that such names still compare equal only to themselves.
char32_t NextUpper(const std::string& S, size_t& I) {
  const auto b = static_cast<unsigned char>(S[I]);
  size_t n = 0;
  char32_t c = b;
  // C0, C1 and F5 to FF never start a sequence, so they reach the stray-byte branch below.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 1;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 2;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 3;
    c = b & 0x07;
  } else if (b >= 0x80) {
    ++I;
    return 0x110000u + b;
  }
  // Fewer than n bytes follow the lead byte, so the sequence is cut off by the end of the text.
  if (S.size() - I <= n && n > 0) {
    ++I;
    return 0x110000u + b;
  }
  for (size_t k = 1; k <= n; ++k) {
    const auto t = static_cast<unsigned char>(S[I + k]);
    if ((t & 0xC0) != 0x80) {
      ++I;
      return 0x110000u + b;
    }
    c = (c << 6) | (t & 0x3F);
  }
  // Rejects overlong three- and four-byte forms, values above 0x10FFFF and surrogates. Two-byte
  // overlong forms are already excluded because lead bytes start at 0xC2. Each failure consumes
  // only the lead byte, so the bytes after it are read again as characters of their own.
  if ((n == 2 && c < 0x800) || (n == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF)) {
    ++I;
    return 0x110000u + b;
  }
  I += n + 1;
  return QChar::toUpper(c);
}

}  // namespace

// Case-sensitive mode is a plain byte compare, whose result may be any sign value, not just ±1.
// When one text runs out first, the longer one sorts after: "Ab" against "aBc" gives -1.
int TStringList::Compare(const std::string& A, const std::string& B) const {
  if (FCaseSensitive) return A.compare(B);
  // Names are UTF-8 here: letters beyond ASCII match in either case as well.
  size_t i = 0, j = 0;
  while (i < A.size() && j < B.size()) {
    const char32_t a = NextUpper(A, i), b = NextUpper(B, j);
    if (a != b) return a < b ? -1 : 1;
  }
  if (i < A.size()) return 1;
  if (j < B.size()) return -1;
  return 0;
}

// Between BeginUpdate and EndUpdate, changes are remembered and reported once at the end.
void TStringList::Changed() {
  if (FUpdateCount > 0) {
    FPendingChange = true;
    return;
  }
  Raise(OnChange, this);
}

void TStringList::EndUpdate() {
  // Only the outermost EndUpdate can fire, and only after a change; an extra EndUpdate at count
  // zero does nothing.
  if (FUpdateCount > 0 && --FUpdateCount == 0 && FPendingChange) {
    FPendingChange = false;
    Raise(OnChange, this);
  }
}

// For a sorted list this is a lower-bound search. With {"a","b","b","c"} and "b": mid 1 matches
// and hi becomes 0; mid 0 is less, so lo becomes 1. Index is 1, the first "b".
bool TStringList::Find(const std::string& S, int& Index) const {
  if (!FSorted) {
    Index = IndexOf(S);
    if (Index >= 0) return true;
    // A miss in an unsorted list reports the append position.
    Index = Count();
    return false;
  }
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = Compare(FItems[static_cast<size_t>(mid)], S);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;  // keep going left: the first of equal names
    }
  }
  Index = lo;
  return found;
}

int TStringList::IndexOf(const std::string& S) const {
  if (FSorted) {
    int i = 0;
    return Find(S, i) ? i : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (Compare(FItems[static_cast<size_t>(i)], S) == 0) return i;
  return -1;
}

// Find's index is the insertion point, so with dupAccept a new name goes before the equal ones
// already held. dupError throws before the list changes.
int TStringList::Add(const std::string& S) {
  int index = Count();
  if (FSorted) {
    if (Find(S, index)) {
      if (FDuplicates == TDuplicates::dupIgnore) return index;
      if (FDuplicates == TDuplicates::dupError) throw EToolkitError("String list does not allow duplicates");
    }
  }
  FItems.insert(FItems.begin() + index, S);
  Changed();
  return index;
}

void TStringList::Insert(int Index, const std::string& S) {
  // Placing an item at a chosen position would break the order that binary search relies on. Index
  // equal to Count is allowed and appends.
  if (FSorted) throw EToolkitError("Operation not allowed on sorted list");
  if (Index < 0 || Index > Count()) throw EToolkitError("List index out of bounds");
  FItems.insert(FItems.begin() + Index, S);
  Changed();
}

void TStringList::SetStrings(int Index, const std::string& S) {
  if (FSorted) throw EToolkitError("Operation not allowed on sorted list");
  if (Index < 0 || Index >= Count()) throw EToolkitError("List index out of bounds");
  // Setting the same exact text raises no OnChange.
  if (FItems[static_cast<size_t>(Index)] == S) return;
  FItems[static_cast<size_t>(Index)] = S;
  Changed();
}

void TStringList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) throw EToolkitError("List index out of bounds");
  FItems.erase(FItems.begin() + Index);
  Changed();
}

// Clearing an empty list raises no OnChange.
void TStringList::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

// stable_sort keeps equal names in their prior order, so unique keeps the first of each group.
// Sort itself raises nothing; its callers do.
void TStringList::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const std::string& a, const std::string& b) { return Compare(a, b) < 0; });
  if (FDuplicates == TDuplicates::dupIgnore) {
    FItems.erase(std::unique(FItems.begin(), FItems.end(),
                             [this](const std::string& a, const std::string& b) { return Compare(a, b) == 0; }),
                 FItems.end());
  }
}

// Switching sorting off keeps the current order and raises nothing.
void TStringList::SetSorted(bool Value) {
  if (FSorted == Value) return;
  FSorted = Value;
  if (FSorted) {
    Sort();
    Changed();
  }
}

// The order depends on Compare, so a sorted list re-sorts. With dupIgnore, turning case
// sensitivity off can merge "A" and "a".
void TStringList::SetCaseSensitive(bool Value) {
  if (FCaseSensitive == Value) return;
  FCaseSensitive = Value;
  if (FSorted) {
    Sort();
    Changed();
  }
}

// A sorted target applies its own duplicate rule through Add. The notifications are held until
// EndUpdate.
void TStringList::Assign(const TStringList& Source) {
  if (&Source == this) return;
  BeginUpdate();
  FItems.clear();
  for (const std::string& s : Source.FItems) {
    if (FSorted)
      Add(s);
    else
      FItems.push_back(s);
  }
  // Forces one OnChange even when the source is empty.
  FPendingChange = true;
  EndUpdate();
}

// Every line ends with LF, the last one included: {"a","b"} gives "a\nb\n", and an empty list
// gives "".
std::string TStringList::Text() const {
  std::string out;
  for (const std::string& s : FItems) {
    out += s;
    out += '\n';
  }
  return out;
}

// A final line break adds no empty line: "a\r\nb\n" gives {"a","b"}, while "a\n\nb" gives
// {"a","","b"}.
void TStringList::SetText(const std::string& Value) {
  BeginUpdate();
  FItems.clear();
  size_t start = 0;
  while (start < Value.size()) {
    size_t end = Value.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      FItems.push_back(Value.substr(start));
      break;
    }
    FItems.push_back(Value.substr(start, end - start));
    // CR LF counts as one break; a lone CR or LF each counts as one.
    start = end + ((Value[end] == '\r' && end + 1 < Value.size() && Value[end + 1] == '\n') ? 2 : 1);
  }
  // Sorting here also drops duplicates under dupIgnore.
  if (FSorted) Sort();
  FPendingChange = true;
  EndUpdate();
}
