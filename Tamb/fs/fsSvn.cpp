/*
 * Drives the svn command line: builds argument lists, runs the program, and turns its captured
 * text into maps, revision numbers or error codes. Each command goes through SvnClient::Run, which
 * reports only a failed process run and leaves svn's own messages to the caller. The parsing
 * functions work on plain text and keep no state, so they need no process. Commands on many files
 * go through RunWithList, which passes the paths in a temporary file. SyncUnversioned is built
 * from Status, Delete and Add.
 */
#include "fs/fsSvn.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "fs/fsNative.h"
#include "platform/process/plProcess.h"

namespace Tamb {

namespace {

// A folder argument loses one trailing separator; the empty folder is ".".
std::string Folder(const char* szFolder)
{
    std::string s = szFolder ? szFolder : "";
    if (!s.empty() && (s.back() == '/' || s.back() == '\\'))
        s.pop_back();
    return s.empty() ? std::string(".") : s;
}

// Splits at either CR or LF and drops empty pieces, so "a\r\nb" gives "a" and "b" and a missing
// final line end does no harm.
std::vector<std::string> Lines(const std::string& sText)
{
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < sText.size())
    {
        const size_t j = sText.find_first_of("\r\n", i);
        const size_t end = j == std::string::npos ? sText.size() : j;
        if (end > i)
            lines.push_back(sText.substr(i, end - i));
        i = end + 1;
    }
    return lines;
}

// The target list in a private temporary file, one path per line.
ErrorText WriteList(const std::vector<std::string>& targets, std::string& sName)
{
    const char* szTmp = getenv("TMPDIR");
    sName = std::string(szTmp && *szTmp ? szTmp : "/tmp") + "/kesh-svn-targets-XXXXXX";
    // mkstemp replaces the X's in place, so from here on sName is the real name that the caller
    // passes to svn and deletes.
    const int fd = mkstemp(sName.data());
    if (fd < 0)
        return ReturnError(errFileSystemError, "cannot create %s", sName.c_str());
    std::string text;
    for (const std::string& t : targets)
        text += t + "\n";
    size_t nDone = 0;
    // write may take only part of the text, so the loop goes on from where it stopped. An error
    // leaves nDone short, which is what the check after the close looks at.
    while (nDone < text.size())
    {
        const ssize_t n = write(fd, text.data() + nDone, text.size() - nDone);
        if (n <= 0)
            break;
        nDone += size_t(n);
    }
    close(fd);
    if (nDone != text.size())
    {
        // On failure the file is removed here, so the caller has something to delete only after
        // success.
        unlink(sName.c_str());
        return ReturnError(errDiskFull, "cannot write %s", sName.c_str());
    }
    return nullptr;
}

} // namespace

bool IsNotWorkingCopyMessage(const std::string& sErr)
{
    static const char s_szEnd[] = "is not a working copy\n";
    const size_t n = sizeof s_szEnd - 1;
    // svn words it "svn: warning: W155007: '<path>' is not a working copy": one such line.
    return sErr.size() >= n && sErr.compare(sErr.size() - n, n, s_szEnd) == 0 &&
           sErr.find('\n') == sErr.size() - 1;
}

void ParseSvnStatus(const std::string& sText, bool bVerbose, std::map<std::string, std::string>& map)
{
    // Width of the status columns in front of the path, which is wider with -v because revisions
    // and author are added.
    const size_t nCols = bVerbose ? 41 : 8;
    for (const std::string& line : Lines(sText))
    {
        // Skips the "--- Changelist ..." headings that svn puts between groups.
        if (line.compare(0, 2, "--") == 0)
            continue;
        // The length test comes first and makes index 6 valid. A '>' there marks a continuation
        // line that explains a tree conflict and names no item of its own.
        if (line.size() > nCols && line[6] != '>')
            map[line.substr(nCols)] = line.substr(0, nCols);
    }
}

