import { lazy, Suspense, useEffect, useState, type ComponentType, type LazyExoticComponent } from "react";
import { findRoute, parseHash, REDIRECTS } from "./routes";
import { Spinner } from "../components/States";

type Page = LazyExoticComponent<ComponentType> | ComponentType;

// Each page is its own script, loaded on first use.
const Home = lazy(() => import("../pages/Home/HomePage"));
const Settings = lazy(() => import("../pages/Settings/SettingsPage"));
const FillIn = lazy(() => import("../pages/FillIn/FillInPage"));
const InlineSearch = lazy(() => import("../pages/InlineSearch/InlineSearchPage"));
const Clipboard = lazy(() => import("../pages/Clipboard/ClipboardPage"));
const Search = lazy(() => import("../pages/Search/SearchPage"));
const Toast = lazy(() => import("../pages/Toast/ToastPage"));
const Toolbar = lazy(() => import("../pages/Toolbar/ToolbarPage"));
const PluginRunner = lazy(() => import("../pages/PluginRunner/PluginRunnerPage"));
const PluginDev = lazy(() => import("../pages/PluginDev/PluginDevPage"));
const Pin = lazy(() => import("../pages/Pin/PinPage"));
const Editor = lazy(() => import("../pages/Editor/EditorPage"));
const Capture = lazy(() => import("../pages/Capture/CapturePage"));
export const Voice = lazy(() => import("../pages/Voice/VoicePage"));

const PAGES: Record<string, Page> = {
  "/": Home,
  "/settings": Settings,
  "/fillin": FillIn,
  "/inline-search": InlineSearch,
  "/clipboard": Clipboard,
  "/search": Search,
  "/toast": Toast,
  "/toolbar": Toolbar,
  "/plugin-runner": PluginRunner,
  "/voice": Voice,
  "/plugin-dev": PluginDev,
  "/pin": Pin,
  "/editor": Editor,
  "/capture": Capture,
};

/** The page of a route path, or null for a path outside the route table. */
export function pageFor(path: string): Page | null {
  if (!findRoute(path)) return null;
  return PAGES[path] ?? null;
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
  const Page = pageFor(useHashPath());
  if (!Page) return null;
  return (
    <Suspense fallback={<Spinner />}>
      <Page />
    </Suspense>
  );
}
