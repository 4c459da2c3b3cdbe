import { contextFor } from "../command";
import { describe, expect, it } from "vitest";
import { SED_ERRORS, makeSed, nothingReplaced } from "../commands/sed";
import { OUTPUT_LIMIT_MESSAGE } from "../helpers";
import { makeFixture, mountMemory } from "../testing/fixture";
import { expandSedReplacement } from "./engine";
import { createMatchService, type MatchService } from "./matchClient";

const FILES = {
  "/tmp/s/a.txt": "one apple\ntwo Apples and apples\nthree\n",
  "/tmp/s/b.txt": "bee\nb=2 c=3\n",
  "/tmp/s/nolf.txt": "x\ny",
  "/tmp/s/empty.txt": "",
};

type Case = [line: string, stdout: string, stderr: string, exitCode: number];

function table(title: string, cases: Case[]) {
  describe(title, () => {
    it.each(cases)("%j", async (line, stdout, stderr, exitCode) => {
      const f = makeFixture(FILES);
      f.fs.cd("/tmp/s");
      expect(await f.run(line)).toEqual({ stdout, stderr, exitCode });
    });
  });
}

table("sed scripts", [
  ["sed -n 2p a.txt", "two Apples and apples\n", "", 0],
  ["sed '1p;1d' a.txt", "one apple\ntwo Apples and apples\nthree\n", "", 0],
  ["sed 2,3d a.txt", "one apple\n", "", 0],
  ["sed '$d' a.txt", "one apple\ntwo Apples and apples\n", "", 0],
  ["sed -n '2,$p' a.txt", "two Apples and apples\nthree\n", "", 0],
  ["sed -n 3,1p a.txt", "three\n", "", 0],
  ["sed -n 9p a.txt", "", "", 0],
  ["sed 's/p/P/' a.txt", "one aPple\ntwo APples and apples\nthree\n", "", 0],
  ["sed 's/apple/X/g' a.txt", "one X\ntwo Apples and Xs\nthree\n", "", 0],
  ["sed 's/apple/X/gi' a.txt", "one X\ntwo Xs and Xs\nthree\n", "", 0],
  ["sed 's|e|E|g;2d' a.txt", "onE applE\nthrEE\n", "", 0],
  ["sed 's,o,0,' a.txt", "0ne apple\ntw0 Apples and apples\nthree\n", "", 0],
  ["sed -n 's/apple/[&]/;2p' a.txt", "two Apples and [apple]s\n", "", 0],
  ["sed -e 's/one/1/' -e3d a.txt", "1 apple\ntwo Apples and apples\n", "", 0],
  ["sed -n -e 1p -e '$p' a.txt b.txt", "one apple\nthree\nbee\nb=2 c=3\n", "", 0],
  ["sed 's/\\([a-z]*\\)=\\([0-9]*\\)/\\2=\\1/g' b.txt", "bee\n2=b 3=c\n", "", 0],
  ["sed -E 's/([a-z]+)=([0-9]+)/\\2=\\1/g' b.txt", "bee\n2=b 3=c\n", "", 0],
  ["sed -r 's/e+/E/' b.txt", "bE\nb=2 c=3\n", "", 0],
  ["sed 's/(e)/X/' b.txt", "bee\nb=2 c=3\n", "", 0],
  ["sed 's/b\\/*/[\\/]/' b.txt", "[/]ee\n[/]=2 c=3\n", "", 0],
  ["sed 's|e\\|x|Q|' b.txt", "bee\nb=2 c=3\n", "", 0],
  ["sed 's/x/1/' nolf.txt", "1\ny", "", 0],
  ["sed '2d' nolf.txt", "x", "", 0],
  ["sed '1d' nolf.txt", "y", "", 0],
  ["sed 's/x/y/' empty.txt", "", "", 0],
  ["sed d a.txt", "", "supported sed scripts: s/old/new/[gi], N[,M]p, N[,M]d\n", 1],
  ["echo hi | sed 's/hi/yo/' - nolf.txt", "yo\nx\ny", "", 0],
  ["echo hi | sed s/i/o/", "ho\n", "", 0],
  ["sed -- 's/x/z/' nolf.txt", "z\ny", "", 0],
]);

