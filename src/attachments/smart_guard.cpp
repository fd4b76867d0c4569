#include "attachments/smart_guard.hpp"

namespace corvl {

bool smart_available() { return false; }

}  // namespace corvl
