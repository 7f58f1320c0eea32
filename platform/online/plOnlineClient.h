// The game platform's client (overlay, friends, lobbies, remote files, achievements, gamepad
// text, identities, workshop items, app tickets, voice capture). Linux has no such client: the
// default one's start fails and every call answers as a machine without it; tests install an
// in-process double before start-up.
//
// The client calls back only from RunCallbacks: callbacks by their id, call results by the
// handle the issuing call returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Plat {

using SteamCall = uint64_t; // 0: no call

// The parts of the client a call needs; a client may lack some.
enum class OnlinePart : int
{
    User,
    Friends,
    Utils,
    Matchmaking,
    UserStats,
    Apps,
    RemoteStorage,
    UGC,
};

// Result codes the engine reads.
enum : int32_t
{
    OnlineResultOK = 1,
    OnlineResultFileNotFound = 9,
};

// Voice capture result codes.
enum : int32_t
{
    OnlineVoiceOK = 0,
    OnlineVoiceNotInitialized = 1,
    OnlineVoiceNoData = 3,
    OnlineVoiceBufferTooSmall = 4,
    OnlineVoiceDataCorrupted = 5,
};

// Callback ids.
enum : int
{
    OnlineCbEncryptedAppTicket = 154,
    OnlineCbOverlayActivated = 331,
    OnlineCbLobbyJoinRequested = 333,
    OnlineCbLobbyEnter = 504,
    OnlineCbLobbyCreated = 513,
    OnlineCbGamepadTextDismissed = 714,
    OnlineCbUserStatsReceived = 1101,
    OnlineCbUserStatsStored = 1102,
    OnlineCbUGCQueryCompleted = 3401,
    OnlineCbCreateItem = 3403,
    OnlineCbSubmitItemUpdate = 3404,
};

// The structures handed to callbacks.
struct UserStatsReceived { uint64_t uGameId; int32_t nResult; uint64_t uUserId; };
struct UserStatsStored { uint64_t uGameId; int32_t nResult; };
struct OverlayActivated { uint8_t bActive; };
struct GamepadTextDismissed { bool bSubmitted; uint32_t uLength; };
struct LobbyEnter { uint64_t uLobbyId; uint32_t uPermissions; bool bLocked; uint32_t uResponse; };
struct LobbyJoinRequested { uint64_t uLobbyId; uint64_t uFriendId; };
struct LobbyCreated { int32_t nResult; uint64_t uLobbyId; };
struct CreateItemResult { int32_t nResult; uint64_t uItemId; bool bNeedsLegalAgreement; };
struct SubmitItemUpdateResult { int32_t nResult; bool bNeedsLegalAgreement; uint64_t uItemId; };
struct UGCQueryCompleted { uint64_t uQuery; int32_t nResult; uint32_t uResults; };
struct EncryptedAppTicketResponse { int32_t nResult; };
struct UGCDetails { uint64_t uItemId; int32_t nResult; uint32_t uCreatorAppId; uint64_t uOwnerId; };

// The receiving end of a callback or call result.
class OnlineCallbackBase
{
public:
    // pData points at the structure of the id; bIOFailure for call results only.
    virtual void Run(const void* pData, bool bIOFailure, SteamCall hCall) = 0;

protected:
    ~OnlineCallbackBase() = default;
};

class IOnlineClient
{
public:
    // True when the client answers; only then are the other calls made.
    virtual bool Init() = 0;
    virtual void Shutdown() = 0;
    virtual bool HasPart(OnlinePart part) = 0;
    // Delivers every waiting callback and call result.
    virtual void RunCallbacks() = 0;
    virtual void RegisterCallback(OnlineCallbackBase* pCb, int nId) = 0;
    virtual void UnregisterCallback(OnlineCallbackBase* pCb) = 0;
    virtual void RegisterCallResult(OnlineCallbackBase* pCb, SteamCall hCall) = 0;
    virtual void UnregisterCallResult(OnlineCallbackBase* pCb, SteamCall hCall) = 0;

    // User
    virtual bool BLoggedOn() = 0;
    virtual uint64_t GetSteamID() = 0;
    // Writes at most nSize bytes; 0 when no ticket was made.
    virtual uint32_t GetAuthSessionTicket(void* pTicket, int32_t nSize, uint32_t* pLength) = 0;
    virtual SteamCall RequestEncryptedAppTicket(const void* pData, int32_t nLength) = 0;
    virtual bool GetEncryptedAppTicket(void* pTicket, int32_t nSize, uint32_t* pLength) = 0;
    // Voice capture: compressed bytes only. GetVoice writes at most uSize bytes; a null buffer
    // throws the waiting voice away.
    virtual void StartVoiceRecording() = 0;
    virtual void StopVoiceRecording() = 0;
    virtual int32_t GetAvailableVoice(uint32_t* pCompressed) = 0;
    virtual int32_t GetVoice(void* pDest, uint32_t uSize, uint32_t* pWritten) = 0;
    virtual uint32_t GetVoiceOptimalSampleRate() = 0;
    // Voice playback: received compressed bytes as 16-bit mono PCM at the rate. OK with the
    // bytes written; BufferTooSmall with the size needed in *pWritten.
    virtual int32_t DecompressVoice(const void* pCompressed, uint32_t uSize, void* pDest, uint32_t uDestSize,
                                    uint32_t* pWritten, uint32_t uSampleRate) = 0;

