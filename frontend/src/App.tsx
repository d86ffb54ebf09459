import { useEffect, useState } from "react";
import { request } from "./bridge/bridge";

// The frame of the front end; its pages come next.
export function App() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    void request<string>("plugin:app|version").then((a) => setVersion(a.kind === "ok" ? a.value : null));
  }, []);
  return <main>Tavrel {version ?? ""}</main>;
}