table("sed replacements", [
  ["echo 'ab' | sed 's/a/$1$$\\&$&/'", "$1$$&$ab\n", "", 0],
  ["echo 'ab' | sed 's/a/\\&&\\\\/'", "&a\\b\n", "", 0],
  ["echo 'ab' | sed 's/\\(a\\)\\|\\(z\\)/<\\2\\1\\3>/'", "<a>b\n", "", 0],
  ["echo 'ab' | sed 's/b/\\t\\n\\q/'", "a\t\nq\n", "", 0],
  // An empty match right where the previous match ended is no match, as in every sed.
  ["echo baaac | sed 's/a*/x/g'", "xbxcx\n", "", 0],
  ["echo x | sed 's/x*/-/g'", "-\n", "", 0],
]);

describe("expandSedReplacement", () => {
  it.each([
    ["[&]", ["ab"], "[ab]"],
    ["\\2-\\1", ["ab", "a", "b"], "b-a"],
    ["\\1\\3", ["ab", undefined, "b"], ""],
    ["\\&\\\\", ["x"], "&\\"],
    ["\\n\\t\\r\\z", ["x"], "\n\t\rz"],
    ["$1$$$`\\&", ["x", "y"], "$1$$$`&"],
  ])("%j with %j gives %j", (replacement, match, expected) => {
    expect(expandSedReplacement(replacement, match)).toBe(expected);
  });
});

table("sed refusals, all before any file is read", [
  ["sed", "", SED_ERRORS.missingExpression + "\n", 1],
  ["sed ';  ;' a.txt", "", SED_ERRORS.missingExpression + "\n", 1],
  ["sed -e", "", SED_ERRORS.needsExpression + "\n", 1],
  ["sed -ne 2p a.txt", "", "unsupported option: -ne\n", 1],
  ["sed -i.bak s/a/b/ a.txt", "", "unsupported option: -i.bak\n", 1],
  ["sed --posix s/a/b/ a.txt", "", "unsupported option: --posix\n", 1],
  ["sed 'y/a/b/' a.txt", "", SED_ERRORS.supportedScripts + "\n", 1],
  ["sed '2 p' a.txt", "", SED_ERRORS.supportedScripts + "\n", 1],
  ["sed '/x/d' a.txt", "", SED_ERRORS.supportedScripts + "\n", 1],
  ["sed 'sxaxbx' a.txt", "", SED_ERRORS.invalidDelimiter + "\n", 1],
  ["sed 's1a1b1' a.txt", "", SED_ERRORS.invalidDelimiter + "\n", 1],
  ["sed 's_a_b_' a.txt", "", SED_ERRORS.invalidDelimiter + "\n", 1],
  ["sed 's a b ' a.txt", "", SED_ERRORS.invalidDelimiter + "\n", 1],
  ["sed 's\\a\\b\\' a.txt", "", SED_ERRORS.invalidDelimiter + "\n", 1],
  ["sed 's/a/b' a.txt", "", SED_ERRORS.unterminated + "\n", 1],
  ["sed 's/a' a.txt", "", SED_ERRORS.unterminated + "\n", 1],
  ["sed s a.txt", "", SED_ERRORS.unterminated + "\n", 1],
  ["sed 's/a/b\\' a.txt", "", SED_ERRORS.trailingEscape + "\n", 1],
  ["sed 's/a/b/p' a.txt", "", SED_ERRORS.supportedFlags + "\n", 1],
  ["sed 's/a/b/2' a.txt", "", SED_ERRORS.expectedSemicolon + "\n", 1],
  ["sed 's/a/b/g}' a.txt", "", SED_ERRORS.expectedSemicolon + "\n", 1],
  ["sed 's/[a/b/' a.txt", "", "unterminated regex character class\n", 1],
  ["sed -i s/a/b/", "", SED_ERRORS.inPlaceNeedsFiles + "\n", 1],
  ["sed -i s/a/b/ a.txt -", "", SED_ERRORS.inPlaceNeedsFiles + "\n", 1],
  ["sed s/a/b/ missing.txt", "", "cat: missing.txt: No such file\n", 1],
]);

it("a second empty -e script is refused too", async () => {
  const f = makeFixture(FILES);
  expect((await f.run("sed -e s/a/b/ -e '' /tmp/s/a.txt")).stderr).toBe(SED_ERRORS.missingExpression + "\n");
});

