// Certificate files as CertRead reads them (PEM with any number of certificates, one DER
// certificate, PKCS #7 in DER or PEM), and the same bytes as a certificate blob's DER. Every
// certificate read must parse again on its own and have a subject to match against.
#include "platform/certs/plCertStore.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> ders;
    if (Plat::CertReadFileBytes(data, size, ders))
    {
        if (ders.empty())
            std::abort();
        for (const std::string& der : ders)
        {
            std::string sSubject;
            if (!Plat::CertParseDer(der.data(), der.size(), &sSubject))
                std::abort();
            Plat::CertSubjectMatches(sSubject, "kesh");
            Plat::CertSubjectMatches(sSubject, "");
        }
    }
    std::string sSubject;
    if (Plat::CertParseDer(data, size, &sSubject))
        Plat::CertSubjectMatches(sSubject, "CN = ");
    return 0;
}
