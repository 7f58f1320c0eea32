/*
 * Keeps INI text as heap records that sit in ordered lists and, when named, in hash tables too:
 * the lists give the order for saving and enumeration, the tables serve lookups by name. Loading
 * splits a block's bytes into lines and turns them into section and key records; saving walks the
 * same lists and writes the lines out. The CHashIni methods work through CIniData, which holds the
 * lists, the tables and the read state. A record's texts share its allocation, so a changed value
 * means a new record in the old one's place. Lists and tables point at the same records, so a
 * change must keep both in step.
 */
#include "io/tbIni.h"

#include "base/memAlloc.h"
#include "base/tbHashTable.h"
#include "fs/fsFileSystem.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

namespace Tamb {

struct TIniKey;

// The texts lie behind the struct in the same allocation, so one Free releases the whole record
// and szName is valid for as long as the record is. The key list holds comment lines as well as
// named keys.
struct TIniSection
{
    void* pLink;
    TIniSection* pNext;
    TIniSection* pPrev;
    TIniKey* pFirstKey;
    TIniKey* pLastKey;
    const char* szName;
    // name, NUL, comment, NUL follow
    const char* Comment() const { return szName + std::strlen(szName) + 1; }
};

struct TIniKey
{
    void* pLink;
    TIniKey* pNext;
    TIniKey* pPrev;
    // Null for a line that stands before the first section header; such a record hangs in the
    // m_pLeadFirst list.
    TIniSection* pSection;
    // Empty for a line that holds only a comment. Such a record is in a list but not in m_pKeys,
    // so code that drops it has to free it directly.
    const char* szName;
    // name, NUL, value, NUL, comment, NUL follow
    const char* Value() const { return szName + std::strlen(szName) + 1; }
    const char* Comment() const
    {
        const char* v = Value();
        return v + std::strlen(v) + 1;
    }
};

namespace {

constexpr uint32_t kReadBufferSize = 65536;
// Counts the bytes kept from one line, without its line end. ReadLine stops at this length, and
// what follows the dropped byte is read as a new line.
constexpr uint32_t kMaxLine = 16383;
constexpr uint32_t kSectionBuckets = 61;
constexpr uint32_t kKeyBuckets = 509;

uint32_t SectionHash(const void* pKey, uint32_t uBuckets)
{
    return IniNameHash(static_cast<const TIniSection*>(pKey)->szName) % uBuckets;
}

int32_t SectionCompare(const void* pProbe, const void* pItem)
{
    return strcasecmp(static_cast<const TIniSection*>(pProbe)->szName,
                      static_cast<const TIniSection*>(pItem)->szName);
}

// The section name goes into the sum so that a key name used in many sections spreads over the
// buckets. Because pSection is read here, a key's section must outlive the key's stay in the
// table.
uint32_t KeyHash(const void* pKey, uint32_t uBuckets)
{
    const TIniKey* k = static_cast<const TIniKey*>(pKey);
    return (IniNameHash(k->pSection->szName) + IniNameHash(k->szName)) % uBuckets;
}

int32_t KeyCompare(const void* pProbe, const void* pItem)
{
    const TIniKey* a = static_cast<const TIniKey*>(pProbe);
    const TIniKey* b = static_cast<const TIniKey*>(pItem);
    // Sections are compared by address, not by name: keys of two sections with the same name hash
    // alike but must not match each other.
    if (a->pSection != b->pSection)
        return 1;
    return strcasecmp(a->szName, b->szName);
}

// Release callback of both tables. uUserData carries the address of the store's allocator, so a
// record returns to the allocator it came from.
void ReleaseRecord(void* pItem, uint64_t uUserData)
{
    reinterpret_cast<IAllocator*>(static_cast<uintptr_t>(uUserData))->Free(pItem);
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// For a text of blanks alone b runs up to e, the second loop does nothing and the result is empty.
void Trim(std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    s = s.substr(b, e - b);
}

struct TLine
{
    std::string sName, sValue, sComment;
};

// Accepts leading blanks, one sign, then decimal digits or a lower-case "0x" with hex digits of
// either case. The digits must reach the end of the text: "12a", "0X10", "5 " and "" all fail and
// leave nOut as it was.
bool ParseInt(const char* sz, int32_t& nOut)
{
    while (IsBlank(*sz))
        ++sz;
    bool bNeg = false;
    if (*sz == '+' || *sz == '-')
        bNeg = *sz++ == '-';
    // Unsigned, so a number that is too large wraps modulo 2^32 instead of being undefined:
    // "4294967295" and "0xFFFFFFFF" both give -1.
    uint32_t v = 0;
    const char* pStart;
    if (sz[0] == '0' && sz[1] == 'x')
    {
        sz += 2;
        pStart = sz;
        for (int d; (d = (*sz >= '0' && *sz <= '9')   ? *sz - '0'
                         : (*sz >= 'a' && *sz <= 'f') ? *sz - 'a' + 10
                         : (*sz >= 'A' && *sz <= 'F') ? *sz - 'A' + 10
                                                      : -1) >= 0;
             ++sz)
            v = v * 16 + uint32_t(d);
    }
    else
    {
        pStart = sz;
        for (; *sz >= '0' && *sz <= '9'; ++sz)
            v = v * 10 + uint32_t(*sz - '0');
    }
    // sz still at pStart means that no digit followed the sign or the "0x".
    if (sz == pStart || *sz != 0)
        return false;
    // Negating in unsigned arithmetic also covers the lowest value: for "-2147483648" v is
    // 0x80000000, and 0u - v is 0x80000000 again.
    nOut = int32_t(bNeg ? 0u - v : v);
    return true;
}

} // namespace

// Folds a-z to upper case so that names which compare equal without regard to case land in the
// same bucket. An empty name gives 0.
uint32_t IniNameHash(const char* szName)
{
    uint32_t h = 0, sum = 0;
    for (const char* p = szName; *p; ++p)
    {
        char c = *p;
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        // The cast through signed char gives bytes above 0x7F the same value whether the
        // platform's plain char is signed or not.
        h = (h << 8) + uint32_t(int32_t(static_cast<signed char>(c)));
        sum += h;
    }
    // Shifts the last characters out so that each one is added in all four byte positions. For
    // "ab", h is 0x41 and then 0x4142, with sum 0x4183; this loop adds 0x414200, 0x41420000 and
    // 0x42000000, which makes 0x83838383, bucket 7 of 61. The order of the letters drops out, so
    // "ba" hashes the same and the compare functions must tell them apart.
    while (h != 0)
    {
        h <<= 8;
        sum += h;
    }
    return sum;
}

class CIniData
{
public:
    explicit CIniData(IAllocator* pAllocator)
    {
        // An allocator passed in by the caller is not deleted here and must outlive the store,
        // since the destructor still frees records through it.
        m_bOwnsAllocator = pAllocator == nullptr;
        m_pAllocator = pAllocator ? pAllocator : new CStdAllocator;
        uint64_t uUser = reinterpret_cast<uintptr_t>(m_pAllocator);
        m_pSections = new CHashTable(kSectionBuckets, SectionHash, SectionCompare, ReleaseRecord, 0,
                                     0, uUser);
        m_pKeys = new CHashTable(kKeyBuckets, KeyHash, KeyCompare, ReleaseRecord, 0, 0, uUser);
    }

