// Particle system definitions: the system keys, durations and the eternal flag, render groups,
// dynamic parameters, reloads, and definition files written and read (older versions and
// streams without a header from hand-made bytes, damaged files).
#include "paTestUtil.h"

#include <cstring>
#include <memory>

#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Kesh/objects/objParticles.h"
#include "Vell/core/reEngine.h"

using namespace Vell;
using namespace Vell::Particles;
using particle_test::ParticleTest;

namespace {

// Little-endian bytes of a stream the engine no longer writes.
struct Bytes
{
    // Holds the stream in writing order. The writers append here and return *this, so a chain of
    // calls reads as the file layout from first byte to last.
    std::vector<uint8_t> v;
    // Shifts the low byte out first, so the result doesn't depend on the host's byte order:
    // 0x01020304 becomes 04 03 02 01.
    Bytes& U32(uint32_t u)
    {
        for (int i = 0; i < 4; ++i)
            v.push_back(uint8_t(u >> (8 * i)));
        return *this;
    }
    // The conversion to unsigned wraps modulo 2^32, so -1 is written as FF FF FF FF.
    Bytes& I32(int32_t n) { return U32(uint32_t(n)); }
    // Two bytes, low one first. The value goes through uint16_t before the shift so that a
    // negative number isn't sign-extended: -20 is 0xFFEC and is written as EC FF.
    Bytes& I16(int16_t n)
    {
        v.push_back(uint8_t(n));
        v.push_back(uint8_t(uint16_t(n) >> 8));
        return *this;
    }
    Bytes& U8(uint8_t u)
    {
        v.push_back(u);
        return *this;
    }
    // Copies the bit pattern instead of converting the value, so 1.0f is written as 00 00 80 3F.
    Bytes& F(float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return U32(u);
    }
    // A 32-bit length and then the characters, without a terminator: "smoke" takes 4 + 5 = 9
    // bytes.
    Bytes& Str(const char* sz)
    {
        U32(uint32_t(std::strlen(sz)));
        v.insert(v.end(), sz, sz + std::strlen(sz));
        return *this;
    }
    // A plain emitter record; nFadeVersion 5 writes the old two-int32 fade band.
    Bytes& Emitter(int nVersion, int32_t a, int32_t b)
    {
        // Values that may come from a dynamic parameter are written as a pair, the parameter index
        // and then the constant; -1 means no parameter. The 5000 is time_stop, from which the
        // loaded definition gets its duration.
        I32(-1).I32(0).I32(-1).I32(5000).I32(-1).I32(0).I32(-1).I32(0); // time_start .. randomize_period
        // With the 32 bytes above, these 13 complete the 45-byte base record that
        // MembersWithoutKeysSaveAsZero counts past.
        U8(0).I32(-1).I32(100).U32(1);                                  // world space, probability, bins
        I32(-1).U8(1);                                                  // enabled
        I32(-1).I32(50);                                                // max_live_count
        I32(-1).F(10.0f).I32(-1).F(0.0f);                               // per second, per metre
        U8(0).F(0.0f);                                                  // geometry, decal depth
        I32(-1).I32(1000).I32(-1).I32(2000);                            // lifetimes
        F(0).F(0).F(0).F(0).I32(3);                                     // velocities, illum, softness, order
        // The band takes 8 bytes up to version 5 and 4 bytes after it. The wrong width would shift
        // the fields that follow, so the loaded texture, flags and sizes also show whether the
        // reader chose the right layout.
        if (nVersion <= 5)
            I32(a).I32(b);
        else
            I16(int16_t(a)).I16(int16_t(b));
        I32(0).I32(0);                        // softness, view dependent
        // Sort is the one byte set here, which is why the loaded render flags must equal erfSort
        // exactly.
        U8(0).U8(0).U8(0).U8(1).U8(0).U8(0); // world, depth write, nearest, sort, reserved, normal
        F(1).F(0).F(1).F(0).F(0).F(0);       // material, depth offset, distortion scales
        I32(0).I32(0).U8(0).I32(2).I32(2);   // distortion times and mode, frames
        // The leading byte tells whether text follows: the texture's 2 has a string after it,
        // while the normal map's 0 stands alone.
        U8(2).Str("smoke").U8(0).I32(10);    // texture (new StrID), normal map (empty), alpha test
        U8(1).I32(-1).F(0).F(0).F(1);        // shader, position
        I32(-1).F(0.5f).I32(-1).F(1.0f);     // sizes
        F(0).F(90).I32(0).I32(255);          // angle, alpha
        return U32(0).U32(0);                // outlines
    }
    // A definition record of one emitter: name, class id, the fields, the behaviour.
    Bytes& Definition(const char* szName, int nVersion, int32_t a, int32_t b)
    {
        // The name comes before the magic word, so a reader has taken in a name before it can tell
        // whether a record follows. No length is written for the record either.
        Str(szName).U32(uParticleFileMagic);
        // These fields take 27 bytes, six 4-byte values and three flag bytes; the behaviour count
        // on the next line brings them to 31.
        I32(30).F(1.0f / 30).I32(1000).I32(0).I32(0).F(0).U8(0).U8(0).U8(0);
        I32(1).Str("ParticleEmitter");
        Emitter(nVersion, a, b);
        // The dynamic parameter count exists from version 2 on. Versions 0 and 1 end with the
        // emitter's outlines, and an extra word there would be taken for the start of another
        // definition.
        if (nVersion >= 2)
            I32(0);
        return *this;
    }
};

// Gives the tests a file system rooted in a temporary directory, so that the script functions and
// the helpers below reach the same files by relative path.
class ParticleFiles : public ParticleTest
{
protected:
    // The base fixture is set up first. A file system call returns null on success, and a fatal
    // failure here makes the test framework skip the test body.
    void SetUp() override
    {
        ParticleTest::SetUp();
        ASSERT_EQ(FS::BuildFileSystemTree(m_Dir.Root().c_str()), nullptr);
    }
    // Undoes SetUp in reverse order. m_Dir is a member and is destroyed after this, so the
    // directory outlives the mounts that refer to it.
    void TearDown() override
    {
        FS::ReleaseMountTargets();
        FS::SetRoot(nullptr);
        ParticleTest::TearDown();
    }
    // Returns void because the ASSERT macros need that. A failed one leaves this helper and not
    // the calling test.
    void Write(const char* szPath, const std::vector<uint8_t>& v)
    {
        Tamb::BlockPtr f;
        ASSERT_EQ(FS::Open(f, szPath, 0x0E), nullptr);
        // Sets the exact length before writing, so a path that is written again with fewer bytes
        // keeps no tail from the earlier contents.
        f->SetSize(v.size());
        f->Write(0, v.data(), v.size());
    }
    // A file that can't be opened gives an empty vector and no test failure, so callers have to
    // check the size or compare with contents known not to be empty.
    std::vector<uint8_t> ReadFile(const char* szPath)
    {
        Tamb::BlockPtr f;
        if (FS::Open(f, szPath, FS::OpenFlagsRead))
            return {};
        std::vector<uint8_t> v(f->GetSize());
        f->Read(0, v.data(), v.size());
        return v;
    }
    fstest::TempDir m_Dir;
};

} // namespace

