/*
 * Turns raw folder notifications into batches of changes for listeners. Each poll drains the watch
 * into a pending list that holds a path once; when the period has run out, it tries to open every
 * pending file except deleted ones, delivers those that pass and keeps those still in use for the
 * next round. The free functions wrap one global instance and put off its deletion while a poll is
 * running, since Poll still touches its members after the listeners return.
 */
#include "fs/fsChangeMonitor.h"

#include "base/crDebug.h"
#include "base/tbTime.h"
#include "fs/fsFileSystem.h"
#include "platform/fs/plDirWatch.h"

namespace Tamb {

ChangeNotificationSystem* g_pChangeNotificationSystem = nullptr;

namespace {

constexpr size_t nMaxFolders = 64;

uint32_t DefaultPeriod()
{
    return 2000;
}

CNSPeriodFn s_pfnPeriod = &DefaultPeriod;
// A listener may replace the monitor while it delivers: the old one goes when the poll ends.
int s_nPollDepth = 0;
std::vector<ChangeNotificationSystem*> s_Doomed;

} // namespace

void CNSSetPeriodSource(CNSPeriodFn pfn)
{
    s_pfnPeriod = pfn ? pfn : &DefaultPeriod;
}

ChangeNotificationSystem::ChangeNotificationSystem(const std::vector<std::string>& folders)
    : m_pWatch(std::make_unique<Plat::DirWatch>())
{
    for (const std::string& folder : folders)
    {
        std::string sPath = folder;
        // Poll appends the reported name directly, so "data" must become "data/" to give
        // "data/a.txt".
        if (!sPath.empty() && sPath.back() != '/' && sPath.back() != '\\')
            sPath += '/';
        std::string sSystem;
        {
            FS::ScopedLock lock;
            if (FS::GetFullPath(sPath.c_str(), sSystem))
                continue;
        }
        if (m_Folders.size() >= nMaxFolders)
        {
            Debug::Log(g_LogDebug, "Change monitor: only %d folders are watched, '%s' is not", int(nMaxFolders),
                       sPath.c_str());
            continue;
        }
        const int32_t nRoot = m_pWatch->AddRoot(sSystem);
        if (nRoot < 0)
            continue;
        m_Folders.resize(size_t(nRoot) + 1);
        // The root index is the slot, which lets Poll map a notification back to its folder.
        m_Folders[size_t(nRoot)] = sPath;
    }
    m_uLastDelivery = GetTicksSinceStart();
}

// Defined here because unique_ptr needs the complete DirWatch, which the header only declares.
ChangeNotificationSystem::~ChangeNotificationSystem() = default;

int32_t ChangeNotificationSystem::AddListener(IChangeNotificationsMonitor* pListener)
{
    auto it = m_ListenerIds.find(pListener);
    if (it != m_ListenerIds.end())
        return it->second;
    const int32_t nId = int32_t(m_Listeners.size());
    m_Listeners[nId] = pListener;
    m_ListenerIds[pListener] = nId;
    return nId;
}

void ChangeNotificationSystem::Poll()
{
    std::vector<Plat::DirChange> changes;
    if (!m_pWatch->Poll(changes))
        Debug::Log(g_LogDebug, "Change monitor: the system dropped notifications, changes may be missing");
    for (const Plat::DirChange& c : changes)
    {
        if (c.nRoot < 0 || size_t(c.nRoot) >= m_Folders.size())
            continue;
        std::string sPath = m_Folders[size_t(c.nRoot)] + c.sName;
        // Keyed by path alone, so the first kind stays: created then modified in one period gives
        // a single created entry.
        if (m_Seen.emplace(sPath, c.nKind).second)
            m_Pending.push_back(FileChange{std::move(sPath), c.nKind});
    }

    const uint32_t uNow = GetTicksSinceStart();
    // Unsigned subtraction survives the tick counter wrapping: from 0xFFFFFF00 to 0x100 is 512
    // ticks.
    if (uint32_t(uNow - m_uLastDelivery) <= s_pfnPeriod())
        return;
    m_uLastDelivery = uNow;
    if (m_Pending.empty())
        return;
    std::vector<FileChange> ready;
    for (FileChange& c : m_Pending)
    {
        if (c.kind == FileChangeDeleted)
        {
            ready.push_back(std::move(c));
            continue;
        }
        // No sharing: a file another program still writes is not ready yet.
        BlockPtr block;
        const ErrorText e = FS::Open(block, c.path.c_str(), FS::OpenRead);
        // A sharing violation is tried again next period; any other error drops the change.
        if (!e)
            ready.push_back(std::move(c));
        else if (e == errSharingViolation || std::string(e) == errSharingViolation)
            m_Retry.push_back(std::move(c));
    }
    if (!ready.empty())
    {
        // A listener may add listeners: deliver to those present now.
        const std::map<int32_t, IChangeNotificationsMonitor*> listeners = m_Listeners;
        for (const auto& l : listeners)
            l.second->OnChanges(ready);
    }
    m_Pending.clear();
    m_Seen.clear();
    m_Pending.swap(m_Retry);
    // Retried paths count as seen again, so a new notification for one adds no second entry.
    for (const FileChange& c : m_Pending)
        m_Seen.emplace(c.path, c.kind);
}

ChangeNotificationSystem* CNSCreate(const std::vector<std::string>& folders)
{
    // Listeners of the old monitor are not carried over; they must register again.
    CNSDestroy();
    g_pChangeNotificationSystem = new ChangeNotificationSystem(folders);
    return g_pChangeNotificationSystem;
}

int32_t CNSAddListener(IChangeNotificationsMonitor* pListener)
{
    return g_pChangeNotificationSystem ? g_pChangeNotificationSystem->AddListener(pListener) : -1;
}

void CNSPoll()
{
    if (!g_pChangeNotificationSystem)
        return;
    ++s_nPollDepth;
    g_pChangeNotificationSystem->Poll();
    // A listener may poll again from inside a delivery, so only the outermost call deletes.
    if (--s_nPollDepth == 0)
    {
        for (ChangeNotificationSystem* p : s_Doomed)
            delete p;
        s_Doomed.clear();
    }
}

void CNSDestroy()
{
    if (s_nPollDepth && g_pChangeNotificationSystem)
        s_Doomed.push_back(g_pChangeNotificationSystem);
    else
        delete g_pChangeNotificationSystem;
    g_pChangeNotificationSystem = nullptr;
}

} // namespace Tamb
