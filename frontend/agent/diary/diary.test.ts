import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { isNativeFsMode } from "../../foundation/native";
import { installFakeBridge, type FakeBridge } from "../../foundation/testing/fakeBridge";
import { createEntryPoints } from "../workspaceRouter";
import { makeFixture, mountMemory, type Fixture } from "../../shell/testing/fixture";
import type { MemoryProvider } from "../../vfs/testing/memoryProvider";
import {
  createDiary,
  diaryHeaderDate,
  DIARY_SIZE_LIMIT,
  DIARY_UNREADABLE,
  MOUNT_WAIT_MS,
  WORKSPACE_NOT_MOUNTED,
  localDate,
  rotationReason,
  type Diary,
  type DiaryDeps,
} from "./diary";
import { SETTINGS_KEY } from "../../foundation/storageKeys";

// Local noon, so the local date is the same in every time zone the tests may run in.
const NOW = new Date(2026, 2, 4, 12, 0, 0);
const TODAY = "2026-03-04";
const FRESH = `## ${TODAY}\n\n`;
const WS = "/home/user/workspace";

describe("dates", () => {
  it("writes the local date with four-digit years and zero-padded parts", () => {
    expect(localDate(new Date(2026, 0, 5, 23, 59))).toBe("2026-01-05");
    expect(localDate(new Date(2026, 11, 31, 0, 0))).toBe("2026-12-31");
  });

  it.each([
    ["## 2025-01-02\n\nnotes", "2025-01-02"],
    ["   ## 2025-01-02   \nnotes", "2025-01-02"],
    ["## 2025-01-02\r\nnotes", "2025-01-02"],
    ["## 2025-01-02 evening", "2025-01-02"],
    ["seed text\nmore\n\nstill\n## 2025-07-08\n", "2025-07-08"],
    ["## 2025-01-02\n## 2025-02-03", "2025-01-02"],
    ["##2025-01-02", undefined],
    ["# 2025-01-02", undefined],
    ["## 2025-1-02", undefined],
    ["## 2025-01-0", undefined],
    ["## 2025/01/02", undefined],
    ["## ２０２５-01-02", undefined],
    ["", undefined],
  ])("finds the header date of %j", (text, date) => {
    expect(diaryHeaderDate(text)).toBe(date);
  });

  it.each([
    ["today's header and a few notes", `${FRESH}${"a note\n".repeat(290)}`, undefined],
    ["an earlier header", "## 2026-03-03\n\nx", "new_day"],
    ["no header, 60,000 bytes", "x".repeat(60_000), "size"],
    ["no header, 50,000 bytes", "x".repeat(50_000), undefined],
    ["today's header, exactly the limit", FRESH + "x".repeat(DIARY_SIZE_LIMIT - FRESH.length), undefined],
    ["today's header, one byte over", FRESH + "x".repeat(DIARY_SIZE_LIMIT - FRESH.length + 1), "size"],
    ["20,000 three-byte characters", "\u20ac".repeat(20_000), "size"],
    ["an earlier header and over the size", "## 2026-03-01\n" + "x".repeat(60_000), "new_day"],
  ])("is due for %s", (_, text, reason) => {
    expect(rotationReason(text, TODAY)).toBe(reason);
  });
});

/** The diary over the fixture's file system through the page's entry points; `deps` replace parts. */
function diaryOver(fixture: Fixture, deps: Partial<DiaryDeps> = {}): Diary {
  const entry = createEntryPoints(fixture.fs);
  return createDiary({
    read: entry.readWorkspaceFile,
    write: entry.writeWorkspaceFile,
    fs: fixture.fs,
    nativeFs: () => false,
    now: () => NOW,
    ...deps,
  });
}

// The page's file system with the desktop workspace mounted from a store in memory, reached
// through the same entry points the page uses.
interface Setup {
  fixture: Fixture;
  provider: MemoryProvider;
  diary: Diary;
  file(name: string): string | undefined;
}

async function virtualSetup(files: Record<string, string | null> = {}, deps: Partial<DiaryDeps> = {}): Promise<Setup> {
  const fixture = makeFixture();
  const provider = await mountMemory(fixture, WS, { files, nativeDisk: true });
  return { fixture, provider, diary: diaryOver(fixture, deps), file: (name) => provider.text(name) };
}

