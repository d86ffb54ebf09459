import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { shellLabel, substituteBridge } from "./bridge/bridge";
import { forwardConsole, installErrorHooks } from "./boot/console";
import { currentWindowLabel } from "./routes/routes";
import { startPageTimeline } from "./perf/timeline";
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
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App label={label} />
  </StrictMode>,
);
startPageTimeline(label);
