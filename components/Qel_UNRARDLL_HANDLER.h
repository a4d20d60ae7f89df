// The archive extractor component TRAR: extracts one RAR archive into a folder through the
// extraction library and reports every entry, error, comment and volume change as events.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "Classes.h"
#include "UnRAR.h"

// The archive comment as handed to OnComment: its size as the open call reported it, then the
// buffer the library filled. Handlers read no more than CommentSize bytes of CommentText.
struct TComment {
  int32_t CommentSize = 0;
  char CommentText[65536];
};

using TProcessDataProcN =
    std::function<int32_t(TObject* Sender, unsigned char* Addr, int32_t BlockSize, int32_t Position)>;
using TChangeVolProcN = std::function<int32_t(TObject* Sender, char* ArcName, int32_t Mode)>;
using TErrorProc = std::function<void(TObject* Sender, int32_t Error)>;
using TCommentProc = std::function<void(TObject* Sender, const TComment& Comment)>;
using TListFileProc = std::function<void(TObject* Sender, const RARHeaderData& ListedFile)>;
using TFileBeingExtracted = std::function<void(TObject* Sender, const RARHeaderData& eFile)>;
using TFileExtracted = std::function<void(TObject* Sender, const RARHeaderData& eFile, bool Result)>;
using TFileBeingTested = std::function<void(TObject* Sender, const RARHeaderData& eFile)>;
using TFileTested = std::function<void(TObject* Sender, const RARHeaderData& eFile, bool Result)>;
using TReqPassword = std::function<void(TObject* Sender, const RARHeaderData& eFile, std::string& Password)>;

class TRAR : public TComponent {
 public:
  explicit TRAR(TComponent* AOwner);
  ~TRAR() override;

  // Extracts ArchiveName into TargetDir. False when the name is empty, the archive cannot be
  // opened, an entry failed or a header could not be read (the rest of the archive left out);
  // the archive is closed again before it returns.
  bool ExtractArchive();
  // The English text of a library code; "Unknown error" for any code without one.
  static std::string ErrorText(int32_t Error);

  const std::string& ArchiveName() const { return FArchiveName; }
  void SetArchiveName(const std::string& Value) { FArchiveName = Value; }
  // Only the entries named here are extracted when it holds any (sorted, case-insensitive).
  TStringList* FilesToExtract() const { return FFilesToExtract; }
  void SetFilesToExtract(const TStringList* Value);
  TStringList* FilesToTest() const { return FFilesToTest; }
  void SetFilesToTest(const TStringList* Value);
  const std::string& TargetDir() const { return FTargetDir; }
  void SetTargetDir(const std::string& Value) { FTargetDir = Value; }
  // Set while an extraction runs to end it before the next entry; the call it ends resets it, also
  // when the archive ends first.
  bool Stop() const { return FStop; }
  void SetStop(bool Value) { FStop = Value; }

  TProcessDataProcN OnProcessData;
  TChangeVolProcN OnVolumeChange;
  TErrorProc OnError;
  TCommentProc OnComment;
  TListFileProc OnListFile;
  TFileBeingExtracted OnExtracting;
  TFileExtracted OnExtract;
  TFileBeingTested OnTesting;
  TFileTested OnTested;
  TReqPassword OnReqPassword;

  bool ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) override;

 private:
  friend int ProcessDataCallback(unsigned char* Addr, int Size);
  friend int ChangeVolCallback(char* ArcName, int Mode);

  std::string FArchiveName;
  TStringList* FFilesToExtract;
  TStringList* FFilesToTest;
  std::string FTargetDir;
  bool FStop = false;
  // Bytes reported for the entry being extracted (32 bits, wrapping).
  int32_t FEntryPosition = 0;
  // An exception a handler raised inside a library callback, raised again once the library has
  // returned: it must not travel through the library.
  std::exception_ptr FCallbackError;
};

// The component whose extraction started last; the library callbacks find their component here.
extern TRAR* ActiveRAR;

// The library's callbacks: they raise OnProcessData and OnVolumeChange of ActiveRAR.
int ProcessDataCallback(unsigned char* Addr, int Size);
int ChangeVolCallback(char* ArcName, int Mode);
