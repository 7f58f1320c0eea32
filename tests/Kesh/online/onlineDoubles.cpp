/*
 * Provides in-memory replacements for the platform client and the publisher library. Their
 * functions answer from fields that a test sets and record what they were asked in logs the test
 * reads. Asynchronous requests return first: the client hands its answer to PostResult under a new
 * handle, and the library queues a closure that runs in the next RunCallbacks. The library side is
 * a table of plain functions that find their state through one file-wide pointer, so a FakeKite
 * must be alive while the table is used.
 */
#include "onlineDoubles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace kesh_test {

using namespace Plat;

// ---- client ----

bool FakeOnlineClient::Init()
{
    // The attempt is logged even when the client then declines, so a test can tell a refused start
    // from one that never happened.
    log.push_back("init client");
    return bAnswers;
}

void FakeOnlineClient::RunCallbacks()
{
    // The queue is swapped out before it runs. A callback that posts again adds to the fresh queue
    // and is served by the next call, and the vector being walked never changes underneath the
    // loop.
    std::vector<std::function<void()>> run;
    run.swap(m_Pending);
    for (auto& f : run)
        f();
}

void FakeOnlineClient::RegisterCallback(OnlineCallbackBase* pCb, int nId)
{
    callbacks.emplace_back(pCb, nId);
    log.push_back("register " + std::to_string(nId));
}

void FakeOnlineClient::UnregisterCallback(OnlineCallbackBase* pCb)
{
    // Removes the first entry for this object and logs the id it was registered under. The return
    // must follow the erase at once, because the iterator is no longer valid; an object that is
    // not listed changes nothing.
    for (auto it = callbacks.begin(); it != callbacks.end(); ++it)
        if (it->first == pCb)
        {
            log.push_back("unregister " + std::to_string(it->second));
            callbacks.erase(it);
            return;
        }
}

uint32_t FakeOnlineClient::GetAuthSessionTicket(void* pTicket, int32_t nSize, uint32_t* pLength)
{
    // The ticket is cut to the buffer and copied by length, so zero bytes inside it survive. An
    // empty copy returns 0 in place of a ticket handle.
    const size_t n = std::min(sAuthTicket.size(), size_t(nSize));
    std::memcpy(pTicket, sAuthTicket.data(), n);
    *pLength = uint32_t(n);
    return n ? 7 : 0;
}

SteamCall FakeOnlineClient::RequestEncryptedAppTicket(const void* pData, int32_t nLength)
{
    // The payload is a pointer with a length and need not end in a zero byte, so the string is
    // built with that length.
    log.push_back("app ticket " + std::string(static_cast<const char*>(pData), size_t(nLength)));
    // Counting up before use gives every request its own handle, shared with the other
    // asynchronous calls of this client.
    const SteamCall h = ++m_hNext;
    // The outcome is fixed when the request is made: clearing bAppTicketOk later does not alter
    // this answer, though GetEncryptedAppTicket would then refuse.
    PostResult(h, EncryptedAppTicketResponse{bAppTicketOk ? 1 : 2});
    return h;
}

// Reports how much voice data waits without consuming it; GetVoice is what shortens the buffer.
int32_t FakeOnlineClient::GetAvailableVoice(uint32_t* pCompressed)
{
    *pCompressed = uint32_t(sVoice.size());
    return sVoice.empty() ? Plat::OnlineVoiceNoData : Plat::OnlineVoiceOK;
}

int32_t FakeOnlineClient::GetVoice(void* pDest, uint32_t uSize, uint32_t* pWritten)
{
    *pWritten = 0;
    if (sVoice.empty())
        return Plat::OnlineVoiceNoData;
    // A null destination means the caller wants to discard what was recorded: the whole buffer
    // goes, the written count stays 0 and the log notes it.
    if (!pDest)
    {
        log.push_back("voice dropped");
        sVoice.clear();
        return Plat::OnlineVoiceOK;
    }
    // Hands out at most uSize bytes and removes them from the front. With 10 bytes waiting and a
    // buffer of 4, successive calls give 4, 4 and 2, and the next one reports no data.
    const size_t nCopy = std::min<size_t>(uSize, sVoice.size());
    std::memcpy(pDest, sVoice.data(), nCopy);
    sVoice.erase(0, nCopy);
    *pWritten = uint32_t(nCopy);
    return Plat::OnlineVoiceOK;
}

