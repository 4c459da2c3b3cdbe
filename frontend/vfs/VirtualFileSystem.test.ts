import { describe, expect, it, vi } from "vitest";
import { VirtualFileSystem, WELCOME_TEXT, defaultTree } from "./VirtualFileSystem";
import { MemoryProvider } from "./testing/memoryProvider";
import type { KeyValueStorage } from "./types";

const KEY = "ostrilon_vfs";
const GUARD = "Mounted paths require asynchronous IO; mount roots and their ancestors are protected";

/** Local storage with a size limit in characters, like a browser's quota. */
class QuotaStorage implements KeyValueStorage {
  data = new Map<string, string>();
  writes = 0;
  constructor(public quota = Infinity) {}
  getItem(key: string) {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (value.length > this.quota) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    this.writes++;
    this.data.set(key, value);
  }
}

function makeVfs(stored?: string, storage = new QuotaStorage()) {
  if (stored !== undefined) storage.data.set(KEY, stored);
  const log = { warn: vi.fn() };
  const vfs = new VirtualFileSystem({ storage, log });
  return { vfs, storage, log };
}

const storedTree = (s: QuotaStorage) => JSON.parse(s.data.get(KEY)!);

describe("loading", () => {
  it("starts a fresh page on the default tree at /home/user and stores nothing until a change", () => {
    const { vfs, storage } = makeVfs();
    expect(vfs.cwd).toBe("/home/user");
    expect(vfs.cat("README.md")).toEqual({ result: WELCOME_TEXT });
    expect(vfs.ls("/").result).toEqual(["home", "tmp"]);
    expect(vfs.ls().result).toEqual(["README.md", "notes"]);
    vfs.ls("/tmp");
    vfs.cd("/tmp");
    vfs.touch("/home/user/README.md"); // exists: not a change
    expect(storage.writes).toBe(0);
    vfs.mkdir("/tmp/a");
    expect(Object.keys(storedTree(storage))).toEqual([...defaultTree().keys(), "/tmp/a"]);
  });

  it.each([
    ["not JSON", "x{"],
    ["an empty object", "{}"],
    ["null", "null"],
    ["an array", "[]"],
    ["a text", '"hello"'],
    ["a root that is a file", '{"/":{"type":"file","content":""}}'],
    ["children that are not an array", '{"/":{"type":"dir","children":"home"}}'],
    ["a child name with a slash", '{"/":{"type":"dir","children":["a/b"]}}'],
    ["a file without text", '{"/":{"type":"dir","children":["a"]},"/a":{"type":"file","content":7}}'],
    ["a node of no known type", '{"/":{"type":"dir","children":["a"]},"/a":{"type":"link"}}'],
    ["a node that is null", '{"/":{"type":"dir","children":["a"]},"/a":null}'],
    ["a key that is not a normalized path", '{"/":{"type":"dir","children":["a"]},"/a/":{"type":"dir","children":[]}}'],
    ["a node whose parent is missing", '{"/":{"type":"dir","children":[]},"/x/y":{"type":"dir","children":[]}}'],
  ])("falls back to the default tree when the stored tree is %s", (_, stored) => {
    const { vfs } = makeVfs(stored);
    expect([...vfs.fs.entries()]).toEqual([...defaultTree().entries()]);
    expect(vfs.write("/tmp/ok.txt", "fine")).toEqual({ result: "" });
  });

  it("keeps a stored tree and its order", () => {
    const stored = {
      "/": { type: "dir", children: ["b", "a"] },
      "/b": { type: "file", content: "B" },
      "/a": { type: "dir", children: [] },
    };
    const { vfs } = makeVfs(JSON.stringify(stored));
    expect(vfs.ls("/").result).toEqual(["b", "a"]);
    expect(vfs.cat("/b").result).toBe("B");
  });

  it("runs without storage when reading it throws", () => {
    const storage = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {},
    };
    const vfs = new VirtualFileSystem({ storage, log: { warn: vi.fn() } });
    expect(vfs.exists("/home/user/README.md")).toBe(true);
  });
});

