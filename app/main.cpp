// Program entry: takes no arguments; everything comes from install.ini beside the program.
#include <clocale>

#include "Forms.h"
#include "Startup.h"

int main(int argc, char** argv) {
  // Archive names are UTF-8 on this OS; the archive library needs a UTF-8 character type.
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
  TApplication::Initialize(argc, argv);
  const int rc = RunInstaller();
  TApplication::Finalize();
  return rc;
}
