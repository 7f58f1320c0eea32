// Writes seed inputs for the fuzz targets with the engine's own writers: keys and blocks from the
// crypto classes, files and packs through the page codecs and the pack file system, persist
// streams through the stream writer, XML through the XML writer, INI files, random states,
// minidumps and dumped chunks; fonts through the font tests' writer. Each seed goes to
// <fuzz folder>/<target>/corpus/<name>.
#include <lz4.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Tamb/base/tbBase64.h"
#include "Tamb/net/tbCrypto.h"
#include "Tamb/math/mathGrid.h"
#include "Tamb/io/tbIni.h"
#include "Tamb/io/tbXmlWriter.h"
#include "Tamb/fs/fsBlockStream.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsPack.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/fs/fsPool.h"
#include "Tamb/math/mathPointPersist.h"
#include "Tamb/math/mathRandom.h"
#include "Tamb/math/mathRotation.h"
#include "Tamb/math/mathTransform.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/script/luaHelpers.h"
#include "Vell/particles/paBehavior.h"
#include "Vell/particles/paEmitter.h"
#include "Vell/particles/paSystemDef.h"
#include "tests/Vell/ui/fontFiles.h"
#include "platform/crash/plFault.h"
#include "platform/crash/plMiniDump.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

using namespace Tamb;
using Bytes = std::vector<uint8_t>;

