// The session's answers to the world rooms' realm questions (terrain/geRealmAccess.h), installed
// once by the first session or realm that is made.
#pragma once

namespace Kesh {

void InstallRealmAccess();

} // namespace Kesh