    ~CIniData()
    {
        // The order matters: records are released through the allocator, so it goes last, after
        // the lists and both tables.
        Empty();
        delete m_pKeys;
        delete m_pSections;
        if (m_bOwnsAllocator)
            delete m_pAllocator;
        if (m_pReadBuffer)
            MemFree(m_pReadBuffer);
    }

    // Releases everything: comment lines and lines before the first section go one by one, the
    // tables release the named keys and the sections.
    void Empty()
    {
        // The unnamed keys can be reached only through the sections' lists, so this walk must come
        // before the tables release the sections. pNext is read before Free because the record is
        // gone afterwards.
        for (TIniSection* s = m_pFirstSection; s; s = s->pNext)
        {
            TIniKey* k = s->pFirstKey;
            while (k)
            {
                TIniKey* pNext = k->pNext;
                if (!*k->szName)
                    m_pAllocator->Free(k);
                k = pNext;
            }
        }
        FreeKeyList(m_pLeadFirst);
        m_pLeadFirst = m_pLeadLast = nullptr;
        // Keys are cleared before sections because KeyHash and KeyCompare look into the key's
        // section.
        m_pKeys->Clear();
        m_pSections->Clear();
        m_pFirstSection = m_pLastSection = nullptr;
    }

    void FreeKeyList(TIniKey* k)
    {
        while (k)
        {
            TIniKey* pNext = k->pNext;
            m_pAllocator->Free(k);
            k = pNext;
        }
    }