namespace {

// Set once by main from its single argument, before the first seed function runs. Put builds each
// output path from it, so calling Put earlier would aim at a path starting with "/".
std::string g_sRoot;

// Writes one seed file and ends the process with status 1 if it can't be opened or written in
// full. Mode "wb" replaces a seed of the same name, so a rerun refreshes the corpus. fopen makes
// no folders, so <target>/corpus must already exist. An empty seed gives an empty file, with the
// fwrite skipped.
void Put(const char* szTarget, const char* szName, const Bytes& b)
{
    const std::string path = g_sRoot + "/" + szTarget + "/corpus/" + szName;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (!b.empty() && std::fwrite(b.data(), 1, b.size(), f) != b.size()))
    {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Copies a block's whole contents, from offset 0, into a vector. Callers flush or release whatever
// writes into the block first, since bytes still held by a codec or stream would be absent from
// the copy. An empty block gives an empty vector without a read.
Bytes BlockBytes(IBlock* b)
{
    Bytes out(size_t(b->GetSize()));
    if (!out.empty())
        b->Read(0, out.data(), out.size());
    return out;
}

// Takes the left part by value, so the caller's vector is unchanged and a temporary can be
// extended in place. Most seeds use it to put harness bytes in front: Cat({1}, x) is the byte 1
// followed by x.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A null ErrorText means success, anything else is the message to print before leaving with status
// 1. Code that has its own failure test passes a literal text, which makes the call end the
// program unconditionally.
void Check(ErrorText err, const char* szWhat)
{
    if (err)
    {
        std::fprintf(stderr, "%s: %s\n", szWhat, err);
        std::exit(1);
    }
}

// ---- base64 and crypto

void Base64Seeds()
{
    const std::string text = "Kesh keeps its keys and saves in Base64: \x01\x02\xff\xfe and the end.";
    const std::string enc = Base64EncodeString(text.data(), text.size());
    Put("base64", "standard", Cat({0}, FromText(enc)));
    std::string url = enc;
    // Turns the standard alphabet into the URL form in place: '+' becomes '-', '/' becomes '_' and
    // the padding '=' becomes '.'. The length stays the same, so both seeds describe the same
    // bytes.
    for (char& c : url)
        c = c == '+' ? '-' : c == '/' ? '_' : c == '=' ? '.' : c;
    Put("base64", "url", Cat({1}, FromText(url)));
    // 300 bytes encode to 400 Base64 characters before any line breaks, far longer than the first
    // text. The values wrap at 256, so the high and low halves of the byte range both occur.
    Bytes big(300);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7);
    Put("base64", "lines", Cat({6}, FromText(Base64EncodeString(big.data(), big.size()))));
    // The first three lines decode to A, AB and ABC, the cases of two, one and no padding
    // characters. After them come a lone '=' and padding ahead of data, which are malformed.
    Put("base64", "padding", Cat({0}, FromText("QQ==\nQUI=\nQUJD\n=\n==QQ")));
}

// nKind 0: SubjectPublicKeyInfo, 1: PKCS#1 private, 2: PKCS#1 public.
std::string Pem(EVP_PKEY* k, int nKind)
{
    // A private key needs the whole pair selected, while both public forms select the public half
    // alone. For an RSA key the "type-specific" structure is PKCS#1, which is why kinds 1 and 2
    // share it and differ just in this selection.
    const int nSelection = nKind == 1 ? OSSL_KEYMGMT_SELECT_KEYPAIR : OSSL_KEYMGMT_SELECT_PUBLIC_KEY;
    OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(k, nSelection, "PEM",
                                                          nKind == 0 ? "SubjectPublicKeyInfo" : "type-specific", nullptr);
    // Starting from a null pointer makes OSSL_ENCODER_to_data allocate the buffer itself and
    // report its length in n. The text is copied into s before that buffer goes back through
    // OPENSSL_free.
    unsigned char* p = nullptr;
    size_t n = 0;
    if (!ctx || !OSSL_ENCODER_to_data(ctx, &p, &n))
        Check("encoding failed", "pem");
    std::string s(reinterpret_cast<char*>(p), n);
    OPENSSL_free(p);
    OSSL_ENCODER_CTX_free(ctx);
    return s;
}

// Input of the crypto target: mode, key text length, key text, block.
Bytes CryptoInput(uint8_t uMode, const std::string& sKey, const Bytes& block)
{
    // The key length takes two bytes, low byte first: a key text of 600 bytes gives 0x58, 0x02. It
    // has to stay below 65536, or the stored length would no longer say where the block begins.
    Bytes b{uMode, uint8_t(sKey.size()), uint8_t(sKey.size() >> 8)};
    b.insert(b.end(), sKey.begin(), sKey.end());
    return Cat(b, block);
}

// Builds the blocks with one engine key, then pairs them with that key's two serialized forms and
// with PEM texts of other keys. The first byte given to CryptoInput picks the harness mode, so the
// mode, the kind of key and the kind of block must be changed together.
void CryptoSeeds()
{
    RSAKey key;
    Check(key.Create(nullptr, 65537), "key generation");
    std::string sPublic, sPrivate;
    Check(key.Serialize(sPublic, true), "public form");
    Check(key.Serialize(sPrivate, false), "private form");

    // the engine's writers for the blocks: encryption both ways and a signature
    Bytes msg = FromText("a message for the block readers");
    // Both buffers are 256 bytes, the modulus size of a 2048-bit key, with the message at the
    // front. Encryption works in place and turns the short message into a full block, so the
    // buffer must be larger than the message.
    Bytes toPrivate(256), toPublic(256);
    std::memcpy(toPrivate.data(), msg.data(), msg.size());
    std::memcpy(toPublic.data(), msg.data(), msg.size());
    size_t n = msg.size();
    Check(key.Encrypt(true, toPrivate.data(), &n), "public encrypt");
    // The length is passed by pointer and the first call may have changed it, so it is set back to
    // the message length before the second encryption.
    n = msg.size();
    Check(key.Encrypt(false, toPublic.data(), &n), "private encrypt");
    uint8_t hash[32];
    size_t nLen = msg.size(), nOut = 0;
    Check(SHA256Digest(msg.data(), &nLen, hash, &nOut), "digest");
    Bytes sig(256);
    Check(key.Sign(sig.data(), hash), "sign");
    // Signature and digest travel as one block of 288 bytes: 256 of signature, then the 32-byte
    // SHA-256 hash it was made over. The verify seeds depend on this order.
    Bytes sigAndHash = Cat(sig, Bytes(hash, hash + 32));

    Put("crypto", "engine_public", CryptoInput(1, sPublic, toPublic));
    Put("crypto", "engine_private_decrypt", CryptoInput(2, sPrivate, toPrivate));
    Put("crypto", "engine_private_verify", CryptoInput(3, sPrivate, sigAndHash));
    Put("crypto", "engine_private_roundtrip", CryptoInput(4, sPrivate, msg));
    Put("crypto", "engine_public_verify", CryptoInput(3, sPublic, sigAndHash));

    // a second key as PEM, in the three forms the loader takes
    EVP_PKEY* k = EVP_RSA_gen(2048);
    // These PEM keys are unrelated to the engine key that made toPublic and sigAndHash. The seeds
    // therefore exercise loading of the key text, but the signature does not match the key it is
    // stored with.
    Put("crypto", "pem_spki", CryptoInput(1, Pem(k, 0), toPublic));
    Put("crypto", "pem_private", CryptoInput(6, Pem(k, 1), msg));
    Put("crypto", "pem_pkcs1_public", CryptoInput(3, Pem(k, 2), sigAndHash));
    EVP_PKEY* small = EVP_RSA_gen(1024);
    Put("crypto", "pem_private_1024", CryptoInput(6, Pem(small, 1), msg));
    EVP_PKEY_free(small);
    EVP_PKEY_free(k);
}

// ---- files, packs and page codecs

Bytes Compress(int nCodec, const Bytes& data)
{
    // Returns data as the page codec stores it. The codec block sits on top of inner; the plain
    // bytes are written to page and the result is read from inner. Codec 0 is zlib, 1 is LZ4 and
    // any other number zstd at level 3.
    BlockPtr inner, page;
    CreateMemBlock(inner, 4096);
    if (nCodec == 0)
        Check(CreateZlibBlock(page, inner), "zlib");
    else if (nCodec == 1)
        Check(CreateLZ4HCBlock(page, inner), "lz4");
    else
        Check(CreateZstdBlock(page, inner, 3), "zstd");
    Check(page->SetSize(data.size()), "size");
    if (!data.empty())
        Check(page->Write(0, data.data(), data.size()), "write");
    // The flush and the release of page both come before inner is read, so that the compressed
    // pages and the codec's own records are in inner by then.
    Check(page->Flush(), "flush");
    page.Reset();
    return BlockBytes(inner.Get());
}

void PackAndFileSeeds()
{
    // the pack is written over a block the seed maker keeps
    BlockPtr mem;
    // The pool is given a BlockPtr of its own, so mem still holds the finished pack after the file
    // system and the pool are gone.
    CreateMemBlock(mem, 4096);
    {
        // The pool is declared before the file system that uses it, so at the end of this scope
        // the file system is destroyed first. The pack bytes are read after the scope, when
        // nothing can write to mem any more.
        PoolPtr pool;
        Check(CreateBlockPool(pool, BlockPtr(mem)), "pool");
        FileSystemPtr fs;
        Check(CreatePackFS(fs, pool), "pack");
        Check(fs->CreateDirectory("data"), "folder");
        Check(fs->CreateDirectory("data/maps"), "folder");
        const char* files[][2] = {
            {"readme.txt", "A pack written by the pack file system.\n"},
            {"data/unit.ini", "[unit]\nname=scout\nspeed=4\n"},
            {"data/maps/m1.xml", "<map w=\"8\" h=\"8\"><tile x=\"1\"/></map>"},
        };
        for (auto& f : files)
        {
            // Declared inside the loop, so the handle to one file is released before the next is
            // opened. The folders were created above because two of these paths lie inside them.
            BlockPtr b;
            Check(fs->Open(b, f[0], 0x3E), "open");
            Check(b->SetSize(std::strlen(f[1])), "size");
            Check(b->Write(0, f[1], std::strlen(f[1])), "write");
        }
        // 5000 bytes are much larger than the three text files. The pattern repeats every 251
        // bytes, out of step with sizes that are powers of two: offset 0 holds 0, while offset 256
        // holds 5.
        Bytes big(5000);
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = uint8_t(i % 251);
        BlockPtr b;
        Check(fs->Open(b, "data/big.bin", 0x3E), "open");
        Check(b->SetSize(big.size()), "size");
        Check(b->Write(0, big.data(), big.size()), "write");
        // The last file handle is let go before the file system is flushed, so no open file is
        // left when the pack is brought up to date.
        b.Reset();
        Check(fs->Flush(), "flush");
    }
    const Bytes pack = BlockBytes(mem.Get());
    Put("pack", "written", pack);
    Put("async_unpack", "written", pack);
    Put("async_unpack", "written_in_lz4", Compress(1, pack));

    // fs_open: flags, mode length, mode, stored bytes
    auto FsInput = [](uint8_t uFlags, const char* szMode, const Bytes& file) {
        // The mode text is stored by length, without a terminating zero. FsInput(3, "r+", text)
        // starts with the bytes 3, 2, 'r', '+' and then the file.
        Bytes b{uFlags, uint8_t(std::strlen(szMode))};
        b.insert(b.end(), szMode, szMode + std::strlen(szMode));
        return Cat(b, file);
    };
    const Bytes text = FromText("plain file contents, no magic here\n");
    Put("fs_open", "plain_disk", FsInput(0, "r", text));
    Put("fs_open", "plain_mem_rw", FsInput(3, "r+", text));
    Put("fs_open", "zlib_text", FsInput(0, "rb", Compress(0, text)));
    Put("fs_open", "lz4_text_raw", FsInput(1, "r~", Compress(1, text)));
    Put("fs_open", "zstd_text_append", FsInput(6, "a+", Compress(2, text)));
    Put("fs_open", "pack_plain", FsInput(1, "r", pack));
    Put("fs_open", "pack_in_zlib", FsInput(0, "r", Compress(0, pack)));
    Put("fs_open", "pack_in_lz4", FsInput(1, "r", Compress(1, pack)));
    Put("fs_open", "pack_in_zstd", FsInput(4, "w+", Compress(2, pack)));
}

// ---- persist streams

constexpr uint32_t kNodeID = 0x465A4E44;   // the persist target's node
constexpr uint32_t kExtrasID = 0x465A5832; // the persist target's texts, transform and rotation

// A node of the object graph written by PersistSeeds. The order of calls in Persist is the layout
// of the bytes, so it must stay in step with what the persist target reads for kNodeID. The two
// links are plain pointers to objects the caller owns, and null is a valid end.
struct SeedNode : IPersistent
{
    int32_t i = 7;
    double d = 2.5;
    bool b = true;
    StrID name;
    std::string text = "node text";
    std::vector<Point> points;
    IPersistent* left = nullptr;
    IPersistent* right = nullptr;
    ErrorText Persist(IPersistStream* s) override
    {
        // Each step returns at the first error, so a failed write is passed up through
        // PersistObject and stops the seed maker in Check instead of leaving a half-written stream
        // in the corpus.
        if (auto err = s->PersistInt32(&i))
            return err;
        if (auto err = s->PersistDouble(&d))
            return err;
        if (auto err = s->PersistBool(&b))
            return err;
        if (auto err = PersistStrID(s, name))
            return err;
        if (auto err = PersistString(s, text))
            return err;
        if (auto err = PersistPointList(s, points))
            return err;
        if (auto err = s->PersistObject(left))
            return err;
        return s->PersistObject(right);
    }
    uint32_t GetClassID() override { return kNodeID; }
};

// Holds the kinds of value that SeedNode lacks, and can chain to another object through next. The
// texts are borrowed pointers that may be null; nothing here frees them. As in SeedNode, the order
// of the calls is the stored layout.
struct SeedExtras : IPersistent
{
    char* label = nullptr;
    char* note = nullptr;
    Transform transform;
    AxisAngle16 turn;
    IPersistent* next = nullptr;
    ErrorText Persist(IPersistStream* s) override
    {
        if (auto err = PersistCString(s, label))
            return err;
        if (auto err = transform.Persist(s))
            return err;
        if (auto err = PersistAxisAngle16(turn, s))
            return err;
        if (auto err = PersistCString(s, note))
            return err;
        return s->PersistObject(next);
    }
    uint32_t GetClassID() override { return kExtrasID; }
};

// Writes the roots one after another into a single stream, so an object reachable from two roots
// is met twice by the same writer. Objects that are just linked, such as c through a.left, need
// not be listed.
Bytes PersistSeed(std::vector<IPersistent*> roots)
{
    BlockPtr b;
    CreateMemBlock(b, 256);
    PersistStreamPtr s;
    Check(OpenPersistWrite(s, b, 0x465A5A31, 3), "persist write");
    for (IPersistent*& p : roots)
        Check(s->PersistObject(p), "persist object");
    // Releasing the stream ends the writing, so the block is complete when its bytes are taken.
    s.Reset();
    return BlockBytes(b.Get());
}

void PersistSeeds()
{
    // Both nodes carry the same name, so the stream meets a repeated identifier as well as a new
    // one. Node c keeps its null links and its empty point list, which puts those cases in the
    // seed too.
    SeedNode a, c;
    a.name = StrID("alpha");
    c.name = StrID("alpha");
    a.points = {Point{1, 2, 3}, Point{-4, 5, -6}};
    a.left = &c;
    a.right = &a;   // a cycle: a reference to an object already written
    Put("persist", "nodes", PersistSeed({&a}));

    char label[] = "a transform";
    char note[] = "turned";
    // Only x gets texts. y keeps both null and is reached through x.next, so one seed holds texts
    // that are present and texts that are absent. label and note are local arrays that outlive the
    // PersistSeed call.
    SeedExtras x, y;
    x.label = label;
    x.note = note;
    x.transform.SetPosition(1.0f, -2.0f, 3.5f);
    x.transform.SetScale(2.0f);
    x.turn = AxisAngle16{0, 0, 4096, 5400};
    y.turn = AxisAngle16{1, 1, 1, -90};
    x.next = &y;
    Put("persist", "extras", PersistSeed({&x, &a}));

    // Neither side is a multiple of eight, so a row does not fill whole bytes if cells are packed
    // as bits. One cell differs from the fill value 0.
    BitGrid<1> grid(9, 5, 0);
    grid.Set(3, 2, 1);
    Put("persist", "grid", PersistSeed({&grid, &x}));
}

// ---- raster grids: the grid_persist target's first byte is its mode, the second its option

// A grid of each packing with cells that differ.
Kesh::BaseGrid* SeedGrid(int32_t nPacking, int32_t nSide)
{
    // The cells run through -11 to 11: index 0 gives -11, then -4, 3, 10 and -6. The sequence
    // repeats after 23 cells, so neighbours differ before the packing narrows them. The caller
    // owns the grid and frees it with DestroyUnheld.
    Kesh::BaseGrid* g = Kesh::CreateXMGrid(nSide, nPacking);
    if (!g)
        std::exit(1);
    for (int32_t i = 0; i < nSide * nSide; ++i)
        g->SetInt(i, (i * 7) % 23 - 11);
    return g;
}

// The grid as the one object of a stream of that version, written into the block (through an
// LZ4 page block when asked).
Bytes GridStream(Kesh::BaseGrid* g, uint32_t uVersion, bool bLZ4, bool bHeader = true)
{
    // mem is the storage that is finally read; target is either mem itself or an LZ4 block laid
    // over it. Writing goes to target in both cases, so the rest of the function need not know
    // which one it has.
    BlockPtr mem;
    CreateMemBlock(mem, 256);
    BlockPtr target = mem;
    if (bLZ4)
        Check(CreateLZ4Block(target, mem), "lz4 block");
    {
        // The stream lives in its own scope so that it is gone before target is flushed. Without a
        // header uVersion is unused and the object is the first thing in the block. With one, the
        // magic is the class id of the grid's packing.
        PersistStreamPtr s;
        if (bHeader)
            Check(OpenPersistWrite(s, target, Kesh::aXMGridClassIDs[g->m_packing], uVersion), "grid stream");
        else
            s = new CStreamPSWrite(target);
        IPersistent* p = g;
        Check(s->PersistObject(p), "grid");
    }
    Check(target->Flush(), "flush");
    target.Reset();
    return BlockBytes(mem.Get());
}

// Puts the harness's mode and option bytes ahead of the data. The file is found at offset 2
// whatever the mode.
Bytes Prefixed(uint8_t uMode, uint8_t uOption, const Bytes& b)
{
    Bytes out{uMode, uOption};
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

void GridSeeds()
{
    const char* const aNames[] = {"bits", "int8", "int16", "float"};
    // p is the packing number and also the index into aNames and aBitsOption, so the three must
    // keep the same order.
    for (int32_t p = 0; p < 4; ++p)
    {
        Kesh::BaseGrid* g = SeedGrid(p, 5);
        const std::string n = aNames[p];
        for (uint32_t v = 0; v < 3; ++v)
        {
            // The stream's header and the grid body without the object's class id, read with any
            // magic (option: the packing) or the packing's class id (option + 4).
            const Bytes b = GridStream(g, v, false);
            // With a header, bytes 0 to 11 are the header, 12 to 15 the object's class id, and the
            // grid's own data starts at 16. Joining the two outer pieces leaves out just the class
            // id.
            const Bytes body = Cat(Bytes(b.begin(), b.begin() + 12), Bytes(b.begin() + 16, b.end()));
            // The option holds the packing in its low two bits and adds 4 for version 2: packing 1
            // gives option 1 for versions 0 and 1, and 5 for version 2.
            Put("grid_persist", ("body_v" + std::to_string(v) + "_" + n).c_str(),
                Prefixed(0, uint8_t(p | (v == 2 ? 4 : 0)), body));
            Put("grid_persist", ("load_v" + std::to_string(v) + "_" + n).c_str(), Prefixed(1, 0, b));
        }
        // No header: the object alone, read with the magic of no packing (negative bits); a body
        // without anything before it.
        Bytes bare = GridStream(g, 0, false, false);
        Put("grid_persist", ("load_headerless_" + n).c_str(), Prefixed(2, 6, bare));
        // Without a header the class id is at offset 0, so the body starts at 4 here, not at 16.
        Put("grid_persist", ("body_bare_" + n).c_str(), Prefixed(0, uint8_t(p | 8), Bytes(bare.begin() + 4, bare.end())));
        // The other byte order (the header's words, the class id and the side swapped, the cells
        // as stored), known by the expected magic: a file read by its bits, and a body.
        Bytes sw = GridStream(g, 2, false);
        // Reverses the five words at offsets 0 to 16, turning bytes 1 2 3 4 into 4 3 2 1. The
        // comma joins both swaps into the loop's one statement. Everything from offset 20 on is
        // left alone.
        for (size_t w : {0, 4, 8, 12, 16})
            std::swap(sw[w], sw[w + 3]), std::swap(sw[w + 1], sw[w + 2]);
        const uint8_t aBitsOption[] = {1, 2, 3, 4};  // the harness's bits 1, 8, 16, 32
        Put("grid_persist", ("file_swapped_" + n).c_str(), Prefixed(4, aBitsOption[p], sw));
        Put("grid_persist", ("body_swapped_" + n).c_str(),
            Prefixed(0, uint8_t(p | 4), Cat(Bytes(sw.begin(), sw.begin() + 12), Bytes(sw.begin() + 16, sw.end()))));
        // Page-compressed, as SaveGrid writes by default; as base64 text; in a file by bits.
        const Bytes lz4 = GridStream(g, 2, true);
        Put("grid_persist", ("load_lz4_" + n).c_str(), Prefixed(1, 0, lz4));
        // Data with negative bits: the magic of no packing, so the stream reads as one without
        // a header.
        Put("grid_persist", ("load_nobits_" + n).c_str(), Prefixed(2, 6, GridStream(g, 2, false)));
        Put("grid_persist", ("file_" + n).c_str(), Prefixed(4, aBitsOption[p], lz4));
        BlockPtr text;
        CreateMemBlock(text, 256);
        // The compressed bytes are copied into a block of their own because the encoding replaces
        // the block's contents with text. lz4 is still needed in binary form for the other seeds.
        text->SetSize(lz4.size());
        text->Write(0, lz4.data(), lz4.size());
        Check(Kesh::EncodeBlockBase64(text), "base64");
        Put("grid_persist", ("load_base64_" + n).c_str(), Prefixed(3, 0, BlockBytes(text.Get())));
        // All streams of this pass borrow the same grid, so it is freed after the last of them has
        // been written.
        Kesh::BaseGrid::DestroyUnheld(g);
    }
    // A larger grid, whose LZ4 text breaks its lines.
    Kesh::BaseGrid* big = SeedGrid(Tamb::Int16, 40);
    Put("grid_persist", "load_lz4_big", Prefixed(1, 0, GridStream(big, 2, true)));
    Kesh::BaseGrid::DestroyUnheld(big);
}

// ---- XML, INI, random state, minidump, chunks

std::string WriteXml(void (*fill)(IXmlWriter*))
{
    // fill is a plain function pointer, so the lambdas passed in cannot capture anything. The
    // writer sits on the stream and the stream on the block; they are released in that order, top
    // first, before the block is read.
    BlockPtr b;
    CreateMemBlock(b, 256);
    WriteStreamPtr s;
    Check(CreateWriteBlockStream(s, b), "stream");
    XmlWriterPtr w = CreateXmlWriter(s);
    fill(w.Get());
    w.Reset();
    s.Reset();
    Bytes bytes = BlockBytes(b.Get());
    return std::string(bytes.begin(), bytes.end());
}

void XmlSeeds()
{
    // The first byte goes to the harness and is not part of the XML. It is 2 for "stopped" and 0
    // for the other seeds here.
    auto Put1 = [](const char* name, uint8_t stop, const std::string& text) {
        Put("xml", name, Cat({stop}, FromText(text)));
    };
    Put1("written", 0, WriteXml([](IXmlWriter* w) {
             w->WriteHeader();
             w->StartElement("scenario");
             // The value contains '<', '>', '&' and double quotes, so the writer has to escape it
             // to keep the attribute well formed.
             w->WriteAttribute("name", "First <Landing> & \"more\"");
             w->WriteAttribute("version", 3);
             w->WriteAttribute("scale", 1.5f);
             w->StartElement("units");
             for (int i = 0; i < 3; ++i)
             {
                 w->StartElement("unit");
                 w->WriteAttribute("id", i);
                 w->WriteAttribute("kind", i ? "tank" : "scout");
                 w->WriteElement("hp", 100 - i);
                 w->WriteElement("label", "text with 'quotes' and <tags>");
                 w->EndElement();
             }
             w->EndElement();
             w->StartElement("notes");
             w->WriteText("Free text\nacross lines\t& tabs");
             w->EndElement();
             w->EndElement();
             w->WriteFooter();
         }));
    Put1("stopped", 2, WriteXml([](IXmlWriter* w) {
             w->WriteHeader();
             w->StartElement("a");
             w->StartElement("b");
             w->StartElement("c");
             w->WriteAttribute("x", -7);
             w->EndElement();
             w->EndElement();
             w->EndElement();
         }));
    // the reader's other inputs: entities, CDATA, namespaces, comments, encodings, deep nesting
    Put1("entities", 0,
         "<?xml version=\"1.0\"?>\n<!DOCTYPE d [<!ENTITY e \"entity text\"><!ATTLIST d a CDATA \"def\">]>\n"
         "<d b=\"&e;&#65;&#x42;&lt;&amp;\">&e; <![CDATA[raw <not> &parsed;]]><!-- comment --><?pi data?></d>");
    Put1("namespaces", 0,
         "<root xmlns=\"urn:a\" xmlns:k=\"urn:kesh\"><k:item k:id=\"1\" plain=\"2\"/><item/></root>");
    // The byte 0xE9 is e with an acute accent in ISO-8859-1, but is not valid UTF-8 in these
    // places. The text can be read properly only by honouring the declared encoding.
    Put1("latin1", 0, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t v=\"\xe9t\xe9\">caf\xe9</t>");
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end. The 10 bytes are a little-endian byte order mark and the four characters <a/> at two
    // bytes each.
    Put1("utf16", 0, std::string("\xff\xfe<\0a\0/\0>\0", 10));
    // Sixty elements nested in one another. The second loop counts down because the innermost,
    // n59, must be closed first and n0 last.
    std::string deep;
    for (int i = 0; i < 60; ++i)
        deep += "<n" + std::to_string(i) + " d=\"" + std::to_string(i) + "\">";
    for (int i = 59; i >= 0; --i)
        deep += "</n" + std::to_string(i) + ">";
    Put1("deep", 0, deep);
    // Values at or past the limits of number parsing: the lowest 32-bit integer, an integer too
    // large for 32 bits, a float above the largest finite one, negative zero, a NaN word, a number
    // with spaces around it and an empty text.
    Put1("numbers", 0, "<v i=\"-2147483648\" j=\"99999999999\" f=\"1e39\" g=\"-0.0\" h=\"nan\" k=\" 12 \" e=\"\"/>");
}

void IniSeeds()
{
    IniPtr ini = CreateIni();
    // The value has a colon, quotes and a semicolon, characters that could be taken for INI syntax
    // when the file is read back. The writer must store them so that they stay part of the value.
    ini->SetString("game", "title", "Kesh: \"first\" ; not a comment");
    ini->SetInt("game", "players", 8);
    const float f[3] = {1.5f, -2.0f, 1e-3f};
    ini->SetFloats("camera", "position", f, 3);
    ini->SetString("camera", "color", "#FF8040");
    ini->SetString("empty", "key", "");
    BlockPtr b;
    CreateMemBlock(b, 256);
    if (!ini->Save(b))
        Check("save failed", "ini");
    Put("ini", "written", BlockBytes(b.Get()));
    // Written by hand to hold what the engine's writer would not be expected to produce: mixed
    // line endings, a section without its closing bracket, a line with no '=' and a line with an
    // empty key.
    Put("ini", "hand", FromText("; comment\n[a]\nk = v\n\n[b]\r\nx=1,2,3\r\n[c\nbroken\n=novalue\n"));
}

// Records what a persist stream would write, for the random state.
struct ByteWriter
{
    // The state collected so far, each value appended as its raw bytes in the machine's byte
    // order. Write returns null, the success value, so the generator's save code runs to its end.
    Bytes out;
    template <class T>
    ErrorText Write(T* v)
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(v);
        out.insert(out.end(), p, p + sizeof(T));
        return nullptr;
    }
    ErrorText PersistInt32(int32_t* v) { return Write(v); }
    ErrorText PersistUInt32(uint32_t* v) { return Write(v); }
};

void RandomSeeds()
{
    RandomGenMercenneTwister g(12345);
    // 700 draws exceed the 624 words of an MT19937 state, so a generator of that size has refilled
    // its table once and stands partway through it. The second seed covers a generator that has
    // not drawn yet.
    for (int i = 0; i < 700; ++i)
        g.Next();
    ByteWriter w;
    g.PersistState(&w);
    Put("random_state", "after_draws", w.out);
    RandomGenMercenneTwister fresh(1);
    ByteWriter w2;
    fresh.PersistState(&w2);
    Put("random_state", "fresh", w2.out);
}

void MiniDumpSeeds()
{
    Plat::FaultRecord r;
    r.uCode = Plat::kFaultAccessViolation;
    r.nSignal = 11;
    // The address of this function serves as the fault address and as rip below, so the dump
    // refers to real code in the running program.
    r.uAddress = reinterpret_cast<uint64_t>(&MiniDumpSeeds);
    r.uNumParams = 2;
    r.aParams[0] = 1;
    r.aParams[1] = 0x10;
    // a small readable stand-in for the faulting thread's stack
    static uint8_t stack[512];
    for (size_t i = 0; i < sizeof stack; ++i)
        stack[i] = uint8_t(i);
    // rsp is the lowest address of the array and the stack range covers exactly its 512 bytes. The
    // dump writer can then copy the range as it would a real stack. The array is static, so it
    // stays valid memory throughout.
    r.regs.rsp = reinterpret_cast<uint64_t>(stack);
    r.regs.rip = r.uAddress;
    r.uStackLow = r.regs.rsp;
    r.uStackHigh = r.regs.rsp + sizeof stack;
    // The dump writer takes a path, not a block, so the seed goes through a temporary file that is
    // read back and then removed.
    const std::string path = "/tmp/kesh_seed_minidump.dmp";
    if (!Plat::WriteMiniDump(path.c_str(), r, "seed comment", 42))
        Check("write failed", "minidump");
    FILE* f = std::fopen(path.c_str(), "rb");
    Bytes b;
    // An int, not a byte, so that EOF stays distinct from a data byte of 0xFF, which a dump may
    // well contain.
    int c;
    while ((c = std::fgetc(f)) != EOF)
        b.push_back(uint8_t(c));
    std::fclose(f);
    std::remove(path.c_str());
    Put("minidump", "written", b);
}

// Callback for lua_dump, which may deliver the chunk in several pieces, so each is appended to the
// vector behind ud. Returning 0 lets the dump go on; another value would stop it.
int Writer(lua_State*, const void* p, size_t sz, void* ud)
{
    auto* out = static_cast<Bytes*>(ud);
    out->insert(out->end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + sz);
    return 0;
}

void ChunkSeeds()
{
    const char* src = "local t = {} for i = 1, 10 do t[i] = i * i end\n"
                      "local function f(a, ...) return select('#', ...) + a end\n"
                      "return t[3], f(1, 2, 3), 'text', 1.5, 0x7fffffffffffffff";
    // No libraries are opened: the source is compiled and dumped but not run, so it does not
    // matter that select is undefined in this state.
    lua_State* L = lua_newstate(lua_aux_alloc, nullptr);
    for (int strip = 0; strip < 2; ++strip)
    {
        luaL_loadstring(L, src);
        Bytes chunk;
        lua_dump(L, Writer, &chunk, strip);
        // lua_dump leaves the function on the stack, so it is popped here and the second pass
        // starts with the stack level.
        lua_pop(L, 1);
        // load_file: mode byte, then the file
        Put("load_file", strip ? "binary_stripped" : "binary", Cat({2}, chunk));
        // The first pass stores the source as text behind a UTF-8 byte order mark and a '#' line;
        // the second stores the stripped binary chunk behind a '#!' line. Both are prefixes that
        // Lua's own file loader skips.
        Put("load_file", strip ? "shebang_binary" : "bom_text", strip ? Cat(Cat({0}, FromText("#!/usr/bin/kesh\n")), chunk)
                                                                      : Cat({1}, FromText("\xEF\xBB\xBF# first line\n" + std::string(src))));
    }
    lua_close(L);
    Put("compile", "chunk", Cat({0}, FromText(src)));
    Put("compile", "stressed", Cat({0x1F}, FromText("local a <const> = 1 goto x ::x:: while a do a = nil end repeat local b until b == nil\n"
                                                    "return {1, 2, [3] = 4, x = function(...) return ... end}")));
}

void TextSeeds()
{
    Put("text", "mixed", Cat(FromText("*.lua"), Cat({0}, FromText("Grüße, 世界 😀 \\u00e9\\u20AC"))));
    Put("text", "mask", Cat(FromText("data/*/m?.xml"), Cat({0}, FromText("data/maps/m1.xml"))));
    Put("sysinfo", "kernel", FromText("6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC"));
    // io_read: format count, format picks, then the file
    Put("io_read", "numbers", Cat({3, 0, 1, 3}, FromText("12 0x1F -3.5e2 nan inf\n0x1p4 .5 5. 1e\nline two\n")));
    Put("io_read", "lines", Cat({5, 1, 2, 4, 5, 7, 6}, FromText("one\ntwo\r\n\nlast without newline")));
    // str_pattern: mode, subject, 0xFF, pattern, 0xFF, replacement
    auto Pat = [](uint8_t mode, const char* s, const char* p, const char* r) {
        // 0xFF works as the separator because it does not occur in ASCII or valid UTF-8 text. The
        // "anchors" seed becomes 3, aaa, 0xFF, ^a-$, 0xFF, %%.
        Bytes b{mode};
        b = Cat(b, FromText(s));
        b.push_back(0xFF);
        b = Cat(b, FromText(p));
        b.push_back(0xFF);
        return Cat(b, FromText(r));
    };
    Put("str_pattern", "captures", Pat(0, "key = value; other=1", "(%w+)%s*=%s*(%w+)", "%2=%1"));
    Put("str_pattern", "classes", Pat(1, "  Hello, World 123!\n", "^%s*(%a+)[,%.]%s*%f[%w](.-)%d+%p$", "%0"));
    Put("str_pattern", "balance", Pat(2, "f(a(b)c) [x] {y}", "%b()", "<%0>"));
    Put("str_pattern", "anchors", Pat(3, "aaa", "^a-$", "%%"));
}

} // namespace

