// Script functions of object orientation (g_CObjectFuncs) and MatchRotation
// (g_CollectionFuncs).
#include <cmath>
#include <vector>

#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathRandom.h"
#include "Tamb/math/mathRotation.h"
#include "Tamb/math/mathTransform.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objGameObject.h"
#include "objects/objMotion.h"
#include "objects/objWorld.h"

#include "lua/lauxlib.h"

namespace Kesh {

using namespace ObjLua;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// Gives the object the Ex component for a non-zero interpolation time.
GameObject* ForTime(lua_State* L, GameObject* p, int32_t nTime)
{
    // Callers must go on with the returned object. With a time of 0 the object is passed through
    // and gains no component.
    return nTime != 0 ? EnsureObjectComponents(p, cfComponentEx, L, 1) : p;
}

template <int32_t (GameObject::*Fn)(int32_t)>
int AngleGetter(lua_State* L, const char* szName)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailInt(L, szName, 0);
    lua_pushinteger(L, (p->*Fn)(p->GetTime()));
    return 1;
}

int l_GetAngle(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailInt(L, "Kesh::l_GetAngle", 0);
    lua_pushinteger(L, p->GetWorldAngle());
    return 1;
}

int l_GetVisualAngle(lua_State* L) { return AngleGetter<&GameObject::GetVisualAngleAt>(L, "Kesh::l_GetVisualAngle"); }
int l_GetVisualAngleLocal(lua_State* L)
{
    return AngleGetter<&GameObject::GetLocalAngleAt>(L, "Kesh::l_GetVisualAngleLocal");
}

int l_SetAngle(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n == 2 || n == 3 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2) || (n == 3 && !IsNumber(L, 3)))
        return Fail(L, "Kesh::l_SetAngle");
    const int32_t nTime = n == 3 ? Int(L, 3) : 0;
    p = ForTime(L, p, nTime);
    p->SetAngle(Int(L, 2), p->GetTime(), nTime);
    return 0;
}

int l_GetAxis(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailPoint(L, "Kesh::l_GetAxis", kZero);
    return LuaPushPoint(L, p->GetWorldAxis());
}

int l_GetVisualAxis(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailPoint(L, "Kesh::l_GetVisualAxis", kZero);
    return LuaPushPoint(L, p->GetVisualAxisAt(p->GetTime()));
}

// A point at i or the numbers x, y, z at i..i+2; nNext receives the argument after it.
bool ReadVector(lua_State* L, int i, Point& v, int& nNext)
{
    // The point form is tried first. nNext lets the caller check the argument count for either
    // form: 3 after a point in argument 2, 5 after three numbers. On false v and nNext are
    // untouched.
    if (const Point* pt = ToPoint(L, i)) {
        v = *pt;
        nNext = i + 1;
        return true;
    }
    if (!IsNumber(L, i) || !IsNumber(L, i + 1) || !IsNumber(L, i + 2))
        return false;
    v = Point(Int(L, i), Int(L, i + 1), Int(L, i + 2));
    nNext = i + 3;
    return true;
}

int l_SetAxis(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = LiveObject(L, 1);
    Point u;
    int k = 0;
    // The time is optional, so the count must be k - 1 or k: 2 or 3 with a point, 4 or 5 with
    // numbers.
    if (!p || !ReadVector(L, 2, u, k) || n < k - 1 || n > k || (n == k && !IsNumber(L, k)))
        return Fail(L, "Kesh::l_SetAxis");
    const int32_t nTime = n == k ? Int(L, k) : 0;
    p = ForTime(L, p, nTime);
    p->SetAxis(u, p->GetTime(), nTime);
    return 0;
}

