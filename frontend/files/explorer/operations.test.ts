import { describe, expect, it } from "vitest";
import { SESSION_CHANGED } from "../../vfs/constants";
import { VirtualFileSystem } from "../../vfs/VirtualFileSystem";
import { MemoryProvider } from "../../vfs/testing/memoryProvider";
import {
  createEntry,
  DESTINATION_TAKEN,
  duplicateText,
  fallbackFolder,
  IMPORT_APPEARED_TEXT,
  IMPORT_COUNT_TEXT,
  IMPORT_IMAGE_LOCAL_TEXT,
  IMPORT_TARGET_TEXT,
  IMPORT_TOTAL_TEXT,
  IMPORT_TYPE_TEXT,
  importFiles,
  listFolder,
  NAME_RULE_TEXT,
  NAME_TAKEN_TEXT,
  stoppedText,
  textLimitText,
  tooLargeText,
  uploadImage,
  UPLOAD_EXISTS_TEXT,
  type ChosenFile,
} from "./operations";

const WS = "/home/user/workspace";

function fresh() {
  return new VirtualFileSystem({ storage: null, log: { warn: () => {} } });
}

async function workspace(options: { readOnly?: boolean; nativeDisk?: boolean } = {}) {
  const fs = fresh();
  const provider = new MemoryProvider({ nativeDisk: options.nativeDisk ?? true, readOnly: options.readOnly });
  await fs.mounts.mount(WS, provider);
  return { fs, provider };
}

/** A chosen file; `size` may claim another size than the content, as a changing file would. */
function chosen(
  name: string,
  content: string | Uint8Array | number,
  options: { size?: number; onRead?: () => void } = {},
) {
  const bytes =
    typeof content === "number"
      ? new Uint8Array(content)
      : typeof content === "string"
        ? new TextEncoder().encode(content)
        : content;
  let reads = 0;
  const file: ChosenFile & { reads: () => number } = {
    name,
    size: options.size ?? bytes.length,
    async arrayBuffer() {
      reads++;
      options.onRead?.();
      return bytes.slice().buffer;
    },
    reads: () => reads,
  };
  return file;
}

describe("listFolder", () => {
  it("puts folders first, sorts by name and hides dot names unless asked", () => {
    const fs = fresh();
    fs.write("/tmp/b", "");
    fs.mkdir("/tmp/A");
    fs.write("/tmp/.hidden", "");
    expect(listFolder(fs, "/tmp", false).map((e) => e.name)).toEqual(["A", "b"]);
    expect(listFolder(fs, "/tmp", true).map((e) => e.name)).toEqual(["A", ".hidden", "b"]);
    expect(listFolder(fs, "/nowhere", false)).toEqual([]);
  });

  it("lists mount roots inside their parent folder", async () => {
    const { fs } = await workspace();
    expect(listFolder(fs, "/home/user", false).map((e) => e.name)).toContain("workspace");
  });

  it("falls back to the current directory, then home, then /", () => {
    const fs = fresh();
    fs.cd("/tmp");
    expect(fallbackFolder(fs)).toBe("/tmp");
    fs.cwd = "/gone";
    expect(fallbackFolder(fs)).toBe("/home/user");
  });
});

describe("createEntry", () => {
  it.each(
    [["", NAME_RULE_TEXT], [".."], ["a/b"], ["a\\b"], ["tab\there"]].map(([name, text]) => [
      name,
      text ?? NAME_RULE_TEXT,
    ]),
  )("refuses the name %j", async (name, text) => {
    expect(await createEntry(fresh(), "/tmp", "file", name, "")).toEqual({ error: text });
  });

  it("trims the name, writes the initial text and answers the new file", async () => {
    const fs = fresh();
    expect(await createEntry(fs, "/tmp", "file", "  n.txt  ", "hello")).toEqual({ created: "/tmp/n.txt" });
    expect(fs.cat("/tmp/n.txt").result).toBe("hello");
    expect(await createEntry(fs, "/tmp", "folder", "del\u007f", "")).toEqual({});
    expect(fs.get("/tmp/del\u007f")?.type).toBe("dir");
    expect(await createEntry(fs, "/tmp", "file", "n.txt", "")).toEqual({ error: NAME_TAKEN_TEXT });
  });
});

