// Script-state persistence: one value and everything reachable from it (tables, strings, script
// closures with their prototypes and shared upvalues, coroutines with their stacks and call
// frames, userdata) as a byte stream, and back. Shared objects are written once and referred to
// by number afterwards, so sharing and cycles survive. Values the scripts must not or cannot
// write (native functions, engine tables, engine objects) travel as permanents: keys into a
// table that the scripts supply on both sides (value -> key when saving, key -> value when
// loading; ordinary index operations, so an "__index" meta-method is honoured).
//
// The persister knows nothing of files: bytes go through the transfer callback. A stream being
// loaded is outside input: the loader checks every count against the bytes left, every
// reference against the kind of object its place needs, every prototype with the chunk
// verifier and every thread record against what the VM needs to resume it, and refuses the
// load with an error otherwise. A failed load leaves only objects the collector can free.
//
// Neither direction recurses natively per nesting level of values: the walk keeps its own
// stack, so the nesting depth is bounded by LUA_PERSIST_MAXDEPTH, not by the native stack of
// the calling thread (a list of 100,000 tables saves and loads on a 1 MiB stack). Deeper values
// fail the save or the load with "persisted value nested too deeply". Only prototypes nest
// natively, at most as deep as the compiler nests functions (LUAI_MAXCCALLS).
//
// What a load allocates ahead of reading stays proportional to the stream: counts are checked
// against the bytes left, and table arrays and thread stacks beyond their contents come from
// fixed budgets per load.
//
// The VM's own continuations (pcall's and dofile's) travel under fixed keys, so a coroutine
// suspended inside pcall round-trips without any permanent for them.
#pragma once

#include "lvLua.h"

#include <cstddef>
#include <cstdint>

// Nesting levels (tables in tables, closures, prototypes, threads, userdata) one walk accepts.
inline constexpr int LUA_PERSIST_MAXDEPTH = 200000;

struct lua_PersistIO {
    // Writes (saving) or reads (loading) exactly n bytes; null, or an error text that stays
    // valid. The writer buffers: bytes reach the callback in blocks, and always before a
    // "__write" meta-method is called, so that its own output follows them. The reader never
    // reads ahead.
    const char* (*transfer)(void* ud, void* buf, size_t n);
    // Loading: null when at least n more bytes can be read, else an error text. May be null,
    // then counts are only checked against the VM's own limits.
    const char* (*readable)(void* ud, uint64_t n);
    // Loading, optional (both or neither): the bytes from the read position on that are already
    // in memory (null when there are none), and moving the position on by n of them. With them
    // the reader copies items out of memory itself and moves the position on by what it took
    // before code of others may read the stream (a "__read" meta-method, a rebuild closure) and
    // before it returns: still never past what it used.
    const uint8_t* (*inmemory)(void* ud, size_t* avail);
    const char* (*skip)(void* ud, size_t n);
    void* ud;
    // Handed to the "__write" and "__read" meta-methods of custom userdata as a light userdata.
    void* stream;
};

// [-0, +0, -] Writes the value at stack index 2 of the current frame, with the save permanents
// table at index 1. Returns null, or the error text (valid until the next call on this thread).
// Problems that let the walk go on are appended to the global table "__error_table__" (when the
// scripts provide one); the collector's running state and the stack are as they were on return.
// "A permanent key is not a string or number" and "Can't persist currently running thread" are
// raised inside the walk and end it at once; they come back here as the error text, since the
// save code calls this outside any protected call and must still restart the collector.
const char* lua_persist(lua_State* L, const lua_PersistIO* io);

// [-(top-1), +1, -] Reads one value with the load permanents table at stack index 1 of the
// current frame; the frame ends as [permanents, value] (value nil after a failure). Returns
// null, or the error text (valid until the next call on this thread).
const char* lua_unpersist(lua_State* L, const lua_PersistIO* io);
