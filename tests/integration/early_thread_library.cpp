// Loaded into the program ahead of its own code, this library starts a
// thread while the loader runs its constructors, before the program's main:
// as the web engine's script library does. That thread has whatever signal
// mask the process started with, out of reach of anything main does.
#include <pthread.h>
#include <unistd.h>

namespace {

void* park(void*) {
  while (true) ::pause();
  return nullptr;
}

// The thread lives as long as the process, like the library's own.
__attribute__((constructor)) void start_early_thread() {
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, park, nullptr) == 0) ::pthread_detach(thread);
}

}  // namespace
