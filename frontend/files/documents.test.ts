import { describe, expect, it, vi } from "vitest";
import { VirtualFileSystem } from "../vfs/VirtualFileSystem";
import { MemoryProvider } from "../vfs/testing/memoryProvider";
import { DocumentStore, installLeaveGuard, READ_ONLY_TEXT, SAVED_FILE_CHANGED_TEXT } from "./documents";

const WS = "/home/user/workspace";

function local() {
  const fs = new VirtualFileSystem({ storage: null, log: { warn: () => {} } });
  fs.write("/home/user/a.txt", "one");
  return { fs, store: new DocumentStore(fs) };
}

async function withWorkspace(files: Record<string, string>, options: { readOnly?: boolean } = {}) {
  const { fs, store } = local();
  const provider = new MemoryProvider({ files, nativeDisk: true, ...options });
  await fs.mounts.mount(WS, provider);
  return { fs, store, provider };
}

describe("DocumentStore loading and editing", () => {
  it("shares one buffer between absolute and relative spellings", async () => {
    const { fs, store } = local();
    fs.cd("/home/user");
    const a = await store.load("/home/user/a.txt");
    const b = await store.load("a.txt");
    expect(b).toBe(a);
    expect(store.get("./../user/a.txt")).toBe(a);
    expect(a).toMatchObject({ text: "one", savedText: "one", loaded: true, dirty: false, loading: false });
  });

  it("clears dirty when the draft is edited back, keeps a draft across plain reloads, replaces it when forced", async () => {
    const { fs, store } = local();
    await store.load("/home/user/a.txt");
    store.edit("/home/user/a.txt", "two");
    expect(store.get("/home/user/a.txt")!.dirty).toBe(true);
    store.edit("/home/user/a.txt", "one");
    expect(store.get("/home/user/a.txt")!.dirty).toBe(false);

    store.edit("/home/user/a.txt", "draft");
    fs.write("/home/user/a.txt", "outside");
    await store.load("/home/user/a.txt");
    expect(store.get("/home/user/a.txt")!.text).toBe("draft");
    await store.load("/home/user/a.txt", true);
    expect(store.get("/home/user/a.txt")).toMatchObject({ text: "outside", savedText: "outside", dirty: false });
  });

  it("follows the file while clean and keeps the last text on a read error", async () => {
    const { fs, store } = local();
    await store.load("/home/user/a.txt");
    fs.write("/home/user/a.txt", "changed");
    await store.load("/home/user/a.txt");
    expect(store.get("/home/user/a.txt")!.text).toBe("changed");
    fs.rm("/home/user/a.txt");
    const buffer = await store.load("/home/user/a.txt");
    expect(buffer).toMatchObject({ text: "changed", loaded: true });
    expect(buffer!.error).toMatch(/No such file/);
  });

  it("drops a load whose buffer was closed while it read", async () => {
    const { store, provider } = await withWorkspace({ "f.txt": "x" });
    provider.pause();
    const pending = store.load(WS + "/f.txt");
    expect(store.get(WS + "/f.txt")!.loading).toBe(true);
    store.close(WS + "/f.txt");
    const fresh = store.load(WS + "/f.txt");
    provider.resume();
    expect(await pending).toBeUndefined();
    expect(await fresh).toMatchObject({ text: "x", loaded: true });
  });

  it("ignores edits on a read-only mount and refuses to save there", async () => {
    const { store } = await withWorkspace({ "t.txt": "log" }, { readOnly: true });
    await store.load(WS + "/t.txt");
    store.edit(WS + "/t.txt", "changed");
    expect(store.get(WS + "/t.txt")!.text).toBe("log");
    expect(await store.save(WS + "/t.txt")).toBe(false);
    expect(store.get(WS + "/t.txt")!.error).toBe(READ_ONLY_TEXT);
  });

  it("answers drafts from read, else the file, and throws read errors", async () => {
    const { store } = local();
    await store.load("/home/user/a.txt");
    expect(await store.read("/home/user/a.txt")).toBe("one");
    store.edit("/home/user/a.txt", "draft");
    expect(await store.read("/home/user/a.txt")).toBe("draft");
    await expect(store.read("/home/user/none")).rejects.toThrow(/No such file/);
  });
});

