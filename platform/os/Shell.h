// OS services layer: starting programs and opening files and folders with the desktop.
// Programs are started detached, with their arguments as a list and never through a command
// interpreter, so a name with blanks, quotes or ';' reaches the program whole.
#pragma once

#include <string>
#include <vector>

namespace Os {

// Full path of an executable named Name on PATH (Name itself when it holds a '/'), or empty.
std::string FindProgram(const std::string& Name);

// Starts Program (a full path) with Args and does not wait for it. False when it cannot start.
bool StartDetached(const std::string& Program, const std::vector<std::string>& Args);

// True for a native program: a regular ELF file with its execute bit.
bool IsNativeProgram(const std::string& Path);

// Opens a file or folder as the desktop would: a native program is started itself, anything
// else (documents, folders, scripts whatever their execute bit) goes to the desktop's opener.
// Not waited for; failures are not reported.
void ShellOpen(const std::string& Path);

// Imports a registry file silently with the registry editor when one is on PATH (a Windows
// compatibility layer provides "regedit"); does nothing otherwise.
void ImportRegistryFile(const std::string& Path);

// There are no short path names here: the path comes back unchanged.
std::string ShortPathName(const std::string& Path);

}  // namespace Os
