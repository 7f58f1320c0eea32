// Strings (interning, hashing, the API cache) and tables (array and hash parts, border, next).
#include "lvTestLib.h"

#include "lua/lvGC.h"
#include "lua/lvString.h"
#include "lua/lvTable.h"
#include "lua/lvVM.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

class LuaObjects : public ::testing::Test {
protected:
    void SetUp() override {
        L = lvTestOpen(&alloc);
        ASSERT_NE(L, nullptr);
        G(L)->gcrunning = 0;   // objects made here are not anchored
    }
    void TearDown() override {
        lua_close(L);
        EXPECT_EQ(alloc.live, 0u);
    }
    lua_Value Int(lua_Integer i) {
        lua_Value v;
        lv_setival(&v, i);
        return v;
    }
    lua_Value Flt(lua_Number n) {
        lua_Value v;
        lv_setfltval(&v, n);
        return v;
    }
    lua_Value Str(const std::string& s) {
        lua_Value v;
        lv_setsvalue(&v, lua_str_newlstr(L, s.data(), s.size()));
        return v;
    }
    void Set(lua_Table* t, lua_Value k, lua_Value v) { lv_setobj(lua_table_set(L, t, &k), &v); }
    std::string Get(lua_Table* t, lua_Value k) { return lvTestToString(L, lua_table_get(t, &k)); }
    int NodesInUse(lua_Table* t) {
        if (lv_isdummy(t)) return 0;
        int n = 0;
        for (int i = 0; i < lv_sizenode(t); i++)
            if (!lv_isnil(lv_gval(lv_gnode(t, i)))) n++;
        return n;
    }
    lvTestAlloc alloc;
    lua_State* L = nullptr;
};

TEST_F(LuaObjects, ShortStringsAreInternedUpToFortyBytes) {
    std::string s40(40, 'a'), s41(41, 'a');
    EXPECT_EQ(lua_str_newlstr(L, s40.data(), 40), lua_str_newlstr(L, s40.data(), 40));
    lua_String* a = lua_str_newlstr(L, s41.data(), 41);
    lua_String* b = lua_str_newlstr(L, s41.data(), 41);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->tt, LV_LNGSTR);
    EXPECT_TRUE(lua_str_eqlong(a, b));
    lua_Value va, vb;
    lv_setsvalue(&va, a);
    lv_setsvalue(&vb, b);
    EXPECT_TRUE(lv_rawequalobj(&va, &vb));
    // a long string and an equal key find the same table entry
    lua_Table* t = lua_table_new(L);
    Set(t, va, Int(7));
    EXPECT_EQ(Get(t, vb), "7");
    EXPECT_EQ(a->extra, 1) << "hashed on first use as a key";
    // embedded zeros are part of the string
    std::string z("a\0b", 3);
    lua_String* zs = lua_str_newlstr(L, z.data(), 3);
    EXPECT_EQ(lv_tsslen(zs), 3u);
    EXPECT_NE(zs, lua_str_newlstr(L, "a", 1));
}

TEST_F(LuaObjects, EmptyStringHashIsTheSeed) {
    lua_String* e = lua_str_newlstr(L, "", 0);
    EXPECT_EQ(e->tt, LV_SHRSTR);
    EXPECT_EQ(e->hash, G(L)->seed ^ 0u);
    // a long string hash samples about 32 bytes from its end
    std::string big(1000, 'x'), big2 = big;
    big2[0] = 'y';   // not sampled
    EXPECT_EQ(lua_str_hash(big.data(), big.size(), 1), lua_str_hash(big2.data(), big2.size(), 1));
    big2[999] = 'y';
    EXPECT_NE(lua_str_hash(big.data(), big.size(), 1), lua_str_hash(big2.data(), big2.size(), 1));
}