let logs: { log: MockInstance; warn: MockInstance; error: MockInstance };
beforeEach(() => {
  localStorage.clear();
  logs = {
    log: vi.spyOn(console, "log").mockImplementation(() => {}),
    warn: vi.spyOn(console, "warn").mockImplementation(() => {}),
    error: vi.spyOn(console, "error").mockImplementation(() => {}),
  };
});
afterEach(() => vi.restoreAllMocks());

const logged = (spy: MockInstance) => spy.mock.calls.map((call: unknown[]) => call.map(String).join(" "));

describe("ensureDiary in the desktop workspace", () => {
  it("creates a missing diary with today's header", async () => {
    const { diary, file } = await virtualSetup();
    expect(await diary.ensureDiary()).toBe(FRESH);
    expect(file("DIARY.txt")).toBe(FRESH);
  });

  it("fills an empty diary", async () => {
    const { diary, file } = await virtualSetup({ "DIARY.txt": "" });
    expect(await diary.ensureDiary()).toBe(FRESH);
    expect(file("DIARY.txt")).toBe(FRESH);
  });

  it("leaves a diary of today alone", async () => {
    const text = `${FRESH}- likes tea\n`.padEnd(2048, "x");
    const { diary, file, provider } = await virtualSetup({ "DIARY.txt": text });
    expect(await diary.ensureDiary()).toBe(text);
    expect(file("DIARY.txt")).toBe(text);
    expect(provider.calledWith("writeBytes")).toEqual([]);
    expect(provider.calledWith("mkdir")).toEqual([]);
  });

  it("archives the diary of an earlier day, creating the archive folder in the mount", async () => {
    const old = "## 2026-02-27\n\n- likes tea\n";
    const { diary, file } = await virtualSetup({ "DIARY.txt": old });
    expect(await diary.ensureDiary()).toBe(FRESH);
    expect(file("diary_archive/DIARY_2026-02-27.txt")).toBe(old);
    expect(file("DIARY.txt")).toBe(FRESH);
    expect(logged(logs.log)).toContain(
      `[DIARY] Rotated diary to ${WS}/diary_archive/DIARY_2026-02-27.txt (reason: new_day)`,
    );
  });

  it("archives a large diary without a header under today's name", async () => {
    const seed = "Welcome to your diary.\n" + "x".repeat(60_000);
    const { diary, file } = await virtualSetup({ "DIARY.txt": seed, diary_archive: null });
    expect(await diary.ensureDiary()).toBe(FRESH);
    expect(file(`diary_archive/DIARY_${TODAY}_archive.txt`)).toBe(seed);
    expect(logged(logs.log)).toContain(
      `[DIARY] Rotated diary to ${WS}/diary_archive/DIARY_${TODAY}_archive.txt (reason: size)`,
    );
  });

  it("never replaces an earlier archive of the same name", async () => {
    const big = FRESH + "y".repeat(DIARY_SIZE_LIMIT);
    const { diary, file } = await virtualSetup({
      "DIARY.txt": big,
      [`diary_archive/DIARY_${TODAY}.txt`]: "first",
      [`diary_archive/DIARY_${TODAY}-2.txt`]: "second",
    });
    expect(await diary.ensureDiary()).toBe(FRESH);
    expect(file(`diary_archive/DIARY_${TODAY}.txt`)).toBe("first");
    expect(file(`diary_archive/DIARY_${TODAY}-2.txt`)).toBe("second");
    expect(file(`diary_archive/DIARY_${TODAY}-3.txt`)).toBe(big);
  });

  it("does not replace a diary that exists but cannot be read", async () => {
    const { diary, file, provider } = await virtualSetup({ "DIARY.txt": "## 2026-01-01\nprecious" });
    provider.failNext("readBytes", new Error("disk trouble"));
    await expect(diary.ensureDiary()).rejects.toThrow(DIARY_UNREADABLE + "disk trouble");
    expect(file("DIARY.txt")).toBe("## 2026-01-01\nprecious");
    expect(provider.calledWith("writeBytes")).toEqual([]);
  });

  it("keeps a note the model added while the diary was being archived", async () => {
    const old = "## 2026-02-27\n\n- likes tea\n";
    const { diary, file, provider } = await virtualSetup({ "DIARY.txt": old });
    provider.onCall = (call: { op: string; path: string }) => {
      if (call.op === "writeBytes" && call.path.startsWith("diary_archive/"))
        provider.putFile("DIARY.txt", old + "- late note\n");
    };
    expect(await diary.rotateDiary()).toBe(false);
    expect(file("DIARY.txt")).toBe(old + "- late note\n");
    expect(file("diary_archive/DIARY_2026-02-27.txt")).toBe(old);
    // The next upkeep archives the newer diary beside the first archive.
    provider.onCall = undefined;
    expect(await diary.ensureDiary()).toBe(FRESH);
    expect(file("diary_archive/DIARY_2026-02-27-2.txt")).toBe(old + "- late note\n");
  });

  it("waits for the desktop workspace instead of starting a diary in the page's storage", async () => {
    const fixture = makeFixture();
    const diary = diaryOver(fixture);
    let answer: string | undefined;
    const pending = diary.ensureDiary().then((text) => (answer = text));
    await new Promise((resolve) => setTimeout(resolve, 10));
    fixture.fs.notify(); // unrelated changes do not wake it
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(answer).toBeUndefined();
    expect(fixture.fs.exists("/home/user/DIARY.txt")).toBe(false);

    const provider = await mountMemory(fixture, WS, { nativeDisk: true });
    await pending;
    expect(answer).toBe(FRESH);
    expect(provider.text("DIARY.txt")).toBe(FRESH);
    expect(fixture.fs.exists("/home/user/DIARY.txt")).toBe(false);
  });
});