    TIniSection* FindSection(const char* szName)
    {
        // A probe needs only the fields that the hash and compare functions read: szName here,
        // pSection and szName for a key.
        TIniSection probe{};
        probe.szName = szName;
        return static_cast<TIniSection*>(m_pSections->Find(&probe));
    }

    TIniKey* FindKey(TIniSection* s, const char* szName)
    {
        TIniKey probe{};
        probe.pSection = s;
        probe.szName = szName;
        return static_cast<TIniKey*>(m_pKeys->Find(&probe));
    }

    TIniKey* FindKey(const char* szSection, const char* szKey)
    {
        TIniSection* s = FindSection(szSection);
        return s ? FindKey(s, szKey) : nullptr;
    }

    // Does not look for an existing section of that name. Returns null when the allocation fails,
    // with the list and the table unchanged.
    TIniSection* NewSection(const char* szName, const char* szComment)
    {
        size_t nName = std::strlen(szName), nComment = std::strlen(szComment);
        void* p = m_pAllocator->Alloc(sizeof(TIniSection) + nName + nComment + 2);
        if (!p)
            return nullptr;
        TIniSection* s = new (p) TIniSection{};
        char* pText = reinterpret_cast<char*>(s + 1);
        std::memcpy(pText, szName, nName + 1);
        std::memcpy(pText + nName + 1, szComment, nComment + 1);
        s->szName = pText;
        s->pPrev = m_pLastSection;
        if (m_pLastSection)
            m_pLastSection->pNext = s;
        else
            m_pFirstSection = s;
        m_pLastSection = s;
        m_pSections->Insert(s);
        return s;
    }

    // Only builds the record; it is in no list or table until LinkKey, and s may be null. The
    // three terminators account for the + 3: name "a", value "1" and an empty comment take 5
    // bytes, with the value at offset 2 and the comment at offset 4.
    TIniKey* MakeKey(TIniSection* s, const char* szName, const char* szValue, const char* szComment)
    {
        size_t n1 = std::strlen(szName), n2 = std::strlen(szValue), n3 = std::strlen(szComment);
        void* p = m_pAllocator->Alloc(sizeof(TIniKey) + n1 + n2 + n3 + 3);
        if (!p)
            return nullptr;
        TIniKey* k = new (p) TIniKey{};
        char* pText = reinterpret_cast<char*>(k + 1);
        std::memcpy(pText, szName, n1 + 1);
        std::memcpy(pText + n1 + 1, szValue, n2 + 1);
        std::memcpy(pText + n1 + n2 + 2, szComment, n3 + 1);
        k->szName = pText;
        k->pSection = s;
        return k;
    }

    // Links k into the key list (of s, or of the lines before the first section when s is null)
    // before pBefore, or at the end when pBefore is null.
    void LinkKey(TIniKey* k, TIniKey* pBefore)
    {
        TIniSection* s = k->pSection;
        // References to the list ends, so that the code below serves a section's list and the
        // leading lines alike.
        TIniKey*& rFirst = s ? s->pFirstKey : m_pLeadFirst;
        TIniKey*& rLast = s ? s->pLastKey : m_pLeadLast;
        k->pNext = pBefore;
        k->pPrev = pBefore ? pBefore->pPrev : rLast;
        if (k->pPrev)
            k->pPrev->pNext = k;
        else
            rFirst = k;
        if (pBefore)
            pBefore->pPrev = k;
        else
            rLast = k;
        // Leading lines stay out of the table even when they have a name, because KeyHash would
        // follow their null pSection.
        if (s && *k->szName)
            m_pKeys->Insert(k);
    }

    // Takes k out of its list only. The caller must then remove it from m_pKeys, and must do so
    // second, because k's neighbours are read here.
    void UnlinkKey(TIniKey* k)
    {
        TIniSection* s = k->pSection;
        TIniKey*& rFirst = s ? s->pFirstKey : m_pLeadFirst;
        TIniKey*& rLast = s ? s->pLastKey : m_pLeadLast;
        if (k->pPrev)
            k->pPrev->pNext = k->pNext;
        else
            rFirst = k->pNext;
        if (k->pNext)
            k->pNext->pPrev = k->pPrev;
        else
            rLast = k->pPrev;
    }

