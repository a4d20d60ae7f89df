// Toolkit layer: the reader of window layouts.
#include "Layout.h"

#include <QFile>
#include <cctype>
#include <map>

#include "Forms.h"

namespace {

// The map is a function-local static, so it is built on first use and registrations made while
// other files are being statically initialised find it ready.
std::map<std::string, TComponentFactory>& Factories() {
  static std::map<std::string, TComponentFactory> f;
  return f;
}

// Reads a layout in a single pass: p is the cursor into s, each method starts by skipping space
// and comments, and any syntax error stops the whole load. s is a reference, so the text must
// outlive the parser.
class LayoutParser {
 public:
  LayoutParser(const std::string& Text, TForm* Root) : s(Text), root(Root) {}

  // The outermost object's name and class are read and dropped: its properties and nested objects
  // go onto Root itself.
  void Parse() {
    Expect("object");
    std::string name, cls;
    Header(name, cls);
    Body(root, root);
    SkipSpace();
    if (p < s.size()) Fail("text after the end of the layout");
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    int line = 1;
    for (size_t i = 0; i < p && i < s.size(); ++i)
      if (s[i] == '\n') ++line;
    throw EToolkitError("Layout line " + std::to_string(line) + ": " + what);
  }

  // A "//" comment runs to the end of its line; the line break is then consumed as ordinary space.
  void SkipSpace() {
    while (p < s.size()) {
      if (std::isspace(static_cast<unsigned char>(s[p]))) {
        ++p;
      } else if (s.compare(p, 2, "//") == 0) {
        while (p < s.size() && s[p] != '\n') ++p;
      } else {
        break;
      }
    }
  }

  std::string Word() {
    SkipSpace();
    const size_t b = p;
    while (p < s.size() && (std::isalnum(static_cast<unsigned char>(s[p])) || s[p] == '_' || s[p] == '.')) ++p;
    if (b == p) Fail("a name was expected");
    return s.substr(b, p - b);
  }

  void Expect(const std::string& w) {
    if (Word() != w) Fail("'" + w + "' was expected");
  }

  // Looks ahead without consuming. The character after the word must not be a letter or digit, so
  // a name such as "objectList" is not taken for the keyword.
  bool PeekWord(const std::string& w) {
    SkipSpace();
    return s.compare(p, w.size(), w) == 0 &&
           (p + w.size() >= s.size() || !std::isalnum(static_cast<unsigned char>(s[p + w.size()])));
  }

  // "Label1: TLabel" yields name "Label1" and class "TLabel"; space is allowed on either side of
  // the colon.
  void Header(std::string& name, std::string& cls) {
    name = Word();
    SkipSpace();
    if (p >= s.size() || s[p] != ':') Fail("':' was expected");
    ++p;
    cls = Word();
  }

