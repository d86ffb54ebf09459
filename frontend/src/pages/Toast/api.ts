// What the toast window asks of the back end: the toast plug-in's state,
// its own closing, and the delayed capture its countdown ends in.
import { invoke } from "../../bridge/bridge";

export const closeWindow = () => invoke("plugin:window|close");

export const toastState = () => invoke<{ status?: string } | null>("plugin:toast-window|get_toast_state");

export const captureAfterCountdown = () => invoke("tray_delayed_capture_after_countdown");
