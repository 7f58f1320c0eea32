// Map dumps: the permanent objects of a map written as script code (one PlaceAndInit4 call per
// object) or as a binary record stream carried as text, and the two readers that place them
// again. Both formats store the class and position and then only the fields that differ from
// their defaults, named by a mask.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "data/luaBinaryText.h"
#include "data/luaCodeWriter.h"
#include "lua/lauxlib.h"
#include "entities/entRegistry.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objEntityLink.h"
#include "objects/objFlags.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"
#include "objects/objWorld.h"
#include "script/luaClasses.h"
#include "script/luaPStr.h"

namespace Kesh {

using Tamb::Point;
using Tamb::nInvalidZ;

namespace {

using namespace ObjLua;

// A set bit says that the field is present in the stream or argument list; with a clear bit the
// reader keeps DumpRecord's initial value. Written dumps carry these numbers, so renumbering a bit
// makes existing dumps read wrongly.
enum : uint32_t
{
    dmZ = 0x1,
    dmAngle = 0x2,
    dmScale = 0x4,
    dmColor = 0x8,
    dmAxis = 0x10,
    dmState = 0x20,
    dmGameToggles = 0x40,
    dmEnumToggles = 0x80,
    dmCollection = 0x100,
    dmOpacity = 0x400,
    dmSIModulation = 0x4000,
    dmSpeedModifier = 0x8000,
    dmExtra = 0x10000,
    dmDeposition = 0x20000,
    // The four uSlotBits plus the two bits above: 0x200 + 0x800 + 0x1000 + 0x2000 + 0x4000 +
    // 0x8000 = 0xFA00. PlaceRecord asks for cfComponentEx when one of them is set, so a new field
    // kept in ExData needs its bit here too.
    dmNeedsEx = 0xFA00, // colour slots, self-illumination, speed modifier
};
// The slot bits are not consecutive, because 0x400 between the first two is dmOpacity; hence a
// table and not a shift.
constexpr uint32_t uSlotBits[4] = {0x200, 0x800, 0x1000, 0x2000};
constexpr uint32_t uDefaultSlot = 0x84102040;
constexpr uint32_t uDefaultColor = 0x646464;
constexpr uint32_t uBinaryMagic = 0x2042494E; // "NIB "
constexpr uint32_t uRecordTag = 0x204F424A;   // "JBO "
constexpr uint16_t uBinaryVersion = 1;
// Bytes ahead of the first record: magic 4, version 2, count 4 and origin 3 * 4, 22 in all. The
// record loop of l_PlaceAndInitBin starts here, so it must match what l_DumpObjPropsForSave puts
// first.
constexpr size_t nBinaryHeader = 22;
// The index in the array is the bit number in nGameToggles. Entry 0 holds no flag, so the writer
// never sets bit 0, and a toggled gofMirrored is stored as 1 << 1 = 2. Reordering this array or
// kEnumToggles changes what written dumps mean.
constexpr uint64_t kGameToggles[] = {0, gofMirrored};
constexpr uint32_t kEnumToggles[] = {efWalkable, efBlockPass, efCollision, efVisible,
                                     efCameraMakeTransparent, efCameraRepulse, efSunShadow, efShadow};
// Scale, axis x, axis y, fade start, fade end, fade curve, alpha start, alpha end, noise scale,
// noise start, noise end, noise curve.
constexpr int32_t kDepositionDefaults[12] = {10, 0, 0, 40, 60, 10, 40, 60, 10, 0, 0, 10};

// The last line binds PlaceAndInit4 to the local p, the name that the lines of AppendTextLine
// call.
const char kTextHeader[] =
    "--PlaceAndInit4(pos_x, pos_y, ..., mask)\n"
    "--The ... are zero or more parameters, e.g. axis, angle, scale, color modifier, group, game/enum flags etc.\n"
    "--Parameters which have the default value for this parameter are skipped.\n"
    "--The mask parameter has bits set for each parameter actually supplied to the function.\n"
    "local p = PlaceAndInit4\n\n";
// Pins the length of the header text; an edit to the text has to change this count as well.
static_assert(sizeof kTextHeader - 1 == 336);

// One object's dump: what both formats store and both readers apply.
struct DumpRecord
{
    // Covers the optional fields only; className, x and y are stored in every record and have no
    // bit.
    uint32_t mask = 0;
    std::string className;
    int32_t x = 0, y = 0;
    int32_t z = nInvalidZ;
    int32_t nAngle = 0; // whole degrees
    int32_t nScale = 100;
    int32_t nColor = int32_t(uDefaultColor);
    int32_t axis[3] = {0, 0, 4096};
    std::string state;
    int32_t nGameToggles = 0, nEnumToggles = 0;
    // The declared type is also the width in the binary format: this field takes 2 bytes, nOpacity
    // 1 and a colour slot 4. Changing a type here changes the format.
    int16_t nCollection = 0;
    uint8_t nOpacity = 100;
    uint32_t slots[4] = {uDefaultSlot, uDefaultSlot, uDefaultSlot, uDefaultSlot};
    uint8_t nSIModulation = 100;
    int32_t nSpeedModifier = 1000;
    int32_t nExtra = 0;
    std::string deposition;
    // Filled only along with dmDeposition, in the order of kDepositionDefaults.
    int32_t depo[12] = {};
};

// The present fields of a record in their stored order (the order of the mask table's rows,
// not of the bits); io reads or writes each: Z(z), Num(value of any width), Text(name) and
// Deposition(twelve parameters).
template <class IO> void VisitFields(DumpRecord& r, IO& io)
{
    // BinaryWriter, TextWriter, ByteReader and ArgCursor all run through this one sequence, which
    // keeps writers and readers in step. Nothing in the data names a field, only its position
    // does, so r.mask must be complete before the call.
    if (r.mask & dmZ)
        io.Z(r.z);
    if (r.mask & dmAngle)
        io.Num(r.nAngle);
    if (r.mask & dmScale)
        io.Num(r.nScale);
    if (r.mask & dmColor)
        io.Num(r.nColor);
    if (r.mask & dmAxis)
        for (int32_t& a : r.axis)
            io.Num(a);
    if (r.mask & dmState)
        io.Text(r.state);
    if (r.mask & dmGameToggles)
        io.Num(r.nGameToggles);
    if (r.mask & dmEnumToggles)
        io.Num(r.nEnumToggles);
    if (r.mask & dmCollection)
        io.Num(r.nCollection);
    // Opacity (0x400) comes ahead of the first colour slot (0x200); sorting these steps by bit
    // value would swap the two in existing dumps.
    if (r.mask & dmOpacity)
        io.Num(r.nOpacity);
    for (int i = 0; i < 4; ++i)
        if (r.mask & uSlotBits[i])
            io.Num(r.slots[i]);
    if (r.mask & dmSIModulation)
        io.Num(r.nSIModulation);
    if (r.mask & dmSpeedModifier)
        io.Num(r.nSpeedModifier);
    if (r.mask & dmExtra)
        io.Num(r.nExtra);
    if (r.mask & dmDeposition) {
        io.Text(r.deposition);
        io.Deposition(r.depo);
    }
}

// ---- deposition parameters in the custom words (each byte value + 1, 0 unset; the axis as
// x + 127 and y + 127)

int32_t ByteOr(uint32_t w, int nByte, int32_t nDefault)
{
    // A byte of 41 gives 40, a byte of 1 gives a real 0, and a byte of 0 gives the default.
    const uint32_t b = (w >> (8 * nByte)) & 0xFF;
    return b ? int32_t(b) - 1 : nDefault;
}

void ReadDeposition(const CustomData& c, int32_t out[12])
{
    const uint32_t w3 = c.m_Words[3], w4 = c.m_Words[4], w5 = c.m_Words[5], w6 = c.m_Words[6];
    out[0] = ByteOr(w3, 3, kDepositionDefaults[0]);
    // The axis counts as unset only when both bytes are 0, since a real (0, 0) is stored as
    // 0x7F7F. With 0x7F00 the x byte is 0 and reads as -127, while y reads as 0.
    if ((w4 & 0xFFFF) == 0) {
        out[1] = out[2] = 0;
    } else {
        out[1] = int32_t(w4 & 0xFF) - 127;
        out[2] = int32_t((w4 >> 8) & 0xFF) - 127;
    }
    out[3] = ByteOr(w5, 0, kDepositionDefaults[3]);
    out[4] = ByteOr(w5, 1, kDepositionDefaults[4]);
    out[5] = ByteOr(w4, 2, kDepositionDefaults[5]);
    out[6] = ByteOr(w5, 2, kDepositionDefaults[6]);
    out[7] = ByteOr(w5, 3, kDepositionDefaults[7]);
    for (int i = 0; i < 4; ++i)
        out[8 + i] = ByteOr(w6, i, kDepositionDefaults[8 + i]);
}

// The inverse of ReadDeposition: each value goes back to the word and byte it is read from there,
// so the two layouts must change together.
void WriteDeposition(CustomData& c, const int32_t v[12])
{
    // Adding 1 keeps byte 0 free for "unset": 40 is stored as 41. Only the low byte is kept, so
    // values from 0 to 254 come back unchanged, while 255 wraps to 0 and reads as the default.
    auto b = [](int32_t n) { return uint32_t(n + 1) & 0xFF; };
    auto axis = [](int32_t n) { return uint32_t(n + 127) & 0xFF; };
    // Deposition owns just the top byte of word 3 and the low three bytes of word 4, so the masks
    // preserve the rest. Words 5 and 6 are replaced whole.
    c.m_Words[3] = (c.m_Words[3] & 0x00FFFFFFu) | b(v[0]) << 24;
    c.m_Words[4] = (c.m_Words[4] & 0xFF000000u) | axis(v[1]) | axis(v[2]) << 8 | b(v[5]) << 16;
    c.m_Words[5] = b(v[3]) | b(v[4]) << 8 | b(v[6]) << 16 | b(v[7]) << 24;
    c.m_Words[6] = b(v[8]) | b(v[9]) << 8 | b(v[10]) << 16 | b(v[11]) << 24;
    c.m_uFlags |= 0xF0; // words 3 to 6 set
}

// ---- the writer

struct DumpEntry
{
    GameObject* o;
    // Angle and axis are taken once, when the entry is built, so that the sort and RecordOf work
    // from the same values.
    int32_t nWorldAngle;
    Point worldAxis;
};

// Orders points along a Z-shaped curve by comparing bits from the highest down, x before y at each
// level, which tends to put neighbours on the map near each other in the dump. (5, 1) comes before
// (4, 2): both agree at bit 4, and at bit 2 only the second y is set.
bool MortonLess(const Point& a, const Point& b)
{
    // As unsigned numbers, negative coordinates have the top bit set and sort after the positive
    // ones.
    const uint32_t ax = uint32_t(a.x), ay = uint32_t(a.y), bx = uint32_t(b.x), by = uint32_t(b.y);
    for (uint32_t m = 0x80000000u; m; m >>= 1) {
        if ((ax & m) != (bx & m))
            return (ax & m) < (bx & m);
        if ((ay & m) != (by & m))
            return (ay & m) < (by & m);
    }
    return false;
}

// Makes the order of a dump depend on the objects' own data and not on the order in which they
// were collected. The address at the end separates only entries that are equal in all the earlier
// keys, as std::sort needs a consistent order.
bool EntryLess(const DumpEntry& a, const DumpEntry& b)
{
    const Point pa = a.o->GetPos(), pb = b.o->GetPos();
    if (pa.x != pb.x || pa.y != pb.y)
        return MortonLess(pa, pb);
    if (pa.z != pb.z)
        return pa.z < pb.z;
    if (const int c = std::strcmp(a.o->GetClassName().c_str(), b.o->GetClassName().c_str()))
        return c < 0;
    if (a.nWorldAngle != b.nWorldAngle)
        return a.nWorldAngle < b.nWorldAngle;
    if (a.worldAxis.x != b.worldAxis.x)
        return a.worldAxis.x < b.worldAxis.x;
    if (a.worldAxis.y != b.worldAxis.y)
        return a.worldAxis.y < b.worldAxis.y;
    if (a.worldAxis.z != b.worldAxis.z)
        return a.worldAxis.z < b.worldAxis.z;
    // Compared as unsigned, so -1 counts as 65535 and sorts last.
    if (a.o->m_nCollection != b.o->m_nCollection)
        return uint16_t(a.o->m_nCollection) < uint16_t(b.o->m_nCollection);
    return a.o < b.o;
}

// Collects the fields of one object and sets a mask bit for each that differs from its default.
// The defaults tested here must equal DumpRecord's initial values, because those are what a reader
// uses when the bit is clear.
DumpRecord RecordOf(const DumpEntry& e)
{
    GameObject* o = e.o;
    DumpRecord r;
    r.className = o->GetClassName().c_str();
    const Point p = o->GetPos();
    r.x = p.x;
    r.y = p.y;
    if (p.z != nInvalidZ) {
        r.mask |= dmZ;
        r.z = p.z;
    }
    // The division drops the part below a degree: 5430 / 60 = 90, which is placed again as 5400.
    // An angle from -59 to 59 becomes 0 and is not stored.
    if ((r.nAngle = e.nWorldAngle / 60) != 0)
        r.mask |= dmAngle;
    if ((r.nScale = o->m_nScale) != 100)
        r.mask |= dmScale;
    if ((r.nColor = int32_t(o->GetColorModifier())) != int32_t(uDefaultColor))
        r.mask |= dmColor;
    if (!(e.worldAxis == Point(0, 0, 4096))) {
        r.mask |= dmAxis;
        r.axis[0] = e.worldAxis.x, r.axis[1] = e.worldAxis.y, r.axis[2] = e.worldAxis.z;
    }
    if (o->m_nState != GetIdleState()) {
        r.mask |= dmState;
        r.state = GetStateName(o->m_nState);
    }
    const ClassInfo* c = o->m_pClass;
    // Flags are stored as differences from the class, not as values. If the class has efVisible
    // and the object does not, the difference has that flag, and its index 3 in kEnumToggles gives
    // nEnumToggles the bit 1 << 3 = 8.
    const uint64_t uGameDiff = o->m_uGameFlags ^ uint64_t(c ? c->m_nGameFlags : 0);
    const uint32_t uEnumDiff = o->m_uEnumFlags ^ uint32_t(c ? c->m_nEnumFlags : 0);
    for (size_t i = 0; i < std::size(kGameToggles); ++i)
        if (uGameDiff & kGameToggles[i])
            r.nGameToggles |= 1 << i;
    for (size_t i = 0; i < std::size(kEnumToggles); ++i)
        if (uEnumDiff & kEnumToggles[i])
            r.nEnumToggles |= 1 << i;
    if (r.nGameToggles)
        r.mask |= dmGameToggles;
    if (r.nEnumToggles)
        r.mask |= dmEnumToggles;
    if ((r.nCollection = o->m_nCollection) != 0)
        r.mask |= dmCollection;
    if ((r.nOpacity = o->m_nOpacity) != 100)
        r.mask |= dmOpacity;
    // Without ExData the slots, self-illumination and speed modifier keep their defaults and their
    // bits stay clear.
    if (const ExData* x = o->GetExData()) {
        for (int i = 0; i < 4; ++i)
            if ((r.slots[i] = x->m_uColorSlots[i]) != uDefaultSlot)
                r.mask |= uSlotBits[i];
        if ((r.nSIModulation = x->m_nSIModulation) != 100)
            r.mask |= dmSIModulation;
        if ((r.nSpeedModifier = x->m_nAnimSpeedModifier) != 1000)
            r.mask |= dmSpeedModifier;
    }
    const CustomData* cd = o->GetCustomData();
    // The custom data component alone does not prove deposition, since transparent decals use it
    // too; the flag and a type name are required as well.
    if (cd && (o->m_uGameFlags & gofDeposition) && !cd->m_Name.IsEmpty()) {
        r.mask |= dmDeposition;
        r.deposition = cd->m_Name.c_str();
        ReadDeposition(*cd, r.depo);
    }
    return r;
}

void Put(std::string& s, const void* p, size_t n) { s.append(static_cast<const char*>(p), n); }
// Copies the value's bytes as they lie in memory, so the type of the argument decides how many are
// written. Callers cast, as in int32_t(entries.size()), to fix the width.
template <class T> void Put(std::string& s, T v) { Put(s, &v, sizeof v); }

// Binary record fields, little-endian; z relative to the origin's z when that is valid.
struct BinaryWriter
{
    std::string& s;
    Point origin;

