import { describe, expect, it } from "vitest";
import { SESSION_CHANGED } from "./constants";
import { VirtualFileSystem } from "./VirtualFileSystem";
import {
  CONNECTING_CLOUD,
  CONNECTION_UNAVAILABLE,
  MountSetupController,
  refreshMountOf,
  runMountSetup,
  type MountConditions,
} from "./mountSetup";
import { NativeDiskProvider } from "./providers/nativeDisk";
import { FakeWorkspaceIo } from "./testing/fakeWorkspaceIo";
import { MemoryProvider } from "./testing/memoryProvider";

const WS = "/home/user/workspace";
const LOGS = "/chat_logs";
const SITE = "/home/user/public_html";

const ANONYMOUS: MountConditions = {
  agentToolsEnabled: true,
  userId: null,
  sessionLoading: false,
  banInfo: null,
  shellMode: "vfs",
};
const SIGNED_IN: MountConditions = { ...ANONYMOUS, userId: "u1" };

/** The page's three stores over fakes, recording what was made and in which order. */
function setup(files: Record<string, string | null> = { "a.txt": "A" }) {
  const vfs = new VirtualFileSystem({ storage: null, log: { warn: () => {} } });
  const host = new FakeWorkspaceIo(files);
  const made: { transcripts: MemoryProvider[]; disks: NativeDiskProvider[]; sites: MemoryProvider[] } = {
    transcripts: [],
    disks: [],
    sites: [],
  };
  const watched: string[] = [];
  const order: string[] = [];
  let explorerMoves = 0;
  const sitePaused = { value: false };
  const deps = {
    vfs,
    createTranscripts: () => {
      const p = Object.assign(new MemoryProvider({ readOnly: true, files: { "room-1/chat.txt": "hi" } }), {
        watch: (root: string) => void watched.push(root),
      });
      made.transcripts.push(p);
      return p;
    },
    createDisk: () => {
      const p = new NativeDiskProvider({ host: host.host, log: { warn: () => {} } });
      made.disks.push(p);
      return p;
    },
    createSite: () => {
      const p = new MemoryProvider({ files: { "index.html": "<p>" }, publicUrl: "https://me.site.test" });
      if (sitePaused.value) p.pause();
      made.sites.push(p);
      return p;
    },
    onWorkspaceMounted: () => void explorerMoves++,
  };
  vfs.subscribe(() => {
    const roots = [...vfs.mounts.mounts.keys()].join(",");
    if (order.at(-1) !== roots) order.push(roots);
  });
  return { vfs, host, made, deps, watched, order, sitePaused, explorerMoves: () => explorerMoves };
}

const roots = (vfs: VirtualFileSystem) => [...vfs.mounts.mounts.keys()];

describe("runMountSetup", () => {
  it.each([
    ["agent tools are off", { agentToolsEnabled: false }],
    ["the session check is loading", { sessionLoading: true }],
    ["a restriction is held", { banInfo: { reason: "spam" } }],
  ])("mounts nothing while %s", async (_, change) => {
    const s = setup();
    await runMountSetup(s.deps, { ...SIGNED_IN, ...change }).done;
    expect(roots(s.vfs)).toEqual([]);
    expect(s.vfs.ls("/home/user").result).toEqual(["README.md", "notes"]);
    expect(s.host.calls).toEqual([]);
  });

  it("mounts the transcripts, then the workspace (moving there), then the website, one after the other", async () => {
    const s = setup();
    await runMountSetup(s.deps, SIGNED_IN).done;
    expect(s.order.filter((r) => r !== "")).toEqual([LOGS, `${LOGS},${WS}`, `${LOGS},${WS},${SITE}`]);
    expect(s.watched).toEqual([LOGS]);
    expect(s.host.calls[0].args).toEqual({ operation: "info" });
    expect(s.vfs.cwd).toBe(WS);
    expect(s.explorerMoves()).toBe(1);
    expect(s.vfs.cloudStatus).toBe("");
    expect((await s.vfs.catAsync("a.txt")).result).toBe("A");
  });

  it.each([
    ["an anonymous visitor", ANONYMOUS],
    ["the shell in native mode", { ...SIGNED_IN, shellMode: "native" }],
  ])("mounts no website for %s", async (_, conditions) => {
    const s = setup();
    await runMountSetup(s.deps, conditions).done;
    expect(roots(s.vfs)).toEqual([LOGS, WS]);
    expect(s.made.sites).toEqual([]);
  });

  it("shows why the workspace is missing when info fails, keeping the transcripts and skipping the website", async () => {
    const s = setup();
    s.host.refuse("info", "No such file or directory (os error 2)");
    await runMountSetup(s.deps, SIGNED_IN).done;
    expect(roots(s.vfs)).toEqual([LOGS]);
    expect(s.vfs.cloudStatus).toBe(CONNECTION_UNAVAILABLE + "No such file or directory (os error 2)");
    expect(s.made.sites).toEqual([]);
    expect(s.vfs.cwd).toBe("/home/user");
  });

  it("skips the workspace when the transcripts cannot be mounted", async () => {
    const s = setup();
    const deps = { ...s.deps, createTranscripts: () => new MemoryProvider().failNext("list", new Error("Offline")) };
    await runMountSetup(deps, ANONYMOUS).done;
    expect(roots(s.vfs)).toEqual([]);
    expect(s.vfs.cloudStatus).toBe(CONNECTION_UNAVAILABLE + "Offline");
    expect(s.host.calls).toEqual([]);
  });

  it("mounts the workspace without transcripts while there is no transcript store", async () => {
    const s = setup();
    await runMountSetup({ ...s.deps, createTranscripts: undefined }, ANONYMOUS).done;
    expect(roots(s.vfs)).toEqual([WS]);
  });

  it("shows the status while the website connects, and a failure of its listing", async () => {
    const s = setup();
    s.sitePaused.value = true;
    const run = runMountSetup(s.deps, SIGNED_IN);
    await expect.poll(() => s.made.sites.length).toBe(1);
    expect(s.vfs.cloudStatus).toBe(CONNECTING_CLOUD);
    s.made.sites[0].failNext("list", new Error("Cloud hosting request failed (500)"));
    s.made.sites[0].resume();
    await run.done;
    expect(roots(s.vfs)).toEqual([LOGS, WS]);
    expect(s.vfs.cloudStatus).toBe(CONNECTION_UNAVAILABLE + "Cloud hosting request failed (500)");
  });

  it("lets a cancelled run change nothing while its website lists, dropping its providers and mounts", async () => {
    const s = setup();
    s.sitePaused.value = true;
    const run = runMountSetup(s.deps, SIGNED_IN);
    await expect.poll(() => s.made.sites.length).toBe(1);
    run.cancel();
    s.made.sites[0].resume();
    await run.done;
    expect(roots(s.vfs)).toEqual([]);
    expect(s.vfs.cloudStatus).toBe("");
    expect(s.made.sites[0].disposeCount).toBeGreaterThan(0);
  });

  it("neither mounts nor moves when replaced while info is pending", async () => {
    const s = setup();
    s.host.pause();
    const first = runMountSetup(s.deps, ANONYMOUS);
    await expect.poll(() => s.host.calls.length).toBe(1);
    first.cancel();
    const second = runMountSetup(
      { ...s.deps, createTranscripts: undefined },
      { ...ANONYMOUS, agentToolsEnabled: false },
    );
    s.host.resume();
    await Promise.all([first.done, second.done]);
    expect(roots(s.vfs)).toEqual([]);
    expect(s.vfs.cwd).toBe("/home/user");
    expect(s.explorerMoves()).toBe(0);
    expect(s.vfs.cloudStatus).toBe("");
  });

  it("stops mounting once something else resets the table (a sign-out), so no old mount enters the new session", async () => {
    const s = setup();
    s.host.pause();
    const run = runMountSetup(s.deps, SIGNED_IN);
    await expect.poll(() => s.host.calls.length).toBe(1);
    s.vfs.mounts.reset();
    s.host.resume();
    await run.done;
    expect(roots(s.vfs)).toEqual([]);
    expect(s.made.sites).toEqual([]);
    expect(s.vfs.cwd).toBe("/home/user");
  });
});

