// The publisher service's asynchronous operations. Start hands the request to the library with
// the op as its user pointer; the library's completion callback, run inside its RunCallbacks on
// the game thread, copies what it was given into the op and calls Done. Without a library the
// operations answer "not available" once their parameters are read.
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbOS.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "online/onKite.h"
#include "platform/online/plKite.h"
#include "script/luaArgs.h"
#include "script/luaAsync.h"
#include "script/luaError.h"
#include "script/luaTables.h"

namespace Kesh {

namespace {

using namespace Plat;

// Turns script calls into library requests, one op object per call. An l_AsyncKite function goes
// through KiteEntry, which creates the op and hands it to RunAsyncEntry. ReadParams copies the Lua
// arguments into members, Start passes them to the library with the op's address, the callback
// copies the answer into the op and calls Done, and PushResults builds the Lua results from those
// copies. Ops with a status answer nil first on success and true on failure, while the feed and
// the file list give just a table. Requests use g_kiteContext, so EngineKiteInit has to run first.
std::string Copy(const char* sz)
{
    return sz ? std::string(sz) : std::string();
}

// Keeps null apart from an empty text: null becomes nullopt, which the feed and file list results
// leave out of their tables, while an empty text is kept as a value.
std::optional<std::string> CopyOpt(const char* sz)
{
    if (!sz)
        return std::nullopt;
    return std::string(sz);
}

// A zero-terminated text inside a fixed field.
std::string CopyField(const char* p, size_t nField)
{
    // strnlen stops at the field's end, so a field filled to its last byte without a zero gives
    // all nField bytes and nothing behind it is read.
    return std::string(p, strnlen(p, nField));
}

// Leaves an empty text as the answer and returns 1. The ReadParams methods pass that on: nonzero
// means the parameters were refused and the answer for the script is on the stack.
int ParamError(lua_State* L, const char* szName)
{
    LuaReportError(L, szName, "", 1);
    lua_pushliteral(L, "");
    return 1;
}

} // namespace

class AsyncKiteOp : public AsyncLuaOp
{
};

// The status pair and its script results.
class AsyncKiteStatusOp : public AsyncKiteOp
{
public:
    // A null record counts as a failure without a message. OnDetails and OnDocument rely on this:
    // they read further members of their record only after testing m_bSuccess, which proves that
    // it is not null.
    void SetStatus(const KiteResult* r)
    {
        m_bSuccess = r && r->bSuccess != 0;
        m_sMessage = r ? Copy(r->szMessage) : std::string();
    }
    // The first result is an error flag, so success gives nil and failure true. The message
    // follows only when there is one: a failure with "no network" gives true and "no network", a
    // success without a message gives nil alone. Returns the number of values pushed.
    int PushStatus(lua_State* L)
    {
        if (m_bSuccess)
            lua_pushnil(L);
        else
            lua_pushboolean(L, 1);
        if (m_sMessage.empty())
            return 1;
        lua_pushstring(L, m_sMessage.c_str());
        return 2;
    }
    int PushResults(lua_State* L) override { return PushStatus(L); }

    bool m_bSuccess = false;
    std::string m_sMessage;
};

namespace {

// The library hands the op back as an untyped pointer, so Op must be the very class whose Start
// passed it. The status has to be in the op before Done, and the op is not touched after it.
template <class Op>
void StatusCallback(void*, void* pOp, const KiteResult* r)
{
    auto* op = static_cast<Op*>(pOp);
    op->SetStatus(r);
    op->Done();
}

// Reads exactly nCount texts into v; otherwise reports under the name.
int ReadTexts(lua_State* L, int nCount, std::vector<std::string>& v, const char* szName)
{
    if (lua_gettop(L) != nCount)
        return ParamError(L, szName);
    v.resize(size_t(nCount));
    for (int i = 0; i < nCount; ++i)
        if (LuaGetStdString(L, i + 1, v[size_t(i)]))
            return ParamError(L, szName);
    return 0;
}

const KiteApi& Api()
{
    return *GetKiteApi(); // Start runs only with a library
}

} // namespace

// Ops whose parameters are a fixed number of texts and whose result is the status pair.
template <int kTexts>
class AsyncKiteTextsOp : public AsyncKiteStatusOp
{
public:
    static void Check(lua_State*) {}
    // With kTexts 0 nothing is read or counted, so extra arguments to such an op are ignored.
    // Otherwise Name() of the derived class supplies the name for the error report.
    int ReadParams(lua_State* L) override { return kTexts ? ReadTexts(L, kTexts, m_Texts, Name()) : 0; }
    virtual const char* Name() const = 0;
    const char* T(size_t i) const { return m_Texts[i].c_str(); }