    // The subtraction is done unsigned because signed overflow is undefined; it wraps, and the
    // unsigned addition in PlaceRecord undoes it exactly.
    void Z(int32_t z) { Put(s, origin.z != nInvalidZ ? int32_t(uint32_t(z) - uint32_t(origin.z)) : z); }
    template <class T> void Num(T v) { Put(s, v); }
    // The extra byte is the string's terminating zero, which ByteReader::Text looks for to find
    // the end.
    void Text(const std::string& t) { s.append(t.c_str(), t.size() + 1); }
    void Deposition(const int32_t v[12])
    {
        for (int i = 0; i < 12; ++i)
            Put(s, uint8_t(v[i]));
    }
};

void AppendBinaryRecord(std::string& s, DumpRecord& r, const Point& origin)
{
    BinaryWriter w{s, origin};
    Put(s, r.mask);
    Put(s, uRecordTag);
    w.Text(r.className);
    Put(s, int32_t(uint32_t(r.x) - uint32_t(origin.x)));
    Put(s, int32_t(uint32_t(r.y) - uint32_t(origin.y)));
    VisitFields(r, w);
}

// Writes into the pstr at 1 when there is one, else into a plain buffer.
class DumpOut
{
public:
    DumpOut(lua_State* L, LuaPStr* p) : m_L(L), m_p(p)
    {
        // The buffer is needed only without a pstr; reserving 1 MiB up front avoids many
        // reallocations while a large map is written.
        if (!m_p)
            m_s.reserve(1 << 20);
    }
    void Append(const char* pData, size_t n)
    {
        if (!m_p)
            m_s.append(pData, n);
        else if (!m_p->Append(m_L, pData, int64_t(n)))
            luaL_error(m_L, "pstr size limit");
    }
    void Append(const std::string& s) { Append(s.data(), s.size()); }
    void Quoted(const std::string& s)
    {
        if (m_p) {
            AppendLuaString(m_L, m_p, s.data(), s.size(), LuaQuote::Double);
        } else {
            // AppendLuaString writes only to a pstr, so the plain buffer goes through a temporary
            // one, with room for the text and its two quotes. Its bytes are copied before the pop,
            // after which Lua may collect it.
            LuaPStr* tmp = LuaPushNewPStr(m_L, nullptr, 0, int64_t(s.size()) + 2);
            AppendLuaString(m_L, tmp, s.data(), s.size(), LuaQuote::Double);
            m_s.append(tmp->m_pData, size_t(tmp->m_nLength));
            lua_pop(m_L, 1);
        }
    }
    void Number(int64_t n) { Append(std::to_string(n)); }
    void Field(int64_t n)
    {
        Append(",", 1);
        Number(n);
    }
    void Push()
    {
        // Relies on the pstr still being at stack index 1, so callers must not remove or replace
        // that slot.
        if (m_p)
            lua_pushvalue(m_L, 1);
        else
            lua_pushlstring(m_L, m_s.data(), m_s.size());
    }

private:
    lua_State* m_L;
    LuaPStr* m_p;
    std::string m_s;
};

// Text line fields: numbers in signed decimal, names as quoted literals, each after a comma.
struct TextWriter
{
    DumpOut& out;

