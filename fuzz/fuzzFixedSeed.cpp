// Linked into every fuzz program and the replay: script states hash strings with one fixed seed
// instead of one from the clock and addresses, so that an input runs the same way every time
// and a crash found once reproduces. Programs without the script VM leave it out.
#include "lua/lvState.h"

#pragma weak lua_state_fixseed

namespace {

const bool s_bSeedFixed = (&lua_state_fixseed ? lua_state_fixseed(0x4B455348u) : void(), true);

} // namespace
