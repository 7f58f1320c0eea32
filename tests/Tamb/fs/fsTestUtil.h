// Helpers shared by the storage tests: a scratch folder, file bytes, random data.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Tamb/fs/fsBlock.h"

namespace fstest {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir
{
public:
    TempDir()
    {
        char tmpl[] = "/tmp/kesh-fs-XXXXXX";
        const char* p = mkdtemp(tmpl);
        m_sPath = p ? p : "";
    }
    ~TempDir()
    {
        if (!m_sPath.empty())
        {
            const std::string cmd = "chmod -R u+w '" + m_sPath + "' 2>/dev/null; rm -rf '" + m_sPath + "'";
            if (std::system(cmd.c_str()) != 0) {}
        }
    }
    const std::string& Path() const { return m_sPath; }
    // The folder with a trailing '/', as a native file system root.
    std::string Root() const { return m_sPath + "/"; }
    std::string operator/(const std::string& s) const { return m_sPath + "/" + s; }

private:
    std::string m_sPath;
};

inline void WriteFileBytes(const std::string& sPath, const std::vector<uint8_t>& data)
{
    std::ofstream f(sPath, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Writes the file below the folder, making the folders on its path first.
inline void WriteFileBelow(const TempDir& dir, const std::string& sRelative, const std::vector<uint8_t>& data)
{
    const std::string sFull = dir / sRelative;
    for (size_t n = sFull.find('/', dir.Path().size() + 1); n != std::string::npos; n = sFull.find('/', n + 1))
        mkdir(sFull.substr(0, n).c_str(), 0755);
    WriteFileBytes(sFull, data);
}

inline void WriteFileText(const std::string& sPath, const std::string& s)
{
    WriteFileBytes(sPath, std::vector<uint8_t>(s.begin(), s.end()));
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& sPath)
{
    std::ifstream f(sPath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t uSeed)
{
    std::mt19937 rng(uSeed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

// Text-like data that compresses well but not trivially.
inline std::vector<uint8_t> TextBytes(size_t n, uint32_t uSeed)
{
    static const char* const kWords[] = {"terrain ", "entity ", "script ", "pack ", "render ", "pool\n", "block ", "42 "};
    std::mt19937 rng(uSeed);
    std::vector<uint8_t> v;
    v.reserve(n);
    while (v.size() < n)
    {
        const char* w = kWords[rng() % 8];
        for (size_t i = 0; w[i] && v.size() < n; ++i)
            v.push_back(uint8_t(w[i]));
    }
    return v;
}

// A memory block holding the text's bytes.
inline Tamb::BlockPtr TextBlock(const std::string& s)
{
    Tamb::BlockPtr b;
    Tamb::CreateMemBlock(b, 256);
    b->SetSize(s.size());
    if (!s.empty())
        b->Write(0, s.data(), s.size());
    return b;
}

inline std::vector<uint8_t> BlockBytes(Tamb::IBlock* pBlock)
{
    std::vector<uint8_t> v(pBlock->GetSize());
    if (!v.empty() && pBlock->Read(0, v.data(), v.size()))
        v.clear();
    return v;
}

inline uint32_t GetLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

} // namespace fstest
