import { describe, expect, it } from "vitest";
import { PARSE_ERRORS as E, parseCommandLine } from "./parser";

/** The words of every command, pipelines as arrays, entries prefixed by their condition. */
function shape(line: string): unknown {
  return parseCommandLine(line).map((entry) => [entry.condition, ...entry.pipeline.map((c) => c.args)]);
}

function errorOf(line: string): string {
  try {
    parseCommandLine(line);
  } catch (e) {
    return (e as Error).message;
  }
  return "(parsed)";
}

describe("parseCommandLine words and lists", () => {
  const cases: Array<[string, unknown]> = [
    ["", []],
    ["  # only a comment\n\n;;", []],
    ["echo 'a $b \\ # c\nd'", [[";", ["echo", "a $b \\ # c\nd"]]]],
    ["echo '' \"\"", [[";", ["echo", "", ""]]]],
    ['echo "a\\"b\\\\c\\$d\\x\\`e"', [[";", ["echo", 'a"b\\c$d\\x`e']]]],
    ['echo "a\\\nb"', [[";", ["echo", "ab"]]]],
    ['echo "two\nlines"', [[";", ["echo", "two\nlines"]]]],
    ["echo a\\\nb", [[";", ["echo", "ab"]]]],
    ["echo a \\\nb", [[";", ["echo", "a", "b"]]]],
    ["echo \\\n", [[";", ["echo"]]]],
    ["echo \\$x \\'q", [[";", ["echo", "$x", "'q"]]]],
    ["echo a#b #c", [[";", ["echo", "a#b"]]]],
    ["echo 2 >f", [[";", ["echo", "2"]]]],
    ["echo a\u00a0b\u3000c", [[";", ["echo", "a", "b", "c"]]]],
    ["echo {a,b} *.txt ~ x=1", [[";", ["echo", "{a,b}", "*.txt", "~", "x=1"]]]],
    ["a | b | c", [[";", ["a"], ["b"], ["c"]]]],
    [
      "a && b || c; d\ne",
      [
        [";", ["a"]],
        ["&&", ["b"]],
        ["||", ["c"]],
        [";", ["d"]],
        [";", ["e"]],
      ],
    ],
    [
      ";a;;b;",
      [
        [";", ["a"]],
        [";", ["b"]],
      ],
    ],
    [
      "a||b&&c",
      [
        [";", ["a"]],
        ["||", ["b"]],
        ["&&", ["c"]],
      ],
    ],
    ["é日本😀 x", [[";", ["é日本😀", "x"]]]],
  ];
  it.each(cases)("%j", (line, expected) => {
    expect(shape(line)).toEqual(expected);
  });
});

describe("parseCommandLine redirections", () => {
  it("splits a word, an operator and a word written without blanks", () => {
    expect(parseCommandLine("echo a2>f>>g<h")).toEqual([
      {
        condition: ";",
        pipeline: [
          {
            args: ["echo", "a2"],
            redirects: [
              { op: ">", path: "f" },
              { op: ">>", path: "g" },
              { op: "<", path: "h" },
            ],
          },
        ],
      },
    ]);
  });

  it("keeps redirections in the order written, wherever they stand", () => {
    const [entry] = parseCommandLine("> a cat < 'in file' b");
    expect(entry.pipeline[0]).toEqual({
      args: ["cat", "b"],
      redirects: [
        { op: ">", path: "a" },
        { op: "<", path: "in file" },
      ],
    });
  });

  it("reads two here-documents of one line in order, and goes on after them", () => {
    const line = "cat <<'A' > x; cat <<\"B\"\none\n\nA\ntwo \r\nB \nB\r\necho after\n";
    const list = parseCommandLine(line);
    expect(list.map((e) => e.pipeline[0])).toEqual([
      {
        args: ["cat"],
        redirects: [
          { op: "<<", text: "one\n\n" },
          { op: ">", path: "x" },
        ],
      },
      { args: ["cat"], redirects: [{ op: "<<", text: "two \r\nB \n" }] },
      { args: ["echo", "after"], redirects: [] },
    ]);
  });

  it.each([
    ["cat <<'E'\nE", ""],
    ["cat <<  \t'E E'\nbody $x `y` \\\nE E", "body $x `y` \\\n"],
    ["cat <<'E' # comment\nx\nE\n", "x\n"],
  ])("here-document %j", (line, body) => {
    expect(parseCommandLine(line)[0].pipeline[0].redirects[0]).toEqual({ op: "<<", text: body });
  });

  // Its speed is measured by the shell benchmark, not here: a timed
  // assertion fails on a busy machine.
  it("finds the body of a 2 MB here-document", () => {
    const body = "x".repeat(99) + "\n";
    const line = `cat > f <<'EOF'\n${body.repeat(19_000)}EOF`;
    const [entry] = parseCommandLine(line);
    expect(entry.pipeline[0].redirects).toEqual([
      { op: ">", path: "f" },
      { op: "<<", text: body.repeat(19_000) },
    ]);
  });
});

