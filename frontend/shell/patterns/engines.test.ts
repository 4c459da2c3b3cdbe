// @vitest-environment node
// The page runs on JavaScriptCore, the tests on V8. Everything that leans on the engine's
// regular expressions (translation, grep's selection, sed's replacements) runs here in both,
// through Debian's `jsc` shell when it is installed, and the answers must be the same.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { transformWithOxc } from "vite";
import { beforeAll, describe, expect, it } from "vitest";
import { OUTPUT_LIMIT, OUTPUT_LIMIT_MESSAGE } from "../helpers";
import * as engine from "./engine";
import { ERROR_CASES, MATCH_CASES } from "./translateRegex.cases";
import * as translate from "./translateRegex";

const JSC = ["/usr/bin/jsc", "/usr/local/bin/jsc"].find((path) => existsSync(path));

const GREP_CASES: Array<{ spec: engine.GrepSpec; text: string }> = [
  { spec: grepSpec(["\\(ab\\)\\1"]), text: "abab\nab\nxababx\n" },
  { spec: grepSpec(["é"], { ignoreCase: true }), text: "CAFÉ\ncafe\n" },
  { spec: grepSpec(["[[:space:]]x"], { invert: true }), text: "a\vx\nax\n" },
  { spec: grepSpec(["^(a|ab)(c|bcd)(d*)$"], { extended: true }), text: "abcd\nabcdd\nacd\n" },
  { spec: grepSpec(["A.C", "z"], { fixed: true, ignoreCase: true }), text: "xa.cx\nabc\nZ\n" },
];

const SED_CASES: Array<{ commands: engine.SedCommand[]; text: string }> = [
  { commands: [substitute("x*", "g", "-")], text: "abc\n\nxx\n" },
  { commands: [substitute("\\(a*\\)\\(b\\)*", "g", "[\\1|\\2]")], text: "aab b\n" },
  { commands: [substitute("o", "gi", "$&$1&")], text: "fOo\n" },
  { commands: [substitute("\\([^,]*\\),\\(.*\\)", "", "\\2\\t\\1")], text: "k,v,w\nnone\n" },
  { commands: [substitute(".", "g", "\\n")], text: "😀\n" },
];

function grepSpec(patterns: string[], options: Partial<engine.GrepSpec> = {}): engine.GrepSpec {
  return {
    patterns,
    fixed: false,
    ignoreCase: false,
    extended: false,
    invert: false,
    lineNumbers: true,
    mode: "lines",
    ...options,
  };
}

function substitute(pattern: string, flags: string, replacement: string): engine.SedCommand {
  const regex = translate.translateRegex(pattern, { extended: false, flags });
  return { kind: "substitute", source: regex.source, flags: regex.flags, replacement };
}

/** Runs every case with the given modules; the same function runs in both engines. */
function runAll(t: typeof translate, e: typeof engine, input: unknown) {
  const { matchCases, errorCases, grepCases, sedCases } = input as {
    matchCases: typeof MATCH_CASES;
    errorCases: typeof ERROR_CASES;
    grepCases: typeof GREP_CASES;
    sedCases: typeof SED_CASES;
  };
  const attempt = (f: () => unknown) => {
    try {
      return { value: f() };
    } catch (error) {
      return { error: String((error as Error).message) };
    }
  };
  return {
    matches: matchCases.map(([pattern, dialect, line]) =>
      attempt(() => t.translateRegex(pattern, { extended: dialect === "extended" }).test(line)),
    ),
    errors: errorCases.map(([pattern, extended]) => attempt(() => t.translateRegex(pattern, { extended }).source)),
    grep: grepCases.map(({ spec, text }) => attempt(() => e.grepTexts(spec, [{ text, prefix: "" }]))),
    sed: sedCases.map(({ commands, text }) => attempt(() => e.sedTexts({ commands, quiet: false }, [text]))),
  };
}

type Answers = ReturnType<typeof runAll>;

/** A module of this folder without its types, importing its neighbours by their file names. */
async function plainModule(file: string): Promise<string> {
  const source = readFileSync(join(__dirname, file), "utf8");
  const { code } = await transformWithOxc(source, file);
  return code.replace(/from "(\.\.?\/[^"]+)"/g, (_, name: string) => `from "${name.replace("../", "./")}.js"`);
}

async function runInJsc(input: unknown): Promise<Answers> {
  const dir = mkdtempSync(join(tmpdir(), "patterns-jsc-"));
  try {
    const helpers = `export const OUTPUT_LIMIT = ${OUTPUT_LIMIT};\nexport const OUTPUT_LIMIT_MESSAGE = ${JSON.stringify(OUTPUT_LIMIT_MESSAGE)};\n`;
    writeFileSync(join(dir, "helpers.js"), helpers);
    writeFileSync(join(dir, "translateRegex.js"), await plainModule("translateRegex.ts"));
    writeFileSync(join(dir, "engine.js"), await plainModule("engine.ts"));
    const main = [
      'import * as translate from "./translateRegex.js";',
      'import * as engine from "./engine.js";',
      `const runAll = ${runAll.toString()};`,
      `print(JSON.stringify(runAll(translate, engine, ${JSON.stringify(input)})));`,
    ].join("\n");
    writeFileSync(join(dir, "main.mjs"), main);
    return JSON.parse(execFileSync(JSC as string, ["-m", "main.mjs"], { cwd: dir, encoding: "utf8" })) as Answers;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const INPUT = { matchCases: MATCH_CASES, errorCases: ERROR_CASES, grepCases: GREP_CASES, sedCases: SED_CASES };

describe.skipIf(!JSC)("the same answers in JavaScriptCore as in V8", () => {
  const v8 = JSON.parse(JSON.stringify(runAll(translate, engine, INPUT))) as Answers;
  let jsc: Answers = v8;
  beforeAll(async () => {
    jsc = await runInJsc(INPUT);
  }, 60_000);

  it("matches every pattern case the same way", () => {
    expect(jsc.matches).toEqual(MATCH_CASES.map(([, , , expected]) => ({ value: expected })));
    expect(jsc.matches).toEqual(v8.matches);
  });

  it("selects grep's lines and makes sed's replacements the same way", () => {
    expect(jsc.grep).toEqual(v8.grep);
    expect(jsc.sed).toEqual(v8.sed);
    expect(jsc.sed[2]).toEqual({ value: [{ output: "f$O$1O$o$1o\n", replacements: 2 }] });
  });

  it("gives the translation's own texts exactly and the engine's under one prefix", () => {
    ERROR_CASES.forEach(([pattern, , message], k) => {
      if (message !== null) expect(jsc.errors[k], pattern).toEqual({ error: message });
      else {
        // Only the prefix is shared: V8 says "…: /*a/: Nothing to repeat", JavaScriptCore
        // "…: nothing to repeat".
        expect(jsc.errors[k].error, pattern).toMatch(/^Invalid regular expression: /);
        expect(v8.errors[k].error, pattern).toMatch(/^Invalid regular expression: /);
      }
    });
  });
});
