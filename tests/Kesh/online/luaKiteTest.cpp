// The publisher service's operations, script functions and telemetry on the library double.
#include "onlineFixture.h"

#include <cstring>

#include "Tamb/base/tbOS.h"
#include "online/onKite.h"

namespace {

using namespace kesh_test;
using KiteAsync = OnlineTest;

TEST_F(KiteAsync, ModesAndParameterChecks)
{
    m_Kite.accounts = {{"a@b", "pw"}};
    Script(R"(
        Expect(async.AsyncKiteLogin("a@b", "pw"), "", "the first text is the mode")
        Reported("Kesh::AsyncKiteLogin::ReadParams")
        Same(table.pack(async.AsyncKiteLogin(nil, "a@b", "pw")), true)
        Same(table.pack(async.AsyncKiteFileStorageRead(nil, "f", "g")), true, "", "")
        Expect(next(async.AsyncKiteFeedRequest(nil)), nil)
        Expect(next(async.AsyncKiteFileStorageList(nil)), nil)
        Same(table.pack(async.AsyncKiteAccountGetDetails(nil)), true)
        KiteInitDone = EngineKiteInit("a", "b", false, "d", "e", "f", true)
        Same(Await(async.AsyncKiteLogin(true, "a@b", "pw")), nil)
        Same(Await(async.AsyncKiteLogin(true, "a@b", "no")), true, "Wrong e-mail or password")
        Expect(async.AsyncKiteNewsletterSubscribe(true, 5), "") Reported("Kesh::AsyncKiteNewsletterSubscribe::ReadParams")
        Expect(async.AsyncKiteFetchLegalDocument(true, "a", "b"), "") Reported("Kesh::AsyncKiteFetchLegalDocument::ReadParams")
        Expect(async.AsyncKiteAchievementsSend(true, {"x", "y"}, {1, 2}, {1}), "", "unequal arrays")
        Reported("Kesh::AsyncKiteAchievementsSend::ReadParams")
        Expect(async.AsyncKiteAchievementsGet(true, "x"), "") Reported("Kesh::AsyncKiteAchievementsGet::ReadParams")
    )");
    // The library was asked only for the two started logins.
    EXPECT_EQ(m_Kite.calls.size(), 5u);
}

TEST_F(KiteAsync, AccountsTokensAndStatusResults)
{
    Script(R"(
        EngineKiteInit("a", "b", false, "d", "e", "f", true)
        Expect(KiteTokenRetrieveCurrent(), true, "no token yet")
        Same(Await(async.AsyncKiteAccountCreate(true, {Email = "n@m", Password = "pw", Phone = 5, Other = "x"})), nil, "created")
        Expect(async.AsyncKiteAccountCreate(true, "n@m"), "Invalid Parameter")
        Same(Await(async.AsyncKiteAccountCreate(true, {City = ("c"):rep(255)})), nil, "created")
        Expect(async.AsyncKiteAccountCreate(true, {City = ("c"):rep(256)}), "Invalid Parameter")
        Same(Await(async.AsyncKiteLogin(true, "n@m", "pw")), nil)
        Same(table.pack(KiteTokenRetrieveCurrent()), false, "token-n@m")
        Same(Await(async.AsyncKiteLoginWithAuthToken(true, "token-n@m")), nil)
        Same(Await(async.AsyncKiteInvalidateLoginToken(true)), nil)
        Expect(KiteTokenRetrieveCurrent(), true)
        Same(table.pack(KiteAccountGetGuid()), false, "guid-0001")
        Same(Await(async.AsyncKiteAccountDisconnectAccountSteam(true, "a", "")), nil)
        Same(Await(async.AsyncKiteAccountDisconnectAccountSteam(true, "a", "b")), nil)
        Same(Await(async.AsyncKiteAccountDisconnectAccountSteam(true)), nil)
    )");
    const Plat::KiteAccountCreateParams& p = m_Kite.lastCreate;
    EXPECT_EQ(std::string(p.aFields[15]), std::string(255, 'c')) << "City, 255 bytes kept";
    ASSERT_GE(m_Kite.calls.size(), 3u);
    const std::vector<std::string> tail = {"AccountDisconnectAccountSteam", "AccountDisconnectAccountSteamTicket a b",
                                           "AccountDisconnectAccountSteam"};
    EXPECT_EQ(std::vector<std::string>(m_Kite.calls.end() - 3, m_Kite.calls.end()), tail);
    // Email and Phone filled, every other field empty.
    Script(R"( Await(async.AsyncKiteAccountCreate(true, {Email = "e", Phone = 5})) )");
    for (int i = 0; i < 22; ++i)
        EXPECT_STREQ(m_Kite.lastCreate.aFields[i], i == 0 ? "e" : i == 18 ? "5" : "") << i;
    m_Kite.bGuidOk = false;
    m_Kite.bForceStatus = true;
    m_Kite.uForcedSuccess = 1;
    m_Kite.szForcedMessage = nullptr;
    Script(R"(
        Same(table.pack(KiteAccountGetGuid()), true)
        Same(Await(async.AsyncKiteNewsletterSubscribe(true, "n@m")), nil)
    )");
}

TEST_F(KiteAsync, RecordsCopiedIntoResults)
{
    static const char szText[] = "news";
    m_Kite.feed = {{{"title", 0, szText, 0}, {"score", 7, nullptr, 2.5}, {"gone", 0, nullptr, 0}}, {}};
    m_Kite.details = {"d@e", 2, {}, "2026-01-01", "ref", "src"};
    m_Kite.fileInfos = {{"empty.txt", 0, nullptr, "e0"}};
    static const char aPng[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
    static const char* const aLang[] = {"en", "de"};
    static const char* const aTitles[] = {"One", "Eins"};
    static const char* const aDesc[] = {"first", "erste"};
    Plat::KiteAchievement a{};
    a.bSuccess = 1;
    std::strcpy(a.szGuid, "g1");
    std::strcpy(a.szName, "n1");
    a.pLanguages = aLang;
    a.pTitles = aTitles;
    a.pDescriptions = aDesc;
    a.uTexts = 2;
    a.pImage = reinterpret_cast<const uint8_t*>(aPng);
    a.uImageLength = sizeof aPng - 1;
    a.nProgress = 3;
    a.bAchieved = 1;
    std::strcpy(a.szDateAchieved, "today");
    m_Kite.achievementRecords = {a, a, a};
    Plat::KiteAchievementListEntry e{};
    std::strcpy(e.szGuid, "g");
    std::strcpy(e.szName, "n");
    m_Kite.listed = {e};
    Script(R"(
        EngineKiteInit("a", "b", false, "d", "e", "f", true)
        local feed = Await(async.AsyncKiteFeedRequest(true, "custom"))[1]
        Expect(#feed, 2) Expect(feed[1].title, "news") Expect(feed[1].score, 2.5) Expect(feed[1].gone, nil)
        Expect(next(feed[2]), nil)
        Await(async.AsyncKiteFeedRequest(true, ""))
        Await(async.AsyncKiteFeedRequest(true, "a", "b"))
        local r = Await(async.AsyncKiteAccountGetDetails(true))
        Expect(r[1], nil) Expect(r[2].Email, "d@e") Expect(r[2].IsEmailVerified, false, "verified byte 2")
        Expect(r[2].CreationDate, "2026-01-01") Expect(r.n, 2)
        Same(Await(async.AsyncKiteFetchLegalDocument(true, "tos", "en", "v1")), nil, "terms", "privacy")
        r = Await(async.AsyncKiteAchievementsList(true))
        Expect(r[2][1].guid, "g") Expect(r[2][1].name, "n")
        r = Await(async.AsyncKiteAchievementsGet(true, {}))
        Expect(#r[2], 3, "the records delivered, not those asked for")
        local x = r[2][1]
        Expect(x.progress, 3.0) Expect(MathType(x.progress), "float")
        Expect(#x.image, 16, "a picture arrives whole") Expect(x.image:sub(9, 12), "\0\0\0\r")
        Expect(x.image_hidden, "") Expect(x.titles[2], "Eins") Expect(x.languages[1], "en")
        Expect(x.descriptions[2], "erste") Expect(x.achieved, true) Expect(x.hidden, false)
        Expect(x.date_achieved, "today") Expect(x.date_updated, "")
        Same(Await(async.AsyncKiteAchievementsSend(true, {"x", "y"}, {1, 2}, {0, 5})), nil)
        Same(Await(async.AsyncKiteAchievementsStoreToDisk(true)), nil)
    )");
    ASSERT_GE(m_Kite.calls.size(), 6u);
    const std::vector<std::string> feeds = {"FeedRequestCustomId custom", "FeedRequest", "FeedRequest"};
    EXPECT_EQ(std::vector<std::string>(m_Kite.calls.begin() + 3, m_Kite.calls.begin() + 6), feeds);
    EXPECT_EQ(m_Kite.lastGetIds.size(), 0u);
    ASSERT_EQ(m_Kite.lastUpdateIds.size(), 2u);
    EXPECT_EQ(m_Kite.lastUpdateIds[1], "y");
    EXPECT_EQ(m_Kite.lastUpdates[1].nProgress, 2);
    EXPECT_EQ(m_Kite.lastUpdates[1].bAchieved, 1);
    EXPECT_EQ(m_Kite.lastUpdates[0].bAchieved, 0);
}

TEST_F(KiteAsync, CloudFilesInAFolder)
{
    m_Kite.fileInfos = {{"zero.txt", 0, nullptr, "e0"}};
    Script(R"(
        EngineKiteInit("a", "b", false, "d", "e", "f", true)
        Same(Await(async.AsyncKiteFileStorageSave(true, "a.txt", "hello")), nil, "saved", "etag-a.txt")
        Same(Await(async.AsyncKiteFileStorageRead(true, "a.txt", "x")), nil, "", "hello")
        Same(Await(async.AsyncKiteFileStorageRead(true, "missing", "x")), true, "No such file", "")
        local list = Await(async.AsyncKiteFileStorageList(true))[1]
        Expect(#list, 2) Expect(list[1].size, "0") Expect(list[1].modified, nil) Expect(list[1].etag, "e0")
        Expect(list[2].path, "a.txt") Expect(list[2].size, "5")
        Same(Await(async.AsyncKiteFileStorageDelete(true, "a.txt")), nil, "", "")
        Same(Await(async.AsyncKiteFileStorageDelete(true, "a.txt")), true, "No such file", "")
    )");
}

TEST_F(KiteAsync, StoppedOperationsAreNeverReported)
{
    Script(R"(
        EngineKiteInit("a", "b", false, "d", "e", "f", true)
        local e, id = async.AsyncKiteNewsletterSubscribe(true, "x")
        Expect(AsyncOpStop(id), true)
        Pump()
        Expect(Done[id], nil)
        Expect(AsyncOpStop(id), false, "released on its callback")
    )");
}

class WithoutLibrary : public OnlineTest
{
protected:
    void SetUp() override { Start(true, false); }
};

TEST_F(WithoutLibrary, OperationsCheckTheirParametersThenAnswerNotAvailable)
{
    Script(R"(
        Expect(async.AsyncKiteLogin(true, "a"), "") Reported("Kesh::AsyncKiteLogin::ReadParams")
        Expect(async.AsyncKiteAccountCreate(true, 1), "Invalid Parameter")
        for _, f in ipairs{"AsyncKiteInvalidateLoginToken", "AsyncKiteFeedRequest", "AsyncKiteAccountGetDetails",
                           "AsyncKiteAchievementsStoreToDisk", "AsyncKiteAchievementsList", "AsyncKiteFileStorageList",
                           "AsyncKiteAccountDisconnectAccountSteam"} do
          Expect(async[f](true), "not available", f)
        end
        Same(table.pack(async.AsyncKiteLogin(nil, "a", "b")), true)
    )");
}

using KiteFunctions = OnlineTest;

TEST_F(KiteFunctions, InitRecordAndSynchronousCalls)
{
    const std::string s255(255, 'x');
    Script(R"(
        Expect(EngineKiteInit("a", "b", 1, "d", "e", "f", true), "") Reported("Kesh::l_EngineKiteInit")
        Expect(EngineKiteInit("a", ("b"):rep(256), true, "d", "e", "f", true), "") Reported("Kesh::l_EngineKiteInit")
        Expect(KiteSetAnonymous(nil, "a", "b"), "") Reported("Kesh::l_KiteSetAnonymous")
    )");
    EXPECT_TRUE(m_Kite.calls.empty()) << "nothing reached the library";
    Script(R"(
        Expect(EngineKiteInit("one", ("b"):rep(255), true, "four", "five", "six", false), nil)
        Expect(KiteSetAnonymous(true, "p", "q"), nil)
    )");
    const std::vector<std::string> calls = {"Initialize", "SetRootPath", "SetFileIO", "SetAnonymous 1 p q"};
    EXPECT_EQ(m_Kite.calls, calls);
    const Plat::KiteInitParams& p = m_Kite.lastInit;
    EXPECT_STREQ(p.szText1, "one");
    EXPECT_EQ(std::string(p.szText2), std::string(255, 'b'));
    EXPECT_STREQ(p.szEmpty1, "");
    EXPECT_STREQ(p.szText4, "four");
    EXPECT_STREQ(p.szText5, "five");
    EXPECT_STREQ(p.szText6, "six");
    EXPECT_NE(p.pLog, nullptr);
    EXPECT_EQ(p.uZero, 0u);
    EXPECT_EQ(p.bArg7, 0);
    EXPECT_EQ(p.bOne, 1);
    EXPECT_EQ(p.nThree, 3);
    EXPECT_EQ(p.bZero, 0);
    EXPECT_EQ(p.bArg3, 1);
    EXPECT_EQ(m_Kite.sRoot, Tamb::GetUserFolder(26));
    EXPECT_TRUE(m_Kite.bFileIOStandard);
    EXPECT_EQ(Kesh::g_kiteContext, m_Kite.pContext);
    p.pLog(nullptr, 0, "hello from the library");
    bool bLogged = false;
    for (const std::string& s : TakeLog())
        bLogged |= s.find("KITE: hello from the library") != std::string::npos;
    EXPECT_TRUE(bLogged);
}

TEST_F(KiteFunctions, TelemetryChecks)
{
    Script(R"(
        local function fails(msg, ...)
          Expect(KiteTelemetrySend(...), msg)
          Reported("Kesh::l_KiteTelemetrySend")
        end
        local none, long, odd, many = "No event name specified", "Max event name length exceeded",
          "Key/vals table should have N keys and N values", "Key/vals table should have up to 9 key/val pairs in its array"
        fails(none, "", {}) fails(none, 5, {}) fails(none, "e")
        fails(long, ("n"):rep(65), {})
        Expect(KiteTelemetrySend(("n"):rep(64), {}), nil) Expect(KiteTelemetrySend(("n"):rep(64), nil), nil)
        local function texts(n) local t = {} for i = 1, n do t[i] = "t" .. i end return t end
        Expect(KiteTelemetrySend("e", texts(18)), nil)
        fails(many, "e", texts(20)) fails(odd, "e", texts(3)) fails(odd, "e", texts(19))
        Expect(KiteTelemetrySend("e", {("k"):rep(127), ("v"):rep(127)}), nil)
        fails("Key/val text too long", "e", {("k"):rep(128), "v"})
    )");
    EXPECT_EQ(Kesh::GetKiteTelemetryQueueSize(), 4u);
    EXPECT_NE(Run("KiteTelemetrySend('e', {('k'):rep(128), 'v'}) return table.concat(TakeLuaErrors())")
                  .find("keyvals[i].size() <= 127"),
              std::string::npos);
}

TEST_F(KiteFunctions, TelemetryGoesInBatchesAfterInit)
{
    Script(R"(
        local pairs9 = {}
        for i = 1, 18 do pairs9[i] = (i % 2 == 1 and "k" or "v"):rep(127) end
        for i = 1, 9 do KiteTelemetrySend(("E"):rep(63) .. i, pairs9) end
        Pump()
    )");
    EXPECT_TRUE(m_Kite.batches.empty()) << "queued before the library started";
    EXPECT_EQ(Kesh::GetKiteTelemetryQueueSize(), 9u);
    Script(R"( EngineKiteInit("a", "b", false, "d", "e", "f", true) Pump() )");
    ASSERT_EQ(m_Kite.batches.size(), 1u);
    EXPECT_EQ(m_Kite.batches[0].size(), 7u);
    EXPECT_EQ(m_Kite.batches[0][0].substr(0, 64), std::string(63, 'E') + "1");
    EXPECT_EQ(m_Kite.batches[0][0].size(), 64u + 9 * (2 + 127 + 127));
    Script("Pump() Pump()");
    ASSERT_EQ(m_Kite.batches.size(), 2u);
    ASSERT_EQ(m_Kite.batches[1].size(), 2u);
    EXPECT_EQ(m_Kite.batches[1][1].substr(0, 64), std::string(63, 'E') + "9");
    // Sizes adding up to exactly the limit go together; one byte more waits.
    Script(R"(
        local pairs9 = {}
        for i = 1, 18 do pairs9[i] = (i % 2 == 1 and "k" or "v"):rep(127) end
        for i = 1, 7 do KiteTelemetrySend(("E"):rep(64), pairs9) end   -- 7 * 2350
        local rest = {}
        for i = 1, 17 do rest[i] = ("r"):rep(127) end
        rest[18] = ("r"):rep(76)
        KiteTelemetrySend(("F"):rep(64), rest)                         -- 2299: 18749 in all
        KiteTelemetrySend("G", {})
        Pump()
    )");
    ASSERT_EQ(m_Kite.batches.size(), 3u);
    EXPECT_EQ(m_Kite.batches[2].size(), 8u);
    Script("Pump()");
    ASSERT_EQ(m_Kite.batches.size(), 4u);
    EXPECT_EQ(m_Kite.batches[3], std::vector<std::string>{"G"});
}

} // namespace
