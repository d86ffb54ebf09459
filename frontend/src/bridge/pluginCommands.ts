// The plug-in commands pages call ("plugin:" + plug-in + "|" + command): the
// shell's own plug-ins and the program's. They are answered by the plug-ins'
// handlers, outside the command registry, so no binding describes them; this
// table says what each reads and answers as its handler does. An answer
// `unknown` is one the caller narrows (`invoke<T>`), as for a command that
// has no body yet.

type Row<Args, Answer> = { args: Args; answer: Answer };
type NoArgs = Record<string, never>;

/** The clipboard plug-in's formats, each with its `has_` and `read_` command. */
export type ClipboardFormat = "text" | "html" | "rtf" | "image" | "files";

/** What the clipboard plug-in says of a copied picture it saved. */
export interface SavedClipboardImage {
  path?: string;
  size?: number;
  width?: number;
  height?: number;
}

/** A rectangle of a window's page for its shape, whole pixels. */
export interface WindowShapeRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PluginCommands {
  "plugin:app|version": Row<NoArgs, string>;
  "plugin:log|log": Row<{ level: number; message: string }, null>;
  "plugin:event|emit": Row<{ event: string; payload?: unknown }, null>;
  "plugin:event|emit_to": Row<{ target: string; event: string; payload?: unknown }, null>;
  /** The file's bytes: their values, or with `options.bytes` the bytes themselves. */
  "plugin:fs|read_file": Row<{ path: string; options?: { bytes?: boolean } }, number[] | Uint8Array>;

  "plugin:window|hide": Row<NoArgs, null>;
  "plugin:window|close": Row<NoArgs, null>;
  "plugin:window|start_dragging": Row<NoArgs, null>;
  "plugin:window|set_size": Row<{ width: number; height: number }, null>;
  "plugin:window|set_ignore_cursor_events": Row<{ value: boolean }, null>;
  /**
   * Where the window is drawn (`shown`) and takes the pointer (`input`), as
   * rectangles of whole pixels of its page; null is the whole window.
   */
  "plugin:window|set_shape": Row<{ shown: WindowShapeRect[] | null; input: WindowShapeRect[] | null }, null>;
  /** null follows the desktop's theme. */
  "plugin:window|set_theme": Row<{ value: "light" | "dark" | null }, null>;

  "plugin:clipboard|read_clipboard_text": Row<NoArgs, string>;
  "plugin:clipboard-x|has_text": Row<NoArgs, boolean>;
  "plugin:clipboard-x|has_html": Row<NoArgs, boolean>;
  "plugin:clipboard-x|has_rtf": Row<NoArgs, boolean>;
  "plugin:clipboard-x|has_image": Row<NoArgs, boolean>;
  "plugin:clipboard-x|has_files": Row<NoArgs, boolean>;
  "plugin:clipboard-x|read_text": Row<NoArgs, string>;
  "plugin:clipboard-x|read_html": Row<NoArgs, string>;
  "plugin:clipboard-x|read_rtf": Row<NoArgs, string>;
  /** The PNG in base64, or with `save` the file it was saved to. */
  "plugin:clipboard-x|read_image": Row<{ save?: boolean | null }, string | SavedClipboardImage>;
  "plugin:clipboard-x|read_files": Row<NoArgs, string[]>;
  "plugin:clipboard-x|write_text": Row<{ text: string }, null>;
  "plugin:clipboard-x|write_html": Row<{ html: string; text?: string | null }, null>;
  /** `image`: the PNG's bytes in base64. */
  "plugin:clipboard-x|write_image": Row<{ image: string }, null>;
  /** Absolute paths, at least one. */
  "plugin:clipboard-x|write_files": Row<{ files: string[] }, null>;
  "plugin:clipboard-x|start_listening": Row<NoArgs, null>;
  "plugin:clipboard-x|get_default_save_image_path": Row<NoArgs, string>;

  "plugin:orvaneanalytics|track_event": Row<{ name: string; props: Record<string, unknown> | null }, null>;
  "plugin:orvaneanalytics|open_feedback_window": Row<NoArgs, null>;

  "plugin:code|run_code": Row<{ env: string; content: string; customRuntimes?: unknown[]; clipboard?: string }, unknown>;
  "plugin:code|check_executable": Row<{ path: string }, unknown>;
  "plugin:code|test_custom_runtime": Row<{ runtime: unknown }, unknown>;
  "plugin:code|get_preset_runtimes": Row<NoArgs, unknown>;

  "plugin:toast-window|show_toast": Row<{ action: string }, unknown>;
  "plugin:toast-window|get_toast_state": Row<NoArgs, unknown>;
  "plugin:image-host|upload_image": Row<{ filePath: string; host: unknown }, unknown>;
  "plugin:ocr|extract_text_from_image": Row<Record<string, unknown>, unknown>;
  "plugin:ocr|list_gpu_devices": Row<NoArgs, unknown>;
  "plugin:ocr|is_paddle_ocr_supported": Row<NoArgs, unknown>;
  "plugin:ocr|download_ocr_models": Row<{ modelVersion: string }, unknown>;
  "plugin:ocr|open_ocr_models_dir": Row<NoArgs, unknown>;
  "plugin:applications|get_app_list": Row<NoArgs, unknown>;
  "plugin:applications|launch_app": Row<{ path: string }, unknown>;
  "plugin:applications|get_app_icon": Row<{ path: string }, unknown>;
}
