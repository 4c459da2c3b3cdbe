import { describe, expect, it } from "vitest";
import { GREP_ERRORS } from "../commands/grep";
import { BYTES_IN_FLIGHT, READS_IN_FLIGHT } from "./targets";
import { makeFixture, mountMemory } from "../testing/fixture";

const FILES = {
  "/tmp/g/a.txt": "apple\nBanana\ncherry\napple pie\n",
  "/tmp/g/b.txt": "banana split\nfig\n",
  "/tmp/g/sub/c.txt": "APPLE\n",
  "/tmp/g/sub/Z.txt": "apple z\n",
  "/tmp/g/nolf.txt": "last apple",
  "/tmp/g/tricky.txt": "a+b\naab\n-v\n(x)\n",
};

type Case = [line: string, stdout: string, stderr: string, exitCode: number];

function table(title: string, cases: Case[]) {
  describe(title, () => {
    it.each(cases)("%j", async (line, stdout, stderr, exitCode) => {
      const f = makeFixture(FILES);
      f.fs.cd("/tmp/g");
      expect(await f.run(line)).toEqual({ stdout, stderr, exitCode });
    });
  });
}

table("grep selection and output", [
  ["grep apple a.txt", "apple\napple pie\n", "", 0],
  ["grep -n apple a.txt", "1:apple\n4:apple pie\n", "", 0],
  ["grep -v apple a.txt", "Banana\ncherry\n", "", 0],
  ["grep -i banana a.txt b.txt", "a.txt:Banana\nb.txt:banana split\n", "", 0],
  ["grep -c apple a.txt", "2\n", "", 0],
  ["grep -c apple a.txt b.txt", "a.txt:2\nb.txt:0\n", "", 0],
  ["grep -cv apple a.txt", "2\n", "", 0],
  ["grep -l an a.txt b.txt sub/c.txt", "a.txt\nb.txt\n", "", 0],
  ["grep -q cherry a.txt", "", "", 0],
  ["grep -q durian a.txt", "", "", 1],
  ["grep durian a.txt", "", "", 1],
  ["grep apple nolf.txt", "last apple\n", "", 0],
  ["grep -e fig -e cherry a.txt b.txt", "a.txt:cherry\nb.txt:fig\n", "", 0],
  ["grep -efig b.txt", "fig\n", "", 0],
  ["grep -ne fig b.txt", "2:fig\n", "", 0],
  ["grep -- -v tricky.txt", "-v\n", "", 0],
  ["grep 'a+' tricky.txt", "a+b\n", "", 0],
  ["grep -E '^a+b$' tricky.txt", "aab\n", "", 0],
  ["grep -F '(x)' tricky.txt", "(x)\n", "", 0],
  ["grep -F 'a+' tricky.txt", "a+b\n", "", 0],
  ["grep -Fi 'APPLE P' a.txt", "apple pie\n", "", 0],
  ["grep -F -e fig -e split b.txt", "banana split\nfig\n", "", 0],
  ["grep '[[:upper:]]' a.txt", "Banana\n", "", 0],
  ["grep -c '' a.txt", "4\n", "", 0],
  ["echo hello | grep -l ell", "(standard input)\n", "", 0],
  ["echo hello | grep ell - a.txt", "-:hello\n", "", 0],
  ["printf 'x\\ny\\n' | grep -n y", "2:y\n", "", 0],
  ["grep -c x < a.txt", "0\n", "", 1],
]);

table("grep refusals, all before any file is read", [
  ["grep", "", GREP_ERRORS.missingPattern + "\n", 1],
  ["grep -n", "", GREP_ERRORS.missingPattern + "\n", 1],
  ["grep -e", "", GREP_ERRORS.needsPattern + "\n", 1],
  ["grep -ie", "", GREP_ERRORS.needsPattern + "\n", 1],
  ["grep -w x a.txt", "", "unsupported option: -w\n", 1],
  ["grep -nx x a.txt", "", "unsupported option: -nx\n", 1],
  ["grep --color x a.txt", "", "unsupported option: --color\n", 1],
  ["grep -EF x a.txt", "", GREP_ERRORS.chooseOne + "\n", 1],
  ["grep 'a\\' missing.txt", "", "trailing regex escape\n", 1],
  ["grep '[a' missing.txt", "", "unterminated regex character class\n", 1],
  ["grep x missing.txt", "", "cat: missing.txt: No such file\n", 1],
  ["grep -r x missing", "", "grep: missing: No such file or directory\n", 1],
  ["grep -r x a.txt missing", "", "grep: missing: No such file or directory\n", 1],
]);

