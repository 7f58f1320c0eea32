// The script data services against their peers, side by side in one run:
//   - the binary serializer against msgpack-c packing the same script table through a small
//     walker over the same state (encode and decode, decode building the same script tables);
//   - the script-code text parser against stock Lua 5.3's load of the same table constructor and
//     lua-cjson decoding the equivalent JSON (both in a lua5.3 child process timing itself);
//   - compressed blocks against direct liblz4 and libzstd calls on the same bytes; decoding
//     goes into an output buffer made before the clock starts on both sides.
// One clock for every side: the CPU time of the running thread (lua5.3: os.clock, the CPU time
// of its single-threaded process). Each measurement is the best of several repetitions; the
// ratio column is our time over the peer's (below 1: faster), and each row says what both sides
// produced (bytes, records, a checksum). Quote only the ratios: the peers ran in the same pass.
//
// Usage (after `bash scripts/build.sh release`):
//   build/release/bench/data_services/bench_data_services [records] [lua5.3 path]
#include <lz4.h>
#include <msgpack.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/data/luaCompress.h"
#include "Kesh/data/luaSerialize.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "bench/common/benchCommon.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "vars/varCatalogue.h"

namespace {

const char* const szWorkload = R"lua(
local n = ...
local t = {}
for i = 1, n do
	t[i] = { id = i, name = "unit_" .. i, hp = (i * 37) % 1000, alive = i % 3 ~= 0, big = i * 100003,
		pos = { (i * 13) % 4096, (i * 7) % 4096 }, tags = { "a", "bb", "ccc" },
		stats = { str = i % 20, dex = (i * 3) % 20, note = "some longer descriptive text " .. (i % 10) } }
end
return t
)lua";

const char* const szPeer = R"lua(
local codefile, jsonfile, reps = arg[1], arg[2], tonumber(arg[3])
local function read(name) local f = assert(io.open(name, "rb")) local s = f:read("a") f:close() return s end
local code, json = read(codefile), read(jsonfile)
local cjson = require("cjson")
local function best(f)
	local m = math.huge
	for _ = 1, reps do
		local t0 = os.clock()
		f()
		m = math.min(m, os.clock() - t0)
		collectgarbage()
	end
	return m
