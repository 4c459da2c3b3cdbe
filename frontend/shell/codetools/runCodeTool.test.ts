import { describe, expect, it } from "vitest";
import { makeFixture, mountMemory } from "../testing/fixture";
import { guardedView } from "../view";
import {
  BAD_TYPE,
  CHANGED_WHILE_EDITING,
  CHANGED_WHILE_FORMATTING,
  EDIT_USAGE,
  NO_MATCH,
  WRITE_OR_CHECK,
  manyMatches,
  needFiles,
  runCodeTool,
  type CodeToolName,
} from "./runCodeTool";
import { fixture } from "./testing";
import { unsupportedOption } from "../options";

const NATIVE = "/home/me/ostrilon-workspace";
const OK = (file: string) => `${file}: syntax OK (parsed only; runtime behavior was not tested).`;

/** A fresh file system with local files under /home/user and, optionally, a disk workspace. */
async function setup(local: Record<string, string> = {}, workspace?: Record<string, string>) {
  const fx = makeFixture(Object.fromEntries(Object.entries(local).map(([k, v]) => [`/home/user/${k}`, v])));
  const provider = workspace
    ? await mountMemory(fx, "/home/user/workspace", { files: workspace, nativeDisk: true })
    : undefined;
  if (provider) Object.assign(provider, { details: { path: NATIVE + "/", fileManager: "Files" } });
  const { view } = guardedView(fx.fs);
  const run = (command: CodeToolName, ...words: string[]) => runCodeTool(command, words, "", view);
  const text = (name: string) => fx.text(`/home/user/${name}`);
  return { fx, provider, run, text };
}

describe("option handling", () => {
  it.each([
    [["check"], needFiles("check")],
    [["check", "-"], needFiles("check")],
    [["check", "a.js", "-"], needFiles("check")],
    [["beautify"], needFiles("beautify")],
    [["check", "-w", "a.js"], unsupportedOption("-w")],
    [["check", "--check", "a.js"], unsupportedOption("--check")],
    [["format", "--frobnicate", "a.js"], unsupportedOption("--frobnicate")],
    [["format", "-W", "a.js"], unsupportedOption("-W")],
    [["check", "--type", "xml", "a.js"], BAD_TYPE],
    [["check", "--type", "JS", "a.js"], BAD_TYPE],
    [["check", "a.js", "--type"], BAD_TYPE],
    [["format", "-w", "--check", "a.js"], WRITE_OR_CHECK],
    [["beautify", "--check", "-i", "a.js"], WRITE_OR_CHECK],
  ])("%j fails with %j", async ([command, ...words], message) => {
    const { run } = await setup({ "a.js": "let a = 1;\n" });
    await expect(run(command as CodeToolName, ...words)).rejects.toThrow(message);
  });

  it("throws the read error of a missing file", async () => {
    const { run } = await setup();
    await expect(run("check", "missing.js")).rejects.toThrow(/missing\.js/);
  });
});

describe("check", () => {
  it("reports each file in order, diagnostics on standard output, and fails the run", async () => {
    const { run } = await setup({
      "good.js": fixture("import.js"),
      "bad.html": fixture("bad-inline.html"),
      "style.css": "a { color: red; }\n",
    });
    const result = await run("check", "good.js", "bad.html", "style.css");
    expect(result.stderr).toBe("");
    expect(result.exitCode).toBe(1);
    expect(result.stdout).toBe(
      [
        OK("good.js"),
        "bad.html:7:18: error: JavaScript: Unexpected token\n    let broken = ;\n                 ^",
        OK("style.css"),
      ].join("\n") + "\n",
    );
  });

  it("needs a known type unless --type names one", async () => {
    const { run } = await setup({ "notes.txt": "{}" });
    const untyped = await run("check", "notes.txt");
    expect(untyped.exitCode).toBe(1);
    expect(untyped.stdout).toContain("notes.txt:1:1: error: Supported file types: HTML, JavaScript, JSON, CSS.");
    expect(await run("check", "--type", "json", "notes.txt")).toEqual({
      stdout: OK("notes.txt") + "\n",
      stderr: "",
      exitCode: 0,
    });
  });

  it("applies --type to every file wherever it stands", async () => {
    const { run } = await setup({ "a.txt": "a { b: c }", "b.txt": "p {}" });
    expect((await run("check", "a.txt", "b.txt", "--type", "css")).exitCode).toBe(0);
  });
});

