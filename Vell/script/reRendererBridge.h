// The engine's view of this renderer (Kesh::IRenderer), the top of the renderer: it reaches the
// renderer object and registers the renderer's script libraries.
#pragma once

namespace Vell {

// Installs this renderer as the engine's (Kesh::SetRenderer); the program does it before the
// start-up scripts run.
void InstallRenderer();

} // namespace Vell
