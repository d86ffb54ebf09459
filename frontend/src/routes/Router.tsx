import { lazy, Suspense, useEffect, useState, type ComponentType, type LazyExoticComponent } from "react";
import { findRoute, parseHash, REDIRECTS } from "./routes";
import { Spinner } from "../components/States";

type Page = LazyExoticComponent<ComponentType>;

// Each page is its own script, loaded on first use.
const Home = lazy(() => import("../pages/Home/HomePage"));
const Settings = lazy(() => import("../pages/Settings/SettingsPage"));
const NotBuilt = lazy(() => import("../pages/NotBuilt/NotBuiltPage"));

const PAGES: Record<string, Page> = { "/": Home, "/settings": Settings };

/** The page of a route path; routes without a page yet say so. */
export function pageFor(path: string): Page | null {
  if (!findRoute(path)) return null;
  return PAGES[path] ?? NotBuilt;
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
