// The file change monitor: watches folders of the root file system (with their subfolders) and,
// at most once a period, hands the files that changed and can be opened to its listeners.
// Driven by polls from the game thread; it has no thread of its own. One monitor per process.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Plat {
class DirWatch;
}

namespace Tamb {

enum : int32_t
{
    FileChangeCreated = 0,
    FileChangeModified = 1,
    FileChangeDeleted = 2,
};

struct FileChange
{
    std::string path;  // the watched folder's engine path with '/', then the name below it
    int32_t kind;
};

class IChangeNotificationsMonitor
{
public:
    virtual ~IChangeNotificationsMonitor() = default;
    virtual void OnChanges(const std::vector<FileChange>& changes) = 0;
};

class ChangeNotificationSystem
{
public:
    // Folders that are missing or cannot be watched are skipped; at most 64 are watched.
    explicit ChangeNotificationSystem(const std::vector<std::string>& folders);
    ~ChangeNotificationSystem();

    // Listeners are not owned; one already registered keeps its id.
    int32_t AddListener(IChangeNotificationsMonitor* pListener);
    // Collects notifications, then delivers once the period has passed since the last check.
    void Poll();
    size_t GetWatchedFolderCount() const { return m_Folders.size(); }

private:
    std::unique_ptr<Plat::DirWatch> m_pWatch;
    std::vector<std::string> m_Folders;      // engine paths with '/', by root index
    std::map<int32_t, IChangeNotificationsMonitor*> m_Listeners;
    std::map<IChangeNotificationsMonitor*, int32_t> m_ListenerIds;
    std::vector<FileChange> m_Pending;
    std::map<std::string, int32_t> m_Seen;
    std::vector<FileChange> m_Retry;
    uint32_t m_uLastDelivery = 0;
};

extern ChangeNotificationSystem* g_pChangeNotificationSystem;

// The delivery period in milliseconds; the engine installs a reader of its variable
// "const.FSChangeNotifyTimeMs" (2000 until then).
using CNSPeriodFn = uint32_t (*)();
void CNSSetPeriodSource(CNSPeriodFn pfn);

// Creates the monitor (replacing one that exists) and returns it.
ChangeNotificationSystem* CNSCreate(const std::vector<std::string>& folders);
// -1 without a monitor.
int32_t CNSAddListener(IChangeNotificationsMonitor* pListener);
void CNSPoll();
void CNSDestroy();

} // namespace Tamb
