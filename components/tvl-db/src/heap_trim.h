#pragma once

// Hands the allocator's free memory back to the system. Under
// AddressSanitizer the program's memory is not the C library's heap, and
// trimming that heap from several threads at once can crash, so nothing is
// trimmed there.

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define TVL_DB_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TVL_DB_ADDRESS_SANITIZER 1
#endif
#endif

namespace tvl_db::detail {

inline void trim_heap() {
#ifndef TVL_DB_ADDRESS_SANITIZER
  malloc_trim(0);
#endif
}

}  // namespace tvl_db::detail
