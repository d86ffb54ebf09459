// The commands pages may call: what each takes and answers. Written by
// the build (`tavrel --command-types`) from the commands' bindings and the
// records' field tables; the build writes it again when they change, so
// edit those, not this.

export type AiMessageAttachmentSent = {
  path: string;
  mime?: string | null;
  name?: string | null;
  thumb?: string | null;
};

export type AiConversationMessage = {
  id: string;
  conversation_id: string;
  role: string;
  content: string;
  skill_id: string | null;
  created_at: number;
  attachments: AiMessageAttachment[];
};

export type AiMessageAttachment = {
  path: string;
  mime: string | null;
  name: string | null;
  thumb: string | null;
};

export type GifEditResult = {
  path: string;
};

export type SyncLogDetailsSent = {
  created: number;
  updated: number;
  deleted: number;
  failed: number;
  conflicts: SyncConflictSent[];
};

export type SyncConflictSent = {
  snippetKey: string;
  snippetName: string;
  localUpdated: string;
  remoteUpdated: string;
  resolution?: string | null;
};

export type SyncLog = {
  id: string;
  timestamp: number;
  action: string;
  status: string;
  message: string;
  details: SyncLogDetails | null;
};

export type SyncLogDetails = {
  created: number;
  updated: number;
  deleted: number;
  failed: number;
  conflicts: SyncConflict[];
};

export type SyncConflict = {
  snippetKey: string;
  snippetName: string;
  localUpdated: string;
  remoteUpdated: string;
  resolution: string | null;
};

export type AiMessage = {
  role: string;
  content: string;
  attachments?: AiAttachment[] | null;
};

export type AiAttachment = {
  path: string;
  mime?: string | null;
  name?: string | null;
};

export type ScrollRegionAnalysis = {
  scrollbars: ScrollbarInfo[];
  content_region: Region;
  original_region: Region;
};

export type ScrollbarInfo = {
  x: number;
  y: number;
  width: number;
  height: number;
  direction: "vertical" | "horizontal";
};

export type Region = {
  x: number;
  y: number;
  width: number;
  height: number;
};

export type ScrollCaptureConfig = {
  region: Region;
  scroll_amount: number;
  scroll_delay: number;
  max_scrolls: number;
  target_app_name?: string | null;
  target_window_id?: number | null;
  scroll_direction?: "vertical" | "horizontal";
};

export type AutoScrollCaptureResult = {
  width: number;
  height: number;
  path: string;
};

export type CaptureResult = {
  width: number;
  height: number;
  path: string;
};

export type ScrollCaptureStatus = {
  frame_count: number;
  is_complete: boolean;
  total_height: number;
  total_width: number;
};

export type HotkeyConflict = {
  conflict_type: string;
  hotkey: string;
};

export type PersonalDeviceList = {
  devices: PersonalDevice[];
  limit: number;
};

export type PersonalDevice = {
  device_id: string;
  machine_id: string | null;
  name: string | null;
  last_seen: number | null;
};

export type CloudTeam = {
  id: string;
  name: string;
};

export type CloudOrg = {
  id: string;
  name: string;
  role: string | null;
};

export type DeviceLoginStart = {
  deviceCode: string;
  userCode: string;
  verificationUrl: string;
};

export type CloudMe = {
  id: string | null;
  email: string;
  name: string | null;
};

export type CloudSyncReport = {
  success: boolean;
  action: string;
  message: string;
  stats: SyncStats;
  changes: CloudSnippetChange[];
  failures: CloudSnippetFailure[];
  timestamp: number;
  source?: string;
  conflict?: BackupConflictInfo;
};

export type SyncStats = {
  created: number;
  updated: number;
  deleted: number;
  failed: number;
};

export type CloudSnippetChange = {
  snippetKey: string;
  action: string;
};

export type CloudSnippetFailure = {
  snippetKey: string;
  error: string;
};

export type BackupConflictInfo = {
  localTimestamp: number;
  remoteTimestamp: number;
  localMachineId: string;
  remoteMachineId: string;
  localChecksum: string;
  remoteChecksum: string;
  local: LibraryHolds;
  remote: LibraryHolds;
  remoteEmpty?: boolean;
};

export type LibraryHolds = {
  groups: number;
  snippets: number;
  lastChange: string;
};

export type ShareGroupAnswer = {
  groupId: string;
  version: number;
};

export type Snippet = {
  key: string;
  gid: string | null;
  superKey: string;
  description: string;
  files: string[];
  createdat: string;
  updatedat: string;
  public: boolean;
  flag: number;
  rawurl: string | null;
  pluginMode: boolean | null;
  pluginEntry: string | null;
};

export type AiConversation = {
  id: string;
  title: string;
  created_at: number;
  updated_at: number;
  message_count: number;
  is_archived: boolean;
};

export type FileInput = {
  filename: string;
  type?: string | null;
  language?: string | null;
  size?: string | null;
  content: string;
  env: string;
  abbr: string;
  abbrMatch?: string | null;
  expandIn?: ExpandIn | null;
  hotkey?: string | null;
  voiceAlias?: string[];
};

export type File = {
  key: string;
  superKey: string;
  filename: string;
  type: string | null;
  language: string | null;
  size: string | null;
  content: string;
  env: string;
  abbr: string;
  abbrMatch: string | null;
  valid: number;
  expandIn: ExpandIn | null;
  hotkey: string | null;
  voiceAlias: string[];
};

export type ExpandIn = {
  type: string;
  value: string[];
};

export type CreateFileVersionInput = {
  fileKey: string;
  content: string;
  source: string;
  editorId?: string | null;
  editorFamily?: string | null;
  editorVersion?: string | null;
};

export type FileVersion = {
  key: string;
  fileKey: string;
  snippetKey: string;
  filename: string;
  env: string;
  content: string;
  source: string;
  editorId: string | null;
  editorFamily: string | null;
  editorVersion: string | null;
  createdAt: string;
};

export type Group = {
  key: string;
  superKey: string;
  title: string;
  isLeaf: boolean;
  children: string[];
  description: string;
  prefix: string;
  expandIn: ExpandIn;
  expandWhen: string | null;
  syncEnabled: boolean;
  triggerKeys: string[] | null;
  enableNeedTriggerKey: boolean | null;
  cloudSharedGroupId?: string;
};

export type SyncActionResult = {
  success: boolean;
  action: string;
  message: string;
  timestamp: number;
  localTime: number | null;
  remoteTime: number | null;
  conflict?: BackupConflictInfo;
};

export type ClipboardItem = {
  id: string;
  type: "text" | "html" | "rtf" | "image" | "files";
  value: string;
  search: string;
  group: "text" | "image" | "files";
  favorite: boolean;
  createTime: string;
  hash: string;
  subtype?: "url" | "email" | "color" | "path";
  width?: number;
  height?: number;
  x?: number;
  y?: number;
  note?: string;
  path?: string;
};

export type AiConversationSummary = {
  id: string;
  title: string;
  updated_at: number;
  message_count: number;
};

export type CaptureConfig = {
  colorPicker: ColorPickerConfig;
  display: CaptureDisplayConfig;
  behavior: CaptureBehaviorConfig;
  pin: PinConfig;
  ocrProvider: "auto" | "macOS" | "windows" | "tesseract" | "paddle";
  ocrResultMode: "modal" | "toastCopy" | "pinWindow" | "insert";
  save: CaptureSaveConfig;
  gif: GifRecordingConfig;
};

export type ColorPickerConfig = {
  defaultFormat: "hex" | "rgb" | "hsl" | "oklch";
};

export type CaptureDisplayConfig = {
  borderWidth: number;
  maskColor: string;
  showAnchors: boolean;
  anchorStrokeColor: string;
};

export type CaptureBehaviorConfig = {
  autoDetectWindow: boolean;
  hide1x1Hint: boolean;
  autoDetectUiElements: boolean;
  childWindowMinWidth: number;
  childWindowMinHeight: number;
  doubleClickToEdit: boolean;
  overlapWindowPicker: boolean;
  overlapWindowExcludeProcesses: string[];
};

export type PinConfig = {
  alwaysOnTop: boolean;
  showToolbarOnHover: boolean;
};

export type CaptureSaveConfig = {
  imageQuality: number;
  defaultExtension: "png" | "jpg" | "jpeg" | "webp";
  manual: ManualSaveConfig;
  quickSave: QuickSaveConfig;
  autoSave: AutoSaveConfig;
};

export type ManualSaveConfig = {
  filenameTemplate: string;
  rememberLastExtension: boolean;
};

export type QuickSaveConfig = {
  enabled: boolean;
  dir: string;
  filenameTemplate: string;
  showNotification: boolean;
};

export type AutoSaveConfig = {
  enabled: boolean;
  dir: string;
  filenameTemplate: string;
};

export type GifRecordingConfig = {
  fps: number;
  resolution: "small" | "balanced" | "sharp";
  quality: number;
  maxFrames: number;
  showCursor: boolean;
  highlightClicks: boolean;
  countdownSec: number;
};