// Decompression is a plain copy, so output size equals input size and a test can compare the bytes
// directly.
int32_t FakeOnlineClient::DecompressVoice(const void* pCompressed, uint32_t uSize, void* pDest, uint32_t uDestSize,
                                          uint32_t* pWritten, uint32_t uSampleRate)
{
    log.push_back("decompress " + std::to_string(uSize) + " at " + std::to_string(uSampleRate));
    *pWritten = uSize;
    // The needed size has already been written at this point, so a caller with 4 bytes of room for
    // 8 bytes of data learns the 8 and finds its buffer untouched.
    if (uSize > uDestSize)
        return Plat::OnlineVoiceBufferTooSmall;
    std::memcpy(pDest, pCompressed, uSize);
    return Plat::OnlineVoiceOK;
}

bool FakeOnlineClient::GetEncryptedAppTicket(void* pTicket, int32_t nSize, uint32_t* pLength)
{
    // Unlike the session ticket, this one is delivered whole or not at all; on failure neither the
    // buffer nor the length is written.
    if (!bAppTicketOk || sAppTicket.size() > size_t(nSize))
        return false;
    std::memcpy(pTicket, sAppTicket.data(), sAppTicket.size());
    *pLength = uint32_t(sAppTicket.size());
    return true;
}

int FakeOnlineClient::GetFriendCount(int nFlags)
{
    // A friend counts when it shares at least one bit with the mask. With flags 4, 512 and 8, the
    // mask 12 counts two.
    return int(std::count_if(friends.begin(), friends.end(), [&](const Friend& f) { return f.nFlags & nFlags; }));
}

uint64_t FakeOnlineClient::GetFriendByIndex(int nIndex, int nFlags)
{
    // The index counts only friends that match the mask, because the decrement is reached after
    // the flag test. With flags 4, 512, 8, mask 12 and index 1, the first takes the index to 0,
    // the second is passed over and the third is returned. Callers must use the same mask as for
    // the count.
    for (const Friend& f : friends)
        if ((f.nFlags & nFlags) && nIndex-- == 0)
            return f.uId;
    return 0;
}

const char* FakeOnlineClient::GetFriendPersonaName(uint64_t uId)
{
    // The name is copied into a member so that the returned pointer outlives the loop; the next
    // successful lookup overwrites it. When two entries share an id, the first one's name is
    // returned.
    for (const Friend& f : friends)
        if (f.uId == uId)
            return (m_sFriendName = f.sName).c_str();
    return "";
}

bool FakeOnlineClient::ShowGamepadTextInput(int nInputMode, int nLineMode, const char* szDescription, uint32_t uMaxChars,
                                            const char* szExisting)
{
    log.push_back("gamepad " + std::to_string(nInputMode) + " " + std::to_string(nLineMode) + " " + szDescription + " " +
                  std::to_string(uMaxChars) + " " + szExisting);
    return bShowText;
}

bool FakeOnlineClient::GetEnteredGamepadTextInput(char* pText, uint32_t uSize)
{
    // Without room for the terminator nothing can be written, and uSize - 1 below would wrap
    // around to the largest 32-bit value.
    if (uSize == 0)
        return false;
    // One byte is kept back for the terminator: "hello" with a size of 4 becomes "hel".
    const size_t n = std::min(sEnteredText.size(), size_t(uSize - 1));
    std::memcpy(pText, sEnteredText.data(), n);
    pText[n] = 0;
    return true;
}

bool FakeOnlineClient::SetLobbyData(uint64_t, const char* szKey, const char* szValue)
{
    // The lobby id is ignored, so every lobby shares one set of keys, and a repeated key replaces
    // the earlier value.
    lobbyData[szKey] = szValue;
    return true;
}

const char* FakeOnlineClient::GetLobbyData(uint64_t, const char* szKey)
{
    auto it = lobbyData.find(szKey);
    // A missing key gives an empty string, the same as a key stored with an empty value.
    return it == lobbyData.end() ? "" : it->second.c_str();
}

