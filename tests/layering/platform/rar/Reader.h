#include <archive.h>
#include <fcntl.h>        // fault: POSIX header outside the OS services
