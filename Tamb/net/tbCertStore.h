// The current user's certificate store "MY" (a folder under the application data folder) and
// the certificate operations of scripts and web requests over it. Failures are texts, null
// meaning success.
//
// A certificate blob is a little-endian uint32 encoding word, whose X.509 bit (1) must be set
// (0x10001 is written), followed by the DER certificate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Tamb/base/crError.h"

namespace Tamb {

inline constexpr char errCertInvalidData[] = "Invalid data";
inline constexpr char errCertOpenStore[] = "Failed to open store";
inline constexpr char errCertAlreadyRegistered[] = "Already registered";
inline constexpr char errCertAddToStore[] = "Failed to add to store";
inline constexpr char errCertOpenFile[] = "Failed to open file";
inline constexpr char errCertNotFound[] = "No such certificate";
inline constexpr char errCertDelete[] = "Failed to delete";
inline constexpr char errCertNoKey[] = "No private key for the certificate";
inline constexpr char errCertKeyExposed[] = "The certificate's private key may be read by others";
inline constexpr char errCertKeyWeak[] = "The certificate's private key is too short";

inline constexpr uint32_t uCertEncoding = 0x10001; // X.509 and PKCS #7, ASN.1

// <application data folder>/certs/MY, unless another folder was set.
std::string GetMyStoreFolder();
// Tests: the store in another folder; empty restores the default.
void SetMyStoreFolder(const std::string& sFolder);

// A subject must fit 256 UTF-16 units with its terminator: "UTF8 buffer overflow".
ErrorText CheckCertSubject(const char* szSubject);

ErrorText CertRegisterBlob(const char* szSubject, const void* pBlob, size_t nBlob);
// szPath is an engine path; the file may be PEM, DER or PKCS #7.
ErrorText CertReadBySubject(const char* szSubject, const char* szPath, std::string& sBlob);
ErrorText CertDeleteBySubject(const char* szSubject);
// The client certificate a web request presents: its DER and the PEM key beside it. A key
// that anyone but its owner may access, or an RSA key shorter than 2048 bits, is refused
// with a log line.
ErrorText CertFindClient(const char* szSubject, std::string& sDer, std::string& sKeyPem);

} // namespace Tamb
