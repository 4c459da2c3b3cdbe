import { describe, expect, it } from "vitest";
import { runOnStdin } from "../testing/runCommand";
import { cut } from "./cut";

const run = runOnStdin;

describe("cut fields and characters", () => {
  it.each([
    ["keeps empty fields and a trailing delimiter's empty field", ["-d,", "-f", "2,4"], "a,,b,\n", ",\n"],
    ["writes an empty line for a field past the last", ["-d,", "-f", "5"], "a,b\n", "\n"],
    ["mixes lines with and without the delimiter", ["-d,", "-f", "2"], "x\ny,1\nz\nw,2\n", "x\n1\nz\n2\n"],
    ["suppresses only the lines without the delimiter", ["-s", "-d,", "-f", "2"], "x\ny,1\nz\nw,2", "1\n2\n"],
    ["keeps empty lines, and ends a last line without a line feed", ["-d,", "-f", "2"], "a,b\n\nc,d", "b\n\nd\n"],
    ["reads a lone line feed as one empty line", ["-d,", "-f", "1"], "\n", "\n"],
    ["writes nothing for empty input", ["-d,", "-f", "1"], "", ""],
    ["splits text of multi-byte characters at an ASCII delimiter", ["-d,", "-f", "2,3"], "é,日,😀,x\n", "日,😀\n"],
    ["keeps a leading U+FEFF", ["-d,", "-f", "1"], "\ufeffa,b\n", "\ufeffa\n"],
    ["splits text with a lone surrogate", ["-d,", "-f", "2"], "\ud800,x\ny\n", "x\ny\n"],
    ["splits at a delimiter above U+FFFF", ["-d", "😀", "-f", "2-"], "a😀b😀c\nd\n", "b😀c\nd\n"],
    ["never splits at a line feed inside a line", ["-d", "\n", "-s", "-f", "1"], "a\nb\n", ""],
    ["joins selected fields in their original order", ["-d", " ", "-f", "3,1"], "p q r s\n", "p r\n"],
    ["copies runs of characters", ["-c", "2-3,5-"], "abcdefg\n", "bcefg\n"],
    ["counts a lone surrogate as one character", ["-c", "2-"], "\ud800x😀\n", "x😀\n"],
  ])("%s", async (_, args, stdin, stdout) => {
    expect(await run(cut, args as string[], stdin as string)).toBe(stdout);
  });
});