describe("format", () => {
  const messy = "const a = {b:1}\n";
  const tidy = "const a = { b: 1 };\n";

  it("prints the formatted texts after the messages and writes nothing", async () => {
    const { run, text } = await setup({ "a.js": messy, "b.css": "p{margin:0}" });
    const result = await run("format", "a.js", "b.css");
    expect(result).toEqual({ stdout: tidy + "\n" + "p {\n  margin: 0;\n}\n" + "\n", stderr: "", exitCode: 0 });
    expect(text("a.js")).toBe(messy);
  });

  it("still prints the texts that did format when another file is broken", async () => {
    const { run } = await setup({ "a.js": messy, "bad.js": "let x = ;" });
    const result = await run("beautify", "bad.js", "a.js");
    expect(result.exitCode).toBe(1);
    expect(result.stdout).toBe("bad.js:1:9: error: JavaScript: Unexpected token\nlet x = ;\n        ^\n" + tidy + "\n");
  });

  it("--check tells formatted files from the rest without writing", async () => {
    const { run, text } = await setup({ "tidy.js": tidy, "messy.js": messy });
    expect(await run("format", "--check", "tidy.js")).toEqual({
      stdout: "tidy.js: formatted\n",
      stderr: "",
      exitCode: 0,
    });
    const both = await run("format", "--check", "tidy.js", "messy.js");
    expect(both.stdout).toBe("tidy.js: formatted\nmessy.js: needs formatting\n");
    expect(both.exitCode).toBe(1);
    expect(text("messy.js")).toBe(messy);
  });

  it("-w writes the files that change and reports every file", async () => {
    const { fx, text } = await setup({ "a.js": messy, "b.js": tidy });
    const writes: unknown[] = [];
    const writeAsync = fx.fs.writeAsync.bind(fx.fs);
    fx.fs.writeAsync = (p, t, o) => {
      writes.push([p, o]);
      return writeAsync(p, t, o);
    };
    const result = await runCodeTool("format", ["-w", "a.js", "b.js"], "", guardedView(fx.fs).view);
    expect(result).toEqual({
      stdout: "a.js: formatted and saved.\nb.js: formatted and saved.\n",
      stderr: "",
      exitCode: 0,
    });
    expect(text("a.js")).toBe(tidy);
    // Only the file that changed is written, and never with parent folders made for it.
    expect(writes).toEqual([["a.js", { createParents: false }]]);
  });

  it("-w writes nothing when any file is broken, and shows no formatted text", async () => {
    const { run, text } = await setup({ "a.js": messy, "bad.css": "p {" });
    const result = await run("format", "--write", "a.js", "bad.css");
    expect(result.exitCode).toBe(1);
    expect(result.stdout).toBe("bad.css:1:1: error: CSS: Unclosed block\np {\n^\n");
    expect(text("a.js")).toBe(messy);
  });

  it("-w refuses to write anything when a file changed while formatting", async () => {
    const { provider, run } = await setup({}, { "a.js": messy, "b.js": messy });
    let reads = 0;
    provider!.onCall = (call) => {
      // After the first read of b.js, someone else saves it.
      if (call.op === "readBytes" && call.path === "b.js" && ++reads === 1) provider!.putFile("b.js", "changed");
    };
    await expect(run("format", "-w", "/home/user/workspace/a.js", "/home/user/workspace/b.js")).rejects.toThrow(
      CHANGED_WHILE_FORMATTING,
    );
    expect(provider!.calledWith("writeBytes")).toEqual([]);
    expect(provider!.text("a.js")).toBe(messy);
  });
});