describe("sed in place", () => {
  it("writes only the files whose text changed and warns about those without a replacement", async () => {
    const f = makeFixture(FILES);
    const provider = await mountMemory(f, "/home/user/workspace", { files: { "w.txt": "apple\n", "k.txt": "kiwi\n" } });
    f.fs.cd("/tmp/s");
    const answer = await f.run("sed -i s/apple/pear/ a.txt /home/user/workspace/w.txt /home/user/workspace/k.txt");
    expect(answer).toEqual({
      stdout: "",
      stderr: nothingReplaced("/home/user/workspace/k.txt") + "\n",
      exitCode: 0,
    });
    expect(f.text("/tmp/s/a.txt")).toBe("one pear\ntwo Apples and pears\nthree\n");
    expect(provider.text("w.txt")).toBe("pear\n");
    expect(provider.calledWith("writeBytes").map((call) => call.path)).toEqual(["w.txt"]);
  });

  it("warns for a file without any match and leaves it as it was", async () => {
    const f = makeFixture(FILES);
    expect(await f.run("sed -i s/zzz/y/ /tmp/s/nolf.txt")).toEqual({
      stdout: "",
      stderr: "sed: no substitutions matched in /tmp/s/nolf.txt; no replacement was made.\n",
      exitCode: 0,
    });
    expect(f.text("/tmp/s/nolf.txt")).toBe("x\ny");
    // Without a substitution there is nothing to warn about.
    expect(await f.run("sed -i 1d /tmp/s/nolf.txt")).toEqual({ stdout: "", stderr: "", exitCode: 0 });
    expect(f.text("/tmp/s/nolf.txt")).toBe("y");
  });

  it("writes nothing when any file cannot be read", async () => {
    const f = makeFixture(FILES);
    const answer = await f.run("sed -i s/o/0/ /tmp/s/a.txt /tmp/s/missing.txt");
    expect(answer.exitCode).toBe(1);
    expect(f.text("/tmp/s/a.txt")).toBe(FILES["/tmp/s/a.txt"]);
  });

  it("stops at a failing write", async () => {
    const f = makeFixture();
    const provider = await mountMemory(f, "/home/user/workspace", { files: { "1.txt": "a\n", "2.txt": "a\n" } });
    provider.failNext("writeBytes", new Error("disk full"));
    const answer = await f.run("sed -i s/a/b/ /home/user/workspace/1.txt /home/user/workspace/2.txt");
    expect(answer).toEqual({ stdout: "", stderr: "disk full\n", exitCode: 1 });
    expect([provider.text("1.txt"), provider.text("2.txt")]).toEqual(["a\n", "a\n"]);
    expect(provider.calledWith("writeBytes")).toHaveLength(1);
  });

  it("refuses to overwrite a file that changed while matching ran", async () => {
    const f = makeFixture(FILES);
    const engine = createMatchService({
      makeWorker: () => null,
      clock: { now: () => 0, setTimeout: () => 0, clearTimeout: () => {} },
      budgetMs: 5000,
    });
    // Someone else saves b.txt while the program runs.
    const meddling: MatchService = {
      session: (program) => ({
        run: async (request) => {
          f.write({ "/tmp/s/b.txt": "edited meanwhile\n" });
          return engine.session(program).run(request);
        },
      }),
    };
    const sed = makeSed(() => meddling);
    const run = sed.run(
      contextFor(sed, {
        name: "sed",
        args: ["-i", "s/e/E/", "/tmp/s/a.txt", "/tmp/s/b.txt"],
        stdin: "",
        options: {},
        view: f.fs,
        dispatch: () => Promise.reject(new Error("unused")),
      }),
    );
    await expect(run).rejects.toThrow(SED_ERRORS.changedMeanwhile);
    expect(f.text("/tmp/s/a.txt")).toBe(FILES["/tmp/s/a.txt"]);
    expect(f.text("/tmp/s/b.txt")).toBe("edited meanwhile\n");
  });
});

it("refuses output past the shared stream limit", async () => {
  const f = makeFixture({ "/tmp/x.txt": ("x".repeat(999) + "\n").repeat(2200) });
  const answer = await f.run("sed 's/x*/&&&&&&&&/g' /tmp/x.txt");
  expect(answer).toEqual({ stdout: "", stderr: OUTPUT_LIMIT_MESSAGE + "\n", exitCode: 1 });
});
