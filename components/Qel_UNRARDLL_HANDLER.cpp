// The archive extractor component TRAR: drives the extraction library entry by entry and turns
// its results and callbacks into events.
#include "Qel_UNRARDLL_HANDLER.h"

#include <string.h>

#include <cstring>

#include "Forms.h"
#include "RarIdle.h"

TRAR* ActiveRAR = nullptr;

namespace {

constexpr unsigned kCommentBufSize = 65535;  // one less than the buffer: room for the terminator
// Room the password string has from the start, so that a handler's answer does not move it and
// leave a copy behind in freed memory.
constexpr size_t kPasswordRoom = 256;

// Overwrites the password's whole buffer when the extraction is left, on every way out.
class PasswordWiper {
 public:
  explicit PasswordWiper(std::string& s) : s_(s) {}
  ~PasswordWiper() {
    s_.resize(s_.capacity());
    // A clearing the compiler may not leave out, although the buffer is not read again.
    explicit_bzero(s_.data(), s_.size());
    s_.clear();
  }
  PasswordWiper(const PasswordWiper&) = delete;
  PasswordWiper& operator=(const PasswordWiper&) = delete;

 private:
  std::string& s_;
};

// While the library waits for a slow disk, the window goes on: paints, timers and an abort click
// run as they do between data blocks. A stop asked for here ends the run before the next entry,
// as one asked for in the data handler does.
void IdleCallback() {
  if (Application) Application->ProcessMessages();
}

// Closes the archive on every way out of ExtractArchive, a handler's exception included.
class ArchiveCloser {
 public:
  explicit ArchiveCloser(RARHandle h) : h_(h) {}
  ~ArchiveCloser() {
    if (h_) RARCloseArchive(h_);
  }
  ArchiveCloser(const ArchiveCloser&) = delete;
  ArchiveCloser& operator=(const ArchiveCloser&) = delete;

 private:
  RARHandle h_;
};

}  // namespace

TRAR::TRAR(TComponent* AOwner) : TComponent(AOwner) {
  FFilesToExtract = new TStringList;
  FFilesToExtract->SetSorted(true);
  FFilesToTest = new TStringList;
  FFilesToTest->SetSorted(true);
}

TRAR::~TRAR() {
  delete FFilesToExtract;
  delete FFilesToTest;
  // No callback can run for a component that is gone; keep the slot from pointing at it.
  if (ActiveRAR == this) ActiveRAR = nullptr;
}

void TRAR::SetFilesToExtract(const TStringList* Value) {
  if (Value) FFilesToExtract->Assign(*Value);
}

void TRAR::SetFilesToTest(const TStringList* Value) {
  if (Value) FFilesToTest->Assign(*Value);
}

std::string TRAR::ErrorText(int32_t Error) {
  switch (Error) {
    case ERAR_END_ARCHIVE:
      return "End of archive";
    case ERAR_NO_MEMORY:
      return "Not enough memory to initialize data structures";
    case ERAR_BAD_DATA:
      return "CRC error, data damaged";
    case ERAR_BAD_ARCHIVE:
      return "File is not valid RAR archive";
    case ERAR_UNKNOWN_FORMAT:
      return "Unknown comment format";
    case ERAR_EOPEN:
      return "File open error";
    case ERAR_ECREATE:
      return "File create error";
    case ERAR_ECLOSE:
      return "File close error";
    case ERAR_EREAD:
      return "Read error";
    case ERAR_EWRITE:
      return "Write error";
    case ERAR_SMALL_BUF:
      return "Buffer is too small for comment";
    default:
      return "Unknown error";
  }
}

