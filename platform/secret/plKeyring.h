// The user's login keyring through the Secret Service (libsecret), for secrets that must open
// only while the user is logged in. Used only where a session bus is there to ask: the
// session's own DBUS_SESSION_BUS_ADDRESS, or the bus socket in XDG_RUNTIME_DIR; nothing here
// starts a bus. Calls block until the service answers (on a desktop that may be an unlock
// prompt).
#pragma once

#include <string>
#include <vector>

namespace Plat {

// Every secret kept under the name, oldest first (several when processes raced to store one).
// False, with the reason in sWhy, when no Secret Service could be asked.
bool KeyringFind(const char* szName, std::vector<std::string>& secrets, std::string& sWhy);

// Adds a secret under the name to the default collection (the login keyring), beside any
// already there. False, with the reason, when it could not be stored.
bool KeyringAdd(const char* szName, const char* szLabel, const std::string& sSecret, std::string& sWhy);

// Removes every secret kept under the name; for tests. False when the service could not be asked.
bool KeyringClear(const char* szName);

} // namespace Plat