describe("edit", () => {
  it.each([
    [["a.txt"]],
    [["a.txt", "--replace", "x"]],
    [["a.txt", "--with", "x", "y"]],
    [["a.txt", "--replace", "", "y"]],
    [["a.txt", "--replace", "x", "y", "--al"]],
    [["a.txt", "--replace", "x", "y", "--all", "extra"]],
    [["--replace", "x", "y"]],
  ])("%j is a usage error", async (words) => {
    const { run, text } = await setup({ "a.txt": "x" });
    await expect(run("edit", ...words)).rejects.toThrow(EDIT_USAGE);
    expect(text("a.txt")).toBe("x");
  });

  it.each([
    // [file text, words after the file, new text or the refusal]
    ["one two", ["two", "2"], { text: "one 2", out: "replaced 1 exact match;" }],
    ["a b a", ["a", "c", "--all"], { text: "c b c", out: "replaced 2 exact matches;" }],
    ["keep this", [" this", ""], { text: "keep", out: "replaced 1 exact match;" }],
    // The new text is literal: no "$&" expansion.
    ["price", ["price", "$& $1 $$"], { text: "$& $1 $$", out: "replaced 1 exact match;" }],
    // Occurrences do not overlap: "aa" occurs once in "aaa".
    ["aaa", ["aa", "b"], { text: "ba", out: "replaced 1 exact match;" }],
    ["a b a", ["a", "c"], { error: manyMatches(2) }],
    ["abc", ["x", "y"], { error: NO_MATCH }],
  ] as const)("%j with %j", async (before, rest, expected) => {
    const { run, text } = await setup({ "f.txt": before });
    const result = run("edit", "f.txt", "--replace", ...rest);
    if ("error" in expected) {
      await expect(result).rejects.toThrow(expected.error);
      expect(text("f.txt")).toBe(before);
      return;
    }
    const answer = await result;
    expect(answer.stdout).toBe(`f.txt: ${expected.out} saved. Run check to verify syntax.\n`);
    expect(answer.exitCode).toBe(0);
    expect(text("f.txt")).toBe(expected.text);
  });

  it("refuses to write when the file changed while editing", async () => {
    const { provider, run } = await setup({}, { "a.txt": "old" });
    let reads = 0;
    provider!.onCall = (call) => {
      if (call.op === "readBytes" && ++reads === 1) provider!.putFile("a.txt", "old, then changed");
    };
    await expect(run("edit", `${NATIVE}/a.txt`, "--replace", "old", "new")).rejects.toThrow(CHANGED_WHILE_EDITING);
    expect(provider!.text("a.txt")).toBe("old, then changed");
  });
});

describe("native workspace paths", () => {
  it("maps the folder's path on disk onto the mount, keeping the name as written", async () => {
    const { run, provider } = await setup({}, { "site/index.html": "<!DOCTYPE html><p>x</p>", "a.txt": "hi" });
    expect((await run("check", `${NATIVE}/site/index.html`)).stdout).toBe(OK(`${NATIVE}/site/index.html`) + "\n");
    expect((await run("check", `${NATIVE}/./site/../site/index.html`)).exitCode).toBe(0);
    await run("edit", `${NATIVE}/a.txt`, "--replace", "hi", "bye");
    expect(provider!.text("a.txt")).toBe("bye");
  });

  it("does not map a sibling folder whose name only starts the same", async () => {
    const { run, fx } = await setup({}, { "a.js": "1" });
    fx.write({ [`${NATIVE}2/a.js`]: "let x = ;" });
    const result = await run("check", `${NATIVE}2/a.js`);
    expect(result.stdout).toContain("JavaScript: Unexpected token");
  });
});