    std::vector<std::string> m_Texts;
};

// CALL is pasted into Start, so "this" and T() in it mean the op. Its commas must stay inside the
// call's parentheses, or the preprocessor would split it into further macro arguments. #Class
// builds the report name: AsyncKiteLogin gives "Kesh::AsyncKiteLogin::ReadParams".
#define KESH_KITE_TEXTS_OP(Class, nTexts, CALL)                                                          \
    class Class final : public AsyncKiteTextsOp<nTexts>                                                 \
    {                                                                                                   \
    public:                                                                                             \
        const char* Name() const override { return "Kesh::" #Class "::ReadParams"; }                    \
        bool Start() override                                                                           \
        {                                                                                               \
            CALL;                                                                                       \
            return true;                                                                                \
        }                                                                                               \
    };

// The count must cover the highest T() used, since T does not check its index: two texts allow
// T(0) and T(1). The class named in StatusCallback must be the one being defined, because the
// callback casts to it.
KESH_KITE_TEXTS_OP(AsyncKiteLogin, 2, Api().AccountLogIn(g_kiteContext, T(0), T(1), this, &StatusCallback<AsyncKiteLogin>))
KESH_KITE_TEXTS_OP(AsyncKiteInvalidateLoginToken, 0,
                   Api().InvalidateLoginToken(g_kiteContext, this, &StatusCallback<AsyncKiteInvalidateLoginToken>))
KESH_KITE_TEXTS_OP(AsyncKiteLoginWithAuthToken, 1,
                   Api().AccountLogInWithAuthToken(g_kiteContext, T(0), this, &StatusCallback<AsyncKiteLoginWithAuthToken>))
KESH_KITE_TEXTS_OP(AsyncKiteAccountLoginSteamTicket, 2,
                   Api().AccountLogInSteamTicket(g_kiteContext, T(0), T(1), this,
                                                 &StatusCallback<AsyncKiteAccountLoginSteamTicket>))
KESH_KITE_TEXTS_OP(AsyncKiteAccountConnectAccountSteam, 2,
                   Api().AccountConnectAccountSteam(g_kiteContext, T(0), T(1), this,
                                                    &StatusCallback<AsyncKiteAccountConnectAccountSteam>))
KESH_KITE_TEXTS_OP(AsyncKiteNewsletterSubscribe, 1,
                   Api().NewsletterSubscribe(g_kiteContext, T(0), this, &StatusCallback<AsyncKiteNewsletterSubscribe>))

#undef KESH_KITE_TEXTS_OP

class AsyncKiteAccountDisconnectAccountSteam final : public AsyncKiteStatusOp
{
public:
    static void Check(lua_State*) {}
    // Only a call with exactly two arguments is read; any other count leaves both texts empty and
    // is no error. Two arguments that are not both texts are refused.
    int ReadParams(lua_State* L) override
    {
        if (lua_gettop(L) != 2)
            return 0;
        std::vector<std::string> v;
        if (ReadTexts(L, 2, v, "Kesh::AsyncKiteAccountDisconnectAccountSteam::ReadParams"))
            return 1;
        m_sFirst = v[0];
        m_sSecond = v[1];
        return 0;
    }
    bool Start() override
    {
        auto cb = &StatusCallback<AsyncKiteAccountDisconnectAccountSteam>;
        // The ticket form needs both texts. If just one of them is empty, the plain form is used,
        // as it is for a call without arguments.
        if (!m_sFirst.empty() && !m_sSecond.empty())
            Api().AccountDisconnectAccountSteamTicket(g_kiteContext, m_sFirst.c_str(), m_sSecond.c_str(), this, cb);
        else
            Api().AccountDisconnectAccountSteam(g_kiteContext, this, cb);
        return true;
    }

