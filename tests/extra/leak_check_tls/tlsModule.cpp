// Thread-local data of a module loaded at run time: glibc allocates its block on first use.
thread_local char t_aBlock[24];

extern "C" char* GetThreadBlock();
extern "C" char* GetThreadBlock()
{
    return t_aBlock;
}
