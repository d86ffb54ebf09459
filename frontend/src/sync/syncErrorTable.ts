// The words of sync errors: one table, which the program's notifications
// read too, so that a page and a notification say the same.
import table from "../../../components/tvl-sync/data/sync_error_sentences.json";

export interface SyncErrorTable {
  servers: Record<"webdav" | "gist" | "cloud" | "none", string>;
  sentences: Record<"unreachable" | "diskFull" | "answered" | "signInRefused" | "signIn" | "unreadable", string>;
  /** The texts a status follows: "WebDAV error: 507 - …", the cloud's "API error 503 None: …". */
  statusLeads: string[];
  reasons: Record<string, string>;
  /** Words of a transport that got no answer, in lower case. */
  unreachable: string[];
  /** Words of a refused sign-in, in lower case. */
  signIn: string[];
  /** Where a server's page begins, in lower case. */
  markup: string[];
  examples: { lane: "webdav" | "gist" | "cloud" | null; message: string; sentence: string }[];
}

export const SYNC_ERRORS: SyncErrorTable = table as SyncErrorTable;
