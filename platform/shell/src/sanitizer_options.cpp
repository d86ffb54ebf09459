// Built into every program of the sanitizer build (the program and the
// test programs), which read it before their first line runs.
//
// The leak checker's hook on the loader's lookup of thread-local data
// (`__tls_get_addr`) takes some of the blocks that libraries loaded with
// dlopen get from the C library's allocator for a layout the C library
// no longer uses, reads two words before such a block as its address and
// length, and at exit scans that made-up range and dies (signal 11 in its
// tracer, no report). The GTK back end's module and the web engine under
// it are such libraries, and their threads' data such blocks. Without the
// hook the blocks are still found, through each thread's table of them,
// so what they hold is neither lost nor reported as leaked; leaks are
// still reported.
extern "C" const char* __lsan_default_options() {
  return "intercept_tls_get_addr=0";
}