describe("DocumentStore saving", () => {
  it("answers true for a clean buffer without writing", async () => {
    const { store, provider } = await withWorkspace({ "f.txt": "x" });
    await store.load(WS + "/f.txt");
    expect(await store.save(WS + "/f.txt")).toBe(true);
    expect(provider.calledWith("writeBytes")).toHaveLength(0);
  });

  it.each([
    ["changed by the shell", (fs: VirtualFileSystem) => fs.write("/home/user/a.txt", "shell")],
    ["deleted", (fs: VirtualFileSystem) => fs.rm("/home/user/a.txt")],
  ])("refuses to overwrite a file %s since it was read", async (_name, change) => {
    const { fs, store } = local();
    await store.load("/home/user/a.txt");
    store.edit("/home/user/a.txt", "mine");
    change(fs);
    expect(await store.save("/home/user/a.txt")).toBe(false);
    expect(store.get("/home/user/a.txt")).toMatchObject({ error: SAVED_FILE_CHANGED_TEXT, dirty: true, text: "mine" });
    expect(fs.cat("/home/user/a.txt").result ?? null).not.toBe("mine");
  });

  it("keeps typing made during a save as a new draft", async () => {
    const { store, provider } = await withWorkspace({ "f.txt": "x" });
    await store.load(WS + "/f.txt");
    store.edit(WS + "/f.txt", "first");
    provider.pause();
    const saving = store.save(WS + "/f.txt");
    expect(store.get(WS + "/f.txt")!.saving).toBe(true);
    store.edit(WS + "/f.txt", "second");
    provider.resume();
    expect(await saving).toBe(true);
    expect(provider.text("f.txt")).toBe("first");
    expect(store.get(WS + "/f.txt")).toMatchObject({ savedText: "first", text: "second", dirty: true, saving: false });
  });

  it("reports a write error", async () => {
    const { store: other, provider } = await withWorkspace({ "f.txt": "x" });
    await other.load(WS + "/f.txt");
    other.edit(WS + "/f.txt", "y");
    provider.failNext("writeBytes", new Error("disk full"));
    expect(await other.save(WS + "/f.txt")).toBe(false);
    expect(other.get(WS + "/f.txt")!.error).toBe("disk full");
  });

  it("notifies listeners synchronously on each change", async () => {
    const { store } = local();
    const listener = vi.fn();
    const off = store.subscribe(listener);
    await store.load("/home/user/a.txt");
    const afterLoad = listener.mock.calls.length;
    store.edit("/home/user/a.txt", "b");
    expect(listener.mock.calls.length).toBe(afterLoad + 1);
    off();
    store.edit("/home/user/a.txt", "c");
    expect(listener.mock.calls.length).toBe(afterLoad + 1);
  });
});

describe("DocumentStore across mount sessions", () => {
  async function remount(fs: VirtualFileSystem, provider: MemoryProvider) {
    fs.mounts.reset();
    await fs.mounts.mount(WS, provider);
  }

  it("drops workspace buffers after a reset and keeps local ones", async () => {
    const { fs, store, provider } = await withWorkspace({ "f.txt": "x" });
    await store.load(WS + "/f.txt");
    await store.load("/home/user/a.txt");
    store.edit("/home/user/a.txt", "local draft");
    await remount(fs, provider);
    expect(store.get(WS + "/f.txt")).toBeUndefined();
    expect(store.get("/home/user/a.txt")!.text).toBe("local draft");
  });

  it("keeps a dirty draft detached, brings it back when the file is unchanged", async () => {
    const { fs, store, provider } = await withWorkspace({ "f.txt": "x" });
    await store.load(WS + "/f.txt");
    store.edit(WS + "/f.txt", "typed");
    fs.mounts.reset();
    expect(store.get(WS + "/f.txt")).toBeUndefined();
    expect(store.detached()).toEqual([{ path: WS + "/f.txt", text: "typed", savedText: "x" }]);
    expect(store.hasUnsavedWork()).toBe(true);
    await fs.mounts.mount(WS, provider);
    const buffer = await store.load(WS + "/f.txt");
    expect(buffer).toMatchObject({ text: "typed", savedText: "x", dirty: true });
    expect(store.detached()).toEqual([]);
  });

  it("leaves the draft detached when the file changed meanwhile, until restored or discarded", async () => {
    const { fs, store, provider } = await withWorkspace({ "f.txt": "x" });
    await store.load(WS + "/f.txt");
    store.edit(WS + "/f.txt", "typed");
    fs.mounts.reset();
    provider.putFile("f.txt", "elsewhere");
    await fs.mounts.mount(WS, provider);
    expect((await store.load(WS + "/f.txt"))!.text).toBe("elsewhere");
    expect(store.detachedDraft(WS + "/f.txt")?.text).toBe("typed");
    expect(store.restoreDetached(WS + "/f.txt")).toBe(true);
    expect(store.get(WS + "/f.txt")).toMatchObject({ text: "typed", savedText: "elsewhere", dirty: true });
    store.edit(WS + "/f.txt", "elsewhere");
    expect(store.hasUnsavedWork()).toBe(false);
  });

  it("drops a save whose buffer lost its session while it waited", async () => {
    const { fs, store, provider } = await withWorkspace({ "f.txt": "x" });
    await store.load(WS + "/f.txt");
    store.edit(WS + "/f.txt", "typed");
    provider.pause();
    const saving = store.save(WS + "/f.txt");
    fs.mounts.reset();
    provider.resume();
    expect(await saving).toBe(false);
    expect(provider.text("f.txt")).toBe("x");
  });
});

describe("leave-page guard", () => {
  it("asks only while something is unsaved", async () => {
    const { store } = local();
    const target = new EventTarget() as unknown as Window;
    const off = installLeaveGuard(store, target);
    const leave = () => {
      const event = new Event("beforeunload", { cancelable: true });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    await store.load("/home/user/a.txt");
    expect(leave()).toBe(false);
    store.edit("/home/user/a.txt", "x");
    expect(leave()).toBe(true);
    off();
    expect(leave()).toBe(false);
  });
});