int l_SetAxisAngle(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = LiveObject(L, 1);
    Point u;
    int k = 0;
    // Here argument k is the required angle and k + 1 the optional time, which gives 3 or 4
    // arguments with a point and 5 or 6 with numbers.
    if (!p || !ReadVector(L, 2, u, k) || !IsNumber(L, k) || n < k || n > k + 1 || (n == k + 1 && !IsNumber(L, n)))
        return Fail(L, "Kesh::l_SetAxisAngle");
    const int32_t nTime = n == k + 1 ? Int(L, n) : 0;
    p = ForTime(L, p, nTime);
    p->SetAxisAngle(u, Int(L, k), p->GetTime(), nTime);
    return 0;
}

Point RotateByWorld(GameObject* p, const Point& v)
{
    // Applies only the object's rotation, not its position, so it suits directions and offsets.
    float s, c;
    Tamb::SinCosF(p->GetWorldAngle(), s, c);
    return RotateAroundAxis(v, p->GetWorldAxis(), s, c);
}

int l_RotateAxis(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = LiveObject(L, 1);
    Point v;
    if (const Point* pt = ToPoint(L, 2); pt && n == 2) {
        v = *pt;
    } else if (n >= 2 && n <= 4 && IsNumber(L, 2) && (n < 3 || IsNumber(L, 3)) && (n < 4 || IsNumber(L, 4))) {
        // Missing y and z count as 0, so a single number 100 rotates (100, 0, 0).
        v = Point(Int(L, 2), n >= 3 ? Int(L, 3) : 0, n >= 4 ? Int(L, 4) : 0);
    } else {
        p = nullptr;
    }
    if (!p)
        return FailPoint(L, "Kesh::l_RotateAxis", kZero);
    return LuaPushPoint(L, RotateByWorld(p, v));
}

int l_Rotate(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n == 3 || n == 4 ? LiveObject(L, 1) : nullptr;
    const Point* axis = ToPoint(L, 2);
    if (!p || !axis || !IsNumber(L, 3) || (n == 4 && !IsNumber(L, 4)))
        return Fail(L, "Kesh::l_Rotate");
    // The vector is copied before ForTime, which works with the Lua state, so the pointer to the
    // argument is not needed afterwards.
    const Point v = *axis;
    const int32_t nTime = n == 4 ? Int(L, 4) : 0;
    p = ForTime(L, p, nTime);
    p->RotateBy(v, Int(L, 3), p->GetTime(), nTime);
    return 0;
}

int l_GetOrientation(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailPoint(L, "Kesh::l_GetOrientation", kZero);
    float s, c;
    Tamb::SinCosF(p->GetWorldAngle(), s, c);
    const Point axis = p->GetWorldAxis();
    // The rotation is expressed as two directions: the x axis turned by it gives the yaw, the z
    // axis turned by it gives the up vector. A length of 4096 keeps the fractions that unit
    // vectors in integer points would lose.
    const Point f = RotateAroundAxis(Point(4096, 0, 0), axis, s, c);
    const Point up = RotateAroundAxis(Point(0, 0, 4096), axis, s, c);
    int32_t yaw = Tamb::Atan2(f.y, f.x);
    if (yaw < 0)
        yaw += Tamb::nFullTurn;
    LuaPushPoint(L, up);
    lua_pushinteger(L, yaw);
    return 2;
}

int l_SetOrientation(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n >= 2 && n <= 4 ? LiveObject(L, 1) : nullptr;
    const Point* normal = ToPoint(L, 2);
    if (!p || !normal || (n >= 3 && !IsNumber(L, 3)) || (n == 4 && !IsNumber(L, 4)))
        return Fail(L, "Kesh::l_SetOrientation");
    const Point v = *normal;
    const int32_t nTime = n == 4 ? Int(L, 4) : 0;
    p = ForTime(L, p, nTime);
    p->SetNormalOrientation(v, n >= 3 ? Int(L, 3) : 0, nTime);
    return 0;
}

// The functions that move an object by their own reading of argument 1: a live object, else the
// report "pObj" (no object, also a missing argument) or "pObj->IsAlive()" (a removed one).
GameObject* MovableObject(lua_State* L, const char* szName)
{
    GameObject* p = LiveObject(L, 1);
    if (!p)
        Fail(L, szName, LuaToObjectPointer(L, 1) ? "pObj->IsAlive()" : "pObj");
    return p;
}

