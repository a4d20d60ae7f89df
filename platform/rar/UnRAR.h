// Archive library layer: the extraction library's seven operations and two records, as the
// archive vendor documents them for its extraction library, written for this OS.
//
// Entry names are decoded by this layer itself (RAR 3 Unicode names, 8-bit names, RAR 5 UTF-8)
// and handed out as UTF-8; no name passes through the C library's or libarchive's conversions,
// so the process locale does not matter.
#pragma once

#include <cstdint>

// Result codes.
constexpr int ERAR_SUCCESS = 0;
constexpr int ERAR_END_ARCHIVE = 10;
constexpr int ERAR_NO_MEMORY = 11;
constexpr int ERAR_BAD_DATA = 12;
constexpr int ERAR_BAD_ARCHIVE = 13;
constexpr int ERAR_UNKNOWN_FORMAT = 14;
constexpr int ERAR_EOPEN = 15;
constexpr int ERAR_ECREATE = 16;
constexpr int ERAR_ECLOSE = 17;
constexpr int ERAR_EREAD = 18;
constexpr int ERAR_EWRITE = 19;
constexpr int ERAR_SMALL_BUF = 20;
constexpr int ERAR_UNKNOWN = 21;
constexpr int ERAR_MISSING_PASSWORD = 22;

// Open modes, operations of RARProcessFile and volume callback modes.
constexpr int RAR_OM_LIST = 0;
constexpr int RAR_OM_EXTRACT = 1;
constexpr int RAR_SKIP = 0;
constexpr int RAR_TEST = 1;
constexpr int RAR_EXTRACT = 2;
constexpr int RAR_VOL_ASK = 0;
constexpr int RAR_VOL_NOTIFY = 1;

// Bits of RARHeaderData::Flags.
constexpr unsigned RHDF_SPLITBEFORE = 0x01;
constexpr unsigned RHDF_SPLITAFTER = 0x02;
constexpr unsigned RHDF_ENCRYPTED = 0x04;
constexpr unsigned RHDF_SOLID = 0x10;
constexpr unsigned RHDF_DIRECTORY = 0x20;

// Size of the buffer handed to the change-volume callback; in ask mode the callback may write
// another volume name (zero-terminated) into it.
constexpr int kRarVolumeNameSize = 4096;

// Called when the library needs another volume (RAR_VOL_ASK: it was not found; ArcName may be
// changed) or moves on to one (RAR_VOL_NOTIFY). A negative result stops the extraction.
using CHANGEVOLPROC = int (*)(char* ArcName, int Mode);
// Called with every block of unpacked data as it is written (at most 1 MiB each); a negative
// result cancels the entry.
using PROCESSDATAPROC = int (*)(unsigned char* Addr, int Size);

struct RAROpenArchiveData {
  const char* ArcName;  // in: the archive, or the first volume of a set
  unsigned OpenMode;    // in: RAR_OM_LIST or RAR_OM_EXTRACT
  unsigned OpenResult;  // out: 0 or an error code
  char* CmtBuf;         // in: buffer for the archive comment, or null
  unsigned CmtBufSize;  // in
  unsigned CmtSize;     // out: comment bytes placed in CmtBuf (a terminating zero follows when it fits)
  unsigned CmtState;    // out: 0 none, 1 read, or ERAR_SMALL_BUF / ERAR_BAD_DATA / ERAR_UNKNOWN_FORMAT / ERAR_NO_MEMORY
};

struct RARHeaderData {
  char ArcName[260];   // the volume holding the entry's header
  char FileName[260];  // UTF-8, '/' between folders; zero-terminated when shorter than the field
  unsigned Flags;      // RHDF_* bits
  unsigned PackSize;   // low 32 bits of the packed size (first part of a split entry)
  unsigned UnpSize;    // low 32 bits of the unpacked size
  unsigned HostOS;     // 0 MS-DOS, 1 OS/2, 2 Windows, 3 Unix
  unsigned FileCRC;    // CRC-32 field of the header
  unsigned FileTime;   // modification time, MS-DOS form, local time
  unsigned UnpVer;     // version needed to extract: 15-36, 50 for RAR 5
  unsigned Method;     // 0x30 stored .. 0x35 best
  unsigned FileAttr;   // attributes as stored (Windows bits or Unix mode)
  char* CmtBuf;        // in: entry comment buffer (entry comments are not read: CmtState stays 0)
  unsigned CmtBufSize;
  unsigned CmtSize;
  unsigned CmtState;
  unsigned PackSizeHigh;  // high 32 bits of the packed size
  unsigned UnpSizeHigh;   // high 32 bits of the unpacked size
};

struct RARArchive;
using RARHandle = RARArchive*;

// Opens an archive. Returns a handle, or null with OpenResult set (15 cannot open, 13 not a RAR
// archive or a damaged main header, 11 no memory). An archive with encrypted headers opens (its
// comment, being encrypted, is not read); its headers are read once RARSetPassword has given the
// password.
RARHandle RAROpenArchive(RAROpenArchiveData* ArchiveData);
// Releases the handle and everything it holds. Returns 0 (or 17 when a file could not be closed).
int RARCloseArchive(RARHandle hArcData);
// Reads the next entry's header: 0, ERAR_END_ARCHIVE at the end, ERAR_BAD_DATA for a damaged or
// cut-short archive, ERAR_EOPEN when a volume is missing. Encrypted headers give ERAR_BAD_DATA
// as long as no password has been set (the call may be repeated after RARSetPassword), and for
// good when the password is wrong.
int RARReadHeader(RARHandle hArcData, RARHeaderData* HeaderData);
// Skips (RAR_SKIP), checks (RAR_TEST) or extracts (RAR_EXTRACT) the entry whose header was read
// last. DestPath is the folder to extract below (the current folder when null or empty);
// DestName, when given, is the full name to write the entry to instead.
int RARProcessFile(RARHandle hArcData, int Operation, const char* DestPath, const char* DestName);
void RARSetChangeVolProc(RARHandle hArcData, CHANGEVOLPROC ChangeVolProc);
void RARSetProcessDataProc(RARHandle hArcData, PROCESSDATAPROC ProcessDataProc);
// Password for the entries and encrypted headers that follow (zero-terminated, UTF-8; bytes that
// are not UTF-8 are taken as Latin-1). Entries encrypted with the AES schemes of RAR 2.9-4.x and
// RAR 5 are decrypted; a wrong password, like a missing one, makes them damaged data (ERAR_BAD_DATA).
void RARSetPassword(RARHandle hArcData, const char* Password);
