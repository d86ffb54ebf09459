#pragma once

// Where the cloud service is: the API base every request goes to, chosen
// from the `cloudApiBase` override or, without one, by a health probe of the
// primary region (its API when the probe answered 200, else the fall-back
// API); and the sign-in page of a device-code sign-in, moved onto the web
// console of the region whose API issued the code.
//
// The service's addresses are build settings (`Endpoints::from_build`),
// empty in a build that names no service: then only an override reaches a
// service, and nothing is probed.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tvl_cloud/error.h"

namespace tvl_cloud::endpoint {

// The service's fixed addresses. Host names are lower-case ASCII; origins
// carry no path and no trailing "/". Any of them may be empty.
struct Endpoints {
  std::string primary_health_url;  // https URL whose path is /health, on a status host of its own
  std::string primary_api_base;    // chosen when the probe answers 200; also
                                   // `TvlCloudClient::create`'s default
  std::string fallback_api_base;   // chosen when it does not
  std::string primary_console_origin;  // serves the sign-in pages of the primary API
  std::string admin_console_origin;    // serves those of the fall-back API
  std::string primary_alt_api_host;    // a further host name of the primary API (a bare host)

  // The TVL_CLOUD_* settings this program was built with.
  static Endpoints from_build();
};

// The usable override: none when absent or blank; else without the Unicode
// white space around it and every trailing "/" (so "///" gives the empty
// text, which counts as given).
std::optional<std::string> configured_cloud_api_base(const std::optional<std::string>& value);

// `url` moved onto the console of `api_base`'s region: when the URL's host
// is one of the two consoles and the base's host (port and path aside) is a
// host of either region, the URL takes that region's console origin (its
// scheme, host and no explicit port), keeping user information, path,
// query and fragment. Otherwise, or when either does not parse, `url`
// unchanged, byte for byte.
std::string rewrite_verification_url(std::string_view url, std::string_view api_base,
                                     const Endpoints& endpoints);

// The address that may be handed to the system's opener for a sign-in page
// the service named: the rewrite above, accepted only when it is https and
// its host is one of the two consoles. Anything else (another scheme, such
// as file:, or another host) fails with InvalidUrl: an address from the
// network must not reach the opener unchecked.
tvl_cloud::CloudResult<std::string> openable_verification_url(std::string_view url,
                                                             std::string_view api_base,
                                                             const Endpoints& endpoints);

// The choice of the API base, with the probe's outcome: one per program,
// made at start-up and handed to every cloud operation, never process-wide.
// Safe from any thread; `resolve_api_base` blocks while a probe runs (at
// most `probe_timeout`), so call it from worker or blocking threads.
class Endpoint {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // A probe that did not answer 200 is tried again after this long, so a
  // network that comes back (a laptop that woke up offline) reaches the
  // primary region again without a restart.
  static constexpr std::chrono::minutes kProbeRetry{10};

  struct Options {
    Endpoints endpoints;
    Clock clock;  // steady_clock::now when empty; tests pass their own
    std::chrono::milliseconds probe_timeout{4000};  // connect, send and answer together
  };

  explicit Endpoint(Options options);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  const Endpoints& endpoints() const;

  // The usable override when there is one (nothing probed). Otherwise the
  // primary API base once the primary host answered its health probe with
  // 200 (that holds for the life of this value), else the fall-back API
  // base. The probe is a GET of `primary_health_url` without headers of its
  // own, following at most 10 redirects; callers that arrive while it runs
  // wait for its outcome, so it runs once however many ask at once. A probe
  // that failed is made again at the first call `kProbeRetry` after it.
  // Without a health URL nothing is probed: the primary base, or the
  // fall-back when the build names no primary. Never fails; the empty text
  // when nothing names a service.
  std::string resolve_api_base(const std::optional<std::string>& override_base);

 private:
  // The reachability cell (PRIMARY_HOST_REACHABLE): its value, when it was
  // set and whether a probe runs.
  struct Cell;
  std::unique_ptr<Cell> cell_;
};

}  // namespace tvl_cloud::endpoint