TEST_F(LuaObjects, ApiCacheIsKeyedByAddressButComparesContents) {
    char buf[16] = "first";
    lua_String* s1 = lua_str_new(L, buf);
    char other[16] = "first";
    EXPECT_EQ(lua_str_new(L, other), s1);
    std::strcpy(buf, "second");
    lua_String* s2 = lua_str_new(L, buf);
    EXPECT_EQ(std::string(lv_getstr(s2)), "second");
    EXPECT_NE(s1, s2);
    std::string longtext(60, 'q');
    lua_String* l1 = lua_str_new(L, longtext.c_str());
    EXPECT_EQ(lua_str_new(L, longtext.c_str()), l1) << "cache hit returns the same long string";
}

// Counted bytes looked up under their address give exactly the interned string of those bytes,
// whatever the address held before; they share the cache with C strings without either finding
// the other's prefix; and the cache keeps nothing alive.
TEST_F(LuaObjects, ApiCacheForCountedBytesGivesTheInternedString) {
    char buf[48] = "rpcData";
    lua_String* s1 = lua_str_newlstrcached(L, buf, 7);
    EXPECT_EQ(s1, lua_str_newlstr(L, "rpcData", 7));
    EXPECT_EQ(lua_str_newlstrcached(L, buf, 7), s1);
    std::memcpy(buf, "rpcPing", 7);   // refilled in place
    EXPECT_EQ(lua_str_newlstrcached(L, buf, 7), lua_str_newlstr(L, "rpcPing", 7));
    EXPECT_EQ(lua_str_newlstrcached(L, buf, 3), lua_str_newlstr(L, "rpc", 3));
    // A C string's entry at the same address is found by its length and bytes.
    char cstr[16] = "OnReceive";
    lua_String* c = lua_str_new(L, cstr);
    EXPECT_EQ(lua_str_newlstrcached(L, cstr, 9), c);
    EXPECT_EQ(lua_str_newlstrcached(L, cstr, 2), lua_str_newlstr(L, "On", 2));
    // Bytes with a zero inside never become an entry a C string's lookup could match.
    char zero[8] = {'a', 'b', '\0', 'c', 'd'};
    lua_String* z = lua_str_newlstrcached(L, zero, 5);
    EXPECT_EQ(lv_tsslen(z), 5u);
    EXPECT_EQ(lua_str_new(L, zero), lua_str_newlstr(L, "ab", 2));
    EXPECT_EQ(lua_str_newlstrcached(L, zero, 5), z);
    // Long strings are made as by lua_str_newlstr; the empty string is the interned one.
    std::string s41(41, 'q');
    std::memcpy(buf, s41.data(), 41);
    lua_String* l = lua_str_newlstrcached(L, buf, 41);
    EXPECT_EQ(l->tt, LV_LNGSTR);
    EXPECT_EQ(std::string(lv_getstr(l), lv_tsslen(l)), s41);
    EXPECT_EQ(lua_str_newlstrcached(L, buf, 0), lua_str_newlstr(L, "", 0));
}

TEST_F(LuaObjects, ApiCacheForCountedBytesHoldsNothingAlive) {
    G(L)->gcrunning = 1;
    lua_gc_full(L, 0);
    const size_t nBefore = alloc.live;
    char buf[32] = "transient-name";
    lua_str_newlstrcached(L, buf, 14);   // garbage: not anchored
    EXPECT_GT(alloc.live, nBefore);
    lua_gc_full(L, 0);
    EXPECT_EQ(alloc.live, nBefore);
    // The entry went with the string: the same bytes make a string afresh.
    lua_String* s = lua_str_newlstrcached(L, buf, 14);
    EXPECT_EQ(std::string(lv_getstr(s), lv_tsslen(s)), "transient-name");
    EXPECT_EQ(lua_str_newlstr(L, "transient-name", 14), s);
}

TEST_F(LuaObjects, DeadShortStringIsResurrectedDuringTheSweep) {
    G(L)->gcrunning = 1;
    lua_gc_full(L, 0);
    lua_String* s = lua_str_newlstr(L, "ghost-string", 12);   // garbage: not anchored
    lv_sethvalue(L->top++, lua_table_new(L));   // a newer live object: the sweep stops there first
    // run the collector until the sweep is under way, with the string not yet freed
    lua_gc_runtilstate(L, 1 << GCSatomic);
    lua_gc_singlestep(L);   // atomic: flips the white, the string is now dead
    ASSERT_EQ(G(L)->gcstate, GCSswpallgc);
    ASSERT_TRUE(lv_isdead(G(L), s));
    lua_String* again = lua_str_newlstr(L, "ghost-string", 12);
    EXPECT_EQ(again, s);
    EXPECT_FALSE(lv_isdead(G(L), s));
    lv_setsvalue(L->top++, again);   // anchor it and finish the cycle
    lua_gc_runtilstate(L, 1 << GCSpause);
    EXPECT_EQ(std::string(lv_getstr(again)), "ghost-string");
    L->top -= 2;
}

