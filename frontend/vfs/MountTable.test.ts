import { describe, expect, it, vi } from "vitest";
import { VirtualFileSystem } from "./VirtualFileSystem";
import { MemoryProvider } from "./testing/memoryProvider";
import type { ProviderEntry } from "./types";

const WS = "/home/user/workspace";

function setup() {
  const vfs = new VirtualFileSystem({ storage: null, log: { warn: () => {} } });
  return { vfs, table: vfs.mounts };
}

async function withWorkspace(files: Record<string, string | Uint8Array | null>, extra: Partial<MemoryProvider> = {}) {
  const { vfs, table } = setup();
  const provider = Object.assign(new MemoryProvider({ files, nativeDisk: true }), extra);
  await table.mount(WS, provider);
  return { vfs, table, provider };
}

const bytes = (...values: number[]) => new Uint8Array(values);

describe("owner, relative and protected", () => {
  it("finds the owning mount by whole path segments, the longest root winning", async () => {
    const { table } = setup();
    await table.mount("/chat_logs", new MemoryProvider({ readOnly: true }));
    await table.mount(WS, new MemoryProvider({ files: { docs: null } }));
    expect(table.owner(WS + "/docs/a.txt")?.root).toBe(WS);
    expect(table.owner(WS)?.root).toBe(WS);
    expect(table.owner("/home/user/workspaces")).toBeUndefined();
    expect(table.relative(table.owner(WS)!, WS + "/docs/a.txt")).toBe("docs/a.txt");
    expect(table.relative(table.owner(WS)!, WS + "/")).toBe("");
    expect([WS, "/home", "/home/user", "/chat_logs"].map((p) => table.protected(p))).toEqual([true, true, true, true]);
    expect(["/", "/home/user/notes", "/home/use", WS + "/docs"].map((p) => table.protected(p))).toEqual([
      false,
      false,
      false,
      false,
    ]);
    expect(table.get("/tmp")).toBeUndefined();
    expect(table.get(WS + "/missing")).toBeNull();
  });
});

