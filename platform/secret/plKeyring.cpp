#include "platform/secret/plKeyring.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <random>

namespace Plat {

namespace {

// "name" says what the secret is for; "id" keeps two stores under one name apart, so that one
// never replaces the other.
const SecretSchema* Schema()
{
    static const SecretSchema s_Schema = {
        "org.kesh.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"id", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SecretSchemaAttributeType(0)},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s_Schema;
}

bool HasSessionBus(std::string& sWhy)
{
    const char* szAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (szAddress && *szAddress)
        return true;
    const char* szRuntime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st{};
    if (szRuntime && *szRuntime && stat((std::string(szRuntime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return true;
    sWhy = "no session bus";
    return false;
}

std::string TakeError(GError* pError, const char* szDefault)
{
    std::string s = pError && pError->message ? pError->message : szDefault;
    if (pError)
        g_error_free(pError);
    return s;
}

// libsecret's calls run on a main context of our own, iterated until nothing is pending before
// it goes: GDBus hands what an item's proxy subscribed back for freeing only through the
// context that was current when the proxy was made, which a blocking call's private context
// never is again.
class CallContext
{
public:
    CallContext() : m_pContext(g_main_context_new()) { g_main_context_push_thread_default(m_pContext); }
    ~CallContext()
    {
        while (g_main_context_iteration(m_pContext, FALSE))
        {
        }
        g_main_context_pop_thread_default(m_pContext);
        g_main_context_unref(m_pContext);
    }
    CallContext(const CallContext&) = delete;
    CallContext& operator=(const CallContext&) = delete;

    // The callback of an asynchronous call; Wait returns its result.
    static void OnDone(GObject*, GAsyncResult* pResult, gpointer pUser)
    {
        *static_cast<GAsyncResult**>(pUser) = G_ASYNC_RESULT(g_object_ref(pResult));
    }
    GAsyncResult* Wait(GAsyncResult*& pResult)
    {
        while (!pResult)
            g_main_context_iteration(m_pContext, TRUE);
        return pResult;
    }

private:
    GMainContext* m_pContext;
};

} // namespace

bool KeyringFind(const char* szName, std::vector<std::string>& secrets, std::string& sWhy)
{
    secrets.clear();
    if (!HasSessionBus(sWhy))
        return false;
    struct Found
    {
        guint64 uCreated;
        std::string sSecret;
    };
    std::vector<Found> found;
    size_t nItems = 0;
    {
        CallContext call;
        GAsyncResult* pResult = nullptr;
        secret_password_search(Schema(),
                               SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                               nullptr, &CallContext::OnDone, &pResult, "name", szName, nullptr);
        GError* pError = nullptr;
        GList* pItems = secret_password_search_finish(call.Wait(pResult), &pError);
        g_object_unref(pResult);
        if (pError)
        {
            g_list_free_full(pItems, g_object_unref);
            sWhy = TakeError(pError, "the Secret Service did not answer");
            return false;
        }
        for (GList* pLink = pItems; pLink; pLink = pLink->next, ++nItems)
        {
            // The search loaded the secrets with the items.
            SecretValue* pValue = SECRET_IS_ITEM(pLink->data) ? secret_item_get_secret(SECRET_ITEM(pLink->data)) : nullptr;
            if (!pValue)
            {
                sWhy = "a secret could not be read";
                continue;
            }
            gsize n = 0;
            const gchar* pBytes = secret_value_get(pValue, &n);
            found.push_back({secret_retrievable_get_created(SECRET_RETRIEVABLE(pLink->data)),
                             std::string(pBytes ? pBytes : "", pBytes ? n : 0)});
            secret_value_unref(pValue);
        }
        g_list_free_full(pItems, g_object_unref);
    }
    // Secrets that are there but could not be read must not pass for none at all.
    if (found.empty() && nItems > 0)
        return false;
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.uCreated != b.uCreated ? a.uCreated < b.uCreated : a.sSecret < b.sSecret;
    });
    for (Found& f : found)
        secrets.push_back(std::move(f.sSecret));
    return true;
}

bool KeyringAdd(const char* szName, const char* szLabel, const std::string& sSecret, std::string& sWhy)
{
    if (!HasSessionBus(sWhy))
        return false;
    std::random_device rd;
    char szId[32];
    std::snprintf(szId, sizeof(szId), "%08x%08x", rd(), rd());
    CallContext call;
    GAsyncResult* pResult = nullptr;
    secret_password_store(Schema(), SECRET_COLLECTION_DEFAULT, szLabel, sSecret.c_str(), nullptr, &CallContext::OnDone,
                          &pResult, "name", szName, "id", szId, nullptr);
    GError* pError = nullptr;
    const gboolean bStored = secret_password_store_finish(call.Wait(pResult), &pError);
    g_object_unref(pResult);
    if (!bStored || pError)
    {
        sWhy = TakeError(pError, "the secret could not be stored");
        return false;
    }
    return true;
}

bool KeyringClear(const char* szName)
{
    std::string sWhy;
    if (!HasSessionBus(sWhy))
        return false;
    CallContext call;
    GAsyncResult* pResult = nullptr;
    secret_password_clear(Schema(), nullptr, &CallContext::OnDone, &pResult, "name", szName, nullptr);
    GError* pError = nullptr;
    secret_password_clear_finish(call.Wait(pResult), &pError);
    g_object_unref(pResult);
    if (pError)
    {
        g_error_free(pError);
        return false;
    }
    return true;
}

} // namespace Plat
