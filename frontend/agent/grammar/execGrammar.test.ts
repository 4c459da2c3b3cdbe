import { describe, expect, it } from "vitest";
import {
  EXEC_EMPTY_FENCE,
  EXEC_INLINE_CROSSES,
  EXEC_INLINE_EMPTY,
  EXEC_INLINE_NO_BACKTICK,
  EXEC_INLINE_UNCLOSED,
  EXEC_MORE_THAN_ONE,
  EXEC_UNCLOSED_FENCE,
  execCommands,
  execSyntaxErrors,
  hasExecSyntax,
  parseExecBlocks,
  stripExecBlocks,
} from "./execGrammar";

const T = "```";
const fence = (info: string, body: string, close = T, open = T) => `${open}${info}\n${body}\n${close}`;

describe("parseExecBlocks", () => {
  // [name, reply, block commands, errors]
  const cases: [string, string, string[], string[]][] = [
    ["inline form after prose", "Sure! Let me check... (exec: `ls`)", ["ls"], []],
    ["exec fence", fence("exec", "ls -la"), ["ls -la"], []],
    ["tilde fence", fence("exec", "ls -la", "~~~", "~~~"), ["ls -la"], []],
    ["three leading blanks on both lines", fence("exec", "ls -la", "   ```", "   ```"), ["ls -la"], []],
    ["blanks around the info string", fence("  exec  ", "ls -la"), ["ls -la"], []],
    ["blanks and tabs after the closing run", fence("exec", "ls -la", "```  \t"), ["ls -la"], []],
    ["longer closing run", fence("exec", "ls -la", "`````"), ["ls -la"], []],
    ["CRLF line ends", "```exec\r\nls -la\r\n```\r\nafter", ["ls -la"], []],
    ["multi-line content is trimmed, inner lines kept", "```exec\n\n  cd /tmp\n  ls\n\n```", ["cd /tmp\n  ls"], []],
    ["four blanks make no fence", "    ```exec\n    ls\n    ```", [], []],
    [
      "a short closing line does not close a long fence",
      fence("exec", "cat <<EOF\n```\nEOF", "````", "````"),
      ["cat <<EOF\n```\nEOF"],
      [],
    ],
    ["closing run of the other character does not close", "```exec\nls\n~~~", [], [EXEC_UNCLOSED_FENCE]],
    ["text after the closing run does not close", "```exec\nls\n``` x", [], [EXEC_UNCLOSED_FENCE]],
    ["a carriage return not before a line feed is text", "```exec\nls\n```\rx", [], [EXEC_UNCLOSED_FENCE]],
    ["sh fence is ordinary code", fence("sh", "ls"), [], []],
    ["Exec fence is ordinary code", fence("Exec", "ls"), [], []],
    ["exec sh fence is ordinary code", fence("exec sh", "ls"), [], []],
    ["backticks in the info string are allowed", fence("exec`", "ls"), [], []],
    ["opening and closing on one line is an unclosed ordinary fence", "```exec```\n(exec: `ls`)", [], []],
    ["inline form inside an ordinary fence is ignored", fence("", "(exec: `ls`)"), [], []],
    ["inline form inside an unclosed ordinary fence is ignored", "```text\n(exec: `ls`)", [], []],
    ["inline form written as inline code is ignored", "Write `(exec: `ls`)` to run.", [], []],
    ["no backtick after the opener", "(exec: ls)", [], [EXEC_INLINE_NO_BACKTICK]],
    ["unclosed inline form stops pass 2", "(exec: `ls\nthen (exec: ``pwd``)", [], [EXEC_INLINE_UNCLOSED]],
    ["a later closing run closes an earlier form", "(exec: `ls\nthen (exec: `pwd`)", [], [EXEC_INLINE_CROSSES]],
    ["unclosed at the end", "ok (exec: `ls", [], [EXEC_INLINE_UNCLOSED]],
    ["line break after the opener", "(exec:\n`ls`)", ["ls"], []],
    ["no white space after the opener", "(exec:`ls`)", ["ls"], []],
    ["blanks and tabs before the closing parenthesis", "(exec: `ls` \t)", ["ls"], []],
    ["double-backtick run keeps single backticks", "(exec: ``echo `date` now``)", ["echo `date` now"], []],
    ["a longer run inside is not a closing", "(exec: `a``b`)", ["a``b"], []],
    ["a lone backtick run before a later closing stays in the command", "(exec: `a` `b`)", ["a` `b"], []],
    ["a closing of another length is passed over", "(exec: ``a`)``)", ["a`)"], []],
    ["the opening run is no closing", "(exec: `)", [], [EXEC_INLINE_UNCLOSED]],
    ["non-breaking space after the opener", "(exec:\u00a0`ls`)", ["ls"], []],
    ["inline command is not trimmed", "(exec: ` ls `)", [" ls "], []],
    ["blank inline command", "(exec: `   `)", [], [EXEC_INLINE_EMPTY]],
    ["inline command holding another opener", "(exec: `echo (exec: x`)", [], [EXEC_INLINE_CROSSES]],
    ["inline command crossing a fence", "(exec: `cat <<EOF\n```\nEOF`)", [], [EXEC_INLINE_CROSSES]],
    ["empty exec fence", "```exec\n\n  \n```", [], [EXEC_EMPTY_FENCE]],
    ["exec fence with nothing between the lines", "```exec\n```", [], [EXEC_EMPTY_FENCE]],
    ["unclosed exec fence swallows later inline forms", "```exec\nls\n\n(exec: `pwd`)", [], [EXEC_UNCLOSED_FENCE]],
    ["exec fence as the last line", "```exec", [], [EXEC_UNCLOSED_FENCE]],
    ["two inline forms", "(exec: `ls`) and (exec: `pwd`)", ["ls", "pwd"], [EXEC_MORE_THAN_ONE]],
    ["inline form then fence", "(exec: `ls`)\n" + fence("exec", "pwd"), ["ls", "pwd"], [EXEC_MORE_THAN_ONE]],
    [
      "fence then inline form are ordered by position",
      fence("exec", "pwd") + "\n(exec: `ls`)",
      ["pwd", "ls"],
      [EXEC_MORE_THAN_ONE],
    ],
    ["one block and one malformed form", "(exec: `ls`) (exec: pwd)", ["ls"], [EXEC_INLINE_NO_BACKTICK]],
    [
      "errors in the order they arose, text 7 last",
      "(exec: `a`)\n(exec: x)\n(exec: `b`)\n" + fence("exec", ""),
      ["a", "b"],
      [EXEC_EMPTY_FENCE, EXEC_INLINE_NO_BACKTICK, EXEC_MORE_THAN_ONE],
    ],
  ];

  it.each(cases)("%s", (_name, reply, commands, errors) => {
    const result = parseExecBlocks(reply);
    expect(result.blocks.map((block) => block.command)).toEqual(commands);
    expect(result.errors).toEqual(errors);
  });

  it("gives positions that cut exactly the form", () => {
    const reply = "Look: (exec: `ls`) and\n  ```exec\npwd\n  ```\r\ntail";
    const slices = parseExecBlocks(reply).blocks.map((block) => reply.slice(block.start, block.end));
    expect(slices).toEqual(["(exec: `ls`)", "  ```exec\npwd\n  ```"]);
  });

  it("reads a value that is not text as the empty reply", () => {
    for (const value of [undefined, null, 42, { content: "(exec: `ls`)" }]) {
      expect(parseExecBlocks(value)).toEqual({ blocks: [], errors: [] });
    }
  });

  it("stays whole on adversarial replies", () => {
    const openers = "(exec: `".repeat(5000);
    expect(parseExecBlocks(openers).errors).toEqual([EXEC_INLINE_UNCLOSED]);
    const fences = Array.from({ length: 2000 }, (_, i) => "`".repeat(3 + (i % 5)) + "x").join("\n");
    expect(parseExecBlocks(fences)).toEqual({ blocks: [], errors: [] });
  });
});

