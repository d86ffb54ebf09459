#include "tavrel_lib/app/download_client.h"

#include "tavrel_lib/context/app_context.h"

namespace tavrel_lib::app {

const tvl_http::Client& download_http_client() {
  // A function-local static: concurrent first uses build it once.
  static const tvl_http::Client client({.user_agent = "Tavrel/" + context::app_identity().version});
  return client;
}

tvl_http::Request download_request(std::string url) {
  tvl_http::Request request;
  request.url = std::move(url);
  request.connect_timeout = std::chrono::seconds(30);
  request.timeout = std::chrono::milliseconds(0);
  request.max_redirects = 10;
  return request;
}

}  // namespace tavrel_lib::app
