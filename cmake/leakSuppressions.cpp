// Linked into every program of a build with LeakSanitizer: the allocations that the system
// libraries behind SDL keep for the life of the process are not ours to free, so they are not
// reported, with no LSAN_OPTIONS needed. The ThreadSanitizer build's one report about a library's
// inner locking is left out the same way.
#if defined(__SANITIZE_ADDRESS__)
#define KESH_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESH_HAS_LSAN 1
#endif
#endif

#ifdef KESH_HAS_LSAN
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n"
           "leak:libX11.so\n"
           "leak:libxkbcommon.so\n"
           "leak:libfontconfig.so\n"
           // opusfile 0.12 loses the comments it has parsed when a damaged stream fails to open
           // (op_open_callbacks, then nothing to free; fuzz/sound_opus keeps such a file).
           "leak:libopusfile.so\n"
           // FAudio allocates through SDL and keeps some of its pointers in packed structures,
           // where the scan for live blocks does not find them while its engine lives.
           "leak:libSDL2-2.0.so\n"
           // Mesa's software driver sometimes leaves a block unfreed when the program ends (seen on
           // busy machines).
           "leak:swrast_dri.so\n";
}

// Suppressed leaks are not listed when a program ends.
// intercept_tls_get_addr=0: glibc allocates a thread's dynamic TLS blocks (those of modules
// loaded later, such as the GL driver's) with malloc. When such a block happens to start 16 bytes
// into a page, this runtime takes the allocator's chunk header in front of it for the TLS header
// of an old glibc and records a range at a bogus address (the allocation's stack id), and the
// check at exit dies on it ("Tracer caught signal 11"). The blocks are heap chunks reached from
// the thread's DTV, so the scan finds what they point to without the interception.
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0:intercept_tls_get_addr=0";
}
#endif

// ThreadSanitizer: FAudio takes two of its own locks (SDL mutexes) in both orders within one mixing
// pass, on the one thread that runs its passes (a cycle that no second thread closes).
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions()
{
    return "deadlock:libSDL2-2.0.so\n";
}
#endif
