// The module's entry: the table the shell reads once it has loaded it.

#include <webkit2/webkit2.h>

#include <string>

#include "egl_drivers.h"
#include "gtk_backend.h"
#include "gtk_module.h"
#ifdef TVL_PAGE_PROBE
#include "page_probe.h"
#endif

namespace shell::gtk {
namespace {

std::string web_engine_version() {
  return std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

constexpr GtkModule kModule{
    .version = kGtkModuleVersion,
    .make_backend = &make_backend,
    .keep_egl_drivers_out = &keep_egl_drivers_out,
    .web_engine_version = &web_engine_version,
#ifdef TVL_PAGE_PROBE
    .start_page_probe = &start_page_probe,
#else
    .start_page_probe = nullptr,
#endif
};

}  // namespace
}  // namespace shell::gtk

extern "C" const shell::GtkModule* tvl_shell_gtk_module() {
  return &shell::gtk::kModule;
}