int l_SetPosAndNormalOrientation(lua_State* L)
{
    constexpr const char* szName = "Kesh::l_SetPosAndNormalOrientation";
    GameObject* p = MovableObject(L, szName);
    if (!p)
        return 0;
    // Without a point the object stays where it is and takes the normal of the ground there.
    const Point* pos = ToPoint(L, 2);
    const Point at = pos ? *pos : p->GetPos();
    float normal[3];
    // Both a missing realm and a failed normal report "pRealm". The object has not been touched
    // yet, so a failure leaves it as it was.
    if (!GetObjectWorld().bRealm || !GetObjectServices().GetTerrainNormal(at, normal))
        return Fail(L, szName, "pRealm");
    int32_t nAngle;
    // A number is the angle itself, a point is a direction whose x, y give the angle, and anything
    // else keeps the current world angle.
    if (IsNumber(L, 3))
        nAngle = Int(L, 3);
    else if (const Point* dir = ToPoint(L, 3))
        nAngle = Tamb::Atan2(dir->y, dir->x);
    else
        nAngle = p->GetWorldAngle();
    const int32_t nTime = IsNumber(L, 4) ? Int(L, 4) : 0;
    const int32_t h = IsNumber(L, 5) ? Int(L, 5) : 0;
    int32_t c[3];
    for (int i = 0; i < 3; ++i) {
        // The 0.1 lifts a product just below a whole number over it before the fraction is cut:
        // 99.99999 gives 100 and not 99. A flat normal (0, 0, 1) becomes (0, 0, 100).
        c[i] = Tamb::TruncToInt32(normal[i] * 100.0f + 0.1f);
        // A non-zero argument 5 tilts the normal at random, with a separate draw between -h and h
        // for each component.
        if (h != 0)
            c[i] = Tamb::WrapAdd(c[i], AsyncRandomRange(-h, h));
    }
    // The component is ensured even for a time of 0, unlike in ForTime.
    p = EnsureObjectComponents(p, cfComponentEx, L, 1);
    p->SetPos(at, p->GetTime(), nTime);
    p->SetNormalOrientation(Point(c[0], c[1], c[2]), nAngle, nTime);
    return 0;
}

int l_GetFaceDir(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2))
        return FailPoint(L, "Kesh::l_GetFaceDir", kZero);
    const int32_t a = p->GetVisualAngleAt(p->GetTime());
    const Point v(Int(L, 2), 0, 0);
    return LuaPushPoint(L, a ? RotatePoint2D(v, a) : v);
}

int l_Face(lua_State* L)
{
    constexpr const char* szName = "Kesh::l_Face";
    GameObject* p = MovableObject(L, szName);
    if (!p)
        return 0;
    const int n = lua_gettop(L);
    Point target;
    if (const Point* pt = ToPoint(L, 2)) {
        target = *pt;
    } else if (GameObject* o = LiveObject(L, 2)) {
        // The spot form (a spot in argument 4) needs spot transforms.
        if (n >= 4 && !lua_isnil(L, 4) && !ToPoint(L, 4))
            return Fail(L, szName);
        target = o->GetVisualPos();
        // The offset is given in the other object's frame and so is turned with it. Only x and y
        // are added, since the facing angle depends on them alone; (0, 0, nInvalidZ) stands for no
        // offset.
        if (const Point* off = n >= 4 ? ToPoint(L, 4) : nullptr; off && !(*off == Point(0, 0, nInvalidZ))) {
            const Point r = RotateByWorld(o, *off);
            target.x = Tamb::WrapAdd(target.x, r.x);
            target.y = Tamb::WrapAdd(target.y, r.y);
        }
    } else {
        return Fail(L, szName, "pOther");
    }
    const int32_t nTime = IsNumber(L, 3) ? Int(L, 3) : 0;
    const Point c = p->GetVisualPos();
    // With equal x and y there is no direction to face. Leaving before ForTime also spares the
    // object the component.
    if (target.x == c.x && target.y == c.y)
        return 0;
    p = ForTime(L, p, nTime);
    p->SetAngle(Tamb::ReduceAngle(Atan2Wide(int64_t(target.y) - c.y, int64_t(target.x) - c.x)), p->GetTime(), nTime);
    return 0;
}