describe("mount", () => {
  it("lists breadth-first, one call per directory, keeping entry fields and marking images", async () => {
    const { vfs, table, provider } = await withWorkspace({
      "b/deep/x.txt": "x",
      "a.txt": "A",
      "Photo.JPG": bytes(1),
      "b/c.txt": "C",
    });
    expect(provider.calledWith("list").map((c) => c.path)).toEqual(["", "b", "b/deep"]);
    expect(vfs.ls(WS).result).toEqual(["b", "a.txt", "Photo.JPG"]);
    expect(vfs.ls(WS + "/b").result).toEqual(["deep", "c.txt"]);
    expect(table.get(WS + "/Photo.JPG")).toMatchObject({ type: "file", binary: true, mime: "image/JPG", size: 1 });
    expect(table.get(WS + "/a.txt")).toMatchObject({ binary: false, name: "a.txt", path: "a.txt" });
    expect(table.get(WS + "/a.txt")).not.toHaveProperty("children");
    expect(vfs.exists(WS + "/b/deep/x.txt")).toBe(true);
  });

  it("refuses overlapping roots and missing parents", async () => {
    const { vfs, table } = setup();
    vfs.write("/tmp/chat_logs/x", "");
    await table.mount(WS, new MemoryProvider({ files: { docs: null } }));
    const cases: [string, string][] = [
      ["/tmp/chat_logs", "Mount overlaps an existing path"],
      [WS, "Mount overlaps an existing path"],
      [WS + "/docs/inner", "Mount overlaps an existing path"],
      ["/home/user", "Mount overlaps an existing path"],
      ["/home", "Mount overlaps an existing path"],
      ["/nowhere/site", "Mount parent must exist"],
      ["/home/user/README.md/site", "Mount parent must exist"],
    ];
    for (const [root, error] of cases) await expect(table.mount(root, new MemoryProvider())).rejects.toThrow(error);
    expect([...table.mounts.keys()]).toEqual([WS]);
  });

  it("lets only the first of two racing mounts of one root in", async () => {
    const { table } = setup();
    const slow = new MemoryProvider();
    slow.pause();
    const first = table.mount(WS, slow);
    const second = table.mount(WS, new MemoryProvider());
    await second;
    slow.resume();
    await expect(first).rejects.toThrow("Mount already exists");
    expect(table.mounts.get(WS)?.provider).not.toBe(slow);
  });

  it("takes a store of 9,999 entries and refuses one more", async () => {
    const store = (extra: number) => {
      const provider = new MemoryProvider();
      provider.listing = (path) => {
        if (path === "") {
          const dirs: ProviderEntry[] = Array.from({ length: 99 }, (_, i) => ({ path: `d${i}`, type: "dir" }));
          return [...dirs, ...Array.from({ length: extra }, (_, i) => ({ path: `extra${i}`, type: "file" }))];
        }
        return Array.from({ length: 100 }, (_, i) => ({ path: `${path}/f${i}`, type: "file" }));
      };
      return provider;
    };
    const { table } = setup();
    await table.mount(WS, store(0));
    expect(table.mounts.get(WS)?.nodes.size).toBe(10_000);
    table.reset();
    await expect(table.mount(WS, store(1))).rejects.toThrow("Invalid or oversized manifest");
    expect(table.mounts.size).toBe(0);
  });

  it.each<[string, (path: string) => unknown, string]>([
    ["a name ..", () => [{ path: "..", type: "dir" }], "Invalid provider entry"],
    ["a name .", () => [{ path: ".", type: "dir" }], "Invalid provider entry"],
    ["an empty name", () => [{ path: "", type: "file" }], "Invalid provider entry"],
    ["a slash in a root entry", () => [{ path: "a/b", type: "file" }], "Invalid provider entry"],
    ["a reverse solidus", () => [{ path: "a\\b", type: "file" }], "Invalid provider entry"],
    ["a line feed", () => [{ path: "x\ny", type: "file" }], "Invalid provider entry"],
    ["a NUL", () => [{ path: "x\u0000", type: "file" }], "Invalid provider entry"],
    [
      "a name listed twice",
      () => [
        { path: "a", type: "dir" },
        { path: "a", type: "dir" },
      ],
      "Invalid provider entry",
    ],
    ["an entry that is not an object", () => ["a.txt"], "Invalid provider entry"],
    ["a path that is not a text", () => [{ path: 3, type: "file" }], "Invalid provider entry"],
    ["a type link", () => [{ path: "l", type: "link" }], "Invalid or oversized manifest"],
    ["a listing that is not an array", () => ({ entries: [] }), "Invalid or oversized manifest"],
    [
      "an entry outside the listed directory",
      (path) => (path === "" ? [{ path: "docs", type: "dir" }] : [{ path: "other/x.txt", type: "file" }]),
      "Invalid or oversized manifest",
    ],
    [
      "a nested .. entry",
      (path) => (path === "" ? [{ path: "docs", type: "dir" }] : [{ path: "docs/..", type: "dir" }]),
      "Invalid provider entry",
    ],
  ])("refuses a listing with %s and adds nothing", async (_, listing, error) => {
    const { vfs, table } = setup();
    const provider = new MemoryProvider();
    provider.listing = listing;
    const listener = vi.fn();
    vfs.subscribe(listener);
    await expect(table.mount(WS, provider)).rejects.toThrow(error);
    expect(table.mounts.size).toBe(0);
    expect(listener).not.toHaveBeenCalled();
  });

  it("throws what the store's listing threw", async () => {
    const { table } = setup();
    await expect(table.mount(WS, new MemoryProvider().failNext("list", "Workspace folder unreadable"))).rejects.toBe(
      "Workspace folder unreadable",
    );
  });

  it("gives up with Workspace session changed when a reset comes during the listing", async () => {
    const { table } = setup();
    const provider = new MemoryProvider({ files: { "a/b/c.txt": "" } }).resetDuring(table, "list");
    await expect(table.mount(WS, provider)).rejects.toThrow("Workspace session changed");
    expect(table.mounts.size).toBe(0);
    expect(provider.calledWith("list")).toHaveLength(1);
  });
});

