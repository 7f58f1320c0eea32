// Certificate stores over OpenSSL: a store is a folder (mode 0700) holding one DER file per
// certificate, named by the certificate's SHA-256 in hex ("<hash>.der"); the private key of a
// client certificate, when the user provides one, is the PEM file "<hash>.key" beside it, which
// only its owner may access (mode 0600 or 0400).
// Certificate files (PEM with any number of certificates, one DER certificate, PKCS #7 in DER
// or PEM) are read as stores of their own.
//
// A certificate matches a subject text when its subject in OpenSSL's one-line form
// ("C = US, O = Kesh, CN = name") contains the text, ASCII letters compared without case.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Plat {

// True when the bytes are exactly one DER certificate; its one-line subject into *pSubject.
bool CertParseDer(const void* pData, size_t nLength, std::string* pSubject);
// Every certificate the bytes of a certificate file hold, as DER; false when none.
bool CertReadFileBytes(const void* pData, size_t nLength, std::vector<std::string>& ders);
bool CertSubjectMatches(const std::string& sSubject, const char* szText);

class CertStore
{
public:
    // Opens the folder, creating it and its missing parents with mode 0700; false when it
    // cannot be made or is not a folder.
    bool Open(const std::string& sFolder);

    // The first matching certificate (the oldest file first): its DER bytes and the path of
    // its file without the extension.
    bool Find(const char* szSubject, std::string* pDer, std::string* pBase) const;
    // Writes the certificate (mode 0600, replacing an equal one); false when it cannot.
    bool Add(const std::string& der);
    // Deletes the certificate's file and the key beside it; false when either stays.
    bool Remove(const std::string& sBase);

    enum class KeyState
    {
        Ok,
        Missing,
        Exposed,  // group or others have access to the file
        Weak,     // an RSA key shorter than 2048 bits
    };
    // The PEM key beside a certificate; its file's permission bits into *pMode. sPem holds
    // the key only when the result is Ok.
    KeyState ReadKey(const std::string& sBase, std::string& sPem, unsigned* pMode) const;

    const std::string& GetFolder() const { return m_sFolder; }

private:
    std::string m_sFolder;
};

} // namespace Plat
