import { describe, expect, it } from "vitest";
import { guardedView } from "./view";
import { makeFixture, mountMemory, type Fixture } from "./testing/fixture";
import { MAX_WALK_ENTRIES, WALK_TOO_LARGE, walkTree } from "./walkTree";

const FILES = {
  "/tmp/t/a.txt": "one\ntwo\nthree\n",
  "/tmp/t/u.txt": "é日本😀\n",
  "/tmp/t/nolf.txt": "x\ny",
  "/tmp/t/dir/inner.txt": "i\n",
  "/tmp/t/dir/sub/deep.txt": "d",
  "/tmp/t/csv.txt": "a,b,c\nnocomma\n1,2\n",
};

type Case = [line: string, stdout: string, stderr: string, exitCode: number];

function fixture(): Fixture {
  const f = makeFixture(FILES);
  f.fs.cd("/tmp/t");
  return f;
}

function table(title: string, cases: Case[]) {
  describe(title, () => {
    it.each(cases)("%j", async (line, stdout, stderr, exitCode) => {
      expect(await fixture().run(line)).toEqual({ stdout, stderr, exitCode });
    });
  });
}

table("cp and mv", [
  ["cp a.txt dir; cat dir/a.txt", "one\ntwo\nthree\n", "", 0],
  ["cp a.txt copy.txt; cat copy.txt", "one\ntwo\nthree\n", "", 0],
  ["cp -f a.txt nolf.txt; cat nolf.txt", "one\ntwo\nthree\n", "", 0],
  ["cp -n a.txt nolf.txt; cat nolf.txt", "x\ny", "", 0],
  ["cp a.txt a.txt", "", "cp: source and destination are the same file\n", 1],
  ["cp a.txt /tmp/t", "", "cp: source and destination are the same file\n", 1],
  ["cp -n -f a.txt b", "", "cp: choose -n or -f\n", 1],
  ["cp a.txt", "", "cp: expected SOURCE DEST (files only)\n", 1],
  ["cp a b c", "", "cp: expected SOURCE DEST (files only)\n", 1],
  ["cp -p a.txt b", "", "cp: unsupported option: -p\n", 1],
  ["cp missing b", "", "cp: /tmp/t/missing: No such file or directory\n", 1],
  ["cp a.txt nodir/x.txt", "", "cp: write: /tmp/t/nodir/x.txt: Parent directory does not exist\n", 1],
  // A trailing slash promises a directory; it must not turn into a file of that name.
  ["cp a.txt newdir/; ls", "a.txt\nu.txt\nnolf.txt\ndir\ncsv.txt\n", "cp: newdir/: Not a directory\n", 0],
  ["cp a.txt nolf.txt/", "", "cp: nolf.txt/: Not a directory\n", 1],
  ["cp a.txt dir/; cat dir/a.txt", "one\ntwo\nthree\n", "", 0],
  ["cp dir d2", "", "cp: directory copying requires cp -r\n", 1],
  ["cp -r dir d2; cat d2/inner.txt d2/sub/deep.txt", "i\nd", "", 0],
  ["mkdir d3; cp -R dir d3; find d3 -type f", "/tmp/t/d3/dir/inner.txt\n/tmp/t/d3/dir/sub/deep.txt\n", "", 0],
  ["cp -r dir dir/sub", "", "cp: cannot copy a directory into itself\n", 1],
  ["cp -r dir a.txt", "", "cp: destination is not a directory\n", 1],
  ["cp -r dir d4; echo new > dir/inner.txt; cp -rn dir d4; cat d4/inner.txt", "i\n", "", 0],
  ["mv a.txt moved.txt; cat moved.txt; ls", "one\ntwo\nthree\nu.txt\nnolf.txt\ndir\ncsv.txt\nmoved.txt\n", "", 0],
  ["mv a.txt dir; ls dir", "inner.txt\nsub\na.txt\n", "", 0],
  ["mv -n a.txt nolf.txt; cat a.txt nolf.txt", "one\ntwo\nthree\nx\ny", "", 0],
  ["mv dir x", "", "mv: directory copying requires cp -r\n", 1],
  ["mv -r dir x", "", "mv: unsupported option: -r\n", 1],
  ["mv a.txt a.txt", "", "mv: source and destination are the same file\n", 1],
]);

