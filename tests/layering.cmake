# Fails when product code reaches past its layer in a way the build cannot refuse on its own:
#   - a Qt header outside platform/toolkit/;
#   - libarchive (<archive.h>, <archive_entry.h>) or OpenSSL outside platform/rar/, or in its
#     legacy decoder, which needs the C++ library only;
#   - a POSIX file, directory or process header or call (::open, ::stat, ...) outside platform/os/;
#   - an archive layer header other than UnRAR.h and its idle seam (RarIdle.h) in components/,
#     or any of them in app/ or in the other platform layers.
# Run as: cmake -DROOT=<source folder> -P layering.cmake
# With -DEXPECT_FAULTS=N it succeeds only when it finds exactly N faults (for the planted tree).
# Product code only (platform/, components/, app/): tests, benchmarks and tools may use anything.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -P layering.cmake")
endif()

set(POSIX_HEADERS "fcntl|unistd|dirent|mntent|spawn|signal|sys/stat|sys/statvfs|sys/wait|sys/mman|sys/file")
set(POSIX_CALLS "open|openat|creat|close|read|write|pread|pwrite|lseek|fsync|fdatasync|ftruncate|stat|lstat|fstat|fstatat|statvfs|fstatvfs|access|faccessat|mkdir|mkdirat|rmdir|unlink|unlinkat|rename|renameat|link|linkat|symlink|symlinkat|readlink|readlinkat|chmod|fchmod|fchmodat|chown|fchown|fchownat|utimensat|futimens|opendir|fdopendir|readdir|closedir|getcwd|chdir|fork|vfork|execv|execve|execvp|waitpid|pipe|dup|dup2|posix_spawn|setmntent|getmntent|getpid|kill")

file(GLOB_RECURSE RAR_HEADERS RELATIVE ${ROOT}/platform/rar ${ROOT}/platform/rar/*.h)
set(RAR_HEADER_NAMES "")
foreach(h ${RAR_HEADERS})
  get_filename_component(n ${h} NAME)
  list(APPEND RAR_HEADER_NAMES ${n})
endforeach()

file(GLOB_RECURSE SOURCES RELATIVE ${ROOT}
  ${ROOT}/platform/*.h ${ROOT}/platform/*.cpp
  ${ROOT}/components/*.h ${ROOT}/components/*.cpp
  ${ROOT}/app/*.h ${ROOT}/app/*.cpp)
list(SORT SOURCES)

set(faults "")
foreach(src ${SOURCES})
  # One list item per line: characters that CMake lists treat specially are neutralised first.
  file(READ ${ROOT}/${src} content)
  string(REPLACE ";" "," content "${content}")
  string(REPLACE "[" "(" content "${content}")
  string(REPLACE "]" ")" content "${content}")
  string(REPLACE "\\" "/" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    set(where "${src}:${n}: ")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      set(system_header OFF)
      if(CMAKE_MATCH_1 STREQUAL "<")
        set(system_header ON)
      endif()
      set(inc ${CMAKE_MATCH_2})
      if(system_header AND inc MATCHES "^Qt|^Q[A-Z]" AND NOT src MATCHES "^platform/toolkit/")
        list(APPEND faults "${where}Qt header <${inc}> outside platform/toolkit/")
      endif()
      # Their headers lie in the system's include folder, so only this check keeps them in place.
      if(inc MATCHES "^(archive|archive_entry)\\.h$|^openssl/"
         AND (NOT src MATCHES "^platform/rar/" OR src MATCHES "^platform/rar/legacy/"))
        list(APPEND faults "${where}<${inc}> outside platform/rar/ (or in the legacy decoder)")
      endif()
      if(inc MATCHES "^(${POSIX_HEADERS})\\.h$" AND NOT src MATCHES "^platform/os/")
        list(APPEND faults "${where}POSIX header <${inc}> outside platform/os/")
      endif()
      if(inc IN_LIST RAR_HEADER_NAMES AND NOT src MATCHES "^platform/rar/")
        if(NOT (src MATCHES "^components/" AND inc MATCHES "^(UnRAR|RarIdle)\\.h$"))
          list(APPEND faults "${where}archive layer header ${inc} outside platform/rar/ (components use UnRAR.h and RarIdle.h only)")
        endif()
      endif()
    elseif(line MATCHES "(^|[^A-Za-z0-9_:])::(${POSIX_CALLS})[ \t]*\\(")
      set(call ${CMAKE_MATCH_2})
      if(NOT src MATCHES "^platform/os/")
        list(APPEND faults "${where}POSIX call ::${call}() outside platform/os/")
      endif()
    endif()
  endforeach()
endforeach()

list(LENGTH SOURCES count)
list(JOIN faults "\n" text)
if(DEFINED EXPECT_FAULTS)
  # Checking the check: a planted tree must give exactly the faults planted in it.
  list(LENGTH faults found)
  message(STATUS "${found} faults found in ${count} files:\n${text}")
  if(NOT found EQUAL EXPECT_FAULTS)
    message(FATAL_ERROR "expected ${EXPECT_FAULTS} faults, found ${found}")
  endif()
elseif(faults)
  message(FATAL_ERROR "Layering broken:\n${text}")
else()
  message(STATUS "Layering holds in ${count} files")
endif()
