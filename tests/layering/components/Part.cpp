#include <archive.h>      // fault: libarchive outside the archive layer
#include <openssl/evp.h>  // fault: OpenSSL outside the archive layer
#include "Reader.h"       // fault: a component uses only UnRAR.h
#include "UnRAR.h"
void Part() { ::unlinkat(-1, "x", 0); }  // fault: POSIX call outside the OS services
