// Persist streams: the engine's binary serialisation. One Persist(stream) function per class both
// writes and reads, calling the same typed operations in the same order. Object graphs keep
// shared and cyclic references through back-references; a process-wide factory turns a stored
// class id back into a new object. Every stored value is little-endian; a reader that meets the
// other byte order by its magic swaps every 2-, 4- and 8-byte value.
#pragma once

#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "Tamb/base/tbStrID.h"
#include "Tamb/fs/fsBlockStream.h"
#include "Tamb/fs/fsPersistent.h"

namespace Tamb {

// Reserved ids: a null reference and a back-reference.
inline constexpr uint32_t uPersistNullID = 0x696E7661;    // 'inva'
inline constexpr uint32_t uPersistEscapeID = 0x65736361;  // 'esca'

class IPersistStream : public RefCounted
{
public:
    uint32_t flags = 0;
    uint32_t version = 0;

    // Reading sets the pointer to null first; objects come back as plain pointers that the
    // format's users own.
    virtual ErrorText PersistObject(IPersistent*& rpObject) = 0;
    virtual ErrorText PersistFloat(float* p) = 0;
    virtual ErrorText PersistDouble(double* p) = 0;
    virtual ErrorText PersistInt32(int32_t* p) = 0;
    virtual ErrorText PersistInt16(int16_t* p) = 0;
    virtual ErrorText PersistInt8(int8_t* p) = 0;
    virtual ErrorText PersistInt64(int64_t* p) = 0;
    virtual ErrorText PersistUInt32(uint32_t* p) = 0;
    virtual ErrorText PersistUInt16(uint16_t* p) = 0;
    virtual ErrorText PersistUInt8(uint8_t* p) = 0;
    virtual ErrorText PersistBool(bool* p) = 0;
    virtual ErrorText PersistBytes(void* p, uint32_t uLen) = 0;
    virtual ErrorText PersistRaw(void* p, uint32_t uLen) = 0;
    // Pointer table for values many objects share (interned texts).
    virtual uint32_t FindObjectIndex(const void* p) = 0;
    // A hint that FindObjectIndex(p) follows soon: a writer with many entries starts bringing
    // p's into the cache. Changes nothing that can be seen.
    virtual void PrefetchObjectIndex(const void* /*p*/) {}
    virtual const void* GetObject(uint32_t uIndex) = 0;
    virtual uint32_t AddObject(const void* p) = 0;
    virtual void SetObject(uint32_t uIndex, const void* p) = 0;
    // What a pointer-table entry stands for (0 = interned text, the default; other values are
    // the owners'), so that a reader takes an index only as the kind it was stored as.
    virtual uint8_t GetObjectKind(uint32_t /*uIndex*/) { return 0; }
    virtual void SetObjectKind(uint32_t /*uIndex*/, uint8_t /*uKind*/) {}
    virtual int IsWriting() = 0;
    // Reading: fails with "Persist Error" when fewer than uBytes remain, so that a count read
    // from the stream can be checked before it drives an allocation. Writing: always null.
    virtual ErrorText CheckReadable(uint64_t uBytes) = 0;
};

using PersistStreamPtr = RefPtr<IPersistStream>;

// The writer's tables: address -> the index it was entered with. Open addressing over one array,
// so a save of many objects makes no node per entry and a lookup touches one or two cache lines.
class AddressIndex
{
public:
    static constexpr uint32_t uNone = 0xFFFFFFFFu;

    // uNone when absent.
    uint32_t Find(const void* p) const;
    // Enters p with uIndex unless it is there already (its first index stays).
    void Insert(const void* p, uint32_t uIndex);
    // Distinct addresses entered.
    uint32_t Size() const { return m_uCount + (m_bNull ? 1 : 0); }
    // Starts loading the entry where a lookup of p begins.
    void Prefetch(const void* p) const
    {
        if (!m_Entries.empty())
            __builtin_prefetch(&m_Entries[Home(reinterpret_cast<uintptr_t>(p))]);
    }

private:
    struct Entry
    {
        uintptr_t uKey; // 0: free (the null address is kept aside)
        uint32_t uIndex;
    };
    size_t Home(uintptr_t uKey) const { return size_t((uKey * 0x9E3779B97F4A7C15ull) >> m_uShift); }
    void Grow();