describe("the derived views", () => {
  it("answers for a reply with one command", () => {
    const reply = "Sure. (exec: `ls`)";
    expect(hasExecSyntax(reply)).toBe(true);
    expect(execCommands(reply)).toEqual(["ls"]);
    expect(execSyntaxErrors(reply)).toBe("");
  });

  it("runs nothing when any error is present", () => {
    expect(execCommands("(exec: `ls`) (exec: `pwd`)")).toEqual([]);
    expect(execCommands("(exec: `ls`) (exec: pwd)")).toEqual([]);
    expect(execSyntaxErrors("(exec: `ls`) (exec: pwd)")).toBe(EXEC_INLINE_NO_BACKTICK);
    expect(execSyntaxErrors("(exec: x) (exec: `   `)")).toBe(`${EXEC_INLINE_NO_BACKTICK} ${EXEC_INLINE_EMPTY}`);
  });

  it("sees syntax in malformed attempts but not in ordinary code", () => {
    expect(hasExecSyntax("(exec: ls)")).toBe(true);
    expect(hasExecSyntax(fence("sh", "ls"))).toBe(false);
    expect(hasExecSyntax("no commands here")).toBe(false);
  });
});

describe("stripExecBlocks", () => {
  const cases: [string, unknown, string][] = [
    ["the inline form goes, blank lines collapse", "Checking.\n\n(exec: `ls`)", "Checking."],
    ["a fence in the middle", "Before\n\n" + fence("exec", "ls") + "\n\n\nAfter", "Before\n\nAfter"],
    ["every block goes even when two were found", "A (exec: `ls`) B (exec: `pwd`) C", "A  B  C"],
    ["malformed forms stay", "Try (exec: ls) now", "Try (exec: ls) now"],
    ["ordinary code stays", fence("sh", "ls"), fence("sh", "ls")],
    ["runs of line feeds outside blocks collapse too", "a\n\n\n\nb", "a\n\nb"],
    ["empty reply", "", ""],
    ["absent reply", undefined, ""],
  ];
  it.each(cases)("%s", (_name, reply, expected) => {
    expect(stripExecBlocks(reply)).toBe(expected);
  });
});

