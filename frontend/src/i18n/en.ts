// English texts. Every language without its own table falls back to these.
export const en: Record<string, string> = {
  "common.loading": "Loading…",
  "common.notAvailable.title": "Not available yet",
  "common.notAvailable.body": "This part of Tavrel is not available in this build yet ({{command}}).",
  "common.error.title": "Something went wrong",
  "common.retry": "Try again",
  "common.pageNotBuilt": "This window's page is not available in this build yet.",
};
