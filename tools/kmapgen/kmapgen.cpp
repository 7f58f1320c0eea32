// kmapgen NM EXECUTABLE MAP_FILE
// Writes a linker-style map file from the output of `NM -C --defined-only EXECUTABLE`: a
// "Publics by Value" block for global symbols and a "Static symbols" block for local ones, each line
// "SSSS:OOOOOOOO  <decorated name>  <address> <flag>   <module>". Qualified C++ names are written in the
// decorated form "?name@scope@outer@@" (innermost scope first), so the map reader shows "scope::name".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>
#include "../toolArgs.h"

std::string Decorate(std::string name);

namespace {

struct Symbol {
    unsigned long long uAddress;
    char cType;
    std::string name; // decorated
};

bool IsCodeType(char c)
{
    return c == 'T' || c == 't' || c == 'W' || c == 'w' || c == 'i';
}

bool IsDataType(char c)
{
    return strchr("DdBbRrVvGgSsu", c) != nullptr;
}

// Length of an operator name starting at s[i] ("operator<<", "operator()", "operator new[]"), else 0.
size_t OperatorLength(const std::string& s, size_t i)
{
    if (s.compare(i, 8, "operator") != 0)
        return 0;
    if (i > 0 && (isalnum((unsigned char)s[i - 1]) || s[i - 1] == '_'))
        return 0;
    size_t j = i + 8;
    if (s.compare(j, 2, "()") == 0)
        return j + 2 - i;
    if (j < s.size() && strchr("<>=!+-*/%^&|~[],", s[j])) {
        while (j < s.size() && strchr("<>=!+-*/%^&|~[],", s[j]))
            ++j;
        return j - i;
    }
    if (j < s.size() && s[j] == ' ') { // operator new, operator delete[], conversions
        ++j;
        while (j < s.size() && (isalnum((unsigned char)s[j]) || s[j] == '_' || s[j] == '[' || s[j] == ']' ||
                                s[j] == '*' || s[j] == '&'))
            ++j;
        return j - i;
    }
    return j - i;
}

// Walks the name at bracket depth 0, calling fn(index) for every character outside brackets and
// operator names; fn returns false to stop.
template <class Fn>
void WalkTopLevel(const std::string& s, Fn fn)
{
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (const size_t n = OperatorLength(s, i)) {
            i += n - 1;
            continue;
        }
        const char c = s[i];
        if (c == '(' || c == '<' || c == '[' || c == '{') {
            if (depth == 0 && !fn(i))
                return;
            ++depth;
        } else if ((c == ')' || c == '>' || c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (depth == 0 && !fn(i)) {
            return;
        }
    }
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// The map is split at blanks and '@': neither may appear inside a name part.
std::string CleanPart(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ' ') {
            const bool bAfterComma = !out.empty() && out.back() == ',';
            const bool bBeforeClose = i + 1 < s.size() && (s[i + 1] == '>' || s[i + 1] == ')');
            if (!bAfterComma && !bBeforeClose)
                out += '_';
        } else if (c == '@' || c == '\t') {
            out += '_';
        } else {
            out += c;
        }
    }
    return out.empty() ? std::string("_") : out;
}

} // namespace

// "ns::Class::Method(int) const" -> "?Method@Class@ns@@"; a name without scope stays as it is.
std::string Decorate(std::string name)
{
    const size_t at = name.find('@'); // versioned names: "stderr@GLIBC_2.2.5"
    if (at != std::string::npos && name.find('(') == std::string::npos)
        name.resize(at);
    ReplaceAll(name, "(anonymous namespace)", "`anonymous_namespace'");

    // Parameters: from the first '(' outside brackets (not at the start) to the end.
    size_t cut = std::string::npos;
    WalkTopLevel(name, [&](size_t i) {
        if (name[i] == '(' && i > 0) {
            cut = i;
            return false;
        }
        return true;
    });
    if (cut != std::string::npos)
        name.resize(cut);

    // A return type ("void std::sort<...>") ends at the last blank outside brackets.
    size_t blank = std::string::npos;
    WalkTopLevel(name, [&](size_t i) {
        if (name[i] == ' ')
            blank = i;
        return true;
    });
    if (blank != std::string::npos)
        name.erase(0, blank + 1);

    std::vector<size_t> seps;
    WalkTopLevel(name, [&](size_t i) {
        if (name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':' && (seps.empty() || seps.back() + 1 != i))
            seps.push_back(i);
        return true;
    });
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t sep : seps) {
        parts.push_back(CleanPart(name.substr(from, sep - from)));
        from = sep + 2;
    }
    parts.push_back(CleanPart(name.substr(from)));
    if (parts.size() == 1)
        return parts[0];
    std::string out = "?" + parts.back() + "@";
    for (size_t i = parts.size() - 1; i-- > 0;)
        out += parts[i] + "@";
    out += "@";
    return out;
}