    // --- loading ---
    bool FillBuffer()
    {
        uint64_t uSize = m_pSource->GetSize();
        // The size is asked again at each refill, and the test keeps the subtraction from going
        // below zero. A source of 70000 bytes is read as 65536, then 4464, then 0, which marks the
        // end.
        uint64_t uLeft = uSize > m_uReadTotal ? uSize - m_uReadTotal : 0;
        m_uReadPos = 0;
        m_uReadFill = uint32_t(uLeft < kReadBufferSize ? uLeft : kReadBufferSize);
        if (m_uReadFill == 0)
            return true;
        if (m_pSource->Read(m_uReadTotal, m_pReadBuffer, m_uReadFill))
        {
            // With no fill the parser cannot run over old buffer contents; m_bReadFailed lets Load
            // tell this from a normal end.
            m_uReadFill = 0;
            m_bReadFailed = true;
            return false;
        }
        m_uReadTotal += m_uReadFill;
        return true;
    }

    // -1 at the end of the source (or on a read error).
    int PeekByte()
    {
        if (m_uReadPos >= m_uReadFill)
        {
            if (m_bExhausted || !FillBuffer() || m_uReadFill == 0)
            {
                m_bExhausted = true;
                return -1;
            }
        }
        // The cast keeps a 0xFF byte at 255, distinct from the -1 that marks the end.
        return static_cast<unsigned char>(m_pReadBuffer[m_uReadPos]);
    }

    // False when the source ended before the line began.
    bool ReadLine(TLine& line)
    {
        line.sName.clear();
        line.sValue.clear();
        line.sComment.clear();
        int c;
        // Skips the rest of a CR LF pair as well as empty lines, so neither yields a line.
        while ((c = PeekByte()) == '\r' || c == '\n')
            ++m_uReadPos;
        if (c < 0)
            return false;
        std::string sLine;
        while ((c = PeekByte()) >= 0 && c != '\r' && c != '\n')
        {
            ++m_uReadPos;
            if (sLine.size() == kMaxLine)
                break; // the byte past the longest line is dropped
            // The store keeps NUL-terminated texts: a NUL byte would silently cut the line.
            if (c != 0)
                sLine.push_back(char(c));
        }
        // The comment is cut off before '=' is looked for, so a '=' inside a comment does not
        // count. "a = b=c ;x" gives name "a", value "b=c" and comment "x". The comment is not
        // trimmed, which lets its spacing survive a save.
        size_t nSemi = sLine.find(';');
        std::string sMain = sLine.substr(0, nSemi);
        if (nSemi != std::string::npos)
            line.sComment = sLine.substr(nSemi + 1);
        size_t nEq = sMain.find('=');
        if (nEq != std::string::npos)
        {
            line.sName = sMain.substr(0, nEq);
            line.sValue = sMain.substr(nEq + 1);
            Trim(line.sValue);
        }
        else
            line.sName = sMain;
        Trim(line.sName);
        return true;
    }

    // Works on the trimmed name. "[]" is a header with an empty name, while "[video" without its
    // bracket becomes an ordinary key.
    static bool IsHeader(const std::string& sName)
    {
        return sName.size() >= 2 && sName.front() == '[' && sName.back() == ']';
    }

    // The old contents go first, whatever the outcome. A null or empty block leaves an empty store
    // and counts as success; after a failure the records read so far stay in the store.
    bool Load(BlockPtr block)
    {
        Empty();
        if (!block || block->GetSize() == 0)
            return true;
        m_pReadBuffer = static_cast<char*>(MemAlloc(kReadBufferSize));
        if (!m_pReadBuffer)
            return false;
        m_pSource = block;
        m_uReadTotal = m_uReadFill = m_uReadPos = 0;
        m_bExhausted = m_bReadFailed = false;
        bool bOk = true;
        TIniSection* pCurrent = nullptr;
        TLine line;
        while (ReadLine(line))
        {
            if (IsHeader(line.sName))
            {
                // Blanks inside the brackets belong to the name: "[ a ]" is the section " a ".
                std::string sName = line.sName.substr(1, line.sName.size() - 2);
                pCurrent = NewSection(sName.c_str(), line.sComment.c_str());
                if (!pCurrent)
                {
                    bOk = false;
                    break;
                }
                continue;
            }
            if (line.sName.empty() && line.sComment.empty())
                continue;
            // Lines before the first section are kept (unnamed) so that a save writes them back.
            TIniKey* k = MakeKey(pCurrent, line.sName.c_str(), line.sValue.c_str(),
                                 line.sComment.c_str());
            if (!k)
            {
                bOk = false;
                break;
            }
            LinkKey(k, nullptr);
        }
        // ReadLine reports a read error as the end of the source, so the flag has to be checked
        // once the loop is done.
        if (m_bReadFailed)
            bOk = false;
        MemFree(m_pReadBuffer);
        m_pReadBuffer = nullptr;
        m_pSource = nullptr;
        return bOk;
    }