describe("grep over directory trees", () => {
  it("searches every file under the current directory in sorted order with absolute paths", async () => {
    const f = makeFixture(FILES);
    f.fs.cd("/tmp/g");
    expect(await f.run("grep -ri apple")).toEqual({
      stdout:
        "/tmp/g/a.txt:apple\n/tmp/g/a.txt:apple pie\n/tmp/g/nolf.txt:last apple\n" +
        "/tmp/g/sub/Z.txt:apple z\n/tmp/g/sub/c.txt:APPLE\n",
      stderr: "",
      exitCode: 0,
    });
    // A file operand stays as written; -R is the same as -r.
    expect((await f.run("grep -Rc apple a.txt sub")).stdout).toBe("a.txt:2\n/tmp/g/sub/Z.txt:1\n/tmp/g/sub/c.txt:0\n");
    expect((await f.run("grep -rl APPLE .")).stdout).toBe("/tmp/g/sub/c.txt\n");
  });

  it("skips images in a tree and reports an undecodable operand, going on with the rest", async () => {
    const f = makeFixture();
    await mountMemory(f, "/home/user/workspace", {
      files: {
        "notes.txt": "TODO: one\n",
        "pic.png": new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x54, 0x4f, 0x44, 0x4f]),
        "raw.txt": new Uint8Array([0x54, 0x4f, 0x44, 0x4f, 0xff, 0xfe]),
        "z/more.txt": "TODO: two\n",
      },
    });
    f.fs.cd("/home/user/workspace");
    expect(await f.run("grep -rn TODO")).toEqual({
      stdout: "/home/user/workspace/notes.txt:1:TODO: one\n/home/user/workspace/z/more.txt:1:TODO: two\n",
      stderr: "grep: /home/user/workspace/raw.txt: binary or non-UTF-8 file skipped\n",
      exitCode: 0,
    });
    expect(await f.run("grep TODO pic.png raw.txt notes.txt")).toEqual({
      stdout: "notes.txt:TODO: one\n",
      stderr: "grep: pic.png: binary or non-UTF-8 file skipped\ngrep: raw.txt: binary or non-UTF-8 file skipped\n",
      exitCode: 0,
    });
    expect((await f.run("grep TODO pic.png")).exitCode).toBe(1);
  });

  it("keeps the order of the targets when later reads answer first", async () => {
    const f = makeFixture();
    const files: Record<string, string> = {};
    for (let k = 0; k < 20; k++) files[`f${String(k).padStart(2, "0")}.txt`] = `hit ${k}\n`;
    const provider = await mountMemory(f, "/home/user/workspace", { files });
    let inFlight = 0;
    let most = 0;
    provider.onCall = async (call) => {
      if (call.op !== "readBytes") return;
      inFlight++;
      most = Math.max(most, inFlight);
      // Earlier files are slower, so the reads finish in reverse order.
      await new Promise((resolve) => setTimeout(resolve, 20 - Number(call.path.slice(1, 3))));
      inFlight--;
    };
    const answer = await f.run("grep -r hit /home/user/workspace");
    expect(answer.stdout).toBe(
      Array.from({ length: 20 }, (_, k) => `/home/user/workspace/f${String(k).padStart(2, "0")}.txt:hit ${k}\n`).join(
        "",
      ),
    );
    expect(most).toBeGreaterThan(1);
    expect(most).toBeLessThanOrEqual(READS_IN_FLIGHT);
  });

  it("keeps the bytes of the reads in flight within their budget, a file larger than it read alone", async () => {
    const f = makeFixture();
    const big = Math.floor(BYTES_IN_FLIGHT / 3);
    const files: Record<string, string> = { "a0.txt": "x".repeat(BYTES_IN_FLIGHT + 1) + "\n" };
    for (let k = 1; k <= 6; k++) files[`a${k}.txt`] = "x".repeat(big) + "\n";
    const provider = await mountMemory(f, "/home/user/workspace", { files });
    let inFlight = 0;
    let most = 0;
    provider.onCall = async (call) => {
      if (call.op !== "readBytes") return;
      most = Math.max(most, ++inFlight);
      await new Promise((resolve) => setTimeout(resolve, 5));
      inFlight--;
    };
    expect((await f.run("grep -rc x /home/user/workspace")).exitCode).toBe(0);
    // The first file fills the budget by itself; after it, two thirds-of-the-budget files at a time.
    expect(most).toBe(2);
  });

  it("stops -q at the first hit without reading every file", async () => {
    const f = makeFixture();
    const files: Record<string, string> = { "a.txt": "needle\n" };
    for (let k = 0; k < 50; k++) files[`b${k}.txt`] = "hay\n";
    const provider = await mountMemory(f, "/home/user/workspace", { files });
    expect(await f.run("grep -rq needle /home/user/workspace")).toEqual({ stdout: "", stderr: "", exitCode: 0 });
    expect(provider.calledWith("readBytes").length).toBeLessThan(20);
  });

  describe("limits", () => {
    const tree = (dirs: Record<string, number>) => {
      const files: Record<string, string> = {};
      for (const [dir, count] of Object.entries(dirs)) {
        for (let k = 0; k < count; k++) files[`${dir}/f${k}`] = "x\n";
      }
      return files;
    };

    it.each([
      [{ "/t/one": 10_000 }, "", 0],
      [{ "/t/one": 10_001 }, GREP_ERRORS.tooManyEntries + "\n", 1],
      [{ "/t/one": 5_000, "/t/two": 5_001 }, GREP_ERRORS.tooManyFiles + "\n", 1],
    ])(
      "%#: a recursion over %j",
      async (dirs, stderr, exitCode) => {
        const f = makeFixture(tree(dirs));
        const answer = await f.run(`grep -rc x ${Object.keys(dirs).join(" ")}`);
        expect([answer.stderr, answer.exitCode]).toEqual([stderr, exitCode]);
        expect(answer.stdout.split("\n")).toHaveLength(exitCode === 0 ? 10_001 : 1);
      },
      60_000,
    );
  });
});
