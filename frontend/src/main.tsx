import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App, startSetupWait } from "./App";
import { shellLabel, substituteBridge } from "./bridge/bridge";
import { forwardConsole, installErrorHooks } from "./boot/console";
import { currentWindowLabel, parseHash } from "./routes/routes";
import { preloadPage } from "./routes/Router";
import { startPageTimeline } from "./perf/timeline";
import "./theme/tokens.css";
import "./styles.css";

for (const attribute of ["autocomplete", "autocorrect", "autocapitalize"]) {
  document.body.setAttribute(attribute, "off");
}
document.body.spellcheck = false;
forwardConsole();
installErrorHooks();
// Outside the program every command fails, and pages show their empty states.
if (!window.__TAVREL__) window.__TAVREL__ = substituteBridge();

const label = currentWindowLabel(shellLabel(), window.location.hash);
// The voice window shows its own page whatever the route, and waits for nothing.
if (label !== "voice") startSetupWait();
preloadPage(label === "voice" ? "/voice" : parseHash(window.location.hash).path);
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App label={label} />
  </StrictMode>,
);
startPageTimeline(label);