    std::string m_sFirst, m_sSecond;
};

namespace {
// The position is the link to the library's record: name i fills m_Params.aFields[i], so "Email"
// goes to field 0 and "Country" to field 9. Reordering or inserting a name shifts values into
// other fields, and the 22 is repeated in the loop that walks this list.
const char* const s_AccountKeys[22] = {
    "Email",    "Password",  "Source",       "Referer",      "SourceService", "Campaign", "Medium",  "Channel",
    "Language", "Country",   "DateOfBirth",  "FirstName",    "LastName",      "AddressLine1", "AddressLine2",
    "City",     "State",     "ZipCode",      "Phone",        "EmailTemplate", "LandingUrl",   "RefererAccount"};
} // namespace

class AsyncKiteAccountCreate final : public AsyncKiteStatusOp
{
public:
    static void Check(lua_State*) {}
    // Collects the table at argument 1 into a map, then picks the names of s_AccountKeys from it.
    // Other names are dropped silently and missing ones leave their field empty; no field is
    // mandatory here. Errors answer "Invalid Parameter" without a LuaReportError.
    int ReadParams(lua_State* L) override
    {
        if (lua_type(L, 1) != LUA_TTABLE)
        {
            lua_pushliteral(L, "Invalid Parameter");
            return 1;
        }
        // Keys and values are texts, numbers (as their text) or string builders.
        std::map<std::string, std::string> m;
        // lua_tostring turns a number into a string in place. Done to the key on the stack, this
        // would confuse the next lua_next, so a copy is converted and popped; a key 7 reads as
        // "7". A false return makes the loop below skip the pair.
        auto text = [&](int nIndex, std::string& sOut) {
            if (lua_type(L, nIndex) == LUA_TNUMBER)
            {
                lua_pushvalue(L, nIndex);
                sOut = lua_tostring(L, -1);
                lua_pop(L, 1);
                return true;
            }
            return !LuaGetStdString(L, nIndex, sOut);
        };
        // lua_next takes the previous key from the top and pushes the next key and value; nil
        // starts the walk. Each round therefore pops only the value and leaves the key.
        lua_pushnil(L);
        while (lua_next(L, 1))
        {
            std::string sKey, sValue;
            if (text(-2, sKey) && text(-1, sValue))
                m[sKey] = sValue;
            lua_pop(L, 1);
        }
        // The zeros are needed later: the copy below writes no terminating zero and relies on the
        // byte after the text being zero already.
        std::memset(&m_Params, 0, sizeof m_Params);
        for (size_t i = 0; i < 22; ++i)
        {
            auto it = m.find(s_AccountKeys[i]);
            if (it == m.end())
                continue;
            // A value must fit its field with the terminating zero.
            const size_t n = strnlen(it->second.c_str(), it->second.size());
            // The length counts up to the first zero byte. 255 bytes pass and leave room for the
            // zero; 256 are refused, and the whole call with them.
            if (n > 255)
            {
                lua_pushliteral(L, "Invalid Parameter");
                return 1;
            }
            std::memcpy(m_Params.aFields[i], it->second.c_str(), n);
        }
        return 0;
    }
    bool Start() override
    {
        Api().AccountCreate(g_kiteContext, &m_Params, this, &StatusCallback<AsyncKiteAccountCreate>);
        return true;
    }

    // A member and not a local of Start, since the library gets its address and the request may
    // outlast Start.
    KiteAccountCreateParams m_Params{};
};

class AsyncKiteFeedRequest final : public AsyncKiteOp
{
public:
    static void Check(lua_State*) {}
    // A count other than one is no error but leaves m_sId empty, and Start then requests the feed
    // without an id. An empty text as the only argument does the same.
    int ReadParams(lua_State* L) override
    {
        if (lua_gettop(L) != 1)
            return 0;
        if (LuaGetStdString(L, 1, m_sId))
            return ParamError(L, "Kesh::AsyncKiteFeedRequest::ReadParams");
        return 0;
    }
    bool Start() override
    {
        if (!m_sId.empty())
            Api().FeedRequestCustomId(g_kiteContext, m_sId.c_str(), this, &OnFeed);
        else
            Api().FeedRequest(g_kiteContext, this, &OnFeed);
        return true;
    }
    // Copies the items and their fields into the op, since PushResults works from the op's own
    // data. A null array counts as empty at both levels, whatever its count says. No status
    // arrives here, so the script gets a list and no error flag.
    static void OnFeed(void*, void* pOp, const KiteFeedItem* pItems, int32_t nCount)
    {
        auto* op = static_cast<AsyncKiteFeedRequest*>(pOp);
        for (int32_t i = 0; pItems && i < nCount; ++i)
        {
            Item item;
            const KiteFeedItem& src = pItems[i];
            for (int32_t f = 0; src.pFields && f < src.nFields; ++f)
            {
                const KiteFeedField& field = src.pFields[f];
                Field copy;
                copy.sKey = Copy(field.szKey);
                // The kind decides which member of value is read: 0 is a text, anything else is
                // taken as a number and stored as kind 1.
                copy.nKind = field.nKind == 0 ? 0 : 1;
                if (copy.nKind == 0)
                    copy.sText = CopyOpt(field.value.szText);
                else
                    copy.dNumber = field.value.dNumber;
                item.push_back(std::move(copy));
            }
            op->m_Items.push_back(std::move(item));
        }
        op->Done();
    }
    int PushResults(lua_State* L) override
    {
        lua_createtable(L, int(m_Items.size()), 0);
        lua_Integer n = 0;
        for (const Item& item : m_Items)
        {
            lua_newtable(L);
            for (const Field& f : item)
            {
                if (f.nKind == 0 && !f.sText)
                    continue;
                if (f.nKind == 0)
                    lua_pushstring(L, f.sText->c_str());
                else
                    lua_pushnumber(L, f.dNumber);
                lua_setfield(L, -2, f.sKey.c_str());
            }
            // An item without usable fields still takes its place as an empty table, so the list
            // has no holes. Within an item, a null text leaves its key out.
            lua_rawseti(L, -2, ++n);
        }
        m_Items.clear();
        return 1;
    }