describe("cp and mv over mounts", () => {
  it("copies a single image as bytes, and says so plainly where bytes cannot go", async () => {
    const f = makeFixture();
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0xff]);
    const provider = await mountMemory(f, "/home/user/workspace", { files: { "pic.png": png } });
    expect(await f.run("cp workspace/pic.png workspace/copy.PNG")).toEqual({ stdout: "", stderr: "", exitCode: 0 });
    expect([...(provider.store.get("copy.PNG") as { bytes: Uint8Array }).bytes]).toEqual([...png]);
    expect((await f.run("cp workspace/pic.png /tmp/pic.png")).stderr).toBe(
      "cp: Binary upload requires a cloud mount\n",
    );
    expect((await f.run("mv workspace/pic.png workspace/moved.png")).exitCode).toBe(0);
    expect([provider.store.has("pic.png"), provider.store.has("moved.png")]).toEqual([false, true]);
  });

  it("copies a tree with images in it as bytes", async () => {
    const f = makeFixture();
    const provider = await mountMemory(f, "/home/user/workspace", {
      files: { "site/index.html": "<p>", "site/img/logo.png": new Uint8Array([1, 2]) },
    });
    expect((await f.run("cp -r workspace/site workspace/copy")).exitCode).toBe(0);
    expect(provider.text("copy/index.html")).toBe("<p>");
    expect([...(provider.store.get("copy/img/logo.png") as { bytes: Uint8Array }).bytes]).toEqual([1, 2]);
  });

  it("refuses to move from a read-only mount and keeps both copies when the removal fails", async () => {
    const f = makeFixture();
    await mountMemory(f, "/chat_logs", { readOnly: true, files: { "log.txt": "L" } });
    const provider = await mountMemory(f, "/home/user/workspace", { files: { "a.txt": "A" } });
    expect((await f.run("mv /chat_logs/log.txt /tmp/log.txt")).stderr).toBe("mv: Read-only source\n");
    expect(f.fs.exists("/tmp/log.txt")).toBe(false);
    expect((await f.run("cp /chat_logs/log.txt /tmp/log.txt; cat /tmp/log.txt")).stdout).toBe("L");

    provider.failNext("remove", new Error("disk busy"));
    expect((await f.run("mv workspace/a.txt /tmp/a.txt")).stderr).toBe(
      "mv: Destination saved; both copies remain: disk busy\n",
    );
    expect([provider.text("a.txt"), f.text("/tmp/a.txt")]).toEqual(["A", "A"]);
  });

  it("keeps the source of a move when the session changes under it", async () => {
    const f = makeFixture();
    const provider = await mountMemory(f, "/home/user/workspace", { files: { "a.txt": "A" } });
    provider.resetDuring(f.fs.mounts, "readBytes");
    expect(await f.run("mv workspace/a.txt /tmp/a.txt")).toEqual({
      stdout: "",
      // The executor's own check after the command reports it.
      stderr: "Workspace session changed\n",
      exitCode: 1,
    });
    expect(provider.text("a.txt")).toBe("A");
    expect(f.fs.exists("/tmp/a.txt")).toBe(false);
  });
});