// A plain reading of the grammar, line by line and character by character, with no care for
// speed; the scanner must agree with it on every reply built from the grammar's own pieces.
function plainParse(text: string): { blocks: { command: string; start: number; end: number }[]; errors: string[] } {
  const blocks: { command: string; start: number; end: number }[] = [];
  const errors: string[] = [];
  const lines: { start: number; content: string; contentEnd: number; next: number }[] = [];
  for (let start = 0; ;) {
    const feed = text.indexOf("\n", start);
    const end = feed === -1 ? text.length : feed;
    const contentEnd = feed !== -1 && end > start && text[end - 1] === "\r" ? end - 1 : end;
    lines.push({
      start,
      content: text.slice(start, contentEnd),
      contentEnd,
      next: feed === -1 ? text.length : feed + 1,
    });
    if (feed === -1) break;
    start = feed + 1;
  }
  const spans: { start: number; end: number }[] = [];
  for (let l = 0; l < lines.length; l++) {
    const open = /^ {0,3}(`{3,}|~{3,})(.*)$/.exec(lines[l].content);
    if (!open) continue;
    const run = open[1];
    let close = -1;
    for (let m = l + 1; m < lines.length && close === -1; m++) {
      const c = /^ {0,3}(`+|~+)[ \t]*$/.exec(lines[m].content);
      if (c && c[1][0] === run[0] && c[1].length >= run.length) close = m;
    }
    const end = close === -1 ? text.length : lines[close].contentEnd;
    spans.push({ start: lines[l].start, end });
    if (open[2].trim() === "exec") {
      if (close === -1) errors.push(EXEC_UNCLOSED_FENCE);
      else {
        const command = text.slice(lines[l].next, lines[close].start).trim();
        if (command) blocks.push({ command, start: lines[l].start, end });
        else errors.push(EXEC_EMPTY_FENCE);
      }
    }
    if (close === -1) break;
    l = close;
  }
  for (let search = 0; ;) {
    const open = text.indexOf("(exec:", search);
    if (open === -1) break;
    let after = open + 6;
    if (text[open - 1] === "`" || spans.some((s) => open >= s.start && open < s.end)) {
      search = after;
      continue;
    }
    while (after < text.length && text[after].trim() === "") after++;
    let commandStart = after;
    while (text[commandStart] === "`") commandStart++;
    const n = commandStart - after;
    if (n === 0) {
      errors.push(EXEC_INLINE_NO_BACKTICK);
      search = after;
      continue;
    }
    let closeRun = -1;
    let paren = -1;
    for (let j = commandStart; j < text.length && closeRun === -1; j++) {
      if (text[j] !== "`" || text[j - 1] === "`") continue;
      let k = j;
      while (text[k] === "`") k++;
      if (k - j !== n) continue;
      while (text[k] === " " || text[k] === "\t") k++;
      if (text[k] === ")") [closeRun, paren] = [j, k];
    }
    if (closeRun === -1) {
      errors.push(EXEC_INLINE_UNCLOSED);
      break;
    }
    const command = text.slice(commandStart, closeRun);
    if (command.includes("(exec:") || spans.some((s) => s.start >= commandStart && s.start < closeRun)) {
      errors.push(EXEC_INLINE_CROSSES);
    } else if (command.trim() === "") errors.push(EXEC_INLINE_EMPTY);
    else blocks.push({ command, start: open, end: paren + 1 });
    search = paren + 1;
  }
  blocks.sort((a, b) => a.start - b.start);
  if (blocks.length > 1) errors.push(EXEC_MORE_THAN_ONE);
  return { blocks, errors };
}

describe("parseExecBlocks against a plain reading", () => {
  const pieces = [
    ...["(exec:", " ", "\t", "\n", "\r\n", "\r", "`", "``", "```", "````", "~~~", ")", "ls", "exec", "   ", "\u00a0"],
    ...["```exec\n", "\n```", "\n````", "\n~~~", "(exec: `", "`)", "`` )", "\n   ```exec \n"],
  ];
  it("agrees on thousands of replies made of the grammar's pieces", () => {
    let seed = 12345;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    for (let round = 0; round < 5000; round++) {
      let reply = "";
      for (let count = random(40); count > 0; count--) reply += pieces[random(pieces.length)];
      expect(parseExecBlocks(reply), JSON.stringify(reply)).toEqual(plainParse(reply));
    }
  });
});
