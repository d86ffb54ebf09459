#pragma once

// Which EGL drivers this process loads.

namespace shell::gtk {

// Makes this process find no EGL driver for the rest of its life, while the
// processes it starts later find theirs. For a desktop without a GPU, where
// the web views paint on the CPU (new_web_view) and this process draws the
// pages' images with cairo: the web engine still opens a GL display here to
// learn what the GPU could take, and on such a desktop that loads Mesa's
// software renderer and LLVM, some 50 MiB resident for the life of the
// program, used for nothing. Has no effect where EGL was called in this
// process before (its drivers are loaded then), nor a second time. Call it
// on the main thread before the first web view or web context is made.
void keep_egl_drivers_out();

}  // namespace shell::gtk
