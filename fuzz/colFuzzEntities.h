// The entities of the collision fuzzers' worlds, written as files into a scratch folder (under
// $COL_FUZZ_DIR, else /dev/shm, removed at exit) that a native file system serves: walls, a deck
// with walk surfaces, a blockpass ramp and three contact spots, a closed shell and a bare box.
#pragma once

#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Tamb/fs/fsNative.h"

namespace colfuzz {

inline const char* const kEntities[][2] = {
    {"Wall", "<surf type=\"collision\" points=\"0,-500,0;0,500,0;0,500,1000\"/>"
             "<surf type=\"collision\" points=\"0,500,1000;0,-500,1000;0,-500,0\"/><bsphere value=\"0,0,500,800\"/>"},
    {"Deck", "<surf type=\"walk\" points=\"-300,-300,300;300,-300,300;300,300,300\"/>"
             "<surf type=\"walk\" points=\"300,300,300;-300,300,300;-300,-300,300\"/>"
             "<surf type=\"blockpass\" points=\"0,-200,0;0,200,0;-1,0,600\"/>"
             "<attach name=\"Foot\" spot_pos=\"100,0,0\"/><attach name=\"Foot\" spot_pos=\"-100,80,20\"/>"
             "<attach name=\"Foot\" spot_pos=\"-100,-80,300\"/>"},
    {"Shell", "<surf type=\"collision\" points=\"-400,-400,0;400,-400,0;400,400,0\"/>"
              "<surf type=\"collision\" points=\"-400,-400,800;400,400,800;400,-400,800\"/>"
              "<surf type=\"collision\" points=\"-400,-400,0;-400,400,800;-400,400,0\"/>"
              "<surf type=\"collision\" points=\"400,-400,0;400,400,0;400,400,800\"/><bsphere value=\"0,0,400,700\"/>"},
    {"Bare", "<box min=\"-100,-100,0\" max=\"100,100,200\"/>"},
};

inline std::string& ScratchDir()
{
    static std::string s_sDir;
    return s_sDir;
}

inline void RemoveScratch()
{
    nftw(
        ScratchDir().c_str(), [](const char* szPath, const struct stat*, int, FTW*) { return remove(szPath); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// Makes the folder (szName-XXXXXX) with one ".ent" file per entity and a file system on it;
// aborts when any of it fails.
inline void MakeEntityScratch(const char* szName, Tamb::FileSystemPtr& fs)
{
    const char* szBase = std::getenv("COL_FUZZ_DIR");
    std::string tmpl = std::string(szBase ? szBase : "/dev/shm") + "/" + szName + "-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        std::abort();
    ScratchDir() = tmpl;
    std::atexit(&RemoveScratch);
    for (const auto& e : kEntities)
    {
        const std::string s = std::string("<entity><state id=\"idle\">") + e[1] + "</state></entity>";
        FILE* f = std::fopen((tmpl + "/" + e[0] + ".ent").c_str(), "wb");
        if (!f || std::fwrite(s.data(), 1, s.size(), f) != s.size())
            std::abort();
        std::fclose(f);
    }
    if (Tamb::CreateWinFS(fs, (tmpl + "/").c_str()))
        std::abort();
}

} // namespace colfuzz
