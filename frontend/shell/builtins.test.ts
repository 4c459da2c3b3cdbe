import { describe, expect, it } from "vitest";
import { FULL_HELP, SHELL_HELP } from "./registry";
import { makeFixture, mountMemory } from "./testing/fixture";

const FILES = {
  "/tmp/t/a.txt": "one\ntwo\nthree\n",
  "/tmp/t/u.txt": "é日本😀\n",
  "/tmp/t/nolf.txt": "x\ny",
  "/tmp/t/dir/inner.txt": "i\n",
  "/tmp/t/.hidden": "h",
};

/** Each case runs in a fresh tree with /tmp/t as the current directory. */
type Case = [line: string, stdout: string, stderr: string, exitCode: number];

async function runCase(line: string) {
  const f = makeFixture(FILES);
  f.fs.cd("/tmp/t");
  return { f, answer: await f.run(line) };
}

function table(title: string, cases: Case[]) {
  describe(title, () => {
    it.each(cases)("%j", async (line, stdout, stderr, exitCode) => {
      const { answer } = await runCase(line);
      expect(answer).toEqual({ stdout, stderr, exitCode });
    });
  });
}

describe("SHELL_HELP", () => {
  it("is the 24 capability lines with their exact characters", () => {
    const lines = SHELL_HELP.split("\n");
    expect(lines).toHaveLength(24);
    expect(lines[0]).toBe(
      "Commands: pwd ls cd mkdir rmdir touch rm cat echo printf tee grep find head tail wc sed sha256sum sort uniq true false clear whoami date uname help busybox sleep cp mv stat du basename dirname cut tr diff check format beautify edit base64 cmp realpath",
    );
    expect(SHELL_HELP.endsWith("\n")).toBe(false);
    expect(lines[6]).toBe("Options: echo -n; printf %s %d %% and \\n/\\t; tee -a;");
    expect(lines[11]).toContain(" \\& is literal &, \\1 is a capture.");
    expect(lines[12]).toContain("(0\u201360, decimal allowed)");
  });

  it("lists 45 applets from pwd to realpath, without curl", async () => {
    const names = (await runCase("busybox --list")).answer.stdout.split("\n");
    expect(names.pop()).toBe("");
    expect(names).toHaveLength(45);
    expect([names[0], names[44]]).toEqual(["pwd", "realpath"]);
    expect(names).not.toContain("curl");
  });
});

table("names and help", [
  ["help", FULL_HELP, "", 0],
  ["busybox", FULL_HELP, "", 0],
  ["help curl", "", "No help for curl\n", 1],
  ["help zzz", "", "No help for zzz\n", 1],
  [
    "help diff",
    SHELL_HELP.split("\n")
      .filter((l) => l.includes("diff"))
      .join("\n") + "\n",
    "",
    0,
  ],
  ["busybox echo via applet", "via applet\n", "", 0],
  ["busybox basename /a/b", "b\n", "", 0],
  ["busybox nope", "", "nope: command not found. Use help for available commands.\n", 127],
  ["check", "", "check: supply filenames so the parser can identify HTML/JS/JSON/CSS\n", 1],
]);

table("small commands", [
  ["true x", "", "", 0],
  ["false x", "", "", 1],
  ["pwd", "/tmp/t\n", "", 0],
  ["cd; pwd", "/home/user\n", "", 0],
  ["cd dir; pwd", "/tmp/t/dir\n", "", 0],
  ["cd a.txt", "", "cd: a.txt: Not a directory\n", 1],
  ["whoami", "user\n", "", 0],
  ["uname", "OstrilonVFS\n", "", 0],
  ["uname -s -a", "OstrilonVFS Browser JavaScript\n", "", 0],
  ["clear", "\x1b[2J\x1b[H", "", 0],
  ["echo -e x", "-e x\n", "", 0],
  ["echo -n", "", "", 0],
  ["echo -n a  b", "a b", "", 0],
  ["echo a -n", "a -n\n", "", 0],
  ["echo", "\n", "", 0],
]);