describe("paths", () => {
  it.each([
    ["/a/../../b/./c/", "/b/c"],
    ["", "/"],
    ["///", "/"],
    ["/..", "/"],
    ["a//b", "/a/b"],
    ["/a/.hidden/..b/c.", "/a/.hidden/..b/c."],
    ["/.", "/"],
    ["/a/..", "/"],
    ["/a/b/", "/a/b"],
    ["/a/./b", "/a/b"],
  ])("normalize %j → %j", (input, expected) => {
    expect(makeVfs().vfs.normalize(input)).toBe(expected);
  });

  it.each([
    ["/", "..", "/"],
    ["/home/user", "..", "/home"],
    ["/home/user", "", "/home/user"],
    ["/home/user", ".", "/home/user"],
    ["/home/user", "notes/x", "/home/user/notes/x"],
    ["/", "tmp", "/tmp"],
    ["/home/user", "../../tmp", "/tmp"],
    ["/home/user", "/etc", "/etc"],
  ])("from %s, %j resolves to %s", (cwd, p, expected) => {
    const { vfs } = makeVfs();
    vfs.cwd = cwd;
    expect(vfs.normalize(vfs.resolve(p))).toBe(expected);
  });
});

describe("reading operations", () => {
  it("answers ls, cd, cat and pwd with their texts, quoting the path as written", () => {
    const { vfs } = makeVfs();
    expect(vfs.ls("README.md")).toEqual({ result: ["README.md"] });
    expect(vfs.ls("nope/../x")).toEqual({ error: "ls: nope/../x: No such file or directory" });
    expect(vfs.cd("missing")).toEqual({ error: "cd: missing: No such directory" });
    expect(vfs.cd("README.md")).toEqual({ error: "cd: README.md: Not a directory" });
    expect(vfs.cat("notes")).toEqual({ error: "cat: notes: Is a directory" });
    expect(vfs.cat("gone.txt")).toEqual({ error: "cat: gone.txt: No such file" });
    expect(vfs.cd("notes/")).toEqual({ result: "/home/user/notes" });
    expect(vfs.pwd()).toEqual({ result: "/home/user/notes" });
    expect(vfs.cd("..")).toEqual({ result: "/home/user" });
  });

  it("lists mount roots in their parent directory after the stored children", async () => {
    const { vfs } = makeVfs();
    await vfs.mounts.mount("/chat_logs", new MemoryProvider({ readOnly: true }));
    await vfs.mounts.mount("/home/user/workspace", new MemoryProvider({ files: { "a.txt": "A" } }));
    expect(vfs.ls("/").result).toEqual(["home", "tmp", "chat_logs"]);
    expect(vfs.ls("/home/user").result).toEqual(["README.md", "notes", "workspace"]);
    expect(vfs.ls("/home/user/workspace").result).toEqual(["a.txt"]);
    expect(vfs.cat("/home/user/workspace/a.txt")).toEqual({ error: "Mounted file requires asynchronous read" });
    expect(vfs.cd("/home/user/workspace")).toEqual({ result: "/home/user/workspace" });
  });
});

describe("find", () => {
  it("matches whole last names with * and ?, literally otherwise, over the local tree and then every mount", async () => {
    const { vfs } = makeVfs();
    vfs.write("/tmp/a.b", "");
    vfs.write("/tmp/axb", "");
    vfs.write("/tmp/(x)+[y].md", "");
    await vfs.mounts.mount("/home/user/workspace", new MemoryProvider({ files: { "docs/guide.md": "", "x.txt": "" } }));
    expect(vfs.find("/", "*.md").result!.split("\n")).toEqual([
      "/home/user/README.md",
      "/tmp/(x)+[y].md",
      "/home/user/workspace/docs/guide.md",
    ]);
    expect(vfs.find("/tmp", "a.b").result).toBe("/tmp/a.b");
    expect(vfs.find("/tmp", "a?b").result).toBe("/tmp/a.b\n/tmp/axb");
    expect(vfs.find("/tmp", "(x)+[y].*").result).toBe("/tmp/(x)+[y].md");
    expect(vfs.find("/tmp", "*.MD").result).toBe("");
    expect(vfs.find("/home/user/workspace", "*").result).toBe(
      "/home/user/workspace\n/home/user/workspace/docs\n/home/user/workspace/x.txt\n/home/user/workspace/docs/guide.md",
    );
    expect(vfs.find("nowhere", "*")).toEqual({ error: "find: nowhere: No such file or directory" });
  });

  it("keeps only the path itself and what lies below it", () => {
    const { vfs } = makeVfs();
    vfs.mkdir("/tmp/ab");
    vfs.write("/tmp/abc/n", "");
    expect(vfs.find("/tmp/ab", "*").result).toBe("/tmp/ab");
  });
});