// A compressed block of the script data services: a 4-byte header (bit 31: LZ4; bits 0-29:
// the size) and an LZ4 block or a zstd frame.
Bytes DataBlock(const Bytes& data, bool bLZ4)
{
    // Room for data that does not shrink: both codecs can expand their input slightly, and the
    // extra 1/128 plus 1024 bytes exceeds their worst case. For 504 bytes the buffer is 4 + 504 +
    // 3 + 1024 = 1535.
    Bytes out(4 + data.size() + data.size() / 128 + 1024);
    // 504 bytes give the header 0x800001F8 for LZ4 and 0x000001F8 for zstd. The size is that of
    // the plain data, which a reader needs to allocate its output.
    const uint32_t uHeader = bLZ4 ? (uint32_t(data.size()) & 0x3FFFFFFF) | 0x80000000u : uint32_t(data.size());
    std::memcpy(out.data(), &uHeader, 4);
    size_t n = 0;
    if (bLZ4)
        n = size_t(LZ4_compress_default(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(out.data() + 4),
                                        int(data.size()), int(out.size() - 4)));
    else
        n = ZSTD_compress(out.data() + 4, out.size() - 4, data.data(), data.size(), 1);
    // Cuts the buffer down to the header and the n bytes the codec produced, so no unused space
    // ends up in the seed.
    out.resize(4 + n);
    return out;
}

