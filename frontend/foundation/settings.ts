import { CANARY_ORIGIN, LOCALHOST_BASE, PRODUCTION_ORIGIN } from "./hosts";
import { isPlainRecord } from "./storage";
import { SETTINGS_KEY } from "./storageKeys";

export type ApiEnvironment = "production" | "canary" | "localhost" | "custom";
export type BackendType = "ostrilon" | "ollama" | "openai" | "gemini" | "llamacpp";

export interface Settings {
  apiEnvironment: ApiEnvironment | string;
  customApiUrl: string;
  backendType: BackendType | string;
  apiKey: string;
  byomModel: string;
  shellMode: "vfs" | "native" | string;
  fsMode: "localstorage" | "native" | string;
  theme: string;
  useRealUsername: boolean;
  agentToolsEnabled: boolean;
  agentMaxDepth: number;
  modelPreferences: Record<string, string>;
  /** Keys written by other versions survive a load and a save untouched. */
  [extra: string]: unknown;
}

export const PARSE_SETTINGS_ERROR = "Failed to parse ostrilon settings from localStorage";
export const SAVE_SETTINGS_ERROR = "Failed to save ostrilon settings to localStorage";

const DEFAULTS: Readonly<Settings> = Object.freeze({
  apiEnvironment: "production",
  customApiUrl: "http://localhost:11434",
  backendType: "ostrilon",
  apiKey: "",
  byomModel: "",
  shellMode: "vfs",
  fsMode: "localstorage",
  theme: "default",
  useRealUsername: true,
  agentToolsEnabled: true,
  agentMaxDepth: 5,
  modelPreferences: {},
});

/** A fresh copy of the defaults; callers may change it freely. */
export function defaultSettings(): Settings {
  return { ...DEFAULTS, modelPreferences: {} };
}

// A JSON syntax error quotes the text it choked on, and that text is the
// whole record, API key included; only the kind of error is worth a log line.
function loggableError(error: unknown): unknown {
  if (error instanceof SyntaxError) return "SyntaxError (stored text not shown)";
  return error;
}

export function loadSettings(): Settings {
  let stored: string | null;
  let parsed: unknown;
  try {
    stored = window.localStorage.getItem(SETTINGS_KEY);
    if (stored === null) return defaultSettings();
    parsed = JSON.parse(stored);
  } catch (error) {
    console.error(PARSE_SETTINGS_ERROR, loggableError(error));
    return defaultSettings();
  }
  // null, arrays and bare numbers or texts parse, but hold no settings.
  if (!isPlainRecord(parsed)) return defaultSettings();
  return { ...defaultSettings(), ...parsed } as Settings;
}

/** Stores the whole record; answers false (after logging) when storage refused it. */
export function saveSettings(settings: Settings): boolean {
  try {
    window.localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings));
    return true;
  } catch (error) {
    console.error(SAVE_SETTINGS_ERROR, error);
    return false;
  }
}

/** The chat service's base address, never with a trailing slash. */
export function getApiBase(): string {
  return apiBaseFor(loadSettings());
}

/** The service base a settings record points at (the settings panel compares two). */
export function apiBaseFor(settings: Pick<Settings, "apiEnvironment" | "customApiUrl">): string {
  switch (settings.apiEnvironment) {
    case "localhost":
      return LOCALHOST_BASE;
    case "canary":
      return CANARY_ORIGIN;
    case "custom":
      // "http://host:1234/" would otherwise give "http://host:1234//api".
      return String(settings.customApiUrl ?? "").replace(/\/+$/, "");
    default:
      return PRODUCTION_ORIGIN;
  }
}

/** The root of the service's API paths. */
export function getApiRoot(): string {
  return `${getApiBase()}/api`;
}