table("stat and du", [
  [
    "stat dir a.txt",
    "  File: /tmp/t/dir\n  Type: directory\n  Size: 0 bytes\n  File: /tmp/t/a.txt\n  Type: regular file\n  Size: 14 bytes\n",
    "",
    0,
  ],
  ["stat u.txt", "  File: /tmp/t/u.txt\n  Type: regular file\n  Size: 13 bytes\n", "", 0],
  ["stat a.txt missing", "", "stat: missing: No such file or directory\n", 1],
  ["stat", "", "stat: missing operand\n", 1],
  ["stat -c %s a.txt", "", "stat: unsupported option: -c\n", 1],
  ["du dir", "1\t/tmp/t/dir/sub\n1\t/tmp/t/dir\n", "", 0],
  ["du -b dir", "1\t/tmp/t/dir/sub\n3\t/tmp/t/dir\n", "", 0],
  ["du -ab dir", "1\t/tmp/t/dir/sub/deep.txt\n1\t/tmp/t/dir/sub\n2\t/tmp/t/dir/inner.txt\n3\t/tmp/t/dir\n", "", 0],
  ["du -s -k dir a.txt", "1\t/tmp/t/dir\n1\t/tmp/t/a.txt\n", "", 0],
  ["mkdir e; du e", "0\t/tmp/t/e\n", "", 0],
  ["du -a -s dir", "", "du: -a and -s cannot be combined\n", 1],
  ["du -b -k dir", "", "du: choose -b or -k\n", 1],
  ["du missing", "", "du: missing: No such file or directory\n", 1],
]);

describe("walkTree", () => {
  it("walks parents first, children in UTF-16 order, mount roots included", async () => {
    const f = makeFixture({ "/w/b.txt": "", "/w/a/z.txt": "", "/w/B": "" });
    await mountMemory(f, "/w/m", { files: { "k.txt": "k" } });
    const { view } = guardedView(f.fs);
    expect(walkTree(view, "/w").map((e) => e.path)).toEqual([
      "/w",
      "/w/B",
      "/w/a",
      "/w/a/z.txt",
      "/w/b.txt",
      "/w/m",
      "/w/m/k.txt",
    ]);
  });

  it("stops at 10,000 entries", () => {
    const files: Record<string, string> = {};
    for (let i = 0; i < MAX_WALK_ENTRIES - 1; i++) files[`/big/f${i}`] = "";
    const f = makeFixture(files);
    const { view } = guardedView(f.fs);
    expect(walkTree(view, "/big")).toHaveLength(MAX_WALK_ENTRIES);
    f.write({ "/big/one-more": "" });
    expect(() => walkTree(view, "/big")).toThrow(WALK_TOO_LARGE);
    // Ten thousand files take a few seconds to set up on a busy machine.
  }, 30_000);
});

table("basename and dirname", [
  ["basename /a/b/", "b\n", "", 0],
  ["basename a/b//", "b\n", "", 0],
  ["basename /", "/\n", "", 0],
  ["basename ///", "/\n", "", 0],
  ["basename ''", "\n", "", 0],
  ["basename /a/b.txt .txt", "b\n", "", 0],
  ["basename b.txt b.txt", "b.txt\n", "", 0],
  ["basename b.txt x", "b.txt\n", "", 0],
  ["basename", "", "basename: expected PATH [SUFFIX]\n", 1],
  ["basename a b c", "", "basename: expected PATH [SUFFIX]\n", 1],
  ["dirname x", ".\n", "", 0],
  ["dirname /x", "/\n", "", 0],
  ["dirname //x", "/\n", "", 0],
  ["dirname /", "/\n", "", 0],
  ["dirname a//b/ /a/b/c ''", "a\n/a/b\n.\n", "", 0],
  ["dirname", "", "dirname: missing path\n", 1],
]);

