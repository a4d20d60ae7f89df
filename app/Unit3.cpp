// The information viewer: the package's information text in a terminal font.
#include "Unit3.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "Layout.h"
#include "Main_F.h"
#include "OsServices.h"

TNFO_Viewer* NFO_Viewer = nullptr;

namespace {

// The whole content of a file. A file that cannot be opened or read, or that is larger than the
// viewer's text area holds, raises ENfoLoadError; reading stops at the limit, so a huge file
// costs no more than a file of the limit's size.
std::string ReadNfoFile(const std::string& Path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(Path.c_str(), "rb"), &std::fclose);
  if (!f) throw ENfoLoadError("Cannot open file \"" + Path + "\"");
  std::string data;
  char buffer[64 * 1024];
  for (;;) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, f.get());
    data.append(buffer, n);
    if (data.size() > TNFO_Viewer::MaxFileSize) throw ENfoLoadError("File too large to show: \"" + Path + "\"");
    if (n < sizeof buffer) {
      if (std::ferror(f.get())) throw ENfoLoadError("Cannot read file \"" + Path + "\"");
      return data;
    }
  }
}

// The file-name part of a name from the settings: what follows its last separator or colon.
std::string FilePart(const std::string& Name) {
  const size_t cut = Name.find_last_of("\\/:");
  return cut == std::string::npos ? Name : Name.substr(cut + 1);
}

}  // namespace

TNFO_Viewer::TNFO_Viewer(TComponent* AOwner) : TForm(AOwner) {
  SetName("NFO_Viewer");
  Publish("FormCreate", TNotifyEvent([this](TObject* Sender) { FormCreate(Sender); }));
  LoadLayout(this, "Unit3.layout");
  Memo1 = LayoutComponent<TMemo>(this, "Memo1");
}

// Loads the information file once; a failure leaves the text empty and the design caption, and
// goes on to the global exception handler.
void TNFO_Viewer::FormCreate(TObject*) {
  const std::string path = TInstall::ProgramPath(Install->FNfoName);
  if (Os::FileExists(path)) Memo1->SetText(NfoText(ReadNfoFile(path)));
  SetCaption("Showing " + FilePart(Install->FNfoName) + " ...");
}