TEST_F(ParticleTest, SystemKeysStepTimesAndFlags)
{
    // Five entries for four definitions: the numeric name 42 becomes the string '42', and the last
    // entry has no name.
    Define("{ name = 'a', simul_fps = 30 },"
           "{ name = 'b', simul_fps = 20, speed_up = 2000, distance_bias = 1500.7, presim_time = 700, rand_start_time = 90,"
           "  vanish = true, game_time_animated = true, particles_scale_with_object = true },"
           "{ name = 'c', vanish = 1, simul_fps = 'x' },"
           "{ name = 42, simul_fps = 0 }, { simul_fps = 5 }");
    ParticleSystemDef* a = Def("a");
    ParticleSystemDef* b = Def("b");
    ParticleSystemDef* c = Def("c");
    ParticleSystemDef* n = Def("42");
    ASSERT_TRUE(a && b && c && n);
    EXPECT_EQ(ParticleSystemDef::GetNames().size(), 4u) << "an entry without a name is skipped";
    EXPECT_FLOAT_EQ(a->m_fStepTime, 1.0f / 30.0f);
    EXPECT_EQ(a->m_nSpeedUp, 1000);
    // The step is speed_up / 1000 / simul_fps in seconds: 2000 / 1000 / 20 = 0.1. System 'a' has
    // no speed_up and gets 1000, hence 1/30.
    EXPECT_FLOAT_EQ(b->m_fStepTime, 0.1f);
    // The key is in thousandths and loses its fraction first: 1500.7 becomes 1500 and then 1.5.
    // Keeping the fraction would give 1.5007 and fail here.
    EXPECT_FLOAT_EQ(b->m_fDistanceBias, 1.5f);
    EXPECT_EQ(b->m_nPresimTime, 700);
    EXPECT_EQ(b->m_nRandStartTime, 90);
    // Compares the whole word, so a stray flag fails too. pdfEmitting is set although no key asks
    // for it.
    EXPECT_EQ(b->m_uFlags, uint32_t(pdfEmitting | pdfVanish | pdfGameTimeAnimated | pdfScaleWithObject));
    EXPECT_EQ(c->m_uFlags, uint32_t(pdfEmitting)) << "booleans must be booleans";
    // A rate that isn't a number also ends up as 1, which keeps the division for the step time
    // away from zero.
    EXPECT_EQ(c->m_nSimulFps, 1);
    EXPECT_EQ(n->m_nSimulFps, 1) << "a rate of 0 reads as 1";
    // Without an emitter there is no stop time to take a duration from, and -1 stands for that.
    EXPECT_EQ(a->m_nDuration, -1);
}