int l_FacePt3D(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n == 2 || n == 3 ? LiveObject(L, 1) : nullptr;
    const Point* pt = ToPoint(L, 2);
    if (!p || !pt || (n == 3 && !IsNumber(L, 3)))
        return Fail(L, "Kesh::l_FacePt3D");
    const Point target = *pt;
    const int32_t nTime = n == 3 ? Int(L, 3) : 0;
    ForTime(L, p, nTime)->FacePoint3D(target, nTime);
    return 0;
}

int l_SnapToCamera(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n == 1 || n == 2 ? LiveObject(L, 1) : nullptr;
    ViewsLayout* pViews = GetObjectWorld().pViews;
    // Unlike the other setters this one gives up without a report.
    if (!p || !pViews || (n == 2 && !IsNumber(L, 2)))
        return 0;
    IObjectViews& views = GetObjectViews();
    int32_t nView = n == 2 ? Int(L, 2) : 1;
    // Scripts count views from 1 and the layout from 0, so 3 becomes 2; 0 or less asks for the
    // current view. Without the argument it is view 0.
    nView = nView <= 0 ? views.GetCurrentView(*pViews) : nView - 1;
    const Transform* pFrame = views.GetCameraFrame(*pViews, nView);
    if (!pFrame || !pFrame->HasPosition())
        return 0;
    const Vec3& c = pFrame->m_vPos;
    const Point pos(Tamb::TruncToInt32(c.x * 100.0f + 0.1f), Tamb::TruncToInt32(c.y * 100.0f + 0.1f),
                    Tamb::TruncToInt32(c.z * 100.0f + 0.1f));
    // The move comes before the length check below, so a frame without a usable direction still
    // moves the object and leaves its orientation alone.
    p->SetPos(pos, p->GetTime(), 0);
    const float* f = pFrame->m_aRot[2];
    const float len = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    // Written as a negation so that a length that is not a number also stops here, before the
    // division.
    if (!(len > 0.0f))
        return 0;
    // Scaling to a length of 4096 lets the direction survive the cut to integers: (0.6, 0, 0.8)
    // becomes (2457, 0, 3276), where the unit vector itself would become all 0.
    const float k = 4096.0f / len;
    const Point dir(Tamb::TruncToInt32(f[0] * k), Tamb::TruncToInt32(f[1] * k), Tamb::TruncToInt32(f[2] * k));
    p->SetNormalOrientation(dir, Tamb::Atan2(dir.y, dir.x), 0);
    return 0;
}

// ---- MatchRotation

Tamb::Quaternion Conj(const Tamb::Quaternion& q)
{
    // For a quaternion of length 1 this is the inverse rotation.
    Tamb::Quaternion r = q;
    r.x = -r.x, r.y = -r.y, r.z = -r.z;
    return r;
}

Tamb::Quaternion Mul(const Tamb::Quaternion& a, const Tamb::Quaternion& b)
{
    Tamb::Quaternion r;
    QuaternionMultiply(&r, a, b);
    return r;
}

float Dot4(const Tamb::Quaternion& a, const Tamb::Quaternion& b)
{
    // For unit quaternions a value near 1 or -1 means nearly the same rotation, because q and -q
    // turn alike; the callers therefore take fabs.
    return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
}

int64_t PairDistance(GameObject* a, GameObject* b)
{
    return Dist(a->GetVisualPos(), b->GetVisualPos());
}

