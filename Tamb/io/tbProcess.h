// Running a process to its end with captured output, for tools and worker tasks.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"
#include "Tamb/fs/fsBlock.h"

namespace Tamb {

// Priority kinds: 0 idle, 1 below normal, any other the default.
// Starts the command line (split at blanks and tabs outside double quotes, the quotes removed;
// no shell) in the working folder (null: ours), feeds it the input block's bytes and collects
// its standard output and error into the given blocks while it runs; each block that receives
// bytes ends with one NUL after them (its size is the count + 1); a block that receives
// nothing is left untouched. Without output and error blocks the child shares our output.
// Blocks until the process ends. The hidden flag has no meaning here. "Error running proccess"
// when the process cannot be started; a non-zero exit code is no failure.
ErrorText RunProcess(const char* szWorkDir, const char* szCommandLine, int32_t nKind, BlockPtr pInput,
                     BlockPtr pOutput, BlockPtr pError, uint32_t* pExitCode, bool bHidden);

} // namespace Tamb