TEST_F(ParticleTest, DurationsAndTheEternalFlag)
{
    // Four ways for a system to end or not: fixed stops, a repeating emitter, a negative stop, and
    // no stop at all. The 9000 belongs to a behaviour that is no emitter.
    Define("{ name = 'stops', { class = 'ParticleEmitter', bins = {'A'}, time_stop = 3000 },"
           "  { class = 'ParticleEmitter', bins = {'A'}, time_stop = 5000 }, { class = 'TestBehavior', time_stop = 9000 } },"
           "{ name = 'period', { class = 'ParticleEmitter', bins = {'A'}, time_stop = 3000 },"
           "  { class = 'ParticleEmitter', bins = {'A'}, time_period = 500 }, { class = 'ParticleEmitter', time_stop = 8000 } },"
           "{ name = 'marked', { class = 'ParticleEmitter', time_stop = -1000 } },"
           "{ name = 'open', { class = 'ParticleEmitter' } }");
    // The latest emitter stop counts, max(3000, 5000) = 5000; the other behaviour's 9000 doesn't
    // extend it.
    EXPECT_EQ(Def("stops")->m_nDuration, 5000);
    EXPECT_FALSE(Def("stops")->m_uFlags & pdfEternal);
    // One emitter with a period is enough to take away the fixed duration, even beside others that
    // stop at 3000 and 8000.
    EXPECT_EQ(Def("period")->m_nDuration, -1);
    EXPECT_TRUE(Def("period")->m_uFlags & pdfEternal);
    // A negative time_stop marks the system as eternal without any period.
    EXPECT_TRUE(Def("marked")->m_uFlags & pdfEternal);
    EXPECT_EQ(Def("open")->m_nDuration, -1);
    // A duration of -1 alone doesn't mean eternal: an emitter without a time_stop has no known end
    // but leaves the flag clear. Code that needs to know must test the flag.
    EXPECT_FALSE(Def("open")->m_uFlags & pdfEternal);
    // The object functions' view of them.
    Kesh::ParticleSystemInfo info;
    InstallParticles();
    ASSERT_TRUE(Kesh::GetParticleLibrary().FindParticleSystem(StrID("stops"), info));
    EXPECT_EQ(info.nDuration, 5000);
    // info is reused, so the lookup has to be asserted; after a failed one the next check could
    // read what 'stops' left there.
    ASSERT_TRUE(Kesh::GetParticleLibrary().FindParticleSystem(StrID("period"), info));
    EXPECT_TRUE(info.bEternal);
    EXPECT_FALSE(Kesh::GetParticleLibrary().FindParticleSystem(StrID("nothing"), info));
    // The library and the factory are registered outside the fixture, so both are taken out again
    // before another test runs.
    Kesh::SetParticleLibrary(nullptr);
    SetSpecialRenderObjFactory(sroParticles, nullptr);
}

