/*
 * Writes and reads values, texts and graphs of objects in binary form. The writer numbers an
 * object or a text by address when it first meets it and later stores just that number; the reader
 * appends to its own tables in the same order, so a position there equals the writer's number.
 * Stored class ids go to one factory, which makes the empty object that then reads its own fields.
 * Opening comes first: the write side stores three header words, and the read side uses them to
 * choose a plain or a swapping reader.
 */
#include "fs/fsPersist.h"

#include <cstring>
#include <memory>
#include <type_traits>

#include "base/crDebug.h"

namespace Tamb {

namespace {

constexpr uint32_t uPersMagic = 0x50455253; // 'PERS': the header of streams that predate versions

uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

// Reads the raw bytes of a T and reverses them, for four bytes 0 with 3 and 1 with 2. They stay in
// a byte buffer until they are in order, so no float or double exists with its bytes reversed.
// When the read fails, *p keeps its value.
template <class T>
ErrorText ReadSwapped(CReadBlockStream* s, T* p)
{
    uint8_t b[sizeof(T)];
    if (ErrorText err = s->Read(b, sizeof(T)))
        return err;
    for (size_t i = 0; i < sizeof(T) / 2; ++i)
        std::swap(b[i], b[sizeof(T) - 1 - i]);
    std::memcpy(p, b, sizeof(T));
    return nullptr;
}

} // namespace

// ---- writer

uint32_t AddressIndex::Find(const void* p) const
{
    const auto uKey = reinterpret_cast<uintptr_t>(p);
    if (uKey == 0)
        return m_bNull ? m_uNullIndex : uNone;
    // Must come before Home: while the array is empty m_uShift is still 64, and shifting a 64-bit
    // value by 64 is undefined.
    if (m_Entries.empty())
        return uNone;
    const size_t uMask = m_Entries.size() - 1;
    // Walks from the home slot and wraps through the mask, which needs a size that is a power of
    // two. Half the slots or more are free, so the walk ends, and since entries are not removed
    // one by one, a free slot proves that the key is absent.
    for (size_t i = Home(uKey);; i = (i + 1) & uMask)
    {
        const Entry& e = m_Entries[i];
        if (e.uKey == uKey)
            return e.uIndex;
        if (e.uKey == 0)
            return uNone;
    }
}

void AddressIndex::Insert(const void* p, uint32_t uIndex)
{
    const auto uKey = reinterpret_cast<uintptr_t>(p);
    if (uKey == 0)
    {
        if (!m_bNull)
        {
            m_bNull = true;
            m_uNullIndex = uIndex;
        }
        return;
    }
    // At most half full, so that probes stay short.
    if (2 * (size_t(m_uCount) + 1) > m_Entries.size())
        Grow();
    const size_t uMask = m_Entries.size() - 1;
    for (size_t i = Home(uKey);; i = (i + 1) & uMask)
    {
        Entry& e = m_Entries[i];
        if (e.uKey == uKey)
            return;
        if (e.uKey == 0)
        {
            e = {uKey, uIndex};
            ++m_uCount;
            return;
        }
    }
}

void AddressIndex::Grow()
{
    std::vector<Entry> old;
    old.swap(m_Entries);
    const size_t uSize = old.empty() ? 64 : old.size() * 2;
    m_Entries.assign(uSize, Entry{0, 0});
    // Home keeps the top bits of a 64-bit product: 64 slots have 6 trailing zero bits, the shift
    // becomes 58, and the home slot falls in 0 to 63. The shift must be set before the loop below
    // calls Home.
    m_uShift = 64 - uint32_t(__builtin_ctzll(uSize));
    const size_t uMask = uSize - 1;
    for (const Entry& e : old)
        if (e.uKey != 0)
        {
            // The old keys are distinct, so it is enough to look for a free slot. m_uCount stays
            // as it is, since entries only change place.
            size_t i = Home(e.uKey);
            while (m_Entries[i].uKey != 0)
                i = (i + 1) & uMask;
            m_Entries[i] = e;
        }
}

CStreamPSWrite::CStreamPSWrite(BlockPtr block) : m_Stream(new CWriteBlockStream(std::move(block))) {}

ErrorText CStreamPSWrite::PersistBool(bool* p)
{
    uint8_t b = *p ? 1 : 0;
    return m_Stream->Write(&b, 1);
}

// Stores one of three forms: the null id, the escape id with an index, or the class id followed by
// the object's own data. If A holds B and B points back at A, A gets index 0 and B index 1, and
// the pointer back is stored as the escape id and 0.
ErrorText CStreamPSWrite::PersistObject(IPersistent*& rpObject)
{
    if (!rpObject)
    {
        uint32_t id = uPersistNullID;
        return PersistUInt32(&id);
    }
    if (uint32_t idx = m_Objects.Find(rpObject); idx != AddressIndex::uNone)
    {
        uint32_t id = uPersistEscapeID;
        if (ErrorText err = PersistUInt32(&id))
            return err;
        return PersistUInt32(&idx);
    }
    uint32_t id = rpObject->GetClassID();
    // Entered before Persist runs, so that a reference to the object from inside its own data
    // finds the entry and does not recurse without end. Size() is taken before the entry exists,
    // so indexes count up from 0.
    m_Objects.Insert(rpObject, m_Objects.Size());
    if (ErrorText err = PersistUInt32(&id))
        return err;
    return rpObject->Persist(this);
}

uint32_t CStreamPSWrite::FindObjectIndex(const void* p)
{
    return m_Pointers.Find(p);
}

uint32_t CStreamPSWrite::AddObject(const void* p)
{
    // The index is the count of distinct addresses, as the reader numbers its table.
    const uint32_t idx = m_Pointers.Size();
    m_Pointers.Insert(p, idx);
    return idx;
}

// ---- reader

// Each thread keeps the tables of its last finished reader, emptied, for the next one. Made new
// per stream they cost more than the small records they index: an allocation of 1 KB or more
// makes glibc merge every small chunk a previous free left for reuse. Past the cap they are
// freed, so that one huge read does not pin its tables to a thread.
namespace {

// Counted in elements, not bytes: 16384 entries, or 128 KB for a table of 8-byte pointers.
constexpr size_t nSpareTableCap = 1u << 14;

struct SpareReadTables
{
    std::vector<IPersistent*> objects;
    std::vector<const void*> pointers;
    std::vector<uint8_t> kinds;
    ~SpareReadTables();
};

// Trivially destroyed, so a reader that outlives its thread's spare tables (one held by a static
// object) can still see that they are gone.
thread_local bool t_bSpareReadTablesGone = false;
thread_local SpareReadTables t_SpareReadTables;

SpareReadTables::~SpareReadTables() { t_bSpareReadTablesGone = true; }

// The swap leaves the reader's fresh vector as the spare, so a second reader alive on the same
// thread finds no kept allocation and makes its own.
template <class T>
void TakeSpare(std::vector<T>& table, std::vector<T>& spare)
{
    table.swap(spare);
    table.clear();
}

template <class T>
void GiveSpare(std::vector<T>& table, std::vector<T>& spare)
{
    // The larger allocation is the one worth keeping; a table that is not handed over is freed
    // with the reader's members.
    if (table.capacity() <= nSpareTableCap && table.capacity() > spare.capacity())
    {
        table.clear();
        table.swap(spare);
    }
}

} // namespace

CStreamPSRead::CStreamPSRead(BlockPtr block) : m_Stream(new CReadBlockStream(std::move(block)))
{
    if (t_bSpareReadTablesGone)
        return;
    TakeSpare(m_Objects, t_SpareReadTables.objects);
    TakeSpare(m_Pointers, t_SpareReadTables.pointers);
    TakeSpare(m_Kinds, t_SpareReadTables.kinds);
}

// The tables go to the thread that destroys the reader, which need not be the one that made it.
CStreamPSRead::~CStreamPSRead()
{
    if (t_bSpareReadTablesGone)
        return;
    GiveSpare(m_Objects, t_SpareReadTables.objects);
    GiveSpare(m_Pointers, t_SpareReadTables.pointers);
    GiveSpare(m_Kinds, t_SpareReadTables.kinds);
}

// Any nonzero byte counts as true, and *p is assigned even when the read fails.
ErrorText CStreamPSRead::PersistBool(bool* p)
{
    uint8_t b = 0;
    ErrorText err = m_Stream->Read(&b, 1);
    *p = b != 0;
    return err;
}

ErrorText CStreamPSRead::PersistObject(IPersistent*& rpObject)
{
    rpObject = nullptr;
    uint32_t id = 0;
    if (ErrorText err = PersistUInt32(&id))
        return err;
    if (id == uPersistNullID)
        return nullptr;
    if (id == uPersistEscapeID)
    {
        uint32_t idx = 0;
        if (ErrorText err = PersistUInt32(&idx))
            return err;
        // The index comes from the stream, so it is checked against the objects read so far. An
        // entry that ForgetObject cleared gives null without an error.
        if (idx >= m_Objects.size())
            return ReturnError(errPersistError, "<>");
        rpObject = m_Objects[idx];
        return nullptr;
    }
    // An unknown class leaves its data in the stream, and whatever follows would be misread:
    // the load fails here instead of going on with garbage.
    IPersistent* pNew = GetPersistFactory()->Create(id);
    if (!pNew)
        return ReturnError(errPersistError, "unknown or failed class id 0x%08X", id);
    // Listed before its data is read, so that a pointer back to it resolves while it is still half
    // read, and so that its index matches the writer's. If Persist fails, both rpObject and the
    // list keep the object, which must still be freed only once.
    m_Objects.push_back(pNew);
    rpObject = pNew;
    return pNew->Persist(this);
}

// The entry is set to null and not erased, since erasing would shift the index of the later
// objects and break back-references still to come.
void CStreamPSRead::ForgetObject(const IPersistent* p)
{
    for (IPersistent*& q : m_Objects)
        if (q == p)
            q = nullptr;
}

const void* CStreamPSRead::GetObject(uint32_t uIndex)
{
    return uIndex < m_Pointers.size() ? m_Pointers[uIndex] : nullptr;
}

// Pointers and kinds grow together and share one index.
uint32_t CStreamPSRead::AddObject(const void* p)
{
    m_Pointers.push_back(p);
    m_Kinds.push_back(0);
    return uint32_t(m_Pointers.size() - 1);
}

void CStreamPSRead::SetObjectKind(uint32_t uIndex, uint8_t uKind)
{
    if (uIndex < m_Kinds.size())
        m_Kinds[uIndex] = uKind;
}

void CStreamPSRead::SetObject(uint32_t uIndex, const void* p)
{
    if (uIndex < m_Pointers.size())
        m_Pointers[uIndex] = p;
}

ErrorText CStreamPSRead::CheckReadable(uint64_t uBytes)
{
    if (m_Stream->GetRemaining() < uBytes)
        return ReturnError(errPersistError, "stored length %llu exceeds the stream", (unsigned long long)uBytes);
    return nullptr;
}

// One-byte values and raw bytes have no order to swap, so the base methods serve for them. As
// PersistUInt32 is virtual, the class ids, indexes and lengths read by shared code are swapped
// too.
ErrorText CStreamPSReadSwapped::PersistFloat(float* p) { return ReadSwapped(m_Stream.Get(), p); }
ErrorText CStreamPSReadSwapped::PersistDouble(double* p) { return ReadSwapped(m_Stream.Get(), p); }
ErrorText CStreamPSReadSwapped::PersistInt32(int32_t* p) { return ReadSwapped(m_Stream.Get(), p); }
ErrorText CStreamPSReadSwapped::PersistInt16(int16_t* p) { return ReadSwapped(m_Stream.Get(), p); }
ErrorText CStreamPSReadSwapped::PersistInt64(int64_t* p) { return ReadSwapped(m_Stream.Get(), p); }
ErrorText CStreamPSReadSwapped::PersistUInt32(uint32_t* p) { return ReadSwapped(m_Stream.Get(), p); }
ErrorText CStreamPSReadSwapped::PersistUInt16(uint16_t* p) { return ReadSwapped(m_Stream.Get(), p); }

// ---- factory

CPersistFactory::CPersistFactory()
{
    // The reserved ids are entered without a creator, so IsKnown answers false for them.
    m_Creators[uPersistNullID] = nullptr;
    m_Creators[uPersistEscapeID] = nullptr;
}

void CPersistFactory::Register(uint32_t uClassID, PersistCreator pfnCreate) { m_Creators[uClassID] = pfnCreate; }

IPersistent* CPersistFactory::Create(uint32_t uClassID)
{
    // Tested apart from the map, because Register could replace the null creator of a reserved id.
    if (uClassID == uPersistNullID || uClassID == uPersistEscapeID)
        return nullptr;
    auto it = m_Creators.find(uClassID);
    return it != m_Creators.end() && it->second ? it->second() : nullptr;
}

bool CPersistFactory::IsKnown(uint32_t uClassID) const
{
    auto it = m_Creators.find(uClassID);
    return it != m_Creators.end() && it->second;
}

CPersistFactory* GetPersistFactory()
{
    static CPersistFactory s_Factory;
    return &s_Factory;
}

// ---- opening

ErrorText OpenPersistWrite(PersistStreamPtr& out, BlockPtr block, uint32_t uMagic, uint32_t uVersion)
{
    out = nullptr;
    auto* p = new (std::nothrow) CStreamPSWrite(std::move(block));
    if (!p)
        return ReturnError(errAllocationError, "persist writer");
    out = p;
    p->flags = 1;
    p->version = uVersion;
    // The header is magic, version and flags, twelve bytes in the order in which OpenPersistRead
    // takes them.
    p->PersistUInt32(&uMagic);
    p->PersistUInt32(&uVersion);
    p->PersistUInt32(&p->flags);
    return nullptr;
}

ErrorText OpenPersistRead(PersistStreamPtr& out, BlockPtr block, uint32_t uMagic, bool bAllowHeaderless)
{
    out = new CStreamPSRead(block);
    uint32_t m = 0;
    if (ErrorText err = out->PersistUInt32(&m))
        return err;
    bool bSwapped = false;
    if (uMagic != 0 && m != uMagic)
    {
        // An expected magic of 0x11223344 written in the other byte order arrives as 0x44332211,
        // which is Swap32 of it. The swapping reader then starts over on the block and reads the
        // magic again, so that version and flags come next.
        if (m == Swap32(uMagic))
        {
            out = new CStreamPSReadSwapped(block);
            if (ErrorText err = out->PersistUInt32(&m))
                return err;
            bSwapped = true;
        }
        else if (!bAllowHeaderless)
            return ReturnError(errMagic, "0x%08X", m);
        else
        {
            KESH_LOG(g_LogDebug, "Persist stream without a proper head encountered, reading it for backward compatibility");
            // The old 'PERS' header also has three words, so the two after the first are read and
            // dropped. With any other first word the stream has no header: those four bytes were
            // already data, and a new reader starts over.
            if (m == uPersMagic)
            {
                uint32_t dummy = 0;
                if (ErrorText err = out->PersistUInt32(&dummy))
                    return err;
                if (ErrorText err = out->PersistUInt32(&dummy))
                    return err;
            }
            else
                out = new CStreamPSRead(block);
            out->version = 0;
            out->flags = 0;
            return nullptr;
        }
    }
    if (ErrorText err = out->PersistUInt32(&out->version))
        return err;
    if (ErrorText err = out->PersistUInt32(&out->flags))
        return err;
    // Set after the stored flags are read, which would otherwise overwrite it: stored flags of 1
    // become 3.
    if (bSwapped)
        out->flags |= 0x2;
    return nullptr;
}

// ---- helpers

ErrorText PersistString(IPersistStream* s, std::string& str)
{
    uint32_t n = uint32_t(str.size());
    if (ErrorText err = s->PersistUInt32(&n))
        return err;
    if (s->IsWriting())
        return s->PersistRaw(str.data(), n);
    // The length is compared with what remains before it sizes the buffer, so a damaged length
    // fails here and not in a huge allocation.
    if (ErrorText err = s->CheckReadable(n))
        return err;
    // Read into a string of our own and take it over: one allocation, and str stays as it was
    // when the read fails.
    std::string buf(n, '\0');
    if (ErrorText err = s->PersistRaw(buf.data(), n))
        return err;
    buf.resize(std::strlen(buf.c_str()));
    str.swap(buf);
    return nullptr;
}

ErrorText PersistCString(IPersistStream* s, char*& rsz)
{
    // Null and empty text both store length 0, so a null pointer comes back as an allocated empty
    // text.
    uint32_t n = rsz ? uint32_t(std::strlen(rsz)) : 0;
    if (ErrorText err = s->PersistUInt32(&n))
        return err;
    if (s->IsWriting())
        return n ? s->PersistRaw(rsz, n) : nullptr;
    if (ErrorText err = s->CheckReadable(n))
        return err;
    // Widened to 64 bits before the terminator is added: 0xFFFFFFFF + 1 would wrap to 0 in 32
    // bits.
    char* p = new (std::nothrow) char[uint64_t(n) + 1];
    if (!p)
        return ReturnError(errAllocationError, "persisted text of %u bytes", n);
    ErrorText err = s->PersistRaw(p, n);
    // After a failed read the result is an empty text and not half-read bytes, so rsz can be used
    // and freed either way.
    p[err ? 0 : n] = 0;
    delete[] rsz;
    rsz = p;
    return err;
}

ErrorText PersistStrID(IPersistStream* s, StrID& id)
{
    if (s->IsWriting())
    {
        int8_t tag = 0;
        if (id.IsEmpty())
            return s->PersistInt8(&tag);
        // Looked up by address and not by content, which works because equal texts share one
        // interned address.
        uint32_t idx = s->FindObjectIndex(id.c_str());
        if (idx != 0xFFFFFFFFu)
        {
            tag = 1;
            if (ErrorText err = s->PersistInt8(&tag))
                return err;
            return s->PersistUInt32(&idx);
        }
        // Takes the next index. The reader calls AddObject at each tag 2 as well, and that keeps
        // both numberings equal.
        s->AddObject(id.c_str());
        tag = 2;
        if (ErrorText err = s->PersistInt8(&tag))
            return err;
        uint32_t n = uint32_t(std::strlen(id.c_str()));
        if (ErrorText err = s->PersistUInt32(&n))
            return err;
        return s->PersistRaw(const_cast<char*>(id.c_str()), n);
    }
    int8_t tag = 0;
    if (ErrorText err = s->PersistInt8(&tag))
        return err;
    if (tag == 0)
    {
        id = StrID();
        return nullptr;
    }
    if (tag == 1)
    {
        uint32_t idx = 0;
        if (ErrorText err = s->PersistUInt32(&idx))
            return err;
        const void* p = s->GetObject(idx);
        // An index past the table gives null. The kind is tested because the cast below would take
        // any pointer for characters.
        if (!p || s->GetObjectKind(idx) != 0)
            return ReturnError(errPersistError, "text index %u", idx);
        // The reader's table holds the texts it interned below, and a StrID is nothing but its
        // interned text: take the entry as it is instead of looking it up again.
        static_assert(std::is_trivially_copyable_v<StrID> && sizeof(StrID) == sizeof(const char*));
        const char* szInterned = static_cast<const char*>(p);
        std::memcpy(static_cast<void*>(&id), &szInterned, sizeof szInterned);
        return nullptr;
    }
    if (tag != 2)
        return ReturnError(errPersistError, "text tag %d", int(tag));
    uint32_t n = 0;
    if (ErrorText err = s->PersistUInt32(&n))
        return err;
    if (ErrorText err = s->CheckReadable(n))
        return err;
    char stackBuf[256];
    std::unique_ptr<char[]> heap;
    char* p = stackBuf;
    // A text of up to 255 bytes fits the stack buffer together with its terminator.
    if (n > 255)
    {
        heap.reset(new (std::nothrow) char[uint64_t(n) + 1]);
        if (!heap)
            return ReturnError(errAllocationError, "persisted text of %u bytes", n);
        p = heap.get();
    }
    if (ErrorText err = s->PersistRaw(p, n))
        return err;
    p[n] = 0;
    id = StrID(p);
    s->AddObject(id.c_str());
    return nullptr;
}

} // namespace Tamb
