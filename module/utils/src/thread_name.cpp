#include "orvane_utils/thread_name.h"

#include <pthread.h>

#include <array>

namespace orvane_utils {
namespace {

// The kernel's limit, with the terminating zero.
constexpr std::size_t kNameBytes = 16;

}  // namespace

void name_this_thread(std::string_view name) {
  const std::string kept(name.substr(0, kNameBytes - 1));
  (void)pthread_setname_np(pthread_self(), kept.c_str());
}

std::string this_thread_name() {
  std::array<char, kNameBytes> name{};
  if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0) return {};
  return name.data();
}

}  // namespace orvane_utils
