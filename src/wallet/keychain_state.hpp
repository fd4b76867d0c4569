// Whether the credential store last refused the key of an encrypted wallet (a locked keyring).
#pragma once

namespace corvl {

// True from a load that left an encrypted wallet unread for want of its key until a load that had
// the key again. The failure is logged once per such change.
bool keychain_locked_out();

}  // namespace corvl
