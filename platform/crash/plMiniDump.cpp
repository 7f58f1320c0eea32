/*
 * Writes a crash dump as a 24-byte header followed by typed streams, and parses such a dump back
 * into a MiniDump. WriteMiniDump sends its output through one DumpWriter: a stream gets a head
 * with a placeholder length, then its payload, then the real length, and after that the header's
 * stream count is raised. ReadMiniDump checks the header and hands ReadStream a DumpReader limited
 * to one payload at a time. The two halves share no layout code, so field order and record sizes
 * must be changed in both together.
 */
#include "platform/crash/plMiniDump.h"
#include "platform/crash/plModules.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Plat {
namespace {

// Buffered writer over a file descriptor that knows its offset, so heads can be patched afterwards.
class DumpWriter {
public:
    // The descriptor is borrowed: the writer never closes it, and it must stay open until the
    // destructor has flushed.
    explicit DumpWriter(int fd) : m_fd(fd) {}
    ~DumpWriter() { Flush(); }

    // Once false it stays false, whatever later writes do.
    bool Ok() const { return m_bOk; }
    // Includes bytes still waiting in the buffer, so a position taken here is the final place in
    // the file.
    uint64_t Offset() const { return m_uOffset; }

    // Data larger than the buffer goes straight to the file, after what is already waiting, to
    // keep the order. With 4090 bytes waiting, 6 more fill the buffer exactly and 8 more force a
    // flush first.
    void Bytes(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        if (n > sizeof m_aBuf) {
            Flush();
            Raw(b, n);
            return;
        }
        if (m_uFill + n > sizeof m_aBuf)
            Flush();
        memcpy(m_aBuf + m_uFill, b, n);
        m_uFill += n;
        m_uOffset += n;
    }
    void U32(uint32_t v) { Bytes(&v, 4); } // x86-64 is little-endian, as the format
    void U64(uint64_t v) { Bytes(&v, 8); }
    void Zeros(size_t n)
    {
        static const uint8_t z[64] = {};
        while (n) {
            const size_t k = n < sizeof z ? n : sizeof z;
            Bytes(z, k);
            n -= k;
        }
    }
    // Memory of the process as it is, straight to the file: the kernel reads it, so unreadable pages end
    // the write with an error instead of a fault, and sanitizers do not check the stack's red zones.
    void Memory(uint64_t uStart, uint64_t uSize)
    {
        Flush();
        Raw(reinterpret_cast<const uint8_t*>(uStart), (size_t)uSize);
    }
    // The flush must come first: if the placeholder were still in the buffer, writing it out later
    // would overwrite the patch. m_uOffset is not touched, so appending goes on where it was.
    void Patch(uint64_t uAt, const void* p, size_t n)
    {
        Flush();
        if (syscall(SYS_pwrite64, m_fd, p, n, (off_t)uAt) != (long)n)
            m_bOk = false;
    }
    void Flush()
    {
        if (m_uFill) {
            const size_t n = m_uFill;
            m_uFill = 0;
            // These bytes were counted when they were buffered, and Raw writes at m_uOffset and
            // counts them again. With 24 bytes waiting at offset 24, the offset drops to 0 and Raw
            // brings it back to 24.
            m_uOffset -= n;
            Raw(m_aBuf, n);
        }
    }

private:
    void Raw(const uint8_t* p, size_t n)
    {
        // A write may take fewer bytes than asked, so the loop continues with the rest. A stack
        // copy that meets an unreadable page keeps the bytes before it.
        while (n) {
            const long w = syscall(SYS_pwrite64, m_fd, p, n, (off_t)m_uOffset);
            if (w <= 0) { // EFAULT for unreadable memory ends here too
                m_bOk = false;
                return;
            }
            p += w;
            n -= (size_t)w;
            m_uOffset += (uint64_t)w;
        }
    }

