// What every command-line tool does with its arguments before its own parsing: "--help" (or
// "-h") prints the usage on standard output and ends with 0; an option the tool does not know
// is refused, with the usage on standard error and exit status 2, before it could be taken for
// a file name.
#pragma once

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace ToolArgs {

// The usage text printed for a refusal.
inline int Refuse(const char* szUsage)
{
    std::fputs(szUsage, stderr);
    return 2;
}

// Returns the exit status when the tool is to stop here, -1 when it goes on. aKnown lists the
// options the tool takes ("-x=" takes any value after the '='); with bOwnOptions the tool
// checks its options itself and only help is answered here. nEnd ends the arguments looked at
// (those after a script's name belong to the script).
inline int Check(int argc, char** argv, const char* szUsage, std::initializer_list<const char*> aKnown,
                 bool bOwnOptions = false, int nEnd = -1)
{
    const int n = nEnd < 0 ? argc : nEnd;
    for (int i = 1; i < n; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
        {
            std::fputs(szUsage, stdout);
            return 0;
        }
    if (bOwnOptions)
        return -1;
    for (int i = 1; i < n; ++i)
    {
        const char* sz = argv[i];
        if (sz[0] != '-' || sz[1] == '\0')
            continue;
        bool bKnown = false;
        for (const char* k : aKnown)
        {
            const size_t nk = std::strlen(k);
            bKnown = bKnown || (k[nk - 1] == '=' ? std::strncmp(sz, k, nk) == 0 : std::strcmp(sz, k) == 0);
        }
        if (!bKnown)
        {
            const char* szSlash = std::strrchr(argv[0], '/');
            std::fprintf(stderr, "%s: unknown option %s\n", szSlash ? szSlash + 1 : argv[0], sz);
            return Refuse(szUsage);
        }
    }
    return -1;
}

} // namespace ToolArgs
