// The text decoders of scripts over the input as a string and as a pstr: hexadecimal, both
// Base64 alphabets, binary text with decompression (as a string and in place), quoted-string
// extraction, UTF-16 escapes, the checksum header and protected-data blobs. The encoders must
// give the input back through their decoders.
#include "fuzz/luaFuzzHarness.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Kesh/api/apiUtility.h"
#include "Kesh/script/luaRegister.h"
#include "Tamb/fs/fsCompressedBlock.h"

namespace {

const char s_szHarness[] = R"lua(
local Decode16, Decode64, DecodeURI, BinaryEscape = Decode16, Decode64, DecodeURI, BinaryEscape
local ExtractStrings, UnicodeEscapeCharactersToUtf8 = ExtractStrings, UnicodeEscapeCharactersToUtf8
local ChecksumAdd, ChecksumTest, ChecksumRemove = ChecksumAdd, ChecksumTest, ChecksumRemove
local OSEncryptData, OSDecryptData, Encode16, Encode64 = OSEncryptData, OSDecryptData, Encode16, Encode64
local error = error
local s = data
local p = pstr(s)
try(Decode16, s) try(Decode16, p)
try(Decode64, s) try(DecodeURI, s) try(DecodeURI, p)
try(BinaryEscape, s, false, true)
try(BinaryEscape, s, false, false)
try(BinaryEscape, pstr(s), false, true, true)
try(BinaryEscape, p, false, true, false)
try(ExtractStrings, s)
try(UnicodeEscapeCharactersToUtf8, s)
try(ChecksumTest, s) try(ChecksumTest, p)
try(ChecksumRemove, s) try(ChecksumRemove, p)
try(OSDecryptData, s, "pass")
try(OSDecryptData, s, s)
-- what the encoders make, the decoders read back
local function check(c, what) if not c then error("round trip: " .. what) end end
check(Decode16(Encode16(s)) == s, "Encode16")
check(s == "" or Decode64(Encode64(s)) == s, "Encode64")
local e = try(BinaryEscape, s, true, #s % 2 == 1)
if e then check(BinaryEscape(e, false, true) == s, "BinaryEscape") end
if s ~= "" then
	check(select(2, ChecksumRemove(ChecksumAdd(s))) == s, "ChecksumAdd")
end
if #s < 256 then
	local err, blob = OSEncryptData(s, "pass")
	if not err and blob then
		local err2, back = OSDecryptData(blob, "pass")
		check(not err2 and back == s, "OSEncryptData")
		check(OSDecryptData(blob, "other") == "encryption", "pass")
	end
end
)lua";

void Register(lua_State* L)
{
    Tamb::RegisterPageCodecs();
    Kesh::LuaRegisterFunctions(L, nullptr, Kesh::GetUtilTextFunctions());
    Kesh::LuaRegisterFunctions(L, nullptr, Kesh::GetUtilDigestFunctions());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {}); // the reports of refused calls
    // The protected-data key of a user of its own, gone with the process.
    static char s_szDir[] = "/tmp/kesh_fuzz_codecs_XXXXXX";
    if (mkdtemp(s_szDir))
    {
        setenv("XDG_CONFIG_HOME", s_szDir, 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(s_szDir, ec);
        });
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    luafuzz::Run(L, pData, nSize, 200000);
    luafuzz::Close();
    return 0;
}
