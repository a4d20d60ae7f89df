// Toolkit layer, base classes: objects, components with owners, events and the string list.
// Nothing here touches Qt; windows and components build on these names.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class TObject {
 public:
  virtual ~TObject() = default;
};

// An event is a method reference; it is raised only when assigned.
using TNotifyEvent = std::function<void(TObject* Sender)>;

template <typename Event, typename... Args>
inline void Raise(const Event& event, Args&&... args) {
  if (event) event(std::forward<Args>(args)...);
}

// Raised by toolkit operations for misuse (an invalid range, a bad index); it reaches the
// application's exception handler like any exception that escapes an event handler.
class EToolkitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A property value as a window layout states it: a number, a text in quotes, an identifier
// (True, clBlack, taCenter, a handler's name) or a set of identifiers ([fsBold]).
struct TLayoutValue {
  enum class TKind { Integer, String, Ident, Set };
  TKind Kind = TKind::Integer;
  int64_t Int = 0;
  std::string Str;  // the text, or the identifier
  std::vector<std::string> Items;

  bool AsBool() const;  // True / False
  bool Has(const std::string& Item) const;  // for sets
};

class TComponent;

// Binds an event property of a layout to the published method it names; false when Root
// publishes no method of that name and type.
template <typename Event>
bool BindEvent(Event& Target, const TLayoutValue& Value, const TComponent* Root);

// A component owns the components created with it as owner and releases them with itself.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int Index) const { return FComponents.at(static_cast<size_t>(Index)); }
  TComponent* FindComponent(const std::string& AName) const;

  // Takes one property from a window layout ("Left", "Font.Height", "OnClick"). Event
  // properties name a method of Root, found with Root->MethodAddress. False for a name the
  // component does not know.
  virtual bool ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root);
  // The published method of this name as a std::function of its event type, or empty.
  std::any MethodAddress(const std::string& Name) const;

 protected:
  // Publishes a method under its name so that layouts can bind events to it.
  template <typename Fn>
  void Publish(const std::string& MethodName, Fn Method) {
    FMethods[MethodName] = std::any(std::move(Method));
  }

 private:
  std::map<std::string, std::any> FMethods;

  void Insert(TComponent* AComponent) { FComponents.push_back(AComponent); }
  void Remove(TComponent* AComponent);

  TComponent* FOwner;
  std::string FName;
  std::vector<TComponent*> FComponents;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// A list of 8-bit strings. Sorted lists keep their order and find names by binary search;
// comparison ignores letter case (ASCII), as the names it holds are file names.
class TStringList : public TObject {
 public:
  TStringList() = default;

  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& operator[](int Index) const { return FItems.at(static_cast<size_t>(Index)); }
  const std::string& Strings(int Index) const { return (*this)[Index]; }
  void SetStrings(int Index, const std::string& S);

  // Adds S and returns its index; a sorted list with dupIgnore returns the index already held.
  int Add(const std::string& S);
  void Insert(int Index, const std::string& S);
  void Delete(int Index);
  void Clear();
  void Assign(const TStringList& Source);
  // Exact-position search: true and the index when found; otherwise the insertion point.
  bool Find(const std::string& S, int& Index) const;
  int IndexOf(const std::string& S) const;
  // Text: lines joined with line feeds; setting it splits at CR, LF or CR LF.
  std::string Text() const;
  void SetText(const std::string& Value);

  bool Sorted() const { return FSorted; }
  void SetSorted(bool Value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();

  TNotifyEvent OnChange;

  static int CompareText(const std::string& A, const std::string& B);

 private:
  int Compare(const std::string& A, const std::string& B) const;
  void Changed();
  void Sort();

  std::vector<std::string> FItems;
  bool FSorted = false;
  bool FCaseSensitive = false;
  TDuplicates FDuplicates = TDuplicates::dupIgnore;
  int FUpdateCount = 0;
  bool FPendingChange = false;
};

// One value of an enumeration as layouts spell it ("taCenter"); a property's names form a table.
template <typename E>
struct TIdentName {
  const char* Name;
  E Value;
};

// Reads an enumeration property of a layout by its table of names; false for a name the table
// lacks, so a layout and its code cannot drift apart unnoticed. Colour names ignore case.
template <typename E, std::size_t N>
bool IdentToEnum(const std::string& Ident, const TIdentName<E> (&Names)[N], E& Value, bool IgnoreCase = false) {
  for (const TIdentName<E>& n : Names) {
    if (IgnoreCase ? TStringList::CompareText(Ident, n.Name) == 0 : Ident == n.Name) {
      Value = n.Value;
      return true;
    }
  }
  return false;
}

template <typename Event>
bool BindEvent(Event& Target, const TLayoutValue& Value, const TComponent* Root) {
  if (!Root) return false;
  const std::any m = Root->MethodAddress(Value.Str);
  if (const Event* e = std::any_cast<Event>(&m)) {
    Target = *e;
    return true;
  }
  return false;
}