table("cut", [
  ["cut -f2 -d, csv.txt", "b\nnocomma\n2\n", "", 0],
  ["cut -s -f 2 -d , csv.txt", "b\n2\n", "", 0],
  ["cut -d, -f 3,1 csv.txt", "a,c\nnocomma\n1\n", "", 0],
  ["cut -d, -f 2- csv.txt", "b,c\nnocomma\n2\n", "", 0],
  ["cut -d, -f -2,1-1 csv.txt", "a,b\nnocomma\n1,2\n", "", 0],
  ["cut -c 3,1 a.txt", "oe\nto\ntr\n", "", 0],
  ["cut -c2- u.txt", "日本😀\n", "", 0],
  ["cut -c 4 u.txt", "😀\n", "", 0],
  ["printf 'a\\tb\\n' | cut -f 2", "b\n", "", 0],
  ["printf 'abc' | cut -c 1 -d '\t'", "a\n", "", 0],
  ["cut -c 1 nolf.txt - < a.txt", "x\ny\no\nt\nt\n", "", 0],
  ["cut a.txt", "", "cut: expected -c LIST or -f LIST\n", 1],
  ["cut -c1 -f1 a.txt", "", "cut: choose exactly one of -c or -f\n", 1],
  ["cut -f1 -d ab a.txt", "", "cut: -d requires one character\n", 1],
  ["cut -f1 -d", "", "cut: -d requires one character\n", 1],
  ["cut -c1 -d, a.txt", "", "cut: -d and -s require -f\n", 1],
  ["cut -c1 -s a.txt", "", "cut: -d and -s require -f\n", 1],
  ["cut -c '' a.txt", "", "cut: missing selection list\n", 1],
  ["cut -c", "", "cut: missing selection list\n", 1],
  ["cut -c 0 a.txt", "", "cut: invalid selection: 0\n", 1],
  ["cut -c 3-1 a.txt", "", "cut: invalid selection: 3-1\n", 1],
  ["cut -c 1,,2 a.txt", "", "cut: invalid selection: \n", 1],
  ["cut -c 99999999999999999 a.txt", "", "cut: invalid selection: 99999999999999999\n", 1],
  ["cut -b 1 a.txt", "", "cut: unsupported option: -b\n", 1],
  ["cut -c 1 missing", "", "cut: cat: missing: No such file\n", 1],
]);

table("tr", [
  ["tr a-z A-Z < a.txt", "ONE\nTWO\nTHREE\n", "", 0],
  ["echo a1b22c | tr -d '[:digit:]'", "abc\n", "", 0],
  ["echo 'a   b  c' | tr -s ' '", "a b c\n", "", 0],
  ["echo 'aabbcc' | tr -s a-b", "abcc\n", "", 0],
  ["echo 'hello' | tr el ip", "hippo\n", "", 0],
  ["echo 'abcd' | tr abcd xy", "xyyy\n", "", 0],
  ["echo 'aa--bb' | tr -s 'a-' 'xy'", "xybb\n", "", 0],
  ["echo 'a1a1' | tr -ds 1 a", "a\n", "", 0],
  ["echo 'x y' | tr ' ' '\\n'", "x\ny\n", "", 0],
  ["echo ABC | tr '\\101-\\102' '[:lower:]'", "abC\n", "", 0],
  ["echo 'a b\tc' | tr '[:blank:]' _", "a_b_c\n", "", 0],
  ["echo 'a\\b' | tr '\\\\' /", "a/b\n", "", 0],
  ["echo é😀 | tr 😀 x", "éx\n", "", 0],
  ["echo 'a😀😀a' | tr -s a b", "b😀😀b\n", "", 0],
  ["echo '\ud800a' | tr a b", "\ud800b\n", "", 0],
  ["echo abc | tr a-c '[:upper:]'", "ABC\n", "", 0],
  ["tr a-z", "", "tr: usage: tr [-s] SET1 [SET2] or tr -d SET1 or tr -ds SET1 SET2\n", 1],
  ["tr -d a b", "", "tr: usage: tr [-s] SET1 [SET2] or tr -d SET1 or tr -ds SET1 SET2\n", 1],
  ["tr -ds a", "", "tr: usage: tr [-s] SET1 [SET2] or tr -d SET1 or tr -ds SET1 SET2\n", 1],
  ["tr -c a b", "", "tr: unsupported option: -c\n", 1],
  ["tr '[:punct:]' x", "", "tr: unsupported character class: punct\n", 1],
  ["tr '[' x", "", "tr: unsupported character-set syntax\n", 1],
  ["tr 'a]' x", "", "tr: unsupported character-set syntax\n", 1],
  ["tr '\\q' x", "", "tr: unsupported character-set escape\n", 1],
  ["tr 'a\\' x", "", "tr: unsupported character-set escape\n", 1],
  ["tr z-a x", "", "tr: invalid or oversized character range\n", 1],
  ["tr '' x", "", "tr: empty character set\n", 1],
]);

