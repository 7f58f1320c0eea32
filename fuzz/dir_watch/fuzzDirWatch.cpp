// Folder change notifications from arbitrary inotify records: the change monitor watches folders
// of a scratch tree (the input picks which, through the script function CNSMonitor), and its
// folder watch reads the input's records instead of the system's queue, in two batches, each
// followed by a delivery. The records may be cut, hold any mask, watch descriptor, cookie and
// name (empty, "..", with slashes, unterminated). Every delivered change must name a watched
// folder's path followed by an entry below it, with a known kind, once per batch; the script
// listener "FileSystemChanged" must get the same changes as the native one.
//
// Layout of the input: byte 0: a mask of the folders to watch; byte 1: the length of the
// first batch; then the records.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Kesh/app/appLuaState.h"
#include "Kesh/os/luaChangeMonitor.h"
#include "Kesh/script/luaState.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/fs/fsChangeMonitor.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "platform/fs/plDirWatch.h"

namespace {

const char* const s_Candidates[] = {"", "a/", "a/b", "c\\", "missing/", "top.txt", "a/../c/"};
constexpr int nCandidates = sizeof s_Candidates / sizeof s_Candidates[0];

std::string s_sRoot;
int s_Pipe[2] = {-1, -1};

const char s_szListener[] = R"(
local type, ipairs = type, ipairs
local kinds = { Created = true, Modified = true, Deleted = true }
FuzzSeen = {}
function FileSystemChanged(list)
    if type(list) ~= "table" then FuzzBad = true return end
    for _, c in ipairs(list) do
        if type(c.filename) ~= "string" or not kinds[c.change] then FuzzBad = true end
        FuzzSeen[#FuzzSeen + 1] = c.filename
    end
end
)";

// The engine's path of a change as the script sees it.
std::string ScriptName(const std::string& s)
{
    return Tamb::NormalizeSlashes(s.c_str());
}

class NativeListener : public Tamb::IChangeNotificationsMonitor
{
public:
    void OnChanges(const std::vector<Tamb::FileChange>& changes) override
    {
        std::set<std::string> paths;
        for (const Tamb::FileChange& c : changes)
        {
            if (c.kind < Tamb::FileChangeCreated || c.kind > Tamb::FileChangeDeleted || !paths.insert(c.path).second)
                std::abort();
            bool bBelow = false;
            for (const std::string& f : m_Folders)
                bBelow = bBelow || (c.path.size() > f.size() && c.path.compare(0, f.size(), f) == 0);
            if (!bBelow)
                std::abort();
            m_Seen.push_back(ScriptName(c.path));
        }
    }
    std::vector<std::string> m_Folders; // as the monitor keeps them: ending in '/' unless empty
    std::vector<std::string> m_Seen;
};
NativeListener s_Listener;

void RemoveScratch()
{
    nftw(
        s_sRoot.c_str(), [](const char* szPath, const struct stat*, int, FTW*) { return remove(szPath); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void MakeTree()
{
    char tmpl[] = "/tmp/kesh_fuzz_dir_watch_XXXXXX";
    if (!mkdtemp(tmpl))
        std::abort();
    s_sRoot = tmpl;
    std::atexit(&RemoveScratch);
    for (const char* szDir : {"/a", "/a/b", "/c"})
        if (mkdir((s_sRoot + szDir).c_str(), 0700) != 0)
            std::abort();
    for (const char* szFile : {"/top.txt", "/a/f1", "/a/b/f2", "/c/f3"})
        if (FILE* f = std::fopen((s_sRoot + szFile).c_str(), "wb"))
            std::fclose(f);
}

// Polls once a millisecond has passed since uSince, so the delivery period (0) is over.
void PollAfter(uint32_t uSince)
{
    while (Tamb::GetTicksSinceStart() == uSince)
        sched_yield();
    lua_State* L = Kesh::g_pLuaState;
    lua_getglobal(L, "CNSProcess");
    if (lua_pcall(L, 0, 0, 0) != LUA_OK)
        std::abort();
}

void Feed(const uint8_t* p, size_t n)
{
    while (n > 0)
    {
        const ssize_t w = write(s_Pipe[1], p, n);
        if (w <= 0)
            std::abort();
        p += w;
        n -= size_t(w);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {});
    MakeTree();
    // Room for the largest input the harness feeds in one piece.
    if (pipe2(s_Pipe, O_NONBLOCK | O_CLOEXEC) != 0 || fcntl(s_Pipe[1], F_SETPIPE_SZ, 1 << 20) < 0)
        std::abort();
    Plat::SetDirWatchRecordSourceForTests(s_Pipe[0]);
    Tamb::FileSystemPtr fs;
    if (Tamb::CreateWinFS(fs, (s_sRoot + "/").c_str()))
        std::abort();
    FS::SetRoot(fs);
    Kesh::SetLuaHeapSize(4 << 20);
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    if (!Kesh::g_pLuaState || luaL_dostring(Kesh::g_pLuaState, s_szListener) != LUA_OK)
        std::abort();
    Kesh::Vars::const_FSChangeNotifyTimeMs.m_nValue = 0;
    std::atexit([] {
        Kesh::DestroyChangeNotifications();
        Kesh::CloseLuaState();
        FS::SetRoot(nullptr);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 2 || nSize > (1 << 20))
        return 0;
    lua_State* L = Kesh::g_pLuaState;
    lua_newtable(L);
    lua_setglobal(L, "FuzzSeen");
    s_Listener.m_Folders.clear();
    s_Listener.m_Seen.clear();

    // The folders: the picked candidates, as CNSMonitor takes them.
    lua_getglobal(L, "CNSMonitor");
    lua_newtable(L);
    int n = 0;
    for (int i = 0; i < nCandidates; ++i)
        if (pData[0] & (1 << i))
        {
            lua_pushstring(L, s_Candidates[i]);
            lua_rawseti(L, -2, ++n);
        }
    if (pData[0] & 0x80)
    {
        lua_pushboolean(L, 1); // not a text: the whole list is refused
        lua_rawseti(L, -2, ++n);
    }
    if (lua_pcall(L, 1, 0, 0) != LUA_OK)
        std::abort();
    const uint32_t uStart = Tamb::GetTicksSinceStart();
    if (Tamb::g_pChangeNotificationSystem)
    {
        Tamb::CNSAddListener(&s_Listener);
        for (int i = 0; i < nCandidates; ++i)
            if (pData[0] & (1 << i))
            {
                std::string s = s_Candidates[i];
                if (!s.empty() && s.back() != '/' && s.back() != '\\')
                    s += '/';
                s_Listener.m_Folders.push_back(s);
            }
    }

    const size_t nFirst = std::min<size_t>(pData[1] * 16, nSize - 2);
    Feed(pData + 2, nFirst);
    PollAfter(uStart);
    Feed(pData + 2 + nFirst, nSize - 2 - nFirst);
    PollAfter(Tamb::GetTicksSinceStart());
    // Whatever a cut record left behind goes before the next input.
    uint8_t rest[4096];
    while (read(s_Pipe[0], rest, sizeof rest) > 0)
    {
    }

    // The script listener saw what the native one did, in the same order.
    lua_getglobal(L, "FuzzBad");
    if (lua_toboolean(L, -1))
        std::abort();
    lua_pop(L, 1);
    lua_getglobal(L, "FuzzSeen");
    if (lua_rawlen(L, -1) != s_Listener.m_Seen.size())
        std::abort();
    for (size_t i = 0; i < s_Listener.m_Seen.size(); ++i)
    {
        lua_rawgeti(L, -1, lua_Integer(i + 1));
        size_t nLen = 0;
        const char* p = lua_tolstring(L, -1, &nLen);
        if (!p || std::string(p, nLen) != s_Listener.m_Seen[i])
            std::abort();
        lua_pop(L, 1);
    }
    lua_settop(L, 0);
    Kesh::DestroyChangeNotifications();
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