    struct Field
    {
        std::string sKey;
        int32_t nKind = 0;
        std::optional<std::string> sText;
        double dNumber = 0;
    };
    using Item = std::vector<Field>;
    std::string m_sId;
    std::vector<Item> m_Items;
};

class AsyncKiteAccountGetDetails final : public AsyncKiteStatusOp
{
public:
    static void Check(lua_State*) {}
    bool Start() override
    {
        Api().AccountGetDetails(g_kiteContext, this, &OnDetails);
        return true;
    }
    static void OnDetails(void*, void* pOp, const KiteAccountDetailsResult* r)
    {
        auto* op = static_cast<AsyncKiteAccountGetDetails*>(pOp);
        op->SetStatus(r ? &r->result : nullptr);
        if (op->m_bSuccess)
        {
            const KiteAccountDetails* d = r->pDetails;
            // Set on success even when the details pointer is null. The script then gets a table
            // whose texts are empty and whose IsEmailVerified is false, not an error.
            op->m_bHasDetails = true;
            if (d)
            {
                op->m_sEmail = Copy(d->szEmail);
                op->m_bVerified = d->uVerified == 1;
                op->m_sCreation = Copy(d->szCreationDate);
                op->m_sReferer = Copy(d->szReferer);
                op->m_sSource = Copy(d->szSource);
            }
        }
        op->Done();
    }
    int PushResults(lua_State* L) override
    {
        if (!m_bSuccess || !m_bHasDetails)
            return PushStatus(L);
        lua_pushnil(L);
        lua_createtable(L, 0, 5);
        lua_pushstring(L, m_sEmail.c_str());
        lua_setfield(L, -2, "Email");
        lua_pushboolean(L, m_bVerified);
        lua_setfield(L, -2, "IsEmailVerified");
        lua_pushstring(L, m_sCreation.c_str());
        lua_setfield(L, -2, "CreationDate");
        lua_pushstring(L, m_sReferer.c_str());
        lua_setfield(L, -2, "Referer");
        lua_pushstring(L, m_sSource.c_str());
        lua_setfield(L, -2, "Source");
        return 2;
    }

    bool m_bHasDetails = false;
    bool m_bVerified = false;
    std::string m_sEmail, m_sCreation, m_sReferer, m_sSource;
};

class AsyncKiteFetchLegalDocument final : public AsyncKiteStatusOp
{
public:
    static void Check(lua_State*) {}
    int ReadParams(lua_State* L) override
    {
        return ReadTexts(L, 3, m_Texts, "Kesh::AsyncKiteFetchLegalDocument::ReadParams");
    }
    bool Start() override
    {
        Api().FetchLegalDocument(g_kiteContext, m_Texts[0].c_str(), m_Texts[1].c_str(), m_Texts[2].c_str(), "", this,
                                 &OnDocument);
        return true;
    }
    static void OnDocument(void*, void* pOp, const KiteLegalDocument* r)
    {
        auto* op = static_cast<AsyncKiteFetchLegalDocument*>(pOp);
        op->SetStatus(r ? &r->result : nullptr);
        if (op->m_bSuccess)
        {
            op->m_sFirst = Copy(r->szFirst);
            op->m_sSecond = Copy(r->szSecond);
        }
        op->Done();
    }
    // Success gives nil and the two texts and drops the message; failure gives the status pair.
    // The second result is thus a document text or an error message, and the script has to test
    // the first one to know which.
    int PushResults(lua_State* L) override
    {
        if (!m_bSuccess)
            return PushStatus(L);
        lua_pushnil(L);
        lua_pushstring(L, m_sFirst.c_str());
        lua_pushstring(L, m_sSecond.c_str());
        return 3;
    }