// Serialized streams (the format is fixed, so the bytes are written out here), script-code
// texts and compressed blocks of both codecs.
void DataServiceSeeds()
{
    // 1, "ab", {10, 20, x = 1}, point(1, 2), point(1, 2, 40000), box, pstr, an object, tag 5
    const Bytes stream = {16, 62, 'a', 'b', 30, 10, 138, 10, 148, 31, 61, 'x', 16, 32, 40, 1, 128, 2, 128,
                          43, 1, 0, 0, 128, 2, 0, 0, 128, 64, 156, 0, 128, 45, 40, 1, 128, 2, 128, 40, 5, 128, 6, 128,
                          50, 2, 'h', 'i', 90, 1, 128, 5, 63, 'V', 'e', 'c', 30, 10, 131, 10, 132, 31, 32,
                          44, 0x18, 0x60, 0xA0, 0xFF, 0xFF, 4, 0, 0, 0, 128, 19, 1, 2, 3, 4, 5, 6, 7, 8};
    Put("serializer", "values", Cat({0}, stream));
    Put("serializer", "indexed", {1, 101, 102, 103, 110, 254, 30, 101, 102, 31, 101, 16, 32});
    // The 30 in the first part is the length of the run of q's that follows, so the two numbers
    // must change together. The round brackets matter: Bytes(30, 'q') is 30 copies, while braces
    // would make two bytes.
    Put("serializer", "strings", Cat({0, 21, 30}, Cat(Bytes(30, 'q'), {22, 0, 1})));
    Put("luacode", "values", FromText("1, 'a', {2, x = {y = \"z\\n\"}, [5] = point(1, 2)}, box(5, 6, 1, 2), RGBA(1, 2, 3, 4), InvalidPos()"));
    // Mixes both line endings and has an empty line. In the last text \065 is Lua's decimal escape
    // for A, while \q is an escape that Lua itself does not accept.
    Put("luacode", "lines", FromText("1,2\n3\r\n{a = true, b = false, c = nil}\n\n'esc\\065\\q'"));
    Put("luacode", "nested", FromText("{{{{1}}}, [\"key\"] = RGB(0, 0, 255), _k1 = -+7}"));
    Put("block_decoder", "lz4", DataBlock(stream, true));
    Put("block_decoder", "zstd", DataBlock(stream, false));
    // A long run of one character becomes an LZ4 match that overlaps its own output and needs
    // extra length bytes, a path the short stream above hardly uses.
    Put("block_decoder", "text", DataBlock(FromText(std::string(500, 'a') + "tail"), true));
}

