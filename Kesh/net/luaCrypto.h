// The crypto functions of scripts: SHA-256, AES-256-CBC under a shared secret, and 2048-bit
// RSA keys (the userdata "RSAKey") with PKCS#1 v1.5 block encryption and SHA-256 signatures.
// Failures are one text result; data follows a leading nil. Game thread only.
#pragma once

struct lua_State;

namespace Kesh {

// [-0, +0, m] SHA256, AESEncrypt, AESDecrypt, AESTest, RSACreate, RSAPublicEncrypt,
// RSAPublicDecrypt, RSAPrivateDecrypt, RSAPrivateEncrypt, RSACreateSignature, RSACheckSignature,
// RSAFree and RSASerialize into the globals, then the metatable "RSAKey".
void RegisterCryptoLuaFunctions(lua_State* L);

} // namespace Kesh
