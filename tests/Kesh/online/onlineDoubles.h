// In-process doubles of the platform client and the publisher library, installed before the
// binding starts. Both record what they were asked and answer from the state a test gives
// them; completions wait until the binding runs the double's callbacks.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/online/plKite.h"
#include "platform/online/plOnlineClient.h"

namespace kesh_test {

// Registrations sit in callbacks and results, and deliveries wait in m_Pending as closures. A
// closure looks its receiver up when it runs, not when it is queued, so a callback object
// registered after the post is still reached, and a call result withdrawn in time is not
// delivered.
class FakeOnlineClient final : public Plat::IOnlineClient
{
public:
    // ---- state a test sets ----
    bool bAnswers = true;
    // HasPart answers false for the parts listed here, so the empty default offers them all.
    std::set<Plat::OnlinePart> missing;
    uint32_t uAppId = 480;
    // The uint64_t casts are needed, since shifting a plain int by 56 or 52 is undefined. The sum
    // is 76561193741841642, which a double cannot hold exactly (doubles are 16 apart at this
    // size), so an id that loses its low bits on the way through a script number shows up in a
    // comparison.
    uint64_t uSteamId = (uint64_t(1) << 56) | (uint64_t(1) << 52) | 76543210u;
    bool bLoggedOn = true;
    std::string sPersona = "Tester", sLanguage = "german";
    struct Friend
    {
        uint64_t uId;
        std::string sName;
        int nFlags;
    };
    std::vector<Friend> friends;
    std::map<std::string, std::string> files;
    // Zero counts as set and stages an empty read; the negative default switches the override off.
    int32_t nShortRead = -1;              // >= 0: FileRead returns this many bytes
    std::map<std::string, bool> achievements; // name -> achieved
    std::set<std::string> refused;         // SetAchievement refuses these
    bool bStoreOk = true;
    // The explicit length keeps the embedded null: 4 + 1 + 6 = 11 bytes. Built from the bare
    // literal, the string would end after "AUTH", and code that treats a ticket as text would go
    // unnoticed.
    std::string sAuthTicket = std::string("AUTH\0TICKET", 11);
    std::string sAppTicket = std::string("APP\0TICKET", 10);
    bool bAppTicketOk = true;
    std::string sVoice;            // captured bytes waiting to be read
    uint32_t uVoiceRate = 24000;
    bool bRecording = false;
    bool bShowText = true;
    std::string sEnteredText;
    int32_t nCreateLobbyResult = 1;
    uint64_t uCreatedLobby = 109775241058296938ull;
    uint32_t uJoinResponse = 1;
    int32_t nCreateItemResult = 1;
    int32_t nSubmitResult = 1;
    Plat::UGCDetails details{};
    // PostResult reads this when a result is queued, so set it before the result is posted;
    // changing it later leaves results already queued as they were.
    bool bIOFailure = false;
    std::vector<uint64_t> subscribed;
    std::map<uint64_t, std::string> installed;

    // ---- what it saw ----
    std::vector<std::string> log;
    std::vector<std::string> lastTags;
    std::map<std::string, std::string> lobbyData;
    // Stays -1 until a lobby type is stored, which tells "never set" from a type of 0.
    int nLobbyType = -1;
    std::string sLastStoreFlag;
    // Pairs of object and callback id. Several objects may share an id, and Post calls the
    // matching ones in the order they stand here.
    std::vector<std::pair<Plat::OnlineCallbackBase*, int>> callbacks;
    // One receiver for each call handle: registering a handle again replaces the earlier receiver,
    // and delivery removes the entry.
    std::map<Plat::SteamCall, Plat::OnlineCallbackBase*> results;