// Without a map, returns the value of the first line that has two numbers. With a map, fills it
// for all such lines and returns 0. The value is the second number, the last-changed revision,
// unless a flag before the numbers replaced it.
int32_t ParseSvnStatusRevisions(const std::string& sText, const char* szPath, std::map<std::string, int32_t>* pMap)
{
    if (sText.empty() || strncasecmp(sText.c_str(), "svn:", 4) == 0)
        return 0;
    const std::string sPath = szPath ? szPath : "";
    // Length of the folder prefix including its separator: both "src" and "src/" give 4, so
    // "src/a.c" is stored as "a.c".
    const size_t nBase = sPath.size() + ((!sPath.empty() && (sPath.back() == '/' || sPath.back() == '\\')) ? 0 : 1);
    for (const std::string& line : Lines(sText))
    {
        std::vector<std::string> words;
        for (size_t i = 0; i < line.size();)
        {
            const size_t j = line.find(' ', i);
            const size_t end = j == std::string::npos ? line.size() : j;
            if (end > i)
                words.push_back(line.substr(i, end - i));
            i = end + 1;
        }
        int32_t nValue = 0;
        bool bSet = false;
        int nNumbers = 0;
        for (const std::string& w : words)
        {
            if (!isdigit(uint8_t(w[0])))
            {
                // Flags count only before the first number, so an M in an author or path has no
                // effect. In "M 1234 1200 alice src/a.c" the M sets 999999999 and 1200 is then
                // ignored; without the M the value is 1200.
                if (nNumbers == 0 && !bSet)
                {
                    if (w.find('M') != std::string::npos)
                        nValue = 999999999, bSet = true;
                    else if (w.find('?') != std::string::npos)
                        nValue = 999999998, bSet = true;
                }
                continue;
            }
            // The first number is the working revision and is passed over.
            if (++nNumbers < 2)
                continue;
            if (!bSet)
                nValue = int32_t(strtol(w.c_str(), nullptr, 10));
            if (!pMap)
                return nValue;
            const std::string& last = words.back();
            // The folder's own line is no longer than the prefix and gets no entry.
            if (last.size() > nBase)
                (*pMap)[NormalizeSlashes(last.substr(nBase).c_str())] = nValue;
            break;
        }
    }
    return 0;
}

void ParseSvnInfo(const std::string& sText, std::map<std::string, std::string>& map)
{
    size_t i = 0;
    while (i < sText.size())
    {
        const size_t j = sText.find('\n', i);
        if (j == std::string::npos)
            break; // a line without its end is not taken
        const std::string line = sText.substr(i, j - i);
        i = j + 1;
        // The search starts at 1 so that a key is never empty. Only the first ": " splits the
        // line: "Revision: 42" gives "Revision" and "42", and later colons stay in the value.
        const size_t sep = line.find(": ", 1);
        if (sep != std::string::npos)
            map[line.substr(0, sep)] = line.substr(sep + 2);
    }
}

// Joins relative names to the base and leaves absolute ones alone: base "src/" with "a.c" and
// "/x/b.c" gives "src/a.c" and "/x/b.c". With a null or empty base the names pass unchanged.
std::vector<std::string> SvnClient::TargetList(const char* szBase, const std::vector<std::string>& files,
                                               bool bWithBase)
{
    std::vector<std::string> list;
    const std::string sBase = szBase && *szBase ? Folder(szBase) : std::string();
    if (!sBase.empty() && bWithBase)
        list.push_back(sBase);
    for (const std::string& f : files)
        list.push_back(sBase.empty() || (!f.empty() && f[0] == '/') ? f : sBase + "/" + f);
    return list;
}

// On failure sOut and sErr keep their former contents. Text that svn writes to its error stream is
// not an error here; callers that care must look at sErr.
ErrorText SvnClient::Run(const char* szWorkDir, const std::vector<std::string>& args, std::string& sOut,
                         std::string& sErr)
{
    std::vector<std::string> argv{"svn"};
    argv.insert(argv.end(), args.begin(), args.end());
    Plat::ProcessOptions opts;
    opts.szWorkDir = szWorkDir;
    opts.bCapture = true;
    Plat::ProcessResult res;
    if (!Plat::RunProcess(argv, opts, res))
        return ReturnError(errRunningProcess, "svn: %s", strerror(res.nError));
    sOut.swap(res.sOut);
    sErr.swap(res.sErr);
    return nullptr;
}

int32_t SvnClient::StatusRevisions(const char* szPath, std::map<std::string, int32_t>* pMap)
{
    std::string sOut, sErr;
    // A failed run gives 0, the same as finding no revision.
    if (Run(nullptr, {"status", "-v", "--", szPath ? szPath : ""}, sOut, sErr))
        return 0;
    return ParseSvnStatusRevisions(sOut, szPath, pMap);
}

// Adds to the map without clearing it, so entries from an earlier call remain unless the same path
// comes up again.
ErrorText SvnClient::Status(const char* szPath, std::map<std::string, std::string>& map, bool bVerbose, bool bRecursive)
{
    std::vector<std::string> args{"status"};
    if (!bRecursive)
        args.push_back("--depth=files");
    if (bVerbose)
        args.push_back("-v");
    // Ends the options, so a path that starts with '-' is still taken as a path.
    args.push_back("--");
    args.push_back(szPath ? szPath : "");
    std::string sOut, sErr;
    if (ErrorText e = Run(nullptr, args, sOut, sErr))
        return e;
    ParseSvnStatus(sOut, bVerbose, map);
    return nullptr;
}