// ---- the compressed-string form: 4-byte header (bit 31: LZ4, else zstd; the length below)

void CompressedFormSeeds()
{
    // The text is 50 bytes long and repeats itself, so it compresses. Its header bytes are 32 00
    // 00 80 in hex for LZ4 and 32 00 00 00 for zstd.
    const Bytes text = FromText("compressed form, compressed form, compressed form\n");
    for (int nCodec = 0; nCodec < 2; ++nCodec)
    {
        Bytes out(4 + text.size() * 2 + 600);
        size_t n = 0;
        if (nCodec == 0)
            n = size_t(LZ4_compress_default(reinterpret_cast<const char*>(text.data()), reinterpret_cast<char*>(&out[4]),
                                            int(text.size()), int(out.size() - 4)));
        else
            n = ZSTD_compress(&out[4], out.size() - 4, text.data(), text.size(), 1);
        const uint32_t uHeader = uint32_t(text.size()) | (nCodec == 0 ? 0x80000000u : 0u);
        // Stores the header low byte first whatever the machine's byte order, unlike DataBlock,
        // which copies the word as it lies in memory.
        for (int i = 0; i < 4; ++i)
            out[size_t(i)] = uint8_t(uHeader >> (8 * i));
        out.resize(4 + n);
        Put("async_decompress", nCodec == 0 ? "lz4" : "zstd", out);
    }
}