  // A quoted text: 'it''s' with doubled quotes, joined with #13-style character codes.
  std::string Text() {
    std::string out;
    for (;;) {
      // Pieces may be separated by space or line breaks: 'it''s'#13#10'ok' yields it's, CR, LF,
      // ok.
      SkipSpace();
      if (p < s.size() && s[p] == '\'') {
        ++p;
        for (;;) {
          if (p >= s.size()) Fail("unterminated text");
          if (s[p] == '\'') {
            if (p + 1 < s.size() && s[p + 1] == '\'') {
              out += '\'';
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          out += s[p++];
        }
      } else if (p < s.size() && s[p] == '#') {
        ++p;
        const size_t b = p;
        while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p;
        // The decimal code after "#" becomes one byte of the text.
        out += static_cast<char>(std::stoi(s.substr(b, p - b)));
      } else {
        return out;
      }
    }
  }

  TLayoutValue Value() {
    SkipSpace();
    if (p >= s.size()) Fail("a value was expected");
    TLayoutValue v;
    const char c = s[p];
    if (c == '\'' || c == '#') {
      v.Kind = TLayoutValue::TKind::String;
      v.Str = Text();
    } else if (c == '-' || c == '+' || std::isdigit(static_cast<unsigned char>(c))) {
      const size_t b = p++;
      while (p < s.size() && std::isxdigit(static_cast<unsigned char>(s[p]))) ++p;
      v.Kind = TLayoutValue::TKind::Integer;
      v.Int = std::stoll(s.substr(b, p - b));
    } else if (c == '$') {
      // A "$" prefix is hexadecimal: $FF reads as 255.
      const size_t b = ++p;
      while (p < s.size() && std::isxdigit(static_cast<unsigned char>(s[p]))) ++p;
      v.Kind = TLayoutValue::TKind::Integer;
      v.Int = std::stoll(s.substr(b, p - b), nullptr, 16);
    } else if (c == '[') {
      ++p;
      v.Kind = TLayoutValue::TKind::Set;
      for (;;) {
        SkipSpace();
        if (p < s.size() && s[p] == ']') {
          ++p;
          break;
        }
        v.Items.push_back(Word());
        SkipSpace();
        if (p < s.size() && s[p] == ',') ++p;
      }
    } else if (c == '(') {
      // A list of texts, one per line of a string list.
      ++p;
      v.Kind = TLayoutValue::TKind::Set;
      for (;;) {
        SkipSpace();
        if (p < s.size() && s[p] == ')') {
          ++p;
          break;
        }
        if (p >= s.size() || (s[p] != '\'' && s[p] != '#')) Fail("a text was expected in the list");
        v.Items.push_back(Text());
      }
    } else {
      // Anything else is a bare name: a colour such as clBtnFace, a boolean, an enum value or a
      // handler name.
      v.Kind = TLayoutValue::TKind::Ident;
      v.Str = Word();
    }
    return v;
  }

  // Properties go to target, and nested objects become children of parent. "end" and "object" are
  // tested before a property, so neither can be used as a property name.
  void Body(TComponent* target, TComponent* parent) {
    for (;;) {
      if (PeekWord("end")) {
        Word();
        return;
      }
      if (PeekWord("object")) {
        Word();
        std::string name, cls;
        Header(name, cls);
        auto f = Factories().find(cls);
        if (f == Factories().end()) Fail("unknown class " + cls);
        // Every nested component is created with root as owner, however deep it sits.
        TComponent* c = f->second(root);
        c->SetName(name);
        // Only a control placed inside a windowed control gets a parent; other components are just
        // owned.
        if (auto* ctl = dynamic_cast<TControl*>(c))
          if (auto* wc = dynamic_cast<TWinControl*>(parent)) ctl->SetParent(wc);
        Body(c, c);
        continue;
      }
      const std::string prop = Word();
      SkipSpace();
      if (p >= s.size() || s[p] != '=') Fail("'=' was expected after " + prop);
      ++p;
      const TLayoutValue v = Value();
      // A false return from the component turns into a layout error naming the property and the
      // component.
      if (!target->ReadProperty(prop, v, root)) Fail("property " + prop + " cannot be set on " + target->Name());
    }
  }

  const std::string& s;
  TForm* root;
  size_t p = 0;
};

}  // namespace

void RegisterLayoutClass(const std::string& ClassName, TComponentFactory Factory) {
  // A second registration under the same name replaces the first.
  Factories()[ClassName] = std::move(Factory);
}

void LoadLayoutText(TForm* Root, const std::string& Text) { LayoutParser(Text, Root).Parse(); }

void LoadLayout(TForm* Root, const std::string& ResourceName) {
  // The ":/" prefix looks the name up among the resources compiled into the program.
  QFile f(QString::fromStdString(":/" + ResourceName));
  if (!f.open(QIODevice::ReadOnly)) throw EToolkitError("Missing layout resource " + ResourceName);
  const QByteArray data = f.readAll();
  LoadLayoutText(Root, std::string(data.constData(), static_cast<size_t>(data.size())));
}