TEST_F(ParticleTest, RenderGroupsFollowTheDrawingSettings)
{
    // The first two emitters differ in softness and self illumination alone and share a group. The
    // last one matches the first in texture and sorting, but its shader puts it in a group of its
    // own.
    Define("{ name = 'g',"
           "  { class = 'ParticleEmitter', bins = {'A'}, texture = 'smoke', light_softness = 10, sort = true },"
           "  { class = 'ParticleEmitter', bins = {'A'}, texture = 'smoke', light_softness = 90, self_illum = 4, sort = true },"
           "  { class = 'ParticleEmitter', bins = {'A'}, texture = 'fire' },"
           "  { class = 'ParticleEmitter', texture = 'fire' },"
           "  { class = 'TestBehavior', bins = {'A'} },"
           "  { class = 'ParticleEmitter', bins = {'A'}, texture = 'smoke', shader = 'Add', sort = true } }");
    ParticleSystemDef* d = Def("g");
    ASSERT_NE(d, nullptr);
    // Groups are numbered in order of first use. The fourth emitter has no bins and still gets
    // group 1 for its 'fire' texture; -1 marks a behaviour that draws nothing through a group.
    const int32_t aGroups[] = {0, 0, 1, 1, -1, 2};
    for (size_t i = 0; i < std::size(aGroups); ++i)
        EXPECT_EQ(d->m_aBehaviors[i]->m_nRenderGroup, aGroups[i]) << i;
    EXPECT_EQ(d->m_nRenderGroups, 3);
    std::unique_ptr<ParRenderObj> r(particle_test::LiveSystem("g"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->m_nOps, 6) << "two operations per group";
    EXPECT_EQ(r->m_aEmitters.size(), 4u) << "the disabled-by-bins emitter stays behind";
    // The operations lie in pairs by group, so number 5 is group 5 / 2 = 2 with face normal 5 % 2
    // = 1.
    auto* op = static_cast<ParRenderObj::ParRenderOp*>(r->GetOp(5));
    EXPECT_EQ(op->m_nGroup, 2);
    EXPECT_EQ(op->m_nFaceNormal, 1);
    EXPECT_TRUE(r->m_uFlags & pdfSortBlended) << "blended, sorted emitters";
}

TEST_F(ParticleTest, DynamicParameterTables)
{
    // The indices leave gaps on purpose: 'p' starts at 2 and 'all' skips 2. The point at index 4
    // takes three words, 4 to 6.
    Define("{ name = 'p', dynamic_params = { tint = { index = 2, type = 'color', default_value = 0xFF102030 } },"
           "  { class = 'ParticleEmitter', bins = {'A'}, max_live_count = 'tint' } },"
           "{ name = 'all', dynamic_params = {"
           "    on = { index = 1, type = 'bool', default_value = 0 }, n = { index = 3, type = 'number', default_value = 2.9 },"
           "    at = { index = 4, type = 'point', default_value = point(1, 2, 3) } },"
           "  { class = 'ParticleEmitter', bins = {'A'}, enabled = 'on', max_live_count = 'n', position = 'at' } },"
           "{ name = 'none', { class = 'ParticleEmitter' } }");
    ParticleSystemDef* d = Def("p");
    ASSERT_NE(d, nullptr);
    // Slot = index - 1, so a single parameter with index 2 makes a list of two with a null in slot
    // 0. Code that walks the list must expect such nulls.
    ASSERT_EQ(d->m_aDynamicParams.size(), 2u);
    EXPECT_EQ(d->m_aDynamicParams[0], nullptr);
    // The count of 1 shows that the null slot isn't reported. The colour comes back as the
    // unsigned value of 0xFF102030, not as a negative number.
    EXPECT_EQ(Run("local t = ParticlesGetDynamicParams('p') local n = 0 for k in pairs(t) do n = n + 1 end "
                  "return n, t.tint.index, t.tint.type, t.tint.default_value"),
              "1,2,color,4279246896");
    // The bool default 0 reads as true because in Lua only nil and false are false. The number 2.9
    // is cut to 2.
    EXPECT_EQ(Run("local t = ParticlesGetDynamicParams('all') "
                  "return t.on.default_value, t.n.default_value, t.at.default_value:x(), t.at.default_value:z(), t.at.type"),
              "true,2,1,3,point");
    // select('#') counts the returned values, so 0 means that nothing at all is returned; a nil
    // would count as 1.
    EXPECT_EQ(Run("return select('#', ParticlesGetDynamicParams('none'))"), "0");
    EXPECT_EQ(Run("return select('#', ParticlesGetDynamicParams('missing'))"), "0");
    // Applied per object from a block of values.
    std::unique_ptr<ParRenderObj> r(particle_test::LiveSystem("all"));
    ASSERT_NE(r, nullptr);
    // A parameter's index is its word number here, and word 0 belongs to none of the three: word 1
    // turns 'on' off, word 3 is 'n', and words 4 to 6 are the point.
    uint32_t aWords[12] = {0, 0, 0, 77, 100, 200, 300};
    r->ApplyDynamicParams(DynamicValues{aWords, 12});
    auto* e = static_cast<PlainEmitter*>(r->m_aBehaviors[0]);
    EXPECT_FALSE(e->m_bEnabled.m_bValue);
    EXPECT_EQ(e->m_nMaxLiveCount.m_nValue, 77);
    // Word 6 holds 300, and the position is stored divided by 100: 3.0.
    EXPECT_FLOAT_EQ(e->m_vPosition.m_v[2], 3.0f);
}

TEST_F(ParticleTest, ReloadsOneNameAllAndOnlyNew)
{
    // Both definitions are built now; the script edits below change the data tables but not the
    // built definitions until a reload.
    Define("{ name = 'x', simul_fps = 10 }, { name = 'y', simul_fps = 20 }");
    ParticleSystemDef* x = Def("x");
    ASSERT_NE(x, nullptr);
    // Only new: existing names stay as they were, new ones are listed.
    Run("DataInstances.ParticleSystem.x.simul_fps = 11 "
        "local z = { name = 'z', simul_fps = 30 } table.insert(DataInstances.ParticleSystem, z) "
        "DataInstances.ParticleSystem.z = z");
    EXPECT_EQ(Run("local t = ParticlesReload('x', true) return #t"), "0");
    // The same pointer as before shows that the definition was not rebuilt, and the rate of 10
    // that the edit to 11 was not picked up.
    EXPECT_EQ(Def("x"), x);
    EXPECT_EQ(Def("x")->m_nSimulFps, 10);
    // The empty name stands for all names. x and y exist already, so z is the one entry that is
    // built and listed.
    EXPECT_EQ(Run("local t = ParticlesReload('', true) return #t, t[1]"), "1,z");
    EXPECT_EQ(Def("x"), x);
    // One name: replaced.
    EXPECT_EQ(Run("return #ParticlesReload('x')"), "0");
    // The reload replaced the definition, so the old pointer x is not used from here on.
    EXPECT_EQ(Def("x")->m_nSimulFps, 11);
    EXPECT_EQ(Def("y")->m_nSimulFps, 20);
    // A name the data lacks leaves the map alone.
    EXPECT_EQ(Run("return #ParticlesReload('w')"), "0");
    EXPECT_EQ(ParticleSystemDef::GetNames().size(), 3u);
    // Everything, with and without the empty name.
    Run("DataInstances.ParticleSystem = { { name = 'y', simul_fps = 5 } } DataInstances.ParticleSystem.y = "
        "DataInstances.ParticleSystem[1]");
    EXPECT_EQ(Run("return #ParticlesReload()"), "0");
    // A full reload also drops names that the data no longer has: x and z are gone.
    EXPECT_EQ(ParticleSystemDef::GetNames().size(), 1u);
    EXPECT_EQ(Run("return #ParticlesReload('')"), "0");
    EXPECT_EQ(Def("y")->m_nSimulFps, 5);
    // The empty name means everything to a reload, but it is never itself a system.
    EXPECT_EQ(Run("return IsParticleSystem('y'), IsParticleSystem(''), IsParticleSystem('x')"), "true,false,false");
    Run("DataInstances = nil");
    EXPECT_EQ(Run("return #ParticlesReload()"), "0");
    EXPECT_EQ(ParticleSystemDef::GetNames().size(), 1u) << "no data: nothing is cleared";
}

TEST_F(ParticleTest, ScriptFunctionArgumentErrors)
{
    // Wrong types, missing arguments and surplus ones. The query and reload functions answer nil,
    // while save and load answer a count of 0.
    const struct
    {
        const char* szCall;
        const char* szResult;
    } aCases[] = {
        {"return ParticlesReload(3)", "nil"},
        {"return ParticlesReload('x', 1)", "nil"},
        {"return ParticlesReload('x', true, 1)", "nil"},
        {"return IsParticleSystem()", "nil"},
        {"return IsParticleSystem('a', 'b')", "nil"},
        {"return IsParticleSystem(5)", "nil"},
        {"return ParticlesGetDynamicParams({})", "nil"},
        {"return ParticlesSaveToStream('x.prtc', 'Fire', 1)", "0"},
        {"return ParticlesSaveToStream()", "0"},
        {"return ParticlesSaveToStream('x.prtc', 3)", "0"},
        {"return ParticlesLoadFromStream('a', 'b')", "0"},
    };
    for (const auto& c : aCases)
    {
        EXPECT_EQ(Run(c.szCall), c.szResult) << c.szCall;
        // Taking the errors also empties the list, so each case is held to exactly one error of
        // its own.
        EXPECT_EQ(TakeLuaErrors().size(), 1u) << c.szCall;
    }
    // An unknown name is no argument error: the call returns 0 with a message, and the check at
    // the end finds no Lua error.
    EXPECT_EQ(Run("return ParticlesSaveToStream('x.prtc', 'Fire', true)"), "0,No such particle");
    // A pstr value is accepted where a name is expected, as a Lua string is; the result is false
    // because nothing called 'abc' is defined.
    EXPECT_EQ(Run("return IsParticleSystem(pstr('abc'))"), "false");
    EXPECT_TRUE(TakeLuaErrors().empty());
}

TEST_F(ParticleFiles, SavedFilesLoadBackByteForByte)
{
    // Covers the four parameter types with gaps in their indices, constants next to parameter
    // links, outlines, a negative fade start and two behaviour classes, so that a member lost in
    // writing or reading shows up.
    Define("{ name = 'smoke', simul_fps = 30, presim_time = 500, vanish = true,"
           "  dynamic_params = { size = { index = 1, type = 'number', default_value = 300 },"
           "    tint = { index = 3, type = 'color', default_value = 7 }, at = { index = 4, type = 'point', default_value = point(1, 2, 3) },"
           "    on = { index = 7, type = 'bool', default_value = true } },"
           "  { class = 'ParticleEmitter', bins = {'A'}, parts_per_sec = 250, max_live_count = 40, size_min = 'size',"
           "    size_max = 2000, enabled = 'on', position = 'at', texture = 'smoke', normalmap = 'smoke_n', frames = point(2, 2),"
           "    outlines = { { point(0, 0), point(4096, 0), point(4096, 4096) } }, emit_fade = { from = -10, to = 9000 },"
           "    shader = 'Add', depth_write = true, geometry_building = 'Decal', alpha = { from = 10, to = 20 } },"
           "  { class = 'ParticleEmitter', bins = {'B'}, texture = 'smoke' }, { class = 'TestBehavior', bins = {'A'}, value = 'tint' } },"
           "{ name = 'fire', { class = 'TestBehavior', bins = {'A'}, kind = 8 } }");
    EXPECT_EQ(Run("return ParticlesSaveToStream('defs.prtc')"), "2");
    EXPECT_EQ(Run("return ParticlesSaveToStream('one.prtc', 'fire', false)"), "1");
    const std::vector<uint8_t> a = ReadFile("defs.prtc");
    ASSERT_GT(a.size(), 12u);
    EXPECT_EQ(a[0], 'c') << "the magic 'prtc' as a little-endian word";
    // Without this the checks below could pass on the definitions still in memory.
    ParticleSystemDef::ClearAll();
    EXPECT_EQ(Run("return ParticlesLoadFromStream('defs.prtc')"), "2");
    ParticleSystemDef* d = Def("smoke");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_nPresimTime, 500);
    EXPECT_EQ(d->m_nDuration, -1);
    EXPECT_EQ(d->m_nRenderGroups, 2);
    PlainEmitter* e = Emitter(d);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_Settings.m_Texture, StrID("smoke"));
    // The 'Decal' geometry adds a render flag of its own beside depth_write, and both have to
    // survive the file.
    EXPECT_EQ(e->m_Settings.m_uRenderFlags, uint32_t(erfDepthWrite | erfDecal));
    // Three outline points with two coordinates each.
    EXPECT_EQ(e->m_Settings.m_aOutlinePoints.size(), 6u);
    EXPECT_EQ(e->m_nFadeFrom, -10);
    // The link to 'size' is kept as the parameter's index.
    EXPECT_EQ(e->m_SizeMin.m_nIndex, 1);
    EXPECT_EQ(Run("local t = ParticlesGetDynamicParams('smoke') return t.at.default_value:y(), t.on.default_value, t.tint.index"),
              "2,true,3");
    // Saving what was loaded must give the same bytes, which catches members that the checks above
    // don't look at, as well as a change in the order of the definitions.
    EXPECT_EQ(Run("return ParticlesSaveToStream('again.prtc')"), "2");
    EXPECT_EQ(ReadFile("again.prtc"), a);
    // An empty map writes the header alone.
    ParticleSystemDef::ClearAll();
    EXPECT_EQ(Run("return ParticlesSaveToStream('empty.prtc')"), "0");
    // Three 32-bit words make the 12 bytes of a header.
    EXPECT_EQ(ReadFile("empty.prtc").size(), 12u);
    EXPECT_EQ(Run("return ParticlesLoadFromStream('empty.prtc')"), "0");
    EXPECT_EQ(Run("return ParticlesLoadFromStream('one.prtc')"), "1");
    EXPECT_EQ(ParticleSystemDef::GetNames().size(), 1u);
    // A failed load returns the count 0 and then the error text.
    EXPECT_EQ(Run("return ParticlesLoadFromStream('missing.prtc')"), "0,Path Not Found");
}

