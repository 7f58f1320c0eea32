/*
 * Turns an entity's XML description into lists of states, mesh descriptions, inherits and
 * animation masks. The parser calls OnStartElement and OnEndElement in document order, and flags
 * for the open state, mesh, lod, mask and surf decide where each element's values land: in the
 * current mesh description if there is one, otherwise in the description Target() gives. After
 * parsing, CheckInherits appends states from parent entities, AddDefaultOrigins fills in missing
 * origin spots and FindMeshDescription looks meshes up by name. Inherited states get a default
 * origin only if AddDefaultOrigins runs after CheckInherits.
 */
#include "entities/entDescription.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Tamb/fs/fsFileSystem.h"
#include "entities/entEntity.h"
#include "entities/entRegistry.h"

namespace Kesh {

using Tamb::Point;

namespace {

// Reads up to n comma-separated integers as "%d,%d,..." would: values missing or not parsing
// keep what the array held; the count read is returned. Values are clamped to int32.
int ScanInts(const char* sz, int32_t* out, int n)
{
    if (!sz)
        return 0;
    int k = 0;
    while (k < n)
    {
        if (k > 0)
        {
            // The comma must follow the number directly, while strtoll skips blanks before one:
            // "1, 2" gives two values, "1 ,2" only the first.
            if (*sz != ',')
                break;
            ++sz;
        }
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(sz, &end, 10);
        // No digits were consumed, so the scan ends here: "1,x,3" returns 1 and leaves the second
        // and third slots as the caller set them.
        if (end == sz)
            break;
        // strtoll itself saturates on very long numbers, so the clamp holds for any digit count;
        // 3000000000 becomes 2147483647.
        out[k++] = int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
        sz = end;
    }
    return k;
}

// Follows the comma and missing-value rules of ScanInts, but stores what strtof returns without
// clamping.
int ScanFloats(const char* sz, float* out, int n)
{
    if (!sz)
        return 0;
    int k = 0;
    while (k < n)
    {
        if (k > 0)
        {
            if (*sz != ',')
                break;
            ++sz;
        }
        char* end = nullptr;
        const float v = std::strtof(sz, &end);
        if (end == sz)
            break;
        out[k++] = v;
        sz = end;
    }
    return k;
}

bool Is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// A missing attribute reads as an empty string, so callers of Text cannot tell it from an empty
// one.
std::string Text(Tamb::IXmlElement* p, const char* szName)
{
    const char* sz = p->GetAttribute(StrID(szName));
    return sz ? sz : "";
}

// A float that is a finite value inside int32 after scaling by m, else 0.
int32_t ScaledInt(float f, float m)
{
    // The product is formed in double and tested before the cast, because converting an
    // out-of-range value to int32 is undefined. NaN fails both comparisons and so also gives 0.
    const double v = double(f) * m;
    return v > -2147483648.0 && v < 2147483647.0 ? int32_t(v) : 0;
}

} // namespace

// Ignores case and returns the first match. On failure nIndex is left untouched, so a caller may
// preset a fallback.
bool GetSurfaceTypeByName(const char* szName, int32_t& nIndex)
{
    if (!szName)
        return false;
    for (int32_t i = 0; i < nSurfaceTypes; ++i)
        if (strcasecmp(GetSurfaceTypeName(i), szName) == 0)
        {
            nIndex = i;
            return true;
        }
    return false;
}

// Splits the text at semicolons and replaces what out held. An item needs at least x and y; a
// missing z becomes nInvalidZ. "10,20;30,40,5;7" gives (10,20,nInvalidZ) and (30,40,5), and the
// lone 7 is dropped.
void ParseSurfacePoints(const char* szText, std::vector<Point>& out)
{
    out.clear();
    if (!szText)
        return;
    const char* p = szText;
    while (*p)
    {
        const char* e = std::strchr(p, ';');
        const std::string item(p, e ? size_t(e - p) : std::strlen(p));
        int32_t v[3] = {0, 0, Tamb::nInvalidZ};
        if (ScanInts(item.c_str(), v, 3) >= 2)
            out.push_back(Point(v[0], v[1], v[2]));
        if (!e)
            break;
        p = e + 1;
    }
}

bool EntityPersist::Parse(const char* szPath)
{
    if (!FS::Exists(szPath))
        return false;
    Tamb::BlockPtr file;
    if (FS::Open(file, szPath, FS::OpenRead | FS::OpenShareRead))
        return false;
    // Clears the context flags so that an earlier parse that stopped inside an element cannot
    // misdirect this one. The lists are not cleared: parsing twice with one object appends to the
    // first result.
    m_bInState = m_bInMesh = m_bInAnimMask = m_bInSurf = m_bInLod = m_bSurfTypeValid = false;
    Tamb::XmlParserPtr parser = Tamb::CreateXmlParser();
    return parser && !parser->Parse(file, this);
}

// Same steps as Parse, with the caller's memory as the source. The const_cast only satisfies the
// block's signature.
bool EntityPersist::ParseText(const char* pData, size_t nSize)
{
    Tamb::BlockPtr block;
    if (Tamb::CreateStaticMemBlock(block, const_cast<char*>(pData), nSize))
        return false;
    m_bInState = m_bInMesh = m_bInAnimMask = m_bInSurf = m_bInLod = m_bSurfTypeValid = false;
    Tamb::XmlParserPtr parser = Tamb::CreateXmlParser();
    return parser && !parser->Parse(block, this);
}

Tamb::ErrorText EntityPersist::OnStartElement(Tamb::IXmlElement* el)
{
    const char* n = el->GetName();
    TMeshDescr* mesh = Mesh();
    if (Is(n, "entity"))
        m_sPath = Text(el, "path");
    else if (Is(n, "inherit"))
        m_Inherits.push_back({Text(el, "entity"), Text(el, "mesh_ref")});
    else if (Is(n, "state"))
    {
        TStateDescr d;
        d.name = Text(el, "id");
        // Only an ASCII capital in first place is lowered: "Idle" becomes "idle", "IdleFast"
        // becomes "idleFast". CheckInherits compares these names exactly, so requested names must
        // use this form.
        if (!d.name.empty() && d.name[0] >= 'A' && d.name[0] <= 'Z')
            d.name[0] = char(d.name[0] - 'A' + 'a');
        m_States.push_back(std::move(d));
        m_bInState = true;
    }
    else if (Is(n, "mesh_description"))
    {
        m_Meshes.emplace_back();
        m_Meshes.back().name = Text(el, "id");
        m_bInMesh = true;
    }
    else if (Is(n, "src"))
    {
        // An open state takes precedence over a mesh description here, unlike in the other
        // branches, which test the mesh first.
        if (m_bInState && !m_States.empty())
            m_States.back().srcFile = Text(el, "file");
        else if (mesh)
            mesh->srcFile = Text(el, "file");
    }
    else if (Is(n, "lod"))
    {
        TLodDescr lod;
        lod.index = el->GetAttributeInt(StrID("idx"));
        lod.distance = el->GetAttributeInt(StrID("distance"));
        // Outside a state and a mesh description the lod joins the last state read; before
        // the first state there is none, and the element is ignored.
        if (mesh)
            mesh->lods.push_back(lod), m_bInLod = true;
        else if (!m_States.empty())
            m_States.back().lods.push_back(lod), m_bInLod = true;
    }
    else if (Is(n, "mesh"))
    {
        const std::string file = Text(el, "file");
        if (mesh)
        {
            // Inside a lod the file belongs to the lod just added; outside, it is the base mesh of
            // the description.
            if (m_bInLod && !mesh->lods.empty())
                mesh->lods.back().meshFile = file;
            else
                mesh->meshFile = file;
        }
        else
        {
            Target().meshFile = file;
            // The setHere bits record that the element itself occurred, even when its value is
            // empty or equals the default.
            Target().setHere |= shMesh;
        }
    }
    else if (Is(n, "mesh_ref"))
        Target().meshRef = Text(el, "ref");
    else if (Is(n, "material"))
    {
        TMaterialDescr m{Text(el, "id"), Text(el, "file")};
        if (mesh)
        {
            if (m_bInLod && !mesh->lods.empty())
                mesh->lods.back().materials.push_back(m);
            else
                mesh->materials.push_back(m);
        }
        else
        {
            Target().materials.push_back(m);
            Target().setHere |= shMaterials;
        }
    }
    else if (Is(n, "anim_mask"))
    {
        m_AnimMasks.emplace_back();
        m_AnimMasks.back().id = Text(el, "id");
        m_bInAnimMask = true;
    }
    else if (Is(n, "bone"))
    {
        if (m_bInAnimMask && !m_AnimMasks.empty())
            m_AnimMasks.back().bones.push_back({Text(el, "id"), el->GetAttributeInt(StrID("weight"))});
    }
    else if (Is(n, "sortkey"))
    {
        if (!mesh)
            Target().sortKey = el->GetAttributeInt(StrID("value"));
    }
    else if (Is(n, "anim"))
    {
        TStateDescr& t = Target();
        const std::string file = Text(el, "file");
        // An empty file keeps the animation already set, whereas the remaining fields are
        // overwritten by every anim element.
        if (!file.empty())
            t.animFile = file;
        t.duration = el->GetAttributeInt(StrID("duration"));
        // The attribute is tested for presence first, so that a missing moment gives -1 and stays
        // distinct from an explicit 0.
        t.actionMoment = el->GetAttribute(StrID("action_moment")) ? el->GetAttributeInt(StrID("action_moment")) : -1;
        t.looping = el->GetAttributeInt(StrID("looping")) != 0;
        t.compensate = Text(el, "compensate");
    }
    else if (Is(n, "attach"))
    {
        TSpotDescr s;
        s.name = Text(el, "name");
        // Normalizes the spot name to one capital followed by lower case: "LEFT HAND" becomes
        // "Left hand". The casts to uint8_t are needed because tolower and toupper are undefined
        // for negative char values.
        for (char& c : s.name)
            c = char(std::tolower(uint8_t(c)));
        if (!s.name.empty())
            s.name[0] = char(std::toupper(uint8_t(s.name[0])));
        s.bone = Text(el, "bone");
        s.note = Text(el, "spot_note");
        ScanInts(el->GetAttribute(StrID("spot_pos")), s.pos, 3);
        // The array starts from the spot's defaults, so a missing or short spot_rot changes only
        // the components it gives. The order is axis x, y, z, then angle.
        float rot[4] = {s.axis[0], s.axis[1], s.axis[2], s.angle};
        ScanFloats(el->GetAttribute(StrID("spot_rot")), rot, 4);
        s.axis[0] = rot[0], s.axis[1] = rot[1], s.axis[2] = rot[2], s.angle = rot[3];
        if (const char* sc = el->GetAttribute(StrID("spot_scale")))
        {
            // A decimal point marks a factor, its absence a percentage: "1.5" is stored as 150 and
            // "80" as 80, so "1.0" means 100 but "1" means 1. Factors that come out below 1
            // percent, negative ones included, are stored as 0.
            if (std::strchr(sc, '.'))
            {
                const int32_t v = ScaledInt(std::strtof(sc, nullptr), 100.0f);
                s.scale = v < 1 ? 0 : v;
            }
            else
                s.scale = el->GetAttributeInt(StrID("spot_scale"));
        }
        if (mesh)
            mesh->spots.push_back(std::move(s));
        else
        {
            Target().spots.push_back(std::move(s));
            Target().setHere |= shSpots;
        }
    }
    else if (Is(n, "flags"))
    {
        // Only the value 1 has an effect. Other values do not clear a flag that an earlier element
        // set.
        if (el->GetAttributeInt(StrID("noshadow")) == 1)
        {
            if (mesh)
                mesh->noShadow = true;
            else
            {
                Target().noShadow = true;
                Target().setHere |= shFlags;
            }
        }
        if (el->GetAttributeInt(StrID("terraindecal")) == 1 && !mesh)
            Target().terrainDecal = true;
    }
    else if (Is(n, "step"))
    {
        TStateDescr& t = Target();
        // A missing or zero length keeps the length already stored, and a vector shorter than
        // three values keeps its remaining components.
        if (const int32_t len = el->GetAttributeInt(StrID("length")))
            t.stepLength = len;
        const char* v = el->GetAttribute(StrID("vector"));
        if (v && *v)
            ScanInts(v, t.stepVector, 3);
    }
    else if (Is(n, "surf"))
    {
        const std::string type = Text(el, "type");
        // A surf without a type is not added (the flag of an earlier surf does not carry over).
        m_bSurfTypeValid = !type.empty() && GetSurfaceTypeByName(type.c_str(), m_Surf.type);
        m_bInSurf = true;
        const std::string points = Text(el, "points");
        if (!points.empty())
            ParseSurfacePoints(points.c_str(), m_Surf.points);
        m_Surf.name = Text(el, "name");
    }
    else if (Is(n, "bsphere"))
    {
        int32_t* dst = mesh ? mesh->bsphere : Target().bsphere;
        ScanInts(el->GetAttribute(StrID("value")), dst, 4);
        if (!mesh)
            Target().setHere |= shBSphere;
    }
    else if (Is(n, "collision_sphere"))
    {
        if (mesh)
        {
            // Defaults for a short value: "10,20" gives 10, 20, nInvalidZ and 0. The element is
            // ignored outside a mesh description.
            int32_t v[4] = {0, 0, Tamb::nInvalidZ, 0};
            ScanInts(el->GetAttribute(StrID("value")), v, 4);
            mesh->collisionSpheres.push_back({v[0], v[1], v[2], v[3]});
        }
    }
    else if (Is(n, "collision_box"))
    {
        if (mesh)
        {
            // Twelve numbers make four corner points, and each z starts as nInvalidZ, so corners
            // the text leaves out become (0,0,nInvalidZ).
            int32_t v[12] = {0, 0, Tamb::nInvalidZ, 0, 0, Tamb::nInvalidZ, 0, 0, Tamb::nInvalidZ, 0, 0, Tamb::nInvalidZ};
            ScanInts(el->GetAttribute(StrID("value")), v, 12);
            mesh->collisionBoxes.push_back(
                {Point(v[0], v[1], v[2]), Point(v[3], v[4], v[5]), Point(v[6], v[7], v[8]), Point(v[9], v[10], v[11])});
        }
    }
    else if (Is(n, "box"))
    {
        for (const char* which : {"min", "max"})
        {
            const char* v = el->GetAttribute(StrID(which));
            if (!v)
                continue;
            // The second letter tells the names apart: 'i' in "min", 'a' in "max". Each attribute
            // may be given alone, leaving the other corner as it was.
            const bool bMin = which[1] == 'i';
            if (mesh)
                ScanInts(v, bMin ? mesh->boxMin : mesh->boxMax, 3);
            else
            {
                ScanInts(v, bMin ? Target().boxMin : Target().boxMax, 3);
                Target().setHere |= shBox;
            }
        }
    }
    else if (Is(n, "surf_hash"))
    {
        const std::string type = Text(el, "type");
        // Road hashes are skipped altogether. A type that matches no surface name is stored in
        // slot 3, where a later element for the same slot overwrites it.
        if (strcasecmp(type.c_str(), "road") != 0)
        {
            int32_t idx = 3;
            if (!GetSurfaceTypeByName(type.c_str(), idx))
                idx = 3;
            const int32_t value = el->GetAttributeInt(StrID("value"));
            if (mesh)
                mesh->surfaceHashes[idx] = value;
            else
            {
                Target().surfaceHashes[idx] = value;
                Target().setHere |= shSurfaceHashes;
            }
        }
    }
    else if (Is(n, "moment"))
        Target().moments.push_back({Text(el, "id"), el->GetAttributeInt(StrID("time"))});
    // A null error lets parsing go on, so elements with unknown names are ignored rather than
    // rejected.
    return nullptr;
}

Tamb::ErrorText EntityPersist::OnEndElement(Tamb::IXmlElement* el)
{
    const char* n = el->GetName();
    if (Is(n, "state"))
        m_bInState = false;
    else if (Is(n, "anim_mask"))
        m_bInAnimMask = false;
    else if (Is(n, "mesh_description"))
        m_bInMesh = false;
    else if (Is(n, "lod"))
        m_bInLod = false;
    else if (Is(n, "surf"))
    {
        // A surf whose type was missing or unknown is dropped without an error, and its setHere
        // bit is not set.
        if (m_bSurfTypeValid)
        {
            if (TMeshDescr* mesh = Mesh())
                mesh->surfaces.push_back(m_Surf);
            else
            {
                Target().surfaces.push_back(m_Surf);
                Target().setHere |= shSurfaces;
            }
        }
        m_bInSurf = false;
    }
    return nullptr;
}

// Gives each state and mesh description an "Origin" spot with default values unless it has one in
// any letter case. A repeated call therefore adds nothing.
void EntityPersist::AddDefaultOrigins()
{
    auto add = [](std::vector<TSpotDescr>& spots) {
        for (const TSpotDescr& s : spots)
            if (strcasecmp(s.name.c_str(), "origin") == 0)
                return;
        TSpotDescr o;
        o.name = "Origin";
        spots.push_back(o);
    };
    for (TStateDescr& s : m_States)
        add(s.spots);
    for (TMeshDescr& m : m_Meshes)
        add(m.spots);
}

// The first description with the name wins. An empty or unknown name yields m_EmptyMesh, which is
// reset on each miss and shared by all of them. A returned reference into m_Meshes is valid only
// until that list grows.
const TMeshDescr& EntityPersist::FindMeshDescription(const std::string& sName)
{
    if (!sName.empty())
        for (const TMeshDescr& m : m_Meshes)
            if (m.name == sName)
                return m;
    m_EmptyMesh = TMeshDescr();
    return m_EmptyMesh;
}

// Checks that every inherited entity is registered, then copies the requested states from the
// parents' files into m_States and lists their names in out. A missing parent returns false at
// once, leaving states already taken from earlier parents in place. True does not mean that every
// requested state was found.
bool EntityPersist::CheckInherits(const std::vector<std::string>& requested, std::vector<std::string>& out)
{
    for (size_t k = 0; k < m_Inherits.size(); ++k)
    {
        const TInheritDescr inh = m_Inherits[k];
        Entity* pParent = FindEntity(StrID(inh.entity.c_str()));
        if (!pParent)
            return false;
        // With nothing requested, the loop serves only to check that the parents exist.
        if (requested.empty())
            continue;
        // The parent's file is parsed into a separate object and its own inherits are not
        // followed, so only states written in that file can match.
        EntityPersist parent;
        parent.Parse(pParent->m_sFile.c_str());
        for (const TStateDescr& s : parent.m_States)
            for (const std::string& r : requested)
                if (s.name == r)
                {
                    m_States.push_back(s);
                    // The copy takes the mesh reference of the inherit element, even an empty one,
                    // instead of the parent state's.
                    m_States.back().meshRef = inh.meshRef;
                    out.push_back(s.name);
                    // Stops a name listed twice in requested from adding the state twice; the same
                    // state in two parents is still added once for each.
                    break;
                }
    }
    return true;
}

} // namespace Kesh
