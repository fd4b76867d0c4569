// The built-in server address on its own, so a program with another built-in server links the
// same core with only this unit replaced.
#include "nym/server_address.hpp"

#ifndef CORVL_BUILTIN_SERVER
#define CORVL_BUILTIN_SERVER ""
#endif

namespace corvl {

std::string builtin_server_address() { return CORVL_BUILTIN_SERVER; }

}  // namespace corvl