    int m_fd;
    bool m_bOk = true;
    uint64_t m_uOffset = 0;
    size_t m_uFill = 0;
    uint8_t m_aBuf[4096];
};

// Start of a stream's 16-byte head: type at 0, flags at 4, payload length at 8.
struct StreamHead {
    uint64_t uAt;
};

StreamHead BeginStream(DumpWriter& w, uint32_t uType)
{
    StreamHead h{w.Offset()};
    w.U32(uType);
    w.U32(0);
    w.U64(0);
    return h;
}

// The length leaves out the head. The exception stream starts at offset 24 and ends at 88, so 88 -
// 24 - 16 = 48 is written at offset 32.
void EndStream(DumpWriter& w, const StreamHead& h)
{
    const uint64_t uSize = w.Offset() - h.uAt - 16;
    w.Patch(h.uAt + 8, &uSize, 8);
}

void ReadThreadName(uint32_t tid, char (&name)[16])
{
    memset(name, 0, sizeof name);
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%u/comm", tid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // One byte is held back so that a zero from the memset ends the name. A failed read gives -1,
    // the loop does not run and the name stays empty.
    const ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    for (ssize_t i = 0; i < n; ++i)
        if (name[i] == '\n')
            name[i] = 0;
}

// A thread takes 24 bytes: id, flags (bit 0 marks the faulting thread) and name. The count is
// known only after the directory walk, hence the patch; if the directory cannot be opened, the
// stream is still complete with a count of 0.
void WriteThreads(DumpWriter& w, uint32_t uFaultTid)
{
    const StreamHead h = BeginStream(w, kStreamThreadList);
    const uint64_t uCountAt = w.Offset();
    w.U32(0);
    uint32_t uCount = 0;
    const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buf[4096];
        for (;;) {
            // The raw call fills the local buffer, whereas opendir would allocate.
            const long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (long off = 0; off < n;) {
                const struct dirent64* d = reinterpret_cast<const struct dirent64*>(buf + off);
                // Entries vary in length. The step is taken before the name test, so that skipping
                // "." and ".." still moves on.
                off += d->d_reclen;
                if (d->d_name[0] < '0' || d->d_name[0] > '9')
                    continue;
                const uint32_t tid = (uint32_t)strtoul(d->d_name, nullptr, 10);
                char name[16];
                ReadThreadName(tid, name);
                w.U32(tid);
                w.U32(tid == uFaultTid ? 1u : 0u);
                w.Bytes(name, sizeof name);
                ++uCount;
            }
        }
        close(fd);
    }
    w.Patch(uCountAt, &uCount, 4);
    EndStream(w, h);
}

struct ModuleWriteState {
    DumpWriter* pWriter;
    uint32_t uCount;
};

// A fixed part of 24 bytes, then the path without its terminating zero and the build id, both
// unpadded. The reader finds the next record by the two lengths alone.
void WriteOneModule(const ModuleInfo& m, void* pContext)
{
    ModuleWriteState& st = *static_cast<ModuleWriteState*>(pContext);
    DumpWriter& w = *st.pWriter;
    const uint32_t uPathLen = (uint32_t)strlen(m.pszPath);
    w.U64(m.uBase);
    w.U64(m.uSize);
    w.U32(uPathLen);
    w.U32(m.uBuildIdSize);
    w.Bytes(m.pszPath, uPathLen);
    if (m.uBuildIdSize)
        w.Bytes(m.pBuildId, m.uBuildIdSize);
    ++st.uCount;
}

} // namespace