bool TRAR::ExtractArchive() {
  bool Result = true;
  std::string Password;
  Password.reserve(kPasswordRoom);
  PasswordWiper Wiper(Password);
  if (FArchiveName.empty()) {
    Raise(OnError, this, ERAR_BAD_ARCHIVE);
    return false;
  }
  ActiveRAR = this;
  FCallbackError = nullptr;

  TComment Comment;
  Comment.CommentText[0] = '\0';
  RAROpenArchiveData OpenData{};
  OpenData.ArcName = FArchiveName.c_str();
  OpenData.OpenMode = RAR_OM_EXTRACT;
  OpenData.CmtBuf = Comment.CommentText;
  OpenData.CmtBufSize = kCommentBufSize;
  RARHandle Handle = RAROpenArchive(&OpenData);
  Comment.CommentSize = static_cast<int32_t>(OpenData.CmtSize);
  const char* Destination = FTargetDir.empty() ? nullptr : FTargetDir.c_str();
  if (OpenData.OpenResult != 0) {
    if (Handle) RARCloseArchive(Handle);
    Raise(OnError, this, static_cast<int32_t>(OpenData.OpenResult));
    return false;
  }
  ArchiveCloser Closer(Handle);
  auto RethrowCallbackError = [this] {
    if (FCallbackError) {
      std::exception_ptr e = FCallbackError;
      FCallbackError = nullptr;
      std::rethrow_exception(e);
    }
  };

  if (OpenData.CmtState == 1) Raise(OnComment, this, static_cast<const TComment&>(Comment));
  if (OnVolumeChange) RARSetChangeVolProc(Handle, ChangeVolCallback);
  RARSetIdleProc(Handle, IdleCallback);
  RARHeaderData Header{};
  Header.CmtBuf = Comment.CommentText;
  Header.CmtBufSize = kCommentBufSize;
  if (OnProcessData) RARSetProcessDataProc(Handle, ProcessDataCallback);

  for (;;) {
    int Code = RARReadHeader(Handle, &Header);
    RethrowCallbackError();
    if (Code != 0) {
      // ERAR_END_ARCHIVE is the normal end; anything else (damage, a cut, a missing volume)
      // leaves the rest of the archive out and must not pass for a complete extraction.
      if (Code != ERAR_END_ARCHIVE) {
        Result = false;
        Raise(OnError, this, Code);
      }
      break;
    }
    const std::string Name(Header.FileName, strnlen(Header.FileName, sizeof Header.FileName));
    if (FStop) {
      FStop = false;
      break;
    }
    int Index = 0;
    if (FFilesToExtract->Count() > 0 && !FFilesToExtract->Find(Name, Index)) {
      Code = RARProcessFile(Handle, RAR_SKIP, nullptr, nullptr);
      RethrowCallbackError();
      if (Code != 0) {
        Result = false;
        Raise(OnError, this, Code);
        break;
      }
      continue;
    }
    {
      const RARHeaderData Copy = Header;
      Raise(OnExtracting, this, Copy);
    }
    FEntryPosition = 0;
    if ((Header.Flags & RHDF_ENCRYPTED) && OnReqPassword) {
      const RARHeaderData Copy = Header;
      OnReqPassword(this, Copy, Password);
      if (!Password.empty()) RARSetPassword(Handle, Password.c_str());
    }
    Code = RARProcessFile(Handle, RAR_EXTRACT, Destination, nullptr);
    RethrowCallbackError();
    {
      const RARHeaderData Copy = Header;
      Raise(OnExtract, this, Copy, Code == 0);
    }
    if (Code != 0) {
      Result = false;
      Raise(OnError, this, Code);
      // Damaged data and files that cannot be created cost only their entry.
      if (Code != ERAR_BAD_DATA && Code != ERAR_ECREATE) break;
    }
  }
  // A stop request that came during the last entry belongs to this archive: it must not cut
  // the next call short.
  FStop = false;
  return Result;
}

bool TRAR::ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) {
  if (Name == "ArchiveName")
    SetArchiveName(Value.Str);
  else if (Name == "TargetDir")
    SetTargetDir(Value.Str);
  else if (Name == "Stop")
    SetStop(Value.AsBool());
  else if (Name == "FilesToExtract.Strings" || Name == "FilesToTest.Strings") {
    TStringList List;
    for (const std::string& s : Value.Items) List.Add(s);
    if (Value.Items.empty() && !Value.Str.empty()) List.Add(Value.Str);
    if (Name == "FilesToExtract.Strings")
      SetFilesToExtract(&List);
    else
      SetFilesToTest(&List);
  } else if (Name == "OnProcessData")
    return BindEvent(OnProcessData, Value, Root);
  else if (Name == "OnVolumeChange")
    return BindEvent(OnVolumeChange, Value, Root);
  else if (Name == "OnError")
    return BindEvent(OnError, Value, Root);
  else if (Name == "OnComment")
    return BindEvent(OnComment, Value, Root);
  else if (Name == "OnListFile")
    return BindEvent(OnListFile, Value, Root);
  else if (Name == "OnExtracting")
    return BindEvent(OnExtracting, Value, Root);
  else if (Name == "OnExtract")
    return BindEvent(OnExtract, Value, Root);
  else if (Name == "OnTesting")
    return BindEvent(OnTesting, Value, Root);
  else if (Name == "OnTested")
    return BindEvent(OnTested, Value, Root);
  else if (Name == "OnReqPassword")
    return BindEvent(OnReqPassword, Value, Root);
  else
    return TComponent::ReadProperty(Name, Value, Root);
  return true;
}

int ProcessDataCallback(unsigned char* Addr, int Size) {
  TRAR* R = ActiveRAR;
  if (!R) return -1;
  R->FEntryPosition = static_cast<int32_t>(static_cast<uint32_t>(R->FEntryPosition) + static_cast<uint32_t>(Size));
  if (!R->OnProcessData) return 1;
  try {
    return R->OnProcessData(R, Addr, Size, R->FEntryPosition);
  } catch (...) {
    R->FCallbackError = std::current_exception();
    return -1;
  }
}

int ChangeVolCallback(char* ArcName, int Mode) {
  TRAR* R = ActiveRAR;
  if (!R || !R->OnVolumeChange) return -1;
  try {
    return R->OnVolumeChange(R, ArcName, Mode);
  } catch (...) {
    R->FCallbackError = std::current_exception();
    return -1;
  }
}