    std::vector<std::string> m_Texts;
    std::string m_sFirst, m_sSecond;
};

class AsyncKiteAchievements : public AsyncKiteStatusOp
{
};

class AsyncKiteAchievementsSend final : public AsyncKiteAchievements
{
public:
    static void Check(lua_State*) {}
    // Reads three parallel arrays: ids, progress values and achieved numbers, where nonzero means
    // achieved. Ids "a" and "b" with progress 50 and 100 and achieved 0 and 1 become the updates
    // a, 50, false and b, 100, true.
    int ReadParams(lua_State* L) override
    {
        const char* szName = "Kesh::AsyncKiteAchievementsSend::ReadParams";
        std::vector<std::string> ids;
        std::vector<int32_t> progress, achieved;
        // The vector readers return true on success, the opposite of LuaGetStdString, hence the
        // negations here.
        if (lua_gettop(L) != 3 || lua_type(L, 1) != LUA_TTABLE || !LuaGetStringVector(L, 1, ids) ||
            lua_type(L, 2) != LUA_TTABLE || !LuaGetIntVector(L, 2, progress) || lua_type(L, 3) != LUA_TTABLE ||
            !LuaGetIntVector(L, 3, achieved))
            return ParamError(L, szName);
        // The arrays run in parallel: a shorter one would leave updates without values.
        if (progress.size() != ids.size() || achieved.size() != ids.size())
            return ParamError(L, szName);
        for (size_t i = 0; i < ids.size(); ++i)
            m_Updates.push_back({std::move(ids[i]), progress[i], achieved[i] != 0});
        return 0;
    }
    bool Start() override
    {
        std::vector<KiteAchievementUpdate> updates(m_Updates.size());
        for (size_t i = 0; i < m_Updates.size(); ++i)
        {
            updates[i].szId = m_Updates[i].sId.c_str();
            updates[i].nProgress = m_Updates[i].nProgress;
            updates[i].bAchieved = m_Updates[i].bAchieved ? 1 : 0;
        }
        Api().AchievementsSend(g_kiteContext, updates.data(), int64_t(updates.size()), this,
                               &StatusCallback<AsyncKiteAchievementsSend>);
        return true;
    }

    struct Update
    {
        std::string sId;
        int32_t nProgress;
        bool bAchieved;
    };
    std::vector<Update> m_Updates;
};

class AsyncKiteAchievementsStoreToDisk final : public AsyncKiteAchievements
{
public:
    static void Check(lua_State*) {}
    bool Start() override
    {
        // The cache folder lies in the same user folder that EngineKiteInit gives the library as
        // its root path. A failure to create it is just logged and the request goes out anyway, so
        // what the script learns is the library's own status.
        const std::string sCache = Tamb::GetUserFolder(Tamb::CSIDL_APPDATA) + "/cache";
        struct stat st;
        if (stat(sCache.c_str(), &st) != 0 && !Tamb::CreateFolder(sCache.c_str()))
            KESH_LOG(g_LogDebug, "KITE: %s", "Can not create cache folder");
        Api().AchievementsStoreToDisk(g_kiteContext, this, &StatusCallback<AsyncKiteAchievementsStoreToDisk>);
        return true;
    }
};

class AsyncKiteAchievementsList final : public AsyncKiteAchievements
{
public:
    static void Check(lua_State*) {}
    bool Start() override
    {
        Api().AchievementsList(g_kiteContext, this, &OnList);
        return true;
    }
    // Here the op comes after the entries and their count, unlike in the status callbacks. Entries
    // are copied whatever the status is, but PushResults shows them only on success.
    static void OnList(void*, const KiteAchievementListEntry* pEntries, int32_t nCount, void* pOp, const KiteResult* r)
    {
        auto* op = static_cast<AsyncKiteAchievementsList*>(pOp);
        op->m_Entries.clear();
        for (int32_t i = 0; pEntries && i < nCount; ++i)
            op->m_Entries.push_back({CopyField(pEntries[i].szGuid, 256), CopyField(pEntries[i].szName, 256)});
        op->SetStatus(r);
        op->Done();
    }
    int PushResults(lua_State* L) override
    {
        if (!m_bSuccess)
            return PushStatus(L);
        lua_pushnil(L);
        lua_createtable(L, int(m_Entries.size()), 0);
        for (size_t i = 0; i < m_Entries.size(); ++i)
        {
            lua_createtable(L, 0, 2);
            lua_pushstring(L, m_Entries[i].first.c_str());
            lua_setfield(L, -2, "guid");
            lua_pushstring(L, m_Entries[i].second.c_str());
            lua_setfield(L, -2, "name");
            lua_rawseti(L, -2, lua_Integer(i + 1));
        }
        return 2;
    }

