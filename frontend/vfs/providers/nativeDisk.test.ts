import { describe, expect, it, vi } from "vitest";
import { SESSION_CHANGED } from "../constants";
import { INVALID_ENTRY, INVALID_MANIFEST } from "../MountTable";
import { VirtualFileSystem } from "../VirtualFileSystem";
import { FakeWorkspaceIo } from "../testing/fakeWorkspaceIo";
import { FILE_TOO_LARGE, INVALID_CONTENTS, INVALID_INFO, NativeDiskProvider } from "./nativeDisk";

const WS = "/home/user/workspace";

function setup(files: Record<string, string | Uint8Array | null> = {}) {
  const host = new FakeWorkspaceIo(files);
  const warn = vi.fn();
  const provider = new NativeDiskProvider({ host: host.host, log: { warn } });
  const vfs = new VirtualFileSystem({ storage: null, log: { warn: () => {} } });
  return { host, provider, warn, vfs, table: vfs.mounts };
}

async function mounted(files: Record<string, string | Uint8Array | null> = {}) {
  const s = setup(files);
  await s.table.mount(WS, s.provider);
  return s;
}

describe("NativeDiskProvider: info and listing", () => {
  it("keeps what info answered as its details", async () => {
    const { provider, host } = setup();
    expect(await provider.info()).toEqual({ path: "/home/tester/ostrilon-workspace", fileManager: "Files" });
    expect(provider.details?.fileManager).toBe("Files");
    expect(host.calls).toEqual([{ cmd: "workspace_io", args: { operation: "info" } }]);
  });

  it.each([null, [], { path: "relative", fileManager: "Files" }, { path: "/w" }])(
    "refuses the info answer %j",
    async (answer) => {
      const { provider, host } = setup();
      host.answerWith = () => answer;
      await expect(provider.info()).rejects.toThrow(INVALID_INFO);
      expect(provider.details).toBeUndefined();
    },
  );

  it("gives each entry its path below the listed folder and a media type; image names become binary nodes", async () => {
    const { provider, table, host } = await mounted({
      "Photo.JPG": new Uint8Array([1]),
      "docs/a.txt": "A",
      "docs/deep/b.md": "B",
    });
    expect(await provider.list("docs")).toEqual([
      { name: "a.txt", size: 1, type: "file", path: "docs/a.txt", mime: "text/plain" },
      { name: "deep", size: 4096, type: "dir", path: "docs/deep", mime: "text/plain" },
    ]);
    expect(table.get(WS + "/Photo.JPG")).toMatchObject({ mime: "image/JPG", binary: true, size: 1, path: "Photo.JPG" });
    expect(table.get(WS + "/docs/deep/b.md")).toMatchObject({ type: "file", binary: false });
    expect(host.ops("list").slice(0, 3)).toEqual(["", "docs", "docs/deep"]);
  });

  it("lists the folders the walk will ask for ahead of it, each once and a few at a time", async () => {
    const files: Record<string, string> = {};
    for (let d = 0; d < 30; d++) for (let f = 0; f < 3; f++) files[`d${d}/sub/f${f}.txt`] = `${d}.${f}`;
    const { host, provider, table, vfs } = setup(files);
    let running = 0;
    let most = 0;
    const invoke = host.invoke;
    host.invoke = async (cmd, args) => {
      most = Math.max(most, ++running);
      await new Promise((r) => setTimeout(r, 1));
      try {
        return await invoke(cmd, args);
      } finally {
        running--;
      }
    };
    await table.mount(WS, provider);
    const listed = host.ops("list");
    expect(listed).toHaveLength(61);
    expect(new Set(listed).size).toBe(61);
    expect(most).toBeGreaterThan(1);
    // Eight fetched ahead, and the one the walk may be waiting for itself.
    expect(most).toBeLessThanOrEqual(9);
    expect((await vfs.catAsync(WS + "/d29/sub/f2.txt")).result).toBe("29.2");
  });

  it.each([
    ["an entry that is not an object", ["a"], INVALID_ENTRY],
    ["a name that is not text", [{ name: 7, size: 1, type: "file" }], INVALID_ENTRY],
    ["a negative size", [{ name: "a", size: -1, type: "file" }], INVALID_ENTRY],
    ["a size that is not a number", [{ name: "a", size: "9", type: "file" }], INVALID_ENTRY],
    ["a fractional size", [{ name: "a", size: 1.5, type: "file" }], INVALID_ENTRY],
    ["a link", [{ name: "a", size: 1, type: "link" }], INVALID_MANIFEST],
    ["no array", { entries: [] }, INVALID_MANIFEST],
  ])("refuses a listing with %s before it reaches the tree", async (_, answer, text) => {
    const { provider, table, host } = setup();
    host.answerWith = (op) => (op === "list" ? answer : undefined);
    await expect(table.mount(WS, provider)).rejects.toThrow(text);
    expect(table.mounts.size).toBe(0);
  });

  it("leaves out names the tree cannot hold and the second of two names that read alike, keeping the rest", async () => {
    const { provider, table, host, warn, vfs } = setup({ "ok.txt": "ok" });
    host.answerWith = (op, path) =>
      op === "list" && path === ""
        ? [
            { name: "line\nfeed", size: 1, type: "file" },
            { name: "back\\slash", size: 1, type: "file" },
            { name: "bad\uFFFD", size: 1, type: "file" },
            { name: "bad\uFFFD", size: 2, type: "file" },
            { name: "ok.txt", size: 2, type: "file" },
          ]
        : undefined;
    await table.mount(WS, provider);
    expect(vfs.ls(WS).result).toEqual(["bad\uFFFD", "ok.txt"]);
    expect(warn).toHaveBeenCalledTimes(3);
    expect(String(warn.mock.calls[0][0])).toContain(INVALID_ENTRY);
    expect((await vfs.catAsync(WS + "/ok.txt")).result).toBe("ok");
  });

  it("shows a folder the host cannot list as empty, with the host's text, and lists the rest", async () => {
    const { provider, table, host, warn, vfs } = setup({ "closed/secret.txt": "s", "open/a.txt": "a" });
    host.refuse("list", "Permission denied (os error 13)", "closed");
    await table.mount(WS, provider);
    expect(vfs.ls(WS + "/closed").result).toEqual([]);
    expect(vfs.ls(WS + "/open").result).toEqual(["a.txt"]);
    expect(provider.unlisted.get("closed")).toBe("Permission denied (os error 13)");
    expect(String(warn.mock.calls[0][0])).toContain("Permission denied (os error 13)");
  });

  it("lists a folder again when an entry vanished while the host walked it", async () => {
    const { provider, table, host, vfs } = setup({ "a.txt": "a", "sub/b.txt": "b" });
    host.refuse("list", "No such file or directory (os error 2)", "");
    await table.mount(WS, provider);
    expect(host.ops("list")).toEqual(["", "", "sub"]);
    expect(vfs.ls(WS).result).toEqual(["a.txt", "sub"]);
  });

  it("fails the mount when the workspace folder itself cannot be listed, and on the host's fixed texts anywhere", async () => {
    const root = setup();
    root.host.refuse("list", "Permission denied (os error 13)", "");
    await expect(root.table.mount(WS, root.provider)).rejects.toThrow("Permission denied (os error 13)");

    const big = setup({ "huge/a": "" });
    big.host.refuse("list", "Directory exceeds 10,000 entries", "huge");
    await expect(big.table.mount(WS, big.provider)).rejects.toThrow("Directory exceeds 10,000 entries");
    expect(big.table.mounts.size).toBe(0);
  });
});