    // Delivers a callback structure to every callback of the id at the next RunCallbacks.
    template <class T>
    void Post(int nId, const T& data)
    {
        // The structure is captured by value because the caller's copy may be a local that is gone
        // by the time the closure runs. T therefore has to be copyable, and pointers inside it
        // must stay valid until delivery.
        m_Pending.push_back([this, nId, data] {
            // Walks a copy of the list, since a callback may register or unregister objects while
            // it runs and that would invalidate iterators into the member. An object removed
            // during the walk is still in the copy, so it has to stay alive until the walk ends.
            for (auto [pCb, id] : std::vector<std::pair<Plat::OnlineCallbackBase*, int>>(callbacks))
                if (id == nId)
                    pCb->Run(&data, false, 0);
        });
    }
    // Queues the completion of one asynchronous call. Unlike Post it reaches at most one receiver,
    // the one registered for hCall, and reaches it once.
    template <class T>
    void PostResult(Plat::SteamCall hCall, const T& data)
    {
        // Taken now rather than at delivery, so a test can queue one failing result, reset the
        // flag and queue a good one after it.
        const bool bIO = bIOFailure;
        m_Pending.push_back([this, hCall, data, bIO] {
            auto it = results.find(hCall);
            // The handle was never registered, or was unregistered or delivered already: the
            // result is dropped without a trace.
            if (it == results.end())
                return;
            // The pointer is copied out first because the erase below invalidates the iterator.
            Plat::OnlineCallbackBase* pCb = it->second;
            // Erased before Run, so the receiver may start and register its next call from inside
            // the callback without that new entry being lost.
            results.erase(it);
            pCb->Run(&data, bIO, hCall);
        });
    }
    // Counts queued deliveries, including those that will find no receiver.
    size_t PendingCount() const { return m_Pending.size(); }

    bool Init() override;
    void Shutdown() override { log.push_back("shutdown client"); }
    bool HasPart(Plat::OnlinePart part) override { return !missing.count(part); }
    void RunCallbacks() override;
    void RegisterCallback(Plat::OnlineCallbackBase* pCb, int nId) override;
    void UnregisterCallback(Plat::OnlineCallbackBase* pCb) override;
    void RegisterCallResult(Plat::OnlineCallbackBase* pCb, Plat::SteamCall hCall) override { results[hCall] = pCb; }
    // The handle alone decides what is removed; the object passed in is not compared with the
    // registered one.
    void UnregisterCallResult(Plat::OnlineCallbackBase*, Plat::SteamCall hCall) override { results.erase(hCall); }

    bool BLoggedOn() override { return bLoggedOn; }
    uint64_t GetSteamID() override { return uSteamId; }
    uint32_t GetAuthSessionTicket(void* pTicket, int32_t nSize, uint32_t* pLength) override;
    Plat::SteamCall RequestEncryptedAppTicket(const void* pData, int32_t nLength) override;
    bool GetEncryptedAppTicket(void* pTicket, int32_t nSize, uint32_t* pLength) override;
    void StartVoiceRecording() override { bRecording = true; }
    void StopVoiceRecording() override { bRecording = false; }
    int32_t GetAvailableVoice(uint32_t* pCompressed) override;
    // A null buffer drops everything waiting (logged "voice dropped").
    int32_t GetVoice(void* pDest, uint32_t uSize, uint32_t* pWritten) override;
    uint32_t GetVoiceOptimalSampleRate() override { return uVoiceRate; }
    // Takes its input as 16-bit PCM already: copies it.
    int32_t DecompressVoice(const void* pCompressed, uint32_t uSize, void* pDest, uint32_t uDestSize,
                            uint32_t* pWritten, uint32_t uSampleRate) override;

