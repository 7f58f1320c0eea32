/*
 * Keeps a map from inotify watch numbers to a root and a relative folder, and uses it to turn the
 * kernel's records into paths. AddRoot and AddTree fill the map while walking the folders; Poll
 * drains the queue, reports changes and adds or drops subtrees as folders come and go. Nothing is
 * locked, so calls on one object must not overlap.
 */
#include "platform/fs/plDirWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Plat {

namespace {

// The last three flags refuse a path that is no folder, refuse a symbolic link, and silence files
// that were unlinked but are still open.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM |
                           IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool IsFolder(const std::string& s)
{
    // lstat does not follow links, so a link to a folder is not entered and cannot lead the walk
    // in circles.
    struct stat st;
    return lstat(s.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A record's name is one entry of the watched folder; anything else would lead elsewhere.
bool IsEntryName(const std::string& s)
{
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos;
}

int s_nTestRecordFd = -1;

} // namespace

void SetDirWatchRecordSourceForTests(int fd)
{
    s_nTestRecordFd = fd;
}

DirWatch::DirWatch()
{
    // Non-blocking, so that the read in Poll fails once the queue is empty instead of waiting.
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

DirWatch::~DirWatch()
{
    if (m_fd >= 0)
        close(m_fd);
}

int32_t DirWatch::AddRoot(const std::string& sPath)
{
    std::string s = sPath;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    if (m_fd < 0 || !IsFolder(s))
        return -1;
    const int wd = inotify_add_watch(m_fd, s.c_str(), kMask);
    if (wd < 0)
        return -1;
    const int32_t nRoot = int32_t(m_Roots.size());
    m_Roots.push_back(s + "/");
    m_Watches[wd] = Watch{nRoot, ""};
    // Subfolders only: the root's watch is in place.
    if (DIR* d = opendir(s.c_str()))
    {
        std::vector<std::string> subs;
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && IsFolder(s + "/" + e->d_name))
                subs.push_back(std::string(e->d_name) + "/");
        closedir(d);
        for (const std::string& sub : subs)
            AddTree(nRoot, sub, nullptr);
    }
    return nRoot;
}

void DirWatch::AddTree(int32_t nRoot, const std::string& sRel, std::vector<DirChange>* pCreated)
{
    const std::string sFull = m_Roots[size_t(nRoot)] + sRel;
    // The watch comes before the listing: an entry made in between is then seen by at least one of
    // them, though it may be reported twice.
    const int wd = inotify_add_watch(m_fd, sFull.c_str(), kMask);
    if (wd < 0)
        return;
    m_Watches[wd] = Watch{nRoot, sRel};
    DIR* d = opendir(sFull.c_str());
    if (!d)
        return;
    // Names are gathered and the folder closed before descending, so a deep tree does not hold one
    // descriptor open per level.
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    closedir(d);
    for (const std::string& n : names)
    {
        // What was made in a new folder before its watch existed is reported as created.
        if (pCreated)
            pCreated->push_back(DirChange{nRoot, sRel + n, kDirChangeCreated});
        if (IsFolder(sFull + n))
            AddTree(nRoot, sRel + n + "/", pCreated);
    }
}

void DirWatch::DropTree(int32_t nRoot, const std::string& sRel)
{
    for (auto it = m_Watches.begin(); it != m_Watches.end();)
    {
        // The closing '/' in sRel keeps neighbours apart: "a/b/" matches "a/b/c/" but not "a/bc/".
        if (it->second.nRoot == nRoot && it->second.sRel.compare(0, sRel.size(), sRel) == 0)
        {
            // The kernel answers with an IN_IGNORED record; by then the number is gone from the
            // map, so Poll skips it.
            inotify_rm_watch(m_fd, it->first);
            it = m_Watches.erase(it);
        }
        else
            ++it;
    }
}

bool DirWatch::Poll(std::vector<DirChange>& out)
{
    if (m_fd < 0)
        return true;
    bool bComplete = true;
    alignas(inotify_event) char buf[65536];
    for (;;)
    {
        const ssize_t n = read(s_nTestRecordFd >= 0 ? s_nTestRecordFd : m_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t off = 0; off + ssize_t(sizeof(inotify_event)) <= n;)
        {
            inotify_event ev;
            memcpy(&ev, buf + off, sizeof ev);
            const ssize_t next = off + ssize_t(sizeof ev) + ssize_t(ev.len);
            if (next > n)
                break;
            const char* szName = buf + off + sizeof ev;
            off = next;
            // Must come before the lookup: an overflow record carries watch number -1, which is
            // not in the map.
            if (ev.mask & IN_Q_OVERFLOW)
            {
                bComplete = false;
                continue;
            }
            auto it = m_Watches.find(ev.wd);
            if (it == m_Watches.end())
                continue;
            // The kernel has ended this watch, for instance because the folder was deleted.
            if (ev.mask & IN_IGNORED)
            {
                m_Watches.erase(it);
                continue;
            }
            if (!ev.len)
                continue;
            // A copy, so that AddTree and DropTree may change the map while it is in use.
            const Watch w = it->second;
            // The record's length includes padding zeros, which strnlen cuts off.
            const std::string sEntry(szName, strnlen(szName, ev.len));
            if (!IsEntryName(sEntry))
                continue;
            const std::string sName = w.sRel + sEntry;
            const bool bDir = ev.mask & IN_ISDIR;
            // A watch follows its folder when that is moved, and would go on reporting under the
            // old path, so the subtree's watches are dropped. The move itself adds nothing to out.
            if (ev.mask & IN_MOVED_FROM)
            {
                if (bDir)
                    DropTree(w.nRoot, sName + "/");
                continue;
            }
            // An entry moved in counts as modified, like a change of content or attributes.
            int32_t nKind;
            if (ev.mask & IN_CREATE)
                nKind = kDirChangeCreated;
            else if (ev.mask & IN_DELETE)
                nKind = kDirChangeDeleted;
            else
                nKind = kDirChangeModified;
            out.push_back(DirChange{w.nRoot, sName, nKind});
            // Runs after the folder's own entry was added, so "a" comes before "a/b". The contents
            // of a folder moved in are watched but not reported.
            if (bDir && (ev.mask & (IN_CREATE | IN_MOVED_TO)))
                AddTree(w.nRoot, sName + "/", (ev.mask & IN_CREATE) ? &out : nullptr);
        }
    }
    return bComplete;
}

} // namespace Plat
