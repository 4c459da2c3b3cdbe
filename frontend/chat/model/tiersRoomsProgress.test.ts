import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ProgressTracker, estimateProgress } from "./progress";
import { formatRoomId, roomIdFromInput, roomNickname, roomTheme } from "./rooms";
import {
  MODEL_TIERS,
  ModelCatalog,
  SIGN_IN_FOR_ADVANCED,
  VERIFY_FOR_ADVANCED,
  defaultTier,
  findTier,
  modelLabel,
  resetTierDescriptions,
  runnerLabel,
  tierAvailability,
  tierCaption,
} from "./tiers";

afterEach(() => {
  resetTierDescriptions();
  vi.useRealTimers();
});

describe("rooms", () => {
  it.each([
    ["abcdefghij", "ABCD-EFGH-IJ"],
    ["abcdefgh", "ABCD-EFGH"],
    ["abc", "ABC"],
    ["", ""],
    [null, ""],
  ])("formatRoomId(%j) is %j", (id, shown) => {
    expect(formatRoomId(id)).toBe(shown);
  });

  it("reads the shown form back as the id", () => {
    expect(roomIdFromInput("  ABCD-EFGH-IJ ")).toBe("abcdefghij");
    expect(roomIdFromInput(formatRoomId("k3x9q2m8zz"))).toBe("k3x9q2m8zz");
  });

  it("gives one theme per id, and the default without a room", () => {
    expect(roomTheme(null)).toEqual({ hue: 260, bg: "#1a1a2e", accent: "#7b68ee" });
    const a = roomTheme("abcdefghij");
    expect(roomTheme("abcdefghij")).toEqual(a);
    // h over "ab": 97*31 + 98 = 3105 → 3105 % 360
    expect(roomTheme("ab").hue).toBe(3105 % 360);
    expect(roomTheme("ab").bg).toBe(`hsl(${3105 % 360}, 25%, 12%)`);
    // A long id wraps to a signed 32-bit value and still lands in 0..359.
    const long = roomTheme("z".repeat(200));
    expect(long.hue).toBeGreaterThanOrEqual(0);
    expect(long.hue).toBeLessThan(360);
    expect(long.messageBgOwn).toBe(`hsla(${long.hue}, 50%, 25%, 0.9)`);
  });

  it.each([
    [{ username: "ann", email: "a@x" }, true, "ann"],
    [{ email: "bob@x.org" }, true, "bob"],
    [{ username: "ann" }, false, "fox1"],
    [null, true, "fox1"],
  ])("roomNickname(%j, %j) is %j", (user, real, nick) => {
    expect(roomNickname(user, real, "fox1")).toBe(nick);
  });
});

describe("tiers", () => {
  it("locks Advanced without a user and for an unverified one", () => {
    const anonymous = tierAvailability(null);
    expect(anonymous.map((t) => t.model.id)).toEqual(["advanced", "standard", "economy"]);
    expect(anonymous[0]).toMatchObject({ available: false, reason: SIGN_IN_FOR_ADVANCED });
    expect(anonymous.slice(1).every((t) => t.available && t.reason === null)).toBe(true);
    expect(tierAvailability({ email_verified: false })[0].reason).toBe(VERIFY_FOR_ADVANCED);
    expect(tierAvailability({ email_verified: "true" })[0].available).toBe(false);
    expect(tierAvailability({ email_verified: true })[0].available).toBe(true);
    expect(defaultTier(null).id).toBe("standard");
    expect(defaultTier({ email_verified: true }).id).toBe("advanced");
  });

  it("finds a tier by tier id, then by model id", () => {
    expect(findTier("economy")?.id).toBe("economy");
    expect(findTier("gpt-oss:20b-cloud")?.id).toBe("economy");
    expect(findTier("minimax-m2.7:cloud")?.id).toBe("standard");
    expect(findTier("constructor")).toBeUndefined();
    expect(modelLabel("openai-gpt-oss-120b")).toBe("GPT-OSS 120B");
    expect(modelLabel("mystery")).toBe("mystery");
    expect([runnerLabel("ollama"), runnerLabel("openai"), runnerLabel("x"), runnerLabel("")]).toEqual([
      "Ollama",
      "DigitalOcean",
      "x",
      undefined,
    ]);
  });

  it("captions a tier with its model and runner", () => {
    MODEL_TIERS[1].description = "MiniMax M2.5";
    expect(tierCaption("standard", undefined, "DigitalOcean")).toBe(
      "Standard - MiniMax M2.5 (Built with MiniMax) via DigitalOcean",
    );
    expect(tierCaption(undefined, "glm-5:cloud")).toBe("Advanced - GLM-5");
    expect(tierCaption("nope", "nope")).toBeNull();
  });

  describe("ModelCatalog", () => {
    let now = 0;
    const answers: (() => Response | Promise<Response>)[] = [];
    const fetch = vi.fn(async () => {
      const response = await (answers.shift() ?? (() => Response.json({})))();
      const text = await response.text();
      let body: unknown = text;
      try {
        body = JSON.parse(text);
      } catch {
        // a text body stays a text, as the service client reads it
      }
      return { ok: response.ok, body };
    });
    const error = vi.fn();
    const catalog = () => new ModelCatalog({ list: fetch, now: () => now, log: { error } });
    beforeEach(() => {
      now = 1_000_000;
      fetch.mockClear();
      error.mockClear();
      answers.length = 0;
    });

    it("takes descriptions from the list and asks again only after 30 seconds or when forced", async () => {
      answers.push(() =>
        Response.json({ tiers: { advanced: { models: ["glm-5.1:cloud"] }, economy: { models: ["odd"] } } }),
      );
      const c = catalog();
      const list = await c.fetchModels();
      expect(MODEL_TIERS.map((t) => t.description)).toEqual(["GLM-5.1", "Standard Model", "odd"]);
      now += 10_000;
      expect(await c.fetchModels()).toBe(list);
      expect(fetch).toHaveBeenCalledTimes(1);
      await c.fetchModels(true);
      expect(fetch).toHaveBeenCalledTimes(2);
    });

    it.each([
      ["a failing status", () => new Response("<html>", { status: 502 })],
      ["an HTML body", () => new Response("<html>", { status: 200 })],
      ["a list that is not an object", () => Response.json([1, 2])],
      ["a dropped connection", () => Promise.reject(new TypeError("Load failed"))],
    ])("answers the cached list after %s", async (_name, answer) => {
      const c = catalog();
      answers.push(() => Response.json({ tiers: {} }));
      const good = await c.fetchModels();
      answers.push(answer);
      expect(await c.fetchModels(true)).toBe(good);
      answers.push(answer);
      expect(await catalog().fetchModels(true)).toBeNull();
    });
  });
});