    std::vector<std::pair<std::string, std::string>> m_Entries;
};

class AsyncKiteAchievementsGet final : public AsyncKiteAchievements
{
public:
    static void Check(lua_State*) {}
    int ReadParams(lua_State* L) override
    {
        if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TTABLE || !LuaGetStringVector(L, 1, m_Ids))
            return ParamError(L, "Kesh::AsyncKiteAchievementsGet::ReadParams");
        return 0;
    }
    bool Start() override
    {
        std::vector<const char*> ids(m_Ids.size());
        for (size_t i = 0; i < m_Ids.size(); ++i)
            ids[i] = m_Ids[i].c_str();
        Api().AchievementsGet(g_kiteContext, ids.data(), uint32_t(ids.size()), this, &OnGet);
        return true;
    }
    // Turns each record into an Entry that owns its texts and pictures. a.bSuccess belongs to the
    // single achievement and goes to its "success" key; r is the status of the whole request and
    // decides whether the script gets the list at all.
    static void OnGet(void*, const KiteAchievement* pRecords, int32_t nCount, void* pOp, const KiteResult* r)
    {
        auto* op = static_cast<AsyncKiteAchievementsGet*>(pOp);
        op->m_Entries.clear();
        for (int32_t i = 0; pRecords && i < nCount; ++i)
        {
            const KiteAchievement& a = pRecords[i];
            Entry e;
            e.bSuccess = a.bSuccess != 0;
            e.sGuid = CopyField(a.szGuid, 256);
            e.sName = CopyField(a.szName, 256);
            // A count without any array to count has nothing to copy.
            const uint32_t uTexts = a.pLanguages || a.pTitles || a.pDescriptions ? a.uTexts : 0;
            // The three lists get the same length, so index j stays matched across them. With
            // uTexts 2 and no titles array, titles becomes two empty texts rather than a shorter
            // list.
            e.languages.resize(uTexts);
            e.titles.resize(uTexts);
            e.descriptions.resize(uTexts);
            for (uint32_t j = 0; j < uTexts; ++j)
            {
                e.languages[j] = a.pLanguages ? Copy(a.pLanguages[j]) : std::string();
                e.titles[j] = a.pTitles ? Copy(a.pTitles[j]) : std::string();
                e.descriptions[j] = a.pDescriptions ? Copy(a.pDescriptions[j]) : std::string();
            }
            e.bHidden = a.bHidden != 0;
            // The length is used only with a picture pointer; without one the string stays empty
            // and the script finds an empty text under "image", not nil.
            if (a.pImage)
                e.image.assign(reinterpret_cast<const char*>(a.pImage), size_t(a.uImageLength));
            if (a.pHiddenImage)
                e.hiddenImage.assign(reinterpret_cast<const char*>(a.pHiddenImage), size_t(a.uHiddenImageLength));
            e.bAchieved = a.bAchieved != 0;
            e.nProgress = a.nProgress;
            e.sDateAchieved = CopyField(a.szDateAchieved, 256);
            e.sDateUpdated = CopyField(a.szDateUpdated, 256);
            op->m_Entries.push_back(std::move(e));
        }
        op->SetStatus(r);
        op->Done();
    }
    // Expects the table to extend on top of the stack and leaves it there: the new list sits above
    // it, which puts that table at -2 when lua_setfield pops the list.
    static void PushTexts(lua_State* L, const std::vector<std::string>& v, const char* szKey)
    {
        lua_createtable(L, int(v.size()), 0);
        for (size_t i = 0; i < v.size(); ++i)
        {
            lua_pushstring(L, v[i].c_str());
            lua_rawseti(L, -2, lua_Integer(i + 1));
        }
        lua_setfield(L, -2, szKey);
    }
    int PushResults(lua_State* L) override
    {
        if (!m_bSuccess)
            return PushStatus(L);
        lua_pushnil(L);
        lua_createtable(L, int(m_Entries.size()), 0);
        for (size_t i = 0; i < m_Entries.size(); ++i)
        {
            const Entry& e = m_Entries[i];
            lua_createtable(L, 0, 13);
            lua_pushboolean(L, e.bSuccess);
            lua_setfield(L, -2, "success");
            lua_pushstring(L, e.sGuid.c_str());
            lua_setfield(L, -2, "guid");
            lua_pushstring(L, e.sName.c_str());
            lua_setfield(L, -2, "name");
            PushTexts(L, e.languages, "languages");
            PushTexts(L, e.titles, "titles");
            PushTexts(L, e.descriptions, "descriptions");
            lua_pushboolean(L, e.bHidden);
            lua_setfield(L, -2, "hidden");
            lua_pushboolean(L, e.bAchieved);
            lua_setfield(L, -2, "achieved");
            lua_pushnumber(L, lua_Number(e.nProgress));
            lua_setfield(L, -2, "progress");
            lua_pushstring(L, e.sDateAchieved.c_str());
            lua_setfield(L, -2, "date_achieved");
            lua_pushstring(L, e.sDateUpdated.c_str());
            lua_setfield(L, -2, "date_updated");
            // Pictures are binary: every byte goes, zeros included.
            lua_pushlstring(L, e.image.data(), e.image.size());
            lua_setfield(L, -2, "image");
            lua_pushlstring(L, e.hiddenImage.data(), e.hiddenImage.size());
            lua_setfield(L, -2, "image_hidden");
            lua_rawseti(L, -2, lua_Integer(i + 1));
        }
        return 2;
    }