describe("NativeDiskProvider: reads, writes and removals", () => {
  it("reads through the mount as the file is on disk now, not as it was listed", async () => {
    const { host, vfs } = await mounted({ "a.txt": "old" });
    host.put("a.txt", "changed since the listing");
    expect((await vfs.catAsync(WS + "/a.txt")).result).toBe("changed since the listing");
  });

  it.each([
    ["a number over 255", [1, 256]],
    ["a negative number", [-1]],
    ["a fraction", [1.5]],
    ["a text", ["1"]],
    ["no array", "abc"],
  ])("refuses read contents with %s", async (_, answer) => {
    const { provider, host } = setup({ "a.txt": "x" });
    host.answerWith = (op) => (op === "read" ? answer : undefined);
    await expect(provider.readBytes("a.txt")).rejects.toThrow(INVALID_CONTENTS);
  });

  it("refuses read contents longer than the host's cap", async () => {
    const { provider, host } = setup();
    host.answerWith = () => new Array(4 * 1024 * 1024 + 1).fill(0);
    await expect(provider.readBytes("big")).rejects.toThrow(FILE_TOO_LARGE);
  });

  it("writes, makes folders and removes through the host, with its arguments", async () => {
    const { host, vfs } = await mounted({ "old/x.txt": "x" });
    expect(await vfs.mounts.perform(WS + "/new.txt", "write", ["h\u00e9"])).toEqual({ result: "" });
    expect(host.calls.at(-1)).toEqual({
      cmd: "workspace_io",
      args: { operation: "write", path: "new.txt", bytes: [104, 195, 169] },
    });
    expect(await vfs.mounts.perform(WS + "/made", "mkdir")).toEqual({ result: "" });
    expect(await vfs.mounts.perform(WS + "/old", "rmrf")).toEqual({ result: "" });
    expect(host.calls.at(-1)?.args).toEqual({ operation: "remove", path: "old", recursive: true });
    expect([...host.tree.keys()].sort()).toEqual(["", "made", "new.txt"]);
  });

  it("gives the host's refusal text to the operation and to the mount's state", async () => {
    const { host, vfs, table } = await mounted({});
    host.refuse("write", "File exceeds 4 MB");
    expect(await vfs.mounts.perform(WS + "/big.bin", "writeBytes", [new Uint8Array(3)])).toEqual({
      error: "File exceeds 4 MB",
    });
    expect(table.mounts.get(WS)?.state).toBe("File exceeds 4 MB");
  });

  it("answers a read that races a removal on disk with the host's text, and the mount stays usable", async () => {
    const { host, vfs } = await mounted({ "gone.txt": "g", "kept.txt": "k" });
    host.tree.delete("gone.txt");
    expect(await vfs.catAsync(WS + "/gone.txt")).toEqual({ error: "No such file or directory (os error 2)" });
    expect((await vfs.catAsync(WS + "/kept.txt")).result).toBe("k");
    expect(await vfs.mounts.perform(WS + "/new.txt", "write", ["n"])).toEqual({ result: "" });
  });

  it("asks the host to reveal the folder", async () => {
    const { provider, host } = setup();
    await provider.reveal();
    expect(host.calls).toEqual([{ cmd: "reveal_workspace", args: {} }]);
  });
});

