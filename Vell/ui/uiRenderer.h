// The UI renderer's front door for the render core and the application: start and shutdown
// with the device, the draw-stream build (game thread, or the render thread in a frame without
// a scene), the per-frame draw over the scene (render thread) and the splash screen.
#pragma once

#include <cstdint>

namespace Vell {

// Shows "UI/SplashScreen.tga" filling the back buffer with its aspect kept: one build, one
// draw, one present. Nothing is drawn while the image's size is unknown (missing file).
void RenderSplashScreen();

namespace UIL {

// Render thread, after the device exists: atlas, vertex format, resource table, marks.
void InitRenderer();
// Before the device goes: renderers, resources, buffers, the UI programs.
void DoneRenderer();
// Builds a new stream from the registered renderers when the rebuild flag is set.
void BuildDrawStreams();
// Render thread, once per frame: takes the newest ready stream, resolves its resources and
// draws it into the bound target.
void RenderUI();
// The next build writes a new stream.
void Invalidate();
bool IsRendererStarted();

} // namespace UIL
} // namespace Vell
