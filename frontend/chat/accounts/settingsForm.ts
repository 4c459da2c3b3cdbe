// The settings panel's rules: which fields show for a working copy, what a
// change of backend does to it, what Test Connection answers, and what a save
// must do first when it moves the page to another service.
import { BACKEND_TYPES, type BackendTypeInfo } from "../../agent/byom/backendTypes";
import type { ProbeResult } from "../../agent/byom/client";
import { PRODUCTION_HOST } from "../../foundation/hosts";
import { apiBaseFor, type Settings } from "../../foundation/settings";

export const DEFAULT_MODEL_URL = "http://localhost:11434";
export const SERVER_NOT_REACHABLE = "Server not reachable";
export const INSECURE_SERVICE_WARNING =
  "This address is not encrypted and not on this computer: your password and sign-in token would cross the network in the clear. Use an https address.";

export const ENVIRONMENTS: readonly { value: string; label: string }[] = [
  { value: "production", label: `Production (${PRODUCTION_HOST})` },
  { value: "canary", label: "Canary" },
  { value: "localhost", label: "Localhost (7890)" },
  { value: "custom", label: "Custom (BYOB)" },
];

export type TestResult = ProbeResult | { type: null; error: string } | null;

export function backendTypeOf(copy: Settings): string {
  return copy.backendType || "ostrilon";
}

export function backendRow(id: string): BackendTypeInfo | undefined {
  return BACKEND_TYPES.find((row) => row.id === id);
}

export interface FieldVisibility {
  environment: boolean;
  endpoint: boolean;
  testButton: boolean;
  model: boolean;
  apiKey: boolean;
}

export function visibleFields(copy: Settings): FieldVisibility {
  const type = backendTypeOf(copy);
  const cloud = type === "ostrilon";
  return {
    environment: cloud,
    endpoint: !cloud || copy.apiEnvironment === "custom",
    testButton: copy.backendType !== "ostrilon",
    model: Boolean(copy.backendType) && copy.backendType !== "ostrilon",
    apiKey: backendRow(type)?.requiresApiKey === true,
  };
}

export function endpointPlaceholder(copy: Settings): string {
  const row = backendRow(copy.backendType ? backendTypeOf(copy) : "ollama");
  return row?.defaultUrl || DEFAULT_MODEL_URL;
}

export function modelPlaceholder(copy: Settings): string {
  return copy.backendType === "ollama" ? "e.g., llama3.1, mistral, qwen2.5" : "e.g., gpt-4o, claude-3-5-sonnet";
}

/** The usual start of such a key, so the user sees which key the field wants. */
export function apiKeyPlaceholder(copy: Settings): string {
  return backendTypeOf(copy) === "gemini" ? "AIza..." : "sk-...";
}

export function chooseBackend(copy: Settings, id: string): Settings {
  const row = backendRow(id);
  return { ...copy, backendType: id, customApiUrl: row?.defaultUrl || copy.customApiUrl };
}

/** The test result line: its text and whether it tells of success. */
export function testResultLine(result: TestResult): { ok: boolean; text: string } | null {
  if (!result) return null;
  if (result.type) {
    const count = "models" in result && Array.isArray(result.models) ? result.models.length : 0;
    return { ok: true, text: `Connected (${result.type}): found ${count} models` };
  }
  const error = "error" in result && result.error ? result.error : SERVER_NOT_REACHABLE;
  return { ok: false, text: `Connection failed: ${error}` };
}

/** The copy after a probe: the first model fills an empty model field. */
export function afterProbe(copy: Settings, result: ProbeResult): Settings {
  if (result.models.length > 0 && !copy.byomModel) return { ...copy, byomModel: result.models[0] };
  return copy;
}

function isLoopbackHost(host: string): boolean {
  const name = host.replace(/^\[|\]$/g, "").toLowerCase();
  return name === "localhost" || name.endsWith(".localhost") || name === "::1" || /^127(\.\d{1,3}){3}$/.test(name);
}

/** Whether the custom service address would carry passwords unencrypted across a network. */
export function isInsecureServiceUrl(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url.trim());
  } catch {
    return false;
  }
  return parsed.protocol === "http:" && !isLoopbackHost(parsed.hostname);
}

export function showsInsecureWarning(copy: Settings): boolean {
  return (
    backendTypeOf(copy) === "ostrilon" && copy.apiEnvironment === "custom" && isInsecureServiceUrl(copy.customApiUrl)
  );
}

/**
 * Whether saving `next` moves the page to another service than `current`:
 * the stored account belongs to the old one and must not follow.
 */
export function changesService(current: Settings, next: Settings): boolean {
  return apiBaseFor(current) !== apiBaseFor(next);
}