end
local n1, n2
print(string.format("load %.9f %d", best(function() n1 = #assert(load("return " .. code))() end), n1))
print(string.format("cjson %.9f %d", best(function() n2 = #cjson.decode(json) end), n2))
)lua";

// Best seconds of one run of f over the repetitions on the thread's CPU clock; after (a
// collection, say) runs untimed between them, as the peer script collects outside its clock.
double Best(int nReps, const std::function<void()>& f, const std::function<void()>& after = [] {})
{
    return Bench::Best(nReps, Bench::ThreadCpu, f, after);
}

void Row(const char* szWhat, size_t nOurBytes, double ours, const char* szPeer, size_t nPeerBytes, double peer,
         const std::string& sWork)
{
    std::printf("%-28s %9.1f MB/s   %-22s %9.1f MB/s   ratio %.2f\n", szWhat, nOurBytes / ours / 1e6, szPeer,
                nPeerBytes / peer / 1e6, ours / peer);
    std::printf("%-28s   work: %s\n", "", sWork.c_str());
}

std::string Hex(uint64_t u)
{
    char sz[20];
    std::snprintf(sz, sizeof sz, "%016llx", static_cast<unsigned long long>(u));
    return sz;
}

// ---- msgpack walker over the same script values ------------------------------------------

void PackValue(msgpack_packer* pk, lua_State* L, int nIndex)
{
    nIndex = lua_absindex(L, nIndex);
    switch (lua_type(L, nIndex))
    {
    case LUA_TBOOLEAN:
        if (lua_toboolean(L, nIndex))
            msgpack_pack_true(pk);
        else
            msgpack_pack_false(pk);
        break;
    case LUA_TNUMBER: msgpack_pack_int64(pk, lua_tointegerx(L, nIndex, nullptr)); break;
    case LUA_TSTRING:
    {
        size_t n = 0;
        const char* s = lua_tolstring(L, nIndex, &n);
        msgpack_pack_str(pk, n);
        msgpack_pack_str_body(pk, s, n);
        break;
    }
    case LUA_TTABLE:
    {
        const size_t n = lua_rawlen(L, nIndex);
        size_t nPairs = 0;
        lua_pushnil(L);
        while (lua_next(L, nIndex))
        {
            ++nPairs;
            lua_pop(L, 1);
        }
        if (nPairs == n)
        {
            msgpack_pack_array(pk, n);
            for (size_t i = 1; i <= n; ++i)
            {
                lua_rawgeti(L, nIndex, lua_Integer(i));
                PackValue(pk, L, -1);
                lua_pop(L, 1);
            }
        }
        else
        {
            msgpack_pack_map(pk, nPairs);
            lua_pushnil(L);
            while (lua_next(L, nIndex))
            {
                PackValue(pk, L, -2);
                PackValue(pk, L, -1);
                lua_pop(L, 1);
            }
        }
        break;
    }
    default: msgpack_pack_nil(pk); break;
    }
}

void PushObject(lua_State* L, const msgpack_object& o)
{
    switch (o.type)
    {
    case MSGPACK_OBJECT_BOOLEAN: lua_pushboolean(L, o.via.boolean); break;
    case MSGPACK_OBJECT_POSITIVE_INTEGER: lua_pushinteger(L, lua_Integer(o.via.u64)); break;
    case MSGPACK_OBJECT_NEGATIVE_INTEGER: lua_pushinteger(L, o.via.i64); break;
    case MSGPACK_OBJECT_STR: lua_pushlstring(L, o.via.str.ptr, o.via.str.size); break;
    case MSGPACK_OBJECT_ARRAY:
        lua_createtable(L, int(o.via.array.size), 0);
        for (uint32_t i = 0; i < o.via.array.size; ++i)
        {
            PushObject(L, o.via.array.ptr[i]);
            lua_rawseti(L, -2, lua_Integer(i) + 1);
        }
        break;
    case MSGPACK_OBJECT_MAP:
        lua_createtable(L, 0, int(o.via.map.size));
        for (uint32_t i = 0; i < o.via.map.size; ++i)
        {
            PushObject(L, o.via.map.ptr[i].key);
            PushObject(L, o.via.map.ptr[i].val);
            lua_rawset(L, -3);
        }
        break;
    default: lua_pushnil(L); break;
    }
}

// ---- JSON of the same table, for lua-cjson -------------------------------------------------

void JsonValue(std::string& out, lua_State* L, int nIndex)
{
    nIndex = lua_absindex(L, nIndex);
    switch (lua_type(L, nIndex))
    {
    case LUA_TBOOLEAN: out += lua_toboolean(L, nIndex) ? "true" : "false"; break;
    case LUA_TNUMBER: out += std::to_string(lua_tointegerx(L, nIndex, nullptr)); break;
    case LUA_TSTRING: out += '"' + std::string(lua_tostring(L, nIndex)) + '"'; break; // plain ASCII here
    case LUA_TTABLE:
    {
        const size_t n = lua_rawlen(L, nIndex);
        if (n > 0)
        {
            out += '[';
            for (size_t i = 1; i <= n; ++i)
            {
                lua_rawgeti(L, nIndex, lua_Integer(i));
                JsonValue(out, L, -1);
                lua_pop(L, 1);
                out += i < n ? "," : "";
            }
            out += ']';
            break;
        }
        out += '{';
        bool bFirst = true;
        lua_pushnil(L);
        while (lua_next(L, nIndex))
        {
            out += bFirst ? "\"" : ",\"";
            bFirst = false;
            lua_pushvalue(L, -2);
            out += lua_tostring(L, -1);
            lua_pop(L, 1);
            out += "\":";
            JsonValue(out, L, -1);
            lua_pop(L, 1);
        }
        out += '}';
        break;
    }
    default: out += "null"; break;
    }
}

std::string WriteTemp(const std::string& sData)
{
    char szPath[] = "/tmp/kesh-bench-XXXXXX";
    const int fd = mkstemp(szPath);
    if (fd < 0 || write(fd, sData.data(), sData.size()) != ssize_t(sData.size()))
        std::exit(1);
    close(fd);
    return szPath;
}

} // namespace

int main(int argc, char** argv)
{
    const int nRecords = argc > 1 ? std::atoi(argv[1]) : 20000;
    const char* szLua = argc > 2 ? argv[2] : "lua5.3";
    const int nReps = 7;
    bool bAll = true;

    Debug::SetDebugOutput([](const char*) {});
    Kesh::SetLuaHeapSize(512u << 20);
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    lua_State* L = Kesh::g_pLuaState;
    RegisterUtilityFunctions();
    if (luaL_loadbuffer(L, szWorkload, std::strlen(szWorkload), "=workload") != LUA_OK)
        return 1;
    lua_pushinteger(L, nRecords);
    lua_call(L, 1, 1);
    const int nTable = lua_gettop(L);
    std::printf("workload: %d records\n\n", nRecords);

    // Serializer against msgpack-c.
    Kesh::SerializeBuffer buf;
    const double tOurEnc = Best(nReps, [&] {
        buf.clear();
        Kesh::SerializeValue(buf, L, nTable, 0, 0);
    });
    msgpack_sbuffer sbuf;
    msgpack_sbuffer_init(&sbuf);
    msgpack_packer pk;
    msgpack_packer_init(&pk, &sbuf, msgpack_sbuffer_write);
    const double tPeerEnc = Best(nReps, [&] {
        msgpack_sbuffer_clear(&sbuf);
        PackValue(&pk, L, nTable);
    });
    const std::string sRecords = std::to_string(nRecords) + " records";
    Row("serialize encode", buf.size(), tOurEnc, "msgpack-c pack", sbuf.size, tPeerEnc,
        sRecords + " -> ours " + std::to_string(buf.size()) + " bytes, msgpack " + std::to_string(sbuf.size) + " bytes");
    auto collect = [&] {
        lua_settop(L, nTable);
        lua_gc(L, LUA_GCCOLLECT, 0);
    };
    size_t nOurDecoded = 0, nPeerDecoded = 0;
    const double tOurDec = Best(nReps, [&] {
        Kesh::UnserializeAll(L, buf.data(), buf.size(), 0);
        nOurDecoded = lua_rawlen(L, nTable + 1);
    }, collect);
    const double tPeerDec = Best(nReps, [&] {
        msgpack_unpacked msg;
        msgpack_unpacked_init(&msg);
        size_t off = 0;
        if (msgpack_unpack_next(&msg, sbuf.data, sbuf.size, &off) == MSGPACK_UNPACK_SUCCESS)
            PushObject(L, msg.data);
        msgpack_unpacked_destroy(&msg);
        nPeerDecoded = lua_rawlen(L, nTable + 1);
    }, collect);
    Row("serialize decode", buf.size(), tOurDec, "msgpack-c unpack", sbuf.size, tPeerDec,
        "records built: ours " + std::to_string(nOurDecoded) + ", msgpack " + std::to_string(nPeerDecoded));

    // Script-code text parser against lua5.3 load and lua-cjson.
    lua_getglobal(L, "TupleToLuaCodePStr");
    lua_pushvalue(L, nTable);
    lua_call(L, 1, 1);
    lua_getglobal(L, "tostring");
    lua_insert(L, -2);
    lua_call(L, 1, 1);
    const std::string sCode = lua_tostring(L, -1);
    lua_settop(L, nTable);
    std::string sJson;
    JsonValue(sJson, L, nTable);
    // The text is a script string before the clock starts, as the peer's is.
    lua_pushlstring(L, sCode.data(), sCode.size());
    const int nCode = lua_gettop(L);
    size_t nParsed = 0;
    const double tOurParse = Best(nReps, [&] {
        lua_getglobal(L, "LuaCodeToTupleFast");
        lua_pushvalue(L, nCode);
        lua_call(L, 1, LUA_MULTRET);
        nParsed = lua_rawlen(L, nCode + 2); // nil, then the values
    }, [&] {
        lua_settop(L, nCode);
        lua_gc(L, LUA_GCCOLLECT, 0);
    });
    lua_settop(L, nTable);
    const std::string sCodeFile = WriteTemp(sCode), sJsonFile = WriteTemp(sJson), sPeerFile = WriteTemp(szPeer);
    const std::string sCmd = std::string(szLua) + " " + sPeerFile + " " + sCodeFile + " " + sJsonFile + " " +
                             std::to_string(nReps);
    double tLoad = 0, tCjson = 0;
    int nLoaded = 0, nDecoded = 0;
    if (FILE* p = popen(sCmd.c_str(), "r"))
    {
        char szLine[256];
        while (std::fgets(szLine, sizeof(szLine), p))
        {
            std::sscanf(szLine, "load %lf %d", &tLoad, &nLoaded);
            std::sscanf(szLine, "cjson %lf %d", &tCjson, &nDecoded);
        }
        pclose(p);
    }
    for (const std::string& s : {sCodeFile, sJsonFile, sPeerFile})
        unlink(s.c_str());
    if (tLoad > 0 && tCjson > 0)
    {
        Row("LuaCodeToTupleFast", sCode.size(), tOurParse, "lua5.3 load", sCode.size(), tLoad,
            "records: ours " + std::to_string(nParsed) + ", lua5.3 " + std::to_string(nLoaded));
        Row("LuaCodeToTupleFast", sCode.size(), tOurParse, "lua-cjson decode", sJson.size(), tCjson,
            "records: ours " + std::to_string(nParsed) + ", cjson " + std::to_string(nDecoded));
    }
    else
    {
        std::printf("%-28s %9.1f MB/s   lua5.3 with lua-cjson did not run: no ratio\n", "LuaCodeToTupleFast",
                    sCode.size() / tOurParse / 1e6);
        bAll = false;
    }

    // Compressed blocks against the codecs called directly, on the serialized bytes.
    const std::string sData(reinterpret_cast<const char*>(buf.data()), buf.size());
    for (int nAlgo : {0, 1})
    {
        Kesh::Vars::config_SerializeCompressAlgo.m_nValue = nAlgo;
        // Inputs are script strings before the clock starts; results are dropped after it.
        lua_pushlstring(L, sData.data(), sData.size());
        const int nInput = lua_gettop(L);
        const double tOurPack = Best(nReps, [&] {
            lua_getglobal(L, "Compress");
            lua_pushvalue(L, nInput);
            lua_call(L, 1, 1);
        }, [&] { lua_settop(L, nInput); });
        lua_getglobal(L, "Compress");
        lua_pushvalue(L, nInput);
        lua_call(L, 1, 1); // the block, at nInput + 1
        const std::string sBlock(lua_tostring(L, -1), lua_rawlen(L, -1));
        lua_settop(L, nTable);
        // Decoding writes into a buffer made before the clock on both sides.
        std::vector<char> ourOut(sData.size()), peerOut(sData.size());
        int64_t nOurOut = -1;
        const double tOurUnpack = Best(nReps, [&] {
            uint32_t uSize = 0;
            nOurOut = Kesh::GetDecompressedSize(sBlock.data(), sBlock.size(), uSize) && uSize <= ourOut.size()
                          ? Kesh::DecompressBlock(sBlock.data(), sBlock.size(), ourOut.data(), uSize)
                          : -1;
        });
        std::vector<char> packed(std::max<size_t>(LZ4_compressBound(int(sData.size())), ZSTD_compressBound(sData.size())));
        size_t nPacked = 0;
        int64_t nPeerOut = -1;
        double tPeerPack, tPeerUnpack;
        if (nAlgo == 0)
        {
            tPeerPack = Best(nReps, [&] {
                nPacked = size_t(LZ4_compress_default(sData.data(), packed.data(), int(sData.size()), int(packed.size())));
            });
            tPeerUnpack = Best(nReps, [&] {
                nPeerOut = LZ4_decompress_safe(packed.data(), peerOut.data(), int(nPacked), int(peerOut.size()));
            });
        }
        else
        {
            tPeerPack = Best(nReps, [&] { nPacked = ZSTD_compress(packed.data(), packed.size(), sData.data(), sData.size(), 1); });
            tPeerUnpack = Best(nReps, [&] {
                const size_t n = ZSTD_decompress(peerOut.data(), peerOut.size(), packed.data(), nPacked);
                nPeerOut = ZSTD_isError(n) ? -1 : int64_t(n);
            });
        }
        auto decoded = [](const std::vector<char>& v, int64_t n) {
            return n < 0 ? std::string("failed") : std::to_string(n) + " bytes " + Hex(Bench::Checksum(v.data(), size_t(n)));
        };
        const std::string sPacked = std::to_string(sData.size()) + " bytes -> ours " + std::to_string(sBlock.size()) +
                                    " bytes (with its 4-byte header), direct " + std::to_string(nPacked) + " bytes";
        Row(nAlgo == 0 ? "Compress (LZ4)" : "Compress (zstd)", sData.size(), tOurPack,
            nAlgo == 0 ? "LZ4_compress_default" : "ZSTD_compress(1)", sData.size(), tPeerPack, sPacked);
        Row(nAlgo == 0 ? "DecompressBlock (LZ4)" : "DecompressBlock (zstd)", sData.size(), tOurUnpack,
            nAlgo == 0 ? "LZ4_decompress_safe" : "ZSTD_decompress", sData.size(), tPeerUnpack,
            "ours " + decoded(ourOut, nOurOut) + ", direct " + decoded(peerOut, nPeerOut) + ", input " +
                Hex(Bench::Checksum(sData.data(), sData.size())));
    }
    msgpack_sbuffer_destroy(&sbuf);
    Kesh::CloseLuaState();
    return bAll ? 0 : 1;
}
