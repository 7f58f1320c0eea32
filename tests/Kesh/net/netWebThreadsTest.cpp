// Web requests across threads: a cancel from another thread ends a slow transfer, a cancel
// that waits returns once it has ended, the op reports "canceled", and many op threads run at
// once. These also run under ThreadSanitizer.
#include "netWebFixture.h"

#include <thread>

#include "Kesh/net/luaWebRequest.h"
#include "Tamb/net/tbWebRequest.h"
#include "lua/lua.h"

namespace {

using WebRequestThreads = WebRequestTest;

std::unique_ptr<Tamb::WebRequest> SlowRequest(const std::string& sUrl)
{
    return std::unique_ptr<Tamb::WebRequest>(new Tamb::WebRequest("GET", sUrl, {}, {}, {}, "", "", 1 << 20));
}

TEST_F(WebRequestThreads, ACancelEndsASlowTransfer)
{
    auto req = SlowRequest(s_pHttp->Base() + "/slow/cancel1");
    std::thread t([&] { req->Run(); });
    ASSERT_TRUE(s_pHttp->WaitForLine("slow-started cancel1"));
    EXPECT_FALSE(req->IsDone());
    req->Cancel(false);
    t.join();
    EXPECT_TRUE(req->IsDone());
    EXPECT_TRUE(req->IsCancelled());
    EXPECT_FALSE(req->HasFailed());
    EXPECT_LE(req->GetResponse().size(), 1000u);
    EXPECT_TRUE(s_pHttp->WaitForLine("slow-closed cancel1"));
    // A cancel after the end changes nothing.
    req->Cancel(true);
    EXPECT_TRUE(req->IsCancelled());
}

TEST_F(WebRequestThreads, AWaitingCancelReturnsOnceTheTransferEnded)
{
    auto req = SlowRequest(s_pHttp->Base() + "/slow/cancel2");
    std::atomic<bool> bRan{false};
    std::thread t([&] {
        req->Run();
        bRan.store(true);
    });
    ASSERT_TRUE(s_pHttp->WaitForLine("slow-started cancel2"));
    req->Cancel(true);
    EXPECT_TRUE(req->IsDone());
    t.join();
    EXPECT_TRUE(bRan.load());
    EXPECT_TRUE(s_pHttp->WaitForLine("slow-closed cancel2"));
    // Never run: a cancel has nothing to wait for.
    auto idle = SlowRequest(s_pHttp->Base() + "/slow/never");
    idle->Cancel(true);
    EXPECT_TRUE(idle->IsDone());
}

TEST_F(WebRequestThreads, TheOpReportsCanceled)
{
    auto* pOp = new Kesh::AsyncWebRequest;
    pOp->m_strURL = s_pHttp->Base() + "/slow/cancel3";
    std::thread t([&] { pOp->Main(); });
    ASSERT_TRUE(s_pHttp->WaitForLine("slow-started cancel3"));
    pOp->Cancel();
    t.join();
    EXPECT_EQ(pOp->PushResults(L), 1);
    EXPECT_STREQ(lua_tostring(L, -1), "canceled");
    lua_settop(L, 0);
    pOp->Release();
    EXPECT_TRUE(s_pHttp->WaitForLine("slow-closed cancel3"));
}

TEST_F(WebRequestThreads, SixteenAtOnce)
{
    Script(R"(
        local ids = {}
        for i = 1, 16 do
          local err, id = async.AsyncWebRequest(true, {url = Http .. "/big/65536/p" .. i, method = i % 2 == 0 and "POST" or "GET",
            vars = {n = i}})
          Expect(err, nil)
          ids[i] = id
        end
        for i = 1, 16 do
          local status, body = Await(ids[i])
          Expect(status, nil) Expect(#body, 65536)
        end
    )");
}

} // namespace