describe("a workspace that is never mounted", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("ends the wait with an error, and a later call is not held by the one that failed", async () => {
    vi.useFakeTimers();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const fixture = makeFixture();
    const diary = diaryOver(fixture);
    const first = diary.ensureDiary();
    const firstSettled = first.then(
      () => "resolved",
      (error: Error) => error.message,
    );
    const rotated = diary.rotateDiary("## 2020-01-01\n");
    await vi.advanceTimersByTimeAsync(MOUNT_WAIT_MS - 1);
    let settled: string | undefined;
    void firstSettled.then((value) => (settled = value));
    await Promise.resolve();
    expect(settled).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(await firstSettled).toBe(WORKSPACE_NOT_MOUNTED);
    // The rotation waited its own turn and bound, then logged and gave up.
    await vi.advanceTimersByTimeAsync(MOUNT_WAIT_MS);
    expect(await rotated).toBe(false);
    expect(errors).toHaveBeenCalled();
    expect(fixture.fs.exists("/home/user/DIARY.txt")).toBe(false);

    const later = diary.ensureDiary();
    vi.useRealTimers();
    const provider = await mountMemory(fixture, WS, { nativeDisk: true });
    expect(await later).toBe(FRESH);
    expect(provider.text("DIARY.txt")).toBe(FRESH);
  });
});

describe("failures of the upkeep", () => {
  const refuse = (error: string | null) => async () => ({ success: false, error });

  it.each([
    [null, "Diary creation failed"],
    ["Read-only mount or protected mount root", "Read-only mount or protected mount root"],
  ])("throws when a new diary cannot be written (%s)", async (error, message) => {
    const { diary } = await virtualSetup({}, { write: refuse(error) });
    await expect(diary.ensureDiary()).rejects.toThrow(message);
  });

  it.each([
    ["the archive write", 1, "Diary archive write failed"],
    ["the reset write", 2, "Diary reset failed"],
  ])("logs a failure of %s and resolves false", async (_, failingCall, message) => {
    const old = "## 2026-02-27\n\nnotes\n";
    const setup = await virtualSetup({ "DIARY.txt": old });
    const entry = createEntryPoints(setup.fixture.fs);
    let calls = 0;
    const diary = createDiary({
      read: entry.readWorkspaceFile,
      write: async (path, content) =>
        ++calls === failingCall ? { success: false, error: null } : entry.writeWorkspaceFile(path, content),
      fs: setup.fixture.fs,
      nativeFs: () => false,
      now: () => NOW,
    });
    expect(await diary.rotateDiary()).toBe(false);
    expect(setup.file("DIARY.txt")).toBe(old);
    expect(setup.file("diary_archive/DIARY_2026-02-27.txt")).toBe(failingCall === 2 ? old : undefined);
    expect(logs.error).toHaveBeenCalledWith("[DIARY] Failed to rotate diary:", new Error(message));
  });

  it.each([
    ["a missing diary", {}],
    ["an empty diary", { "DIARY.txt": "" }],
  ])("rotates nothing for %s", async (_, files) => {
    const { diary, provider } = await virtualSetup(files);
    expect(await diary.rotateDiary()).toBe(false);
    expect(provider.calledWith("writeBytes")).toEqual([]);
  });

  it("rotates a given text without reading it first", async () => {
    const old = "## 2026-02-27\n\nnotes\n";
    const { diary, file } = await virtualSetup({ "DIARY.txt": old });
    expect(await diary.rotateDiary(old)).toBe(true);
    expect(file("diary_archive/DIARY_2026-02-27.txt")).toBe(old);
  });
});

