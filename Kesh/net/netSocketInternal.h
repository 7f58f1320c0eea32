// What the socket functions share between their files (the records' life cycle, the lists,
// the argument checks and the log lines). Game thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "net/netSocket.h"

struct lua_State;

namespace Kesh {

extern std::vector<SocketRecord*> g_sockConnected;
extern std::vector<SocketRecord*> g_sockToDelete;
extern bool g_bSockStarted;
Plat::CompletionQueue& SocketQueue();

// 0 or an errno value.
int PostSocketReceive(SocketRecord* p);
// Doubles a full receive buffer (the next receive's room); 0 or ENOMEM.
int GrowReceiveBuffer(SocketRecord* p);
void CloseSocketRecord(SocketRecord* p);
void UnlistSocket(SocketRecord* p);
void FinalizeSocketRecord(SocketRecord* p);
void ResetReceiveBuffer(SocketRecord* p);
bool PostAccept(SocketRecord* pListener);
// Connections and connected up by one, the peak raised; sets sockCounted.
void CountSocketInGroup(SocketRecord* p);
// Whether the pointer is a record that exists now.
bool IsLiveSocketRecord(const void* p);
// Deleted without a script's sockDelete (nobody holds it): released once idle.
void DeleteSocketLater(SocketRecord* p);

// One line "(sock %08X) ..." to the global script function szLog ("EventLog" or "ErrorLog").
void SocketLog(const char* szLog, const SocketRecord* p, const char* szFormat, ...)
    __attribute__((format(printf, 3, 4)));

// [-0, +1 or +0, e] SocketObjs[record], SocketObjs at index 2 (the pump's stack). False with
// nothing pushed when there is none or SocketObjs is no table.
bool PushSocketObject(lua_State* L, SocketRecord* pSocket);

// [-0, +0, e] The record of the socket object at index 1. Null with the error text: a non-table
// reports "lua_istable(L, 1)" under the function's name ("not a socket"); "no socket" when the
// object holds no record.
SocketRecord* GetSocketArg(lua_State* L, const char* szFunction, const char*& szError);

// [-0, +0, -] The bytes of a string or pstr (an empty pstr gives no bytes, not null); null for
// other values. Numbers too when bNumbers is set (converted in place).
const char* GetSocketBytes(lua_State* L, int nIndex, size_t& nLength, bool bNumbers);

// The functions of the options, statistics and session-key family.
int l_sockSetOption(lua_State* L);
int l_sockGetOption(lua_State* L);
int l_sockIsConnected(lua_State* L);
int l_sockGetGroup(lua_State* L);
int l_sockSetGroup(lua_State* L);
int l_sockEncryptionKey(lua_State* L);
int l_sockGroupStats(lua_State* L);
int l_sockStructs(lua_State* L);
int l_sockAdvanceDeadline(lua_State* L);
int l_sockGetHostName(lua_State* L);
int l_sockResolveName(lua_State* L);
int l_sockStr(lua_State* L);
int l_hasRPCPrefix(lua_State* L);
int l_sockSetRSAEncryptedKey(lua_State* L);
int l_sockGenRSAEncryptedKey(lua_State* L);

} // namespace Kesh
