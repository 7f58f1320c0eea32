#include "io/tbProcess.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/crDebug.h"
#include "platform/process/plProcess.h"

namespace Tamb {

namespace {

ErrorText Store(const std::string& s, BlockPtr& pBlock)
{
    if (!pBlock || s.empty())
        return nullptr;
    if (ErrorText e = pBlock->SetSize(s.size() + 1))
        return e;
    static const char s_Nul = 0;
    if (ErrorText e = pBlock->Write(0, s.data(), s.size()))
        return e;
    return pBlock->Write(s.size(), &s_Nul, 1);
}

} // namespace

ErrorText RunProcess(const char* szWorkDir, const char* szCommandLine, int32_t nKind, BlockPtr pInput,
                     BlockPtr pOutput, BlockPtr pError, uint32_t* pExitCode, bool)
{
    Plat::ProcessOptions opts;
    opts.szWorkDir = szWorkDir;
    opts.priority = nKind == 0   ? Plat::ProcessPriority::Idle
                    : nKind == 1 ? Plat::ProcessPriority::BelowNormal
                                 : Plat::ProcessPriority::Default;
    std::string input;
    if (pInput && pInput->GetSize())
    {
        input.resize(pInput->GetSize());
        if (ErrorText e = pInput->Read(0, input.data(), input.size()))
            return ReturnError(errRunningProcess, "%s", e);
        opts.pInput = input.data();
        opts.nInput = input.size();
        opts.bFeedInput = true;
    }
    opts.bCapture = pOutput || pError;
    opts.bWait = true;
    Plat::ProcessResult res;
    if (!Plat::RunProcess(Plat::SplitArgs(szCommandLine), opts, res))
        return ReturnError(errRunningProcess, "%s", strerror(res.nError));
    Debug::Log(g_LogDebug, "Waiting for the created process with id %d", res.nPid);
    if (ErrorText e = Store(res.sOut, pOutput))
        return ReturnError(errRunningProcess, "%s", e);
    if (ErrorText e = Store(res.sErr, pError))
        return ReturnError(errRunningProcess, "%s", e);
    if (pExitCode)
        *pExitCode = uint32_t(res.nExitCode);
    return nullptr;
}

} // namespace Tamb