SteamCall FakeOnlineClient::CreateLobby(int nType, int nMaxMembers)
{
    log.push_back("create lobby " + std::to_string(nType) + " " + std::to_string(nMaxMembers));
    const SteamCall h = ++m_hNext;
    // Only result 1 carries a lobby id; any other code comes with 0, so a caller that ignores the
    // code has no usable lobby.
    PostResult(h, LobbyCreated{nCreateLobbyResult, nCreateLobbyResult == 1 ? uCreatedLobby : 0});
    return h;
}

SteamCall FakeOnlineClient::JoinLobby(uint64_t uLobbyId)
{
    log.push_back("join lobby " + std::to_string(uLobbyId));
    const SteamCall h = ++m_hNext;
    // The answer has the same type as the lobby-enter callback but is tied to this call's handle.
    PostResult(h, LobbyEnter{uLobbyId, 0, false, uJoinResponse});
    return h;
}

bool FakeOnlineClient::RequestCurrentStats()
{
    // No stats message follows by itself. The test has to post one, which lets it choose the game
    // id and the moment.
    log.push_back("request stats");
    return true;
}

bool FakeOnlineClient::GetAchievement(const char* szName, bool* pAchieved)
{
    auto it = achievements.find(szName);
    // An unknown name returns false and leaves the output alone, so the caller must look at the
    // return value before the flag.
    if (it == achievements.end())
        return false;
    *pAchieved = it->second;
    return true;
}

bool FakeOnlineClient::SetAchievement(const char* szName)
{
    log.push_back(std::string("set achievement ") + szName);
    // The refusal comes after the log line but before the change: a refused name is visible in the
    // log and keeps its old state.
    if (refused.count(szName))
        return false;
    achievements[szName] = true;
    return true;
}

bool FakeOnlineClient::StoreStats()
{
    // As with the request for stats, the stored message has to be posted by the test; the return
    // value only says whether the request was taken.
    log.push_back("store stats");
    return bStoreOk;
}

int32_t FakeOnlineClient::GetFileSize(const char* szName)
{
    auto it = files.find(szName);
    // A missing file and an empty one both report 0, so the size alone cannot tell them apart.
    return it == files.end() ? 0 : int32_t(it->second.size());
}

int32_t FakeOnlineClient::FileRead(const char* szName, void* pData, int32_t nSize)
{
    auto it = files.find(szName);
    if (it == files.end())
        return 0;
    size_t n = std::min(it->second.size(), size_t(nSize));
    // A negative nShortRead means no limit. With a 3-byte file, enough room and a limit of 2, the
    // read delivers 2 bytes while GetFileSize still says 3.
    if (nShortRead >= 0)
        n = std::min(n, size_t(nShortRead));
    std::memcpy(pData, it->second.data(), n);
    return int32_t(n);
}

bool FakeOnlineClient::FileWrite(const char* szName, const void* pData, int32_t nSize)
{
    // Creates the file or replaces its whole content. Copying by length keeps zero bytes, and a
    // size of 0 leaves an existing but empty file.
    files[szName].assign(static_cast<const char*>(pData), size_t(nSize));
    return true;
}

const char* FakeOnlineClient::GetFileNameAndSize(int nIndex, int32_t* pSize)
{
    auto it = files.begin();
    // The index must be below the number of files, since advancing past the end is not checked.
    std::advance(it, nIndex);
    *pSize = int32_t(it->second.size());
    // The name is kept in a member, so the pointer stays usable until the next call even if the
    // file entry goes away.
    return (m_sFileName = it->first).c_str();
}

uint32_t FakeOnlineClient::GetSubscribedItems(uint64_t* pIds, uint32_t uMax)
{
    // Fills at most uMax ids and returns the number written, which may be less than the number of
    // subscriptions.
    const uint32_t n = std::min(uMax, uint32_t(subscribed.size()));
    std::copy(subscribed.begin(), subscribed.begin() + n, pIds);
    return n;
}