describe("refresh", () => {
  it("shows changes made behind the table's back, and nothing happens for a path that is not a root", async () => {
    const { vfs, table, provider } = await withWorkspace({ "a.txt": "" });
    const mount = table.mounts.get(WS)!;
    mount.state = "Saved";
    provider.putFile("new/b.txt", "B");
    await table.refresh(WS + "/new");
    expect(vfs.exists(WS + "/new")).toBe(false);
    await table.refresh(WS);
    expect(vfs.ls(WS).result).toEqual(["a.txt", "new"]);
    expect(table.mounts.get(WS)).toBe(mount);
    expect(mount.state).toBe("Saved");
  });

  it("keeps the old manifest when the listing fails", async () => {
    const { vfs, table, provider } = await withWorkspace({ "a.txt": "" });
    provider.putFile("b.txt", "");
    provider.failNext("list", new Error("disk gone"));
    await expect(table.refresh(WS)).rejects.toThrow("disk gone");
    expect(vfs.ls(WS).result).toEqual(["a.txt"]);
  });

  it("does not bring back a mount that a reset dropped while it listed", async () => {
    const { table, provider } = await withWorkspace({ "a.txt": "" });
    provider.resetDuring(table, "list");
    await expect(table.refresh(WS)).rejects.toThrow("Workspace session changed");
    expect(table.mounts.size).toBe(0);
    await table.mount(WS, new MemoryProvider());
    await expect(table.mount(WS, provider, true)).rejects.toThrow("Workspace session changed");
  });
});

describe("reset", () => {
  it("raises the generation, disposes every provider, moves cwd home and notifies", async () => {
    const { vfs, table, provider } = await withWorkspace({ docs: null });
    const throwing = new MemoryProvider({ readOnly: true });
    throwing.dispose = () => {
      throw new Error("already gone");
    };
    await table.mount("/chat_logs", throwing);
    vfs.cd(WS + "/docs");
    const listener = vi.fn();
    vfs.subscribe(listener);
    const before = table.generation;
    table.reset();
    expect(table.generation).toBe(before + 1);
    expect(provider.disposeCount).toBe(1);
    expect(table.mounts.size).toBe(0);
    expect(vfs.cwd).toBe("/home/user");
    expect(listener).toHaveBeenCalledOnce();
    vfs.cd("/tmp");
    table.reset();
    expect(vfs.cwd).toBe("/tmp");
  });
});

describe("capabilities", () => {
  it("is empty with nothing mounted and one line per mount otherwise", async () => {
    const { table } = setup();
    expect(table.capabilities()).toBe("");
    await table.mount("/chat_logs", new MemoryProvider({ readOnly: true }));
    await table.mount(WS, new MemoryProvider({ nativeDisk: true }));
    await table.mount(
      "/home/user/public_html",
      new MemoryProvider({ publicUrl: "https://site.example/u", limits: { maxFileBytes: 5 } }),
    );
    const tail = ". Image files require byte IO. Files outside this mount remain on this device.";
    expect(table.capabilities().split("\n")).toEqual([
      `/chat_logs: read only. Limits: {}${tail}`,
      `${WS}: local disk workspace. Limits: {}${tail}`,
      `/home/user/public_html: live website; each acknowledged save is public at https://site.example/u. Limits: {"maxFileBytes":5}${tail}`,
    ]);
  });
});

