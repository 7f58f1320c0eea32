/*
 * Keeps one process-wide choice of online client: a pointer that is null until a client is
 * installed, and a built-in client that stands behind it. Each lookup tests the pointer again, so
 * an installed client is seen from the next lookup on, while a reference taken earlier still leads
 * to the former one. The built-in client holds no state; it refuses the start, drops registrations
 * and answers with false, zero, empty text or a "no data" code. Switching clients neither starts
 * nor shuts down either of them, and callback registrations are not carried over.
 */
#include "platform/online/plOnlineClient.h"

namespace Plat {

namespace {

// No platform client runs on Linux: the start fails, so the engine makes none of the other
// calls; they still answer "nothing" should one come.
class NoOnlineClient final : public IOnlineClient
{
public:
    bool Init() override { return false; }
    void Shutdown() override {}
    bool HasPart(OnlinePart) override { return false; }
    void RunCallbacks() override {}
    // Registrations are dropped, not stored. As RunCallbacks delivers nothing, Run is never
    // invoked from here and unregistering has nothing to remove.
    void RegisterCallback(OnlineCallbackBase*, int) override {}
    void UnregisterCallback(OnlineCallbackBase*) override {}
    void RegisterCallResult(OnlineCallbackBase*, SteamCall) override {}
    void UnregisterCallResult(OnlineCallbackBase*, SteamCall) override {}

    bool BLoggedOn() override { return false; }
    uint64_t GetSteamID() override { return 0; }
    uint32_t GetAuthSessionTicket(void*, int32_t, uint32_t* pLength) override
    {
        // The length is cleared although the call fails, so a caller that looks only at the length
        // sees zero bytes. The ticket buffer stays untouched.
        if (pLength)
            *pLength = 0;
        return 0;
    }
    // 0 is the "no call" handle, so there is no call result to wait for.
    SteamCall RequestEncryptedAppTicket(const void*, int32_t) override { return 0; }
    bool GetEncryptedAppTicket(void*, int32_t, uint32_t* pLength) override
    {
        if (pLength)
            *pLength = 0;
        return false;
    }
    void StartVoiceRecording() override {}
    void StopVoiceRecording() override {}
    int32_t GetAvailableVoice(uint32_t* pCompressed) override
    {
        if (pCompressed)
            *pCompressed = 0;
        return OnlineVoiceNoData;
    }
    int32_t GetVoice(void*, uint32_t, uint32_t* pWritten) override
    {
        if (pWritten)
            *pWritten = 0;
        return OnlineVoiceNoData;
    }
    uint32_t GetVoiceOptimalSampleRate() override { return 0; }
    // Differs from the capture calls: the caller does have data, but nothing here can decode it.
    // With *pWritten at 0 it cannot be mistaken for a request for a bigger buffer.
    int32_t DecompressVoice(const void*, uint32_t, void*, uint32_t, uint32_t* pWritten, uint32_t) override
    {
        if (pWritten)
            *pWritten = 0;
        return OnlineVoiceNotInitialized;
    }

    // Text answers are empty literals, not null: they can be read without a null test and stay
    // valid for the whole run.
    const char* GetPersonaName() override { return ""; }
    void ActivateGameOverlayToWebPage(const char*) override {}
    void ActivateGameOverlayToStore(uint32_t, int) override {}
    void ActivateGameOverlayInviteDialog(uint64_t) override {}
    void SetPlayedWith(uint64_t) override {}
    int GetFriendCount(int) override { return 0; }
    uint64_t GetFriendByIndex(int, int) override { return 0; }
    const char* GetFriendPersonaName(uint64_t) override { return ""; }

    uint32_t GetAppID() override { return 0; }
    bool IsOverlayEnabled() override { return false; }
    bool ShowGamepadTextInput(int, int, const char*, uint32_t, const char*) override { return false; }
    uint32_t GetEnteredGamepadTextLength() override { return 0; }
    bool GetEnteredGamepadTextInput(char* pText, uint32_t uSize) override
    {
        // Leaves a terminated empty text, provided the buffer has room for at least the
        // terminator; with uSize 0 nothing is written.
        if (pText && uSize)
            pText[0] = 0;
        return false;
    }

    void SetLobbyType(uint64_t, int) override {}
    bool InviteUserToLobby(uint64_t, uint64_t) override { return false; }
    void LeaveLobby(uint64_t) override {}
    bool SetLobbyData(uint64_t, const char*, const char*) override { return false; }
    const char* GetLobbyData(uint64_t, const char*) override { return ""; }
    SteamCall CreateLobby(int, int) override { return 0; }
    SteamCall JoinLobby(uint64_t) override { return 0; }

    bool RequestCurrentStats() override { return false; }
    bool GetAchievement(const char*, bool* pAchieved) override
    {
        if (pAchieved)
            *pAchieved = false;
        return false;
    }
    bool SetAchievement(const char*) override { return false; }
    bool StoreStats() override { return false; }

    // The one answer with content: a usable language name, whatever the system's locale is.
    const char* GetCurrentGameLanguage() override { return "english"; }

    bool FileExists(const char*) override { return false; }
    int32_t GetFileSize(const char*) override { return 0; }
    int32_t FileRead(const char*, void*, int32_t) override { return 0; }
    bool FileWrite(const char*, const void*, int32_t) override { return false; }
    int32_t GetFileCount() override { return 0; }
    const char* GetFileNameAndSize(int, int32_t* pSize) override
    {
        if (pSize)
            *pSize = 0;
        return "";
    }

    uint32_t GetNumSubscribedItems() override { return 0; }
    uint32_t GetSubscribedItems(uint64_t*, uint32_t) override { return 0; }
    // The output arguments are not written, so they mean something only after a true return.
    bool GetItemInstallInfo(uint64_t, uint64_t*, char*, uint32_t, uint32_t*) override { return false; }
    SteamCall CreateItem(uint32_t, int) override { return 0; }
    // The 0 handle leads nowhere: the setters below ignore it and return false, and submitting it
    // gives no call.
    uint64_t StartItemUpdate(uint32_t, uint64_t) override { return 0; }
    bool SetItemTitle(uint64_t, const char*) override { return false; }
    bool SetItemDescription(uint64_t, const char*) override { return false; }
    bool SetItemVisibility(uint64_t, int) override { return false; }
    bool SetItemTags(uint64_t, const std::vector<std::string>&) override { return false; }
    bool SetItemContent(uint64_t, const char*) override { return false; }
    bool SetItemPreview(uint64_t, const char*) override { return false; }
    SteamCall SubmitItemUpdate(uint64_t, const char*) override { return 0; }
    uint64_t CreateQueryUGCDetailsRequest(const uint64_t*, uint32_t) override { return 0; }
    SteamCall SendQueryUGCRequest(uint64_t) override { return 0; }
    bool GetQueryUGCResult(uint64_t, uint32_t, UGCDetails*) override { return false; }
};

NoOnlineClient s_NoClient;
// Not owned: the interface's destructor is protected, so nothing can delete through this pointer,
// and an installed client must outlive its use. There is no lock, so set it before other threads
// look it up.
IOnlineClient* s_pClient = nullptr;

} // namespace

IOnlineClient& GetOnlineClient()
{
    return s_pClient ? *s_pClient : s_NoClient;
}

void SetOnlineClient(IOnlineClient* pClient)
{
    s_pClient = pClient;
}

} // namespace Plat