describe("NativeDiskProvider after it is dropped", () => {
  it("refuses an answer still on its way and sends nothing more, so nothing lands in the next mount", async () => {
    const { host, vfs, table } = await mounted({ "a.txt": "first session" });
    host.pause();
    const read = vfs.catAsync(WS + "/a.txt");
    const direct = table.mounts.get(WS)!.provider.readBytes("a.txt");
    table.reset();
    // The next session mounts a fresh provider over the same folder at the same root.
    const next = new NativeDiskProvider({ host: host.host });
    const nextMount = table.mount(WS, next);
    host.resume();
    await nextMount;
    expect(await read).toEqual({ error: SESSION_CHANGED });
    await expect(direct).rejects.toThrow(SESSION_CHANGED);
    const calls = host.calls.length;
    await expect(new NativeDiskProvider({ host: host.host }).readBytes("a.txt")).resolves.toBeInstanceOf(Uint8Array);
    expect(host.calls.length).toBe(calls + 1);
    expect((await vfs.catAsync(WS + "/a.txt")).result).toBe("first session");
  });

  it("sends nothing once dropped", async () => {
    const { provider, host } = setup({ "a.txt": "a" });
    provider.dispose();
    await expect(provider.readBytes("a.txt")).rejects.toThrow(SESSION_CHANGED);
    expect(host.calls).toEqual([]);
  });
});