describe("perform on local paths", () => {
  it("applies the byte and protection rules, then runs the local operation", async () => {
    const { vfs, table } = await withWorkspace({});
    vfs.write("/tmp/t.txt", "héllo");
    expect(await table.perform("/tmp/t.txt", "writeBytes", [bytes(1)])).toEqual({
      error: "Binary upload requires a cloud mount",
    });
    expect(await table.perform("/tmp/t.txt", "readBytes")).toEqual({ result: new TextEncoder().encode("héllo") });
    expect(await table.perform("/tmp/none", "readBytes")).toEqual({ error: "cat: /tmp/none: No such file" });
    expect(await table.perform("/home/user", "mkdir")).toEqual({ error: "Cannot modify a mount root or its ancestor" });
    expect(await table.perform("/home", "rmrf")).toEqual({ error: "Cannot modify a mount root or its ancestor" });
    expect(await table.perform("/tmp/x/y.txt", "write", ["Y", { createParents: false }])).toEqual({
      error: "write: /tmp/x/y.txt: Parent directory does not exist",
    });
    expect(await vfs.writeAsync("/tmp/x/y.txt", "Y")).toEqual({ result: "" });
    expect(await vfs.catAsync("/tmp/x/y.txt")).toEqual({ result: "Y" });
    expect(await vfs.rmrfAsync("/tmp/x")).toEqual({ result: "" });
    expect(await table.perform("/tmp", "chmod")).toEqual({ error: "Unsupported mounted operation" });
  });
});

