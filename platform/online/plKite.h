// The publisher's online-services library: its calls as a table of functions and the records
// it exchanges, laid out byte for byte. Linux has no such library: by default there is no
// table (GetKiteApi answers null) and the engine answers as a machine without it; tests
// install a double's table before start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace Plat {

#pragma pack(push, 1)

// Every record from here to the pack(pop) has no padding added by the compiler, so gaps are
// spelled out as byte arrays (aUnread, aUnset). They put each later field on its natural boundary;
// removing one shifts everything after it. Packing also lowers a record's alignment to 1, so a
// plain pointer to a member may be misaligned.
struct KiteResult
{
    const char* szMessage; // null: the empty text
    // A uint8_t instead of bool: reading a bool whose byte is neither 0 nor 1 is undefined, while
    // any byte can be read here.
    uint8_t bSuccess;
    uint8_t aUnread[7];
};

struct KiteAccountCreateParams
{
    // The texts lie inline, 22 slots of 256 bytes, so slot i starts at i * 256 (slot 3 at 768). A
    // text has room for 255 characters and its terminator.
    char aFields[22][256];
};

struct KiteAccountDetails
{
    const char* szEmail;
    uint8_t uVerified; // 1: verified
    uint8_t aUnread[7];
    const char* szCreationDate;
    const char* szReferer;
    const char* szSource;
};

// The result is embedded, not pointed to, so its 16 bytes put pDetails at 16. Check
// result.bSuccess before following the pointer.
struct KiteAccountDetailsResult
{
    KiteResult result;
    const KiteAccountDetails* pDetails; // read only on success
};

// Here the result comes last, at 24, unlike the other records that embed one, so this cannot be
// read through a KiteResult pointer to its start.
struct KiteLegalDocument
{
    const char* szFirst;
    const void* pUnread;
    const char* szSecond;
    KiteResult result;
};

struct KiteFileResult
{
    KiteResult result;
    const char* szReturned;
};

struct KiteFeedField
{
    const char* szKey;
    int32_t nKind; // 0: text, else a number
    uint8_t aUnread[4];
    // nKind picks the member: 0 reads szText, while 1 or -1 reads dNumber. Both share the 8 bytes
    // at offset 16, so reading the wrong one takes a pointer's bits for a number or the reverse.
    union
    {
        const char* szText;
        double dNumber;
    } value;
};

// A feed arrives as an array of these with a count, and each item points to its own array of
// nFields fields. Items are 16 bytes apart and fields 24, so an item's third field is 48 bytes
// past pFields.
struct KiteFeedItem
{
    int32_t nFields;
    uint8_t aUnread[4];
    const KiteFeedField* pFields;
};

struct KiteFileInfo
{
    const char* szPath;
    uint64_t uSize;
    const char* szModified;
    const char* szEtag;
};

struct KiteAchievementListEntry
{
    char szGuid[256];
    char szName[256];
};

struct KiteAchievement
{
    uint8_t bSuccess;
    char szGuid[256];
    char szName[256];
    // bSuccess and the two texts take 1 + 256 + 256 = 513 bytes; these 7 bring pLanguages to 520,
    // a multiple of 8.
    uint8_t aUnread1[7];
    const char* const* pLanguages;
    const char* const* pDescriptions;
    const char* const* pTitles;
    // The only count beside the three text arrays, so it is the bound for walking pLanguages,
    // pDescriptions and pTitles alike.
    uint32_t uTexts;
    uint8_t bHidden;
    uint8_t aUnread2[3];
    const uint8_t* pImage;
    // Image bytes carry an explicit length because binary data may contain zeros and cannot be
    // measured like a text.
    uint64_t uImageLength;
    const uint8_t* pHiddenImage;
    uint64_t uHiddenImageLength;
    uint8_t bAchieved;
    uint8_t aUnread3[3];
    int32_t nProgress;
    char szDateAchieved[256];
    char szDateUpdated[256];
};

struct KiteAchievementUpdate
{
    const char* szId;
    int32_t nProgress;
    uint8_t bAchieved;
    // Brings the record from 13 to 16 bytes. AchievementsSend takes an array, so without these the
    // second update would start at 13 instead of 16.
    uint8_t aUnset[3];
};

using KiteLogFn = void (*)(void* pUnread, int nUnread, const char* szMessage);

struct KiteInitParams
{
    char szText1[256];
    char szText2[256];
    char szEmpty1[256];
    char szEmpty2[256];
    char szText4[256];
    char szText5[256];
    KiteLogFn pLog;
    uint64_t uZero;
    uint8_t bArg7;
    uint8_t bOne;
    // Moves nThree from 1554 to 1556, a multiple of 4.
    uint8_t aUnset1[2];
    int32_t nThree;
    uint8_t bZero;
    uint8_t bArg3;
    char szText6[256];
    uint8_t aUnset2[6];
};

