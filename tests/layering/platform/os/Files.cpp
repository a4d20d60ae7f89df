/*
 * Reads one byte at a time through POSIX descriptor calls.
 */
#include <fcntl.h>
#include <unistd.h>
int Read(int fd, char* b) { return static_cast<int>(::read(fd, b, 1)); }
