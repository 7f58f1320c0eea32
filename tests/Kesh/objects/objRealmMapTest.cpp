/*
 * Checks that a realm's object map, once made the current map, returns the objects placed in the
 * world. The test places three objects, collects them through a visitor by box and enum flags, and
 * then detaches the map. The map has to be current before anything is placed, because the test
 * world is created without one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "objTestWorld.h"
#include "objects/objRealmMap.h"

using namespace Kesh;

namespace {

struct Collect : IRealmObjectVisitor
{
    std::vector<GameObject*> seen;
    void Object(GameObject* p) override { seen.push_back(p); }
};

// The realm's view of the object map finds what the objects placed in it, with the flag rules
// of a box enumeration.
TEST(RealmObjectMap, EnumeratesTheCurrentMapsObjectsByBoxAndFlags)
{
    kesh_test::TestWorld w(8 << 20, 2048, Tamb::Point(0, 0, 0)); // no map of its own
    CRealmObjectMap realmMap(25600, 12800);
    ASSERT_EQ(GetObjectMap(&realmMap), &realmMap.GetMap());
    SetCurrentMap(GetObjectMap(&realmMap), 25600, 12800);
    EXPECT_EQ(GetObjectWorld().nTerrainHeight, 12800);
    w.AddClass("Thing");
    w.AddClass("Unit", 0, efUnit);
    GameObject* a = w.Place("Thing", Tamb::Point(1000, 1000));
    GameObject* b = w.Place("Unit", Tamb::Point(1200, 1000));
    w.Place("Thing", Tamb::Point(20000, 10000));
    ASSERT_TRUE(a && b);

    const Tamb::Box box(Tamb::Point(0, 0), Tamb::Point(5000, 5000));
    Collect all, units, none;
    realmMap.EnumBox(box, 0, 0, &all);
    realmMap.EnumBox(box, efUnit, 0, &units);
    // The flag is passed in the other position here, and both calls must find the unit alone, so b
    // is collected twice.
    realmMap.EnumBox(box, 0, efUnit, &units);
    realmMap.EnumBox(Tamb::Box(Tamb::Point(6000, 6000), Tamb::Point(7000, 7000)), 0, 0, &none);
    EXPECT_EQ(all.seen.size(), 2u);
    EXPECT_EQ(units.seen, (std::vector<GameObject*>{b, b}));
    EXPECT_TRUE(none.seen.empty());
    // A null visitor must be accepted.
    realmMap.EnumBox(box, 0, 0, nullptr);

    EXPECT_EQ(realmMap.GetClassID(), uMapClassId);
    EXPECT_STREQ(realmMap.Persist(nullptr), "Persist Error");
    // The global pointer is cleared while realmMap still exists.
    SetCurrentMap(nullptr, 0, 0);
    EXPECT_FALSE(GetObjectWorld().bRealm);
    EXPECT_EQ(GetObjectMap(nullptr), nullptr);
}

} // namespace
