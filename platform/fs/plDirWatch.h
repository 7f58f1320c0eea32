// Folder change notifications over inotify: one watch per folder and subfolder of each root,
// folders created later included. Names are reported relative to their root with '/'.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Plat {

enum : int32_t
{
    kDirChangeCreated = 0,
    kDirChangeModified = 1,
    kDirChangeDeleted = 2,
};

struct DirChange
{
    int32_t nRoot;       // index returned by AddRoot
    std::string sName;   // relative to the root
    int32_t nKind;
};

class DirWatch
{
public:
    DirWatch();
    ~DirWatch();
    DirWatch(const DirWatch&) = delete;
    DirWatch& operator=(const DirWatch&) = delete;

    // Watches the folder and everything below it; -1 when it is no folder or cannot be watched.
    int32_t AddRoot(const std::string& sPath);
    // Appends what happened since the last call; never waits. False when the system dropped
    // notifications (its queue overflowed): changes may have been missed.
    bool Poll(std::vector<DirChange>& out);

private:
    struct Watch
    {
        int32_t nRoot;
        std::string sRel;   // "" for the root itself, else "a/b/"
    };
    void AddTree(int32_t nRoot, const std::string& sRel, std::vector<DirChange>* pCreated);
    void DropTree(int32_t nRoot, const std::string& sRel);

    int m_fd = -1;
    std::vector<std::string> m_Roots;
    std::map<int, Watch> m_Watches;
};

// Tests and fuzzing: every watch reads its notification records from this descriptor (a
// non-blocking pipe they fill) instead of the system's queue; -1 goes back to the system's.
// Watches are still placed with the system.
void SetDirWatchRecordSourceForTests(int fd);

} // namespace Plat