export type ClipboardConfig = {
  enabled: boolean;
  autoPaste: string;
  copyPlain: boolean;
  pastePlain: boolean;
  autoSort: boolean;
  maxCount: number;
  duration: number;
  position: string;
  maxSize: number;
  pasteThenReturnFocus: boolean;
  preserveClipboardOnSelect: boolean;
  alwaysOnTop: boolean;
};

export type CloudUser = {
  login: string;
  email: string | null;
  avatar_url: string | null;
};

export type Config = {
  name: string;
  version: string;
  minimize: boolean;
  autostart: boolean;
  enableShortcut: boolean;
  enableSound: boolean;
  enableNeedTriggerKey: boolean;
  keepTriggerKey: boolean;
  enableToolbar: boolean;
  triggerKeys: string[];
  triggerMatchType: string;
  adaptiveCase: boolean;
  wordBoundary: boolean;
  enableSuggestedSnippets: boolean;
  language: string;
  theme: string;
  primaryColor: string | null;
  accountType: string;
  githubToken: string | null;
  githubApiBase: string | null;
  giteeToken: string | null;
  gitlabUrl: string | null;
  gitlabToken: string | null;
  userEmail: string | null;
  userAvatar: string | null;
  autoSync: boolean;
  autoSyncSecond: number;
  machineId: string;
  toggleMainWindowHotkey: string;
  toggleAppHotkey: string;
  toggleSearchHotkey: string;
  toggleSettingsHotkey: string;
  createFromClipboardHotkey: string;
  createSnippetHotkey: string;
  editLastExpandedHotkey: string;
  reexpandLastHotkey: string;
  toggleClipboardHotkey: string;
  captureHotkey: string;
  stopGifRecordingHotkey: string;
  trayFullscreenHotkey: string;
  trayDelayedScreenshotHotkey: string;
  trayWindowHotkey: string;
  trayScrollHotkey: string;
  trayGifHotkey: string;
  webdavEnabled: boolean;
  webdavUrl: string | null;
  webdavUsername: string | null;
  webdavPassword: string | null;
  webdavBackupPath: string | null;
  webdavIncludeClipboard: boolean;
  webdavClipboardFavoritesOnly: boolean;
  webdavLastSyncChecksum: string | null;
  webdavLastSyncTimestamp: number | null;
  localBackupEnabled: boolean;
  localBackupDir: string | null;
  localBackupIntervalSecond: number;
  localBackupIncludeSnippets: boolean;
  localBackupIncludeClipboard: boolean;
  localBackupClipboardFavoritesOnly: boolean;
  localBackupMaxCount: number;
  dailyGoal: number;
  customRuntimes: CustomRuntime[];
  ocrModelConfig: OcrModelConfig;
  localApiEnabled: boolean;
  localApiPort: number;
  mcpServers: McpServerConfig[];
  mcpServerEnabled: boolean;
  mcpServerPort: number;
  mcpPluginsGroupKey: string | null;
  searchWelcomeText: string;
  searchWindowDefaultWidth: number | null;
  searchPluginDefaultHeight: number | null;
  searchPinnedKeys: string[];
  devPluginBaseDirs: string[];
  pluginBackendIdleTimeoutSec: number;
  pluginBackendMaxInstances: number;
  pluginBackendHttpEnabled: boolean;
  pluginBackendPathPrefix: string[];
  aiProviders: AiProviderConfig[];
  aiDefaultProviderId: string | null;
  aiUseMcpTools: boolean;
  aiPromptContext: string | null;
  aiSkills: AiSkillConfig[];
  aiCustomScenarios: AiCustomScenario[];
  imageHosts: ImageHostConfig[];
  defaultImageHostId: string | null;
  fillinWindowPosition: string;
  fillinStayOpenOnBlur: boolean;
  enableInlineSearch: boolean;
  inlineSearchPosition: string;
  inlineSearchCaretMaxWidth: number;
  inlineSearchCaretMaxHeight: number;
  inlineSearchPrefix: string;
  tabstopJumpEnabled: boolean;
  tabstopJumpKeys: string[];
  customCss: string | null;
  startupConfig: StartupConfig;
  analyticsEnabled: boolean;
  cloudToken: string | null;
  cloudApiBase: string | null;
  cloudSyncIntervalSecs: number;
  cloudPersonalSyncEnabled: boolean;
  cloudPersonalSyncConfirmed: boolean;
  cloudPersonalGistCursor: string | null;
  cloudPersonalGroupCursor: string | null;
  cloudPersonalOrderCursor: string | null;
  cloudLastSyncAt: number | null;
  voiceInputEnabled: boolean;
  voiceHotkey: string;
  voicePttMode: string;
  voiceDefaultMode: string;
  voiceTriggerFallback: string;
  voiceAsrProviders: VoiceAsrConfig[];
  voiceDefaultAsrProvider: string;
  voiceSilenceAutostopSecs: number;
  voiceSoundEnabled: boolean;
  voiceAiHotkey: string;
  voiceLocalAsrEnabled: boolean;
  voiceLocalAsrModel: string;
  voiceLocalAsrMirror: string;
  voiceLocalAsrKeepAliveSecs: number;
  voiceDictationSkillId: string;
  pasteKeys: AppPasteKey[];
};

export type CustomRuntime = {
  id: string;
  name: string;
  executable: string;
  args: string[];
  fileExtension: string | null;
  executeMode: string;
  wrapperTemplate: string | null;
  enabled: boolean;
};

export type OcrModelConfig = {
  modelsDir: string;
  autoDownload: boolean;
  paddleModelVersion: "server" | "mobile";
  paddleDevice: "cpu" | "gpu";
  paddleGpuDeviceId: number | null;
};

export type McpServerConfig = {
  id: string;
  name: string;
  transport: string | null;
  endpoint: string | null;
  enabled: boolean | null;
};

export type AiProviderConfig = {
  id: string;
  name: string | null;
  provider: string;
  apiKey: string | null;
  endpoint: string | null;
  model: string | null;
};

export type AiSkillConfig = {
  id: string;
  label: string;
  promptTemplate: string;
  skillId: string;
  responseFormat: string;
  useMcpTools: boolean | null;
  providerId: string | null;
  pinned: boolean | null;
  sortOrder: number | null;
};

export type AiCustomScenario = {
  id: string;
  label: string;
  promptTemplate: string;
};

export type ImageHostConfig = {
  id: string;
  name: string;
  type: "smms" | "github" | "qiniu" | "aliyun" | "tencent" | "upyun" | "imgur" | "s3" | "webdav" | "local" | "sftp";
  enabled: boolean;
  basePath: string | null;
  publicBaseUrl: string | null;
  owner: string | null;
  repo: string | null;
  branch: string | null;
  token: string | null;
  cdnBaseUrl: string | null;
  accessKey: string | null;
  secretKey: string | null;
  bucket: string | null;
  region: string | null;
  domain: string | null;
  endpoint: string | null;
  accessKeyId: string | null;
  secretAccessKey: string | null;
  forcePathStyle: boolean | null;
  accessKeySecret: string | null;
  secretId: string | null;
  appId: string | null;
  operator: string | null;
  password: string | null;
  username: string | null;
  localDir: string | null;
  host: string | null;
  port: number | null;
  remotePath: string | null;
  clientId: string | null;
};

export type StartupConfig = {
  preheatCaptureWindow: boolean;
  preheatSearchWindow: boolean;
  enableClipboardIndex: boolean;
  enableStats: boolean;
  enablePeriodicCleanup: boolean;
};

export type VoiceAsrConfig = {
  id: string;
  name: string;
  kind: string;
  endpoint: string;
  apiKey: string;
  model: string;
  language: string;
};

export type AppPasteKey = {
  app: string;
  pasteWith: string;
};

export type DistributionInfo = {
  channel: string;
  updaterEnabled: boolean;
  checkUpdatesUiEnabled: boolean;
};

export type GifRecordingStatus = {
  is_recording: boolean;
  is_paused: boolean;
  frame_count: number;
  duration: number;
  max_frames: number | null;
};

export type ListedSnippet = {
  key: string;
  gid: string | null;
  superKey: string;
  description: string;
  files: string[];
  createdat: string;
  updatedat: string;
  public: boolean;
  flag: number;
  rawurl: string | null;
  pluginMode: boolean | null;
  pluginEntry: string | null;
  abbr: string;
  preview: string;
};

export type GroupTreeHead = {
  root: Group;
  rows: GroupTreeRow[];
  expected: number;
};

export type GroupTreeRow = {
  group: Group;
  depth: number;
  hasSubgroups: boolean;
  snippetCount: number;
};

export type LastExpanded = {
  snippetKey: string;
  fileKey: string;
  abbr: string;
  content: string;
};

export type MonitorInfo = {
  id: number;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  scale_factor: number;
  is_primary: boolean;
};

export type PathInfo = {
  appDataDir: string | null;
  dbPath: string;
  logPath: string | null;
  systemDataDir: string | null;
  systemLocalDataDir: string | null;
  os: string;
};

export type SnippetSuggestion = {
  content: string;
  count: number;
  suggestedAbbr: string;
};

export type RecordingEncodingStatus = {
  status: "encoding" | "ready" | "cancelled" | "failed";
  currentFrame?: number;
  totalFrames?: number;
  width?: number;
  height?: number;
};