describe("progress", () => {
  it("estimates from the claim time, capped at 95, then over", () => {
    expect(estimateProgress(10_000, 0, 9_600)).toBe(95);
    expect(estimateProgress(10_000, 0, 5_000)).toBe(50);
    expect(estimateProgress(10_000, 1_000, 0)).toBe(0);
    expect(estimateProgress(10_000, 0, 10_000)).toBe("over");
  });

  it("ticks up while processing, turns indeterminate past the estimate, fills and hides at the end", () => {
    vi.useFakeTimers();
    vi.setSystemTime(100_000);
    const bar = new ProgressTracker({
      now: () => Date.now(),
      setTimeout: (f, ms) => setTimeout(f, ms),
      clearTimeout: (h) => clearTimeout(h as number),
      setInterval: (f, ms) => setInterval(f, ms),
      clearInterval: (h) => clearInterval(h as number),
    });
    bar.update({ status: "processing", estimatedMs: 10_000, claimedAt: 100_000 - 9_600 });
    expect(bar.view()).toMatchObject({ visible: true, value: 95, indeterminate: false });
    vi.advanceTimersByTime(400);
    expect(bar.view().indeterminate).toBe(true);
    bar.update({ status: "completed", estimatedMs: 10_000, claimedAt: 100_000 - 9_600 });
    expect(bar.view()).toMatchObject({ visible: true, value: 100, finishing: true, indeterminate: false });
    vi.advanceTimersByTime(399);
    expect(bar.view().visible).toBe(true);
    vi.advanceTimersByTime(1);
    expect(bar.view().visible).toBe(false);
  });

  it.each([
    ["the service's last figure", { serverProgress: 70 }],
    ["no figure at the end", {}],
  ])("a job that ends after the service said 70 % fills to 100 with %s", (_name, end) => {
    vi.useFakeTimers();
    const bar = new ProgressTracker({
      now: () => Date.now(),
      setTimeout: (f, ms) => setTimeout(f, ms),
      clearTimeout: (h) => clearTimeout(h as number),
      setInterval: (f, ms) => setInterval(f, ms),
      clearInterval: (h) => clearInterval(h as number),
    });
    bar.update({ status: "processing", serverProgress: 70 });
    expect(bar.view().value).toBe(70);
    bar.update({ status: "completed", ...end });
    expect(bar.view()).toMatchObject({ visible: true, value: 100, finishing: true });
    vi.advanceTimersByTime(400);
    expect(bar.view().visible).toBe(false);
    vi.useRealTimers();
  });

  it("shows the service's figure as it is, and is indeterminate without an estimate", () => {
    const bar = new ProgressTracker();
    bar.update({ status: "processing", serverProgress: 40 });
    expect(bar.view()).toMatchObject({ value: 40, indeterminate: false });
    bar.update({ status: "processing", claimedAt: "2026-01-01T00:00:00Z" });
    expect(bar.view()).toMatchObject({ value: 0, indeterminate: true });
    bar.update({ status: "queued" });
    expect(bar.view().visible).toBe(false);
    bar.dispose();
  });
});
