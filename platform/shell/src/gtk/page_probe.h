#pragma once

// A socket through which a test reads what a window's page shows, built into
// test builds only. The end-to-end tests drive the program through the
// display alone, as a person does; what a person reads off a page (a status
// line, a field's value, which field has the focus) they read here.
//
// One request a connection: a line "<window label>\t<expression>"; the answer
// is one line, "ok " followed by the expression's value as JSON, or "error "
// followed by why there is none. The expression runs in the page of the web
// view that fills the window with that label, or in the page laid over a
// window whose own label it is; there `tvlViewOffset` holds where that page
// begins in its window's content, [x, y] in logical pixels ([0, 0] for the
// page that fills it).

#include <string>

namespace shell::gtk {

// Listens on the Unix socket `path` from the main loop, for the life of the
// process. Main thread; a failure is logged and leaves no socket.
void start_page_probe(const std::string& path);

}  // namespace shell::gtk