bool FakeOnlineClient::GetItemInstallInfo(uint64_t uItemId, uint64_t* pSize, char* pFolder, uint32_t uFolderSize,
                                          uint32_t* pTimeStamp)
{
    auto it = installed.find(uItemId);
    if (it == installed.end())
        return false;
    // A path longer than the buffer is cut but still terminated. An item that is not installed has
    // already returned false with the outputs untouched.
    snprintf(pFolder, uFolderSize, "%s", it->second.c_str());
    *pSize = 1;
    *pTimeStamp = 2;
    return true;
}

SteamCall FakeOnlineClient::CreateItem(uint32_t uAppId, int nFileType)
{
    log.push_back("create item " + std::to_string(uAppId) + " " + std::to_string(nFileType));
    const SteamCall h = ++m_hNext;
    // The id 555 is sent along with a failing result too, so the caller has to go by the result
    // code.
    PostResult(h, CreateItemResult{nCreateItemResult, 555, true});
    return h;
}

uint64_t FakeOnlineClient::StartItemUpdate(uint32_t uAppId, uint64_t uItemId)
{
    log.push_back("update " + std::to_string(uAppId) + " " + std::to_string(uItemId));
    return 77;
}

bool FakeOnlineClient::SetItemTags(uint64_t, const std::vector<std::string>& tags)
{
    // Tags are kept here and not logged, which is why no tag line appears between the other update
    // steps in the log.
    lastTags = tags;
    return true;
}

SteamCall FakeOnlineClient::SubmitItemUpdate(uint64_t hUpdate, const char* szChangeNote)
{
    log.push_back("submit " + std::to_string(hUpdate) + " '" + szChangeNote + "'");
    const SteamCall h = ++m_hNext;
    // The result code is read at submission, so a test must set nSubmitResult before it starts the
    // update.
    PostResult(h, SubmitItemUpdateResult{nSubmitResult, false, 0});
    return h;
}

uint64_t FakeOnlineClient::CreateQueryUGCDetailsRequest(const uint64_t* pIds, uint32_t uCount)
{
    // The log shows the first id and the count. An empty request logs 0 and does not read the
    // array.
    log.push_back("query " + std::to_string(uCount ? pIds[0] : 0) + " " + std::to_string(uCount));
    return 31;
}

SteamCall FakeOnlineClient::SendQueryUGCRequest(uint64_t hQuery)
{
    const SteamCall h = ++m_hNext;
    // The answer repeats the query handle, which the receiver needs to fetch the details.
    PostResult(h, UGCQueryCompleted{hQuery, 1, 1});
    return h;
}

bool FakeOnlineClient::GetQueryUGCResult(uint64_t hQuery, uint32_t uIndex, UGCDetails* pDetails)
{
    // Only the handle 31 from the request above and index 0 are accepted, so a caller that mixes
    // up handles gets false and no details.
    if (hQuery != 31 || uIndex != 0)
        return false;
    *pDetails = details;
    return true;
}

// ---- publisher library ----