describe("perform on mounted paths", () => {
  it("reads text and bytes, refusing binaries as text and anything that is not a file", async () => {
    const png = bytes(0x89, 0x50, 0x4e, 0x47);
    const { vfs } = await withWorkspace({
      "a.txt": "\ufeffsome text",
      "i.png": png,
      docs: null,
      "bad.txt": bytes(0xff, 0xfe, 0x00),
    });
    expect(await vfs.catAsync(WS + "/a.txt")).toEqual({ result: "\ufeffsome text" });
    expect(await vfs.catAsync(WS + "/i.png")).toEqual({ error: "Binary file; use byte download" });
    expect(await vfs.readBytes(WS + "/i.png")).toEqual({ result: png });
    expect(await vfs.catAsync(WS + "/docs")).toEqual({ error: "File does not exist or is a directory" });
    expect(await vfs.readBytes(WS + "/none")).toEqual({ error: "File does not exist or is a directory" });
    const bad = await vfs.catAsync(WS + "/bad.txt");
    expect(bad.error).toMatch(/./);
    expect(bad.result).toBeUndefined();
  });

  it("writes through the store and keeps the manifest and state in step", async () => {
    const { vfs, table, provider } = await withWorkspace({ docs: null });
    const mount = table.mounts.get(WS)!;
    const states: (string | undefined)[] = [];
    vfs.subscribe(() => states.push(mount.state));
    expect(await vfs.writeAsync(WS + "/docs/a.txt", "héllo", { createParents: false })).toEqual({ result: "" });
    expect(states).toEqual(["Saving\u2026", "Saved"]);
    expect(provider.text("docs/a.txt")).toBe("héllo");
    expect(table.get(WS + "/docs/a.txt")).toEqual({ type: "file", size: 6, binary: false });
    expect(vfs.ls(WS + "/docs").result).toEqual(["a.txt"]);

    expect(await vfs.writeBytes(WS + "/docs/p.WEBP", bytes(1, 2))).toEqual({ result: "" });
    expect(table.get(WS + "/docs/p.WEBP")).toEqual({ type: "file", size: 2, binary: true });
    expect(await vfs.mkdirAsync(WS + "/docs/sub")).toEqual({ result: "" });
    expect(table.get(WS + "/docs/sub")).toEqual({ type: "dir", children: [] });
    expect(await vfs.touchAsync(WS + "/docs/sub/empty")).toEqual({ result: "" });
    expect(provider.text("docs/sub/empty")).toBe("");
    expect(vfs.find(WS, "*").result!.split("\n")).toHaveLength(6);
  });

  it("answers touch of an existing node without reaching the store", async () => {
    const { vfs, table, provider } = await withWorkspace({ "a.txt": "keep", docs: null });
    const calls = provider.calls.length;
    expect(await vfs.touchAsync(WS + "/a.txt")).toEqual({ result: "" });
    expect(await vfs.touchAsync(WS + "/docs")).toEqual({ result: "" });
    expect(provider.calls.length).toBe(calls);
    expect(table.mounts.get(WS)!.state).toBe("Saved");
    expect(provider.text("a.txt")).toBe("keep");
  });

  it.each<[string, string, string, unknown[], string]>([
    ["write of an image name", "write", "/A.PNG", ["x"], "Binary file; use byte upload"],
    ["write on the mount root", "write", "", ["x"], "Read-only mount or protected mount root"],
    ["rmrf of the mount root", "rmrf", "", [], "Read-only mount or protected mount root"],
    ["mkdir of an existing file", "mkdir", "/a.txt", [], "Entry already exists or is a directory"],
    ["write over a directory", "write", "/docs", ["x"], "Entry already exists or is a directory"],
    ["write into a missing folder", "write", "/nope/a.txt", ["x"], "Parent directory does not exist"],
    ["write below a file", "write", "/a.txt/b.txt", ["x"], "Parent directory does not exist"],
    ["rm of a missing entry", "rm", "/ghost", [], "Entry does not exist"],
    ["rm of a non-empty directory", "rm", "/docs", [], "Directory is not empty"],
    ["an unknown operation", "chmod", "/a.txt", [], "Unsupported mounted operation"],
  ])("refuses %s without reaching the store, and shows it as the state", async (_, op, rel, args, error) => {
    const { vfs, table, provider } = await withWorkspace({ "a.txt": "A", "docs/in.txt": "" });
    const calls = provider.calls.length;
    const before = JSON.stringify([...table.mounts.get(WS)!.nodes]);
    expect(await table.perform(WS + rel, op, args)).toEqual({ error });
    expect(provider.calls.length).toBe(calls);
    expect(JSON.stringify([...table.mounts.get(WS)!.nodes])).toBe(before);
    expect(table.mounts.get(WS)!.state).toBe(op === "chmod" ? undefined : error);
    expect(vfs.exists(WS + "/a.txt")).toBe(true);
  });

  it("refuses every write on a read-only mount", async () => {
    const { vfs, table } = setup();
    await table.mount("/chat_logs", new MemoryProvider({ readOnly: true, files: { "r/chat.txt": "hi" } }));
    for (const [op, args] of [
      ["write", ["x"]],
      ["writeBytes", [bytes()]],
      ["touch", []],
      ["mkdir", []],
      ["rm", []],
      ["rmrf", []],
    ] as const) {
      expect(await table.perform("/chat_logs/r/chat.txt", op, [...args])).toEqual({
        error: "Read-only mount or protected mount root",
      });
    }
    expect(await vfs.catAsync("/chat_logs/r/chat.txt")).toEqual({ result: "hi" });
  });

  it("removes entries, recursively for rmrf, and drops them from the manifest", async () => {
    const { vfs, table, provider } = await withWorkspace({
      "docs/a/b.txt": "",
      "docs/c.txt": "",
      "docsx.txt": "",
      e: null,
    });
    expect(await vfs.rmAsync(WS + "/e")).toEqual({ result: "" });
    expect(await vfs.rmrfAsync(WS + "/docs")).toEqual({ result: "" });
    expect(provider.calledWith("remove")).toEqual([
      { op: "remove", path: "e", recursive: false },
      { op: "remove", path: "docs", recursive: true },
    ]);
    expect([...table.mounts.get(WS)!.nodes.keys()]).toEqual([WS, WS + "/docsx.txt"]);
    expect(vfs.ls(WS).result).toEqual(["docsx.txt"]);
  });

  it("answers the public address of a written file, each part percent-encoded", async () => {
    const { table } = setup();
    await table.mount(
      "/home/user/public_html",
      new MemoryProvider({ publicUrl: "https://p.example/site", files: { docs: null } }),
    );
    expect(await table.perform("/home/user/public_html/docs/a b.html", "write", ["<p>"])).toEqual({
      result: "",
      publicUrl: "https://p.example/site/docs/a%20b.html",
    });
    expect(await table.perform("/home/user/public_html/docs/a b.html", "touch")).toEqual({ result: "" });
  });

  it("passes the store's own failure on as the error and the state", async () => {
    const { vfs, table, provider } = await withWorkspace({});
    provider.failNext("writeBytes", "File exceeds 4 MB");
    expect(await vfs.writeAsync(WS + "/big.bin", "x")).toEqual({ error: "File exceeds 4 MB" });
    expect(table.mounts.get(WS)!.state).toBe("File exceeds 4 MB");
    expect(vfs.exists(WS + "/big.bin")).toBe(false);
    provider.failNext("readBytes", new Error("read failed"));
    provider.putFile("r.txt", "");
    await table.refresh(WS);
    expect(await vfs.catAsync(WS + "/r.txt")).toEqual({ error: "read failed" });
    expect(table.mounts.get(WS)!.state).toBe("File exceeds 4 MB");
  });

  it("never throws, even for a store that throws before answering", async () => {
    const { vfs, provider } = await withWorkspace({});
    provider.writeBytes = () => {
      throw new TypeError("not a promise");
    };
    expect(await vfs.writeAsync(WS + "/x.txt", "x")).toEqual({ error: "not a promise" });
  });
});

