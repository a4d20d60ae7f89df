#include <QWidget>
int Size() { return ::open("x", 0); }  // fault: POSIX call outside the OS services