// The signatures are those of fopen, fread, fwrite, fseek, ftell and fclose. A FILE* from pOpen is
// handed to the other five, so all six must come from the same C library.
struct KiteFileIO
{
    FILE* (*pOpen)(const char*, const char*);
    size_t (*pRead)(void*, size_t, size_t, FILE*);
    size_t (*pWrite)(const void*, size_t, size_t, FILE*);
    int (*pSeek)(FILE*, long, int);
    long (*pTell)(FILE*);
    int (*pClose)(FILE*);
};

struct KiteTelemetryPair
{
    char szKey[128];
    char szValue[128];
};

struct KiteTelemetryEvent
{
    const char* szName;
    KiteTelemetryPair* pPairs; // null without pairs
    int32_t nPairs;
    // Tail fill: events are passed as an array, and without it the second would start at 20
    // instead of 24.
    uint8_t aUnset[4];
};

#pragma pack(pop)

// These checks hold only with 8-byte pointers: 8 + 1 + 7 = 16. With 4-byte pointers the size would
// be 12 and the build stops here instead of misreading records at run time.
static_assert(sizeof(KiteResult) == 16 && offsetof(KiteResult, bSuccess) == 8);
static_assert(sizeof(KiteAccountCreateParams) == 5632);
static_assert(sizeof(KiteAccountDetails) == 40 && offsetof(KiteAccountDetails, uVerified) == 8 &&
              offsetof(KiteAccountDetails, szCreationDate) == 16 && offsetof(KiteAccountDetails, szReferer) == 24 &&
              offsetof(KiteAccountDetails, szSource) == 32);
static_assert(sizeof(KiteAccountDetailsResult) == 24 && offsetof(KiteAccountDetailsResult, pDetails) == 16);
static_assert(sizeof(KiteLegalDocument) == 40 && offsetof(KiteLegalDocument, szSecond) == 16 &&
              offsetof(KiteLegalDocument, result) == 24);
static_assert(sizeof(KiteFileResult) == 24 && offsetof(KiteFileResult, szReturned) == 16);
static_assert(sizeof(KiteFeedField) == 24 && offsetof(KiteFeedField, nKind) == 8 && offsetof(KiteFeedField, value) == 16);
static_assert(sizeof(KiteFeedItem) == 16 && offsetof(KiteFeedItem, pFields) == 8);
static_assert(sizeof(KiteFileInfo) == 32 && offsetof(KiteFileInfo, uSize) == 8 && offsetof(KiteFileInfo, szModified) == 16 &&
              offsetof(KiteFileInfo, szEtag) == 24);
static_assert(sizeof(KiteAchievementListEntry) == 512 && offsetof(KiteAchievementListEntry, szName) == 256);
static_assert(sizeof(KiteAchievement) == 1104 && offsetof(KiteAchievement, szGuid) == 1 &&
              offsetof(KiteAchievement, szName) == 257 && offsetof(KiteAchievement, pLanguages) == 520 &&
              offsetof(KiteAchievement, pDescriptions) == 528 && offsetof(KiteAchievement, pTitles) == 536 &&
              offsetof(KiteAchievement, uTexts) == 544 && offsetof(KiteAchievement, bHidden) == 548 &&
              offsetof(KiteAchievement, pImage) == 552 && offsetof(KiteAchievement, uImageLength) == 560 &&
              offsetof(KiteAchievement, pHiddenImage) == 568 && offsetof(KiteAchievement, uHiddenImageLength) == 576 &&
              offsetof(KiteAchievement, bAchieved) == 584 && offsetof(KiteAchievement, nProgress) == 588 &&
              offsetof(KiteAchievement, szDateAchieved) == 592 && offsetof(KiteAchievement, szDateUpdated) == 848);
static_assert(sizeof(KiteAchievementUpdate) == 16 && offsetof(KiteAchievementUpdate, nProgress) == 8 &&
              offsetof(KiteAchievementUpdate, bAchieved) == 12);
// The six leading texts end at 6 * 256 = 1536, where pLog begins. szText6 starts at the
// odd-looking 1562, which chars allow, and ends at 1818; the last 6 bytes round the size to 1824.
static_assert(sizeof(KiteInitParams) == 1824 && offsetof(KiteInitParams, szText4) == 1024 &&
              offsetof(KiteInitParams, szText5) == 1280 && offsetof(KiteInitParams, pLog) == 1536 &&
              offsetof(KiteInitParams, uZero) == 1544 && offsetof(KiteInitParams, bArg7) == 1552 &&
              offsetof(KiteInitParams, bOne) == 1553 && offsetof(KiteInitParams, nThree) == 1556 &&
              offsetof(KiteInitParams, bZero) == 1560 && offsetof(KiteInitParams, bArg3) == 1561 &&
              offsetof(KiteInitParams, szText6) == 1562);
static_assert(sizeof(KiteFileIO) == 48);
static_assert(sizeof(KiteTelemetryPair) == 256 && offsetof(KiteTelemetryPair, szValue) == 128);
static_assert(sizeof(KiteTelemetryEvent) == 24 && offsetof(KiteTelemetryEvent, pPairs) == 8 &&
              offsetof(KiteTelemetryEvent, nPairs) == 16);

