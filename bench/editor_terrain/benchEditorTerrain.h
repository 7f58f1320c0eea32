// The world the editor_terrain cases share: a 1025 x 1025 map (102400 units a side) of rolling
// heights in the current realm, and the active editor with its brushes attached to it.
#pragma once

namespace Kesh {
class Realm;
class Terrain;
}
namespace EDIT {
class Editor;
}

namespace editor_bench {

inline constexpr int kSide = 1025;
inline constexpr int kReps = 5;

Kesh::Realm* Realm();
Kesh::Terrain* Terrain();
EDIT::Editor* Editor();

} // namespace editor_bench
