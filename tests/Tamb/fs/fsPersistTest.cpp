/*
 * Checks the stored bytes of persist streams and the round trip through them. Write runs a lambda
 * against a write stream and returns the finished bytes; those bytes, or a vector built by hand
 * with the Append helpers, go through BlockOf into a read stream. The same Persist calls serve
 * both directions, so a read has to repeat the calls of the write in the same order. Objects made
 * by a reader belong to the test, which deletes them with FreeRead while the stream still exists.
 * Errors are texts, and null means success.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathPointPersist.h"
#include "Tamb/math/mathRandom.h"

using namespace Tamb;

namespace {

// The writer puts this word out low byte first, so its streams begin with 0x54, 0x53, 0x45, 0x54.
constexpr uint32_t kMagic = 0x54455354; // 'TEST'

// A graph node: a value, a name and two references.
struct Node : IPersistent
{
    int32_t value = 0;
    StrID name;
    IPersistent* a = nullptr;
    IPersistent* b = nullptr;

    // One method both saves and loads; the kind of stream decides whether the fields are read or
    // filled. The order of the calls is therefore the stored layout: 4 bytes of value, the name,
    // then a and b. BadStreamsFail builds such bytes by hand and depends on this order. An error
    // ends the method at once, so the later fields keep what they had.
    ErrorText Persist(IPersistStream* s) override
    {
        if (ErrorText err = s->PersistInt32(&value))
            return err;
        if (ErrorText err = PersistStrID(s, name))
            return err;
        if (ErrorText err = s->PersistObject(a))
            return err;
        return s->PersistObject(b);
    }
    // Stored in front of the object's fields, so that a reader knows which class to create.
    // BadStreamsFail spells out the same number, so the two must change together.
    uint32_t GetClassID() override { return 0x4E4F4445; } // 'NODE'
};
// Constructed during static initialization, before the tests run, so that a reader can turn the
// class ID back into a Node. An ID without a registered class makes the load fail.
PersistRegistration<Node> s_RegNode;

BlockPtr NewBlock()
{
    BlockPtr b;
    // The 64 is not the size the block reports: HeaderAndEncodings gets exactly 28 bytes back from
    // a block made here.
    EXPECT_EQ(CreateMemBlock(b, 64), nullptr);
    return b;
}

BlockPtr BlockOf(const std::vector<uint8_t>& bytes)
{
    BlockPtr b = NewBlock();
    // The size is set first, so the write below fills bytes that already belong to the block. An
    // empty vector skips the write, because its data() may be null.
    EXPECT_EQ(b->SetSize(bytes.size()), nullptr);
    if (!bytes.empty())
    {
        EXPECT_EQ(b->Write(0, bytes.data(), bytes.size()), nullptr);
    }
    return b;
}

std::vector<uint8_t> BytesOf(const BlockPtr& b)
{
    std::vector<uint8_t> v(b->GetSize());
    if (!v.empty())
    {
        EXPECT_EQ(b->Read(0, v.data(), v.size()), nullptr);
    }
    return v;
}

template <class Fn>
std::vector<uint8_t> Write(Fn fn, uint32_t uVersion = 5)
{
    BlockPtr b = NewBlock();
    {
        // The inner scope releases the stream before BytesOf looks at the block, so whatever the
        // stream still does on its release is part of the result.
        PersistStreamPtr s;
        EXPECT_EQ(OpenPersistWrite(s, b, kMagic, uVersion), nullptr);
        fn(s.Get());
    }
    return BytesOf(b);
}

// Frees every object a read stream created.
void FreeRead(IPersistStream* s)
{
    // The cast holds for streams from OpenPersistRead; on a write stream it would be undefined
    // behaviour. An object is listed once however many references lead to it, so it is not deleted
    // twice. Call this once per stream, after the last use of its objects, because the list is not
    // cleared here.
    for (IPersistent* p : static_cast<CStreamPSRead*>(s)->GetReadObjects())
        delete p;
}

// Shifting fixes the byte order whatever the host uses: 0xCAFE becomes FE CA 00 00.
void Append32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}
// High byte first: 7 becomes 00 00 00 07.
void Append32BE(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 3; i >= 0; --i)
        v.push_back(uint8_t(x >> (8 * i)));
}

} // namespace

TEST(Persist, HeaderAndEncodings)
{
    // The whole stream is compared, so a stray or lost byte fails too: 12 header + 4 null + 7
    // string + 4 point count + 1 bool = 28 bytes.
    const std::vector<uint8_t> bytes = Write([](IPersistStream* s) {
        // PersistObject takes the pointer by reference, since a reader assigns it, so even null
        // needs a named variable.
        IPersistent* none = nullptr;
        EXPECT_EQ(s->PersistObject(none), nullptr);
        std::string abc = "abc";
        EXPECT_EQ(PersistString(s, abc), nullptr);
        std::vector<Point> empty;
        EXPECT_EQ(PersistPointList(s, empty), nullptr);
        bool t = true;
        EXPECT_EQ(s->PersistBool(&t), nullptr);
    });
    const std::vector<uint8_t> expect = {0x54, 0x53, 0x45, 0x54, 5, 0, 0, 0, 1, 0, 0, 0, // header
                                         0x61, 0x76, 0x6E, 0x69,                         // null
                                         3, 0, 0, 0, 'a', 'b', 'c',                      // string
                                         0, 0, 0, 0,                                     // no points
                                         1};
    EXPECT_EQ(bytes, expect);
}

TEST(Persist, StrIDStoredOncePerStream)
{
    const std::vector<uint8_t> bytes = Write([](IPersistStream* s) {
        // x and y are separate objects, so it is the equal text that gets shared. The expected
        // bytes show tag 0 for the empty name, tag 2 with length and text for a new one, and tag 1
        // with an index for a repeat. The repeat has index 0 although the empty name came first:
        // empty names take no index.
        StrID e, x("hey"), y("hey");
        EXPECT_EQ(PersistStrID(s, e), nullptr);
        EXPECT_EQ(PersistStrID(s, x), nullptr);
        EXPECT_EQ(PersistStrID(s, y), nullptr);
    });
    const std::vector<uint8_t> expect = {0x54, 0x53, 0x45, 0x54, 5, 0, 0, 0, 1, 0, 0, 0, 0, 2, 3, 0, 0, 0,
                                         'h',  'e',  'y',  1,    0, 0, 0, 0};
    EXPECT_EQ(bytes, expect);

    PersistStreamPtr r;
    ASSERT_EQ(OpenPersistRead(r, BlockOf(bytes), kMagic, false), nullptr);
    // Starts with a text so that reading the empty name has to overwrite it.
    StrID a("junk"), b, c;
    ASSERT_EQ(PersistStrID(r.Get(), a), nullptr);
    ASSERT_EQ(PersistStrID(r.Get(), b), nullptr);
    ASSERT_EQ(PersistStrID(r.Get(), c), nullptr);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(b, StrID("hey"));
    EXPECT_EQ(c, StrID("hey"));
}

// The writer's pointer table numbers addresses as the reader numbers its entries, 0, 1, 2, ...,
// through the growth of its table (far past its first size), with the null address among them;
// addresses not entered are absent. The hint changes nothing.
TEST(Persist, WriterPointerTableNumbersInOrderOfAddition)
{
    BlockPtr b = NewBlock();
    PersistStreamPtr s;
    ASSERT_EQ(OpenPersistWrite(s, b, kMagic, 5), nullptr);
    // Must not be resized once addresses are taken below, since that could move the elements.
    std::vector<uint64_t> cells(20000);
    std::vector<const void*> entered;
    for (size_t i = 0; i < cells.size(); i += 2)
        entered.push_back(&cells[i]); // every other one, at a fixed stride
    // Null takes an index like the others and shifts what follows: cells[2466] gets 1233, null
    // 1234 and cells[2468] 1235.
    entered.insert(entered.begin() + 1234, nullptr);
    for (size_t i = 0; i < entered.size(); ++i)
    {
        s->PrefetchObjectIndex(entered[i]);
        // 0xFFFFFFFF is the answer for an address not in the table. Asking between the hint and
        // AddObject proves that the hint entered nothing.
        EXPECT_EQ(s->FindObjectIndex(entered[i]), 0xFFFFFFFFu) << i;
        ASSERT_EQ(s->AddObject(entered[i]), uint32_t(i));
    }
    for (size_t i = 0; i < entered.size(); ++i)
        ASSERT_EQ(s->FindObjectIndex(entered[i]), uint32_t(i)) << i;
    // These cells lie right between entered ones, so a lookup that settles for a near address is
    // caught.
    for (size_t i = 1; i < cells.size(); i += 2)
        ASSERT_EQ(s->FindObjectIndex(&cells[i]), 0xFFFFFFFFu) << i;
}

// Shared, cyclic and self references survive a round trip; values and names come back.
TEST(Persist, ObjectGraphRoundTrip)
{
    Node root, shared, self;
    root.value = 1;
    root.name = StrID("root");
    shared.value = 2;
    shared.name = StrID("shared");
    self.value = 3;
    self.name = StrID("shared");
    root.a = &shared;
    root.b = &self;
    shared.a = &root; // cycle back to the root
    shared.b = &self;
    self.a = &self;   // itself

    const std::vector<uint8_t> bytes = Write([&](IPersistStream* s) {
        // Fields are followed depth first, a before b, which numbers root 0, shared 1 and self 2.
        // An object has to be in the table before its own fields are written; otherwise the cycle
        // from shared to root would never end.
        IPersistent* p = &root;
        EXPECT_EQ(s->PersistObject(p), nullptr);
        EXPECT_EQ(s->PersistObject(p), nullptr); // second reference: 'esca' + index 0
    });
    const std::vector<uint8_t> tail(bytes.end() - 8, bytes.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{0x61, 0x63, 0x73, 0x65, 0, 0, 0, 0}));

    PersistStreamPtr r;
    ASSERT_EQ(OpenPersistRead(r, BlockOf(bytes), kMagic, false), nullptr);
    EXPECT_EQ(r->version, 5u);
    EXPECT_EQ(r->flags, 1u);
    IPersistent *p = nullptr, *again = nullptr;
    ASSERT_EQ(r->PersistObject(p), nullptr);
    ASSERT_EQ(r->PersistObject(again), nullptr);
    auto* r0 = dynamic_cast<Node*>(p);
    ASSERT_NE(r0, nullptr);
    EXPECT_EQ(again, p);
    auto* r1 = dynamic_cast<Node*>(r0->a);
    auto* r2 = dynamic_cast<Node*>(r0->b);
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r0->value, 1);
    EXPECT_EQ(r1->value, 2);
    EXPECT_EQ(r2->value, 3);
    EXPECT_EQ(r0->name, StrID("root"));
    EXPECT_EQ(r2->name, StrID("shared"));
    // Pointers are compared here, not values. This link is read while the root is still half
    // loaded, so the reader must have entered the root before reading its fields.
    EXPECT_EQ(r1->a, r0);
    EXPECT_EQ(r1->b, r2);
    EXPECT_EQ(r2->a, r2);
    EXPECT_EQ(r2->b, nullptr);
    // Seven non-null references, counting p and again, lead to three objects; back-references
    // create none.
    EXPECT_EQ(static_cast<CStreamPSRead*>(r.Get())->GetReadObjects().size(), 3u);
    FreeRead(r.Get());
}

// A hand-made big-endian stream: typed values are swapped, raw bytes are not.
TEST(Persist, SwappedReaderFixture)
{
    std::vector<uint8_t> v;
    // The reader is given kMagic as usual and has to recognize it with its bytes reversed, which
    // tells it to swap what follows.
    Append32BE(v, kMagic);
    Append32BE(v, 7);
    Append32BE(v, 1);
    Append32BE(v, 1);                     // i32 1
    v.insert(v.end(), {0x12, 0x34});      // u16 0x1234
    v.insert(v.end(), {0xAB});            // u8
    v.insert(v.end(), {1, 2, 3, 4});      // raw
    Append32BE(v, 0x3F800000);            // float 1.0
    for (int i = 0; i < 7; ++i)
        v.push_back(0);
    v.push_back(0x2A);                    // i64 42
    PersistStreamPtr r;
    ASSERT_EQ(OpenPersistRead(r, BlockOf(v), kMagic, false), nullptr);
    EXPECT_EQ(r->version, 7u);
    // The stored flags word is 1. The reader reports 3, so it adds the bit of value 2 for a
    // swapped stream.
    EXPECT_EQ(r->flags, 3u);
    int32_t i = 0;
    uint16_t u16 = 0;
    uint8_t u8 = 0, raw[4] = {};
    float f = 0;
    int64_t i64 = 0;
    ASSERT_EQ(r->PersistInt32(&i), nullptr);
    ASSERT_EQ(r->PersistUInt16(&u16), nullptr);
    ASSERT_EQ(r->PersistUInt8(&u8), nullptr);
    ASSERT_EQ(r->PersistRaw(raw, 4), nullptr);
    ASSERT_EQ(r->PersistFloat(&f), nullptr);
    ASSERT_EQ(r->PersistInt64(&i64), nullptr);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(u8, 0xAB);
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[3], 4);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(i64, 42);
}

TEST(Persist, OpenReadHeaders)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t magic;
        bool headerless;
        ErrorText err;
        uint32_t version;
        uint32_t firstPayload; // first u32 after the header
    };
    // Each vector has its own word after the header, so the value read back shows where the reader
    // started.
    std::vector<uint8_t> own, other, pers, bare;
    Append32(own, kMagic), Append32(own, 9), Append32(own, 1), Append32(own, 0xCAFE);
    Append32(other, 0x11111111), Append32(other, 4), Append32(other, 1), Append32(other, 0xBEEF);
    Append32(pers, 0x50455253), Append32(pers, 77), Append32(pers, 88), Append32(pers, 0xF00D);
    Append32(bare, 0xD00D), Append32(bare, 2);
    // An expected magic of 0 accepts whatever word is stored. With headerless set, a PERS header
    // is still skipped, but its 77 is not taken as the version, which stays 0. The bare stream has
    // no header at all, so reading starts at its first byte and 0xD00D is already payload.
    const Case cases[] = {
        {"own magic", own, kMagic, false, nullptr, 9, 0xCAFE},
        {"any magic", other, 0, false, nullptr, 4, 0xBEEF},
        {"wrong magic", other, kMagic, false, errMagic, 0, 0},
        {"PERS headerless", pers, kMagic, true, nullptr, 0, 0xF00D},
        {"bare headerless", bare, kMagic, true, nullptr, 0, 0xD00D},
        {"empty", {}, kMagic, true, errBlockError, 0, 0},
    };
    for (const Case& c : cases)
    {
        PersistStreamPtr r;
        ErrorText err = OpenPersistRead(r, BlockOf(c.bytes), c.magic, c.headerless);
        // EXPECT_STREQ counts two nulls as equal and null against a text as different, so one
        // check covers both success and failure.
        EXPECT_STREQ(err, c.err) << c.what;
        if (err)
            continue;
        EXPECT_EQ(r->version, c.version) << c.what;
        uint32_t x = 0;
        EXPECT_EQ(r->PersistUInt32(&x), nullptr);
        EXPECT_EQ(x, c.firstPayload) << c.what;
    }
}

// Broken streams fail the load with an error and allocate nothing from the stored counts.
TEST(Persist, BadStreamsFail)
{
    struct Case
    {
        const char* what;
        std::vector<uint32_t> payload;
        int kind; // 0 object, 1 string, 2 point list, 3 C string, 4 StrID
    };
    // The counts are far larger than the few bytes behind them. 0x40000000 would also wrap to 0 in
    // 32 bits when multiplied by an element size divisible by four.
    const Case cases[] = {
        {"unknown class id", {0x584F4F50, 1, 0x696E7661}, 0},
        {"back-reference past the table", {0x65736361, 0}, 0},
        {"unknown class inside a known one", {0x4E4F4445, 5, 0x4C524E55}, 0},
        {"huge string length", {0xFFFFFFF0}, 1},
        {"huge point count", {0x40000000}, 2},
        {"huge C string length", {0x7FFFFFFF}, 3},
        {"truncated object", {0x4E4F4445}, 0},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> v;
        Append32(v, kMagic), Append32(v, 1), Append32(v, 1);
        for (uint32_t w : c.payload)
            Append32(v, w);
        // The one-byte tag does not fit into a list of 32-bit words, so it is inserted afterwards:
        // 12 header + 4 class ID + 4 value = offset 20. The next word, 0x4C524E55, is then read as
        // the class ID of field a. The truncated case has a single word and stays as it is, so
        // that the value itself runs out.
        if (c.kind == 0 && c.payload[0] == 0x4E4F4445 && c.payload.size() > 1)
            v.insert(v.begin() + 20, 0); // StrID tag 0 after the value
        PersistStreamPtr r;
        ASSERT_EQ(OpenPersistRead(r, BlockOf(v), kMagic, false), nullptr);
        ErrorText err = nullptr;
        if (c.kind == 0)
        {
            IPersistent* p = nullptr;
            err = r->PersistObject(p);
        }
        else if (c.kind == 1)
        {
            std::string s;
            err = PersistString(r.Get(), s);
        }
        else if (c.kind == 2)
        {
            std::vector<Point> pts;
            err = PersistPointList(r.Get(), pts);
            EXPECT_TRUE(pts.empty());
        }
        else if (c.kind == 3)
        {
            char* sz = nullptr;
            err = PersistCString(r.Get(), sz);
            delete[] sz;
        }
        EXPECT_NE(err, nullptr) << c.what;
        // A failed load can leave objects behind, such as the outer Node whose field a could not
        // be read. They are still listed and still belong to the test.
        FreeRead(r.Get());
    }

    // A StrID back-reference to a text never stored.
    std::vector<uint8_t> v;
    Append32(v, kMagic), Append32(v, 1), Append32(v, 1);
    // Tag 1 announces a back-reference, here to index 3 while the name table is empty.
    v.push_back(1);
    Append32(v, 3);
    PersistStreamPtr r;
    ASSERT_EQ(OpenPersistRead(r, BlockOf(v), kMagic, false), nullptr);
    StrID id;
    EXPECT_STREQ(PersistStrID(r.Get(), id), "Persist Error");
}

TEST(Persist, StringsAndPointsRoundTrip)
{
    std::string s1 = "hello", s2;
    // The parameter is a non-const pointer because reading assigns it. Writing must leave the text
    // alone, as this is a string literal.
    char* c1 = const_cast<char*>("world");
    std::vector<Point> pts = {Point(1, 2), Point(-3, 4, 5)};
    // 300 characters are more than a one-byte length could count.
    std::string big(300, 'x');
    StrID bigID(big.c_str());
    const std::vector<uint8_t> bytes = Write([&](IPersistStream* s) {
        EXPECT_EQ(PersistString(s, s1), nullptr);
        EXPECT_EQ(PersistString(s, s2), nullptr);
        EXPECT_EQ(PersistCString(s, c1), nullptr);
        EXPECT_EQ(PersistPointList(s, pts), nullptr);
        EXPECT_EQ(PersistStrID(s, bigID), nullptr);
    });
    PersistStreamPtr r;
    ASSERT_EQ(OpenPersistRead(r, BlockOf(bytes), kMagic, false), nullptr);
    // The targets hold old contents on purpose: a load has to replace them, so b ends up empty and
    // p holds two points rather than three.
    std::string a = "old", b = "old";
    char* c = nullptr;
    std::vector<Point> p = {Point(9, 9)};
    StrID id;
    ASSERT_EQ(PersistString(r.Get(), a), nullptr);
    ASSERT_EQ(PersistString(r.Get(), b), nullptr);
    ASSERT_EQ(PersistCString(r.Get(), c), nullptr);
    ASSERT_EQ(PersistPointList(r.Get(), p), nullptr);
    ASSERT_EQ(PersistStrID(r.Get(), id), nullptr);
    EXPECT_EQ(a, "hello");
    EXPECT_EQ(b, "");
    EXPECT_STREQ(c, "world");
    // The reader allocated this text with new[] and handed it to the caller.
    delete[] c;
    EXPECT_EQ(p, pts);
    EXPECT_EQ(id, bigID);
}

// The generator persists through its interface and continues its sequence where it stood.
TEST(Persist, RandomGeneratorThroughInterface)
{
    // 700 draws are more than the 624 state words, so the state that gets stored is well past the
    // freshly seeded one.
    RandomGenMercenneTwister g(1234);
    for (int i = 0; i < 700; ++i)
        g.Next();
    IRandomGenerator* pg = &g;
    const std::vector<uint8_t> bytes = Write([&](IPersistStream* s) { EXPECT_EQ(pg->Persist(s), nullptr); });
    // 12 header bytes, 624 state words of 4 bytes and 8 bytes more make 2516.
    EXPECT_EQ(bytes.size(), 12u + 8 + 624 * 4);
    // Drawn after the write, so these are the numbers that follow the stored state.
    std::vector<int32_t> expect;
    for (int i = 0; i < 10; ++i)
        expect.push_back(g.Next());

    // The different seed ensures that matching numbers can come only from the loaded state.
    RandomGenMercenneTwister h(1);
    PersistStreamPtr r;
    ASSERT_EQ(OpenPersistRead(r, BlockOf(bytes), kMagic, false), nullptr);
    ASSERT_EQ(static_cast<IRandomGenerator*>(&h)->Persist(r.Get()), nullptr);
    for (int32_t e : expect)
        EXPECT_EQ(h.Next(), e);

    // A view persists nothing; its owner stores the state.
    RandState view(&g.GetState());
    // Just the 12 header bytes remain, so the view added nothing.
    const std::vector<uint8_t> none = Write([&](IPersistStream* s) { EXPECT_EQ(view.Persist(s), nullptr); });
    EXPECT_EQ(none.size(), 12u);
}

// Readers on one thread reuse each other's tables: a new reader must not see an index of one
// that is gone, and two readers open at once must keep their own objects.
TEST(Persist, ReadersKeepTheirOwnTables)
{
    Node first, second;
    first.value = 10;
    first.name = StrID("first");
    second.value = 20;
    second.name = StrID("second");
    const std::vector<uint8_t> one = Write([&](IPersistStream* s) {
        IPersistent* p = &first;
        EXPECT_EQ(s->PersistObject(p), nullptr);
        EXPECT_EQ(s->PersistObject(p), nullptr); // back-reference to index 0
    });
    const std::vector<uint8_t> two = Write([&](IPersistStream* s) {
        IPersistent* p = &second;
        EXPECT_EQ(s->PersistObject(p), nullptr);
    });

    // Left full by a finished reader, the tables come back empty to the next one.
    {
        // The scope ends this reader before the next one opens, which is what lets its tables be
        // reused.
        PersistStreamPtr r;
        ASSERT_EQ(OpenPersistRead(r, BlockOf(one), kMagic, false), nullptr);
        IPersistent *p = nullptr, *q = nullptr;
        ASSERT_EQ(r->PersistObject(p), nullptr);
        ASSERT_EQ(r->PersistObject(q), nullptr);
        EXPECT_EQ(q, p);
        EXPECT_NE(r->GetObject(0), nullptr);
        FreeRead(r.Get());
    }
    // Keeps the 12-byte header of a good stream and follows it with a back-reference to index 0.
    // Index 0 was valid in the reader above, so leftover entries would make this load succeed.
    std::vector<uint8_t> stale(one.begin(), one.begin() + 12);
    Append32(stale, uPersistEscapeID);
    Append32(stale, 0);
    {
        PersistStreamPtr r;
        ASSERT_EQ(OpenPersistRead(r, BlockOf(stale), kMagic, false), nullptr);
        auto* reader = static_cast<CStreamPSRead*>(r.Get());
        EXPECT_TRUE(reader->GetReadObjects().empty());
        EXPECT_EQ(r->GetObject(0), nullptr);
        EXPECT_EQ(r->GetObjectKind(0), 0xFF);
        // Starts non-null to show that a failed load also clears the pointer.
        IPersistent* p = &first;
        EXPECT_NE(r->PersistObject(p), nullptr);
        EXPECT_EQ(p, nullptr);
    }

    // Interleaved: the second reader opens while the first is halfway.
    PersistStreamPtr a, b;
    ASSERT_EQ(OpenPersistRead(a, BlockOf(one), kMagic, false), nullptr);
    IPersistent *pa = nullptr, *pb = nullptr, *again = nullptr;
    ASSERT_EQ(a->PersistObject(pa), nullptr);
    ASSERT_EQ(OpenPersistRead(b, BlockOf(two), kMagic, false), nullptr);
    ASSERT_EQ(b->PersistObject(pb), nullptr);
    // This back-reference is resolved after b has stored its own object at index 0; with shared
    // tables it would give pb.
    ASSERT_EQ(a->PersistObject(again), nullptr);
    EXPECT_EQ(again, pa);
    auto* na = dynamic_cast<Node*>(pa);
    auto* nb = dynamic_cast<Node*>(pb);
    ASSERT_TRUE(na && nb);
    EXPECT_EQ(na->value, 10);
    EXPECT_EQ(na->name, StrID("first"));
    EXPECT_EQ(nb->value, 20);
    EXPECT_EQ(nb->name, StrID("second"));
    EXPECT_EQ(static_cast<CStreamPSRead*>(a.Get())->GetReadObjects(), std::vector<IPersistent*>{pa});
    EXPECT_EQ(static_cast<CStreamPSRead*>(b.Get())->GetReadObjects(), std::vector<IPersistent*>{pb});
    FreeRead(a.Get());
    FreeRead(b.Get());
}
