#include "Tamb/net/tbCertStore.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbOS.h"
#include "Tamb/base/tbText.h"
#include "Tamb/fs/fsFileSystem.h"
#include "platform/certs/plCertStore.h"

namespace Tamb {

namespace {

std::mutex s_FolderLock;
std::string s_sFolder;

ErrorText OpenStore(Plat::CertStore& store)
{
    return store.Open(GetMyStoreFolder()) ? nullptr : errCertOpenStore;
}

std::string MakeBlob(const std::string& der)
{
    std::string blob(4, '\0');
    for (int i = 0; i < 4; ++i)
        blob[size_t(i)] = char((uCertEncoding >> (8 * i)) & 0xFF);
    return blob + der;
}

} // namespace

std::string GetMyStoreFolder()
{
    {
        std::lock_guard<std::mutex> lock(s_FolderLock);
        if (!s_sFolder.empty())
            return s_sFolder;
    }
    return GetAppDataFolder() + "/certs/MY";
}

void SetMyStoreFolder(const std::string& sFolder)
{
    std::lock_guard<std::mutex> lock(s_FolderLock);
    s_sFolder = sFolder;
}

ErrorText CheckCertSubject(const char* szSubject)
{
    char16_t buf[256];
    return Utf8ToUtf16(szSubject, buf, buf + 256, -1);
}

ErrorText CertRegisterBlob(const char* szSubject, const void* pBlob, size_t nBlob)
{
    if (!pBlob || nBlob < 5)
        return errCertInvalidData;
    if (ErrorText err = CheckCertSubject(szSubject))
        return err;
    Plat::CertStore store;
    if (ErrorText err = OpenStore(store))
        return err;
    if (store.Find(szSubject, nullptr, nullptr))
        return errCertAlreadyRegistered;
    const auto* p = static_cast<const uint8_t*>(pBlob);
    const uint32_t uEncoding = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    if (!(uEncoding & 1) || !Plat::CertParseDer(p + 4, nBlob - 4, nullptr))
        return errCertInvalidData;
    if (!store.Add(std::string(reinterpret_cast<const char*>(p + 4), nBlob - 4)))
        return errCertAddToStore;
    return nullptr;
}

ErrorText CertReadBySubject(const char* szSubject, const char* szPath, std::string& sBlob)
{
    if (ErrorText err = CheckCertSubject(szSubject))
        return err;
    std::string sFull;
    if (ErrorText err = FS::GetFullPath(szPath, sFull))
        return err;
    if (ErrorText err = CheckCertSubject(sFull.c_str()))
        return err;
    // The file is read as a store of its own: it must exist and hold certificates.
    std::string bytes;
    {
        FILE* f = std::fopen(sFull.c_str(), "rb");
        if (!f)
            return errCertOpenFile;
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0 && bytes.size() < (size_t(64) << 20))
            bytes.append(buf, n);
        const bool bError = std::ferror(f) != 0;
        std::fclose(f);
        if (bError)
            return errCertOpenFile;
    }
    std::vector<std::string> ders;
    if (!Plat::CertReadFileBytes(bytes.data(), bytes.size(), ders))
        return errCertOpenFile;
    for (const std::string& der : ders)
    {
        std::string sSubject;
        if (Plat::CertParseDer(der.data(), der.size(), &sSubject) && Plat::CertSubjectMatches(sSubject, szSubject))
        {
            sBlob = MakeBlob(der);
            return nullptr;
        }
    }
    return errCertNotFound;
}

ErrorText CertDeleteBySubject(const char* szSubject)
{
    if (!szSubject)
        return errCertInvalidData;
    if (ErrorText err = CheckCertSubject(szSubject))
        return err;
    Plat::CertStore store;
    if (ErrorText err = OpenStore(store))
        return err;
    std::string sBase;
    if (!store.Find(szSubject, nullptr, &sBase))
        return errCertNotFound;
    return store.Remove(sBase) ? nullptr : errCertDelete;
}

ErrorText CertFindClient(const char* szSubject, std::string& sDer, std::string& sKeyPem)
{
    if (ErrorText err = CheckCertSubject(szSubject))
        return err;
    Plat::CertStore store;
    if (ErrorText err = OpenStore(store))
        return err;
    std::string sBase;
    if (!store.Find(szSubject, &sDer, &sBase))
        return errCertNotFound;
    unsigned uMode = 0;
    switch (store.ReadKey(sBase, sKeyPem, &uMode))
    {
    case Plat::CertStore::KeyState::Ok: return nullptr;
    case Plat::CertStore::KeyState::Missing: return errCertNoKey;
    case Plat::CertStore::KeyState::Exposed:
        KESH_LOG(g_LogDebug, "Client certificate key %s.key has mode %04o: others may read it, so it is not used "
                 "(it must be 0600)", sBase.c_str(), uMode);
        return errCertKeyExposed;
    case Plat::CertStore::KeyState::Weak:
        KESH_LOG(g_LogDebug, "Client certificate key %s.key is an RSA key shorter than 2048 bits: not used",
                 sBase.c_str());
        return errCertKeyWeak;
    }
    return errCertNoKey;
}

} // namespace Tamb