    std::vector<Entry> m_Entries;
    uint32_t m_uShift = 64;
    uint32_t m_uCount = 0;
    bool m_bNull = false;
    uint32_t m_uNullIndex = 0;
};

class CStreamPSWrite : public IPersistStream
{
public:
    explicit CStreamPSWrite(BlockPtr block);

    ErrorText PersistObject(IPersistent*& rpObject) override;
    ErrorText PersistFloat(float* p) override { return m_Stream->Write(p, 4); }
    ErrorText PersistDouble(double* p) override { return m_Stream->Write(p, 8); }
    ErrorText PersistInt32(int32_t* p) override { return m_Stream->Write(p, 4); }
    ErrorText PersistInt16(int16_t* p) override { return m_Stream->Write(p, 2); }
    ErrorText PersistInt8(int8_t* p) override { return m_Stream->Write(p, 1); }
    ErrorText PersistInt64(int64_t* p) override { return m_Stream->Write(p, 8); }
    ErrorText PersistUInt32(uint32_t* p) override { return m_Stream->Write(p, 4); }
    ErrorText PersistUInt16(uint16_t* p) override { return m_Stream->Write(p, 2); }
    ErrorText PersistUInt8(uint8_t* p) override { return m_Stream->Write(p, 1); }
    ErrorText PersistBool(bool* p) override;
    ErrorText PersistBytes(void* p, uint32_t uLen) override { return PersistRaw(p, uLen); }
    ErrorText PersistRaw(void* p, uint32_t uLen) override { return m_Stream->Write(p, uLen); }
    uint32_t FindObjectIndex(const void* p) override;
    void PrefetchObjectIndex(const void* p) override { m_Pointers.Prefetch(p); }
    const void* GetObject(uint32_t) override { return nullptr; }
    uint32_t AddObject(const void* p) override;
    void SetObject(uint32_t, const void*) override {}
    int IsWriting() override { return 1; }
    ErrorText CheckReadable(uint64_t) override { return nullptr; }

private:
    RefPtr<CWriteBlockStream> m_Stream;
    AddressIndex m_Objects;
    AddressIndex m_Pointers;
};

class CStreamPSRead : public IPersistStream
{
public:
    explicit CStreamPSRead(BlockPtr block);
    ~CStreamPSRead() override;

    ErrorText PersistObject(IPersistent*& rpObject) override;
    ErrorText PersistFloat(float* p) override { return m_Stream->Read(p, 4); }
    ErrorText PersistDouble(double* p) override { return m_Stream->Read(p, 8); }
    ErrorText PersistInt32(int32_t* p) override { return m_Stream->Read(p, 4); }
    ErrorText PersistInt16(int16_t* p) override { return m_Stream->Read(p, 2); }
    ErrorText PersistInt8(int8_t* p) override { return m_Stream->Read(p, 1); }
    ErrorText PersistInt64(int64_t* p) override { return m_Stream->Read(p, 8); }
    ErrorText PersistUInt32(uint32_t* p) override { return m_Stream->Read(p, 4); }
    ErrorText PersistUInt16(uint16_t* p) override { return m_Stream->Read(p, 2); }
    ErrorText PersistUInt8(uint8_t* p) override { return m_Stream->Read(p, 1); }
    ErrorText PersistBool(bool* p) override;
    ErrorText PersistBytes(void* p, uint32_t uLen) override { return PersistRaw(p, uLen); }
    ErrorText PersistRaw(void* p, uint32_t uLen) override { return m_Stream->Read(p, uLen); }
    uint32_t FindObjectIndex(const void*) override { return 0; }
    const void* GetObject(uint32_t uIndex) override;
    uint32_t AddObject(const void* p) override;
    void SetObject(uint32_t uIndex, const void* p) override;
    uint8_t GetObjectKind(uint32_t uIndex) override { return uIndex < m_Kinds.size() ? m_Kinds[uIndex] : 0xFF; }
    void SetObjectKind(uint32_t uIndex, uint8_t uKind) override;
    int IsWriting() override { return 0; }
    ErrorText CheckReadable(uint64_t uBytes) override;
    // Raw bytes at the read position that are in memory (see CReadBlockStream::InMemory), and
    // moving past bytes taken from there.
    const uint8_t* InMemory(uint64_t& uAvail) const { return m_Stream->InMemory(uAvail); }
    ErrorText SkipRaw(uint64_t uLen) { return m_Stream->Skip(uLen); }

