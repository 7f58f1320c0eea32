// The platform client's binding and its asynchronous operations on the client double, and the
// Linux default (a machine without the client).
#include "onlineFixture.h"

#include <algorithm>

#include "online/onKite.h"
#include "online/onSteam.h"
#include "script/luaAsync.h"

namespace {

using namespace kesh_test;
using SteamBinding = OnlineTest;

// The achievement calls change the status at once to "fail" or "pending"; only a later
// stored-stats message settles a pending one. The script therefore checks the status before and
// after each Pump, and an empty unlock list must leave it untouched.
TEST_F(SteamBinding, AchievementsUnlockAndQueryFollowTheClientsAnswers)
{
    // BAD makes SetAchievement refuse, so the list A, BAD, D fails as a whole although A alone is
    // accepted afterwards. C is known but not achieved, so the query C, B, A must later come back
    // as B, A.
    m_Client.refused = {"BAD"};
    m_Client.achievements = {{"B", true}, {"A", true}, {"C", false}};
    Script(R"(
        Expect(SteamGetUnlockStatus(), "")
        Expect(SteamUnlockAchievements({}), false, "empty unlock")
        Reported("Kesh::l_SteamUnlockAchievements")
        Expect(SteamGetUnlockStatus(), "", "status kept")
        Expect(SteamUnlockAchievements({"A", "BAD", "D"}), false, "refused")
        Expect(SteamGetUnlockStatus(), "fail")
        Expect(SteamUnlockAchievements({"A"}), true)
        Expect(SteamGetUnlockStatus(), "pending")
        Expect(SteamQueryAchievements({"C", "B", "A"}), true)
        Expect(select("#", SteamGetAchievements()), 0, "nothing before the stats")
    )");
    // Another game's stats change nothing and post nothing.
    m_Client.Post(Plat::OnlineCbUserStatsReceived, Plat::UserStatsReceived{999, 1, 0});
    // The game id 999 differs from the 480 the client reports, so the status has to stay "pending"
    // even though the result 1 would otherwise mean success.
    m_Client.Post(Plat::OnlineCbUserStatsStored, Plat::UserStatsStored{999, 1});
    Script(R"(
        Pump()
        Expect(#Posted, 0)
        Expect(select("#", SteamGetAchievements()), 0)
        Expect(SteamGetUnlockStatus(), "pending")
    )");
    // These are the same two messages with the matching id 480. Their order matters, since the
    // script expects received0 before unlocked0 in the posted list.
    m_Client.Post(Plat::OnlineCbUserStatsReceived, Plat::UserStatsReceived{480, 1, 0});
    m_Client.Post(Plat::OnlineCbUserStatsStored, Plat::UserStatsStored{480, 1});
    Script(R"(
        Pump()
        Expect(table.concat(Posted, ","), "received0,unlocked0")
        Expect(table.concat(SteamGetAchievements(), ","), "B,A", "achieved, in query order")
        Expect(SteamGetUnlockStatus(), "success")
    )");
    // A result other than 1 for the right game turns the earlier "success" into "fail", so the
    // status follows the latest stored message.
    m_Client.Post(Plat::OnlineCbUserStatsStored, Plat::UserStatsStored{480, 2});
    Script(R"( Pump() Expect(SteamGetUnlockStatus(), "fail") )");
}

// Ids, friend lists, overlay calls and remote files are checked from Lua first, then the client's
// log and file map are read in C++ to see what really reached the client.
TEST_F(SteamBinding, IdentitiesFriendsOverlayAndRemoteFiles)
{
    // The id has 1 in the top byte, 1 in the type bits and 32 set bits as account id. The text key
    // prints that account id as a signed number, which gives "1-1--1".
    const uint64_t uFriend = (uint64_t(1) << 56) | (uint64_t(1) << 52) | 0xFFFFFFFFu; // account id -1
    // The text form leaves out the instance bits: two ids, one key.
    m_Client.friends = {{uFriend, "Ann", 4}, {77, "Blocked", 512}, {uFriend | (uint64_t(1) << 32), "Ann again", 8}};
    // The explicit length 3 keeps the zero byte inside the string; without it the constructor
    // would stop after "a" and the read test would prove nothing about binary data.
    m_Client.files = {{"save.bin", std::string("a\0b", 3)}};
    Script(R"(
        Expect(IsSteamAvailable(), true) Expect(IsSteamLoggedIn(), true)
        Expect(SteamGetPersonaName(), "Tester") Expect(SteamGetAppId(), 480)
        local dec, parts = SteamGetUserId64()
        Expect(dec, tostring((1 << 56) | (1 << 52) | 76543210))
        Expect(parts, "1-1-76543210")
        Expect(SteamGetUserId(), 76543210)
        Expect(SteamGetAuthSessionTicket(), "AUTH\0TICKET")
        local f = SteamGetFriends()
        Expect(f["1-1--1"], "Ann again", "a later duplicate overwrites")
        Expect(next(f, next(f)), nil, "one friend")
        Expect(SteamGetBlockedUsers()["0-0-77"], "Blocked")
        SteamActivateGameOverlayToStore(42)
        SteamActivateGameOverlayToStore(42, "add to cart and show")
        SteamActivateGameOverlayToWebPage("https://example.org/")
        Expect(SteamActivateGameOverlayToWebPage(), "param") Reported("Kesh::l_SteamActivateGameOverlayToWebPage")
        Expect(SteamActivateGameOverlayToInvite("x"), "bad param") Reported("Kesh::l_SteamActivateGameOverlayToInvite")
        Expect(SteamReadFile("save.bin"), "a\0b")
        Expect(select("#", SteamReadFile("missing")), 0)
        Expect(select("#", SteamWriteFile("empty", "")), 0)
        Expect(SteamWriteFile("n", 12), true)
        Expect(SteamFileExists("n"), true)
        Expect(table.concat(SteamListFiles(), ","), "n,save.bin")
    )");
    // The file holds 3 bytes but the client now delivers 2, so the script must get nil and the
    // count 2 instead of a cut-off string.
    m_Client.nShortRead = 2;
    Script(R"(
        Same(table.pack(SteamReadFile("save.bin")), nil, 2)
    )");
    // Lua passed the number 12, and the file must hold its text form, two characters, not a binary
    // integer.
    EXPECT_EQ(m_Client.files["n"], "12");
    // The next check steps back three entries from the end of the log, which is only valid when at
    // least three exist.
    ASSERT_GE(m_Client.log.size(), 3u);
    const std::vector<std::string> want = {"store 42 0", "store 42 2", "web https://example.org/"};
    // Comparing the very end of the log also shows that nothing was logged after the web page
    // call, so the two calls answered with "param" and "bad param" left no trace there.
    EXPECT_EQ(std::vector<std::string>(m_Client.log.end() - 3, m_Client.log.end()), want);
    EXPECT_EQ(Kesh::GetSteamGameLanguage(), "German");
}

// Lobby ids are 64-bit values that Lua holds as signed integers, so the test covers both the
// direct lobby calls and the way ids are written into posted calls.
TEST_F(SteamBinding, LobbyFunctionsAndCallbacks)
{
    Script(R"(
        SteamSetLobbyType(5, "FriendsOnly")
    )");
    // An unknown type name is not an error: it falls back to 0. Only the exact lower-case spelling
    // "friendsonly" gives 1 in the next step.
    EXPECT_EQ(m_Client.nLobbyType, 0) << "letter case differs: private";
    Script(R"( SteamSetLobbyType(5, "friendsonly") )");
    EXPECT_EQ(m_Client.nLobbyType, 1);
    Script(R"(
        Expect(SteamSetLobbyData(5, "map", "Sample"), true)
        Expect(SteamGetLobbyData(5, "map"), "Sample")
        Expect(SteamSetLobbyData(5, "map"), "bad params") Reported("Kesh::l_SteamSetLobbyData")
        Expect(SteamInviteUserToLobby(5, 0), "failed")
        Expect(select("#", SteamInviteUserToLobby(5, 9)), 0)
    )");
    // The largest unsigned 64-bit value shows that the id is printed unsigned; treated as a signed
    // number it would appear as -1.
    m_Client.Post(Plat::OnlineCbLobbyEnter, Plat::LobbyEnter{18446744073709551615ull, 0, false, 1});
    // The first member, 12, must appear in the posted join call. Both messages wait until Pump,
    // and they arrive in the order they were posted.
    m_Client.Post(Plat::OnlineCbLobbyJoinRequested, Plat::LobbyJoinRequested{12, 34});
    Script(R"(
        Expect(#Posted, 0, "posted calls wait for the drain")
        Pump()
        Expect(table.concat(Posted, ","), "enter 18446744073709551615,join 12")
    )");
}

// The text result is a one-time state: the dismissal message sets it, the first check hands it out
// and the next check answers false again.
TEST_F(SteamBinding, GamepadTextInput)
{
    m_Client.sEnteredText = "hello";
    Script(R"(
        Expect(SteamCheckGamepadTextInput(), false)
        Expect(SteamShowGamepadTextInput("old", "x", "Name", 16, true, true), true)
        Expect(SteamShowGamepadTextInput("old", "x", 3, 16), nil) Reported("Kesh::l_SteamShowGamepadTextInput")
    )");
    // The log order is input mode, line mode, description, limit, existing text. Since this is
    // still the last entry, the call with the number 3 as description never reached the client.
    EXPECT_EQ(m_Client.log.back(), "gamepad 1 0 Name 16 old");
    // The message says the text was submitted and gives its length, 5 for "hello". The script then
    // reads true, false and the text.
    m_Client.Post(Plat::OnlineCbGamepadTextDismissed, Plat::GamepadTextDismissed{true, 5});
    Script(R"(
        Pump()
        Same(table.pack(SteamCheckGamepadTextInput()), true, false, "hello")
        Expect(SteamCheckGamepadTextInput(), false, "read once")
    )");
    // A dismissal without submission still counts as finished, so the first value is true; the
    // second is now true as well and no text follows.
    m_Client.Post(Plat::OnlineCbGamepadTextDismissed, Plat::GamepadTextDismissed{false, 0});
    Script(R"( Pump() Same(table.pack(SteamCheckGamepadTextInput()), true, true) )");
}

TEST_F(SteamBinding, WorkshopItemsListOnlyInstalledFolders)
{
    // Item 2 is subscribed but has no install folder. The Lua list must close the gap, so item 3
    // lands at index 2 and # gives 2.
    m_Client.subscribed = {1, 2, 3};
    m_Client.installed = {{1, "/w/1"}, {3, "/w/3"}};
    Script(R"(
        local t = SteamWorkshopItems()
        Expect(#t, 2) Expect(t[1], "/w/1") Expect(t[2], "/w/3")
    )");
}

using SteamAsync = OnlineTest;

// A call without a callback argument answers at once with nil and "0", and bad parameters come
// back as a direct return value; the other outcomes arrive through Await.
TEST_F(SteamAsync, LobbiesAnswerTheClientsCodes)
{
    Script(R"(
        Expect(async.AsyncSteamCreateLobby(true, "public"), "bad params")
        Reported("Kesh::AsyncSteamCreateLobby::ReadParams")
        Same(Await(async.AsyncSteamCreateLobby(true, "public", 4.7)), nil, "109775241058296938")
        Same(table.pack(async.AsyncSteamCreateLobby(nil, "public", 4)), nil, "0")
        Same(Await(async.AsyncSteamJoinLobby(true, 109775241058296938)))
        Expect(async.AsyncSteamJoinLobby(true, "x"), "bad params")
        Reported("Kesh::AsyncSteamJoinLobby::ReadParams")
    )");
    // The script passed 4.7 members, and the client must see 4: the fraction is cut off, not
    // rounded. "public" arrives as type 2.
    EXPECT_NE(std::find(m_Client.log.begin(), m_Client.log.end(), "create lobby 2 4"), m_Client.log.end());
    // One row pairs a client result code with the text Lua must receive, for creating and for
    // joining.
    struct Case
    {
        int32_t nCreate;
        uint32_t uJoin;
        const char* szCreate;
        const char* szJoin;
    };
    // The last rows use codes outside the known set, 99 and 0, to pin the fallback "unknown".
    // Create code 2 falls back the same way, while join code 2 has its own text.
    const Case cases[] = {{2, 4, "unknown", "full"},        {3, 2, "no connection", "doesntexist"},
                          {16, 11, "timeuout", "youblockedmember"}, {25, 6, "limit exceeded", "banned"},
                          {99, 99, "unknown", "unknown"},   {0, 0, "unknown", "unknown"}};
    for (const Case& c : cases)
    {
        // The double builds its answer when the call is made, so both codes must be set before the
        // script runs.
        m_Client.nCreateLobbyResult = c.nCreate;
        m_Client.uJoinResponse = c.uJoin;
        const std::string s = "Same(Await(async.AsyncSteamCreateLobby(true, 'public', 4)), '" + std::string(c.szCreate) +
                              "') Same(Await(async.AsyncSteamJoinLobby(true, 5)), '" + c.szJoin + "')";
        Script(s.c_str());
    }
    // The join code is still 0 from the last row, which would give "unknown". Getting "failed"
    // shows that the transport failure is judged before the code in the answer.
    m_Client.bIOFailure = true;
    Script(R"( Same(Await(async.AsyncSteamJoinLobby(true, 5)), "failed") )");
}

TEST_F(SteamAsync, WorkshopItems)
{
    // The details name item 555, app 480 and the value 9 that the script passes as user. Asking
    // with app 481 instead must answer false, though the item and user still match.
    m_Client.details = {555, 1, 480, 9};
    Script(R"(
        Same(Await(async.AsyncSteamWorkshopCreateItem(true)), nil, "555", true)
        local tags = {}
        for i = 1, 25 do tags[i] = "t" .. i end
        tags[2] = {}
        tags[3] = 33
        Same(Await(async.AsyncSteamWorkshopUpdateItem(true, {item_id = "555", title = "T", tags = tags})), nil, false)
        Expect(async.AsyncSteamWorkshopUpdateItem(true, "x"), "Invalid Parameter")
        Same(Await(async.AsyncSteamWorkshopUserOwnsItem(true, 9, 480, "555")), nil, true)
        Same(Await(async.AsyncSteamWorkshopUserOwnsItem(true, 9, 481, 555)), nil, false) -- another creator app
        Expect(async.AsyncSteamWorkshopUserOwnsItem(true, 9, 480), "Invalid Parameter")
        Same(table.pack(async.AsyncSteamWorkshopUpdateItem(nil, {})), nil, false)
    )");
    // Of 25 tags, the table at index 2 is skipped, the number 33 becomes text, and the list stops
    // at 20. After t1 and 33 comes t4, so position 19 holds t21. The size is asserted first
    // because the next lines index into the vector.
    ASSERT_EQ(m_Client.lastTags.size(), 20u);
    EXPECT_EQ(m_Client.lastTags[0], "t1");
    EXPECT_EQ(m_Client.lastTags[1], "33");
    EXPECT_EQ(m_Client.lastTags[19], "t21");
    // Only the title was given, so the other texts go out empty and visibility as 0. The 77 in the
    // submit line is the handle that the start of the update returned.
    const std::vector<std::string> order = {"update 480 555", "title T",   "description ", "visibility 0",
                                            "content ",       "preview ",  "submit 77 ''"};
    auto it = std::find(m_Client.log.begin(), m_Client.log.end(), order[0]);
    // If the update line was not found, the distance is 0 and the test stops here, before it + 7
    // would run past the end.
    ASSERT_GE(m_Client.log.end() - it, 7);
    EXPECT_EQ(std::vector<std::string>(it, it + 7), order);
    // An empty table is still a valid update request, so these two runs reach the submit step and
    // differ only in how the result code is worded: 9 has its own text, 2 gets the general one.
    m_Client.nSubmitResult = 9;
    Script(R"( Same(Await(async.AsyncSteamWorkshopUpdateItem(true, {})), "File Not Found") )");
    m_Client.nSubmitResult = 2;
    Script(R"( Same(Await(async.AsyncSteamWorkshopUpdateItem(true, {})), "Failed") )");
}

// A stopped operation must neither call its Lua callback nor leave its call result registered with
// the client; pumping twice gives a late answer the chance to show up.
TEST_F(SteamAsync, AppTicketsAndStoppedOperations)
{
    Script(R"(
        Same(Await(async.AsyncSteamGetAppTicket(true, 17)), nil, "APP\0TICKET")
        Same(table.pack(async.AsyncSteamGetAppTicket(nil)), nil, "")
        local e, id = async.AsyncSteamGetAppTicket(true)
        Expect(AsyncOpStop(id), true)
        local e2, id2 = async.AsyncSteamCreateLobby(true, "public", 2)
        Expect(AsyncOpStop(id2), true)
        Pump() Pump()
        Expect(Done[id], nil, "stopped ticket") Expect(Done[id2], nil, "stopped lobby")
    )");
    // The number 17 must be turned into text before it is sent as the ticket's payload.
    EXPECT_NE(std::find(m_Client.log.begin(), m_Client.log.end(), "app ticket 17"), m_Client.log.end());
    EXPECT_TRUE(m_Client.results.empty()) << "every call result was unregistered or delivered";
    // The double now answers the request with a failing code, and the script must receive
    // "unknown" instead of a ticket.
    m_Client.bAppTicketOk = false;
    Script(R"( Same(Await(async.AsyncSteamGetAppTicket(true)), "unknown") )");
}

TEST_F(SteamAsync, ShutdownOrderLibraryThenCallbacksInReverse)
{
    // Both doubles write their shutdown into the same list, which is the only way to compare the
    // order across the two libraries.
    m_Kite.pShutdownLog = &m_Client.log;
    ASSERT_GE(m_Client.log.size(), 7u);
    // The registration order is fixed here because the second half expects exactly its reverse.
    const std::vector<std::string> started = {"init client", "register 1101", "register 1102", "register 331",
                                              "register 714", "register 504", "register 333"};
    EXPECT_EQ(std::vector<std::string>(m_Client.log.begin(), m_Client.log.begin() + 7), started);
    Script(R"( EngineKiteInit("a", "b", false, "d", "e", "f", true) )");
    // Clearing the log drops the startup entries, so the comparison below covers the complete
    // shutdown and would also catch an extra line.
    m_Client.log.clear();
    Kesh::ShutdownKite();
    Kesh::ShutdownOnlineClient();
    const std::vector<std::string> want = {"shutdown kite", "unregister 333", "unregister 504", "unregister 714",
                                           "unregister 331", "unregister 1102", "unregister 1101", "shutdown client"};
    EXPECT_EQ(m_Client.log, want);
    // The global pointers must be null again, as code that tests them would otherwise use a client
    // that has been shut down.
    EXPECT_EQ(Kesh::g_steamInterface, nullptr);
    EXPECT_EQ(Kesh::g_steamUtils, nullptr);
}

// Runs the same fixture with other start arguments, so that the tests below see a machine on which
// the client does not answer.
class WithoutClient : public OnlineTest
{
protected:
    void SetUp() override { Start(false, false); }
};

// Most functions must return no value at all, which select("#") tells apart from a returned nil.
// The asynchronous ones answer directly with a text, so nothing has to be awaited.
TEST_F(WithoutClient, EveryFunctionAnswersAsAMachineWithoutIt)
{
    EXPECT_EQ(Kesh::g_steamInterface, nullptr);
    EXPECT_EQ(Kesh::g_steamUtils, nullptr);
    EXPECT_EQ(Kesh::GetSteamGameLanguage(), "English");
    Script(R"(
        Expect(IsSteamAvailable(), false) Expect(IsSteamLoggedIn(), false)
        for _, f in ipairs{SteamGetPersonaName, SteamGetAppId, SteamGetUserId, SteamGetUserId64,
                           SteamGetAuthSessionTicket, SteamGetFriends, SteamGetAchievements, SteamGetUnlockStatus,
                           SteamQueryAchievements} do
          Expect(select("#", f({})), 0)
        end
        Expect(SteamUnlockAchievements({"A"}), false)
        Expect(SteamCheckGamepadTextInput(), false)
        Expect(SteamShowGamepadTextInput("", "", "", 4), false)
        Expect(select("#", SteamSetLobbyData(1, "k", "v")), 0)
        Expect(#SteamListFiles(), 0)
        Expect(SteamWorkshopItems(), "") Reported("Kesh::l_SteamWorkshopItems")
        Expect(async.AsyncSteamCreateLobby(true, "public", 4), "not available")
        Expect(async.AsyncSteamJoinLobby(true, 4), "not available")
        Expect(async.AsyncSteamWorkshopCreateItem(true), "not available")
        Expect(async.AsyncSteamWorkshopUpdateItem(true, {}), "not available")
        Expect(async.AsyncSteamWorkshopUserOwnsItem(true, 1, 2, 3), "not available")
        Expect(async.AsyncSteamGetAppTicket(true), "no steam user")
        Expect(async.AsyncKiteLogin(true, "a", "b"), "not available")
        Expect(EngineKiteInit("a", "b", false, "d", "e", "f", true), nil)
        Expect(KiteTokenRetrieveCurrent(), true) Expect(KiteAccountGetGuid(), true)
        Expect(KiteTelemetrySend("e", {"k", "v"}), nil)
    )");
    EXPECT_EQ(Kesh::GetKiteTelemetryQueueSize(), 0u) << "nothing could send it";
}

} // namespace
