// File change notifications for scripts: CNSMonitor starts watching folders, CNSProcess polls,
// and the monitor calls the global "FileSystemChanged" with each batch.
#pragma once

#include <vector>

#include "Tamb/fs/fsChangeMonitor.h"

struct lua_State;

namespace Kesh {

class CLuaChangeNotificationsMonitor : public Tamb::IChangeNotificationsMonitor
{
public:
    // Calls "FileSystemChanged" on the main script state with an array of
    // {filename = path with '/', change = "Created" | "Modified" | "Deleted"}.
    void OnChanges(const std::vector<Tamb::FileChange>& changes) override;
};

// [-0, +0, m] The globals CNSMonitor and CNSProcess; also makes the monitor's period follow
// "const.FSChangeNotifyTimeMs".
void RegisterChangeNotificationFunctions(lua_State* L);
// Ends the monitor and the script listener (shutdown, tests).
void DestroyChangeNotifications();

} // namespace Kesh
