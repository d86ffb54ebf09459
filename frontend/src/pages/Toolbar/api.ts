// What the toolbar pill asks of the back end: its window's size.
import { invoke } from "../../bridge/bridge";

export const setWindowSize = (width: number, height: number) => invoke("plugin:window|set_size", { width, height });
