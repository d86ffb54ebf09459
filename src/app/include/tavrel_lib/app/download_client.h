#pragma once

// The process-wide HTTP client of large downloads (the local speech
// engines): it sends the user agent "Tavrel/<version>", is built once on
// first use and is shared by every thread afterwards.

#include <string>

#include "tvl_http/client.h"

namespace tavrel_lib::app {

const tvl_http::Client& download_http_client();

// A GET of `url` with the download settings: 30 seconds to connect, at most
// 10 redirects, no limit on the length of the whole transfer.
tvl_http::Request download_request(std::string url);

}  // namespace tavrel_lib::app
