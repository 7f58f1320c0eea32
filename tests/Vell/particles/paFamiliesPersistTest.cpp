// Every force, collision, trajectory, appearance and facing class, from an empty table and from
// one with its keys (dynamic where they may be): written, read back and written again to the
// same bytes; the members without keys keep the values a definition can rely on.
#include "paFamilyUtil.h"

#include "Vell/particles/paAppearance.h"
#include "Vell/particles/paCollision.h"
#include "Vell/particles/paForces.h"

using namespace Vell;
using namespace Vell::Particles;
using particle_test::FamilyTest;

namespace {

using FamilyPersist = FamilyTest;

// One class to test and the keys for its second pass.
struct ClassKeys
{
    // Must equal what GetTypeName returns, since the test compares the two.
    const char* szClass;
    // Added to the definition in the keyed pass only. It may be empty, and then both passes run
    // the same definition.
    const char* szKeys;
};

// In the values, 'p', 'n' and 'c' name the dynamic parameters (a point, a number and a colour)
// that the test declares in every definition it builds; a row that uses another name needs it
// declared there too. A class is covered by the round trip only if it has a row here.
const ClassKeys s_aClasses[] = {
    {"ParticleBehaviorGravityWind", "direction = 'p', start_vel = 'n', acceleration = 9800, max_vel = 20000"},
    {"ParticleBehaviorGravityWell", "position = point(100, 200, 300), start_vel = 5000, acceleration = -300, max_vel = 7"},
    {"ParticleBehaviorWind", "friction = 700"},
    {"ParticleBehaviorTornado", "position = point(1, 2, 3), direction = point(0, 0, 7), start_rpm = 6000, mid_rpm = 1,"
                                " end_rpm = 2, mid_point = 1500, centrifugal = 30"},
    {"ParticleBehaviorFriction", "friction = 900"},
    {"ParticleBehaviorRandomSpeedSphere", "vel_min = 1000, vel_max = 2000"},
    {"ParticleBehaviorRandomSpeedSpray", "vel_min = 'n', vel_max = 3000, direction = point(0, 100, 0), spread_angle = 900,"
                                         " spread_angle_min = 4500"},
    {"ParticleBehaviorCollision", "friction = 500, xorbins = {'C'}"},
    {"ParticleBehaviorSurfaceCollision", "kill = true, terrain_surface = true, xorbins = {'B'}, offset = 2"},
    {"AnimatedTrajectory", "AnimsCount = 2, Anim1 = 5, AnimRadius1 = 1000, AnimDuration1 = 3000, AnimLoopType2 = 3,"
                           " AnimRadiusEnd2 = 4000, FaceAlongAnim = false, AddToEmitterVelo = 50"},
    {"Oscillate", "x_period = 500, y_strength = { from = 1, to = 2 }, size_period = 3000, size_scale = 10, alpha_scale = 5"},
    {"TerrainGradientVelocity", "prev_speed = 900, grad_speed = 300"},
    {"Emanate", "target_bins = {'B'}, copy_vel = true, copy_orientation = true"},
    {"Rename", "life_time = 'n', remove_bins = {'A'}, add_bins = {'B'}, reset_new_flag = 1"},
    {"ParticleBehaviorAnimate", "anim_type = 'Ping-Pong', fps = 12"},
    {"ParticleBehaviorPickFrame", "anim_type = 'Cycle'"},
    {"ParticleBehaviorRotate", "start_rpm_min = 100, start_rpm_max = 200, end_rpm_min = 300, end_rpm_max = 400"},
    {"ParticleBehaviorFadeInOut", "fade_in_time = 'n', fade_out_time = 200, fade_in_alpha = 255, fade_out_alpha = 9"},
    {"ParticleBehaviorDissolve", "start_alpha_test_min = 'c', start_alpha_test_max = 50, mid_alpha_test = 70,"
                                 " end_alpha_test = 100, middle_pos = 300, type = 'One of four'"},
    {"ParticleBehaviorColorize", "start_color_min = 'c', start_color_max = 0xFF102030, mid_color = 5, end_color = 6,"
                                 " start_intensity_min = 'n', end_intensity = 2000, middle_pos = 600, type = 'Interpolate through mid'"},
    {"ParticleBehaviorResize", "start_size_min = 'n', start_size_max = 2000, mid_size = 3000, end_size = 1000, mid_point = 400,"
                               " distance = 5000, non_square_size = true, start_size2_min = 10, distance2 = -1"},
    {"FaceDirection", "direction = point(0, 0, 250)"},
    {"FacePoint", "center = point(1, 2, 3)"},
    {"FaceMovement", ""},
    {"FaceTerrain", ""},
    {"FaceAlongMovement", "rotate = true"},
    {"FaceAlongConstDir", "direction = point(3, 4, 0)"},
};

// One behaviour's record alone.
std::vector<uint8_t> BehaviorBytes(Behavior& b)
{
    // Serialising a single behaviour lets a definition's behaviour be compared with its live
    // clone, although their owners are of different types.
    Tamb::BlockPtr mem;
    Tamb::PersistStreamPtr s;
    Tamb::CreateMemBlock(mem, 4096);
    Tamb::OpenPersistWrite(s, mem, uParticleFileMagic, uParticleFileVersion);
    EXPECT_EQ(b.Persist(s.Get()), nullptr);
    // The writer is released before the block is read, so the size and data are taken with no
    // stream of this function still open on it.
    s = nullptr;
    const auto* p = static_cast<const uint8_t*>(mem->GetData());
    // The bytes are copied out because the block is held only by this function's own pointer.
    return std::vector<uint8_t>(p, p + mem->GetSize());
}

// Writes d, reads the bytes into a new definition in back and returns the bytes of that first
// write. The second write is left to the caller, which compares PersistBytes(*back) with the
// result.
std::vector<uint8_t> WriteReadWrite(ParticleSystemDef& d, std::unique_ptr<ParticleSystemDef>& back)
{
    const std::vector<uint8_t> a = particle_test::PersistBytes(d);
    Tamb::BlockPtr mem;
    Tamb::CreateMemBlock(mem, 4096);
    // The block is cut to the length of the data first, so that the reader is given exactly the
    // written bytes and not the 4096 it was created with.
    mem->SetSize(a.size());
    mem->Write(0, a.data(), a.size());
    Tamb::PersistStreamPtr s(new Tamb::CStreamPSRead(mem));
    // This reader is built directly on the block, without an open call that takes the version, so
    // the version is set by hand. It has to match the one used for writing.
    s->version = uParticleFileVersion;
    back = std::make_unique<ParticleSystemDef>();
    EXPECT_EQ(back->Persist(s.Get()), nullptr);
    return a;
}

// Each class goes through two independent checks, once without keys and once with them: definition
// to stream to definition, and definition to live clone. Both compare serialised bytes, so a new
// member is covered as soon as Persist writes it, with no change to this test.
TEST_F(FamilyPersist, EveryClassWritesReadsAndWritesTheSameBytes)
{
    for (const ClassKeys& c : s_aClasses)
        for (const bool bKeys : {false, true})
        {
            // The dynamic parameters are declared in the pass without keys as well, so the two
            // passes differ only in the behaviour's own keys. The emitter comes first, which makes
            // the tested behaviour number 1.
            Define(std::string("{ name = 'f', dynamic_params = { p = { index = 1, type = 'point', default_value = point(0, 0, -1) },"
                               "  n = { index = 4, type = 'number', default_value = 3 }, c = { index = 5, type = 'color',"
                               "  default_value = 0xFF00FF00 } }, { class = 'ParticleEmitter', bins = {'A'} },"
                               "  { class = '") + c.szClass + "', bins = {'A'}, " + (bKeys ? c.szKeys : "") + " } }");
            ParticleSystemDef* d = Def("f");
            ASSERT_NE(d, nullptr) << c.szClass;
            // Checked before indexing: a class that could not be created would leave the emitter
            // alone in the list.
            ASSERT_EQ(d->m_aBehaviors.size(), 2u) << c.szClass;
            EXPECT_STREQ(d->m_aBehaviors[1]->GetTypeName(), c.szClass);
            std::unique_ptr<ParticleSystemDef> back;
            const std::vector<uint8_t> a = WriteReadWrite(*d, back);
            ASSERT_EQ(back->m_aBehaviors.size(), 2u) << c.szClass;
            // The keyed pass gives this its strength: a member lost in reading would return as its
            // default, which differs from the value the keys gave it.
            EXPECT_EQ(particle_test::PersistBytes(*back), a) << c.szClass << (bKeys ? " with keys" : " empty");
            // A live copy clones every member the stream holds.
            std::unique_ptr<ParRenderObj> r(particle_test::LiveSystem("f"));
            ASSERT_TRUE(r) << c.szClass;
            ASSERT_EQ(r->m_aBehaviors.size(), 2u) << c.szClass;
            EXPECT_EQ(BehaviorBytes(*r->m_aBehaviors[1]), BehaviorBytes(*d->m_aBehaviors[1])) << c.szClass << " cloned";
        }
}

// Every Make redefines 'f', so each pointer is used up before the next call.
TEST_F(FamilyPersist, MembersWithoutKeysKeepDefinedDefaults)
{
    auto* f = Make<Friction>("class = 'ParticleBehaviorFriction'");
    ASSERT_NE(f, nullptr);
    // One, not zero: the value multiplies the velocity, so a behaviour without the key leaves
    // particles as they are.
    EXPECT_EQ(f->m_fFriction, 1.0f);
    auto* t = Make<Tornado>("class = 'ParticleBehaviorTornado'");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_fStartRpm + t->m_fMidRpm + t->m_fEndRpm + t->m_fMidPoint + t->m_fCentrifugal, 0.0f);
    auto* d = Make<Dissolve>("class = 'ParticleBehaviorDissolve'");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_StartMin.m_uValue + d->m_StartMax.m_uValue + d->m_Mid.m_uValue + d->m_End.m_uValue, 0u);
    auto* s = Make<Resize>("class = 'ParticleBehaviorResize'");
    ASSERT_NE(s, nullptr);
    for (const Resize::Axis& a : s->m_aAxes)
    {
        // The mid point defaults to -1 and the distance to 0 on each axis, so zeroing the struct
        // would not give these values.
        EXPECT_EQ(a.m_fMidPoint, -1.0f);
        EXPECT_EQ(a.m_fDistance, 0.0f);
    }
    auto* c = Make<Collision>("class = 'ParticleBehaviorCollision'");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_fFriction, 1.0f);
    auto* a = Make<TextureAnimate>("class = 'ParticleBehaviorAnimate'");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_nFps, 0);
    // And so they are read back from a stream.
    std::unique_ptr<ParticleSystemDef> back;
    // 'f' is still the last definition made, the TextureAnimate one. Only the definition read back
    // matters here, so the returned bytes are dropped.
    WriteReadWrite(*Def("f"), back);
    ASSERT_EQ(back->m_aBehaviors.size(), 2u);
    EXPECT_EQ(dynamic_cast<TextureAnimate*>(back->m_aBehaviors[1])->m_nFps, 0);
}

} // namespace
