/*
 * Reads X.509 certificates from raw bytes and keeps them in a folder whose file names are the
 * hashes of their contents. Bytes from a certificate file are reduced to DER strings, and those
 * strings are what the store writes, hashes and hands back. Open has to succeed before the store
 * does anything, since an empty folder path makes the other operations fail. Find yields a base
 * path without extension, which ReadKey and Remove then extend to reach the key and the
 * certificate.
 */
#include "platform/certs/plCertStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace Plat {

namespace {

// A store file is a certificate; a key file a few kilobytes.
constexpr size_t nMaxFileSize = size_t(1) << 20;

std::string OneLineSubject(X509* pCert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    // The one-line format normally escapes bytes above 127; dropping that flag and converting to
    // UTF-8 leaves accented letters readable, so a search text in UTF-8 can match them.
    const unsigned long uFlags = (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT;
    std::string s;
    if (X509_NAME_print_ex(bio, X509_get_subject_name(pCert), 0, uFlags) >= 0)
    {
        char* p = nullptr;
        // The pointer refers to memory the BIO owns, so the text is copied before BIO_free.
        const long n = BIO_get_mem_data(bio, &p);
        if (n > 0 && p)
            s.assign(p, size_t(n));
    }
    BIO_free(bio);
    return s;
}

std::string ToDer(X509* pCert)
{
    // Encodes in two passes: a null output only measures, then the second call fills a buffer of
    // that size. i2d_X509 advances the pointer it is given, hence the separate p. An empty string
    // means the encoding failed.
    const int n = i2d_X509(pCert, nullptr);
    if (n <= 0)
        return {};
    std::string der(size_t(n), '\0');
    auto* p = reinterpret_cast<unsigned char*>(der.data());
    if (i2d_X509(pCert, &p) != n)
        return {};
    return der;
}

void AddStack(STACK_OF(X509)* pCerts, std::vector<std::string>& ders)
{
    // A bundle without certificates can have a null stack, which adds nothing. A certificate that
    // fails to encode is left out without stopping the others.
    for (int i = 0; pCerts && i < sk_X509_num(pCerts); ++i)
    {
        std::string der = ToDer(sk_X509_value(pCerts, i));
        if (!der.empty())
            ders.push_back(std::move(der));
    }
}

// Only the two signed kinds of PKCS #7 carry a certificate list; other kinds add nothing. The
// caller keeps ownership of p7.
void AddPkcs7(PKCS7* p7, std::vector<std::string>& ders)
{
    if (p7 && PKCS7_type_is_signed(p7) && p7->d.sign)
        AddStack(p7->d.sign->cert, ders);
    else if (p7 && PKCS7_type_is_signedAndEnveloped(p7) && p7->d.signed_and_enveloped)
        AddStack(p7->d.signed_and_enveloped->cert, ders);
}

// pMode: the file's permission bits; with bPrivate the bytes are read only when no one but
// the owner has access.
bool ReadWholeFile(const std::string& sPath, std::string& out, unsigned* pMode = nullptr, bool bPrivate = false)
{
    // O_NOFOLLOW refuses a symbolic link as the last path component, so the checks below concern
    // the file that really stands in the folder.
    const int fd = ::open(sPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st{};
    // The checks use the open descriptor, not the path, so they describe the same file that is
    // read even if the name is replaced meanwhile.
    bool bOk = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= nMaxFileSize;
    // Reported even when the private check below refuses the file: ReadKey needs the bits to tell
    // an exposed key from a missing one.
    if (pMode && S_ISREG(st.st_mode))
        *pMode = unsigned(st.st_mode & 07777);
    if (bPrivate && (st.st_mode & (S_IRWXG | S_IRWXO)))
        bOk = false;
    if (bOk)
    {
        out.resize(size_t(st.st_size));
        size_t nDone = 0;
        while (nDone < out.size())
        {
            const ssize_t r = ::read(fd, out.data() + nDone, out.size() - nDone);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            nDone += size_t(r);
        }
        out.resize(nDone);
    }
    ::close(fd);
    return bOk;
}

bool IsHashName(const char* szName, const char* szExt)
{
    const size_t n = std::strlen(szName);
    const size_t nExt = std::strlen(szExt);
    // 64 is a SHA-256 digest of 32 bytes at two hex digits each. The length test comes first, so
    // szName + 64 stays within the string. Upper-case digits are refused because HashName writes
    // lower case.
    if (n != 64 + nExt || std::strcmp(szName + 64, szExt) != 0)
        return false;
    for (size_t i = 0; i < 64; ++i)
        if (!((szName[i] >= '0' && szName[i] <= '9') || (szName[i] >= 'a' && szName[i] <= 'f')))
            return false;
    return true;
}

std::string HashName(const std::string& der)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(der.data(), der.size(), md, &n, EVP_sha256(), nullptr) != 1)
        return {};
    static const char s_hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < n; ++i)
    {
        // High half first: byte 0xA7 gives 10 and 7, written "a7".
        s.push_back(s_hex[md[i] >> 4]);
        s.push_back(s_hex[md[i] & 15]);
    }
    return s;
}