bool WriteMiniDump(const char* pszPath, const FaultRecord& r, const char* pszComment, uint32_t uBuildNumber)
{
    const int fd = open(pszPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool bOk;
    {
        // The inner block ends the writer's life before close, because its destructor may still
        // write to the descriptor.
        DumpWriter w(fd);
        w.Bytes(kMiniDumpMagic, 4);
        w.U32(kMiniDumpVersion);
        w.U32(0); // stream count, patched below
        w.U32((uint32_t)getpid());
        w.U64((uint64_t)time(nullptr));
        uint32_t uStreams = 0;
        // Called after EndStream. The count sits at offset 8, behind magic and version, and is
        // rewritten for each stream, so if the process dies midway the header already names the
        // streams finished so far.
        auto done = [&] {
            ++uStreams;
            w.Patch(8, &uStreams, 4);
        };

        StreamHead h = BeginStream(w, kStreamException);
        w.U32(r.uThreadId);
        w.U32(r.uCode);
        w.U32((uint32_t)r.nSignal);
        w.U32((uint32_t)r.nSigCode);
        w.U64(r.uAddress);
        w.U32(r.uNumParams);
        w.U32(uBuildNumber);
        w.U64(r.aParams[0]);
        w.U64(r.aParams[1]);
        EndStream(w, h);
        done();

        WriteThreads(w, r.uThreadId);
        done();

        h = BeginStream(w, kStreamContext);
        const FaultRegisters& x = r.regs;
        w.U32(r.uThreadId);
        w.U32(0);
        // Segment registers are widened to 64 bits like the rest, 24 * 8 = 192 bytes in all.
        // ReadStream assigns them by position, so this order is part of the format.
        const uint64_t aRegs[24] = {x.rax, x.rbx, x.rcx, x.rdx, x.rsi, x.rdi, x.rbp, x.rsp,
                                    x.r8,  x.r9,  x.r10, x.r11, x.r12, x.r13, x.r14, x.r15,
                                    x.rip, x.eflags, x.cs, x.ss, x.ds, x.es, x.fs, x.gs};
        w.Bytes(aRegs, sizeof aRegs);
        EndStream(w, h);
        done();

        // The stack from the stack pointer up; after a stack overflow the pointer lies below the stack.
        uint64_t uStart = x.rsp;
        uint64_t uEnd = uStart + kMiniDumpStackBytes;
        // With a stack of [0x10000, 0x810000) and rsp at 0xFF80 after an overflow, uEnd is
        // 0x1FF80, uStart moves up to 0x10000 and 0xFF80 bytes are kept.
        if (r.uStackLow && r.uStackHigh) {
            if (uStart < r.uStackLow || uStart >= r.uStackHigh)
                uStart = r.uStackLow;
            if (uEnd > r.uStackHigh || uEnd < uStart)
                uEnd = r.uStackHigh;
        }
        if (uEnd > uStart) {
            h = BeginStream(w, kStreamMemory);
            w.U64(uStart);
            w.Memory(uStart, uEnd - uStart);
            // After a failed copy the head still holds length 0, and a reader would take the stack
            // bytes behind it for stream heads. So the stream is not counted, the modules and the
            // comment are skipped, and the function returns false.
            if (w.Ok()) {
                EndStream(w, h);
                done();
            }
        }

        if (w.Ok()) {
            h = BeginStream(w, kStreamModuleList);
            const uint64_t uCountAt = w.Offset();
            w.U32(0);
            ModuleWriteState st{&w, 0};
            EnumModules(WriteOneModule, &st);
            w.Patch(uCountAt, &st.uCount, 4);
            EndStream(w, h);
            done();
        }

        if (pszComment && w.Ok()) {
            h = BeginStream(w, kStreamComment);
            w.Bytes(pszComment, strlen(pszComment));
            EndStream(w, h);
            done();
        }
        // Flushed here and not left to the destructor, so that a failure of the last write still
        // reaches bOk.
        w.Flush();
        bOk = w.Ok();
    }
    // Some file systems report a delayed write error only on close.
    if (close(fd) != 0)
        bOk = false;
    return bOk;
}

namespace {

// Cursor over bytes it does not own. m_at never passes m_n, so Left cannot wrap, and testing n
// against Left stays correct even for a huge n. A refused call moves nothing.
class DumpReader {
public:
    DumpReader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    size_t Left() const { return m_n - m_at; }
    bool Bytes(void* pOut, size_t n)
    {
        if (n > Left())
            return false;
        memcpy(pOut, m_p + m_at, n);
        m_at += n;
        return true;
    }
    bool U32(uint32_t& v) { return Bytes(&v, 4); }
    bool U64(uint64_t& v) { return Bytes(&v, 8); }
    bool Skip(size_t n)
    {
        if (n > Left())
            return false;
        m_at += n;
        return true;
    }
    const uint8_t* Here() const { return m_p + m_at; }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_at = 0;
};

// Returns null on success. Repeated thread, module or memory streams append to out, while a
// repeated exception, context or comment stream overwrites.
const char* ReadStream(uint32_t uType, DumpReader& s, MiniDump& out)
{
    switch (uType) {
    case kStreamException: {
        FaultRecord& f = out.fault;
        uint32_t uSig = 0, uSigCode = 0;
        if (!s.U32(f.uThreadId) || !s.U32(f.uCode) || !s.U32(uSig) || !s.U32(uSigCode) || !s.U64(f.uAddress) ||
            !s.U32(f.uNumParams) || !s.U32(out.uBuildNumber) || !s.U64(f.aParams[0]) || !s.U64(f.aParams[1]))
            return "truncated exception stream";
        f.nSignal = (int)uSig;
        f.nSigCode = (int)uSigCode;
        out.bHasException = true;
        return nullptr;
    }
    case kStreamThreadList: {
        uint32_t uCount = 0;
        // With 50 bytes left, a count of 2 passes and 3 is refused. This test is why the reads in
        // the loop need no checks of their own.
        if (!s.U32(uCount) || uCount > s.Left() / 24)
            return "bad thread list";
        for (uint32_t i = 0; i < uCount; ++i) {
            MiniDumpThread t;
            uint32_t uFlags = 0;
            char name[16];
            s.U32(t.uThreadId);
            s.U32(uFlags);
            s.Bytes(name, sizeof name);
            t.bFaulted = (uFlags & 1) != 0;
            // A stored name may fill all 16 bytes without a zero.
            t.name.assign(name, strnlen(name, sizeof name));
            out.threads.push_back(std::move(t));
        }
        return nullptr;
    }
    case kStreamContext: {
        uint32_t uPad = 0;
        uint64_t a[24];
        if (!s.U32(out.uContextThreadId) || !s.U32(uPad) || !s.Bytes(a, sizeof a))
            return "truncated context stream";
        FaultRegisters& x = out.regs;
        uint64_t* apGp[18] = {&x.rax, &x.rbx, &x.rcx, &x.rdx, &x.rsi, &x.rdi, &x.rbp, &x.rsp, &x.r8,
                              &x.r9,  &x.r10, &x.r11, &x.r12, &x.r13, &x.r14, &x.r15, &x.rip, &x.eflags};
        for (int i = 0; i < 18; ++i)
            *apGp[i] = a[i];
        uint32_t* apSeg[6] = {&x.cs, &x.ss, &x.ds, &x.es, &x.fs, &x.gs};
        for (int i = 0; i < 6; ++i)
            *apSeg[i] = (uint32_t)a[18 + i];
        out.bHasContext = true;
        return nullptr;
    }
    case kStreamMemory: {
        MiniDumpMemory m;
        if (!s.U64(m.uStart))
            return "truncated memory stream";
        // No size is stored in the payload: whatever follows the address is the memory.
        m.bytes.assign(s.Here(), s.Here() + s.Left());
        out.memory.push_back(std::move(m));
        return nullptr;
    }
    case kStreamModuleList: {
        uint32_t uCount = 0;
        // Here 24 bytes is only the smallest record, one with an empty path and id, so each record
        // is checked again below.
        if (!s.U32(uCount) || uCount > s.Left() / 24)
            return "bad module list";
        for (uint32_t i = 0; i < uCount; ++i) {
            MiniDumpModule m;
            uint32_t uPathLen = 0, uIdLen = 0;
            // The cast makes the sum 64-bit; in 32 bits, lengths of 0xFFFFFFFF and 2 would add up
            // to 1 and pass.
            if (!s.U64(m.uBase) || !s.U64(m.uSize) || !s.U32(uPathLen) || !s.U32(uIdLen) ||
                (size_t)uPathLen + uIdLen > s.Left())
                return "bad module record";
            m.path.assign(reinterpret_cast<const char*>(s.Here()), uPathLen);
            s.Skip(uPathLen);
            m.buildId.assign(s.Here(), s.Here() + uIdLen);
            s.Skip(uIdLen);
            out.modules.push_back(std::move(m));
        }
        return nullptr;
    }
    case kStreamComment:
        out.comment.assign(reinterpret_cast<const char*>(s.Here()), s.Left());
        return nullptr;
    default:
        return nullptr;
    }
}

} // namespace

const char* ReadMiniDump(const void* pData, size_t uSize, MiniDump& out)
{
    // On an error, out keeps what was parsed up to that point.
    out = MiniDump();
    DumpReader r(static_cast<const uint8_t*>(pData), uSize);
    char magic[4];
    uint32_t uStreams = 0;
    if (!r.Bytes(magic, 4) || memcmp(magic, kMiniDumpMagic, 4) != 0)
        return "not a minidump";
    if (!r.U32(out.uVersion) || !r.U32(uStreams) || !r.U32(out.uProcessId) || !r.U64(out.uTime))
        return "truncated header";
    if (out.uVersion != kMiniDumpVersion)
        return "unsupported minidump version";
    // The count comes from the file, but each round uses up at least a 16-byte head, so one that
    // is too large ends in an error when the data runs out.
    for (uint32_t i = 0; i < uStreams; ++i) {
        uint32_t uType = 0, uFlags = 0;
        uint64_t uLen = 0;
        if (!r.U32(uType) || !r.U32(uFlags) || !r.U64(uLen))
            return "truncated stream head";
        if (uLen > r.Left())
            return "stream runs past the end of the file";
        DumpReader s(r.Here(), (size_t)uLen);
        if (const char* pszError = ReadStream(uType, s, out))
            return pszError;
        // Moves by the stored length, whatever ReadStream consumed, which also passes over extra
        // bytes at the end of a known stream.
        r.Skip((size_t)uLen);
    }
    return nullptr;
}

} // namespace Plat