export type SyncMetadata = {
  version: string;
  machine_id: string;
  timestamp: number;
  checksum: string;
};

export type SetupStatus = {
  backendReady: boolean;
};

export type SharedGroupState = {
  groupId: string;
  orgId: string | null;
  title: string;
  abbrPrefix: string;
  serverVersion: number;
  myLevel: string;
  overlayPrefix?: string;
  overlayExpandIn?: ExpandIn;
};

export type DiagnosticsInfo = {
  os: string;
  version: string;
  accountType: string;
  appDataDir: string | null;
  locations: StorageLocation[];
};

export type StorageLocation = {
  id: string;
  path: string;
  exists: boolean;
  sizeBytes: number;
};

export type TriggerFile = {
  key: string;
  superKey: string;
  filename: string;
  type: string | null;
  language: string | null;
  size: string | null;
  content: string;
  env: string;
  abbr: string;
  abbrMatch: string | null;
  valid: number;
  expandIn: ExpandIn;
  hotkey: string | null;
  voiceAlias: string[];
  groupKey: string;
  prefix: string;
  expandWhen: string | null;
  abbrPrefix: string;
  effectiveTriggerKeys: string[];
  effectiveEnableTriggerKey: boolean;
  snippetTitle: string;
};

export type UsageStats = {
  total_expansions: number;
  total_chars_saved: number;
  today_expansions: number;
  week_expansions: number;
  month_expansions: number;
  streak: number;
  last_used: string | null;
  top_snippets: TopSnippet[];
  daily_trend: DailyUsage[];
  achievements: Achievement[];
};

export type TopSnippet = {
  abbr: string;
  count: number;
};

export type DailyUsage = {
  date: string;
  count: number;
  chars_saved: number;
};

export type Achievement = {
  id: string;
  name: string;
  description: string;
  unlocked: boolean;
  unlocked_at: string | null;
  icon: string;
};

export type VoiceStatus = {
  state: "idle" | "recording" | "transcribing" | "inserting" | "preparing";
  enabled: boolean;
  permission: "granted" | "denied" | "notDetermined" | "restricted" | "notApplicable" | "noDevice";
  remainingSecs: number;
  level: number | null;
  error: null;
};

export type GetWindowsOptions = {
  includeChildren?: boolean;
  childFilter?: ChildWindowFilter;
};

export type ChildWindowFilter = {
  minWidth?: number;
  minHeight?: number;
};

export type WindowInfo = {
  id: number;
  title: string;
  app_name: string;
  focus_window_id?: number;
  focus_app_name?: string;
  x: number;
  y: number;
  z: number;
  width: number;
  height: number;
  is_minimized: boolean;
  children?: WindowInfo[];
};

export type ImportCounts = {
  groups: number;
  snippets: number;
  files: number;
  clipboardItems: number;
};

export type ClipboardItemSent = {
  id: string;
  type: "text" | "html" | "rtf" | "image" | "files";
  value: string;
  search: string;
  group: "text" | "image" | "files";
  favorite?: boolean;
  createTime: string;
  hash?: string;
  subtype?: "url" | "email" | "color" | "path" | null;
  width?: number | null;
  height?: number | null;
  x?: number | null;
  y?: number | null;
  note?: string | null;
  path?: string | null;
};

export type NpmPackageInfo = {
  description: string | null;
  readme: string | null;
  version: string | null;
  time: Record<string, string> | null;
  maintainers: unknown[] | null;
  license: unknown;
};

export type NpmSearchPackage = {
  name: string;
  description: string | null;
  version: string | null;
};

export type LocalBackupResult = {
  success: boolean;
  message: string;
  path: string | null;
  timestamp: number;
};

export type SavedImage = {
  path: string;
  thumb: string | null;
  mime: string;
  name: string | null;
};

export type CodeImage = {
  path: string;
  width: number;
  height: number;
};

export type SearchFilter = {
  scope?: string[];
  includeFiles?: string;
  excludeFiles?: string;
  ignoreCase?: boolean;
  useRegex?: boolean;
  regexPattern?: string;
};

export type SnippetWithFiles = {
  snippet: Snippet;
  files: File[];
};

export type CaptureConfigSent = {
  colorPicker?: ColorPickerConfigSent;
  display?: CaptureDisplayConfigSent;
  behavior?: CaptureBehaviorConfigSent;
  pin?: PinConfigSent;
  ocrProvider?: "auto" | "macOS" | "windows" | "tesseract" | "paddle";
  ocrResultMode?: "modal" | "toastCopy" | "pinWindow" | "insert";
  save?: CaptureSaveConfigSent;
  gif?: GifRecordingConfigSent;
};

export type ColorPickerConfigSent = {
  defaultFormat?: "hex" | "rgb" | "hsl" | "oklch";
};

export type CaptureDisplayConfigSent = {
  borderWidth?: number;
  maskColor?: string;
  showAnchors?: boolean;
  anchorStrokeColor?: string;
};

export type CaptureBehaviorConfigSent = {
  autoDetectWindow?: boolean;
  hide1x1Hint?: boolean;
  autoDetectUiElements?: boolean;
  childWindowMinWidth?: number;
  childWindowMinHeight?: number;
  doubleClickToEdit?: boolean;
  overlapWindowPicker?: boolean;
  overlapWindowExcludeProcesses?: string[];
};

export type PinConfigSent = {
  alwaysOnTop?: boolean;
  showToolbarOnHover?: boolean;
};

export type CaptureSaveConfigSent = {
  imageQuality?: number;
  defaultExtension?: "png" | "jpg" | "jpeg" | "webp";
  manual?: ManualSaveConfigSent;
  quickSave?: QuickSaveConfigSent;
  autoSave?: AutoSaveConfigSent;
};

export type ManualSaveConfigSent = {
  filenameTemplate?: string;
  rememberLastExtension?: boolean;
};

export type QuickSaveConfigSent = {
  enabled?: boolean;
  dir?: string;
  filenameTemplate?: string;
  showNotification?: boolean;
};

export type AutoSaveConfigSent = {
  enabled?: boolean;
  dir?: string;
  filenameTemplate?: string;
};

export type GifRecordingConfigSent = {
  fps?: number;
  resolution?: "small" | "balanced" | "sharp";
  quality?: number;
  maxFrames?: number;
  showCursor?: boolean;
  highlightClicks?: boolean;
  countdownSec?: number;
};

export type ClipboardConfigSent = {
  enabled?: boolean;
  autoPaste?: string;
  copyPlain?: boolean;
  pastePlain?: boolean;
  autoSort?: boolean;
  maxCount?: number;
  duration?: number;
  position?: string;
  maxSize?: number;
  pasteThenReturnFocus?: boolean;
  preserveClipboardOnSelect?: boolean;
  alwaysOnTop?: boolean;
};

export type StartupConfigSent = {
  preheatCaptureWindow?: boolean;
  preheatSearchWindow?: boolean;
  enableClipboardIndex?: boolean;
  enableStats?: boolean;
  enablePeriodicCleanup?: boolean;
};

export type GifRecordingResult = {
  path: string;
  width: number;
  height: number;
  frame_count: number;
  duration: number;
  file_size: number;
  editor_label?: string;
};

export type FillInVariable = {
  varType: "text" | "area" | "note" | "check" | "menu" | "date" | "datePicker" | "clavier" | "cursor" | "clipboard" | "snippet" | "switch" | "top";
  raw: string;
  start: number;
  end: number;
  row: number;
  colStart: number;
  colEnd: number;
  name: string;
  default?: string | null;
  width?: number | null;
  rows?: number | null;
  isCheck?: boolean | null;
  options?: string[] | null;
  info?: string | null;
  format?: string | null;
  lang?: string | null;
  calc?: number | null;
  expr?: string | null;
  key?: string | null;
  modifiers?: string[] | null;
  value?: string | null;
};

export type FileSent = {
  key: string;
  superKey: string;
  filename: string;
  type?: string | null;
  language?: string | null;
  size?: string | null;
  content: string;
  env: string;
  abbr: string;
  abbrMatch?: string | null;
  valid?: number;
  expandIn?: ExpandIn | null;
  hotkey?: string | null;
  voiceAlias?: string[];
};

export type InlineSearchCandidate = {
  fileKey: string;
  abbrPrefix: string;
  filename: string;
  contentPreview: string;
  env: string;
};

export type LocalAsrStatus = {
  supported: boolean;
  installed: boolean;
  enabled: boolean;
  running: boolean;
  downloading: boolean;
  loading: boolean;
  progress: LocalAsrDownloadProgress | null;
  model: string;
  root: string;
  keepAliveSecs: number;
  mirror: string;
  error: string | null;
  engine: string;
  serverReady: boolean;
};

export type LocalAsrDownloadProgress = {
  phase: string;
  bytes: number;
  total: number | null;
  file: string;
};

export type ProbeScore = {
  accuracy: number;
  cer: number;
  distance: number;
  refChars: number;
  hypChars: number;
};

export type ProbeStatus = {
  recording: boolean;
  transcribing: boolean;
  hasAudio: boolean;
  playing: boolean;
  durationMs: number;
  condition: AudioConditionReport | null;
};

