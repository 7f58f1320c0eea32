// Map dumps: the text form's header and lines, the binary stream's layout, objects placed again
// from both forms with every field, and the binary reader's refusals.

#include <cstring>
#include <string>
#include <vector>

#include "Tamb/fs/fsCompressedBlock.h"
#include "data/luaBinaryText.h"
#include "objScriptWorld.h"
#include "objects/luaObjects.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"

namespace {

using Kesh::GameObject;
using Bytes = std::vector<uint8_t>;

class MapDumpTest : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Tamb::RegisterPageCodecs(); // binary dumps are carried zstd-compressed
        m_pWorld = std::make_unique<kesh_test::ObjectScriptWorld>();
        ASSERT_TRUE(m_pWorld->Map());
        kesh_test::RegisterTakeLuaErrors(L, m_Log);
        ASSERT_EQ(Run(kesh_test::ObjectScriptPrelude().c_str()), "");
        ASSERT_EQ(Run(R"(
            PRINTED = {}
            print = function(s) PRINTED[#PRINTED + 1] = s end
            function Permanent(o) o:SetGameFlags(const.gofPermanent) return o end
            function DestroyAll()
              for _, o in ipairs(Objects) do if IsValid(o) then DoneObject(o) end end
              Objects = {}
            end
            function DoneObject(o) __DestroyObject(o) end
            function TextDump() return __DumpObjPropsForSave() end)"),
                  "");
    }
    void TearDown() override
    {
        m_pWorld.reset();
        LuaStateTest::TearDown();
    }

    // The object of Objects[i].
    GameObject* Obj(int i)
    {
        lua_getglobal(L, "Objects");
        lua_rawgeti(L, -1, i);
        GameObject* p = Kesh::LuaToObjectPointer(L, -1);
        lua_pop(L, 2);
        return p;
    }
    std::vector<GameObject*> All()
    {
        std::vector<GameObject*> v;
        m_pWorld->Map()->CollectAll(v, 0, 0);
        return v;
    }
    // The bytes of a binary dump held in the global.
    Bytes Decoded(const char* szGlobal)
    {
        lua_getglobal(L, szGlobal);
        size_t n = 0;
        const char* p = lua_tolstring(L, -1, &n);
        Tamb::BlockPtr b;
        Bytes out;
        if (p && !Kesh::DecodeBinaryText(b, p, n, true)) {
            const auto* q = static_cast<const uint8_t*>(b->GetData());
            out.assign(q, q + b->GetSize());
        }
        lua_pop(L, 1);
        return out;
    }
    // Encodes the bytes into the global as a binary dump's text.
    void SetEncoded(const char* szGlobal, const Bytes& bytes)
    {
        Tamb::BlockPtr b;
        ASSERT_EQ(Kesh::EncodeBinaryText(b, bytes.data(), bytes.size(), true), nullptr);
        lua_pushlstring(L, static_cast<const char*>(b->GetData()), size_t(b->GetSize()));
        lua_setglobal(L, szGlobal);
    }

    std::unique_ptr<kesh_test::ObjectScriptWorld> m_pWorld;
};

template <class T> void Put(Bytes& b, T v)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}
void PutText(Bytes& b, const char* s) { b.insert(b.end(), s, s + std::strlen(s) + 1); }

Bytes Header(int32_t nCount, uint16_t uVersion = 1, uint32_t uMagic = 0x2042494E)
{
    Bytes b;
    Put(b, uMagic);
    Put(b, uVersion);
    Put(b, nCount);
    for (int i = 0; i < 3; ++i)
        Put(b, int32_t(0));
    return b;
}
void Record(Bytes& b, const char* szClass, int32_t x, int32_t y)
{
    Put(b, uint32_t(0));
    Put(b, uint32_t(0x204F424A));
    PutText(b, szClass);
    Put(b, x);
    Put(b, y);
}

} // namespace

// The example line: turned by 90 degrees, scale 150, collection 3, no height of its own. Only
// permanent objects are written, and the header is the fixed 336 characters.
TEST_F(MapDumpTest, TextLineOfAnObjectWithThreeFields)
{
    ASSERT_EQ(Run(R"(
        local o = Permanent(Place("Tree", 1000, 2000))
        o:SetAngle(90 * 60) o:SetScale(150) o:_SetCollectionIndex(3)
        Place("Tree", 500, 500)
        DUMP = __DumpObjPropsForSave())"),
              "");
    const std::string s = Run("return DUMP");
    ASSERT_GT(s.size(), 336u);
    EXPECT_EQ(s.substr(0, 41), "--PlaceAndInit4(pos_x, pos_y, ..., mask)\n");
    EXPECT_EQ(s.substr(311, 25), "local p = PlaceAndInit4\n\n");
    EXPECT_EQ(s.substr(336), "p(\"Tree\",1000,2000,90,150,3,262)\n");
    // Appended to a pstr given as argument 1, which is also the result.
    EXPECT_EQ(Run("local ps = pstr('x') return rawequal(__DumpObjPropsForSave(ps), ps), #ps == #DUMP + 1"), "true,true");
}