bool MakeFolders(const std::string& sFolder)
{
    // Creates each prefix that ends before a slash, then the whole path: "/a/b" makes "/a" at i =
    // 2 and "/a/b" at i = 4. Starting at 1 skips the root slash.
    for (size_t i = 1; i <= sFolder.size(); ++i)
    {
        if (i < sFolder.size() && sFolder[i] != '/')
            continue;
        const std::string sPart = sFolder.substr(0, i);
        // EEXIST also comes back for a plain file of that name, so the stat after the loop decides
        // whether the result is a folder.
        if (::mkdir(sPart.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st{};
    return ::stat(sFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool CertParseDer(const void* pData, size_t nLength, std::string* pSubject)
{
    if (!pData || nLength == 0 || nLength > size_t(INT_MAX))
        return false;
    const auto* p = static_cast<const unsigned char*>(pData);
    X509* pCert = d2i_X509(nullptr, &p, long(nLength));
    // d2i_X509 moves p past what it parsed; ending anywhere but the end of the input means
    // trailing bytes, and the data is refused.
    const bool bOk = pCert && p == static_cast<const unsigned char*>(pData) + nLength;
    if (bOk && pSubject)
        *pSubject = OneLineSubject(pCert);
    X509_free(pCert);
    ERR_clear_error();
    return bOk;
}

bool CertReadFileBytes(const void* pData, size_t nLength, std::vector<std::string>& ders)
{
    ders.clear();
    // BIO_new_mem_buf takes its length as an int, so larger input is refused before the cast.
    if (!pData || nLength == 0 || nLength > size_t(INT_MAX))
        return false;
    const auto* p = static_cast<const unsigned char*>(pData);
    // DER: one certificate, or a PKCS #7 bundle.
    {
        const unsigned char* q = p;
        if (X509* pCert = d2i_X509(nullptr, &q, long(nLength)))
        {
            std::string der = ToDer(pCert);
            if (!der.empty())
                ders.push_back(std::move(der));
            X509_free(pCert);
        }
        // The PKCS #7 attempt starts over from the first byte, whatever the certificate attempt
        // did to q.
        q = p;
        if (ders.empty())
            if (PKCS7* p7 = d2i_PKCS7(nullptr, &q, long(nLength)))
            {
                AddPkcs7(p7, ders);
                PKCS7_free(p7);
            }
    }
    // PEM: every certificate and PKCS #7 block in order.
    if (ders.empty())
    {
        BIO* bio = BIO_new_mem_buf(pData, int(nLength));
        for (;;)
        {
            char* szName = nullptr;
            char* szHeader = nullptr;
            unsigned char* pBlock = nullptr;
            long nBlock = 0;
            // Text between blocks is skipped by the PEM reader. The loop ends when no further
            // block is found, which leaves an error queued; ERR_clear_error below removes it so
            // later OpenSSL calls don't see it.
            if (!bio || PEM_read_bio(bio, &szName, &szHeader, &pBlock, &nBlock) != 1)
                break;
            // d2i advances its pointer, so it gets a copy and pBlock stays valid for OPENSSL_free.
            // Blocks of other types, such as keys, are just freed.
            const unsigned char* q = pBlock;
            if (std::strcmp(szName, PEM_STRING_X509) == 0 || std::strcmp(szName, PEM_STRING_X509_OLD) == 0)
            {
                if (X509* pCert = d2i_X509(nullptr, &q, nBlock))
                {
                    std::string der = ToDer(pCert);
                    if (!der.empty())
                        ders.push_back(std::move(der));
                    X509_free(pCert);
                }
            }
            else if (std::strcmp(szName, PEM_STRING_PKCS7) == 0)
            {
                if (PKCS7* p7 = d2i_PKCS7(nullptr, &q, nBlock))
                {
                    AddPkcs7(p7, ders);
                    PKCS7_free(p7);
                }
            }
            OPENSSL_free(szName);
            OPENSSL_free(szHeader);
            OPENSSL_free(pBlock);
        }
        BIO_free(bio);
    }
    ERR_clear_error();
    return !ders.empty();
}

bool CertSubjectMatches(const std::string& sSubject, const char* szText)
{
    // Null matches nothing, while an empty text matches every subject.
    if (!szText)
        return false;
    const size_t n = std::strlen(szText);
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    auto it = std::search(sSubject.begin(), sSubject.end(), szText, szText + n,
                          [&](char a, char b) { return fold(a) == fold(b); });
    // The n == 0 test matters for an empty subject, where the search returns begin, which equals
    // end.
    return n == 0 || it != sSubject.end();
}

// ---- the store ----

bool CertStore::Open(const std::string& sFolder)
{
    // Cleared first, so a failed Open leaves the store closed and not on its previous folder.
    m_sFolder.clear();
    if (sFolder.empty() || !MakeFolders(sFolder))
        return false;
    m_sFolder = sFolder;
    return true;
}

bool CertStore::Find(const char* szSubject, std::string* pDer, std::string* pBase) const
{
    if (m_sFolder.empty())
        return false;
    DIR* d = ::opendir(m_sFolder.c_str());
    if (!d)
        return false;
    struct Entry
    {
        struct timespec time;
        std::string sName;
    };
    std::vector<Entry> entries;
    while (const dirent* e = ::readdir(d))
    {
        // Leaves out keys, temporary files from Add and anything else not named as a certificate.
        if (!IsHashName(e->d_name, ".der"))
            continue;
        struct stat st{};
        if (::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            entries.push_back({st.st_mtim, e->d_name});
    }
    ::closedir(d);
    // Equal times fall back to the name, so the choice doesn't depend on the order readdir happens
    // to give.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.time.tv_sec != b.time.tv_sec)
            return a.time.tv_sec < b.time.tv_sec;
        if (a.time.tv_nsec != b.time.tv_nsec)
            return a.time.tv_nsec < b.time.tv_nsec;
        return a.sName < b.sName;
    });
    for (const Entry& e : entries)
    {
        std::string der, sSubject;
        const std::string sPath = m_sFolder + "/" + e.sName;
        // A file that can't be read or parsed is passed over like one that doesn't match, so one
        // damaged file doesn't hide the rest.
        if (!ReadWholeFile(sPath, der) || !CertParseDer(der.data(), der.size(), &sSubject) ||
            !CertSubjectMatches(sSubject, szSubject))
            continue;
        if (pDer)
            *pDer = std::move(der);
        // Cuts the four characters of ".der".
        if (pBase)
            *pBase = sPath.substr(0, sPath.size() - 4);
        return true;
    }
    return false;
}

bool CertStore::Add(const std::string& der)
{
    const std::string sHash = HashName(der);
    if (m_sFolder.empty() || sHash.empty())
        return false;
    const std::string sPath = m_sFolder + "/" + sHash + ".der";
    // The data goes to a temporary name first and is renamed once complete, so Find doesn't meet a
    // half-written certificate. A leftover from an interrupted Add is unlinked beforehand, as
    // O_EXCL would fail on it.
    const std::string sTemp = m_sFolder + "/" + sHash + ".tmp";
    ::unlink(sTemp.c_str());
    const int fd = ::open(sTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    size_t nDone = 0;
    while (nDone < der.size())
    {
        const ssize_t r = ::write(fd, der.data() + nDone, der.size() - nDone);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        nDone += size_t(r);
    }
    // Flushed before the rename, so the final name isn't given to data that never reached the
    // disk. The close is a separate statement so that it runs even after a failed write.
    const bool bWritten = nDone == der.size() && ::fsync(fd) == 0;
    const bool bClosed = ::close(fd) == 0;
    if (!bWritten || !bClosed || ::rename(sTemp.c_str(), sPath.c_str()) != 0)
    {
        ::unlink(sTemp.c_str());
        return false;
    }
    return true;
}

bool CertStore::Remove(const std::string& sBase)
{
    if (m_sFolder.empty())
        return false;
    // The key first: a certificate never stays behind without it, nor a key without its
    // certificate.
    if (::unlink((sBase + ".key").c_str()) != 0 && errno != ENOENT)
        return false;
    // A missing key is fine above, but a missing certificate file makes the result false.
    return ::unlink((sBase + ".der").c_str()) == 0;
}

namespace {

// A key that asks for a pass phrase is not ours to unlock: no prompt.
int NoPassPhrase(char*, int, int, void*)
{
    // A negative length makes OpenSSL give up on the key; with no callback at all it would ask on
    // the terminal.
    return -1;
}

bool IsWeakRsaKey(const std::string& sPem)
{
    BIO* bio = BIO_new_mem_buf(sPem.data(), int(sPem.size()));
    EVP_PKEY* pKey = bio ? PEM_read_bio_PrivateKey(bio, nullptr, &NoPassPhrase, nullptr) : nullptr;
    // True only for a key that was parsed and is RSA under 2048 bits; a key of another type, or
    // one that can't be parsed here, gives false.
    const bool bWeak = pKey && EVP_PKEY_get_base_id(pKey) == EVP_PKEY_RSA && EVP_PKEY_get_bits(pKey) < 2048;
    EVP_PKEY_free(pKey);
    BIO_free(bio);
    ERR_clear_error();
    return bWeak;
}

} // namespace

CertStore::KeyState CertStore::ReadKey(const std::string& sBase, std::string& sPem, unsigned* pMode) const
{
    sPem.clear();
    unsigned uMode = 0;
    if (pMode)
        *pMode = 0;
    if (m_sFolder.empty())
        return KeyState::Missing;
    const bool bRead = ReadWholeFile(sBase + ".key", sPem, &uMode, true);
    if (pMode)
        *pMode = uMode;
    // Mode 0640 leaves 0040 under the group and others mask, so the key is Exposed. If the file
    // couldn't be opened, uMode is still 0 and the result is Missing.
    if (!bRead && (uMode & (S_IRWXG | S_IRWXO)))
        return KeyState::Exposed;
    if (!bRead || sPem.empty())
        return KeyState::Missing;
    if (IsWeakRsaKey(sPem))
    {
        // Wiped before clear, which only resets the length and would leave the key bytes in
        // memory.
        OPENSSL_cleanse(sPem.data(), sPem.size());
        sPem.clear();
        return KeyState::Weak;
    }
    return KeyState::Ok;
}

} // namespace Plat
