// The engine's binding to the game platform's client (platform/online): the holder of its
// callbacks, the script functions and the asynchronous operations. Everything runs on the game
// thread, except start-up and shutdown on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Tamb/base/tbStrID.h"
#include "platform/online/plOnlineClient.h"

struct lua_State;

namespace Kesh {

class SteamInterface
{
public:
    // Registers the six callbacks, in this order.
    SteamInterface();
    ~SteamInterface();
    SteamInterface(const SteamInterface&) = delete;
    SteamInterface& operator=(const SteamInterface&) = delete;

    // Unregisters the callbacks still registered, the last first, and frees the lists.
    void UnregisterCallbacks();

    void OnSteamAchievementsReceived(const Plat::UserStatsReceived& r);
    void OnSteamAchievementUnlocked(const Plat::UserStatsStored& r);
    void OnGameOverlayActivated(const Plat::OverlayActivated& r);
    void OnGamepadTextInputDismissed(const Plat::GamepadTextDismissed& r);
    void OnSteamEnterLobby(const Plat::LobbyEnter& r);
    void OnSteamGameLobbyJoinRequest(const Plat::LobbyJoinRequested& r);

    // One callback member: bound to the holder and one handler.
    class Callback final : public Plat::OnlineCallbackBase
    {
    public:
        using Handler = void (*)(SteamInterface&, const void*);
        Callback(SteamInterface& owner, Handler h) : m_Owner(owner), m_Handler(h) {}
        void Run(const void* pData, bool, Plat::SteamCall) override { m_Handler(m_Owner, pData); }
        bool m_bRegistered = false;

    private:
        SteamInterface& m_Owner;
        Handler m_Handler;
    };

    std::vector<std::string> m_QueriedAchievements;
    std::vector<std::string> m_UnlockedAchievements;
    bool m_bAchievementsReceived = false;
    StrID m_UnlockStatus;
    Callback m_StatsReceived;
    Callback m_StatsStored;
    Callback m_OverlayActivated;
    Callback m_TextInputDismissed;
    Callback m_LobbyEnter;
    Callback m_LobbyJoinRequest;
    bool m_bTextInputDismissed = false;
    bool m_bTextInputCancelled = false;
};

// Null when the client did not start.
extern SteamInterface* g_steamInterface;
// The client's utility part, kept at start-up; null without the client.
extern Plat::IOnlineClient* g_steamUtils;

// The started client when it has the part, else null.
Plat::IOnlineClient* SteamPart(Plat::OnlinePart part);

// Start-up: starts the client; the holder is made only when it answers.
void StartOnlineClient();
// Each frame pass while the holder exists.
void RunSteamCallbacks();
// Shutdown: unregisters the holder's callbacks, deletes it and shuts the client down.
void ShutdownOnlineClient();

// The client's game language with its first letter upper-cased; "English" without it.
std::string GetSteamGameLanguage();

// Voice capture. Recording: false without the client. Available size: 0 when nothing waits,
// else at least 4096. Voice data: the bytes written (0 on failure), the sample rate (when
// asked) the capture's optimal one; a null buffer throws the waiting voice away.
bool SteamSetVoiceRecording(bool bOn);
uint32_t SteamGetAvailableVoiceSize();
uint32_t SteamGetVoiceData(void* pBuffer, uint32_t uSize, uint32_t* pSampleRate);
// Voice playback: decompresses received voice into 16-bit mono PCM at the rate (0: the
// client's optimal one, else 11025; the rate used is written back). Ok (uWritten set), too
// small (uWritten the size needed) or failed (also without the client).
enum class VoiceDecompress { Ok, TooSmall, Failed };
VoiceDecompress SteamDecompressVoice(const void* pData, uint32_t uSize, void* pDest, uint32_t uDestSize,
                                     uint32_t& uWritten, uint32_t& uSampleRate);

// Steam ids as scripts see them.
std::string SteamIdDecimal(uint64_t uId);
std::string SteamIdParts(uint64_t uId); // "%d-%d-%d": universe, account type, account id
// Lobby type names: "friendsonly" 1, "public" 2, "invisible" 3, anything else 0 (private).
int SteamLobbyType(const char* szName);

// [-0, +0, m] Registrations (whether the client runs or not).
void RegisterSteamLuaFunctions(lua_State* L);
void RegisterSteamAsyncOps(lua_State* L);
void RegisterSteamWorkshopItems(lua_State* L);

} // namespace Kesh