TEST_F(ParticleFiles, OlderVersionsAndHeaderlessStreams)
{
    // a and b are the band as written, nFrom and nTo as loaded. Old bands lose their start: 100 to
    // 700 loads as 0 to 700. Version 6 keeps both ends, the negative one included.
    const struct
    {
        const char* szName;
        bool bHeader;
        int nVersion;
        int32_t a, b;
        int16_t nFrom, nTo;
    } aCases[] = {
        {"v1", true, 1, 0, 0, 0, 15000}, // an empty old band: the old default
        {"v5", true, 5, 100, 700, 0, 700},
        {"v6", true, 6, -20, 300, -20, 300},
        {"bare", false, 0, 0, 40, 0, 40}, // no header: version 0, the old layout
    };
    for (const auto& c : aCases)
    {
        Bytes b;
        // Magic, version and a zero word. Without them the stream starts right at the length of
        // the first definition's name.
        if (c.bHeader)
            b.U32(uParticleFileMagic).U32(uint32_t(c.nVersion)).U32(0);
        b.Definition(c.szName, c.nVersion, c.a, c.b);
        Write("old.prtc", b.v);
        // The file is overwritten on each pass but the map is not cleared, so the four loaded
        // names add up to the count checked at the end.
        EXPECT_EQ(Run("return ParticlesLoadFromStream('old.prtc')"), "1") << c.szName;
        ParticleSystemDef* d = Def(c.szName);
        ASSERT_NE(d, nullptr) << c.szName;
        EXPECT_EQ(d->m_nSimulFps, 30);
        // The definition's own fields hold no duration; the 5000 is worked out at load from the
        // emitter's time_stop.
        EXPECT_EQ(d->m_nDuration, 5000);
        EXPECT_TRUE(d->m_aDynamicParams.empty());
        PlainEmitter* e = Emitter(d);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_nFadeFrom, c.nFrom) << c.szName;
        EXPECT_EQ(e->m_nFadeTo, c.nTo) << c.szName;
        EXPECT_EQ(e->m_nMaxLiveCount.m_nValue, 50);
        EXPECT_EQ(e->m_nLifetimeMax.m_nValue, 2000);
        EXPECT_EQ(e->m_Settings.m_uRenderFlags, uint32_t(erfSort));
        EXPECT_EQ(e->m_Settings.m_Texture, StrID("smoke"));
        EXPECT_FLOAT_EQ(e->m_fSizeMax, 1.0f);
    }
    // A parameter count of 0 gives an empty list in a new stream too.
    EXPECT_EQ(ParticleSystemDef::GetNames().size(), 4u);
}