    void Z(int32_t z) { out.Field(z); }
    template <class T> void Num(T v) { out.Field(int64_t(v)); }
    void Text(const std::string& t)
    {
        out.Append(",", 1);
        out.Quoted(t);
    }
    void Deposition(const int32_t v[12])
    {
        for (int i = 0; i < 12; ++i)
            out.Field(v[i]);
    }
};

// Writes one call with the mask as the last argument, where l_PlaceAndInit4 finds it however many
// fields precede it. An object at z 500 turned by 90 degrees ends in ",500,90,3)", 3 being dmZ |
// dmAngle.
void AppendTextLine(DumpOut& out, DumpRecord& r)
{
    out.Append("p(", 2);
    out.Quoted(r.className);
    out.Field(r.x);
    out.Field(r.y);
    TextWriter w{out};
    VisitFields(r, w);
    out.Append(",", 1);
    out.Number(r.mask);
    out.Append(")\n", 2);
}

// [-0, +0, -] The integer stored under the object's table in the table at nTable.
bool TableInt(lua_State* L, int nTable, GameObject* o, int32_t& n)
{
    if (!lua_istable(L, nTable))
        return false;
    // The push moves the stack top, so nTable has to be an absolute index; a relative one would
    // now point elsewhere.
    PushGameObject(L, o);
    lua_rawget(L, nTable);
    const bool b = lua_isinteger(L, -1) || lua_type(L, -1) == LUA_TNUMBER;
    int64_t v = 0;
    // A float is cut towards zero, so 2.7 is stored as 2.
    if (b)
        v = lua_isinteger(L, -1) ? int64_t(lua_tointeger(L, -1)) : int64_t(lua_tonumber(L, -1));
    lua_pop(L, 1);
    n = int32_t(v);
    return b;
}

// Arguments: an optional pstr to write into, the objects (the whole map if absent), a flag for
// binary, the origin, a table of extra values, a table of collections and a flag to verify the
// result. The origin, the tables and the verify flag affect only the binary format.
int l_DumpObjPropsForSave(lua_State* L)
{
    // Pads missing arguments with nil, so that the fixed indices below are valid in every call.
    lua_settop(L, 7);
    DumpOut out(L, lua_topstr(L, 1));
    std::vector<GameObject*> objects;
    if (!LuaGetGameObjectVector(L, 2, objects)) {
        objects.clear();
        if (CMap* pMap = GetCurrentMap())
            pMap->CollectAll(objects, 0, 0);
    }
    std::vector<DumpEntry> entries;
    // Only living permanent objects that are not pure Lua objects are dumped. World angle and
    // world axis are used so that an attached object, which is stored without its parent, gets its
    // orientation on the map.
    for (GameObject* o : objects)
        if ((o->m_uGameFlags & gofPermanent) && !(o->m_uClassFlags & cfLuaObject) && o->IsAlive())
            entries.push_back({o, o->GetWorldAngle(), o->IsAttached() ? o->GetWorldAxis() : o->GetAxis()});
    std::sort(entries.begin(), entries.end(), EntryLess);

    if (!lua_toboolean(L, 3)) {
        out.Append(kTextHeader, sizeof kTextHeader - 1);
        for (const DumpEntry& e : entries) {
            DumpRecord r = RecordOf(e);
            AppendTextLine(out, r);
        }
        out.Push();
        return 1;
    }
    Point origin(0, 0, 0);
    // Without a point the origin stays (0, 0, 0), whose z is valid, so the offsets then equal the
    // absolute positions.
    if (const Point* p = ToPoint(L, 4))
        origin = *p;
    std::string bin;
    Put(bin, uBinaryMagic);
    Put(bin, uBinaryVersion);
    Put(bin, int32_t(entries.size()));
    Put(bin, origin.x);
    Put(bin, origin.y);
    Put(bin, origin.z);
    for (const DumpEntry& e : entries) {
        DumpRecord r = RecordOf(e);
        // The extra value exists only in binary dumps; a text dump never sets dmExtra.
        if (TableInt(L, 5, e.o, r.nExtra))
            r.mask |= dmExtra;
        int32_t nCollection = 0;
        if (TableInt(L, 6, e.o, nCollection)) {
            r.nCollection = int16_t(nCollection);
            // An entry in the table overrides the object's own collection, and an entry of 0
            // removes the field from the record.
            r.mask = nCollection ? r.mask | dmCollection : r.mask & ~uint32_t(dmCollection);
        }
        AppendBinaryRecord(bin, r, origin);
    }
    Tamb::BlockPtr text;
    // A true result means that encoding failed. The caller then gets an empty string, and a pstr
    // passed as the first argument is left without new text.
    if (EncodeBinaryText(text, bin.data(), bin.size(), true)) {
        lua_pushstring(L, "");
        return 1;
    }
    const char* pText = static_cast<const char*>(text->GetData());
    const size_t nText = size_t(text->GetSize());
    if (lua_toboolean(L, 7)) {
        // Decodes the finished text again and compares it byte for byte with the source, so that a
        // dump which would not read back is reported as an empty string and not handed out.
        Tamb::BlockPtr back;
        if (DecodeBinaryText(back, pText, nText, true) || size_t(back->GetSize()) != bin.size() ||
            std::memcmp(back->GetData(), bin.data(), bin.size()) != 0) {
            lua_pushstring(L, "");
            return 1;
        }
    }
    out.Append(pText, nText);
    out.Push();
    return 1;
}

// ---- the readers

// Bounded little-endian reads over one record; a read past the end fails and stays failed.
class ByteReader
{
public:
    ByteReader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    template <class T> bool Get(T& v)
    {
        // m_at never passes m_n, so the difference cannot wrap. A failed read does not advance,
        // and a later, smaller one may still succeed; m_bOk remembers the failure, so callers
        // check Ok() at the end.
        if (m_n - m_at < sizeof v)
            return m_bOk = false;
        // Fields follow each other without padding and may be unaligned, so they are copied and
        // not read through a cast pointer.
        std::memcpy(&v, m_p + m_at, sizeof v);
        m_at += sizeof v;
        return true;
    }
    bool Text(std::string& s)
    {
        // The terminator must lie within the remaining bytes; otherwise the text counts as cut.
        const void* pEnd = m_at < m_n ? std::memchr(m_p + m_at, 0, m_n - m_at) : nullptr;
        if (!pEnd)
            return m_bOk = false;
        const size_t n = size_t(static_cast<const uint8_t*>(pEnd) - (m_p + m_at));
        s.assign(reinterpret_cast<const char*>(m_p + m_at), n);
        m_at += n + 1;
        return true;
    }
    // The field reads of VisitFields.
    void Z(int32_t& z) { Get(z); }
    template <class T> void Num(T& v) { Get(v); }
    void Deposition(int32_t v[12])
    {
        for (int i = 0; i < 12; ++i) {
            uint8_t b = 0;
            Get(b);
            // The writer stored the low byte, so an axis part of -100 arrives as 156 and needs the
            // sign restored. The other values are plain 0 to 255.
            v[i] = (i == 1 || i == 2) ? int32_t(int8_t(b)) : int32_t(b); // the axis is signed
        }
    }
    size_t Used() const { return m_at; }
    bool Ok() const { return m_bOk; }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_at = 0;
    bool m_bOk = true;
};

// Reads one record; false when the tag is wrong or the record is cut.
bool ReadBinaryRecord(ByteReader& in, DumpRecord& r)
{
    uint32_t uTag = 0;
    if (!in.Get(r.mask) || !in.Get(uTag) || uTag != uRecordTag || !in.Text(r.className) || !in.Get(r.x) ||
        !in.Get(r.y))
        return false;
    // The reads in here return nothing, so a record cut among its optional fields shows only in
    // Ok().
    VisitFields(r, in);
    return in.Ok();
}

void PrintInvalidClass(lua_State* L, const std::string& sClass)
{
    lua_getglobal(L, "print");
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    const std::string s = "Invalid object " + sClass + " present on the map";
    lua_pushlstring(L, s.data(), s.size());
    lua_call(L, 1, 0);
}

struct PlaceArgs
{
    Point origin = Point(0, 0, 0);
    bool bClamp = false;
    // Both indices must be absolute, as PlaceRecord pushes values before it uses them.
    int nPlaced = 0; // argument indices of the tables, 0 for none
    int nValues = 0;
};

// Places one dump object; false (nothing placed) for a class the engine does not know.
bool PlaceRecord(lua_State* L, const DumpRecord& r, const PlaceArgs& a)
{
    // Checked before anything is created. The result matters to l_PlaceAndInitBin, which stops at
    // the first false, while l_PlaceAndInit4 ignores it, so a text dump goes on with its next
    // line.
    if (!FindClassInfo(StrID(r.className.c_str()))) {
        PrintInvalidClass(L, r.className);
        return false;
    }
    DeferInvalidateScope defer;
    Point pos(int32_t(uint32_t(r.x) + uint32_t(a.origin.x)), int32_t(uint32_t(r.y) + uint32_t(a.origin.y)), r.z);
    // An object without a stored z keeps nInvalidZ; adding the origin would turn that marker into
    // an ordinary height.
    if (r.z != nInvalidZ && a.origin.z != nInvalidZ)
        pos.z = int32_t(uint32_t(r.z) + uint32_t(a.origin.z));
    if (a.bClamp) {
        const ObjectWorld& w = GetObjectWorld();
        // Limits are inclusive. std::max keeps the upper bound from falling below 0, where
        // std::clamp would be undefined.
        pos.x = std::clamp(pos.x, 0, std::max(0, w.nTerrainWidth));
        pos.y = std::clamp(pos.y, 0, std::max(0, w.nTerrainHeight));
    }
    // Components are requested at creation, so that GetExData and GetCustomData below have
    // something to return for the fields that need them.
    uint32_t uExtra = 0;
    if (r.mask & dmNeedsEx)
        uExtra |= cfComponentEx;
    if (r.mask & dmDeposition)
        uExtra |= cfComponentCustomData;
    GameObject* o = CreateGameObject(StrID(r.className.c_str()), pos, uExtra);
    if (!o)
        return false;
    const int32_t t = o->GetTime();
    // Multiplied in 64 bits, because a large number of degrees from the data could overflow 32
    // bits before the remainder is taken. 90 becomes 5400.
    if (r.mask & dmAngle)
        o->SetAngle(int32_t(int64_t(r.nAngle) * 60 % Tamb::nFullTurn), t, 0);
    if (r.mask & dmScale)
        o->SetScale(r.nScale);
    if (r.mask & dmColor)
        o->SetColorModifier(uint32_t(r.nColor), 0, 0);
    if (r.mask & dmAxis) {
        Point axis(r.axis[0], r.axis[1], r.axis[2]);
        o->SetAxis(axis, t, 0);
    }
    if (r.mask & dmState) {
        const int32_t nState = GetStateIndex(StrID(r.state.c_str()));
        if (nState >= 0 && o->m_pEntity && !GetEntityLink()->IsStateLooping(o->m_pEntity, nState)) {
            const int nTop = lua_gettop(L);
            const int nTable = PushGameObject(L, o);
            // A state that does not loop gets the Ex component. The call returns the object to use
            // from here on, so o is reassigned and the ExData pointer is fetched only further
            // down.
            o = EnsureObjectComponents(o, cfComponentEx, L, nTable);
            lua_settop(L, nTop);
        }
        o->SetState(nState, 0, 1000);
    }
    // Flips each marked flag from what the new object has, which matches the differences RecordOf
    // stored only if the object starts with its class's flags. A dump therefore follows later
    // changes to class defaults.
    for (size_t i = 0; i < std::size(kGameToggles); ++i)
        if ((r.nGameToggles >> i) & 1) {
            if (o->m_uGameFlags & kGameToggles[i])
                o->ClearGameFlags(kGameToggles[i]);
            else
                o->SetGameFlags(kGameToggles[i]);
        }
    bool bEnumChanged = false;
    for (size_t i = 0; i < std::size(kEnumToggles); ++i)
        if ((r.nEnumToggles >> i) & 1) {
            if (o->m_uEnumFlags & kEnumToggles[i])
                o->ClearEnumFlags(kEnumToggles[i]);
            else
                o->SetEnumFlags(kEnumToggles[i]);
            bEnumChanged = true;
        }
    // Done once after all the flags and not once per flag.
    if (bEnumChanged)
        GetObjectServices().InvalidateSurfaces(o, -1, nullptr, 0);
    if (r.mask & dmCollection)
        o->m_nCollection = r.nCollection;
    if (r.mask & dmOpacity)
        o->SetOpacity(std::min<uint8_t>(r.nOpacity, 100), 0, 0, false);
    ExData* x = o->GetExData();
    if (x && (r.mask & (uSlotBits[0] | uSlotBits[1] | uSlotBits[2] | uSlotBits[3]))) {
        // Copies all four slots even if one bit is set; the slots without a bit hold uDefaultSlot
        // from DumpRecord.
        std::memcpy(x->m_uColorSlots, r.slots, sizeof r.slots);
        o->SetGameFlags(gofDirtyVisuals);
    }
    if (x && (r.mask & dmSIModulation)) {
        x->m_nSIModulation = r.nSIModulation;
        o->SetGameFlags(gofDirtyVisuals);
    }
    if (r.mask & dmSpeedModifier)
        o->SetAnimSpeedModifier(r.nSpeedModifier);
    if ((r.mask & dmExtra) && a.nValues && lua_istable(L, a.nValues)) {
        PushGameObject(L, o);
        lua_pushinteger(L, r.nExtra);
        lua_rawset(L, a.nValues);
    }
    if (r.mask & dmDeposition) {
        CustomData* c = o->GetCustomData();
        // The parameters are written only after the type has been accepted.
        if (c && o->SetDepositionType(r.deposition.c_str())) {
            WriteDeposition(*c, r.depo);
            o->SetGameFlags(gofDirtyVisuals);
        }
    }
    // Makes the object eligible for the next dump, which takes permanent objects only.
    o->SetGameFlags(gofPermanent);
    if (a.nPlaced && lua_istable(L, a.nPlaced)) {
        PushGameObject(L, o);
        // Appends at the end, so a table that already has entries keeps them.
        lua_rawseti(L, a.nPlaced, lua_Integer(lua_rawlen(L, a.nPlaced)) + 1);
    }
    return true;
}

// Consecutive arguments of PlaceAndInit4; a missing one keeps the field's default.
class ArgCursor
{
public:
    ArgCursor(lua_State* L, int nFirst, int nEnd) : m_L(L), m_i(nFirst), m_nEnd(nEnd) {}
    template <class T> void Num(T& v)
    {
        int64_t n = 0;
        // An argument of the wrong type leaves the default but still uses up its position, so the
        // fields after it stay aligned with the mask. m_nEnd is the index of the mask itself,
        // which is never read as a field.
        if (m_i < m_nEnd && lua_type(m_L, m_i) == LUA_TNUMBER && !LuaGetInt64(m_L, m_i, n))
            v = T(n);
        ++m_i;
    }
    void Z(int32_t& v)
    {
        if (m_i < m_nEnd && lua_type(m_L, m_i) == LUA_TSTRING) {
            size_t n = 0;
            const char* s = lua_tolstring(m_L, m_i, &n);
            // lua_stringtonumber returns the length plus one on success, so the test accepts z
            // only if the whole string is a number. On success it also pushes that number, hence
            // the pop.
            if (lua_stringtonumber(m_L, s) == n + 1) {
                int64_t z = 0;
                if (!LuaGetInt64(m_L, -1, z))
                    v = int32_t(z);
                lua_pop(m_L, 1);
            }
            ++m_i;
            return;
        }
        Num(v);
    }
    void Text(std::string& s)
    {
        if (m_i < m_nEnd && lua_type(m_L, m_i) == LUA_TSTRING) {
            size_t n = 0;
            const char* p = lua_tolstring(m_L, m_i, &n);
            s.assign(p, n);
        }
        ++m_i;
    }
    void Deposition(int32_t v[12])
    {
        // DumpRecord starts these at 0, so the real defaults go in first and stay wherever an
        // argument is missing.
        std::copy(std::begin(kDepositionDefaults), std::end(kDepositionDefaults), v);
        for (int i = 0; i < 12; ++i)
            Num(v[i]);
    }

private:
    lua_State* m_L;
    int m_i;
    int m_nEnd;
};

int l_PlaceAndInit4(lua_State* L)
{
    const int n = lua_gettop(L);
    // Class, x, y and mask are the least a call can have.
    if (n < 4 || lua_type(L, 1) != LUA_TSTRING)
        return Fail(L, "Kesh::l_PlaceAndInit4");
    DumpRecord r;
    r.className = lua_tostring(L, 1);
    r.x = Int(L, 2);
    r.y = Int(L, 3);
    int64_t nMask = 0;
    if (LuaGetInt64(L, n, nMask))
        return Fail(L, "Kesh::l_PlaceAndInit4");
    r.mask = uint32_t(nMask);
    ArgCursor c(L, 4, n);
    VisitFields(r, c);
    // The bit is cleared only after VisitFields; clearing it earlier would leave the argument
    // unread and shift the deposition fields by one.
    r.mask &= ~uint32_t(dmExtra); // read and dropped
    PlaceArgs a;
    // An invalid origin z makes PlaceRecord take z as absolute. There are no tables and no
    // clamping on this path.
    a.origin = Point(0, 0, nInvalidZ);
    PlaceRecord(L, r, a);
    return 0;
}

// Without a condition nothing is reported, but the script still receives the message as its
// result. On success l_PlaceAndInitBin returns no value.
int PlaceBinFailure(lua_State* L, const char* szCondition, const char* szResult)
{
    if (szCondition)
        LuaReportError(L, "Kesh::l_PlaceAndInitBin", szCondition, 1);
    lua_pushstring(L, szResult);
    return 1;
}

} // namespace

// Arguments: the text, an optional new origin, a table that receives the placed objects, a table
// that receives their extra values, and a flag that turns clamping off. Objects placed before a
// failure stay on the map.
int l_PlaceAndInitBin(lua_State* L)
{
    lua_settop(L, 5);
    const char* pText = nullptr;
    size_t nText = 0;
    if (const LuaPStr* p = lua_topstr(L, 1)) {
        pText = p->m_pData ? p->m_pData : "";
        nText = size_t(p->m_nLength);
    } else if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) {
        pText = lua_tolstring(L, 1, &nText);
    } else {
        return PlaceBinFailure(L, "LuaReadValue(L, 1, strData) == NULL", "binary stream expected");
    }
    Tamb::BlockPtr data;
    if (const char* err = DecodeBinaryText(data, pText, nText, true))
        return PlaceBinFailure(L, "!err", err);
    const uint8_t* pBytes = static_cast<const uint8_t*>(data->GetData());
    const size_t nBytes = size_t(data->GetSize());
    uint32_t uMagic = 0;
    uint16_t uVersion = 0;
    int32_t nCount = 0;
    Point streamOrigin;
    ByteReader head(pBytes, nBytes);
    if (!head.Get(uMagic) || uMagic != uBinaryMagic)
        return PlaceBinFailure(L, "nStreamHeader == nBinaryStreamHeader", "invalid binary stream");
    if (!head.Get(uVersion) || uVersion != uBinaryVersion)
        return PlaceBinFailure(L, nullptr, "unknown format version");
    if (!head.Get(nCount) || !head.Get(streamOrigin.x) || !head.Get(streamOrigin.y) || !head.Get(streamOrigin.z))
        return PlaceBinFailure(L, "nStreamHeader == nBinaryStreamHeader", "invalid binary stream");