table("printf", [
  ["printf '%s %s\\n' a b c", "a b\nc \n", "", 0],
  ["printf '%d|' 007 +5 -0 ''", "7|5|0|0|", "", 0],
  ["printf '%d'", "0", "", 0],
  ["printf '%%s' a b c", "%s", "", 0],
  ["printf 'plain' a b", "plain", "", 0],
  ["printf 'a\\tb\\\\c\\rd\\ e\\qf'", "a\tb\\c\rd e\\qf", "", 0],
  ["printf", "", "missing format\n", 1],
  ["printf '%x' 1", "", "unsupported format (use %s, %d, %%)\n", 1],
  ["printf 'tail %'", "", "unsupported format (use %s, %d, %%)\n", 1],
  ["printf '%d' 1.5", "", "expected integer\n", 1],
]);

table("cat, ls, tee and the file commands", [
  ["cat a.txt nolf.txt", "one\ntwo\nthree\nx\ny", "", 0],
  ["echo in | cat a.txt - nolf.txt", "one\ntwo\nthree\nin\nx\ny", "", 0],
  ["cat -n a.txt", "", "unsupported option: -n\n", 1],
  ["cat -- -n", "", "cat: -n: No such file\n", 1],
  ["ls", "a.txt\nu.txt\nnolf.txt\ndir\n", "", 0],
  ["ls -l", "a.txt\nu.txt\nnolf.txt\ndir\n", "", 0],
  ["ls -la dir a.txt", "inner.txt\na.txt\n", "", 0],
  ["ls -a", "a.txt\nu.txt\nnolf.txt\ndir\n.hidden\n", "", 0],
  ["ls -R", "", "unsupported option: -R\n", 1],
  ["ls missing", "", "ls: missing: No such file or directory\n", 1],
  ["echo hi | tee o1 o2; cat o1 o2", "hi\nhi\nhi\n", "", 0],
  ["echo more | tee -a a.txt new.txt; cat a.txt new.txt", "more\none\ntwo\nthree\nmore\nmore\n", "", 0],
  ["touch a.txt n1; cat a.txt n1", "one\ntwo\nthree\n", "", 0],
  ["touch", "", "missing operand\n", 1],
  ["mkdir m1 m2; ls", "a.txt\nu.txt\nnolf.txt\ndir\nm1\nm2\n", "", 0],
  ["mkdir dir", "", "mkdir: dir: File exists\n", 1],
  ["mkdir a/b", "", "mkdir: a/b: Parent directory doesn't exist\n", 1],
  ["mkdir -p x/y/z dir; ls x/y", "z\n", "", 0],
  ["mkdir -p a.txt/b", "", "/tmp/t/a.txt: Not a directory\n", 1],
  ["mkdir", "", "missing operand\n", 1],
  ["rm -f missing; echo ok", "ok\n", "", 0],
  ["rm missing", "", "rm: missing: No such file or directory\n", 1],
  ["rm dir", "", "rm: dir: Directory not empty (use rm -r for recursive)\n", 1],
  ["rm -rf dir a.txt; ls", "u.txt\nnolf.txt\n", "", 0],
  ["rm a.txt missing nolf.txt; ls", "u.txt\nnolf.txt\ndir\n", "rm: missing: No such file or directory\n", 0],
  ["rm -i a.txt; cat a.txt", "one\ntwo\nthree\n", "unsupported option: -i\n", 0],
  ["rm", "", "missing operand\n", 1],
  ["rmdir a.txt", "", "not a directory\n", 1],
  ["rmdir missing", "", "not a directory\n", 1],
  ["rmdir dir", "", "rm: dir: Directory not empty (use rm -r for recursive)\n", 1],
  ["mkdir e; rmdir e; ls", "a.txt\nu.txt\nnolf.txt\ndir\n", "", 0],
  ["rmdir", "", "missing operand\n", 1],
]);