    // Friends
    virtual const char* GetPersonaName() = 0;
    virtual void ActivateGameOverlayToWebPage(const char* szUrl) = 0;
    virtual void ActivateGameOverlayToStore(uint32_t uAppId, int nFlag) = 0;
    virtual void ActivateGameOverlayInviteDialog(uint64_t uLobbyId) = 0;
    virtual void SetPlayedWith(uint64_t uUserId) = 0;
    virtual int GetFriendCount(int nFlags) = 0;
    virtual uint64_t GetFriendByIndex(int nIndex, int nFlags) = 0;
    virtual const char* GetFriendPersonaName(uint64_t uId) = 0;

    // Utils
    virtual uint32_t GetAppID() = 0;
    virtual bool IsOverlayEnabled() = 0;
    virtual bool ShowGamepadTextInput(int nInputMode, int nLineMode, const char* szDescription, uint32_t uMaxChars,
                                      const char* szExisting) = 0;
    virtual uint32_t GetEnteredGamepadTextLength() = 0;
    virtual bool GetEnteredGamepadTextInput(char* pText, uint32_t uSize) = 0;

    // Matchmaking
    virtual void SetLobbyType(uint64_t uLobbyId, int nType) = 0;
    virtual bool InviteUserToLobby(uint64_t uLobbyId, uint64_t uUserId) = 0;
    virtual void LeaveLobby(uint64_t uLobbyId) = 0;
    virtual bool SetLobbyData(uint64_t uLobbyId, const char* szKey, const char* szValue) = 0;
    virtual const char* GetLobbyData(uint64_t uLobbyId, const char* szKey) = 0;
    virtual SteamCall CreateLobby(int nType, int nMaxMembers) = 0;
    virtual SteamCall JoinLobby(uint64_t uLobbyId) = 0;

    // UserStats
    virtual bool RequestCurrentStats() = 0;
    virtual bool GetAchievement(const char* szName, bool* pAchieved) = 0;
    virtual bool SetAchievement(const char* szName) = 0;
    virtual bool StoreStats() = 0;

    // Apps
    virtual const char* GetCurrentGameLanguage() = 0;

    // RemoteStorage
    virtual bool FileExists(const char* szName) = 0;
    virtual int32_t GetFileSize(const char* szName) = 0;
    virtual int32_t FileRead(const char* szName, void* pData, int32_t nSize) = 0;
    virtual bool FileWrite(const char* szName, const void* pData, int32_t nSize) = 0;
    virtual int32_t GetFileCount() = 0;
    virtual const char* GetFileNameAndSize(int nIndex, int32_t* pSize) = 0;

    // UGC
    virtual uint32_t GetNumSubscribedItems() = 0;
    virtual uint32_t GetSubscribedItems(uint64_t* pIds, uint32_t uMax) = 0;
    virtual bool GetItemInstallInfo(uint64_t uItemId, uint64_t* pSize, char* pFolder, uint32_t uFolderSize,
                                    uint32_t* pTimeStamp) = 0;
    virtual SteamCall CreateItem(uint32_t uAppId, int nFileType) = 0;
    virtual uint64_t StartItemUpdate(uint32_t uAppId, uint64_t uItemId) = 0;
    virtual bool SetItemTitle(uint64_t hUpdate, const char* szTitle) = 0;
    virtual bool SetItemDescription(uint64_t hUpdate, const char* szDescription) = 0;
    virtual bool SetItemVisibility(uint64_t hUpdate, int nVisibility) = 0;
    virtual bool SetItemTags(uint64_t hUpdate, const std::vector<std::string>& tags) = 0;
    virtual bool SetItemContent(uint64_t hUpdate, const char* szFolder) = 0;
    virtual bool SetItemPreview(uint64_t hUpdate, const char* szFile) = 0;
    virtual SteamCall SubmitItemUpdate(uint64_t hUpdate, const char* szChangeNote) = 0;
    virtual uint64_t CreateQueryUGCDetailsRequest(const uint64_t* pIds, uint32_t uCount) = 0;
    virtual SteamCall SendQueryUGCRequest(uint64_t hQuery) = 0;
    virtual bool GetQueryUGCResult(uint64_t hQuery, uint32_t uIndex, UGCDetails* pDetails) = 0;

protected:
    ~IOnlineClient() = default;
};

// The client in use: the installed one, else the default (which never starts).
IOnlineClient& GetOnlineClient();
// Tests install their double before start-up; null goes back to the default.
void SetOnlineClient(IOnlineClient* pClient);

} // namespace Plat
