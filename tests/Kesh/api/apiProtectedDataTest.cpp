// Protected data with a login keyring: a session bus of the test's own (it starts no service on
// demand) with gnome-keyring's Secret Service on it, its login keyring unlocked with a pass of
// the test's own, so that nothing of the user's own session is touched. The key file path
// without a keyring is in apiUtilityTest.cpp; here both paths meet.
#include "Kesh/luaStateFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/secret/plKeyring.h"

extern char** environ;

namespace {

namespace stdfs = std::filesystem;

constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";
constexpr char kKeyringDaemon[] = "/usr/bin/gnome-keyring-daemon";

pid_t Spawn(const std::vector<std::string>& args, char** envp, int nStdin, int nStdout)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (nStdin >= 0)
        posix_spawn_file_actions_adddup2(&actions, nStdin, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (nStdout >= 0)
        posix_spawn_file_actions_adddup2(&actions, nStdout, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

class KeyringSession
{
public:
    ~KeyringSession()
    {
        Stop(m_nKeyring);
        Stop(m_nBus);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (!m_sDir.empty())
            stdfs::remove_all(m_sDir);
    }

    // False with the reason when the bus or the keyring cannot be started on this machine.
    bool Start(std::string& sWhy)
    {
        if (access(kDbusDaemon, X_OK) != 0 || access(kKeyringDaemon, X_OK) != 0)
            return sWhy = std::string(kDbusDaemon) + " or " + kKeyringDaemon +
                          " is not installed (Debian packages dbus and gnome-keyring)",
                   false;
        char szTemplate[] = "/tmp/kesh_keyring_XXXXXX";
        if (!mkdtemp(szTemplate))
            return sWhy = "no scratch folder", false;
        m_sDir = szTemplate;
        for (const char* sz : {"/home", "/data", "/run"})
            mkdir((m_sDir + sz).c_str(), 0700);
        std::ofstream(m_sDir + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << m_sDir << "/bus</listen><auth>EXTERNAL</auth>"
            // The keyring daemon answers only on a bus that lets it eavesdrop, as a session bus does.
            << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";

        // The bus prints its address once it listens.
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return sWhy = "no pipe", false;
        m_nBus = Spawn({kDbusDaemon, "--config-file=" + m_sDir + "/bus.conf", "--nofork", "--nopidfile",
                        "--print-address=1"},
                       environ, -1, out[1]);
        close(out[1]);
        std::string sAddress;
        char c = 0;
        while (m_nBus > 0 && read(out[0], &c, 1) == 1 && c != '\n')
            sAddress += c;
        close(out[0]);
        if (m_nBus <= 0 || sAddress.empty())
            return sWhy = "dbus-daemon did not start", false;
        setenv("DBUS_SESSION_BUS_ADDRESS", sAddress.c_str(), 1);

        // The keyring daemon of a home of its own, its login keyring unlocked by the pass on
        // its input.
        std::vector<std::string> env = {"HOME=" + m_sDir + "/home", "XDG_DATA_HOME=" + m_sDir + "/data",
                                        "XDG_RUNTIME_DIR=" + m_sDir + "/run", "DBUS_SESSION_BUS_ADDRESS=" + sAddress,
                                        "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return sWhy = "no pipe", false;
        m_nKeyring = Spawn({kKeyringDaemon, "--foreground", "--unlock", "--components=secrets"}, envp.data(), in[0], -1);
        close(in[0]);
        const std::string sPass = "kesh test login";
        const bool bWritten = write(in[1], sPass.data(), sPass.size()) == ssize_t(sPass.size());
        close(in[1]);
        if (m_nKeyring <= 0 || !bWritten)
            return sWhy = "gnome-keyring-daemon did not start", false;

        // Ready once the service answers on the bus (this bus starts nothing on demand, so
        // asking early only gets a quick no).
        std::vector<std::string> secrets;
        std::string sLast;
        for (int i = 0; i < 3000; ++i)
        {
            if (Plat::KeyringFind("kesh-test-probe", secrets, sLast))
                return true;
            int status = 0;
            if (waitpid(m_nKeyring, &status, WNOHANG) == m_nKeyring)
            {
                m_nKeyring = -1;
                return sWhy = "gnome-keyring-daemon ended: " + sLast, false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return sWhy = "the Secret Service never answered: " + sLast, false;
    }

    const std::string& Dir() const { return m_sDir; }

private:
    pid_t m_nBus = -1;
    pid_t m_nKeyring = -1;
    std::string m_sDir;
};

KeyringSession* s_pSession = nullptr;
std::string s_sNoSession;

class ProtectedDataKeyring : public LuaStateTest
{
protected:
    static void SetUpTestSuite()
    {
        s_pSession = new KeyringSession;
        if (!s_pSession->Start(s_sNoSession))
        {
            delete s_pSession;
            s_pSession = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_pSession;
        s_pSession = nullptr;
    }

    void SetUp() override
    {
        LuaStateTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!s_pSession)
            GTEST_SKIP() << "no Secret Service can be started here: " << s_sNoSession;
        m_sConfig = s_pSession->Dir() + "/config-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const char* szOld = getenv("XDG_CONFIG_HOME");
        m_bHadConfig = szOld != nullptr;
        m_sOldConfig = szOld ? szOld : "";
        setenv("XDG_CONFIG_HOME", m_sConfig.c_str(), 1);
        m_sAddress = getenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_TRUE(Plat::KeyringClear("protected-data"));
        kesh_test::RegisterTakeLuaErrors(L, m_Log);
    }
    void TearDown() override
    {
        if (s_pSession)
        {
            Plugged(true);
            Plat::KeyringClear("protected-data");
            if (m_bHadConfig)
                setenv("XDG_CONFIG_HOME", m_sOldConfig.c_str(), 1);
            else
                unsetenv("XDG_CONFIG_HOME");
        }
        LuaStateTest::TearDown();
    }

    // With or without the session bus (without it, no keyring can be asked).
    void Plugged(bool bBus)
    {
        if (bBus)
            setenv("DBUS_SESSION_BUS_ADDRESS", m_sAddress.c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("XDG_RUNTIME_DIR", (s_pSession->Dir() + "/run").c_str(), 1);
    }
    std::string KeyFile() const { return m_sConfig + "/Corvane Games/protected-data.key"; }
    size_t KeyringKeys()
    {
        std::vector<std::string> secrets;
        std::string sWhy;
        EXPECT_TRUE(Plat::KeyringFind("protected-data", secrets, sWhy)) << sWhy;
        return secrets.size();
    }
    size_t FallbackLines()
    {
        size_t n = 0;
        for (const std::string& l : TakeLog())
            n += l.find("no login keyring to keep the key in") != std::string::npos;
        return n;
    }

    std::string m_sConfig, m_sOldConfig, m_sAddress;
    bool m_bHadConfig = false;
};

TEST_F(ProtectedDataKeyring, TheKeyIsKeptInTheLoginKeyringAndNowhereElse)
{
    EXPECT_EQ(Run("local e, blob = OSEncryptData('secret\\0data', 'pw') Blob = blob "
                  "local e2, data = OSDecryptData(blob, 'pw') "
                  "return e, e2, data == 'secret\\0data', OSDecryptData(blob, 'other')"),
              "nil,nil,true,encryption");
    EXPECT_EQ(KeyringKeys(), 1u);
    EXPECT_FALSE(stdfs::exists(KeyFile()));
    // Further blobs use the same key.
    EXPECT_EQ(Run("local _, b = OSEncryptData('more', 'x') return select(2, OSDecryptData(b, 'x'))"), "more");
    EXPECT_EQ(KeyringKeys(), 1u);
    EXPECT_EQ(FallbackLines(), 0u);
    // The key is read from the keyring each time: without it the blob no longer opens.
    ASSERT_TRUE(Plat::KeyringClear("protected-data"));
    EXPECT_EQ(Run("return OSDecryptData(Blob, 'pw')"), "encryption");
}

TEST_F(ProtectedDataKeyring, WithoutASessionTheKeyFileServesAndItsBlobsOpenLater)
{
    // No session bus: the key file, at 0600, and one log line however many calls.
    Plugged(false);
    EXPECT_EQ(Run("FileBlob = select(2, OSEncryptData('from the file', 'p')) "
                  "local _, again = OSEncryptData('x', 'p') "
                  "return select(2, OSDecryptData(FileBlob, 'p')), select(2, OSDecryptData(again, 'p'))"),
              "from the file,x");
    struct stat st{};
    ASSERT_EQ(stat(KeyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(FallbackLines(), 1u);
    // With the keyring: new blobs use its key, the file's blobs still open.
    Plugged(true);
    EXPECT_EQ(Run("RingBlob = select(2, OSEncryptData('from the keyring', 'p')) "
                  "return select(2, OSDecryptData(FileBlob, 'p')), select(2, OSDecryptData(RingBlob, 'p'))"),
              "from the file,from the keyring");
    EXPECT_EQ(KeyringKeys(), 1u);
    ASSERT_EQ(unlink(KeyFile().c_str()), 0);
    EXPECT_EQ(Run("return OSDecryptData(FileBlob, 'p'), select(2, OSDecryptData(RingBlob, 'p'))"),
              "encryption,from the keyring");
    // Two keys under the name (two processes stored one at once): blobs of either open.
    std::string sWhy;
    ASSERT_TRUE(Plat::KeyringAdd("protected-data", "second", std::string(43, 'A') + "=", sWhy)) << sWhy;
    EXPECT_EQ(KeyringKeys(), 2u);
    EXPECT_EQ(Run("local _, b = OSEncryptData('two keys', 'p') "
                  "return select(2, OSDecryptData(b, 'p')), select(2, OSDecryptData(RingBlob, 'p'))"),
              "two keys,from the keyring");
    EXPECT_EQ(FallbackLines(), 0u);
}

} // namespace
