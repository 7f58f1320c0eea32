// A small client of the Subversion command-line tool for tools working on a working copy: the
// status and revisions of files, working-copy information, adding and deleting files, change
// lists. Every operation runs "svn" with an argument vector (options, then "--", then paths),
// never through a shell, and parses what it prints. Failures are error texts, null on success.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Tamb/base/crError.h"

namespace Tamb {

inline constexpr char errNoCommitDialog[] = "No commit dialog: TortoiseSVN does not exist on this system";

class SvnClient
{
public:
    virtual ~SvnClient() = default;

    // Without a map: the last-changed revision of the first line that has one (999999999 for a
    // modified file, 999999998 for an unversioned one); with a map: every line's value by path
    // below the given one, and 0.
    int32_t StatusRevisions(const char* szPath, std::map<std::string, int32_t>* pMap);
    // map[path] = the status columns (8 characters, 41 with verbose).
    virtual ErrorText Status(const char* szPath, std::map<std::string, std::string>& map, bool bVerbose,
                             bool bRecursive);
    bool Info(std::map<std::string, std::string>& map, const char* szPath, const char* szRevision, ErrorText& err);
    bool IsVersioned(const char* szPath, ErrorText& err);
    // The base folder (when not empty) heads the add list; every file is joined to it with '/'
    // unless the base is empty or the file is absolute. The delete list never holds the base.
    virtual ErrorText Add(const char* szBase, const std::vector<std::string>& files, bool bVerbose);
    virtual ErrorText Delete(const char* szBase, const std::vector<std::string>& files, bool bVerbose);
    // Deletes what is missing ('!'), then adds what is not versioned ('?').
    ErrorText SyncUnversioned(const char* szPath, bool bVerbose, bool bRecursive);
    // Empties the file list.
    ErrorText ChangelistAdd(const char* szName, std::vector<std::string>& files);
    ErrorText ChangelistRemove(const char* szName, const char* szPath);
    // TortoiseSVN's dialog has no counterpart here: always errNoCommitDialog.
    ErrorText CommitDialog(const char* szPath);

    // The list of targets Add and Delete hand to svn.
    static std::vector<std::string> TargetList(const char* szBase, const std::vector<std::string>& files,
                                               bool bWithBase);

protected:
    // Runs svn with the arguments (the program name is added) in the folder (null: ours).
    virtual ErrorText Run(const char* szWorkDir, const std::vector<std::string>& args, std::string& sOut,
                          std::string& sErr);

private:
    ErrorText RunWithList(const std::vector<std::string>& head, const std::vector<std::string>& targets,
                          const std::vector<std::string>& tail);
};

// The parsers, on svn's output.
void ParseSvnStatus(const std::string& sText, bool bVerbose, std::map<std::string, std::string>& map);
int32_t ParseSvnStatusRevisions(const std::string& sText, const char* szPath, std::map<std::string, int32_t>* pMap);
void ParseSvnInfo(const std::string& sText, std::map<std::string, std::string>& map);
// True when the error output says only that the path is not in a working copy.
bool IsNotWorkingCopyMessage(const std::string& sErr);

} // namespace Tamb
