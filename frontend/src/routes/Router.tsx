import { lazy, Suspense, useEffect, useMemo, useState, type ComponentType, type LazyExoticComponent } from "react";
import { findRoute, parseHash, REDIRECTS } from "./routes";
import { Spinner } from "../components/States";
import { markStep } from "../perf/timeline";

type Page = LazyExoticComponent<ComponentType> | ComponentType;

// Each page is its own script, loaded on first use.
const LOADERS: Record<string, () => Promise<{ default: ComponentType }>> = {
  "/": () => import("../pages/Home/HomePage"),
  "/settings": () => import("../pages/Settings/SettingsPage"),
  "/fillin": () => import("../pages/FillIn/FillInPage"),
  "/inline-search": () => import("../pages/InlineSearch/InlineSearchPage"),
  "/clipboard": () => import("../pages/Clipboard/ClipboardPage"),
  "/search": () => import("../pages/Search/SearchPage"),
  "/toast": () => import("../pages/Toast/ToastPage"),
  "/toolbar": () => import("../pages/Toolbar/ToolbarPage"),
  "/plugin-runner": () => import("../pages/PluginRunner/PluginRunnerPage"),
  "/voice": () => import("../pages/Voice/VoicePage"),
  "/plugin-dev": () => import("../pages/PluginDev/PluginDevPage"),
  "/pin": () => import("../pages/Pin/PinPage"),
  "/editor": () => import("../pages/Editor/EditorPage"),
  "/capture": () => import("../pages/Capture/CapturePage"),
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
