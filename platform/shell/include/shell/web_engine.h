#pragma once

#include <filesystem>
#include <string>

namespace shell {

class Backend;

// The version of the web engine the back end shows pages with
// ("2.42.5"); empty for a back end without one (headless).
std::string web_engine_version(const Backend& backend);

// Whether the folder of the kernel's graphics devices (/dev/dri) holds a
// device this user may draw with (a render node or a card, open for reading
// and writing). Without one the web engine's GPU compositing runs its GL on
// the CPU and copies every frame between processes, which is slower than
// painting on the CPU directly; the web views then paint without it.
bool has_gpu_device(const std::filesystem::path& dri);

// With a display named ($DISPLAY), loads the GTK back end's module (and the
// web engine with it, its allocator chosen for this process as it loads)
// and, with no GPU device, makes this process load no GL driver of its own
// (the page processes it starts later still find theirs): the pages paint
// on the CPU there and this process only draws their images. Both change
// the environment for a moment, so the program calls it first thing,
// before it starts any thread; making the GTK back end does the same, a
// second time doing nothing. Without a display it does nothing.
void keep_gl_drivers_out_without_gpu();

}  // namespace shell