// Every field through both forms: the objects placed again dump the same text, the binary
// reader hands out the placed objects and the extra values, the deposition keeps its bytes.
TEST_F(MapDumpTest, EveryFieldRoundTripsThroughBothForms)
{
    ASSERT_EQ(Run(R"(
        local a = Permanent(Place("Unit", 3000, 4000, 250))
        a:SetAngle(33 * 60 + 7) a:SetScale(80) a:SetAxis(point(0, 2896, 2896)) a:_SetCollectionIndex(7)
        a:SetAnimSpeedModifier(1500)
        a:SetGameFlags(0x800000)                       -- mirrored: a game-flag toggle
        a:ClearEnumFlags(const.efVisible)              -- an enum-flag toggle
        local b = Permanent(Place("Tree", 3000, 4000)) -- same place: listed by class
        local c = Permanent(Place("Tree", 100, 7000, 10, const.cfComponentCustomData))
        c:SetEnumFlags(const.efWalkable | const.efShadow)
        VALUES = {[a] = 11, [c] = -4}
        BEFORE = TextDump())"),
              "");
    GameObject* a = Obj(1);
    GameObject* c = Obj(3);
    ASSERT_TRUE(a && c);
    a->SetColorModifierField(0x102030);
    a->m_nOpacity = 40;
    a->GetExData()->m_uColorSlots[2] = 0x11223344;
    a->GetExData()->m_nSIModulation = 60;
    ASSERT_TRUE(c->SetDepositionType("Moss"));
    c->GetCustomData()->m_Words[3] = 9u << 24;             // scale 8
    c->GetCustomData()->m_Words[4] = 100 | 150 << 8 | 3 << 16; // axis (-27, 23), fade curve 2
    ASSERT_EQ(Run("BEFORE = TextDump() BIN = __DumpObjPropsForSave(nil, nil, true, point(100, 100, 0), VALUES, nil, true)"),
              "");
    const std::string sBefore = Run("return BEFORE");
    EXPECT_NE(sBefore.find("\"Moss\",8,-27,23,40,60,2,40,60,10,0,0,10"), std::string::npos) << sBefore;

    // The binary layout: header, origin, records in dump order with x - origin x.
    const Bytes bin = Decoded("BIN");
    ASSERT_GE(bin.size(), 22u);
    EXPECT_EQ(std::string(bin.begin(), bin.begin() + 4), "NIB ");
    int32_t head[4];
    std::memcpy(head, &bin[6], sizeof head);
    EXPECT_EQ(head[0], 3);
    EXPECT_EQ(head[1], 100);
    EXPECT_EQ(head[3], 0);
    int32_t nFirstX = 0;
    ASSERT_GT(bin.size(), 22u + 8 + 5 + 4);
    // (3000, 4000) before (100, 7000) in Morton order; at one place a height before none.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bin[30])), "Unit");
    std::memcpy(&nFirstX, &bin[35], 4);
    EXPECT_EQ(nFirstX, 2900);

    // Text form: the dump is script code that places the objects again.
    ASSERT_EQ(Run("DestroyAll() assert(load(BEFORE))() AFTER = TextDump()"), "");
    EXPECT_EQ(Run("return AFTER == BEFORE"), "true");
    // Binary form, back at the saved positions.
    ASSERT_EQ(Run(R"(
        for _, o in ipairs(GetObjects{}) do __DestroyObject(o) end
        PLACED, GOT = {}, {}
        RESULT = PlaceAndInitBin(BIN, nil, PLACED, GOT))"),
              "");
    EXPECT_EQ(Run("return RESULT, #PLACED, TextDump() == BEFORE"), "nil,3,true");
    EXPECT_EQ(Run(R"(
        local s = {}
        for _, o in ipairs(PLACED) do s[#s + 1] = tostring(GOT[o]) end
        return table.concat(s, " "))"),
              "11 nil -4");
    for (GameObject* o : All())
        if (o->GetCustomData()) {
            EXPECT_EQ(o->GetCustomData()->m_Words[3] >> 24, 9u);
            EXPECT_EQ(o->GetCustomData()->m_Words[6], 11u | 1u << 8 | 1u << 16 | 11u << 24);
            EXPECT_EQ(o->GetCustomData()->m_uFlags & 0xF0, 0xF0u);
        }
}

// A deposition name is any script string: written as an escaped literal it comes back whole
// and nothing in it runs.
TEST_F(MapDumpTest, DepositionNameWithQuotesAndCodeStaysAName)
{
    ASSERT_EQ(Run("Permanent(Place('Tree', 500, 600, nil, const.cfComponentCustomData))"), "");
    const char* szName = "a\"b\n]] INJECTED = true --[[\\";
    ASSERT_TRUE(Obj(1)->SetDepositionType(szName));
    ASSERT_EQ(Run("BEFORE = TextDump() DestroyAll() assert(load(BEFORE))()"), "");
    std::vector<GameObject*> all = All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_STREQ(all[0]->GetCustomData()->m_Name.c_str(), szName);
    EXPECT_EQ(Run("return INJECTED, TextDump() == BEFORE"), "nil,true");
}

// Positions: the binary reader clamps into the map unless told not to; an origin moves the
// objects by its difference; PlaceAndInit4 takes a z given as a numeric string.
TEST_F(MapDumpTest, ClampOriginAndStringHeights)
{
    ASSERT_EQ(Run(R"(
        Permanent(Place("Tree", -50, 300))
        BIN = __DumpObjPropsForSave(nil, nil, true)
        DestroyAll()
        local function Placed(origin, noClamp)
          local placed = {}
          PlaceAndInitBin(BIN, origin, placed, nil, noClamp)
          local pos = placed[1]:GetPos()
          __DestroyObject(placed[1])
          return pos
        end
        CLAMPED = Placed():x()
        FREE = Placed(nil, true):x()
        MOVED = Placed(point(1000, 2000, 0)):y()
        PlaceAndInit4("Tree", 10, 20, "125", 1)
        Z = GetObjects{}[1]:GetPos():z())"),
              "");
    EXPECT_EQ(Run("return CLAMPED, FREE, MOVED, Z"), "0,-50,2300,125");
}

// Refusals: each names its fault; records placed before a bad one stay.
TEST_F(MapDumpTest, BinaryReaderRefusals)
{
    Bytes two = Header(3);
    Record(two, "Tree", 100, 100);
    Record(two, "Tree", 200, 100);
    SetEncoded("COUNT", two);
    SetEncoded("VERSION", Header(0, 2));
    SetEncoded("MAGIC", Header(0, 1, 0x12345678));
    SetEncoded("SHORT", Bytes{'N', 'I'});
    Bytes cut = Header(2);
    Record(cut, "Tree", 300, 100);
    Record(cut, "Tree", 400, 100);
    cut.resize(cut.size() - 3);
    SetEncoded("CUT", cut);
    Bytes unknown = Header(1);
    Record(unknown, "NoSuchClass", 1, 1);
    SetEncoded("UNKNOWN", unknown);
    Bytes badTag = Header(1);
    Record(badTag, "Tree", 1, 1);
    badTag[26] = 'X';
    SetEncoded("TAG", badTag);

    struct Case
    {
        const char* szArg;
        const char* szResult;
        int nPlacedAfter; // objects in the map afterwards
        int nReports;
    } cases[] = {
        {"{}", "binary stream expected", 0, 1},
        {"COUNT", "different objects count", 2, 1},
        {"VERSION", "unknown format version", 0, 0},
        {"MAGIC", "invalid binary stream", 0, 1},
        {"SHORT", "invalid binary stream", 0, 1},
        {"CUT", "object loading failed", 1, 1},
        {"UNKNOWN", "object loading failed", 0, 1},
        {"TAG", "object loading failed", 0, 1},
    };
    for (const Case& k : cases) {
        const std::string sCode = std::string("return PlaceAndInitBin(") + k.szArg + ")";
        EXPECT_EQ(Run(sCode.c_str()), k.szResult) << k.szArg;
        EXPECT_EQ(All().size(), size_t(k.nPlacedAfter)) << k.szArg;
        EXPECT_EQ(Run("return #TakeLuaErrors()"), std::to_string(k.nReports)) << k.szArg;
        for (GameObject* o : All())
            o->RemoveFromWorld(false, L);
    }
    EXPECT_EQ(Run("return PRINTED[1]"), "Invalid object NoSuchClass present on the map");
    // Text that is not a binary dump at all: the decoder's error.
    EXPECT_EQ(Run("local r = PlaceAndInitBin('@@@@') return type(r), #TakeLuaErrors()"), "string,1");
}
