import { lazy, Suspense, useEffect, useMemo, useState, type ComponentType, type LazyExoticComponent } from "react";
import { findRoute, parseHash, REDIRECTS } from "./routes";
import { Spinner } from "../components/States";
import { markStep } from "../perf/timeline";
import { loadPageTexts } from "../i18n/i18n";

type Page = LazyExoticComponent<ComponentType> | ComponentType;

type Loader = () => Promise<{ default: ComponentType }>;
// A page that renders with the texts beyond the panels': both load side by side.
const withTexts =
  (load: Loader): Loader =>
  () =>
    Promise.all([load(), loadPageTexts()]).then(([page]) => page);

// Each page is its own script, loaded on first use. The clipboard panel
// needs only the texts the first script holds.
const LOADERS: Record<string, Loader> = {
  "/": withTexts(() => import("../pages/Home/HomePage")),
  "/settings": withTexts(() => import("../pages/Settings/SettingsPage")),
  "/fillin": withTexts(() => import("../pages/FillIn/FillInPage")),
  "/inline-search": withTexts(() => import("../pages/InlineSearch/InlineSearchPage")),
  "/clipboard": () => import("../pages/Clipboard/ClipboardPage"),
  "/search": withTexts(() => import("../pages/Search/SearchPage")),
  "/toast": withTexts(() => import("../pages/Toast/ToastPage")),
  "/toolbar": withTexts(() => import("../pages/Toolbar/ToolbarPage")),
  "/plugin-runner": withTexts(() => import("../pages/PluginRunner/PluginRunnerPage")),
  "/voice": withTexts(() => import("../pages/Voice/VoicePage")),
  "/plugin-dev": withTexts(() => import("../pages/PluginDev/PluginDevPage")),
  "/pin": withTexts(() => import("../pages/Pin/PinPage")),
  "/editor": withTexts(() => import("../pages/Editor/EditorPage")),
  "/capture": withTexts(() => import("../pages/Capture/CapturePage")),
};

// What a page shows first, asked for as its script loads: the answer is then
// on its way while the window still waits for the back end.
const PREFETCH: Record<string, () => void> = {
  "/clipboard": () => void import("../pages/Clipboard/history").then((m) => m.prefetchHistory(), () => undefined),
};

const PAGES: Record<string, Page> = Object.fromEntries(Object.entries(LOADERS).map(([path, load]) => [path, lazy(load)]));
// The pages whose script the preload brought: shown at once. Through `lazy`
// a loaded page still suspends once, and React then renders it as a retry,
// in slices with the browser's frames in between.
const LOADED: Record<string, ComponentType> = {};
export const Voice = PAGES["/voice"]!;

/**
 * Starts loading the script of the page the window will show, while the
 * page still waits for the back end: the page's script and that wait then
 * overlap instead of following each other. A failed load is left to the
 * page itself, which loads again when it renders. A page whose first data
 * is known asks for it too.
 */
export function preloadPage(path: string): void {
  const target = REDIRECTS[path] ?? path;
  if (!findRoute(target)) return;
  PREFETCH[target]?.();
  void LOADERS[target]?.().then(
    (page) => {
      LOADED[target] = page.default;
      markStep("page-script");
    },
    () => undefined,
  );
}

/** The page of a route path, or null for a path outside the route table. */
export function pageFor(path: string): Page | null {
  if (!findRoute(path)) return null;
  return LOADED[path] ?? PAGES[path] ?? null;
}

/** Follows the fragment; a redirecting route replaces its history entry. */
export function useHashPath(): string {
  const read = () => {
    const path = parseHash(window.location.hash).path;
    const target = REDIRECTS[path];
    if (target !== undefined) {
      window.history.replaceState(window.history.state, "", `#${target}`);
      return target;
    }
    return path;
  };
  const [path, setPath] = useState(read);
  useEffect(() => {
    const follow = () => setPath(read());
    window.addEventListener("hashchange", follow);
    return () => window.removeEventListener("hashchange", follow);
  }, []);
  return path;
}

export function Router() {
  const path = useHashPath();
  // One component per path while it shows: a page that began through `lazy`
  // stays that one when its script arrives.
  const Page = useMemo(() => pageFor(path), [path]);
  if (!Page) return null;
  return (
    <Suspense fallback={<Spinner />}>
      <Page />
    </Suspense>
  );
}
