// The two command-line splitters: the program's words (blanks only, quotes kept) and a child
// process's arguments (blanks and tabs, quotes removed). Each must keep every character that is
// not a separator or (for arguments) a quote, in order, and never read past the text.
#include "Tamb/base/tbOS.h"
#include "platform/process/plProcess.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(strnlen(text.c_str(), text.size()));

    std::string copy = text;
    const std::vector<char*> words = Tamb::SplitCommandLineWords(copy.data());
    std::string joined, expected;
    bool bQuoted = false;
    for (char c : text)
    {
        if (c == '"')
            bQuoted = !bQuoted;
        if (c != ' ' || bQuoted)
            expected += c;
    }
    for (char* w : words)
    {
        if (!*w || w < copy.data() || w >= copy.data() + copy.size())
            abort();
        joined += w;
    }
    if (joined != expected)
        abort();

    const std::vector<std::string> args = Plat::SplitArgs(text.c_str());
    std::string argJoined, argExpected;
    bQuoted = false;
    for (char c : text)
    {
        if (c == '"')
            bQuoted = !bQuoted;
        else if ((c != ' ' && c != '\t') || bQuoted)
            argExpected += c;
    }
    for (const std::string& a : args)
        argJoined += a;
    if (argJoined != argExpected)
        abort();
    return 0;
}
