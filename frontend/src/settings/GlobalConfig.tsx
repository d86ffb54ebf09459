import { createContext, useContext, useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { ConfigStore, type Config } from "./configStore";

interface GlobalValue {
  config: Config | null;
  configLoaded: boolean;
  /** Reloads the record now. */
  getConfig: () => Promise<Config | null>;
}

const GlobalContext = createContext<GlobalValue | null>(null);

export function GlobalConfigProvider({ children, store }: { children: ReactNode; store?: ConfigStore }) {
  const [own] = useState(() => store ?? new ConfigStore());
  useEffect(() => own.start(), [own]);
  const snapshot = useSyncExternalStore(
    (watch) => own.subscribe(watch),
    () => own.config,
  );
  const loaded = useSyncExternalStore(
    (watch) => own.subscribe(watch),
    () => own.loaded,
  );
  const value: GlobalValue = { config: snapshot, configLoaded: loaded, getConfig: () => own.load() };
  return <GlobalContext.Provider value={value}>{children}</GlobalContext.Provider>;
}

export function useGlobal(): GlobalValue {
  const value = useContext(GlobalContext);
  if (!value) throw new Error("useGlobal must be used within GlobalConfigProvider");
  return value;
}
