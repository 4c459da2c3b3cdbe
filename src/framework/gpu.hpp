// Whether the machine has a graphics device the web view could composite on.
//
// WebKit composites its layers through OpenGL. Without a GPU that is a
// software rasterizer (Mesa's llvmpipe under a virtual display, on a remote
// desktop or in a virtual machine), and every frame then waits for the CPU to
// draw the whole layer tree: after a long room is drawn the next frames came
// a third of a second late, keys echoed late, while painting straight into
// the window stays within a frame. So the window asks for compositing only
// where a device exists.
#pragma once

#include <string>

namespace fw {

// A DRM device node (/dev/dri/card*, /dev/dri/renderD*) or the NVIDIA
// driver's device under `dev`.
bool has_graphics_device(const std::string& dev = "/dev");

}  // namespace fw