describe("tr ranges", () => {
  it("accepts 4,096 code points above the start and refuses one more", async () => {
    const f = fixture();
    const from = 0x4e00;
    const ok = String.fromCodePoint(from) + "-" + String.fromCodePoint(from + 4096);
    const over = String.fromCodePoint(from) + "-" + String.fromCodePoint(from + 4097);
    expect((await f.run(`echo 一 | tr '${ok}' x`)).stdout).toBe("x\n");
    expect((await f.run(`tr '${over}' x`)).stderr).toBe("tr: invalid or oversized character range\n");
  });
});

table("diff", [
  ["diff a.txt a.txt", "", "", 0],
  ["printf 'one\\nTWO\\nthree\\n' > b; diff a.txt b", "2c2\n< two\n---\n> TWO\n", "", 1],
  ["printf 'one\\nthree\\n' > b; diff a.txt b", "2d1\n< two\n", "", 1],
  ["printf 'one\\nthree\\n' > b; diff b a.txt", "1a2\n> two\n", "", 1],
  ["printf 'zero\\none\\n' > b; diff b a.txt", "1,2c1,3\n< zero\n< one\n---\n> one\n> two\n> three\n", "", 1],
  ["diff nolf.txt a.txt", "1,2c1,3\n< x\n< y\n\\ No newline at end of file\n---\n> one\n> two\n> three\n", "", 1],
  ["printf 'x\\ny\\n' > b; diff nolf.txt b", "2c2\n< y\n\\ No newline at end of file\n---\n> y\n", "", 1],
  ["printf '' > e; diff e a.txt", "0a1,3\n> one\n> two\n> three\n", "", 1],
  ["echo one | diff - a.txt", "1a2,3\n> two\n> three\n", "", 1],
  [
    "printf '1\\n2\\n3\\n4\\n5\\n6\\n7\\n8\\n9\\n10\\n' > p; printf '1\\n2\\n3\\n4\\nV\\n6\\n7\\n8\\n9\\n10\\n' > q; diff -u p q",
    "--- p\n+++ q\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+V\n 6\n 7\n 8\n",
    "",
    1,
  ],
  ["printf '' > e; diff -u e a.txt", "--- e\n+++ a.txt\n@@ -0,0 +1,3 @@\n+one\n+two\n+three\n", "", 1],
  ["printf 'one\\n' > b; diff -u a.txt b", "--- a.txt\n+++ b\n@@ -1,3 +1,1 @@\n one\n-two\n-three\n", "", 1],
  ["diff a.txt missing", "", "diff: cat: missing: No such file\n", 2],
  ["diff a.txt", "", "diff: expected two files (use - for stdin)\n", 2],
  ["diff -q a.txt b", "", "diff: unsupported option: -q\n", 2],
]);

describe("diff size limit", () => {
  it("compares first, then refuses different inputs over 1 MB", async () => {
    const big = "x".repeat(1_000_001);
    const f = makeFixture({
      "/tmp/b1": big,
      "/tmp/b2": big,
      "/tmp/b3": big.slice(1) + "y",
      "/tmp/ok": "x".repeat(1_000_000),
    });
    expect((await f.run("diff /tmp/b1 /tmp/b2")).exitCode).toBe(0);
    expect(await f.run("diff /tmp/b1 /tmp/b3")).toEqual({
      stdout: "",
      stderr: "diff: diff limit: 1 MB per file\n",
      exitCode: 2,
    });
    expect((await f.run("echo x | diff /tmp/ok -")).exitCode).toBe(1);
  });
});