    PlaceArgs a;
    a.origin = streamOrigin;
    // Positions are offsets, so another origin moves the whole dump: an offset of 500 saved from
    // 10000 lands at 20500 when 20000 is passed. ptInvalidPos keeps the origin of the stream.
    if (const Point* p = ToPoint(L, 2); p && !(*p == ptInvalidPos))
        a.origin = *p;
    a.bClamp = !lua_toboolean(L, 5);
    a.nPlaced = 3;
    a.nValues = 4;
    int64_t nLoaded = 0;
    // Records have no length field, so each starts where the reader of the previous one stopped. A
    // record takes at least 17 bytes, so the loop always advances.
    for (size_t at = nBinaryHeader; at < nBytes;) {
        ByteReader in(pBytes + at, nBytes - at);
        DumpRecord r;
        if (!ReadBinaryRecord(in, r) || !PlaceRecord(L, r, a))
            return PlaceBinFailure(L, "nBytesCount > 0", "object loading failed");
        at += in.Used();
        ++nLoaded;
    }
    // The loop runs to the end of the data and not to nCount, so a stream cut exactly between two
    // records is noticed only here, after its objects were placed.
    if (nLoaded != nCount)
        return PlaceBinFailure(L, "nObjectsCount == nObjectsLoaded", "different objects count");
    return 0;
}

void RegisterObjectDumpFunctions(lua_State* L)
{
    static const luaL_Reg s_Functions[] = {
        {"__DumpObjPropsForSave", l_DumpObjPropsForSave},
        {"PlaceAndInit4", l_PlaceAndInit4},
        {"PlaceAndInitBin", l_PlaceAndInitBin},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, nullptr, s_Functions);
}

} // namespace Kesh