    // The pointer leads into sPersona itself, so it holds only until a test changes that string.
    // GetCurrentGameLanguage works the same way with sLanguage.
    const char* GetPersonaName() override { return sPersona.c_str(); }
    void ActivateGameOverlayToWebPage(const char* szUrl) override { log.push_back(std::string("web ") + szUrl); }
    void ActivateGameOverlayToStore(uint32_t uAppId, int nFlag) override
    {
        log.push_back("store " + std::to_string(uAppId) + " " + std::to_string(nFlag));
    }
    void ActivateGameOverlayInviteDialog(uint64_t uLobbyId) override { log.push_back("invite " + std::to_string(uLobbyId)); }
    void SetPlayedWith(uint64_t uUserId) override { log.push_back("played " + std::to_string(uUserId)); }
    int GetFriendCount(int nFlags) override;
    uint64_t GetFriendByIndex(int nIndex, int nFlags) override;
    const char* GetFriendPersonaName(uint64_t uId) override;

    uint32_t GetAppID() override { return uAppId; }
    bool IsOverlayEnabled() override { return true; }
    bool ShowGamepadTextInput(int nInputMode, int nLineMode, const char* szDescription, uint32_t uMaxChars,
                              const char* szExisting) override;
    // The count leaves out the terminating null: "abc" gives 3.
    uint32_t GetEnteredGamepadTextLength() override { return uint32_t(sEnteredText.size()); }
    bool GetEnteredGamepadTextInput(char* pText, uint32_t uSize) override;

    void SetLobbyType(uint64_t, int nType) override { nLobbyType = nType; }
    // Looks only at the user: id 0 is refused, which gives a test its failing invitation. The
    // lobby id is ignored and nothing is logged.
    bool InviteUserToLobby(uint64_t, uint64_t uUserId) override { return uUserId != 0; }
    void LeaveLobby(uint64_t uLobbyId) override { log.push_back("leave " + std::to_string(uLobbyId)); }
    bool SetLobbyData(uint64_t, const char* szKey, const char* szValue) override;
    const char* GetLobbyData(uint64_t, const char* szKey) override;
    Plat::SteamCall CreateLobby(int nType, int nMaxMembers) override;
    Plat::SteamCall JoinLobby(uint64_t uLobbyId) override;

    bool RequestCurrentStats() override;
    bool GetAchievement(const char* szName, bool* pAchieved) override;
    bool SetAchievement(const char* szName) override;
    bool StoreStats() override;

    const char* GetCurrentGameLanguage() override { return sLanguage.c_str(); }

    // Names match exactly, case included, as keys of the map.
    bool FileExists(const char* szName) override { return files.count(szName) != 0; }
    int32_t GetFileSize(const char* szName) override;
    int32_t FileRead(const char* szName, void* pData, int32_t nSize) override;
    bool FileWrite(const char* szName, const void* pData, int32_t nSize) override;
    int32_t GetFileCount() override { return int32_t(files.size()); }
    const char* GetFileNameAndSize(int nIndex, int32_t* pSize) override;