namespace {

// The library's functions are plain pointers without an object, so they reach the double through
// this. The constructor sets it and the destructor clears it, which allows one live FakeKite at a
// time.
FakeKite* s_pKite = nullptr;

// Common ending of the calls that answer with just a status: it queues the callback with the
// caller's pOp and never runs it directly. A forced status replaces what the call itself decided,
// but the call's side effects, such as a new token, have already happened.
void Status(void* pOp, KiteStatusCb cb, bool bSuccess, const char* szMessage)
{
    FakeKite& k = *s_pKite;
    if (k.bForceStatus)
    {
        bSuccess = k.uForcedSuccess != 0;
        szMessage = k.szForcedMessage;
    }
    // The message is copied now, because the caller's text may be gone when the callback runs. The
    // closure remembers an index and not a pointer, as later messages may move the stored strings.
    k.keep.push_back(szMessage ? szMessage : "");
    // The stored copy turns null into an empty string, so the null has to be remembered separately
    // to reach the callback as null.
    const bool bNull = szMessage == nullptr;
    const size_t nKeep = k.keep.size() - 1;
    // A forced value is passed on as the raw byte, so a test can send something other than 0 or 1,
    // for example 2, and see how the receiver judges it.
    const uint8_t uSuccess = k.bForceStatus ? k.uForcedSuccess : uint8_t(bSuccess);
    k.pending.push_back([pOp, cb, bNull, nKeep, uSuccess] {
        // The result exists only while the callback runs, so the receiver must copy what it wants
        // to keep.
        KiteResult r{};
        r.szMessage = bNull ? nullptr : s_pKite->keep[nKeep].c_str();
        r.bSuccess = uSuccess;
        cb(nullptr, pOp, &r);
    });
}

std::string FilePath(const char* szName)
{
    return s_pKite->sFolder + "/" + szName;
}

void* Initialize(const KiteInitParams* p)
{
    s_pKite->calls.push_back("Initialize");
    // This copies the struct itself; pointers inside it still refer to the caller's memory.
    s_pKite->lastInit = *p;
    // The test decides which context comes back. The other functions in the table ignore the
    // context they are given.
    return s_pKite->pContext;
}
void SetRootPath(void*, const char* sz)
{
    s_pKite->calls.push_back("SetRootPath");
    s_pKite->sRoot = sz;
}
void SetFileIO(void*, const KiteFileIO* p)
{
    s_pKite->calls.push_back("SetFileIO");
    // True only if all six entries are the C library's own file functions, compared by address.
    s_pKite->bFileIOStandard = p->pOpen == &fopen && p->pRead == &fread && p->pWrite == &fwrite && p->pSeek == &fseek &&
                               p->pTell == &ftell && p->pClose == &fclose;
}
void SetAnonymous(void*, int b, const char* s1, const char* s2)
{
    s_pKite->calls.push_back("SetAnonymous " + std::to_string(b) + " " + s1 + " " + s2);
}
void TokenRetrieveCurrent(void*, char* p, size_t n)
{
    snprintf(p, n, "%s", s_pKite->sToken.c_str());
}
bool AccountGetGuid(void*, char* p, size_t n)
{
    // The id is written to the buffer even when the call goes on to report failure, so the return
    // value decides whether it counts.
    snprintf(p, n, "%s", s_pKite->sGuid.c_str());
    return s_pKite->bGuidOk;
}
void TelemetrySendMultiStructs(void*, const KiteTelemetryEvent* p, int32_t n)
{
    // The events are flattened to text during the call, because their pointers are only known to
    // be good until it returns. An event e with one pair k and v becomes "e|k=v". One call makes
    // one batch, so tests can see how events were grouped.
    std::vector<std::string> batch;
    for (int32_t i = 0; i < n; ++i)
    {
        std::string s = p[i].szName;
        for (int32_t j = 0; j < p[i].nPairs; ++j)
            s += std::string("|") + p[i].pPairs[j].szKey + "=" + p[i].pPairs[j].szValue;
        batch.push_back(s);
    }
    s_pKite->batches.push_back(std::move(batch));
}
void RunCallbacks(void*)
{
    std::vector<std::function<void()>> run;
    // As with the client, the queue is taken out first, so a callback that starts another
    // operation gets its answer in the next round.
    run.swap(s_pKite->pending);
    for (auto& f : run)
        f();
}
void Shutdown(void*)
{
    s_pKite->calls.push_back("Shutdown");
    // Set only by a test that compares the order of shutdown across both libraries. Callbacks
    // still queued are neither run nor dropped here.
    if (s_pKite->pShutdownLog)
        s_pKite->pShutdownLog->push_back("shutdown kite");
}

void AccountLogIn(void*, const char* szEmail, const char* szPassword, void* pOp, KiteStatusCb cb)
{
    s_pKite->calls.push_back(std::string("AccountLogIn ") + szEmail);
    auto it = s_pKite->accounts.find(szEmail);
    // The password must match exactly, and an unknown address fails in the same way with the same
    // message. On success the token changes at once, before the callback is delivered.
    const bool bOk = it != s_pKite->accounts.end() && it->second == szPassword;
    if (bOk)
        s_pKite->sToken = std::string("token-") + szEmail;
    Status(pOp, cb, bOk, bOk ? "" : "Wrong e-mail or password");
}
void InvalidateLoginToken(void*, void* pOp, KiteStatusCb cb)
{
    s_pKite->calls.push_back("InvalidateLoginToken");
    // The token is gone as soon as the call returns, not when the callback arrives.
    s_pKite->sToken.clear();
    Status(pOp, cb, true, nullptr);
}
void AccountCreate(void*, const KiteAccountCreateParams* p, void* pOp, KiteStatusCb cb)
{
    s_pKite->calls.push_back("AccountCreate");
    s_pKite->lastCreate = *p;
    // The first two fields become address and password, so a later AccountLogIn with them
    // succeeds. An existing address gets the new password, and no token is set by creating an
    // account.
    s_pKite->accounts[p->aFields[0]] = p->aFields[1];
    Status(pOp, cb, true, "created");
}
void AccountLogInWithAuthToken(void*, const char* sz, void* pOp, KiteStatusCb cb)
{
    s_pKite->calls.push_back(std::string("AccountLogInWithAuthToken ") + sz);
    // The check for an empty token is needed because after invalidation an empty argument would
    // otherwise equal it and log in.
    Status(pOp, cb, !s_pKite->sToken.empty() && s_pKite->sToken == sz, nullptr);
}
void AccountLogInSteamTicket(void*, const char* a, const char* b, void* pOp, KiteStatusCb cb)
{
    s_pKite->calls.push_back(std::string("AccountLogInSteamTicket ") + a + " " + b);
    Status(pOp, cb, true, nullptr);
}
void AccountConnectAccountSteam(void*, const char* a, const char* b, void* pOp, KiteStatusCb cb)
{
    s_pKite->calls.push_back(std::string("AccountConnectAccountSteam ") + a + " " + b);
    Status(pOp, cb, true, nullptr);
}
void AccountDisconnectAccountSteamTicket(void*, const char* a, const char* b, void* pOp, KiteStatusCb cb)
{
    s_pKite->calls.push_back(std::string("AccountDisconnectAccountSteamTicket ") + a + " " + b);
    Status(pOp, cb, true, nullptr);
}
void AccountDisconnectAccountSteam(void*, void* pOp, KiteStatusCb cb)
{
    s_pKite->calls.push_back("AccountDisconnectAccountSteam");
    Status(pOp, cb, true, nullptr);
}
// Shared by both feed requests. The feed is read when the callback runs, so a test may still
// change it after the request.
void DeliverFeed(void* pOp, KiteFeedCb cb)
{
    s_pKite->pending.push_back([pOp, cb] {
        std::vector<std::vector<KiteFeedField>> fields;
        std::vector<KiteFeedItem> items;
        for (const auto& item : s_pKite->feed)
        {
            std::vector<KiteFeedField> f;
            for (const FakeKite::FeedField& src : item)
            {
                KiteFeedField d{};
                d.szKey = src.sKey.c_str();
                d.nKind = src.nKind;
                // The kind selects the union member: 0 is text, anything else a number. The
                // receiver has to look at nKind before it reads the value.
                if (src.nKind == 0)
                    d.value.szText = src.szText;
                else
                    d.value.dNumber = src.dNumber;
                f.push_back(d);
            }
            fields.push_back(std::move(f));
        }
        // The items are built in a second pass, once the list of field arrays has stopped growing,
        // so that their pointers refer to the final storage.
        for (auto& f : fields)
        {
            KiteFeedItem it{};
            it.nFields = int32_t(f.size());
            // An item without fields gets a null pointer together with the count 0.
            it.pFields = f.empty() ? nullptr : f.data();
            items.push_back(it);
        }
        // Items and arrays are local to this closure, so they vanish when the callback returns.
        cb(nullptr, pOp, items.data(), int32_t(items.size()));
    });
}
void FeedRequest(void*, void* pOp, KiteFeedCb cb)
{
    s_pKite->calls.push_back("FeedRequest");
    DeliverFeed(pOp, cb);
}
void FeedRequestCustomId(void*, const char* sz, void* pOp, KiteFeedCb cb)
{
    s_pKite->calls.push_back(std::string("FeedRequestCustomId ") + sz);
    DeliverFeed(pOp, cb);
}
void AccountGetDetails(void*, void* pOp, KiteDetailsCb cb)
{
    s_pKite->calls.push_back("AccountGetDetails");
    s_pKite->pending.push_back([pOp, cb] {
        KiteAccountDetailsResult r{};
        r.result.bSuccess = s_pKite->bDetailsOk;
        r.result.szMessage = s_pKite->bDetailsOk ? "ok" : "not logged in";
        // The details are attached even on failure, so the receiver must check bSuccess first.
        r.pDetails = &s_pKite->details;
        cb(nullptr, pOp, &r);
    });
}
void FetchLegalDocument(void*, const char* a, const char* b, const char* c, const char* d, void* pOp, KiteLegalCb cb)
{
    // The last argument is quoted so that an empty one stays visible in the log.
    s_pKite->calls.push_back(std::string("FetchLegalDocument ") + a + " " + b + " " + c + " '" + d + "'");
    s_pKite->pending.push_back([pOp, cb] {
        KiteLegalDocument r{};
        // Both texts are read at delivery and the call always succeeds; a test varies only the two
        // pointers.
        r.szFirst = s_pKite->szDoc1;
        r.szSecond = s_pKite->szDoc2;
        r.result.bSuccess = 1;
        cb(nullptr, pOp, &r);
    });
}
void NewsletterSubscribe(void*, const char* sz, void* pOp, KiteStatusCb cb)
{
    s_pKite->calls.push_back(std::string("NewsletterSubscribe ") + sz);
    Status(pOp, cb, true, nullptr);
}
void AchievementsSend(void*, const KiteAchievementUpdate* p, int64_t n, void* pOp, KiteStatusCb cb)
{
    s_pKite->calls.push_back("AchievementsSend " + std::to_string(n));
    // Replaces the previous batch, and the ids are gathered anew below, so both lists describe the
    // latest call only.
    s_pKite->lastUpdates.assign(p, p + n);
    s_pKite->lastUpdateIds.clear();
    for (int64_t i = 0; i < n; ++i)
        s_pKite->lastUpdateIds.push_back(p[i].szId);
    Status(pOp, cb, true, nullptr);
}
void AchievementsStoreToDisk(void*, void* pOp, KiteStatusCb cb)
{
    s_pKite->calls.push_back("AchievementsStoreToDisk");
    Status(pOp, cb, true, nullptr);
}
void AchievementsList(void*, void* pOp, KiteAchListCb cb)
{
    s_pKite->calls.push_back("AchievementsList");
    s_pKite->pending.push_back([pOp, cb] {
        KiteResult r{};
        r.bSuccess = 1;
        // Here the records and their count come before pOp, unlike in the feed and file list
        // callbacks.
        cb(nullptr, s_pKite->listed.data(), int32_t(s_pKite->listed.size()), pOp, &r);
    });
}
void AchievementsGet(void*, const char* const* pIds, uint32_t n, void* pOp, KiteAchGetCb cb)
{
    s_pKite->calls.push_back("AchievementsGet " + std::to_string(n));
    // The requested ids are recorded but do not filter the answer: the callback gets the full list
    // the test prepared.
    s_pKite->lastGetIds.assign(pIds, pIds + n);
    s_pKite->pending.push_back([pOp, cb] {
        KiteResult r{};
        r.bSuccess = 1;
        cb(nullptr, s_pKite->achievementRecords.data(), int32_t(s_pKite->achievementRecords.size()), pOp, &r);
    });
}
void FileStorageList(void*, void* pOp, KiteFileListCb cb)
{
    s_pKite->calls.push_back("FileStorageList");
    // The folder is read when the callback runs, so files saved after the request but before
    // delivery are listed as well.
    s_pKite->pending.push_back([pOp, cb] {
        std::vector<std::string> names;
        if (DIR* d = opendir(s_pKite->sFolder.c_str()))
        {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    names.push_back(e->d_name);
            closedir(d);
        }
        // The order in which a directory is read is not defined, so sorting keeps the result the
        // same from run to run.
        std::sort(names.begin(), names.end());
        // Entries prepared by the test come first, followed by the real files. The added entries
        // point into names, which must not change from here on.
        std::vector<KiteFileInfo> infos = s_pKite->fileInfos;
        for (const std::string& n : names)
        {
            struct stat st;
            stat(FilePath(n.c_str()).c_str(), &st);
            infos.push_back({n.c_str(), uint64_t(st.st_size), "2026-12-19", "etag"});
        }
        cb(nullptr, pOp, infos.data(), int32_t(infos.size()));
    });
}
void FileResult(void* pOp, KiteFileCb cb, bool bOk, std::string sMessage, std::optional<std::string> returned)
{
    // The closure owns copies of both strings, so their pointers hold until the callback ends. The
    // optional separates "nothing returned", sent as null, from an empty text.
    s_pKite->pending.push_back([pOp, cb, bOk, sMessage, returned] {
        KiteFileResult r{};
        r.result.bSuccess = bOk;
        r.result.szMessage = sMessage.c_str();
        r.szReturned = returned ? returned->c_str() : nullptr;
        cb(nullptr, pOp, &r);
    });
}
void FileStorageRead(void*, const char* a, const char* b, void* pOp, KiteFileCb cb)
{
    s_pKite->calls.push_back(std::string("FileStorageRead ") + a + " " + b);
    std::ifstream in(FilePath(a), std::ios::binary);
    // The flag makes even an existing file fail. A failed read returns null, while an empty file
    // returns an empty text.
    if (!in || s_pKite->bFileReadFails)
        return FileResult(pOp, cb, false, "No such file", std::nullopt);
    std::stringstream ss;
    ss << in.rdbuf();
    // The content is taken at the time of the request, so a save that follows before delivery does
    // not change this answer.
    FileResult(pOp, cb, true, "", ss.str());
}
void FileStorageSave(void*, const char* a, const char* b, void* pOp, KiteFileCb cb)
{
    s_pKite->calls.push_back(std::string("FileStorageSave ") + a);
    // The temporary stream closes at the end of this statement, so the data is in the file before
    // the answer is queued and a following read finds it.
    std::ofstream(FilePath(a), std::ios::binary) << b;
    FileResult(pOp, cb, true, "saved", std::string("etag-") + a);
}
void FileStorageDelete(void*, const char* a, void* pOp, KiteFileCb cb)
{
    s_pKite->calls.push_back(std::string("FileStorageDelete ") + a);
    // The file is removed right away, and a name that does not exist gives a failure with a
    // message.
    const bool bOk = unlink(FilePath(a).c_str()) == 0;
    FileResult(pOp, cb, bOk, bOk ? "" : "No such file", std::string());
}

} // namespace