describe("writing operations", () => {
  it("answers each error of mkdir, write, touch, rm and rmrf", () => {
    const { vfs } = makeVfs();
    vfs.cwd = "/tmp";
    const cases: [string, () => unknown, string][] = [
      ["mkdir existing", () => vfs.mkdir("/home/user/notes"), "mkdir: /home/user/notes: File exists"],
      ["mkdir without parent", () => vfs.mkdir("a/b"), "mkdir: a/b: Parent directory doesn't exist"],
      [
        "mkdir below a file",
        () => vfs.mkdir("/home/user/README.md/x"),
        "mkdir: /home/user/README.md/x: Parent is not a directory",
      ],
      ["write a directory", () => vfs.write("/", "x"), "write: /: Is a directory"],
      [
        "write below a file",
        () => vfs.write("/home/user/README.md/x", "x"),
        "write: /home/user/README.md/x: Parent is not a directory",
      ],
      [
        "write deep below a file",
        () => vfs.write("/home/user/README.md/x/y", "x"),
        "write: /home/user/README.md/x/y: Parent is not a directory",
      ],
      [
        "write without parents",
        () => vfs.write("x/y/z.txt", "", { createParents: false }),
        "write: x/y/z.txt: Parent directory does not exist",
      ],
      [
        "touch below a file",
        () => vfs.touch("/home/user/README.md/x"),
        "write: /home/user/README.md/x: Parent is not a directory",
      ],
      ["rm missing", () => vfs.rm("ghost"), "rm: ghost: No such file or directory"],
      [
        "rm full directory",
        () => vfs.rm("/home/user"),
        "rm: /home/user: Directory not empty (use rm -r for recursive)",
      ],
      ["rmrf missing", () => vfs.rmrf("ghost"), "rm: ghost: No such file or directory"],
      ...["/", "/home", "/home/user", "/home/user/"].map((p): [string, () => unknown, string] => [
        `rmrf ${p}`,
        () => vfs.rmrf(p),
        "rm: Cannot remove protected directory",
      ]),
    ];
    const before = JSON.stringify([...vfs.fs]);
    for (const [, run, error] of cases) expect(run()).toEqual({ error });
    // A failed operation leaves nothing behind, not even the parents made on the way.
    expect(JSON.stringify([...vfs.fs])).toBe(before);
  });

  it("creates missing parents in order and adds each name once", () => {
    const { vfs, storage } = makeVfs();
    expect(vfs.write("/tmp/x/y/z.txt", "one")).toEqual({ result: "" });
    expect(vfs.ls("/tmp").result).toEqual(["x"]);
    expect(vfs.ls("/tmp/x").result).toEqual(["y"]);
    vfs.write("/tmp/x/y/z.txt", "two");
    expect(vfs.ls("/tmp/x/y").result).toEqual(["z.txt"]);
    expect(vfs.cat("/tmp/x/y/z.txt").result).toBe("two");
    expect(storedTree(storage)["/tmp/x/y/z.txt"]).toEqual({ type: "file", content: "two" });
  });

  it("keeps the text of a file that is touched", () => {
    const { vfs } = makeVfs();
    vfs.touch("/tmp/new");
    vfs.write("/tmp/new", "kept");
    expect(vfs.touch("/tmp/new")).toEqual({ result: "" });
    expect(vfs.cat("/tmp/new").result).toBe("kept");
  });

  it("removes files, empty directories and whole subtrees, not their look-alike neighbours", () => {
    const { vfs, storage } = makeVfs();
    vfs.write("/tmp/d/e/f.txt", "");
    vfs.write("/tmp/dd/keep.txt", "");
    vfs.mkdir("/tmp/empty");
    expect(vfs.rm("/tmp/empty")).toEqual({ result: "" });
    expect(vfs.rmrf("/tmp/d/")).toEqual({ result: "" });
    expect([...vfs.fs.keys()].filter((k) => k.startsWith("/tmp"))).toEqual(["/tmp", "/tmp/dd", "/tmp/dd/keep.txt"]);
    expect(storedTree(storage)["/tmp"].children).toEqual(["dd"]);
  });

  it("lets rm take an empty /home/user but never the root", () => {
    const { vfs } = makeVfs();
    vfs.rmrf("/home/user/notes");
    vfs.rm("/home/user/README.md");
    expect(vfs.rm("/home/user")).toEqual({ result: "" });
    vfs.rm("/home");
    vfs.rm("/tmp");
    expect(vfs.rm("/")).toEqual({ error: "rm: Cannot remove protected directory" });
    expect(vfs.get("/")?.type).toBe("dir");
  });
});