namespace {

void WriteBlock(std::ostream& os, const std::vector<Symbol>& syms, unsigned long long uImageBase,
                const std::string& module)
{
    char line[512];
    for (const Symbol& s : syms) {
        const int section = IsCodeType(s.cType) ? 1 : 2;
        const unsigned offset = (unsigned)(s.uAddress - uImageBase);
        snprintf(line, sizeof line, " %04x:%08x       ", section, offset);
        os << line << s.name;
        snprintf(line, sizeof line, "  %016llx %c   ", s.uAddress, section == 1 ? 'f' : ' ');
        os << line << module << "\n";
    }
}

} // namespace

int main(int argc, char** argv)
{
    constexpr const char* kUsage = "usage: kmapgen NM EXECUTABLE MAP_FILE\n";
    if (const int nExit = ToolArgs::Check(argc, argv, kUsage, {}); nExit >= 0)
        return nExit;
    if (argc != 4)
        return ToolArgs::Refuse(kUsage);
    // The paths come from the build; quote them for the shell anyway.
    std::string cmd;
    for (const char* arg : {(const char*)argv[1], "-C", "--defined-only", (const char*)argv[2]}) {
        std::string a = arg;
        ReplaceAll(a, "'", "'\\''");
        cmd += "'" + a + "' ";
    }
    FILE* pNm = popen(cmd.c_str(), "r");
    if (!pNm) {
        fprintf(stderr, "kmapgen: cannot run %s\n", argv[1]);
        return 1;
    }
    std::string text;
    char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pNm)) > 0;)
        text.append(chunk, n);
    if (pclose(pNm) != 0) {
        fprintf(stderr, "kmapgen: %s failed on %s\n", argv[1], argv[2]);
        return 1;
    }
    std::string module = argv[2];
    if (const size_t slash = module.rfind('/'); slash != std::string::npos)
        module.erase(0, slash + 1);
    std::istringstream in(text);
    std::vector<Symbol> publics, statics;
    // Addresses stay as the linker wrote them; the reader adds the load bias of the run.
    const unsigned long long uImageBase = 0;
    std::string line;
    while (std::getline(in, line)) {
        // "<address> <type> <name>"
        if (line.size() < 20 || line[16] != ' ' || line[18] != ' ')
            continue;
        char* pEnd = nullptr;
        const unsigned long long uAddress = strtoull(line.substr(0, 16).c_str(), &pEnd, 16);
        const char cType = line[17];
        const std::string name = line.substr(19);
        if (!IsCodeType(cType) && !IsDataType(cType))
            continue;
        Symbol s{uAddress, cType, Decorate(name)};
        (isupper((unsigned char)cType) ? publics : statics).push_back(std::move(s));
    }
    auto byAddress = [](const Symbol& a, const Symbol& b) { return a.uAddress < b.uAddress; };
    std::stable_sort(publics.begin(), publics.end(), byAddress);
    std::stable_sort(statics.begin(), statics.end(), byAddress);

    std::ostringstream os;
    os << " " << module << "\n\n";
    char head[128];
    snprintf(head, sizeof head, " Preferred load address is %016llx\n\n", uImageBase);
    os << head;
    os << "  Address         Publics by Value              Rva+Base               Lib:Object\n\n";
    snprintf(head, sizeof head, " 0000:00000000       ___ImageBase               %016llx     <linker-defined>\n",
             uImageBase);
    os << head;
    WriteBlock(os, publics, uImageBase, module);
    os << "\n";
    os << " Static symbols\n\n";
    WriteBlock(os, statics, uImageBase, module);
    os << "\n";

    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << os.str();
    out.close();
    if (!out) {
        fprintf(stderr, "kmapgen: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
