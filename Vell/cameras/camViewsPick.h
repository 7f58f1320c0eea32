// The views layout's cursor pick and the precise selection's cursor ray, once per frame from the
// current view: its camera and the frame of its active controller.
#pragma once

namespace Kesh {
class ViewsLayout;
}

namespace Vell {

struct CursorPick;

// The layout's pick; read and written under the camera lock.
CursorPick& GetViewsCursorPick();
// Frame start: the cursor ray through the mouse pixel (kept without an active controller with a
// frame) and the collection filter.
void PrepareCursorPick(Kesh::ViewsLayout& views);
// When the frame is rendered: eye, right, cursor and centre points of the current view, when it
// has an active controller.
void RefreshViewsCursorPick(Kesh::ViewsLayout& views);

} // namespace Vell