TEST_F(LuaObjects, KeysAreNormalised) {
    lua_Table* t = lua_table_new(L);
    Set(t, Flt(1.0), Str("one"));
    Set(t, Flt(1.5), Str("one and a half"));
    Set(t, Flt(-0.0), Str("zero"));
    Set(t, Flt(std::ldexp(1.0, 53)), Str("big"));
    EXPECT_EQ(Get(t, Int(1)), "one");
    EXPECT_EQ(Get(t, Flt(1.5)), "one and a half");
    EXPECT_EQ(Get(t, Int(0)), "zero");
    EXPECT_EQ(Get(t, Int(9007199254740992)), "big");
    EXPECT_EQ(Get(t, Flt(std::nan(""))), "nil");
    lua_Value nil;
    lv_setnil(&nil);
    EXPECT_EQ(lua_table_get(t, &nil), lua_nilobject);
}

TEST_F(LuaObjects, DenseKeysLiveInTheArrayPart) {
    lua_Table* t = lua_table_new(L);
    for (int i = 1; i <= 1000; i++) lua_table_setint(L, t, i, &(const lua_Value&)Int(i));
    EXPECT_EQ(t->sizearray, 1024u);
    EXPECT_EQ(NodesInUse(t), 0);
    EXPECT_EQ(lua_table_getn(t), 1000u);
    // sparse keys go to the hash part
    lua_Table* s = lua_table_new(L);
    for (int i = 1; i <= 10; i++) lua_table_setint(L, s, i * 1000, &(const lua_Value&)Int(i));
    EXPECT_EQ(s->sizearray, 0u);
    EXPECT_EQ(NodesInUse(s), 10);
}

// A table with slots of its own keeps its array part there while it fits, and behaves as a
// plain table through every growth and shrinking; each is freed with the size it was given.
TEST_F(LuaObjects, TablesWithSlotsOfTheirOwnGrowAndShrinkAsAnyOther) {
    lua_Table* own = lua_table_newsized(L, 2, 4);
    lua_Table* plain = lua_table_new(L);
    lua_table_resize(L, plain, 2, 0);
    ASSERT_TRUE(lv_arrayinownslots(own));
    ASSERT_FALSE(lv_hasownslots(plain));
    auto same = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(own->sizearray, plain->sizearray);
        EXPECT_EQ(lua_table_getn(own), lua_table_getn(plain));
        lua_Value ko, kp;
        lv_setnil(&ko);
        lv_setnil(&kp);
        lv_setobj(L->top, &ko);
        lv_setobj(L->top + 2, &kp);
        for (;;) {
            int mo = lua_table_next(L, own, L->top);
            int mp = lua_table_next(L, plain, L->top + 2);
            ASSERT_EQ(mo, mp);
            if (!mo) break;
            EXPECT_EQ(lvTestToString(L, L->top), lvTestToString(L, L->top + 2));
            EXPECT_EQ(lvTestToString(L, L->top + 1), lvTestToString(L, L->top + 3));
        }
    };
    same("made");
    for (lua_Table* t : {own, plain}) {
        lua_table_setint(L, t, 1, &(const lua_Value&)Int(10));
        lua_table_setint(L, t, 2, &(const lua_Value&)Int(20));
        lua_table_resizearray(L, t, 4);   // inside the slots of its own
    }
    EXPECT_TRUE(lv_arrayinownslots(own));
    same("grown inside");
    for (lua_Table* t : {own, plain}) {
        lua_table_setint(L, t, 3, &(const lua_Value&)Int(30));
        Set(t, Str("name"), Int(1));
        for (int i = 4; i <= 40; i++) lua_table_setint(L, t, i, &(const lua_Value&)Int(i));
    }
    EXPECT_FALSE(lv_arrayinownslots(own));   // grown out
    same("grown out");
    for (lua_Table* t : {own, plain}) lua_table_resize(L, t, 1, 64);
    same("shrunk");
    lua_Table* small = lua_table_newsized(L, 3, 3);
    for (int i = 1; i <= 3; i++) lua_table_setint(L, small, i, &(const lua_Value&)Int(i));
    lua_table_resize(L, small, 1, 4);   // shrinks in place, the rest into the hash part
    EXPECT_TRUE(lv_arrayinownslots(small));
    EXPECT_EQ(Get(small, Int(3)), "3");
    EXPECT_EQ(lua_table_getn(small), 3u);
    // too large a room makes a plain table
    EXPECT_FALSE(lv_hasownslots(lua_table_newsized(L, 0, LV_OWNSLOTS_MAX + 1)));
}