// "." and ".." name the folder itself or the one above it: rm never removes them, however
// the path ends, nor the empty operand (which would resolve to the current folder).
const ALL = "a.txt\nu.txt\nnolf.txt\ndir\n";
const skipping = (operand: string) => `rm: refusing to remove '.' or '..' directory: skipping '${operand}'\n`;
table("rm refuses . and .. and the empty operand", [
  ["rm -r ..", "", skipping(".."), 1],
  ["rm -rf .; ls", ALL, skipping("."), 0],
  ["cd dir && rm -rf ..; ls /tmp/t", ALL, skipping(".."), 0],
  ["rm -rf ./ dir/.. /tmp/t/dir/../; ls", ALL, skipping("./") + skipping("dir/..") + skipping("/tmp/t/dir/../"), 0],
  ["rm -rf a.txt dir/.. nolf.txt; ls", "u.txt\ndir\n", skipping("dir/.."), 0],
  ["rm -rf ''; ls", ALL, "rm: cannot remove '': No such file or directory\n", 0],
  ["rm -rf ..a dir/.b; ls", ALL, "", 0],
]);

table("head and tail", [
  ["head -n 1 a.txt", "one\n", "", 0],
  ["head -n1 -n 2 a.txt", "one\ntwo\n", "", 0],
  ["head -n +2 a.txt", "one\ntwo\n", "", 0],
  ["head -c 5 a.txt", "one\nt", "", 0],
  ["head -c 1 u.txt", "\ufffd", "", 0],
  ["head -n 0 a.txt", "", "", 0],
  ["cat a.txt a.txt | head -n 4", "one\ntwo\nthree\none\n", "", 0],
  ["tail -n +1 a.txt", "one\ntwo\nthree\n", "", 0],
  ["tail -n +0 a.txt", "one\ntwo\nthree\n", "", 0],
  ["tail -n +3 a.txt", "three\n", "", 0],
  ["tail -n 0 a.txt", "", "", 0],
  ["tail -n 2 a.txt", "two\nthree\n", "", 0],
  ["tail -n 1 nolf.txt", "y", "", 0],
  ["tail -n 5 nolf.txt", "x\ny", "", 0],
  ["tail a.txt", "one\ntwo\nthree\n", "", 0],
  ["tail -c 3 a.txt", "ee\n", "", 0],
  ["tail -c +13 a.txt", "e\n", "", 0],
  ["tail -c 0 a.txt", "", "", 0],
  ["tail -c 1 u.txt", "\n", "", 0],
  ["tail -c 2 u.txt", "\ufffd\n", "", 0],
  ["head -2 a.txt", "", "unsupported option: -2\n", 1],
  ["head -n x a.txt", "", "expected a nonnegative count or +N\n", 1],
  ["head -n -1 a.txt", "", "expected a nonnegative count or +N\n", 1],
  ["head -n", "", "expected a nonnegative count or +N\n", 1],
  ["tail -n 9007199254740992 a.txt", "", "invalid count\n", 1],
  ["head -n 9007199254740991 nolf.txt", "x\ny", "", 0],
  ["head -- -n", "", "cat: -n: No such file\n", 1],
]);

table("wc", [
  ["wc < a.txt", "3 3 14\n", "", 0],
  ["wc a.txt", "3 3 14 a.txt\n", "", 0],
  ["wc -l a.txt nolf.txt", "3 a.txt\n1 nolf.txt\n4 total\n", "", 0],
  ["wc -m -l u.txt", "1 5 u.txt\n", "", 0],
  ["printf '😀' | wc -c -m", "4 1\n", "", 0],
  ["echo in | wc -w - a.txt", "1 -\n3 a.txt\n4 total\n", "", 0],
  ["printf '' | wc", "0 0 0\n", "", 0],
  ["printf ' a\\t b\\n\\nc ' | wc -w", "3\n", "", 0],
  ["wc -L a.txt", "", "unsupported option: -L\n", 1],
]);