export type AudioConditionReport = {
  peakBefore: number;
  peakAfter: number;
  dcOffset: number;
  gainDb: number;
  gainApplied: boolean;
};

export type ProbeTranscription = {
  text: string;
  providerId: string;
  providerLabel: string | null;
  model: string;
  language: string | null;
  local: boolean;
  promptChars: number;
  lexiconAttached: boolean;
  durationMs: number;
  elapsedMs: number;
  condition: AudioConditionReport;
};

/** Every registered command: the arguments a page sends, the answer it gets. */
export interface Commands {
  add_ai_conversation_message: { args: { conversationId: string; role: string; content: string; skillId?: string | null; attachments?: AiMessageAttachmentSent[] | null; }; answer: AiConversationMessage };
  add_gif_image_watermark: { args: { req: unknown; }; answer: GifEditResult };
  add_sync_log: { args: { action: string; status: string; message: string; details?: SyncLogDetailsSent | null; }; answer: SyncLog };
  ai_chat: { args: { messages: AiMessage[]; providerId?: string | null; useMcpTools?: boolean | null; skillId?: string | null; responseFormat?: string | null; }; answer: string };
  ai_chat_stream: { args: { messages: AiMessage[]; providerId?: string | null; useMcpTools?: boolean | null; skillId?: string | null; responseFormat?: string | null; requestId?: string | null; }; answer: null };
  analyze_scroll_region: { args: { region: Region; }; answer: ScrollRegionAnalysis };
  apply_gif_effect: { args: { req: unknown; }; answer: GifEditResult };
  auto_scroll_capture: { args: { config: ScrollCaptureConfig; }; answer: AutoScrollCaptureResult };
  begin_clipboard_paste_session: { args: Record<string, never>; answer: null };
  cancel_fillin: { args: { requestId: string; }; answer: null };
  cancel_gif_recording: { args: Record<string, never>; answer: null };
  cancel_recording_encoding: { args: { path: string; }; answer: boolean };
  cancel_scroll_capture: { args: Record<string, never>; answer: null };
  cancel_voice_session: { args: Record<string, never>; answer: null };
  capture_and_crop: { args: { region: Region; }; answer: CaptureResult };
  capture_fullscreen: { args: Record<string, never>; answer: CaptureResult };
  capture_monitor: { args: { monitorId: number; }; answer: CaptureResult };
  capture_perf_report: { args: { payload: string; }; answer: null };
  capture_region: { args: { region: unknown; }; answer: CaptureResult };
  capture_scroll_next_frame: { args: Record<string, never>; answer: ScrollCaptureStatus };
  capture_window: { args: { windowId: number; }; answer: CaptureResult };
  check_accessibility: { args: Record<string, never>; answer: boolean };
  check_automation_permission: { args: Record<string, never>; answer: boolean };
  check_capture_follow_monitor: { args: Record<string, never>; answer: null };
  check_ffmpeg_available: { args: Record<string, never>; answer: boolean };
  check_for_update: { args: Record<string, never>; answer: [boolean, string, string] };
  check_microphone_permission: { args: Record<string, never>; answer: string };
  check_screen_capture_permission: { args: Record<string, never>; answer: boolean };
  check_snippet_hotkey_conflict: { args: { hotkey: string; excludeFileKey?: string | null; }; answer: HotkeyConflict | null };
  cleanup_clipboard_history: { args: { maxCount?: number | null; maxDays?: number | null; }; answer: number };
  clear_ai_conversation_messages: { args: { conversationId: string; }; answer: null };
  clear_clipboard_history: { args: Record<string, never>; answer: number };
  clear_pending_suggestions: { args: Record<string, never>; answer: null };
  clear_plugin_content: { args: Record<string, never>; answer: null };
  clear_search_plugin_content: { args: Record<string, never>; answer: null };
  clear_sync_logs: { args: Record<string, never>; answer: null };
  clipboard_enter_unused: { args: Record<string, never>; answer: null };
  clipboard_search_ready: { args: { opening: number; }; answer: null };
  close_capture_window: { args: { restore?: boolean | null; }; answer: null };
  close_editor_window: { args: { label: string; }; answer: null };
  close_pin_window: { args: { label: string; }; answer: null };
  cloud_list_devices: { args: Record<string, never>; answer: PersonalDeviceList };
  cloud_list_org_teams: { args: { orgId: string; }; answer: CloudTeam[] };
  cloud_list_orgs: { args: Record<string, never>; answer: CloudOrg[] };
  cloud_login_start: { args: Record<string, never>; answer: DeviceLoginStart };
  cloud_logout: { args: Record<string, never>; answer: null };
  cloud_me: { args: Record<string, never>; answer: CloudMe };
  cloud_pull: { args: Record<string, never>; answer: CloudSyncReport };
  cloud_pull_snippet: { args: { snippetKey: string; }; answer: CloudSyncReport };
  cloud_push: { args: Record<string, never>; answer: CloudSyncReport };
  cloud_push_snippet: { args: { snippetKey: string; }; answer: CloudSyncReport };
  cloud_share_group: { args: { groupId: string; orgId: string; everyoneExpand?: boolean | null; teamId?: string | null; }; answer: ShareGroupAnswer };
  cloud_sync: { args: Record<string, never>; answer: CloudSyncReport };
  cloud_sync_now: { args: { opportunistic?: boolean | null; }; answer: CloudSyncReport };
  cloud_unbind_device: { args: { deviceId: string; }; answer: null };
  convert_image_to_png_file: { args: { path: string; }; answer: string };
  convert_image_to_thumbnail_file: { args: { path: string; maxSize: number; format?: string | null; }; answer: string };
  copy_file_to_path: { args: { srcPath: string; destPath: string; }; answer: null };
  copy_image_to_clipboard: { args: { path: string; }; answer: null };
  copy_screenshot_to_clipboard: { args: { base64: string; }; answer: null };
  copy_snippet: { args: { key: string; }; answer: Snippet | null };
  copy_snippet_files_to_clipboard: { args: { snippetKey: string; }; answer: null };
  create_ai_conversation: { args: { title?: string | null; }; answer: AiConversation };
  create_editor_window: { args: { imagePath: string; width: number; height: number; x?: number | null; y?: number | null; pending?: boolean | null; sessionCrop?: boolean | null; }; answer: string };
  create_file: { args: { snippetKey: string; file: FileInput; }; answer: File };
  create_file_version: { args: { input: CreateFileVersionInput; }; answer: FileVersion | null };
  create_group: { args: { title: string; superKey: string; }; answer: Group };
  create_pin_window: { args: { imagePath: string; width: number; height: number; x?: number | null; y?: number | null; originalPath?: string | null; }; answer: string };
  create_root_group: { args: Record<string, never>; answer: string };
  create_snippet: { args: { rawSnippet: string; groupId: string; }; answer: Snippet };
  create_text_pin_window: { args: { text: string; regionX?: number | null; regionY?: number | null; regionW?: number | null; regionH?: number | null; }; answer: string };
  crop_gif: { args: { req: unknown; }; answer: GifEditResult };
  db_delete: { args: { key: string; }; answer: null };
  db_get: { args: { key: string; }; answer: string | null };
  db_put: { args: { key: string; value: string; }; answer: null };
  delete_ai_conversation: { args: { id: string; }; answer: null };
  delete_all_data: { args: { clearPluginsNpm?: boolean | null; }; answer: null };
  delete_clipboard_item: { args: { id: string; }; answer: null };
  delete_file_from_snippet: { args: { snippetKey: string; fileKey: string; }; answer: null };
  delete_gif_frames: { args: { req: unknown; }; answer: GifEditResult };
  delete_group: { args: { key: string; }; answer: null };
  delete_remote_backup: { args: Record<string, never>; answer: null };
  delete_snippet: { args: { key: string; }; answer: null };
  dismiss_suggestion: { args: { content: string; }; answer: null };
  download_and_install_update: { args: Record<string, never>; answer: null };
  download_backup: { args: Record<string, never>; answer: SyncActionResult };
  download_image: { args: { url: string; defaultName: string; }; answer: boolean };
  download_update: { args: Record<string, never>; answer: string };
  duplicate_gif_frame: { args: { req: unknown; }; answer: GifEditResult };
  exchange_gitee_code: { args: { code: string; }; answer: string };
  exchange_github_code: { args: { code: string; }; answer: string };
  execute_inline_search: { args: { fileKey: string; }; answer: null };
  exit_inline_search: { args: Record<string, never>; answer: null };
  expand_text: { args: { abbrLen: number; replacement: string; useClipboard: boolean; }; answer: null };
  export_gif_as: { args: { req: unknown; }; answer: GifEditResult };
  export_logs_command: { args: Record<string, never>; answer: string };
  fillin_form_shown: { args: { requestId: string; }; answer: null };
  fillin_window_ready: { args: Record<string, never>; answer: null };
  find_duplicate_clipboard: { args: { value: string; }; answer: ClipboardItem | null };
  focus_capture_overlay: { args: Record<string, never>; answer: null };
  focus_editor_window: { args: { label: string; }; answer: null };
  get_ai_conversation_messages: { args: { conversationId: string; }; answer: AiConversationMessage[] };
  get_ai_conversations: { args: Record<string, never>; answer: AiConversationSummary[] };
  get_and_clear_pending_gif_open: { args: Record<string, never>; answer: boolean };
  get_auto_sync_status: { args: Record<string, never>; answer: boolean };
  get_background_thumbnail_path: { args: { config: unknown; size: number; }; answer: string };
  get_capture_bg_http_port: { args: Record<string, never>; answer: number };
  get_capture_config: { args: Record<string, never>; answer: CaptureConfig };
  get_clipboard_config: { args: Record<string, never>; answer: ClipboardConfig };
  get_clipboard_count: { args: { group?: string | null; favoritesOnly?: boolean | null; query?: string | null; }; answer: number };
  get_clipboard_history: { args: { limit?: number | null; offset?: number | null; group?: string | null; favoritesOnly?: boolean | null; }; answer: ClipboardItem[] };
  get_cloud_user: { args: Record<string, never>; answer: CloudUser };
  get_config: { args: Record<string, never>; answer: Config };
  get_current_version: { args: Record<string, never>; answer: string };
  get_cursor_position_for_capture: { args: Record<string, never>; answer: number[] | null };
  get_distribution_info: { args: Record<string, never>; answer: DistributionInfo };
  get_download_dir: { args: Record<string, never>; answer: string | null };
  get_file: { args: { key: string; }; answer: File | null };
  get_file_size: { args: { path: string; }; answer: number };
  get_files: { args: Record<string, never>; answer: File[] };
  get_files_by_snippet: { args: { fileKeys: string[]; omitContent?: boolean | null; }; answer: File[] };
  get_gif_duration: { args: { inputPath: string; }; answer: number };
  get_gif_recording_status: { args: Record<string, never>; answer: GifRecordingStatus };
  get_group: { args: { key: string; }; answer: Group | null };
  get_group_all_snippets: { args: { key: string; }; answer: ListedSnippet[] };
  get_group_tree_head: { args: { expanded: string[]; count: number; }; answer: GroupTreeHead | null };
  get_groups: { args: Record<string, never>; answer: Group[] };
  get_hotkey_failures: { args: Record<string, never>; answer: Record<string, string> };
  get_last_expanded: { args: Record<string, never>; answer: LastExpanded | null };
  get_last_gif_region: { args: Record<string, never>; answer: Region | null };
  get_last_voice_text: { args: Record<string, never>; answer: string };
  get_local_backup_status: { args: Record<string, never>; answer: boolean };
  get_local_dir: { args: Record<string, never>; answer: string };
  get_machine_id: { args: Record<string, never>; answer: string };
  get_monitors: { args: Record<string, never>; answer: MonitorInfo[] };
  get_paste_keys: { args: { apps: string[]; }; answer: string[] };
  get_path_info: { args: Record<string, never>; answer: PathInfo };
  get_pending_suggestions: { args: Record<string, never>; answer: SnippetSuggestion[] };
  get_pin_text_content: { args: { label: string; }; answer: string | null };
  get_pixel_color: { args: Record<string, never>; answer: string };
  get_plugin_spec_doc: { args: { lang: string; }; answer: string };
  get_recording_encoding_status: { args: { path: string; }; answer: RecordingEncodingStatus | null };
  get_remote_metadata: { args: Record<string, never>; answer: SyncMetadata | null };
  get_root_group: { args: Record<string, never>; answer: Group | null };
  get_scroll_stitching_status: { args: { path: string; }; answer: string | null };
  get_setup_status: { args: Record<string, never>; answer: SetupStatus };
  get_shared_group_states: { args: Record<string, never>; answer: SharedGroupState[] };
  get_shared_groups: { args: Record<string, never>; answer: Group[] };
  get_snippet: { args: { key: string; }; answer: Snippet | null };
  get_snippets: { args: Record<string, never>; answer: Snippet[] };
  get_snippets_by_keys: { args: { keys: string[]; }; answer: ListedSnippet[] };
  get_storage_overview: { args: Record<string, never>; answer: DiagnosticsInfo };
  get_sync_logs: { args: { limit?: number | null; }; answer: SyncLog[] };
  get_system_theme: { args: Record<string, never>; answer: string };
  get_triggers: { args: Record<string, never>; answer: TriggerFile[] };
  get_usage_stats: { args: Record<string, never>; answer: UsageStats };
  get_voice_status: { args: Record<string, never>; answer: VoiceStatus };
  get_windows: { args: { options?: GetWindowsOptions | null; }; answer: WindowInfo[] };
  health_check: { args: Record<string, never>; answer: boolean };
  hide_capture_window: { args: { restore?: boolean | null; }; answer: null };
  hide_clipboard_window: { args: Record<string, never>; answer: null };
  hide_search_window: { args: Record<string, never>; answer: null };
  hold_clipboard_keys: { args: Record<string, never>; answer: null };
  import_data: { args: { backupJson: string; overwrite: boolean; }; answer: ImportCounts };
  import_plugin_from_directory: { args: { path: string; }; answer: string };
  import_plugin_from_directory_as_devlink: { args: { path: string; }; answer: string };
  init_keyboard: { args: Record<string, never>; answer: null };
  inline_search_ready: { args: Record<string, never>; answer: null };
  insert_clipboard_item: { args: { item: ClipboardItemSent; }; answer: null };
  insert_gif_frame: { args: { req: unknown; }; answer: GifEditResult };
  insert_text_to_foreground: { args: { text: string; hideWindow?: string | null; }; answer: string };
  invoke_mcp_tool: { args: { serverId: string; toolName: string; args?: unknown; }; answer: null };
  is_keyboard_running: { args: Record<string, never>; answer: boolean };
  list_ai_models: { args: { provider: string; apiKey?: string | null; endpoint?: string | null; }; answer: string[] };
  list_file_versions: { args: { fileKey: string; limit?: number | null; }; answer: FileVersion[] };
  list_running_window_apps: { args: Record<string, never>; answer: string[] };
  move_group: { args: { key: string; targetGroupKey: string; }; answer: Group | null };
  move_snippet: { args: { key: string; targetGroupKey: string; }; answer: Snippet | null };
  navigate_search_plugin_content: { args: { snippetKey: string; mainFilename?: string | null; initialPayload?: unknown; }; answer: null };
  notify_data_change: { args: Record<string, never>; answer: null };
  open_ai_with_prompt: { args: { text: string; autoSubmit?: boolean | null; }; answer: null };
  open_automation_settings: { args: Record<string, never>; answer: null };
  open_editor_window_empty: { args: { mode?: string | null; }; answer: string };
  open_gitee_oauth: { args: Record<string, never>; answer: null };
  open_github_oauth: { args: Record<string, never>; answer: null };
  open_local_dir: { args: Record<string, never>; answer: null };
  open_plugin_content_window: { args: { snippetKey: string; mainFilename?: string | null; initialPayload?: unknown; title?: string | null; }; answer: null };
  open_screen_capture_settings: { args: Record<string, never>; answer: null };
  open_storage_location: { args: { id: string; }; answer: null };
  paste_clipboard: { args: Record<string, never>; answer: null };
  paste_then_return_to_clipboard_window: { args: Record<string, never>; answer: null };
  pick_folder_dialog: { args: Record<string, never>; answer: string | null };
  pick_voice_candidate: { args: { fileKey: string; }; answer: null };
  plugin_call_backend: { args: { snippetKey?: string | null; method: string; payload?: unknown; }; answer: unknown };
  plugin_list_running_backends: { args: Record<string, never>; answer: string[] };
  plugin_npm_base_dir: { args: Record<string, never>; answer: string };
  plugin_npm_check_env: { args: Record<string, never>; answer: null };
  plugin_npm_clear_publish_token: { args: Record<string, never>; answer: null };
  plugin_npm_downloads: { args: { packageName: string; period: string; }; answer: number };
  plugin_npm_get_manifest: { args: { packageName: string; }; answer: unknown };
  plugin_npm_get_publish_token: { args: Record<string, never>; answer: string | null };
  plugin_npm_get_registry: { args: Record<string, never>; answer: string };
  plugin_npm_get_snippet_key_by_package: { args: { packageName: string; }; answer: string | null };
  plugin_npm_install: { args: { packageName: string; isDev: boolean; }; answer: null };
  plugin_npm_list: { args: Record<string, never>; answer: string[] };
  plugin_npm_package_meta: { args: { packageName: string; }; answer: NpmPackageInfo };
  plugin_npm_publish: { args: { snippetKey: string; bumpType: string; packageNameOverride?: string | null; }; answer: string };
  plugin_npm_search: { args: { keyword: string; size?: number | null; }; answer: NpmSearchPackage[] };
  plugin_npm_set_publish_token: { args: { token: string; }; answer: null };
  plugin_npm_set_registry: { args: { registry: string; }; answer: null };
  plugin_npm_sync_to_snippet: { args: { packageName: string; }; answer: string };
  plugin_npm_uninstall: { args: { packageName: string; isDev: boolean; }; answer: null };
  plugin_npm_update: { args: { packageName: string; }; answer: null };
  plugin_show_toast: { args: { message: string; }; answer: null };
  plugin_stop_backend: { args: { snippetKey: string; }; answer: null };
  plugin_write_clipboard: { args: { text: string; }; answer: null };
  pop_scroll_last_frame: { args: Record<string, never>; answer: ScrollCaptureStatus };
  post_capture_background_shared: { args: Record<string, never>; answer: null };
  prefers_rounded_capture_effect_defaults: { args: Record<string, never>; answer: boolean };
  prepare_capture_window: { args: { restore?: boolean | null; }; answer: null };
  quick_capture_copy: { args: { region: Region; }; answer: null };
  read_foreground_selection: { args: Record<string, never>; answer: string };
  read_image_as_png_base64: { args: { path: string; }; answer: string };
  read_image_thumbnail: { args: { path: string; maxSize: number; }; answer: string };
  read_image_thumbnail_png: { args: { path: string; maxSize: number; }; answer: string };
  reorder_gif_frames: { args: { req: unknown; }; answer: GifEditResult };
  reorder_group_children: { args: { groupKey: string; childrenKeys: string[]; }; answer: null };
  reorder_snippet_files: { args: { snippetKey: string; fileKeys: string[]; }; answer: null };
  request_accessibility: { args: Record<string, never>; answer: boolean };
  request_microphone_permission: { args: Record<string, never>; answer: string };
  reset_app: { args: Record<string, never>; answer: null };
  reset_triggers: { args: Record<string, never>; answer: TriggerFile[] };
  reset_usage_stats: { args: Record<string, never>; answer: null };
  resolve_webdav_conflict: { args: { resolution: "keepLocal" | "keepRemote" | "merge"; }; answer: SyncActionResult };
  restart_app: { args: Record<string, never>; answer: null };
  restart_auto_sync: { args: Record<string, never>; answer: null };
  restart_local_backup: { args: Record<string, never>; answer: null };
  restore_capture_window_level: { args: Record<string, never>; answer: null };
  restore_clipboard_paste_session: { args: Record<string, never>; answer: null };
  restore_last_foreground_window: { args: Record<string, never>; answer: null };
  retry_keyboard_init: { args: Record<string, never>; answer: boolean };
  retry_voice_transcription: { args: Record<string, never>; answer: null };
  run_and_toggle_clipboard_window: { args: Record<string, never>; answer: null };
  run_and_toggle_search_window: { args: { fileKey: string; }; answer: null };
  run_copy_only: { args: { fileKey: string; }; answer: null };
  run_file: { args: { fileKey: string; clipboard?: string | null; selection?: string | null; }; answer: string };
  run_local_backup_now: { args: Record<string, never>; answer: LocalBackupResult };
  run_plugin_backend: { args: { snippetKey: string; method?: string | null; payload?: unknown; }; answer: unknown };
  run_snippet_plugin: { args: { snippetKey: string; input?: string | null; }; answer: string };
  save_ai_image: { args: { base64?: string | null; sourcePath?: string | null; mime?: string | null; name?: string | null; }; answer: SavedImage };
  save_code_image: { args: { base64: string; width: number; height: number; }; answer: CodeImage };
  save_file_dialog: { args: { defaultName: string; content: string; filterName: string; extensions: string[]; }; answer: boolean };
  save_screenshot: { args: { srcPath: string; destPath: string; format?: string | null; }; answer: null };
  save_screenshot_base64: { args: { base64: string; destPath: string; }; answer: null };
  save_temp_screenshot_base64: { args: { base64: string; }; answer: string };
  search_clipboard_history: { args: { query: string; limit?: number | null; offset?: number | null; }; answer: ClipboardItem[] };
  search_enter_unused: { args: Record<string, never>; answer: null };
  search_field_ready: { args: { opening: number; }; answer: null };
  search_files: { args: { keyword: string; }; answer: File[] };
  search_snippets: { args: { keyword: string; filter?: SearchFilter | null; }; answer: Snippet[] };
  search_snippets_with_files: { args: { keyword: string; filter?: SearchFilter | null; offset?: number | null; limit?: number | null; }; answer: SnippetWithFiles[] };
  set_account_type: { args: { accountType: string; }; answer: null };
  set_adaptive_case: { args: { enable: boolean; }; answer: null };
  set_analytics_enabled: { args: { enabled: boolean; }; answer: null };
  set_auto_sync: { args: { autoSync: boolean; }; answer: null };
  set_auto_sync_second: { args: { seconds: number; }; answer: null };
  set_autostart: { args: { autostart: boolean; }; answer: null };
  set_capture_config: { args: { config: CaptureConfigSent; }; answer: null };
  set_capture_hotkey: { args: { hotkey: string; }; answer: null };
  set_capture_monitor_follow_suspended: { args: { suspended: boolean; }; answer: null };
  set_clipboard_config: { args: { config: ClipboardConfigSent; }; answer: null };
  set_clipboard_editing: { args: { editing: boolean; }; answer: null };
  set_clipboard_text: { args: { text: string; }; answer: null };
  set_cloud_personal_sync: { args: { enabled: boolean; confirmed: boolean; }; answer: null };
  set_config: { args: { config: Config; }; answer: null };
  set_create_from_clipboard_hotkey: { args: { hotkey: string; }; answer: null };
  set_create_snippet_hotkey: { args: { hotkey: string; }; answer: null };
  set_custom_css: { args: { css: string; }; answer: null };
  set_daily_goal: { args: { goal: number; }; answer: null };
  set_edit_last_expanded_hotkey: { args: { hotkey: string; }; answer: null };
  set_editor_window_menu: { args: { label: string; }; answer: null };
  set_enable_inline_search: { args: { enable: boolean; }; answer: null };
  set_enable_need_trigger_key: { args: { enable: boolean; }; answer: null };
  set_enable_shortcut: { args: { enable: boolean; }; answer: null };
  set_enable_sound: { args: { enable: boolean; }; answer: null };
  set_enable_suggested_snippets: { args: { enable: boolean; }; answer: null };
  set_fillin_stay_open_on_blur: { args: { enable: boolean; }; answer: null };
  set_fillin_window_position: { args: { position: string; }; answer: null };
  set_gif_frame_delays: { args: { req: unknown; }; answer: GifEditResult };
  set_gitee_token: { args: { token: string; }; answer: null };
  set_github_api_base: { args: { base: string; }; answer: null };
  set_github_token: { args: { token: string; }; answer: null };
  set_gitlab_token: { args: { token: string; }; answer: null };
  set_gitlab_url: { args: { url: string; }; answer: null };
  set_inline_search_caret_bounds: { args: { maxWidth: number; maxHeight: number; }; answer: null };
  set_inline_search_position: { args: { position: string; }; answer: null };
  set_inline_search_prefix: { args: { prefix: string; }; answer: null };
  set_keep_trigger_key: { args: { enable: boolean; }; answer: null };
  set_language: { args: { language: string; }; answer: null };
  set_minimize: { args: { minimize: boolean; }; answer: null };
  set_pin_window_always_on_top: { args: { label: string; alwaysOnTop: boolean; }; answer: null };
  set_primary_color: { args: { color: string; }; answer: null };
  set_reexpand_last_hotkey: { args: { hotkey: string; }; answer: null };
  set_scroll_auto: { args: { enabled: boolean; }; answer: boolean };
  set_search_pinned_keys: { args: { keys: string[]; }; answer: null };
  set_search_plugin_default_height: { args: { height: number; }; answer: null };
  set_search_welcome_text: { args: { text: string; }; answer: null };
  set_search_window_default_width: { args: { width: number; }; answer: null };
  set_search_window_height: { args: { heightPx: number; }; answer: null };
  set_startup_config: { args: { config: StartupConfigSent; }; answer: null };
  set_stop_gif_recording_hotkey: { args: { hotkey: string; }; answer: null };
  set_tabstop_jump_enabled: { args: { enabled: boolean; }; answer: null };
  set_tabstop_jump_keys: { args: { keys: string[]; }; answer: null };
  set_theme: { args: { theme: string; }; answer: null };
  set_toggle_app_hotkey: { args: { hotkey: string; }; answer: null };
  set_toggle_clipboard_hotkey: { args: { hotkey: string; }; answer: null };
  set_toggle_main_window_hotkey: { args: { hotkey: string; }; answer: null };
  set_toggle_search_hotkey: { args: { hotkey: string; }; answer: null };
  set_tray_delayed_screenshot_hotkey: { args: { hotkey: string; }; answer: null };
  set_tray_fullscreen_hotkey: { args: { hotkey: string; }; answer: null };
  set_tray_gif_hotkey: { args: { hotkey: string; }; answer: null };
  set_tray_scroll_hotkey: { args: { hotkey: string; }; answer: null };
  set_tray_window_hotkey: { args: { hotkey: string; }; answer: null };
  set_trigger_keys: { args: { keys: string[]; }; answer: null };
  set_trigger_match_type: { args: { matchType: string; }; answer: null };
  set_webdav_config: { args: { url: string; username: string; password: string; enabled: boolean; backupPath: string; includeClipboard: boolean; clipboardFavoritesOnly: boolean; }; answer: null };
  set_word_boundary: { args: { enable: boolean; }; answer: null };
  show_capture_window: { args: Record<string, never>; answer: null };
  show_capture_window_for_gif: { args: Record<string, never>; answer: null };
  show_open_image_dialog: { args: Record<string, never>; answer: string | null };
  show_open_image_dialog_from_capture: { args: Record<string, never>; answer: string | null };
  show_plugin_content_only: { args: { snippetKey: string; description?: string | null; initialPayload?: unknown; mainFilename?: string | null; }; answer: null };
  show_plugin_window: { args: { snippetKey: string; description?: string | null; initialPayload?: unknown; mainFilename?: string | null; }; answer: null };
  show_save_dialog: { args: { defaultName: string; defaultDirectory?: string | null; }; answer: string | null };
  show_save_dialog_gif_export: { args: { defaultName: string; format?: unknown; }; answer: string | null };
  show_search_window_ai_mode: { args: Record<string, never>; answer: null };
  show_settings_window: { args: Record<string, never>; answer: null };
  start_capture: { args: { skipBackground?: boolean | null; }; answer: null };
  start_color_picker: { args: Record<string, never>; answer: null };
  start_gif_recording: { args: { config: unknown; }; answer: null };
  start_keyboard_listener: { args: Record<string, never>; answer: null };
  start_scroll_capture: { args: { region: Region; skipRestore?: boolean | null; scrollDirection?: "vertical" | "horizontal" | null; targetAppName?: string | null; targetWindowId?: number | null; }; answer: ScrollCaptureStatus };
  start_scroll_capture_auto: { args: { config: ScrollCaptureConfig; }; answer: ScrollCaptureStatus };
  start_sync: { args: Record<string, never>; answer: SyncActionResult };
  stop_color_picker: { args: Record<string, never>; answer: null };
  stop_gif_recording: { args: Record<string, never>; answer: GifRecordingResult };
  stop_keyboard_listener: { args: Record<string, never>; answer: null };
  stop_scroll_capture: { args: Record<string, never>; answer: null };
  submit_fillin: { args: { requestId: string; variables: FillInVariable[]; }; answer: null };
  submit_fillin_copy_only: { args: { requestId: string; variables: FillInVariable[]; }; answer: null };
  sync_full: { args: Record<string, never>; answer: CloudSyncReport };
  sync_pull: { args: Record<string, never>; answer: CloudSyncReport };
  sync_pull_snippet: { args: { snippetKey: string; }; answer: CloudSyncReport };
  sync_push: { args: Record<string, never>; answer: CloudSyncReport };
  sync_push_snippet: { args: { snippetKey: string; }; answer: CloudSyncReport };
  take_capture_background_rgba: { args: { token: number; }; answer: Uint8Array };
  test_cloud_connection: { args: Record<string, never>; answer: boolean };
  test_webdav_connection: { args: Record<string, never>; answer: boolean };
  toggle_gif_recording_pause: { args: Record<string, never>; answer: GifRecordingStatus };
  toggle_search_window: { args: Record<string, never>; answer: null };
  tray_delayed_capture_after_countdown: { args: Record<string, never>; answer: null };
  trim_gif: { args: { req: unknown; }; answer: GifEditResult };
  type_text: { args: { text: string; }; answer: null };
  update_ai_conversation_message: { args: { conversationId: string; messageId: string; content: string; attachments?: AiMessageAttachmentSent[] | null; }; answer: AiConversationMessage };
  update_ai_conversation_title: { args: { id: string; title: string; }; answer: null };
  update_clipboard_item: { args: { id: string; favorite?: boolean | null; note?: string | null; updateTime?: boolean | null; value?: string | null; search?: string | null; }; answer: null };
  update_file: { args: { key: string; file: FileSent; }; answer: null };
  update_group_description: { args: { key: string; description: string; }; answer: Group | null };
  update_group_enable_trigger_key: { args: { key: string; enableTriggerKey?: boolean | null; }; answer: Group | null };
  update_group_expand_in: { args: { key: string; expandIn: ExpandIn; }; answer: Group | null };
  update_group_expand_when: { args: { key: string; expandWhen: string; }; answer: Group | null };
  update_group_prefix: { args: { key: string; prefix: string; }; answer: Group | null };
  update_group_sync_enabled: { args: { key: string; syncEnabled: boolean; }; answer: Group | null };
  update_group_title: { args: { key: string; title: string; }; answer: Group | null };
  update_group_trigger_keys: { args: { key: string; triggerKeys?: string[] | null; }; answer: Group | null };
  update_inline_search_candidates: { args: { keyword: string; }; answer: InlineSearchCandidate[] };
  update_snippet_description: { args: { key: string; description: string; }; answer: Snippet | null };
  update_snippet_plugin_options: { args: { key: string; pluginMode?: boolean | null; pluginEntry?: string | null; }; answer: Snippet | null };
  upload_backup: { args: Record<string, never>; answer: SyncActionResult };
  voice_local_asr_activate: { args: Record<string, never>; answer: null };
  voice_local_asr_cancel_download: { args: Record<string, never>; answer: null };
  voice_local_asr_download: { args: { mirror?: string | null; }; answer: null };
  voice_local_asr_release: { args: Record<string, never>; answer: null };
  voice_local_asr_root: { args: Record<string, never>; answer: string };
  voice_local_asr_status: { args: Record<string, never>; answer: LocalAsrStatus };
  voice_local_asr_test: { args: Record<string, never>; answer: string };
  voice_probe_cancel: { args: Record<string, never>; answer: null };
  voice_probe_discard: { args: Record<string, never>; answer: null };
  voice_probe_play: { args: Record<string, never>; answer: null };
  voice_probe_record: { args: { durationSecs: number; }; answer: null };
  voice_probe_score: { args: { expected: string; hypothesis: string; }; answer: ProbeScore };
  voice_probe_status: { args: Record<string, never>; answer: ProbeStatus };
  voice_probe_stop_playback: { args: Record<string, never>; answer: null };
  voice_probe_transcribe: { args: { providerId: string; useLexicon?: boolean | null; }; answer: ProbeTranscription };
  voice_test_provider: { args: { endpoint: string; apiKey: string; model: string; language?: string | null; kind?: string | null; }; answer: string };
  write_frontend_error_command: { args: { error: string; }; answer: null };
  write_temp_image_from_base64: { args: { base64: string; }; answer: string };
}

