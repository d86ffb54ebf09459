// Feeds arbitrary bytes to the readers of the cloud service's answers to
// the personal sync: a pull page, a snippet's content, and the answers to
// a snippet's and an order's upload. The first byte picks the reader; every
// input gives a record or an error.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tvl_cloud/personal.h"
#include "tvl_models/json/io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace tvl_cloud;
  using tvl_models::json::read_text;
  switch (data[0] % 4) {
    case 0: (void)read_text<PersonalPullResponse>(text); break;
    case 1: (void)read_text<PersonalGistDetail>(text); break;
    case 2: (void)read_text<PersonalPutResponse>(text); break;
    default: (void)read_text<PersonalOrderPutResponse>(text); break;
  }
  return 0;
}