// Looks for two objects in the first list and two in the second that have the same classes and
// nearly the same distance and relative rotation, and returns the rotation that leads from the
// first pair to the second. The first match in list order wins; without one nothing is returned.
int l_MatchRotation(lua_State* L)
{
    std::vector<GameObject*> A, B;
    if (!LuaGetGameObjectVector(L, 1, A) || !LuaGetGameObjectVector(L, 2, B))
        return 0;
    std::erase_if(A, [](GameObject* p) { return !p->IsAlive(); });
    std::erase_if(B, [](GameObject* p) { return !p->IsAlive(); });
    if (A.size() < 2 || B.size() < 2)
        return 0;
    for (size_t i = 0; i < A.size(); ++i)
        for (size_t j = i + 1; j < A.size(); ++j) {
            GameObject *P1 = A[i], *P2 = A[j];
            const StrID c1 = P1->GetClassName(), c2 = P2->GetClassName();
            const int64_t dA = PairDistance(P1, P2);
            for (size_t k = 0; k < B.size(); ++k)
                for (size_t l = k + 1; l < B.size(); ++l) {
                    GameObject *Q1 = B[k], *Q2 = B[l];
                    const StrID d1 = Q1->GetClassName(), d2 = Q2->GetClassName();
                    // The classes may match in either order, since the lists need not be sorted
                    // alike.
                    if (!((c1 == d1 && c2 == d2) || (c1 == d2 && c2 == d1)))
                        continue;
                    // Distances may differ by up to 9: 500 matches 509 but not 510.
                    if (std::llabs(dA - PairDistance(Q1, Q2)) >= 10)
                        continue;
                    const Tamb::Quaternion qP1 = P1->GetQuaternion(), qQ1 = Q1->GetQuaternion(),
                                           qQ2 = Q2->GetQuaternion();
                    // The second object's rotation relative to the first within each pair, so
                    // pairs can be compared whatever way the whole group is turned.
                    const Tamb::Quaternion rA = Mul(Conj(qP1), P2->GetQuaternion()), rB = Mul(Conj(qQ1), qQ2);
                    Tamb::Quaternion r;
                    // If Q1 stands for P1, the relative rotations must agree. If Q2 does, the pair
                    // is read backwards, so rA is inverted before the comparison and the result
                    // starts from Q2. With all classes equal the direct reading is tried first.
                    if (c1 == d1 && std::fabs(Dot4(rA, rB)) > 0.99f)
                        r = Mul(qQ1, Conj(qP1));
                    else if (c1 == d2 && std::fabs(Dot4(Conj(rA), rB)) > 0.99f)
                        r = Mul(qQ2, Conj(qP1));
                    else
                        continue;
                    QuaternionNormalize(&r);
                    return LuaPushQuaternion(L, r);
                }
        }
    return 0;
}

const luaL_Reg s_Functions[] = {
    {"GetAngle", l_GetAngle},
    {"SetAngle", l_SetAngle},
    {"GetVisualAngle", l_GetVisualAngle},
    {"GetVisualAngleLocal", l_GetVisualAngleLocal},
    {"GetAxis", l_GetAxis},
    {"SetAxis", l_SetAxis},
    {"GetVisualAxis", l_GetVisualAxis},
    {"SetAxisAngle", l_SetAxisAngle},
    {"RotateAxis", l_RotateAxis},
    {"Rotate", l_Rotate},
    {"GetOrientation", l_GetOrientation},
    {"SetOrientation", l_SetOrientation},
    {"SetPosAndNormalOrientation", l_SetPosAndNormalOrientation},
    {"GetFaceDir", l_GetFaceDir},
    {"Face", l_Face},
    {"Face3D", l_FacePt3D},
    {"SnapToCamera", l_SnapToCamera},
    {nullptr, nullptr},
};

// Kept apart from the list above because it goes into a different table.
const luaL_Reg s_CollectionFunctions[] = {
    {"MatchRotation", l_MatchRotation},
    {nullptr, nullptr},
};

} // namespace

void RegisterObjectOrientationFunctions(lua_State* L)
{
    LuaRegisterFunctions(L, "g_CObjectFuncs", s_Functions);
    LuaRegisterFunctions(L, "g_CollectionFuncs", s_CollectionFunctions);
}

} // namespace Kesh
