// Which page a window shows is chosen by the route in the URL's fragment;
// each route belongs to a window label (or a prefix for windows that exist
// in several copies).

export interface RouteEntry {
  path: string;
  /** The label of the window that shows it; a trailing "_" is a prefix. */
  window: string;
  /** The page starts transparent (borderless windows over other programs). */
  transparent: boolean;
}

export const ROUTES: readonly RouteEntry[] = [
  { path: "/", window: "main", transparent: false },
  { path: "/settings", window: "settings", transparent: false },
  { path: "/plugin-dev", window: "main", transparent: false },
  { path: "/search", window: "search", transparent: true },
  { path: "/inline-search", window: "inline_search", transparent: true },
  { path: "/clipboard", window: "clipboard", transparent: false },
  { path: "/fillin", window: "fillin", transparent: true },
  { path: "/capture", window: "capture", transparent: true },
  { path: "/editor", window: "editor_", transparent: false },
  { path: "/pin", window: "pin_", transparent: true },
  { path: "/toast", window: "toast", transparent: true },
  { path: "/voice", window: "voice", transparent: false },
  { path: "/toolbar", window: "toolbar", transparent: false },
  { path: "/plugin-runner", window: "plugin_content_only", transparent: false },
];

/** Routes that only send the user elsewhere, replacing the history entry. */
export const REDIRECTS: Readonly<Record<string, string>> = { "/plugin": "/" };

export interface Location {
  path: string;
  query: URLSearchParams;
}

/** Splits a fragment ("#/editor?id=3") into its path and query. */
export function parseHash(hash: string): Location {
  let text = hash.startsWith("#") ? hash.slice(1) : hash;
  if (text === "") text = "/";
  const at = text.indexOf("?");
  const rawPath = at === -1 ? text : text.slice(0, at);
  const path = rawPath.startsWith("/") ? rawPath : `/${rawPath}`;
  return { path: path.length > 1 ? path.replace(/\/+$/, "") : path, query: new URLSearchParams(at === -1 ? "" : text.slice(at + 1)) };
}

/** The route entry of a path, or null: unknown routes render nothing. */
export function findRoute(path: string): RouteEntry | null {
  return ROUTES.find((r) => r.path === path) ?? null;
}

/** The label of the window that opens a route ("editor_7" for the editor with id 7). */
export function windowLabelFor(location: Location): string | null {
  const route = findRoute(location.path);
  if (!route) return null;
  if (!route.window.endsWith("_")) return route.window;
  const id = location.query.get("id");
  return id ? route.window + id : null;
}

/**
 * The window's label: the shell's word when it gives one, else the label
 * that opens the current route, else "main".
 */
export function currentWindowLabel(shellLabel: string | null, hash: string): string {
  return shellLabel ?? windowLabelFor(parseHash(hash)) ?? "main";
}

/**
 * Windows drawn over other programs keep the page see-through: the theme
 * leaves their background alone.
 */
export function isTransparentWindow(label: string): boolean {
  return (
    ["toast", "search", "fillin", "inline_search", "search_main", "inline_search_main"].includes(label) ||
    label.startsWith("pin_")
  );
}
