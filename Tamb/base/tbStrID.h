// Interned strings: all equal texts share one stored copy, so StrIDs compare and hash by pointer.
#pragma once

#include <cstddef>
#include <functional>

class StrID
{
public:
    // The empty StrID (the interned "").
    StrID();
    // Interns a text; nLength -1 measures it, any other value must be its length. Null gives
    // the empty StrID.
    explicit StrID(const char* szText, int nLength = -1);

    const char* c_str() const { return m_sz; }
    operator const char*() const { return m_sz; }
    bool IsEmpty() const { return *m_sz == 0; }

    bool operator==(const StrID& o) const { return m_sz == o.m_sz; }
    bool operator!=(const StrID& o) const { return m_sz != o.m_sz; }
    bool operator<(const StrID& o) const { return m_sz < o.m_sz; } // by address

    // Creates the table when absent; every operation calls it first.
    static void InitTable();
    static StrID Empty();
    // 1 plus the sum of the lengths of all interned texts.
    static size_t GetStats();
    // Bytes taken from the table's arena.
    static size_t GetArenaUsed();
    // Writes the statistics and frees the table; StrIDs obtained before must not be used after.
    static void Shutdown();

private:
    const char* m_sz;
};

template <>
struct std::hash<StrID>
{
    size_t operator()(const StrID& s) const noexcept { return std::hash<const void*>()(s.c_str()); }
};