    uint32_t GetNumSubscribedItems() override { return uint32_t(subscribed.size()); }
    uint32_t GetSubscribedItems(uint64_t* pIds, uint32_t uMax) override;
    bool GetItemInstallInfo(uint64_t uItemId, uint64_t* pSize, char* pFolder, uint32_t uFolderSize,
                            uint32_t* pTimeStamp) override;
    Plat::SteamCall CreateItem(uint32_t uAppId, int nFileType) override;
    uint64_t StartItemUpdate(uint32_t uAppId, uint64_t uItemId) override;
    bool SetItemTitle(uint64_t, const char* sz) override { return Note("title", sz); }
    bool SetItemDescription(uint64_t, const char* sz) override { return Note("description", sz); }
    // The temporary string lives until the full expression ends, so the pointer stays valid while
    // Note copies it.
    bool SetItemVisibility(uint64_t, int n) override { return Note("visibility", std::to_string(n).c_str()); }
    bool SetItemTags(uint64_t, const std::vector<std::string>& tags) override;
    bool SetItemContent(uint64_t, const char* sz) override { return Note("content", sz); }
    bool SetItemPreview(uint64_t, const char* sz) override { return Note("preview", sz); }
    Plat::SteamCall SubmitItemUpdate(uint64_t hUpdate, const char* szChangeNote) override;
    uint64_t CreateQueryUGCDetailsRequest(const uint64_t* pIds, uint32_t uCount) override;
    Plat::SteamCall SendQueryUGCRequest(uint64_t hQuery) override;
    bool GetQueryUGCResult(uint64_t hQuery, uint32_t uIndex, Plat::UGCDetails* pDetails) override;

private:
    // Shared by the item setters: logs the field and its value in one entry, so SetItemVisibility
    // with 2 adds "visibility 2". It returns true for the setters to pass on, hence none of those
    // using it can be made to fail. The value must not be null, as it is appended to a
    // std::string.
    bool Note(const char* szWhat, const char* sz)
    {
        log.push_back(std::string(szWhat) + " " + sz);
        return true;
    }
    Plat::SteamCall m_hNext = 1000;
    // Filled at the back by Post and PostResult; a closure captures this double's address, so the
    // queue must not outlive it or move to another one.
    std::vector<std::function<void()>> m_Pending;
    std::string m_sFileName;
    std::string m_sFriendName;
};

// The publisher library's double: one at a time (its table's functions reach it through a
// global). Files live in a temporary folder of its own.
class FakeKite
{
public:
    FakeKite();
    ~FakeKite();
    // Copying is barred because the table's functions know a single instance, and a copy would
    // name the same temporary folder.
    FakeKite(const FakeKite&) = delete;
    FakeKite& operator=(const FakeKite&) = delete;

    // Static, as the table holds plain functions without an object; a FakeKite must exist by the
    // time they are called.
    static const Plat::KiteApi& Table();

    // ---- state a test sets ----
    std::map<std::string, std::string> accounts; // e-mail -> password
    std::string sToken;                            // written by TokenRetrieveCurrent
    std::string sGuid = "guid-0001";
    bool bGuidOk = true;
    // Overrides the status callbacks' record when set (null message allowed).
    bool bForceStatus = false;
    uint8_t uForcedSuccess = 0;
    const char* szForcedMessage = nullptr;
    // The feed: items of fields (key, kind, text or number).
    struct FeedField
    {
        std::string sKey;
        int32_t nKind;
        // Only the pointer is stored, so copying a field copies no text.
        const char* szText; // kept by the test
        double dNumber;
    };
    std::vector<std::vector<FeedField>> feed;
    Plat::KiteAccountDetails details{};
    bool bDetailsOk = true;
    const char* szDoc1 = "terms";
    const char* szDoc2 = "privacy";
    std::vector<Plat::KiteAchievementListEntry> listed;
    std::vector<Plat::KiteAchievement> achievementRecords;
    std::vector<Plat::KiteFileInfo> fileInfos;  // when empty, the folder's files
    bool bFileReadFails = false;
    // An arbitrary value that is not the address of an object: good for comparing, never for
    // dereferencing.
    void* pContext = reinterpret_cast<void*>(0x4b495445);

    // ---- what it saw ----
    std::vector<std::string> calls;
    std::vector<std::vector<std::string>> batches; // per telemetry send: "name|k=v|..."
    std::vector<Plat::KiteAchievementUpdate> lastUpdates;
    std::vector<std::string> lastUpdateIds;
    std::vector<std::string> lastGetIds;
    Plat::KiteAccountCreateParams lastCreate{};
    Plat::KiteInitParams lastInit{};
    std::string sRoot;
    bool bFileIOStandard = false;
    std::string sFolder; // the temporary folder
    // Separate from the client's queue, so running the callbacks of one double does not deliver
    // those of the other.
    std::vector<std::function<void()>> pending;
    // Pointed at the client's log, it gathers both shutdowns in one list, where their order can be
    // checked. The list is borrowed and must outlive its use here.
    std::vector<std::string>* pShutdownLog = nullptr; // "shutdown kite" goes here too

    // Strings kept alive for callbacks.
    std::vector<std::string> keep;
};

} // namespace kesh_test