// ---- particle definitions

// A definition of two emitters (the second in the first's render group), dynamic parameters and
// outlines, as a 'prtc' file; the particle targets' inputs lead with 52 bytes of dynamic values
// and the frame time.
void ParticleSeeds()
{
    using namespace Vell;
    // The definition takes the parameters and emitters handed to it, so this function deletes d
    // and nothing else. d must live until the stream has been written.
    auto* d = new ParticleSystemDef;
    d->m_nSimulFps = 30;
    d->m_nSpeedUp = 1000;
    // The step time is one over m_nSimulFps, and the emitters get the same 30 through
    // SetSimulationRate. The three values have to agree.
    d->m_fStepTime = 1.0f / 30.0f;
    d->m_nPresimTime = 500;
    d->m_uFlags |= pdfVanish;
    // The slot numbers 2 and 4 are the ones the emitters name in m_nIndex below: both take their
    // minimum size from slot 2, and the second takes its position from slot 4.
    d->SetDynamicParam(2, new Particles::DynamicParamNumber(StrID("size"), 300));
    d->SetDynamicParam(4, new Particles::DynamicParamPoint(StrID("at"), 100, 0, 50));
    for (int i = 0; i < 2; ++i)
    {
        auto* e = new Particles::PlainEmitter;
        // Bit 0 for the first emitter and bit 1 for the second, so their bins do not overlap.
        e->m_uBins = 1u << i;
        e->m_nMaxLiveCount.m_nValue = 40;
        e->m_fPartsPerSec.m_fValue = 25.0f;
        e->m_fPartsPerMeter.m_fValue = float(i);
        e->m_nLifetimeMin.m_nValue = 400;
        e->m_nLifetimeMax.m_nValue = 1500;
        e->m_nFadeTo = 20000;
        e->m_SizeMin.m_nIndex = 2;
        e->m_SizeMax.m_fValue = 1.5f;
        e->m_vPosition.m_nIndex = i ? 4 : -1;
        e->m_TimePeriod.m_nValue = i ? 3000 : 0;
        e->m_Settings.m_Texture = StrID("smoke");
        e->m_Settings.m_anFrames[0] = e->m_Settings.m_anFrames[1] = 2;
        e->m_Settings.m_uRenderFlags = i ? uint32_t(Particles::erfWorldSpace) : 0u;
        e->m_Settings.m_aOutlineStarts = {0};
        // Four x, y pairs, the corners of a unit square taken in turn. The single start index 0
        // makes them one outline.
        e->m_Settings.m_aOutlinePoints = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
        e->SetSimulationRate(30);
        d->AddBehavior(e);
        e->Prepare();
    }
    // Grouping is done once both emitters are in the definition with their settings filled in, and
    // before the definition is written.
    d->AssignGroups();
    BlockPtr mem;
    PersistStreamPtr w;
    Check(CreateMemBlock(mem, 4096), "particle block");
    Check(OpenPersistWrite(w, mem, uParticleFileMagic, uParticleFileVersion), "particle stream");
    // Each entry in the file is a name followed by a definition. The same definition goes in under
    // both names.
    for (const char* szName : {"smoke", "smoke2"})
    {
        std::string sName = szName;
        Check(PersistString(w.Get(), sName), "particle name");
        IPersistent* p = d;
        Check(w->PersistObject(p), "particle definition");
    }
    w = nullptr;
    const Bytes file = BlockBytes(mem.Get());
    // 13 words of four bytes, with the low byte first: offset 4 is word 1, offset 8 word 2 and
    // offset 48 the last word. The values are below 256, so setting the low byte is enough.
    Bytes words(52, 0);
    words[4] = 5;   // the dynamic values: word 1 .. 4
    words[8] = 200; // size 200 in word 2
    words[48] = 33; // frame time
    Put("particle_file", "two_emitters", Cat(words, file));
    // A file without its header, and one cut in its second definition.
    Put("particle_file", "headerless", Cat(words, Bytes(file.begin() + 12, file.end())));
    Put("particle_file", "cut", Cat(words, Bytes(file.begin(), file.begin() + long(file.size() - 40))));
    delete d;
    // The definition target's inputs are the bytes its harness decodes.
    for (uint32_t k = 0; k < 4; ++k)
    {
        // Mixed bytes computed from the index, not drawn at random, so a rerun gives the same
        // seeds. The step of 977 is larger than the 400 bytes, so the four seeds mix separate
        // ranges of numbers.
        Bytes b(400);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = uint8_t(RandMix(uint32_t(i) + 977u * k) >> 8);
        Put("particle_defs", ("mixed" + std::to_string(k)).c_str(), b);
    }
}