FakeKite::FakeKite()
{
    s_pKite = this;
    // mkdtemp replaces the X letters in place, so it needs a writable array and not a literal.
    // Every object gets a folder of its own, which keeps tests from seeing each other's files.
    char szTemplate[] = "/tmp/kesh_kite_XXXXXX";
    if (const char* p = mkdtemp(szTemplate))
        sFolder = p;
}

FakeKite::~FakeKite()
{
    // rmdir only removes an empty folder, so the files go first. Names starting with a dot are
    // skipped, which leaves out the entries for the folder itself and its parent.
    if (DIR* d = opendir(sFolder.c_str()))
    {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                unlink((sFolder + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(sFolder.c_str());
    s_pKite = nullptr;
}

const KiteApi& FakeKite::Table()
{
    // The entries are matched to the fields of KiteApi by position alone. Several have the same
    // signature, such as AccountLogInSteamTicket and AccountConnectAccountSteam, so swapping them
    // would still compile and call the wrong function.
    static const KiteApi s_Table = {
        &Initialize,
        &SetRootPath,
        &SetFileIO,
        &SetAnonymous,
        &TokenRetrieveCurrent,
        &AccountGetGuid,
        &TelemetrySendMultiStructs,
        &RunCallbacks,
        &Shutdown,
        &AccountLogIn,
        &InvalidateLoginToken,
        &AccountCreate,
        &AccountLogInWithAuthToken,
        &AccountLogInSteamTicket,
        &AccountConnectAccountSteam,
        &AccountDisconnectAccountSteamTicket,
        &AccountDisconnectAccountSteam,
        &FeedRequest,
        &FeedRequestCustomId,
        &AccountGetDetails,
        &FetchLegalDocument,
        &NewsletterSubscribe,
        &AchievementsSend,
        &AchievementsStoreToDisk,
        &AchievementsList,
        &AchievementsGet,
        &FileStorageList,
        &FileStorageRead,
        &FileStorageSave,
        &FileStorageDelete,
    };
    return s_Table;
}

} // namespace kesh_test