describe("perform racing a reset", () => {
  it.each<[string, string, unknown[], Record<string, string | null>]>([
    ["a write", "/a.txt", ["new"], { "a.txt": "old" }],
    ["a read", "/a.txt", [], { "a.txt": "old" }],
    ["a mkdir", "/d", [], {}],
    ["a removal", "/a.txt", [], { "a.txt": "old" }],
  ])(
    "fails %s with Workspace session changed and leaves the old manifest and the new session alone",
    async (kind, rel, args, files) => {
      const op = { "a write": "write", "a read": "cat", "a mkdir": "mkdir", "a removal": "rm" }[kind]!;
      const { vfs, table, provider } = await withWorkspace(files);
      const old = table.mounts.get(WS)!;
      const before = JSON.stringify([...old.nodes]);
      const next = new MemoryProvider();
      provider.onCall = () => {
        table.reset();
        void table.mount(WS, next);
      };
      expect(await table.perform(WS + rel, op, args)).toEqual({ error: "Workspace session changed" });
      await vi.waitFor(() => expect(table.mounts.get(WS)?.provider).toBe(next));
      expect(JSON.stringify([...old.nodes])).toBe(before);
      expect(table.mounts.get(WS)!.state).toBeUndefined();
      expect(vfs.ls(WS).result).toEqual([]);
    },
  );

  it("lets two writes on one mount finish in either order, each updating the manifest", async () => {
    const { vfs, table, provider } = await withWorkspace({});
    provider.pause();
    const first = vfs.writeAsync(WS + "/one.txt", "1");
    const second = vfs.writeAsync(WS + "/two.txt", "2");
    expect(table.mounts.get(WS)!.state).toBe("Saving\u2026");
    provider.resume();
    expect(await Promise.all([first, second])).toEqual([{ result: "" }, { result: "" }]);
    expect(vfs.ls(WS).result).toEqual(["one.txt", "two.txt"]);
    expect(table.mounts.get(WS)!.state).toBe("Saved");
  });

  it("works with a slow store under fake timers", async () => {
    vi.useFakeTimers();
    try {
      const { table } = setup();
      const provider = new MemoryProvider({ latencyMs: 500, files: { "a/b.txt": "B" } });
      const mounting = table.mount(WS, provider);
      await vi.advanceTimersByTimeAsync(999);
      expect(table.mounts.size).toBe(0);
      await vi.advanceTimersByTimeAsync(1);
      await mounting;
      const reading = table.perform(WS + "/a/b.txt", "cat");
      await vi.advanceTimersByTimeAsync(500);
      expect(await reading).toEqual({ result: "B" });
    } finally {
      vi.useRealTimers();
    }
  });
});