    // --- saving ---
    bool Put(IBlock* pBlock, uint64_t& uOffset, const std::string& s)
    {
        if (pBlock->SetSize(pBlock->GetSize() + s.size()))
            return false;
        if (pBlock->Write(uOffset, s.data(), s.size()))
            return false;
        uOffset += s.size();
        return true;
    }

    // A key without a value comes out with its '=': a line "full" is written as "full=".
    static std::string KeyLine(const TIniKey* k)
    {
        std::string s;
        if (!*k->szName)
            s = std::string(";") + k->Comment();
        else
        {
            s = std::string(k->szName) + "=" + k->Value();
            if (*k->Comment())
                s += std::string(" ;") + k->Comment();
        }
        return s + "\r\n";
    }

    bool Save(BlockPtr block)
    {
        if (!block)
            return false;
        uint64_t uOffset = 0;
        for (TIniKey* k = m_pLeadFirst; k; k = k->pNext)
            if (!Put(block.Get(), uOffset, KeyLine(k)))
                return false;
        for (TIniSection* s = m_pFirstSection; s; s = s->pNext)
        {
            std::string sHead = std::string("[") + s->szName + "]";
            if (*s->Comment())
                sHead += std::string(" ;") + s->Comment();
            if (!Put(block.Get(), uOffset, sHead + "\r\n"))
                return false;
            for (TIniKey* k = s->pFirstKey; k; k = k->pNext)
                if (!Put(block.Get(), uOffset, KeyLine(k)))
                    return false;
            // The empty line after each section is for the reader; loading skips it, so repeated
            // saves do not pile up empty lines.
            if (!Put(block.Get(), uOffset, "\r\n"))
                return false;
        }
        return true;
    }

    // Owns the section records; the lists below only point at them.
    CHashTable* m_pSections;
    CHashTable* m_pKeys;
    TIniSection* m_pFirstSection = nullptr;
    TIniSection* m_pLastSection = nullptr;
    IAllocator* m_pAllocator;
    bool m_bOwnsAllocator;
    char* m_pReadBuffer = nullptr;
    uint32_t m_uReadTotal = 0;
    uint32_t m_uReadFill = 0;
    uint32_t m_uReadPos = 0;
    BlockPtr m_pSource;
    bool m_bExhausted = false;
    bool m_bReadFailed = false;
    // Lines before the first section header.
    TIniKey* m_pLeadFirst = nullptr;
    TIniKey* m_pLeadLast = nullptr;
};

class CHashIni : public virtual IIni
{
public:
    class CSectionEnum : public virtual IEnum
    {
    public:
        explicit CSectionEnum(CIniData* pData) : m_pData(pData) {}
        bool Next() override
        {
            // m_pCur is null both before the first item and after the last; m_bStarted tells the
            // two apart, so Next keeps returning false at the end instead of starting over.
            m_pCur = m_bStarted ? (m_pCur ? m_pCur->pNext : nullptr) : m_pData->m_pFirstSection;
            m_bStarted = true;
            return m_pCur != nullptr;
        }
        const char* GetName() override { return m_pCur ? m_pCur->szName : nullptr; }

    private:
        CIniData* m_pData;
        TIniSection* m_pCur = nullptr;
        bool m_bStarted = false;
    };