describe("mount guard", () => {
  it("refuses synchronous writes on mounted paths, mount roots and their ancestors", async () => {
    const { vfs } = makeVfs();
    await vfs.mounts.mount("/home/user/workspace", new MemoryProvider({ files: { "a.txt": "" } }));
    for (const run of [
      () => vfs.mkdir("/home"),
      () => vfs.write("/home/user/workspace/a.txt", "x"),
      () => vfs.touch("/home/user/workspace/b.txt"),
      () => vfs.rm("/home/user/workspace/a.txt"),
      () => vfs.rmrf("/home"),
      () => vfs.write("/home/user", "x"),
    ]) {
      expect(run()).toEqual({ error: GUARD });
    }
    expect(vfs.write("/home/user/notes/n.txt", "fine")).toEqual({ result: "" });
  });

  it.each([
    ["/chat_logs", "/chat_logs"],
    ["/chat_logs/room/chat.txt", "/chat_logs"],
    ["/home/user/workspace", "/home/user/workspace"],
    ["/home/user/public_html/index.html", "/home/user/public_html"],
  ])(
    "never creates the well-known mount root of %s in the local tree, and says to wait for the mount",
    async (p, root) => {
      const { vfs } = makeVfs();
      const unmounted = `${root} is not mounted yet; wait for the workspace to be mounted, then try again`;
      expect(vfs.mkdir(p)).toEqual({ error: unmounted });
      expect(vfs.write(p, "x")).toEqual({ error: unmounted });
      expect(vfs.touch(p)).toEqual({ error: unmounted });
      expect(await vfs.writeAsync(p, "x")).toEqual({ error: unmounted });
      expect(vfs.exists(p)).toBe(false);
      expect(vfs.mkdir("/home/user/workspaces")).toEqual({ result: "" });
    },
  );
});

describe("saving", () => {
  it("takes a change back and answers an error when storage refuses it, with the console warning", () => {
    const storage = new QuotaStorage();
    const { vfs, log } = makeVfs(undefined, storage);
    vfs.write("/tmp/small.txt", "ok");
    const saved = storage.data.get(KEY);
    storage.quota = saved!.length + 50;
    const listener = vi.fn();
    vfs.subscribe(listener);

    expect(vfs.write("/tmp/deep/big.txt", "x".repeat(200))).toEqual({
      error: "write: /tmp/deep/big.txt: Storage full; change not saved",
    });
    expect(vfs.exists("/tmp/deep")).toBe(false);
    expect(vfs.ls("/tmp").result).toEqual(["small.txt"]);
    expect(vfs.mkdir("/tmp/" + "n".repeat(100))).toEqual({
      error: `mkdir: /tmp/${"n".repeat(100)}: Storage full; change not saved`,
    });
    expect(log.warn).toHaveBeenCalledWith("[VFS] localStorage save failed:", expect.any(DOMException));
    expect(listener).toHaveBeenCalled();
    expect(storage.data.get(KEY)).toBe(saved);

    // Removing still fits, and so does everything smaller afterwards.
    expect(vfs.rm("/tmp/small.txt")).toEqual({ result: "" });
    expect(vfs.write("/tmp/b.txt", "fits")).toEqual({ result: "" });
  });

  it("restores a replaced file's text when the save fails", () => {
    const storage = new QuotaStorage();
    const { vfs } = makeVfs(undefined, storage);
    vfs.write("/tmp/f", "old");
    storage.quota = 0;
    expect(vfs.write("/tmp/f", "new").error).toBe("write: /tmp/f: Storage full; change not saved");
    expect(vfs.rmrf("/tmp").error).toBe("rm: /tmp: Storage full; change not saved");
    expect(vfs.cat("/tmp/f").result).toBe("old");
  });

  it("stores the same JSON text a plain stringify of the tree gives", () => {
    const { vfs, storage } = makeVfs();
    vfs.write('/tmp/q"\\\n.txt', 'line\n"quoted"\u2028');
    expect(storage.data.get(KEY)).toBe(JSON.stringify(Object.fromEntries(vfs.fs)));
    expect(new VirtualFileSystem({ storage }).cat('/tmp/q"\\\n.txt').result).toBe('line\n"quoted"\u2028');
  });
});