// One definition holding an emitter and every other registered class with its defaults.
void ParticleClassSeeds()
{
    using namespace Vell;
    auto* d = new ParticleSystemDef;
    d->m_nSimulFps = 30;
    d->m_nSpeedUp = 1000;
    d->m_fStepTime = 1.0f / 30.0f;
    auto* e = new Particles::PlainEmitter;
    e->m_uBins = 1;
    e->m_nMaxLiveCount.m_nValue = 40;
    e->m_fPartsPerSec.m_fValue = 25.0f;
    e->m_nLifetimeMin.m_nValue = 400;
    e->m_nLifetimeMax.m_nValue = 1500;
    e->m_nFadeTo = 20000;
    e->m_Settings.m_anFrames[0] = e->m_Settings.m_anFrames[1] = 2;
    d->AddBehavior(e);
    // Goes through the class registry by index, so a newly registered class enters the seed
    // without a change here. The plain emitter was added by hand above with usable values, which
    // is why its class is skipped. The rest share its bin, bit 0.
    for (int32_t i = 0; i < Particles::GetParticleClassCount(); ++i)
    {
        const std::string sName = Particles::GetParticleClassName(i);
        if (sName == "ParticleEmitter")
            continue;
        Particles::Behavior* b = Particles::CreateParticleBehavior(sName.c_str());
        if (!b)
            Check("not created", "particle class");
        b->m_uBins = 1;
        d->AddBehavior(b);
    }
    // Preparation waits until the definition holds all its behaviors. Each gets its rate and step
    // time before Prepare, so whatever Prepare derives from them uses the final values.
    for (Particles::Behavior* b : d->m_aBehaviors)
    {
        b->SetSimulationRate(30);
        b->SetStepTime(d->m_fStepTime);
        b->Prepare();
    }
    d->AssignGroups();
    BlockPtr mem;
    PersistStreamPtr w;
    Check(CreateMemBlock(mem, 16384), "particle block");
    Check(OpenPersistWrite(w, mem, uParticleFileMagic, uParticleFileVersion), "particle stream");
    std::string sName = "classes";
    Check(PersistString(w.Get(), sName), "particle name");
    IPersistent* p = d;
    Check(w->PersistObject(p), "particle definition");
    w = nullptr;
    Bytes words(52, 0);
    words[4] = 7;
    words[48] = 40;
    Put("particle_file", "every_class", Cat(words, BlockBytes(mem.Get())));
    delete d;
}