// Completion callbacks; the first argument is the library's own and is not read.
using KiteStatusCb = void (*)(void*, void* pOp, const KiteResult*);
using KiteDetailsCb = void (*)(void*, void* pOp, const KiteAccountDetailsResult*);
using KiteLegalCb = void (*)(void*, void* pOp, const KiteLegalDocument*);
using KiteFileCb = void (*)(void*, void* pOp, const KiteFileResult*);
using KiteFeedCb = void (*)(void*, void* pOp, const KiteFeedItem*, int32_t);
using KiteFileListCb = void (*)(void*, void* pOp, const KiteFileInfo*, int32_t);
using KiteAchListCb = void (*)(void*, const KiteAchievementListEntry*, int32_t, void* pOp, const KiteResult*);
using KiteAchGetCb = void (*)(void*, const KiteAchievement*, int32_t, void* pOp, const KiteResult*);

// The library's calls; every one takes the context first.
struct KiteApi
{
    // Returns the context the other entries take as their first argument, so it has to be called
    // before them. SetKiteApi stores only the table's address, so the table must outlive its use.
    void* (*Initialize)(const KiteInitParams*);
    void (*SetRootPath)(void* ctx, const char* szPath);
    void (*SetFileIO)(void* ctx, const KiteFileIO*);
    void (*SetAnonymous)(void* ctx, int bAnonymous, const char*, const char*);
    // The buffers' sizes are passed, so that the library cannot write past them.
    void (*TokenRetrieveCurrent)(void* ctx, char* pBuffer, size_t nSize);
    bool (*AccountGetGuid)(void* ctx, char* pBuffer, size_t nSize);
    void (*TelemetrySendMultiStructs)(void* ctx, const KiteTelemetryEvent*, int32_t nEvents);
    void (*RunCallbacks)(void* ctx);
    void (*Shutdown)(void* ctx);

    // From here on, calls take a caller's pOp and a callback whose signature has a pOp parameter
    // too, which lets a callback tell which operation it belongs to.
    void (*AccountLogIn)(void* ctx, const char* szEmail, const char* szPassword, void* pOp, KiteStatusCb);
    void (*InvalidateLoginToken)(void* ctx, void* pOp, KiteStatusCb);
    void (*AccountCreate)(void* ctx, const KiteAccountCreateParams*, void* pOp, KiteStatusCb);
    void (*AccountLogInWithAuthToken)(void* ctx, const char* szToken, void* pOp, KiteStatusCb);
    void (*AccountLogInSteamTicket)(void* ctx, const char*, const char*, void* pOp, KiteStatusCb);
    void (*AccountConnectAccountSteam)(void* ctx, const char*, const char*, void* pOp, KiteStatusCb);
    void (*AccountDisconnectAccountSteamTicket)(void* ctx, const char*, const char*, void* pOp, KiteStatusCb);
    void (*AccountDisconnectAccountSteam)(void* ctx, void* pOp, KiteStatusCb);
    // The feed callback receives items and a count but no KiteResult, so its arguments carry no
    // error text or success flag.
    void (*FeedRequest)(void* ctx, void* pOp, KiteFeedCb);
    void (*FeedRequestCustomId)(void* ctx, const char* szId, void* pOp, KiteFeedCb);
    void (*AccountGetDetails)(void* ctx, void* pOp, KiteDetailsCb);
    void (*FetchLegalDocument)(void* ctx, const char*, const char*, const char*, const char*, void* pOp, KiteLegalCb);
    void (*NewsletterSubscribe)(void* ctx, const char*, void* pOp, KiteStatusCb);
    // The count is 64 bits wide here, unlike the 32-bit counts of the other calls; keep the type,
    // as it is part of the call's signature.
    void (*AchievementsSend)(void* ctx, const KiteAchievementUpdate*, int64_t nCount, void* pOp, KiteStatusCb);
    void (*AchievementsStoreToDisk)(void* ctx, void* pOp, KiteStatusCb);
    // Both achievement callbacks take pOp fourth, after the array and its count, not second as the
    // others do.
    void (*AchievementsList)(void* ctx, void* pOp, KiteAchListCb);
    void (*AchievementsGet)(void* ctx, const char* const* pIds, uint32_t uCount, void* pOp, KiteAchGetCb);
    void (*FileStorageList)(void* ctx, void* pOp, KiteFileListCb);
    void (*FileStorageRead)(void* ctx, const char*, const char*, void* pOp, KiteFileCb);
    void (*FileStorageSave)(void* ctx, const char*, const char*, void* pOp, KiteFileCb);
    void (*FileStorageDelete)(void* ctx, const char*, void* pOp, KiteFileCb);
};

// The library's table; null when no library is present (the default here).
const KiteApi* GetKiteApi();
// Tests install their double's table before start-up; null goes back to none.
void SetKiteApi(const KiteApi* pApi);

} // namespace Plat