table("find, sort, uniq, realpath", [
  ["find /tmp/t -name '*.txt'", "/tmp/t/a.txt\n/tmp/t/u.txt\n/tmp/t/nolf.txt\n/tmp/t/dir/inner.txt\n", "", 0],
  ["find -type d", "/tmp/t\n/tmp/t/dir\n", "", 0],
  ["find dir -type f -name 'i?ner.*'", "/tmp/t/dir/inner.txt\n", "", 0],
  ["find /tmp/t -name 'nomatch'", "", "", 0],
  ["find missing", "", "usage: find [path] [-name glob] [-type f|d]\n", 1],
  ["find . -type x", "", "usage: find [path] [-name glob] [-type f|d]\n", 1],
  ["find . -name", "", "usage: find [path] [-name glob] [-type f|d]\n", 1],
  ["printf 'b\\na\\nB\\nb\\n' | sort", "B\na\nb\nb\n", "", 0],
  ["printf 'b\\na\\nB\\nb\\n' | sort -r -u", "b\na\nB\n", "", 0],
  ["printf 'é\\nz\\n～\\n😀\\n' | sort", "z\né\n😀\n～\n", "", 0],
  ["printf 'a\\na\\nb\\na\\n' | uniq", "a\nb\na\n", "", 0],
  ["printf 'a\\na\\nb\\na\\n' | uniq -c", "2 a\n1 b\n1 a\n", "", 0],
  ["sort -n a.txt", "", "unsupported option: -n\n", 1],
  ["realpath a.txt ../t/./dir/", "/tmp/t/a.txt\n/tmp/t/dir\n", "", 0],
  ["realpath missing", "", "missing: No such file\n", 1],
  ["realpath -m missing/../x", "/tmp/t/x\n", "", 0],
  ["realpath", "", "missing path\n", 1],
]);