    // Every object this stream created, in stream order, so that an owner can free a graph
    // whose read failed halfway.
    const std::vector<IPersistent*>& GetReadObjects() const { return m_Objects; }
    // A reader that freed an object it read takes it off the list: later references to it read
    // as null and the list's owner skips it.
    void ForgetObject(const IPersistent* p);

protected:
    RefPtr<CReadBlockStream> m_Stream;
    std::vector<IPersistent*> m_Objects;
    std::vector<const void*> m_Pointers;
    std::vector<uint8_t> m_Kinds;
};

// Reads a stream written in the other byte order.
class CStreamPSReadSwapped : public CStreamPSRead
{
public:
    using CStreamPSRead::CStreamPSRead;

    ErrorText PersistFloat(float* p) override;
    ErrorText PersistDouble(double* p) override;
    ErrorText PersistInt32(int32_t* p) override;
    ErrorText PersistInt16(int16_t* p) override;
    ErrorText PersistInt64(int64_t* p) override;
    ErrorText PersistUInt32(uint32_t* p) override;
    ErrorText PersistUInt16(uint16_t* p) override;
};

// A creator returns a new default-constructed object of its class, or null.
using PersistCreator = IPersistent* (*)();

class IPersistFactory
{
public:
    virtual void Register(uint32_t uClassID, PersistCreator pfnCreate) = 0;
    virtual IPersistent* Create(uint32_t uClassID) = 0;
    virtual ~IPersistFactory() = default;
};

class CPersistFactory : public IPersistFactory
{
public:
    CPersistFactory();
    // A later registration of an id replaces the earlier one.
    void Register(uint32_t uClassID, PersistCreator pfnCreate) override;
    // Null for an unknown or reserved id.
    IPersistent* Create(uint32_t uClassID) override;
    bool IsKnown(uint32_t uClassID) const;

private:
    std::map<uint32_t, PersistCreator> m_Creators;
};

// Created on first use (the static registrations), destroyed at exit.
CPersistFactory* GetPersistFactory();

// Registers T's creator under the id a default T reports; declare one static instance per class.
template <class T>
struct PersistRegistration
{
    PersistRegistration()
    {
        T sample;
        GetPersistFactory()->Register(sample.GetClassID(), []() -> IPersistent* { return new (std::nothrow) T; });
    }
};

// Writes the header (magic, version, flags 1).
ErrorText OpenPersistWrite(PersistStreamPtr& out, BlockPtr block, uint32_t uMagic, uint32_t uVersion);
// Magic 0 accepts any first word. A first word that is the magic byte-reversed opens the swapping
// reader (flags get 0x2). Any other first word fails with "magic" unless headerless streams are
// allowed, which then read with version and flags 0.
ErrorText OpenPersistRead(PersistStreamPtr& out, BlockPtr block, uint32_t uMagic, bool bAllowHeaderless);

// u32 length, then the bytes. Reading keeps the text up to its first zero byte.
ErrorText PersistString(IPersistStream* pStream, std::string& s);
// Each distinct text once per stream: tag 0 empty, 1 + u32 index of a text seen before,
// 2 + u32 length + bytes of a new one.
ErrorText PersistStrID(IPersistStream* pStream, StrID& id);
// u32 length without terminator, then the bytes. Reading stores a new allocation (free with
// delete[]) and frees what the variable held.
ErrorText PersistCString(IPersistStream* pStream, char*& rsz);

} // namespace Tamb
