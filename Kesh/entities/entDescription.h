// Entity description files (.ent, XML): read into plain description records by EntityPersist.
// The records are turned into an entity by Entity::ParseDescription (entBuild.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Tamb/io/tbXml.h"
#include "Tamb/math/mathPoint.h"

namespace Kesh {

struct TMaterialDescr
{
    std::string id;
    std::string file;
};

struct TLodDescr
{
    int32_t index = 0;
    std::string meshFile;
    std::vector<TMaterialDescr> materials;
    int32_t distance = 0;
};

struct TSpotDescr
{
    std::string name;
    std::string bone;
    std::string note;
    int32_t pos[3] = {0, 0, 0};
    float axis[3] = {1, 0, 0};
    float angle = 0;   // degrees
    int32_t scale = 100; // percent
};

struct TSurfDescr
{
    std::vector<Tamb::Point> points;
    int32_t type = 0;
    std::string name;
};

struct TMomentDescr
{
    std::string id;
    int32_t time = 0;
};

struct TAnimMaskDescr
{
    struct Bone
    {
        std::string bone;
        int32_t weight = 0;
    };
    std::string id;
    std::vector<Bone> bones;
};

struct TInheritDescr
{
    std::string entity;
    std::string meshRef;
};

struct TCollisionSphereDescr
{
    int32_t x = 0, y = 0, z = Tamb::nInvalidZ, radius = 0;
};

struct TCollisionBoxDescr
{
    Tamb::Point centre, xEdge, yEdge, zEdge;
};

// Bits of TStateDescr::setHere: the state itself gave the item, so it wins over its mesh
// description's.
enum : uint32_t
{
    shMesh = 0x1, shMaterials = 0x2, shFlags = 0x4, shBSphere = 0x8, shBox = 0x10, shSpots = 0x20,
    shSurfaces = 0x40, shSurfaceHashes = 0x80,
};

struct TStateDescr
{
    std::string name;
    std::string meshRef;
    std::string meshFile;
    std::string animFile;
    std::string srcFile;
    std::vector<TMaterialDescr> materials;
    bool noShadow = false;
    bool terrainDecal = false;
    bool looping = false;
    std::string compensate;
    int32_t stepLength = 0;
    int32_t stepVector[3] = {0, 0, 0};
    int32_t duration = 0;
    int32_t actionMoment = -1;
    int32_t bsphere[4] = {0, 0, 0, 0};
    int32_t boxMin[3] = {0, 0, 0};
    int32_t boxMax[3] = {0, 0, 0};
    int32_t sortKey = 0;
    std::vector<TLodDescr> lods;
    std::vector<TSpotDescr> spots;
    std::vector<TSurfDescr> surfaces;
    int32_t surfaceHashes[19] = {};
    std::vector<TMomentDescr> moments;
    uint32_t setHere = 0;
};

struct TMeshDescr
{
    std::string name;
    std::string meshFile;
    std::string srcFile;
    std::vector<TMaterialDescr> materials;
    bool noShadow = false;
    int32_t bsphere[4] = {0, 0, 0, 0};
    int32_t boxMin[3] = {0, 0, 0};
    int32_t boxMax[3] = {0, 0, 0};
    std::vector<TLodDescr> lods;
    std::vector<TSpotDescr> spots;
    std::vector<TSurfDescr> surfaces;
    int32_t surfaceHashes[19] = {};
    std::vector<TCollisionSphereDescr> collisionSpheres;
    std::vector<TCollisionBoxDescr> collisionBoxes;
};

class EntityPersist : public Tamb::IXmlReader
{
public:
    // False when the file is missing, cannot be opened or is not well-formed XML. Records read
    // before an XML error stay; a second parse adds to the records.
    bool Parse(const char* szPath);
    // The same over bytes in memory (the fuzz target and tests).
    bool ParseText(const char* pData, size_t nSize);

    Tamb::ErrorText OnStartElement(Tamb::IXmlElement* pElement) override;
    Tamb::ErrorText OnEndElement(Tamb::IXmlElement* pElement) override;

    // Every state and mesh description without an "origin" spot (any case) gets "Origin".
    void AddDefaultOrigins();
    // By name, byte for byte; an empty or unknown name gives an empty description.
    const TMeshDescr& FindMeshDescription(const std::string& sName);
    // Every inherit must name a registered entity; the parents' states named in the request
    // list are copied in (with the inherit's mesh_ref) and their names appended to out.
    bool CheckInherits(const std::vector<std::string>& requested, std::vector<std::string>& out);

    std::string m_sPath;
    TStateDescr m_Entity;
    std::vector<TStateDescr> m_States;
    std::vector<TMeshDescr> m_Meshes;
    std::vector<TAnimMaskDescr> m_AnimMasks;
    std::vector<TInheritDescr> m_Inherits;
    bool m_bInState = false;
    bool m_bInMesh = false;
    bool m_bInAnimMask = false;
    bool m_bInSurf = false;
    bool m_bInLod = false;
    bool m_bSurfTypeValid = false;
    TSurfDescr m_Surf;

private:
    TStateDescr& Target() { return m_bInState && !m_States.empty() ? m_States.back() : m_Entity; }
    TMeshDescr* Mesh() { return m_bInMesh && !m_Meshes.empty() ? &m_Meshes.back() : nullptr; }
    TMeshDescr m_EmptyMesh;
};

// The first of the 19 surface type names equal to the text without regard to case.
bool GetSurfaceTypeByName(const char* szName, int32_t& nIndex);
// "x,y[,z];..." into points (z invalid when not given); the list is emptied first.
void ParseSurfacePoints(const char* szText, std::vector<Tamb::Point>& out);

} // namespace Kesh