TEST_F(LuaObjects, BorderFollowsTheRule) {
    lua_Table* t = lua_table_new(L);
    lua_table_resize(L, t, 8, 0);
    for (int i = 1; i <= 7; i++) lua_table_setint(L, t, i, &(const lua_Value&)Int(i));
    EXPECT_EQ(lua_table_getn(t), 7u);
    lua_Table* h = lua_table_new(L);
    for (int k : {1, 2, 4}) Set(h, Int(k), Int(k));
    lua_Unsigned n = lua_table_getn(h);
    EXPECT_TRUE(n == 2 || n == 4) << n;
    lua_Table* e = lua_table_new(L);
    EXPECT_EQ(lua_table_getn(e), 0u);
    Set(e, Str("x"), Int(1));
    EXPECT_EQ(lua_table_getn(e), 0u);
    // keys only in the hash part: unbound search
    lua_Table* u = lua_table_new(L);
    for (int i = 20; i >= 1; i--) Set(u, Int(i), Int(i));
    EXPECT_EQ(lua_table_getn(u), 20u);
}

TEST_F(LuaObjects, SizeHintsRoundUpToPowersOfTwo) {
    lua_Table* t = lua_table_new(L);
    lua_table_resize(L, t, 0, 5);
    EXPECT_EQ(lv_sizenode(t), 8);
    lua_Table* z = lua_table_new(L);
    lua_table_resize(L, z, 0, 0);
    EXPECT_TRUE(lv_isdummy(z));
    const lua_Node* node = z->node;   // a copy: the record is packed, so no reference to the field
    EXPECT_EQ(node, lua_dummynode);
}

TEST_F(LuaObjects, CollidingKeysAllStayReachable) {
    lua_Table* t = lua_table_new(L);
    // many integer keys with the same low bits, interleaved with strings
    for (int i = 0; i < 200; i++) {
        Set(t, Int(i * 64 + 100000), Int(i));
        Set(t, Str("s" + std::to_string(i)), Int(-i));
    }
    for (int i = 0; i < 200; i++) {
        EXPECT_EQ(Get(t, Int(i * 64 + 100000)), std::to_string(i));
        EXPECT_EQ(Get(t, Str("s" + std::to_string(i))), std::to_string(-i));
    }
}

TEST(LuaTableScripts, NextSurvivesClearingAndRejectsUnknownKeys) {
    lvTestAlloc a;
    lua_State* L = lvTestOpen(&a);
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(lvTestRun(L, "local t = {} for i = 1, 50 do t['k' .. i] = i t[i] = i end\n"
                           "local n = 0 for k, v in pairs(t) do t[k] = nil n = n + 1 end\n"
                           "return n, next(t)"),
              "100,nil");
    EXPECT_EQ(lvTestRun(L, "return next({}, 'nope')"), "ERR: invalid key to 'next'");
    EXPECT_EQ(lvTestRun(L, "local t = {a = 1} return next(t, 'a')"), "nil");
    lua_close(L);
    EXPECT_EQ(a.live, 0u);
}

}  // namespace