    class CKeyEnum : public virtual IEnum
    {
    public:
        explicit CKeyEnum(TIniSection* pSection) : m_pSection(pSection) {}
        bool Next() override
        {
            // A null section comes from EnumKeys with an unknown name and enumerates as empty.
            if (!m_pSection)
                return false;
            m_pCur = m_bStarted ? (m_pCur ? m_pCur->pNext : nullptr) : m_pSection->pFirstKey;
            m_bStarted = true;
            // Comment lines share the list with the keys and are passed over.
            while (m_pCur && !*m_pCur->szName)
                m_pCur = m_pCur->pNext;
            return m_pCur != nullptr;
        }
        const char* GetName() override { return m_pCur ? m_pCur->szName : nullptr; }

    private:
        TIniSection* m_pSection;
        TIniKey* m_pCur = nullptr;
        bool m_bStarted = false;
    };

    explicit CHashIni(IAllocator* pAllocator) : m_pData(new CIniData(pAllocator)) {}
    ~CHashIni() override { delete m_pData; }

    const char* GetString(const char* szSection, const char* szKey) override
    {
        TIniKey* k = m_pData->FindKey(szSection, szKey);
        return k ? k->Value() : nullptr;
    }

    int32_t GetInt(const char* szSection, const char* szKey) override
    {
        const char* sz = GetString(szSection, szKey);
        int32_t n = 0;
        if (!sz)
            return 0;
        if (!ParseInt(sz, n))
        {
            // Reports text that does not parse, whereas a missing key gives 0 without an error.
            ReturnError(errInvalidFormat, "not a number: %s", sz);
            return 0;
        }
        return n;
    }

    ErrorText SetString(const char* szSection, const char* szKey, const char* szValue) override
    {
        if (!szValue)
            szValue = "";
        TIniSection* s = m_pData->FindSection(szSection);
        TIniKey* pOld = s ? m_pData->FindKey(s, szKey) : nullptr;
        if (pOld)
        {
            // The new record is made while the old one still exists: its name and comment are
            // copied from there, and szValue may itself be a pointer that GetString returned for
            // this key. If the allocation fails, the old key is untouched. The stored spelling of
            // the name stays, even if szKey differs in case.
            TIniKey* k = m_pData->MakeKey(s, pOld->szName, szValue, pOld->Comment());
            if (!k)
                return ReturnError(errAllocationError, "ini key %s", szKey);
            // Remembers the position before pOld goes, so the new record takes the same place in
            // the file. pOld leaves the table before LinkKey inserts k, so the two are not in it
            // together under one name.
            TIniKey* pBefore = pOld->pNext;
            m_pData->UnlinkKey(pOld);
            m_pData->m_pKeys->RemoveItem(pOld);
            m_pData->LinkKey(k, pBefore);
            return nullptr;
        }
        if (!s && !(s = m_pData->NewSection(szSection, "")))
            return ReturnError(errAllocationError, "ini section %s", szSection);
        TIniKey* k = m_pData->MakeKey(s, szKey, szValue, "");
        if (!k)
            return ReturnError(errAllocationError, "ini key %s", szKey);
        m_pData->LinkKey(k, nullptr);
        return nullptr;
    }

    ErrorText SetInt(const char* szSection, const char* szKey, int32_t nValue) override
    {
        // The longest text, "-2147483648", takes 12 bytes with its terminator.
        char sz[16];
        std::snprintf(sz, sizeof(sz), "%d", nValue);
        return SetString(szSection, szKey, sz);
    }

    ErrorText DeleteSection(const char* szSection) override
    {
        TIniSection* s = m_pData->FindSection(szSection);
        if (!s)
            return ReturnError(errIniError, "section not found");
        // The keys must go while s is alive, since the key table's functions read the section
        // through them. They are not unlinked one by one because the whole list ends with the
        // section.
        TIniKey* k = s->pFirstKey;
        while (k)
        {
            TIniKey* pNext = k->pNext;
            if (*k->szName)
                m_pData->m_pKeys->RemoveItem(k);
            else
                m_pData->m_pAllocator->Free(k);
            k = pNext;
        }
        if (s->pPrev)
            s->pPrev->pNext = s->pNext;
        else
            m_pData->m_pFirstSection = s->pNext;
        if (s->pNext)
            s->pNext->pPrev = s->pPrev;
        else
            m_pData->m_pLastSection = s->pPrev;
        return m_pData->m_pSections->RemoveItem(s);
    }

