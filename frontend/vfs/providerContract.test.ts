// What every workspace provider must do, whatever store it speaks to: each provider joins the
// table below with a factory that seeds its store, and the same cases run against all of them.
import { describe, expect, it } from "vitest";
import type { ProviderEntry, WorkspaceProvider } from "./types";
import { CloudSiteProvider } from "./providers/cloudSite";
import { NativeDiskProvider } from "./providers/nativeDisk";
import { fakeSite } from "./testing/fakeSite";
import { FakeWorkspaceIo } from "./testing/fakeWorkspaceIo";
import { MemoryProvider } from "./testing/memoryProvider";
import { VirtualFileSystem } from "./VirtualFileSystem";

/** Relative path → text or bytes; null makes a folder. Parent folders are implied. */
type Seed = Record<string, string | Uint8Array | null>;

interface ProviderUnderTest {
  name: string;
  /** A provider over a fresh store holding `seed`. */
  make(seed: Seed): Promise<WorkspaceProvider>;
}

const PROVIDERS: ProviderUnderTest[] = [
  { name: "memory", make: async (files) => new MemoryProvider({ files, nativeDisk: true }) },
  {
    name: "workspace folder",
    make: async (files) => new NativeDiskProvider({ host: new FakeWorkspaceIo(files).host }),
  },
  {
    name: "website",
    make: async (files) =>
      new CloudSiteProvider({ apiBase: "https://service.test/api", fetcher: fakeSite(files).fetcher }),
  },
];

const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);
const encode = (value: string) => new TextEncoder().encode(value);
const byPath = (entries: ProviderEntry[]) =>
  entries.map((entry) => [entry.path, entry.type, entry.type === "file" ? entry.size : undefined]).sort();

describe.each(PROVIDERS)("the $name provider", ({ make }) => {
  it("lists a folder with paths relative to the mount root, kinds and file sizes", async () => {
    const provider = await make({ "a.txt": "one", "docs/b.md": "bee", "docs/deep/c.txt": "", empty: null });
    expect(byPath(await provider.list(""))).toEqual([
      ["a.txt", "file", 3],
      ["docs", "dir", undefined],
      ["empty", "dir", undefined],
    ]);
    expect(byPath(await provider.list("docs"))).toEqual([
      ["docs/b.md", "file", 3],
      ["docs/deep", "dir", undefined],
    ]);
    expect(await provider.list("empty")).toEqual([]);
  });

  it("gives back exactly the bytes written, also bytes that are not UTF-8", async () => {
    const provider = await make({});
    const bytes = new Uint8Array([0xef, 0xbb, 0xbf, 0x00, 0xff, 0x41]);
    await provider.writeBytes("bin.dat", bytes);
    expect(Array.from(await provider.readBytes("bin.dat"))).toEqual(Array.from(bytes));
    await provider.writeBytes("bin.dat", encode("replaced"));
    expect(text(await provider.readBytes("bin.dat"))).toBe("replaced");
    expect(byPath(await provider.list(""))).toEqual([["bin.dat", "file", 8]]);
  });

  it("makes folders and removes files and folders, a full folder only when asked to recurse", async () => {
    const provider = await make({ "keep.txt": "k", "full/x.txt": "x" });
    await provider.mkdir("made");
    await provider.writeBytes("made/in.txt", encode("in"));
    expect(byPath(await provider.list("made"))).toEqual([["made/in.txt", "file", 2]]);

    await expect(provider.remove("full", false)).rejects.toBeDefined();
    expect(byPath(await provider.list("full"))).toEqual([["full/x.txt", "file", 1]]);
    await provider.remove("full", true);
    await provider.remove("keep.txt", false);
    expect(byPath(await provider.list(""))).toEqual([["made", "dir", undefined]]);
  });

  it.each([
    ["reading a missing file", (p: WorkspaceProvider) => p.readBytes("nothing.txt")],
    ["listing a missing folder", (p: WorkspaceProvider) => p.list("nowhere")],
    ["removing a missing entry", (p: WorkspaceProvider) => p.remove("nothing.txt", false)],
  ])("rejects %s", async (_what, operation) => {
    const provider = await make({ "a.txt": "a" });
    await expect(operation(provider)).rejects.toBeDefined();
  });

  it("mounts: its listing passes the mount table's checks and its files read through the file system", async () => {
    const provider = await make({ "a.txt": "alpha", "sub/b.txt": "beta" });
    const fs = new VirtualFileSystem({ storage: null });
    await fs.mounts.mount("/home/user/workspace", provider);
    expect(fs.ls("/home/user/workspace").result).toEqual(expect.arrayContaining(["a.txt", "sub"]));
    expect(await fs.catAsync("/home/user/workspace/sub/b.txt")).toEqual({ result: "beta" });
    // A store that publishes its files also answers the written file's address.
    const written = await fs.writeAsync("/home/user/workspace/sub/c.txt", "gamma");
    expect([written.result, written.error]).toEqual(["", undefined]);
    expect(text(await provider.readBytes("sub/c.txt"))).toBe("gamma");
  });
});