/** The registry's names, in name order. */
export const COMMAND_NAMES = [
  "add_ai_conversation_message",
  "add_gif_image_watermark",
  "add_sync_log",
  "ai_chat",
  "ai_chat_stream",
  "analyze_scroll_region",
  "apply_gif_effect",
  "auto_scroll_capture",
  "begin_clipboard_paste_session",
  "cancel_fillin",
  "cancel_gif_recording",
  "cancel_recording_encoding",
  "cancel_scroll_capture",
  "cancel_voice_session",
  "capture_and_crop",
  "capture_fullscreen",
  "capture_monitor",
  "capture_perf_report",
  "capture_region",
  "capture_scroll_next_frame",
  "capture_window",
  "check_accessibility",
  "check_automation_permission",
  "check_capture_follow_monitor",
  "check_ffmpeg_available",
  "check_for_update",
  "check_microphone_permission",
  "check_screen_capture_permission",
  "check_snippet_hotkey_conflict",
  "cleanup_clipboard_history",
  "clear_ai_conversation_messages",
  "clear_clipboard_history",
  "clear_pending_suggestions",
  "clear_plugin_content",
  "clear_search_plugin_content",
  "clear_sync_logs",
  "clipboard_enter_unused",
  "clipboard_search_ready",
  "close_capture_window",
  "close_editor_window",
  "close_pin_window",
  "cloud_list_devices",
  "cloud_list_org_teams",
  "cloud_list_orgs",
  "cloud_login_start",
  "cloud_logout",
  "cloud_me",
  "cloud_pull",
  "cloud_pull_snippet",
  "cloud_push",
  "cloud_push_snippet",
  "cloud_share_group",
  "cloud_sync",
  "cloud_sync_now",
  "cloud_unbind_device",
  "convert_image_to_png_file",
  "convert_image_to_thumbnail_file",
  "copy_file_to_path",
  "copy_image_to_clipboard",
  "copy_screenshot_to_clipboard",
  "copy_snippet",
  "copy_snippet_files_to_clipboard",
  "create_ai_conversation",
  "create_editor_window",
  "create_file",
  "create_file_version",
  "create_group",
  "create_pin_window",
  "create_root_group",
  "create_snippet",
  "create_text_pin_window",
  "crop_gif",
  "db_delete",
  "db_get",
  "db_put",
  "delete_ai_conversation",
  "delete_all_data",
  "delete_clipboard_item",
  "delete_file_from_snippet",
  "delete_gif_frames",
  "delete_group",
  "delete_remote_backup",
  "delete_snippet",
  "dismiss_suggestion",
  "download_and_install_update",
  "download_backup",
  "download_image",
  "download_update",
  "duplicate_gif_frame",
  "exchange_gitee_code",
  "exchange_github_code",
  "execute_inline_search",
  "exit_inline_search",
  "expand_text",
  "export_gif_as",
  "export_logs_command",
  "fillin_form_shown",
  "fillin_window_ready",
  "find_duplicate_clipboard",
  "focus_capture_overlay",
  "focus_editor_window",
  "get_ai_conversation_messages",
  "get_ai_conversations",
  "get_and_clear_pending_gif_open",
  "get_auto_sync_status",
  "get_background_thumbnail_path",
  "get_capture_bg_http_port",
  "get_capture_config",
  "get_clipboard_config",
  "get_clipboard_count",
  "get_clipboard_history",
  "get_cloud_user",
  "get_config",
  "get_current_version",
  "get_cursor_position_for_capture",
  "get_distribution_info",
  "get_download_dir",
  "get_file",
  "get_file_size",
  "get_files",
  "get_files_by_snippet",
  "get_gif_duration",
  "get_gif_recording_status",
  "get_group",
  "get_group_all_snippets",
  "get_group_tree_head",
  "get_groups",
  "get_hotkey_failures",
  "get_last_expanded",
  "get_last_gif_region",
  "get_last_voice_text",
  "get_local_backup_status",
  "get_local_dir",
  "get_machine_id",
  "get_monitors",
  "get_paste_keys",
  "get_path_info",
  "get_pending_suggestions",
  "get_pin_text_content",
  "get_pixel_color",
  "get_plugin_spec_doc",
  "get_recording_encoding_status",
  "get_remote_metadata",
  "get_root_group",
  "get_scroll_stitching_status",
  "get_setup_status",
  "get_shared_group_states",
  "get_shared_groups",
  "get_snippet",
  "get_snippets",
  "get_snippets_by_keys",
  "get_storage_overview",
  "get_sync_logs",
  "get_system_theme",
  "get_triggers",
  "get_usage_stats",
  "get_voice_status",
  "get_windows",
  "health_check",
  "hide_capture_window",
  "hide_clipboard_window",
  "hide_search_window",
  "hold_clipboard_keys",
  "import_data",
  "import_plugin_from_directory",
  "import_plugin_from_directory_as_devlink",
  "init_keyboard",
  "inline_search_ready",
  "insert_clipboard_item",
  "insert_gif_frame",
  "insert_text_to_foreground",
  "invoke_mcp_tool",
  "is_keyboard_running",
  "list_ai_models",
  "list_file_versions",
  "list_running_window_apps",
  "move_group",
  "move_snippet",
  "navigate_search_plugin_content",
  "notify_data_change",
  "open_ai_with_prompt",
  "open_automation_settings",
  "open_editor_window_empty",
  "open_gitee_oauth",
  "open_github_oauth",
  "open_local_dir",
  "open_plugin_content_window",
  "open_screen_capture_settings",
  "open_storage_location",
  "paste_clipboard",
  "paste_then_return_to_clipboard_window",
  "pick_folder_dialog",
  "pick_voice_candidate",
  "plugin_call_backend",
  "plugin_list_running_backends",
  "plugin_npm_base_dir",
  "plugin_npm_check_env",
  "plugin_npm_clear_publish_token",
  "plugin_npm_downloads",
  "plugin_npm_get_manifest",
  "plugin_npm_get_publish_token",
  "plugin_npm_get_registry",
  "plugin_npm_get_snippet_key_by_package",
  "plugin_npm_install",
  "plugin_npm_list",
  "plugin_npm_package_meta",
  "plugin_npm_publish",
  "plugin_npm_search",
  "plugin_npm_set_publish_token",
  "plugin_npm_set_registry",
  "plugin_npm_sync_to_snippet",
  "plugin_npm_uninstall",
  "plugin_npm_update",
  "plugin_show_toast",
  "plugin_stop_backend",
  "plugin_write_clipboard",
  "pop_scroll_last_frame",
  "post_capture_background_shared",
  "prefers_rounded_capture_effect_defaults",
  "prepare_capture_window",
  "quick_capture_copy",
  "read_foreground_selection",
  "read_image_as_png_base64",
  "read_image_thumbnail",
  "read_image_thumbnail_png",
  "reorder_gif_frames",
  "reorder_group_children",
  "reorder_snippet_files",
  "request_accessibility",
  "request_microphone_permission",
  "reset_app",
  "reset_triggers",
  "reset_usage_stats",
  "resolve_webdav_conflict",
  "restart_app",
  "restart_auto_sync",
  "restart_local_backup",
  "restore_capture_window_level",
  "restore_clipboard_paste_session",
  "restore_last_foreground_window",
  "retry_keyboard_init",
  "retry_voice_transcription",
  "run_and_toggle_clipboard_window",
  "run_and_toggle_search_window",
  "run_copy_only",
  "run_file",
  "run_local_backup_now",
  "run_plugin_backend",
  "run_snippet_plugin",
  "save_ai_image",
  "save_code_image",
  "save_file_dialog",
  "save_screenshot",
  "save_screenshot_base64",
  "save_temp_screenshot_base64",
  "search_clipboard_history",
  "search_enter_unused",
  "search_field_ready",
  "search_files",
  "search_snippets",
  "search_snippets_with_files",
  "set_account_type",
  "set_adaptive_case",
  "set_analytics_enabled",
  "set_auto_sync",
  "set_auto_sync_second",
  "set_autostart",
  "set_capture_config",
  "set_capture_hotkey",
  "set_capture_monitor_follow_suspended",
  "set_clipboard_config",
  "set_clipboard_editing",
  "set_clipboard_text",
  "set_cloud_personal_sync",
  "set_config",
  "set_create_from_clipboard_hotkey",
  "set_create_snippet_hotkey",
  "set_custom_css",
  "set_daily_goal",
  "set_edit_last_expanded_hotkey",
  "set_editor_window_menu",
  "set_enable_inline_search",
  "set_enable_need_trigger_key",
  "set_enable_shortcut",
  "set_enable_sound",
  "set_enable_suggested_snippets",
  "set_fillin_stay_open_on_blur",
  "set_fillin_window_position",
  "set_gif_frame_delays",
  "set_gitee_token",
  "set_github_api_base",
  "set_github_token",
  "set_gitlab_token",
  "set_gitlab_url",
  "set_inline_search_caret_bounds",
  "set_inline_search_position",
  "set_inline_search_prefix",
  "set_keep_trigger_key",
  "set_language",
  "set_minimize",
  "set_pin_window_always_on_top",
  "set_primary_color",
  "set_reexpand_last_hotkey",
  "set_scroll_auto",
  "set_search_pinned_keys",
  "set_search_plugin_default_height",
  "set_search_welcome_text",
  "set_search_window_default_width",
  "set_search_window_height",
  "set_startup_config",
  "set_stop_gif_recording_hotkey",
  "set_tabstop_jump_enabled",
  "set_tabstop_jump_keys",
  "set_theme",
  "set_toggle_app_hotkey",
  "set_toggle_clipboard_hotkey",
  "set_toggle_main_window_hotkey",
  "set_toggle_search_hotkey",
  "set_tray_delayed_screenshot_hotkey",
  "set_tray_fullscreen_hotkey",
  "set_tray_gif_hotkey",
  "set_tray_scroll_hotkey",
  "set_tray_window_hotkey",
  "set_trigger_keys",
  "set_trigger_match_type",
  "set_webdav_config",
  "set_word_boundary",
  "show_capture_window",
  "show_capture_window_for_gif",
  "show_open_image_dialog",
  "show_open_image_dialog_from_capture",
  "show_plugin_content_only",
  "show_plugin_window",
  "show_save_dialog",
  "show_save_dialog_gif_export",
  "show_search_window_ai_mode",
  "show_settings_window",
  "start_capture",
  "start_color_picker",
  "start_gif_recording",
  "start_keyboard_listener",
  "start_scroll_capture",
  "start_scroll_capture_auto",
  "start_sync",
  "stop_color_picker",
  "stop_gif_recording",
  "stop_keyboard_listener",
  "stop_scroll_capture",
  "submit_fillin",
  "submit_fillin_copy_only",
  "sync_full",
  "sync_pull",
  "sync_pull_snippet",
  "sync_push",
  "sync_push_snippet",
  "take_capture_background_rgba",
  "test_cloud_connection",
  "test_webdav_connection",
  "toggle_gif_recording_pause",
  "toggle_search_window",
  "tray_delayed_capture_after_countdown",
  "trim_gif",
  "type_text",
  "update_ai_conversation_message",
  "update_ai_conversation_title",
  "update_clipboard_item",
  "update_file",
  "update_group_description",
  "update_group_enable_trigger_key",
  "update_group_expand_in",
  "update_group_expand_when",
  "update_group_prefix",
  "update_group_sync_enabled",
  "update_group_title",
  "update_group_trigger_keys",
  "update_inline_search_candidates",
  "update_snippet_description",
  "update_snippet_plugin_options",
  "upload_backup",
  "voice_local_asr_activate",
  "voice_local_asr_cancel_download",
  "voice_local_asr_download",
  "voice_local_asr_release",
  "voice_local_asr_root",
  "voice_local_asr_status",
  "voice_local_asr_test",
  "voice_probe_cancel",
  "voice_probe_discard",
  "voice_probe_play",
  "voice_probe_record",
  "voice_probe_score",
  "voice_probe_status",
  "voice_probe_stop_playback",
  "voice_probe_transcribe",
  "voice_test_provider",
  "write_frontend_error_command",
  "write_temp_image_from_base64",
] as const;
