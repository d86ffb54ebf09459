#include "tvl_cloud/endpoint.h"

namespace tvl_cloud::endpoint {

// The addresses come from the build (TVL_CLOUD_*), so that a deployment
// names its own service without a change to the code.
Endpoints Endpoints::from_build() {
  return {TVL_CLOUD_PRIMARY_HEALTH_URL,   TVL_CLOUD_PRIMARY_API_BASE,
          TVL_CLOUD_FALLBACK_API_BASE,    TVL_CLOUD_PRIMARY_CONSOLE_ORIGIN,
          TVL_CLOUD_ADMIN_CONSOLE_ORIGIN, TVL_CLOUD_PRIMARY_ALT_API_HOST};
}

}  // namespace tvl_cloud::endpoint