table("cmp, base64, sha256sum", [
  ["cmp a.txt a.txt", "", "", 0],
  ["cmp a.txt nolf.txt", "a.txt nolf.txt differ: byte 1\n", "", 1],
  ["cmp -s a.txt nolf.txt", "", "", 1],
  ["printf 'one\\ntwo' | cmp - a.txt", "- a.txt differ: byte 8\n", "", 1],
  ["cmp a.txt", "", "usage: cmp [-s] FILE1 FILE2\n", 1],
  ["cmp a.txt missing", "", "cat: missing: No such file\n", 1],
  ["base64 a.txt", "b25lCnR3bwp0aHJlZQo=\n", "", 0],
  ["base64 -w 4 a.txt", "b25l\nCnR3\nbwp0\naHJl\nZQo=\n", "", 0],
  ["base64 -w0 a.txt", "b25lCnR3bwp0aHJlZQo=", "", 0],
  ["base64 --wrap=0 u.txt | base64 -d", "é日本😀\n", "", 0],
  ["printf '' | base64", "", "", 0],
  ["echo 'b25l Cn R3' | base64 --decode", "one\ntw", "", 0],
  ["base64 -w x", "", "invalid base64 wrap width\n", 1],
  ["base64 -w 1000001", "", "invalid base64 wrap width\n", 1],
  ["base64 -w", "", "invalid base64 wrap width\n", 1],
  ["base64 a.txt u.txt", "", "usage: base64 [-d] [-w N] [FILE]\n", 1],
  ["base64 -i a.txt", "", "unsupported option: -i\n", 1],
  ["echo '/w==' | base64 -d", "", "The encoded data was not valid for encoding utf-8\n", 1],
  ["printf '' | sha256sum", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  -\n", "", 0],
  [
    "sha256sum a.txt nolf.txt",
    "b6285c57e8797db5d4c51c80d6f11938afda9b11c6a003549709189e9b4b92a2  a.txt\n9ab9de25768ac172235e119b76362ecddad33878fe9a7792cdddbe47236f9a87  nolf.txt\n",
    "",
    0,
  ],
]);

describe("sleep", () => {
  it.each([
    ["sleep 60.5", "sleep: maximum duration is 60 seconds\n"],
    ["sleep 61", "sleep: maximum duration is 60 seconds\n"],
    ["sleep 1e1", "sleep: expected seconds (0–60)\n"],
    ["sleep 5.", "sleep: expected seconds (0–60)\n"],
    ["sleep -1", "sleep: expected seconds (0–60)\n"],
    ["sleep 1 2", "sleep: expected seconds (0–60)\n"],
    ["sleep", "sleep: expected seconds (0–60)\n"],
  ])("%j is refused", async (line, stderr) => {
    expect((await runCase(line)).answer).toEqual({ stdout: "", stderr, exitCode: 1 });
  });

  it("waits for short and fractional times and accepts 60", async () => {
    expect((await runCase("sleep .01; sleep 0.01; echo done")).answer.stdout).toBe("done\n");
    const f = makeFixture();
    // Accepted, then cut short by the budget: proof it was not refused.
    expect((await f.run("sleep 60", { timeout: 0.02 })).exitCode).toBe(124);
  });
});

describe("date", () => {
  it("prints the engine's default date text", async () => {
    const { stdout } = (await runCase("date +%Y")).answer;
    expect(stdout).toMatch(/^[A-Z][a-z]{2} [A-Z][a-z]{2} \d{2} \d{4} \d{2}:\d{2}:\d{2} GMT[+-]\d{4}/);
  });
});

describe("commands over a mount", () => {
  it("reads mounted files, compares bytes and keeps options checked before any file", async () => {
    const f = makeFixture();
    const provider = await mountMemory(f, "/home/user/workspace", {
      files: { "a.txt": "one\n", "pic.png": new Uint8Array([1, 2, 3]) },
    });
    expect((await f.run("cat workspace/a.txt")).stdout).toBe("one\n");
    expect((await f.run("cat workspace/pic.png")).stderr).toBe("Binary file; use byte download\n");
    expect((await f.run("cmp workspace/pic.png workspace/a.txt")).stdout).toBe(
      "workspace/pic.png workspace/a.txt differ: byte 1\n",
    );
    const before = provider.calls.length;
    expect((await f.run("rm -x workspace/a.txt")).stderr).toBe("unsupported option: -x\n");
    expect(provider.calls.length).toBe(before);
    expect((await f.run("ls workspace")).stdout).toBe("a.txt\npic.png\n");
  });
});

describe("unknown options", () => {
  const plain = [
    "cat",
    "ls",
    "rmdir",
    "touch",
    "mkdir",
    "rm",
    "tee",
    "head",
    "tail",
    "wc",
    "sort",
    "uniq",
    "realpath",
    "cmp",
    "base64",
    "sha256sum",
  ];
  const extended = ["cp", "mv", "stat", "du", "basename", "dirname", "cut", "tr", "diff"];
  it.each([...plain, ...extended])("%s refuses -Z before touching a file", async (name) => {
    const f = makeFixture();
    const provider = await mountMemory(f, "/home/user/workspace", { files: { "a.txt": "A", "b.txt": "B" } });
    const before = provider.calls.length;
    const answer = await f.run(`${name} workspace/a.txt -Z workspace/b.txt`);
    const message = "unsupported option: -Z";
    expect(answer).toEqual({
      stdout: "",
      stderr: (extended.includes(name) ? `${name}: ${message}` : message) + "\n",
      exitCode: name === "diff" ? 2 : 1,
    });
    expect(provider.calls.length).toBe(before);
    expect([provider.text("a.txt"), provider.text("b.txt")]).toEqual(["A", "B"]);
  });
});