    struct Entry
    {
        bool bSuccess = false;
        std::string sGuid, sName;
        std::vector<std::string> languages, titles, descriptions;
        bool bHidden = false;
        std::string image, hiddenImage;
        bool bAchieved = false;
        int32_t nProgress = 0;
        std::string sDateAchieved, sDateUpdated;
    };
    std::vector<std::string> m_Ids;
    std::vector<Entry> m_Entries;
};

class AsyncKiteFileStorageList final : public AsyncKiteOp
{
public:
    static void Check(lua_State*) {}
    bool Start() override
    {
        Api().FileStorageList(g_kiteContext, this, &OnList);
        return true;
    }
    static void OnList(void*, void* pOp, const KiteFileInfo* pFiles, int32_t nCount)
    {
        auto* op = static_cast<AsyncKiteFileStorageList*>(pOp);
        for (int32_t i = 0; pFiles && i < nCount; ++i)
            op->m_Files.push_back(
                {CopyOpt(pFiles[i].szPath), pFiles[i].uSize, CopyOpt(pFiles[i].szModified), CopyOpt(pFiles[i].szEtag)});
        op->Done();
    }
    int PushResults(lua_State* L) override
    {
        lua_createtable(L, int(m_Files.size()), 0);
        for (size_t i = 0; i < m_Files.size(); ++i)
        {
            const File& f = m_Files[i];
            lua_createtable(L, 0, 4);
            auto opt = [&](const std::optional<std::string>& s, const char* szKey) {
                if (!s)
                    return;
                lua_pushstring(L, s->c_str());
                lua_setfield(L, -2, szKey);
            };
            opt(f.sPath, "path");
            char szSize[32];
            // The size goes out as decimal text, since a Lua number cannot hold every unsigned
            // 64-bit value exactly. The largest, 18446744073709551615, has 20 digits and fits the
            // 32 bytes with its zero.
            snprintf(szSize, sizeof szSize, "%" PRIu64, f.uSize);
            lua_pushstring(L, szSize);
            lua_setfield(L, -2, "size");
            opt(f.sModified, "modified");
            opt(f.sEtag, "etag");
            lua_rawseti(L, -2, lua_Integer(i + 1));
        }
        m_Files.clear();
        return 1;
    }

    struct File
    {
        std::optional<std::string> sPath;
        uint64_t uSize;
        std::optional<std::string> sModified, sEtag;
    };
    std::vector<File> m_Files;
};

// Read, save and delete: always three results.
template <int kTexts>
class AsyncKiteFileOp : public AsyncKiteStatusOp
{
public:
    static void Check(lua_State*) {}
    static void OnFile(void*, void* pOp, const KiteFileResult* r)
    {
        auto* op = static_cast<AsyncKiteFileOp*>(pOp);
        op->SetStatus(r ? &r->result : nullptr);
        op->m_sReturned = r ? Copy(r->szReturned) : std::string();
        op->Done();
    }
    // Pushes three results in every case, unlike PushStatus, which leaves out an empty message.
    // The returned text is thus always the third: a failure without a message gives true, an empty
    // text and then the returned text.
    int PushResults(lua_State* L) override
    {
        if (m_bSuccess)
            lua_pushnil(L);
        else
            lua_pushboolean(L, 1);
        lua_pushstring(L, m_sMessage.c_str());
        lua_pushstring(L, m_sReturned.c_str());
        return 3;
    }