describe("MountSetupController", () => {
  it("runs again only when a condition changes, comparing the restriction by value", async () => {
    const s = setup();
    const controller = new MountSetupController(s.deps);
    await controller.update({ ...ANONYMOUS, banInfo: undefined });
    await controller.update({ ...ANONYMOUS, banInfo: null });
    expect(s.made.disks).toHaveLength(1);
    await controller.update({ ...ANONYMOUS, banInfo: { reason: "r" } });
    await controller.update({ ...ANONYMOUS, banInfo: { reason: "r" } });
    expect(roots(s.vfs)).toEqual([]);
    await controller.update(SIGNED_IN);
    expect(roots(s.vfs)).toEqual([LOGS, WS, SITE]);
    expect(s.made.disks).toHaveLength(2);
    // The replaced run's providers are let go.
    expect(s.made.transcripts[0].disposeCount).toBeGreaterThan(0);
    controller.stop();
    expect(roots(s.vfs)).toEqual([]);
    expect(s.made.sites[0].disposeCount).toBeGreaterThan(0);
  });

  it("mounts again after a page reset whose conditions are otherwise unchanged", async () => {
    const s = setup();
    const controller = new MountSetupController(s.deps);
    await controller.update({ ...ANONYMOUS, clientId: "client_a" });
    expect(roots(s.vfs)).toEqual([LOGS, WS]);
    // The reset empties the table; the page comes back under a new client id.
    s.vfs.mounts.reset();
    await controller.update({ ...ANONYMOUS, clientId: "client_b" });
    expect(roots(s.vfs)).toEqual([LOGS, WS]);
    expect(s.made.disks).toHaveLength(2);
  });

  it("makes a read of the old mount answer that the session changed, never the new mount's contents", async () => {
    const s = setup({ "a.txt": "before" });
    const controller = new MountSetupController(s.deps);
    await controller.update(ANONYMOUS);
    s.host.pause();
    const read = s.vfs.catAsync(WS + "/a.txt");
    const rerun = controller.update(SIGNED_IN);
    s.host.put("a.txt", "after");
    s.host.resume();
    await rerun;
    expect(await read).toEqual({ error: SESSION_CHANGED });
    expect((await s.vfs.catAsync(WS + "/a.txt")).result).toBe("after");
  });
});

describe("refreshMountOf", () => {
  it("lists the owning mount again, so files made on disk appear; a failure keeps the old listing", async () => {
    const s = setup({ "a.txt": "A" });
    await runMountSetup(s.deps, ANONYMOUS).done;
    s.host.put("docs/by-hand.txt", "new");
    expect(s.vfs.exists(WS + "/docs/by-hand.txt")).toBe(false);
    expect(await refreshMountOf(s.vfs, WS + "/docs")).toBeNull();
    expect(s.vfs.ls(WS).result).toEqual(["a.txt", "docs"]);
    expect((await s.vfs.catAsync(WS + "/docs/by-hand.txt")).result).toBe("new");

    s.host.refuse("list", "Permission denied (os error 13)", "");
    expect(await refreshMountOf(s.vfs, WS)).toBe("Permission denied (os error 13)");
    expect(s.vfs.ls(WS).result).toEqual(["a.txt", "docs"]);
    expect(await refreshMountOf(s.vfs, "/home/user/notes")).toBeNull();
  });
});
