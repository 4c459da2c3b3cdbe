import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CANARY_ORIGIN, PRODUCTION_ORIGIN } from "./hosts";
import hosts from "../../config/service-hosts.json";
import {
  PARSE_SETTINGS_ERROR,
  SAVE_SETTINGS_ERROR,
  getApiBase,
  getApiRoot,
  loadSettings,
  saveSettings,
} from "./settings";
import { SETTINGS_KEY } from "./storageKeys";

const DEFAULTS = {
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
};

const store = (value: unknown) =>
  localStorage.setItem(SETTINGS_KEY, typeof value === "string" ? value : JSON.stringify(value));

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  localStorage.clear();
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("loadSettings", () => {
  it("answers the twelve defaults, in order, from empty storage", () => {
    const settings = loadSettings();
    expect(settings).toEqual(DEFAULTS);
    expect(Object.keys(settings)).toEqual(Object.keys(DEFAULTS));
  });

  it("lays a stored record over the defaults, shallowly", () => {
    store({ theme: "light", modelPreferences: { advanced: "m" } });
    expect(loadSettings()).toEqual({ ...DEFAULTS, theme: "light", modelPreferences: { advanced: "m" } });
  });

  it("hands out a new object each time, so callers cannot spoil the defaults", () => {
    const first = loadSettings();
    first.modelPreferences.basic = "x";
    first.theme = "light";
    expect(loadSettings()).toEqual(DEFAULTS);
  });

  it.each([
    ["broken JSON", "{", 1],
    ["null", "null", 0],
    ["an array", "[1,2]", 0],
    ["a number", "42", 0],
    ["a text", '"light"', 0],
  ])("treats %s as absent", (_name, text, errors) => {
    store(text);
    expect(loadSettings()).toEqual(DEFAULTS);
    expect(consoleError).toHaveBeenCalledTimes(errors);
  });

  it("logs a parse failure without the stored text, which holds the API key", () => {
    store('{"apiKey":"sk-secret-123",');
    loadSettings();
    expect(consoleError.mock.calls[0][0]).toBe(PARSE_SETTINGS_ERROR);
    expect(JSON.stringify(consoleError.mock.calls)).not.toContain("sk-secret");
  });

  it("survives storage that throws on read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(loadSettings()).toEqual(DEFAULTS);
    expect(consoleError).toHaveBeenCalledWith(PARSE_SETTINGS_ERROR, expect.any(DOMException));
  });
});

describe("saveSettings", () => {
  it("stores the whole record and keeps keys it does not know", () => {
    store({ zzz: { kept: true }, theme: "classic" });
    const settings = loadSettings();
    settings.apiKey = "k";
    expect(saveSettings(settings)).toBe(true);
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!)).toEqual({
      ...DEFAULTS,
      theme: "classic",
      apiKey: "k",
      zzz: { kept: true },
    });
  });

  it("answers false and logs when storage refuses the write", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(saveSettings(loadSettings())).toBe(false);
    expect(consoleError).toHaveBeenCalledWith(SAVE_SETTINGS_ERROR, expect.any(DOMException));
  });
});

describe("getApiBase", () => {
  it("takes the service sites from the shared host list", () => {
    expect(PRODUCTION_ORIGIN).toBe(`https://${hosts.production}`);
    expect(CANARY_ORIGIN).toBe(`https://canary.${hosts.production}`);
  });

  it.each([
    [{}, PRODUCTION_ORIGIN],
    [{ apiEnvironment: "production" }, PRODUCTION_ORIGIN],
    [{ apiEnvironment: "canary" }, CANARY_ORIGIN],
    [{ apiEnvironment: "localhost" }, "http://localhost:7890"],
    [{ apiEnvironment: "staging" }, PRODUCTION_ORIGIN],
    [{ apiEnvironment: "custom" }, "http://localhost:11434"],
    [{ apiEnvironment: "custom", customApiUrl: "http://127.0.0.1:9000/" }, "http://127.0.0.1:9000"],
    [{ apiEnvironment: "custom", customApiUrl: "https://x.test/svc//" }, "https://x.test/svc"],
  ])("settings %j give %s", (stored, base) => {
    store(stored);
    expect(getApiBase()).toBe(base);
  });

  it("reads the stored record afresh and forms the API root without a double slash", () => {
    expect(getApiRoot()).toBe(`${PRODUCTION_ORIGIN}/api`);
    store({ apiEnvironment: "custom", customApiUrl: "http://localhost:11434/" });
    expect(getApiRoot()).toBe("http://localhost:11434/api");
  });
});