describe("the diary on the host in the native file mode", () => {
  const MISSING = "Failed to read file: No such file or directory (os error 2)";
  let bridge: FakeBridge;
  let files: Map<string, string>;
  let diary: Diary;

  beforeEach(() => {
    files = new Map();
    bridge = installFakeBridge({
      commands: {
        read_file: ({ path }) => {
          const text = files.get(String(path));
          if (text === undefined) throw MISSING;
          if (text === "\u0000binary") throw "Failed to read file: stream did not contain valid UTF-8";
          return { content: text, error: null };
        },
        write_file: ({ path, content }) => {
          files.set(String(path), String(content));
          return null;
        },
      },
    });
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ fsMode: "native" }));
    diary = diaryOver(makeFixture(), { nativeFs: isNativeFsMode });
  });
  afterEach(() => bridge.uninstall());

  const writes = () => bridge.invocations.filter((call) => call.cmd === "write_file").map((call) => call.args.path);

  it("creates the diary relative to the workspace folder", async () => {
    expect(await diary.ensureDiary()).toBe(FRESH);
    expect(files.get("DIARY.txt")).toBe(FRESH);
  });

  it("archives relative to the workspace folder, after the names already taken", async () => {
    files.set("DIARY.txt", "## 2026-02-27\nold");
    files.set("diary_archive/DIARY_2026-02-27.txt", "earlier");
    expect(await diary.ensureDiary()).toBe(FRESH);
    expect(writes()).toEqual(["diary_archive/DIARY_2026-02-27-2.txt", "DIARY.txt"]);
    expect(files.get("diary_archive/DIARY_2026-02-27.txt")).toBe("earlier");
    expect(files.get("diary_archive/DIARY_2026-02-27-2.txt")).toBe("## 2026-02-27\nold");
  });

  it("does not replace a diary the host refuses to read", async () => {
    files.set("DIARY.txt", "\u0000binary");
    await expect(diary.ensureDiary()).rejects.toThrow(DIARY_UNREADABLE);
    expect(writes()).toEqual([]);
  });

  it("counts an archive the host cannot read as taken", async () => {
    files.set("DIARY.txt", "## 2026-02-27\nold");
    files.set("diary_archive/DIARY_2026-02-27.txt", "\u0000binary");
    expect(await diary.rotateDiary()).toBe(true);
    expect(writes()).toEqual(["diary_archive/DIARY_2026-02-27-2.txt", "DIARY.txt"]);
  });

  it("gives up when the host answers every name with a failure of its own", async () => {
    files.set("DIARY.txt", "## 2026-02-27\nold");
    bridge.commands.read_file = ({ path }) => {
      if (path === "DIARY.txt") return { content: files.get("DIARY.txt"), error: null };
      throw "Workspace not set";
    };
    expect(await diary.rotateDiary()).toBe(false);
    expect(writes()).toEqual([]);
    expect(logs.error).toHaveBeenCalledWith(
      "[DIARY] Failed to rotate diary:",
      new Error("No free name for the diary archive"),
    );
  });
});

describe("a workspace session that ends during the upkeep", () => {
  it("writes nothing into the page's own storage in place of the workspace", async () => {
    const { diary, fixture, provider } = await virtualSetup({ "DIARY.txt": "## 2026-02-27\nold" });
    provider.resetDuring(fixture.fs.mounts, "readBytes");
    await expect(diary.ensureDiary()).rejects.toThrow("Workspace session changed");
    expect(fixture.fs.exists(WS)).toBe(false);
    expect(provider.calledWith("writeBytes")).toEqual([]);
  });
});

describe("upkeeps asked for at once", () => {
  it("run one after the other, so the second finds the first one's work", async () => {
    const old = FRESH.replace(TODAY, "2026-02-27") + "notes\n";
    const { diary, file, provider } = await virtualSetup({ "DIARY.txt": old });
    const answers = await Promise.all([diary.ensureDiary(), diary.ensureDiary(), diary.rotateDiary()]);
    expect(answers).toEqual([FRESH, FRESH, false]);
    expect(file("diary_archive/DIARY_2026-02-27.txt")).toBe(old);
    expect(provider.calledWith("writeBytes").map((call) => call.path)).toEqual([
      "diary_archive/DIARY_2026-02-27.txt",
      "DIARY.txt",
    ]);
  });
});