describe("importFiles: refusals before anything is written", () => {
  it("refuses folders that are not the local tree or a writable disk mount", async () => {
    for (const options of [{ readOnly: true }, { nativeDisk: false }]) {
      const { fs } = await workspace(options);
      expect(await importFiles(fs, WS, [chosen("a.txt", "x")])).toEqual({ error: IMPORT_TARGET_TEXT });
    }
  });

  it.each([
    ["51 files", () => Array.from({ length: 51 }, (_, i) => chosen(`f${i}.txt`, "x")), IMPORT_COUNT_TEXT],
    [
      "a repeated name",
      () => [chosen("a.txt", "x"), chosen("b.txt", "y"), chosen("a.txt", "z")],
      duplicateText("a.txt"),
    ],
    ["an existing name", () => [chosen("seed.txt", "x")], duplicateText("seed.txt")],
    ["a name with a control character", () => [chosen("a\u0001.txt", "x")], duplicateText("a\u0001.txt")],
    ["a zip", () => [chosen("a.zip", "PK")], IMPORT_TYPE_TEXT],
    ["a reported size over 4 MB", () => [chosen("big.txt", "x", { size: 4_194_305 })], tooLargeText("big.txt")],
    ["a read size over 4 MB", () => [chosen("big.png", 4_194_305, { size: 10 })], tooLargeText("big.png")],
    ["five 4 MB images", () => Array.from({ length: 5 }, (_, i) => chosen(`i${i}.png`, 4_194_304)), IMPORT_TOTAL_TEXT],
    ["3,000,000 ASCII bytes", () => [chosen("long.txt", "a".repeat(3_000_000))], textLimitText("long.txt")],
    [
      "invalid UTF-8",
      () => [chosen("ok.txt", "fine"), chosen("bad.txt", new Uint8Array([0x66, 0xff, 0x66]))],
      undefined,
    ],
  ])("%s", async (_name, files, text) => {
    const { fs, provider } = await workspace();
    provider.putFile("seed.txt", "");
    await fs.mounts.refresh(WS);
    const outcome = await importFiles(fs, WS, files());
    if (text) expect(outcome).toEqual({ error: text });
    else expect(outcome.error).toMatch(/.+/);
    expect(provider.calledWith("writeBytes")).toHaveLength(0);
  });

  it("does not read a file whose reported size is over the limit", async () => {
    const { fs } = await workspace();
    const big = chosen("big.png", 1, { size: 4_194_305 });
    await importFiles(fs, WS, [big]);
    expect(big.reads()).toBe(0);
  });

  it("refuses images into the local tree", async () => {
    expect(await importFiles(fresh(), "/tmp", [chosen("a.png", "x")])).toEqual({ error: IMPORT_IMAGE_LOCAL_TEXT });
  });

  it("stops when the mount session changes while a file is read", async () => {
    const { fs, provider } = await workspace();
    const outcome = await importFiles(fs, WS, [chosen("a.txt", "x", { onRead: () => fs.mounts.reset() })]);
    expect(outcome).toEqual({ error: SESSION_CHANGED });
    expect(provider.calledWith("writeBytes")).toHaveLength(0);
  });

  it("stops when a destination appears while files are read", async () => {
    const fs = fresh();
    const outcome = await importFiles(fs, "/tmp", [
      chosen("a.txt", "x"),
      chosen("b.txt", "y", { onRead: () => void fs.write("/tmp/a.txt", "theirs") }),
    ]);
    expect(outcome).toEqual({ error: IMPORT_APPEARED_TEXT });
    expect(fs.cat("/tmp/a.txt").result).toBe("theirs");
    expect(fs.exists("/tmp/b.txt")).toBe(false);
  });
});

describe("importFiles: writing", () => {
  it("imports four 4 MB images (16 MB exactly) and opens none", async () => {
    const { fs, provider } = await workspace();
    const outcome = await importFiles(
      fs,
      WS,
      Array.from({ length: 4 }, (_, i) => chosen(`i${i}.png`, 4_194_304)),
    );
    expect(outcome).toEqual({});
    expect(provider.calledWith("writeBytes")).toHaveLength(4);
    expect(fs.get(WS + "/i0.png")).toMatchObject({ binary: true });
  });

  it("drops a byte-order mark and opens the one imported file", async () => {
    const fs = fresh();
    const outcome = await importFiles(fs, "/tmp/", [chosen("bom.md", new Uint8Array([0xef, 0xbb, 0xbf, 0x68, 0x69]))]);
    expect(outcome).toEqual({ opened: "/tmp/bom.md" });
    expect(fs.cat("/tmp/bom.md").result).toBe("hi");
  });

  it("reports the file a write stopped at and keeps the earlier ones", async () => {
    const { fs, provider } = await workspace();
    provider.onCall = (call) => {
      if (call.op === "writeBytes" && call.path === "a.txt") provider.failNext("writeBytes", new Error("disk full"));
    };
    const outcome = await importFiles(fs, WS, [chosen("a.txt", "1"), chosen("b.txt", "2"), chosen("c.txt", "3")]);
    expect(outcome).toEqual({ error: stoppedText(WS + "/b.txt", "disk full") });
    expect(provider.text("a.txt")).toBe("1");
    expect(provider.text("c.txt")).toBeUndefined();
  });

  it("never replaces a file created while earlier files were being written", async () => {
    const fs = fresh();
    const files = [chosen("a.txt", "1"), chosen("b.txt", "2")];
    const writeAsync = fs.writeAsync.bind(fs);
    fs.writeAsync = async (path, text, options) => {
      const answer = await writeAsync(path, text, options);
      // Someone else writes b.txt after a.txt went in and before the import reaches it.
      if (path === "/tmp/a.txt") fs.write("/tmp/b.txt", "theirs");
      return answer;
    };
    expect(await importFiles(fs, "/tmp", files)).toEqual({ error: stoppedText("/tmp/b.txt", DESTINATION_TAKEN) });
    expect(fs.cat("/tmp/b.txt").result).toBe("theirs");
  });
});

describe("uploadImage", () => {
  it("writes the bytes, refuses a taken name and a name that is not one", async () => {
    const { fs, provider } = await workspace();
    expect(await uploadImage(fs, WS, chosen("p.png", new Uint8Array([1, 2])))).toEqual({ message: "" });
    expect(provider.store.get("p.png")).toEqual({ type: "file", bytes: new Uint8Array([1, 2]) });
    expect(await uploadImage(fs, WS, chosen("p.png", "x"))).toEqual({ message: UPLOAD_EXISTS_TEXT, keepChoice: true });
    expect(await uploadImage(fs, WS, chosen("../p.png", "x"))).toEqual({ message: NAME_RULE_TEXT });
  });
});