TEST_F(ParticleFiles, AnUnknownClassEndsTheLoadWithItsName)
{
    Bytes b;
    b.U32(uParticleFileMagic).U32(6).U32(0);
    b.Definition("first", 6, 0, 100);
    // The second definition names a class no one registered, then a record follows.
    b.Str("second").U32(uParticleFileMagic);
    b.I32(30).F(1.0f / 30).I32(1000).I32(0).I32(0).F(0).U8(0).U8(0).U8(0);
    // Announces two behaviours, the first of an unknown class. Nothing gives the length of its
    // data, so a reader can't skip it to reach the next behaviour or 'third'.
    b.I32(2).Str("NoSuchClass").U32(0).U32(0).Str("ParticleEmitter");
    b.Definition("third", 6, 0, 100);
    Write("bad.prtc", b.v);
    // The script gets 0 even though 'first' was loaded; the direct call below reports the 1.
    EXPECT_EQ(Run("return ParticlesLoadFromStream('bad.prtc')"), "0,Unknown particle class 'NoSuchClass'");
    EXPECT_NE(Def("first"), nullptr) << "definitions read before stay";
    EXPECT_EQ(Def("second"), nullptr);
    EXPECT_EQ(Def("third"), nullptr);
    // Starts at -1 so that the 1 checked below must have been written by the call.
    int32_t nCount = -1;
    std::string sDetail;
    EXPECT_STREQ(LoadParticlesFromStream("bad.prtc", nCount, &sDetail), errUnknownParticleClass);
    EXPECT_EQ(nCount, 1);

    // Cut short: the same, at any length.
    Bytes good;
    good.U32(uParticleFileMagic).U32(6).U32(0);
    good.Definition("cut", 6, 0, 100);
    // The header ends at 12 and the name takes 4 + 3 = 7 bytes, up to 19. The lengths tried are
    // 12, 19, 26 and so on, so 12 is the one that loads without an error.
    for (size_t n = 12; n < good.v.size(); n += 7)
    {
        ParticleSystemDef::ClearAll();
        Write("cut.prtc", std::vector<uint8_t>(good.v.begin(), good.v.begin() + long(n)));
        // Up to the end of the first name the file simply has no record.
        EXPECT_EQ(LoadParticlesFromStream("cut.prtc", nCount) == nullptr, n < 19) << n;
        // A definition that was read in part must not reach the map, whatever field the cut falls
        // in.
        EXPECT_EQ(Def("cut"), nullptr) << n;
    }
}

