/*
 * Builds a throwaway set of keys and certificates by running the openssl command line tool, once
 * per process and on first use. TestCertFolder does the work and remembers the outcome: the
 * folder's path, or an empty string on failure. In that case the tool's log is kept for
 * TestCertFailure. The other two public functions go through TestCertFolder first, so callers may
 * start with whichever they need.
 */
#include "netTestCerts.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kesh_test {

namespace {

std::string& CertLog()
{
    static std::string s;
    return s;
}

bool MakeCerts(const std::string& d)
{
    // The keys are written without a passphrase, so no command stops to ask for one.
    const std::string sEc = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string sSign = " -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650";
    {
        // These streams are temporaries that close at the end of their statements, so the contents
        // are on disk before the shell starts.
        std::ofstream(d + "/server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
        // openssl ca, for a certificate whose dates lie in the past.
        std::ofstream(d + "/ca.cnf") << "[ca]\ndefault_ca = c\n[c]\ndatabase = index.txt\nnew_certs_dir = .\n"
                                        "serial = ca-serial\ndefault_md = sha256\npolicy = p\nunique_subject = no\n"
                                        "[p]\ncommonName = supplied\n[x]\nsubjectAltName = IP:127.0.0.1,DNS:localhost\n";
        // The ca command expects its database file to exist, and an empty one will do.
        std::ofstream(d + "/index.txt");
        std::ofstream(d + "/ca-serial") << "1000\n";
    }
    // The order matters: the CA comes first because the later signing steps read ca.pem and
    // ca.key, and the bundles come last because they join finished certificates. A failing step
    // ends the chain.
    const std::string sScript =
        "cd '" + d + "' && exec >openssl.log 2>&1 && set -e"
        " && openssl req -x509" + sEc + " -keyout ca.key -out ca.pem -days 3650 -subj '/O=Kesh/CN=Kesh Test CA'"
        " && openssl req -x509" + sEc + " -keyout other-ca.key -out other-ca.pem -days 3650 -subj '/CN=Other CA'"
        " && openssl req" + sEc + " -keyout server.key -out server.csr -subj '/CN=localhost'"
        " && openssl x509 -req -in server.csr" + sSign + " -extfile server.ext -out server.pem"
        " && openssl req" + sEc + " -keyout client.key -out client.csr -subj '/O=Kesh/CN=Kesh Test Client'"
        " && openssl x509 -req -in client.csr" + sSign + " -out client.pem"
        " && openssl req" + sEc + " -keyout second.key -out second.csr -subj '/O=Kesh/CN=Second Client'"
        " && openssl x509 -req -in second.csr" + sSign + " -out second.pem"
        " && openssl req -newkey rsa:1024 -nodes -keyout weak.key -out weak.csr -subj '/O=Kesh/CN=Weak Client'"
        " && openssl x509 -req -in weak.csr" + sSign + " -out weak.pem"
        " && openssl req -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.csr -subj '/O=Kesh/CN=RSA Client'"
        " && openssl x509 -req -in rsa.csr" + sSign + " -out rsa.pem"
        " && openssl req" + sEc + " -keyout expired.key -out expired.csr -subj '/CN=localhost'"
        " && openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr -out expired.pem"
        " -startdate 20000101000000Z -enddate 20010101000000Z -extensions x -notext"
        " && openssl x509 -in client.pem -outform DER -out client.der"
        " && cat client.pem second.pem > both.pem"
        " && openssl crl2pkcs7 -nocrl -certfile client.pem -certfile second.pem -outform DER -out both.p7b"
        " && openssl crl2pkcs7 -nocrl -certfile client.pem -certfile second.pem -out both.p7c";
    const int r = std::system(sScript.c_str());
    // Appending keeps the tool's own output and leaves a reason even when it printed nothing.
    if (r != 0)
        std::ofstream(d + "/openssl.log", std::ios::app) << "\nexit status " << r << "\n";
    return r == 0;
}

} // namespace

const std::string& TestCertFolder()
{
    static const std::string s = [] {
        // One folder per process: test suites run in processes of their own at the same time.
        static const std::string d = std::string(KESH_BINARY_DIR) + "/test_certs_" + std::to_string(getpid());
        std::filesystem::remove_all(d);
        // The handler takes a plain function pointer, so the lambda cannot capture; it reaches d
        // because d is static. As d was built before the handler is registered, it is destroyed
        // after the handler has run.
        std::atexit([] { std::filesystem::remove_all(d); });
        std::filesystem::create_directories(d);
        if (MakeCerts(d))
            return d;
        // The log is read now, since the folder is gone after exit.
        std::ifstream f(d + "/openssl.log");
        std::stringstream ss;
        ss << f.rdbuf();
        CertLog() = ss.str();
        return std::string();
    }();
    return s;
}

const std::string& TestCertFailure()
{
    // The log is filled by this call, so reading it first could give an empty text despite a
    // failure.
    TestCertFolder();
    return CertLog();
}

std::string ReadTestCertFile(const char* szName)
{
    // Binary mode suits the DER files, whose zero bytes the string keeps. A file that does not
    // open gives an empty string.
    std::ifstream f(TestCertFolder() + "/" + szName, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace kesh_test