    std::vector<std::string> m_Texts;
    std::string m_sReturned;
};

// The base class does not use its number; the count that is enforced is the one given to
// ReadTexts, so the two have to be changed together. Start relies on both texts being there.
class AsyncKiteFileStorageRead final : public AsyncKiteFileOp<2>
{
public:
    int ReadParams(lua_State* L) override { return ReadTexts(L, 2, m_Texts, "Kesh::AsyncKiteFileStorageRead::ReadParams"); }
    bool Start() override
    {
        Api().FileStorageRead(g_kiteContext, m_Texts[0].c_str(), m_Texts[1].c_str(), this, &OnFile);
        return true;
    }
};

class AsyncKiteFileStorageSave final : public AsyncKiteFileOp<2>
{
public:
    int ReadParams(lua_State* L) override { return ReadTexts(L, 2, m_Texts, "Kesh::AsyncKiteFileStorageSave::ReadParams"); }
    bool Start() override
    {
        Api().FileStorageSave(g_kiteContext, m_Texts[0].c_str(), m_Texts[1].c_str(), this, &OnFile);
        return true;
    }
};

// Takes one text, yet answers with the same three results as read and save, so scripts can handle
// the three alike.
class AsyncKiteFileStorageDelete final : public AsyncKiteFileOp<1>
{
public:
    int ReadParams(lua_State* L) override { return ReadTexts(L, 1, m_Texts, "Kesh::AsyncKiteFileStorageDelete::ReadParams"); }
    bool Start() override
    {
        Api().FileStorageDelete(g_kiteContext, m_Texts[0].c_str(), this, &OnFile);
        return true;
    }
};

namespace {

// As the shared entry, but a started run needs the library: without it the answer is
// "not available" at once.
template <class Op>
int KiteEntry(lua_State* L)
{
    // The mode is taken before any parameter is read, since ReadParams counts and indexes the
    // stack from 1.
    const bool bSync = AsyncTakeMode(L);
    AsyncLuaOp* pOp = new Op;
    if (!pOp)
        return luaL_error(L, "not enough memory");
    if (!bSync && !GetKiteApi())
    {
        const int nTop = lua_gettop(L);
        // Parameters are read even without a library, so a wrong call gets its parameter error and
        // not "not available". ReadParams has left its answer on the stack, and returning 1 hands
        // it over.
        if (pOp->ReadParams(L))
        {
            pOp->Release();
            return 1;
        }
        // Removes whatever ReadParams may have left on the stack before the answer is pushed.
        lua_settop(L, nTop);
        // Both early ways out give the op back through Release; on the normal way it goes to
        // RunAsyncEntry and is not touched here again.
        pOp->Release();
        lua_pushliteral(L, "not available");
        return 1;
    }
    return RunAsyncEntry(L, pOp, bSync);
}

} // namespace

// A new operation needs its op class, an entry here and a row in s_Async, where
// RegisterKiteLuaFunctions ties the entry to the name that scripts call.
int l_AsyncKiteLogin(lua_State* L) { return KiteEntry<AsyncKiteLogin>(L); }
int l_AsyncKiteInvalidateLoginToken(lua_State* L) { return KiteEntry<AsyncKiteInvalidateLoginToken>(L); }
int l_AsyncKiteAccountCreate(lua_State* L) { return KiteEntry<AsyncKiteAccountCreate>(L); }
int l_AsyncKiteLoginWithAuthToken(lua_State* L) { return KiteEntry<AsyncKiteLoginWithAuthToken>(L); }
int l_AsyncKiteAccountLoginSteamTicket(lua_State* L) { return KiteEntry<AsyncKiteAccountLoginSteamTicket>(L); }
int l_AsyncKiteAccountConnectAccountSteam(lua_State* L) { return KiteEntry<AsyncKiteAccountConnectAccountSteam>(L); }
int l_AsyncKiteAccountDisconnectAccountSteam(lua_State* L) { return KiteEntry<AsyncKiteAccountDisconnectAccountSteam>(L); }
int l_AsyncKiteFeedRequest(lua_State* L) { return KiteEntry<AsyncKiteFeedRequest>(L); }
int l_AsyncKiteAccountGetDetails(lua_State* L) { return KiteEntry<AsyncKiteAccountGetDetails>(L); }
int l_AsyncKiteFetchLegalDocument(lua_State* L) { return KiteEntry<AsyncKiteFetchLegalDocument>(L); }
int l_AsyncKiteNewsletterSubscribe(lua_State* L) { return KiteEntry<AsyncKiteNewsletterSubscribe>(L); }
int l_AsyncKiteAchievementsSend(lua_State* L) { return KiteEntry<AsyncKiteAchievementsSend>(L); }
int l_AsyncKiteAchievementsStoreToDisk(lua_State* L) { return KiteEntry<AsyncKiteAchievementsStoreToDisk>(L); }
int l_AsyncKiteAchievementsList(lua_State* L) { return KiteEntry<AsyncKiteAchievementsList>(L); }
int l_AsyncKiteAchievementsGet(lua_State* L) { return KiteEntry<AsyncKiteAchievementsGet>(L); }
int l_AsyncKiteFileStorageList(lua_State* L) { return KiteEntry<AsyncKiteFileStorageList>(L); }
int l_AsyncKiteFileStorageRead(lua_State* L) { return KiteEntry<AsyncKiteFileStorageRead>(L); }
int l_AsyncKiteFileStorageSave(lua_State* L) { return KiteEntry<AsyncKiteFileStorageSave>(L); }
int l_AsyncKiteFileStorageDelete(lua_State* L) { return KiteEntry<AsyncKiteFileStorageDelete>(L); }

} // namespace Kesh