TEST_F(ParticleFiles, MembersWithoutKeysSaveAsZero)
{
    // geometry_building, light_softness and self_illum left out.
    Define("{ name = 'z', { class = 'ParticleEmitter', bins = {'A'} } }");
    PlainEmitter* e = Emitter(Def("z"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_Settings.m_nGeometryBuilding, 0);
    EXPECT_EQ(e->m_Settings.m_fLightSoftness, 0.0f);
    EXPECT_EQ(e->m_Settings.m_fSelfIllum, 0.0f);
    const std::vector<uint8_t> v = particle_test::PersistBytes(*Def("z"));
    // Definition fields and behaviour count (31 bytes), the class name (19), the base record
    // (45), then enabled (5), max_live_count (8), the two rates (16): geometry_building's byte,
    // decal depth, the two lifetimes, the velocities, then self_illum and light_softness.
    const size_t nEmitter = 31 + 19 + 45 + 5 + 8 + 16;
    ASSERT_GT(v.size(), nEmitter + 33);
    EXPECT_EQ(v[nEmitter], 0);
    // Behind the 124 bytes counted above come 1 + 4 + 16 + 8 = 29 more, so the two floats lie at
    // 153 to 160. Checking bytes instead of values also rules out a negative zero, which would
    // compare equal to 0.
    for (size_t i = nEmitter + 1 + 4 + 16 + 8; i < nEmitter + 1 + 4 + 16 + 8 + 8; ++i)
        EXPECT_EQ(v[i], 0) << i;
}