    ErrorText DeleteKey(const char* szSection, const char* szKey) override
    {
        TIniKey* k = m_pData->FindKey(szSection, szKey);
        if (!k)
            return ReturnError(errIniError, "key not found %s - %s", szSection, szKey);
        m_pData->UnlinkKey(k);
        return m_pData->m_pKeys->RemoveItem(k);
    }

    TIniSection* AddSection(const char* szSection) override { return m_pData->NewSection(szSection, ""); }

    bool GetFloat(const char* szSection, const char* szKey, float& fOut) override
    {
        return GetFloats(szSection, szKey, &fOut, 1);
    }

    float GetFloat(const char* szSection, const char* szKey) override
    {
        float f = 0.0f;
        return GetFloat(szSection, szKey, f) ? f : 0.0f;
    }

    bool GetFloats(const char* szSection, const char* szKey, float* pOut, int nCount) override
    {
        const char* sz = GetString(szSection, szKey);
        if (!sz || nCount < 1)
            return false;
        const char* p = sz;
        for (int i = 0; i < nCount; ++i)
        {
            if (i > 0)
            {
                // The search starts at the number just read, so it finds the comma behind it.
                // strtod skips the blank in "1, 2" and yields 0 for an item without a number. With
                // "1,2" and nCount 3, two values are stored and the result is false; surplus
                // values are ignored.
                p = std::strchr(p, ',');
                if (!p)
                    return false;
                ++p;
            }
            pOut[i] = float(std::strtod(p, nullptr));
        }
        return true;
    }

    ErrorText SetFloats(const char* szSection, const char* szKey, const float* pValues,
                        int nCount) override
    {
        std::string s;
        char sz[800];
        for (int i = 0; i < nCount; ++i)
        {
            // 48 significant digits are far more than the 9 a float needs to be read back
            // unchanged: 0.1f is written as 0.100000001490116119384765625. Trailing zeros are left
            // out by %g, so 1 and 0.5 give "1, 0.5".
            std::snprintf(sz, sizeof(sz), "%.*g", 48, double(pValues[i]));
            if (i)
                s += ", ";
            s += sz;
        }
        return SetString(szSection, szKey, s.c_str());
    }

    uint32_t GetColor(const char* szSection, const char* szKey) override
    {
        const char* sz = GetString(szSection, szKey);
        if (!sz)
            return 0;
        // Channels missing from the text keep these values: "10" gives 0xFF0A0000.
        uint32_t c[4] = {0, 0, 0, 0xFF};
        const char* p = sz;
        for (int i = 0; i < 4 && p; ++i)
        {
            // Only the low 8 bits count, so 256 becomes 0 and -1 becomes 255. "255,128,0" fills c
            // with 255, 128, 0, 255 and returns 0xFFFF8000.
            c[i] = uint32_t(std::atoi(p)) & 0xFF;
            p = std::strchr(p, ',');
            if (p)
                ++p;
        }
        return c[3] << 24 | c[0] << 16 | c[1] << 8 | c[2];
    }

    bool HasSection(const char* szSection) override { return m_pData->FindSection(szSection); }
    bool HasKey(const char* szSection, const char* szKey) override
    {
        return m_pData->FindKey(szSection, szKey);
    }

    EnumPtr EnumSections() override { return EnumPtr(new CSectionEnum(m_pData)); }
    EnumPtr EnumKeys(const char* szSection) override
    {
        return EnumPtr(new CKeyEnum(m_pData->FindSection(szSection)));
    }

    bool Save(BlockPtr block) override { return m_pData->Save(std::move(block)); }
    bool Load(BlockPtr block) override { return m_pData->Load(std::move(block)); }

    bool SaveFile(const char* szPath) override
    {
        BlockPtr block;
        if (FS::Open(block, szPath, FS::OpenFlagsWriteWhole) || !block)
            return false;
        // A failed Flush makes the whole save fail; it is not tried when Save has already failed.
        return Save(block) && !block->Flush();
    }

    bool LoadFile(const char* szPath) override
    {
        BlockPtr block;
        if (FS::Open(block, szPath, FS::OpenRead) || !block)
            return false;
        return Load(block);
    }

private:
    // Owned and deleted by the destructor; enumerators hold the same pointer or records reached
    // through it.
    CIniData* m_pData;
};

IniPtr CreateIni(IAllocator* pAllocator)
{
    return IniPtr(new CHashIni(pAllocator));
}

} // namespace Tamb