// False with a null err means that svn reported the path as not being in a working copy; other
// messages set err. The map is cleared first, so it never holds results of an earlier call.
bool SvnClient::Info(std::map<std::string, std::string>& map, const char* szPath, const char* szRevision, ErrorText& err)
{
    map.clear();
    err = nullptr;
    std::vector<std::string> args{"info"};
    if (szRevision && *szRevision)
    {
        args.push_back("--revision");
        args.push_back(szRevision);
    }
    args.push_back("--");
    // Without a path svn info describes the current folder.
    if (szPath && *szPath)
        args.push_back(szPath);
    std::string sOut, sErr;
    if ((err = Run("./", args, sOut, sErr)))
        return false;
    if (!sErr.empty() && sErr.size() <= 32767)
    {
        if (!IsNotWorkingCopyMessage(sErr))
            err = errFileSystemError;
        return false;
    }
    if (sOut.empty())
    {
        err = errFileSystemError;
        return true;
    }
    ParseSvnInfo(sOut, map);
    return true;
}

bool SvnClient::IsVersioned(const char* szPath, ErrorText& err)
{
    err = nullptr;
    std::string sOut, sErr;
    if ((err = Run("./", {"status", "-v", "--", szPath ? szPath : ""}, sOut, sErr)))
        return false;
    if (!sErr.empty() && sErr.size() <= 32767)
    {
        if (!IsNotWorkingCopyMessage(sErr))
            err = errFileSystemError;
        return false;
    }
    if (sOut.empty())
    {
        err = errFileSystemError;
        return false;
    }
    // The first status column is '?' for an item that svn does not know.
    return sOut[0] != '?';
}

// The paths travel in a file, so the command line stays short however many there are. The tail
// follows "--" and holds plain operands, such as the changelist name.
ErrorText SvnClient::RunWithList(const std::vector<std::string>& head, const std::vector<std::string>& targets,
                                 const std::vector<std::string>& tail)
{
    std::string sList;
    if (ErrorText e = WriteList(targets, sList))
        return e;
    std::vector<std::string> args = head;
    args.push_back("--targets");
    args.push_back(sList);
    args.push_back("--");
    args.insert(args.end(), tail.begin(), tail.end());
    std::string sOut, sErr;
    ErrorText e = Run(nullptr, args, sOut, sErr);
    // The list is deleted whether or not the run worked. A failed deletion is reported only if it
    // would not hide an earlier error.
    if (unlink(sList.c_str()) != 0 && !e)
        e = ReturnError(errFileSystemError, "cannot delete %s", sList.c_str());
    return e;
}

ErrorText SvnClient::Add(const char* szBase, const std::vector<std::string>& files, bool bVerbose)
{
    std::vector<std::string> head{"add"};
    if (!bVerbose)
        head.push_back("-q");
    // The base folder itself heads the list here. Delete leaves it out, as svn would otherwise
    // remove the whole folder.
    return RunWithList(head, TargetList(szBase, files, true), {});
}

ErrorText SvnClient::Delete(const char* szBase, const std::vector<std::string>& files, bool bVerbose)
{
    if (files.empty())
        return nullptr;
    std::vector<std::string> head{"delete"};
    if (!bVerbose)
        head.push_back("-q");
    head.push_back("--force");
    return RunWithList(head, TargetList(szBase, files, false), {});
}

// Brings svn in line with the disk: items missing from disk (status '!') are scheduled for
// deletion and unknown ones ('?') are added.
ErrorText SvnClient::SyncUnversioned(const char* szPath, bool bVerbose, bool bRecursive)
{
    std::map<std::string, std::string> map;
    // No early return is needed: if the run fails the map stays empty, both steps are skipped and
    // this error is returned.
    ErrorText e = Status(szPath, map, false, bRecursive);
    std::vector<std::string> missing, unversioned;
    for (const auto& kv : map)
    {
        if (kv.second[0] == '!')
            missing.push_back(kv.first);
        else if (kv.second[0] == '?')
            unversioned.push_back(kv.first);
    }
    ErrorText eStep = nullptr;
    // The base is empty because status paths already start with szPath. A failed deletion stops
    // the additions.
    if (!missing.empty())
        e = eStep = Delete("", missing, bVerbose);
    if (!eStep && !unversioned.empty())
        e = Add("", unversioned, bVerbose);
    return e;
}

ErrorText SvnClient::ChangelistAdd(const char* szName, std::vector<std::string>& files)
{
    ErrorText e = RunWithList({"changelist"}, files, {szName ? szName : ""});
    // The caller's list is emptied after a failure too, so keep a copy if the call may be
    // repeated.
    files.clear();
    return e;
}

ErrorText SvnClient::ChangelistRemove(const char* szName, const char* szPath)
{
    std::string sOut, sErr;
    // -R covers the whole tree below the path, and --changelist limits the removal to members of
    // the named list.
    return Run(nullptr, {"changelist", "--remove", "--changelist", szName ? szName : "", "-R", "--", szPath ? szPath : ""},
               sOut, sErr);
}

ErrorText SvnClient::CommitDialog(const char*)
{
    return errNoCommitDialog;
}

} // namespace Tamb
