#include <openssl/evp.h>  // fault: the legacy decoder needs the C++ library only