describe("parseCommandLine errors", () => {
  const cases: Array<[string, string]> = [
    ["echo 'open", E.unterminatedQuote],
    ['echo "open', E.unterminatedQuote],
    ["cat <<'E' 'open", E.unterminatedHeredoc],
    ["cat <<'E'", E.unterminatedHeredoc],
    ["cat <<'E'\nbody\nE \n", "Unterminated heredoc: expected E on its own line"],
    ["cat <<'E'\nbody\n", "Unterminated heredoc: expected E on its own line"],
    ["cat <<EOF\nx\nEOF", E.heredocUsage],
    ["cat <<-'E'\nx\nE", E.heredocUsage],
    ["cat <<<'x'", E.heredocUsage],
    ["cat <<''\n\n", E.heredocUsage],
    ["cat <<'a\nb'\nx", E.heredocUsage],
    ['echo "$x"', E.expansionInQuotes],
    ['echo "`x`"', E.expansionInQuotes],
    ["echo $(x)", E.subshell],
    ["echo `x`", E.subshell],
    ["(a)", E.subshell],
    ["echo a$", E.subshell],
    ["a & b", E.background],
    ["a &", E.background],
    ["echo 2>f", E.fdRedirection],
    ["cat 0<f", E.fdRedirection],
    ["echo x\\", E.trailingEscape],
    ["a &&\nb", E.expectedCommand],
    ["| a", E.expectedCommand],
    ["a | | b", E.expectedCommand],
    ["a ; && b", E.expectedCommand],
    ["a |", E.expectedAfterOperator],
    ["a &&", E.expectedAfterOperator],
    ["a || # trailing comment", E.expectedAfterOperator],
    ["echo >", E.expectedFilename],
    ["echo > | b", E.expectedFilename],
    ["echo > <<'E'\nE", E.expectedFilename],
    // A statement of redirections alone never lends them to the next command.
    ["> a.txt; echo hi", E.expectedCommand],
    ["> a.txt", E.expectedCommand],
    ["echo x; < in", E.expectedCommand],
    ["> a | b", E.expectedCommand],
  ];
  it.each(cases)("%j", (line, message) => {
    expect(errorOf(line)).toBe(message);
  });

  it("refuses a text over 2,000,000 UTF-16 units at once and accepts exactly that many", () => {
    expect(errorOf("x".repeat(2_000_001))).toBe(E.tooLong);
    expect(errorOf("$" + "x".repeat(2_000_000))).toBe(E.tooLong);
    expect(shape("x".repeat(2_000_000))).toHaveLength(1);
  });
});

describe("parseCommandLine on random input", () => {
  const allowed = new Set<string>([...Object.values(E), "Unterminated heredoc: expected "]);
  const alphabet = [
    "a",
    "b",
    " ",
    "'",
    '"',
    "\\",
    "\n",
    "\r",
    "#",
    "|",
    "&",
    ";",
    "<",
    ">",
    "$",
    "`",
    "(",
    ")",
    "2",
    "E",
    "<<'E'",
    "\u00a0",
    "é",
  ];

  // A small seeded generator keeps failures reproducible.
  let seed = 12345;
  const next = () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed;
  };

  it("throws nothing but its own messages", () => {
    for (let round = 0; round < 4000; round++) {
      let line = "";
      const len = next() % 30;
      for (let k = 0; k < len; k++) line += alphabet[next() % alphabet.length];
      try {
        const list = parseCommandLine(line);
        for (const entry of list) for (const c of entry.pipeline) expect(c.args.length).toBeGreaterThan(0);
      } catch (e) {
        const message = (e as Error).message;
        const known = allowed.has(message) || message.startsWith("Unterminated heredoc: expected ");
        if (!known) throw new Error(`unexpected failure ${JSON.stringify(message)} for ${JSON.stringify(line)}`);
      }
    }
  });

  // Quadratic behaviour would make this test hang for minutes rather than
  // fail an assertion; the shell benchmark reports the actual times.
  it("gets through long adversarial lines", () => {
    const lines = [
      "a ".repeat(900_000),
      "'".repeat(1_999_999),
      '"\\x'.repeat(600_000) + '"',
      "cat <<'E'\n" + "E \n".repeat(600_000) + "E",
      "a|".repeat(900_000) + "a",
    ];
    for (const line of lines) {
      let outcome: unknown;
      try {
        outcome = parseCommandLine(line);
      } catch (error) {
        outcome = error;
      }
      expect(outcome).toBeDefined();
    }
  });
});
