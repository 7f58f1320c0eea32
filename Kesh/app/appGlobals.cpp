#include "app/appGlobals.h"

#include <cstring>

namespace Kesh {

Tamb::CriticalSection g_GameLock;
std::vector<std::string> g_CmdLineWords;
std::string g_sCmdLine;

std::vector<std::string> SplitCommandLine(const std::string& sText)
{
    std::vector<std::string> words;
    std::string sWord;
    bool bQuoted = false, bInWord = false;
    for (char c : sText)
    {
        if (c == '"')
        {
            bQuoted = !bQuoted;
            bInWord = true;
        }
        else if (c == ' ' && !bQuoted)
        {
            if (bInWord)
                words.push_back(sWord);
            sWord.clear();
            bInWord = false;
        }
        else
        {
            sWord += c;
            bInWord = true;
        }
    }
    if (bInWord)
        words.push_back(sWord);
    return words;
}

void SetAppCommandLine(int argc, const char* const* argv)
{
    std::string s;
    for (int i = 1; i < argc; ++i)
    {
        if (i > 1)
            s += ' ';
        const bool bQuote = std::strchr(argv[i], ' ') != nullptr;
        if (bQuote)
            s += '"';
        s += argv[i];
        if (bQuote)
            s += '"';
    }
    g_sCmdLine = s;
    g_CmdLineWords = SplitCommandLine(s);
}

} // namespace Kesh