// ---- fonts: the structures the font check walks (composite glyphs, kerning and pair
// adjustments by glyphs and by classes, every character map format the rasterizer reads, a
// glyph with a box but no outline, CFF outlines plain and CID-keyed)

void FontSeeds()
{
    using font_test::Outlines;
    Put("font_file", "composite_kern_gpos", font_test::Write(font_test::SampleFont()));
    for (int nFormat : {0, 6, 12})
        Put("font_file", ("cmap_format" + std::to_string(nFormat)).c_str(),
            font_test::Write(font_test::SampleFont(Outlines::TrueType, nFormat)));
    // Starts from the sample font and replaces glyph 1 with an empty one that is marked as having
    // just a box. aBox[1] is not set, so it keeps the value of a fresh Glyph.
    font_test::Font box = font_test::SampleFont();
    box.glyphs[1] = font_test::Glyph{};
    box.glyphs[1].bBoxOnly = true;
    box.glyphs[1].aBox[0] = 100, box.glyphs[1].aBox[2] = 500, box.glyphs[1].aBox[3] = 700;
    Put("font_file", "font_A_no_contours", font_test::Write(box));
    Put("font_file", "cff_outlines", font_test::Write(font_test::SampleFont(Outlines::Cff)));
    Put("font_file", "cff_cid", font_test::Write(font_test::SampleFont(Outlines::CffCid, 12)));
}

// Needs exactly one argument and returns 2 without it. The seed functions build their own data and
// do not depend on one another, so their order is free once g_sRoot is set. A failure in one exits
// at once and leaves the seeds written before it in place.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <fuzz folder>\n", argv[0]);
        return 2;
    }
    g_sRoot = argv[1];
    Base64Seeds();
    CryptoSeeds();
    PackAndFileSeeds();
    PersistSeeds();
    XmlSeeds();
    IniSeeds();
    RandomSeeds();
    MiniDumpSeeds();
    ChunkSeeds();
    TextSeeds();
    DataServiceSeeds();
    CompressedFormSeeds();
    GridSeeds();
    ParticleSeeds();
    ParticleClassSeeds();
    FontSeeds();
    return 0;
}
