// Certificates made once per test process by the openssl command, in a folder of the build:
//   ca.pem / ca.key          "O = Kesh, CN = Kesh Test CA"
//   other-ca.pem             a CA that signed none of the others
//   server.pem / server.key  "CN = localhost", for 127.0.0.1 and localhost, from ca
//   expired.pem / expired.key the same names, from ca, valid only in the year 2000
//   client.pem / client.key  "O = Kesh, CN = Kesh Test Client", from ca; client.der its DER
//   second.pem / second.key  "O = Kesh, CN = Second Client", from ca
//   weak.pem / weak.key      "O = Kesh, CN = Weak Client", a 1024-bit RSA key, from ca
//   rsa.pem / rsa.key        "O = Kesh, CN = RSA Client", a 2048-bit RSA key, from ca
//   both.pem                 client and second, PEM; both.p7b the same as PKCS #7 DER, both.p7c PEM
#pragma once

#include <string>

namespace kesh_test {

// The folder (no final separator); empty when the openssl command failed.
const std::string& TestCertFolder();
// What the openssl command said when it failed.
const std::string& TestCertFailure();
// The file's bytes.
std::string ReadTestCertFile(const char* szName);

} // namespace kesh_test