describe("batches", () => {
  it("saves once at the end, and each change is visible at once", () => {
    const { vfs, storage } = makeVfs();
    const batch = vfs.beginBatch();
    for (let i = 0; i < 20; i++) expect(batch.run(() => vfs.touch(`/tmp/f${i}`))).toEqual({ result: "" });
    expect(vfs.ls("/tmp").result).toHaveLength(20);
    expect(storage.writes).toBe(0);
    expect(batch.end()).toEqual({ result: "" });
    expect(storage.writes).toBe(1);
    expect(storedTree(storage)["/tmp"].children).toHaveLength(20);
  });

  it("defers the local writes made through the asynchronous entry points too", async () => {
    const { vfs, storage } = makeVfs();
    const batch = vfs.beginBatch();
    const pending = batch.run(() => vfs.writeAsync("/tmp/a.txt", "A"));
    expect(storage.writes).toBe(0);
    expect(await pending).toEqual({ result: "" });
    batch.end();
    expect(storedTree(storage)["/tmp/a.txt"]).toEqual({ type: "file", content: "A" });
  });

  it("rolls the whole batch back and answers the error when the final save fails", () => {
    const storage = new QuotaStorage(1200);
    const { vfs } = makeVfs(undefined, storage);
    const batch = vfs.beginBatch();
    batch.run(() => vfs.mkdir("/tmp/first"));
    batch.run(() => vfs.cd("/tmp/first"));
    for (let i = 0; i < 30; i++) batch.run(() => vfs.write(`/tmp/first/f${i}`, "0123456789"));
    expect(batch.end()).toEqual({ error: "mkdir: /tmp/first: Storage full; change not saved" });
    expect(vfs.exists("/tmp/first")).toBe(false);
    expect(vfs.cwd).toBe("/home/user");
    expect([...vfs.fs.keys()]).toEqual([...defaultTree().keys()]);
  });

  it("keeps other callers' changes durable while a batch is open", () => {
    const storage = new QuotaStorage();
    const { vfs } = makeVfs(undefined, storage);
    const batch = vfs.beginBatch();
    batch.run(() => vfs.write("/tmp/held", "h"));
    expect(vfs.write("/tmp/direct", "d")).toEqual({ result: "" });
    expect(Object.keys(storedTree(storage))).toContain("/tmp/direct");
    expect(batch.end()).toEqual({ result: "" });
  });

  it("reports a batch lost when another caller's failed save took its changes back", () => {
    const storage = new QuotaStorage();
    const { vfs } = makeVfs(undefined, storage);
    const a = vfs.beginBatch();
    const b = vfs.beginBatch();
    a.run(() => vfs.write("/tmp/a", "x".repeat(400)));
    b.run(() => vfs.write("/tmp/b", "small"));
    storage.quota = storage.data.get(KEY)?.length ?? 300;
    // The direct write fails alone; the held changes stay pending.
    expect(vfs.write("/tmp/c", "c").error).toBe("write: /tmp/c: Storage full; change not saved");
    expect(vfs.exists("/tmp/a")).toBe(true);
    // b's end cannot store a's big file either: both batches lose their changes.
    expect(b.end()).toEqual({ error: "write: /tmp/b: Storage full; change not saved" });
    expect(a.end()).toEqual({ error: "write: /tmp/a: Storage full; change not saved" });
    expect(vfs.exists("/tmp/a") || vfs.exists("/tmp/b")).toBe(false);
  });

  it("writes pending changes when the page is hidden", () => {
    const storage = new QuotaStorage();
    const page = new EventTarget();
    const vfs = new VirtualFileSystem({ storage, pagehideTarget: page });
    vfs.beginBatch().run(() => vfs.touch("/tmp/left-open"));
    expect(storage.writes).toBe(0);
    page.dispatchEvent(new Event("pagehide"));
    expect(Object.keys(storedTree(storage))).toContain("/tmp/left-open");
  });
});

describe("notification", () => {
  it("notifies after saved changes and cd, not after failures or no-ops, and unsubscribes", () => {
    const { vfs } = makeVfs();
    const seen: number[] = [];
    const stop = vfs.subscribe(() => seen.push(vfs.revision));
    vfs.mkdir("/tmp/a");
    vfs.mkdir("/tmp/a"); // exists
    vfs.touch("/tmp/a"); // exists
    vfs.cd("/tmp");
    expect(seen).toEqual([1, 2]);
    stop();
    vfs.rm("/tmp/a");
    expect(seen).toEqual([1, 2]);
  });

  it("keeps going when a listener throws", () => {
    const { vfs, log } = makeVfs();
    const after = vi.fn();
    vfs.subscribe(() => {
      throw new Error("broken view");
    });
    vfs.subscribe(after);
    expect(vfs.mkdir("/tmp/a")).toEqual({ result: "" });
    expect(after).toHaveBeenCalledOnce();
    expect(log.warn).toHaveBeenCalled();
  });
});
