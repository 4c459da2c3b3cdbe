import { describe, expect, it } from "vitest";
import { jsonErrorOffset } from "./jsonScan";

describe("jsonErrorOffset", () => {
  // [text, offset of the first bad character, or -1 for valid JSON]
  const cases: [string, number][] = [
    ["0", -1],
    [" -0.5e+10 ", -1],
    ['{"a":[1,{"b":null}],"c":"\\u00e9\\n"}', -1],
    ["[]", -1],
    ["{}", -1],
    ["\t\r\n true \n", -1],
    ['"\u2028 and 😀"', -1],
    ["", 0],
    ["   ", 3],
    ["01", 1],
    ["1.", 2],
    ["1.e5", 2],
    ["1e", 2],
    ["-", 1],
    ["+1", 0],
    [".5", 0],
    ["[1,]", 3],
    ["[,1]", 1],
    ['{"a" 1}', 5],
    ['{"a":1,}', 7],
    ["{a:1}", 1],
    ["'x'", 0],
    ['"abc', 4],
    ['"a\\x"', 3],
    ['"\\u12G4"', 5],
    ['"a\nb"', 2],
    ["tru", 3],
    ["trve", 2],
    ["nul", 3],
    ["[1] [2]", 4],
    ["[1}", 2],
    ['{"a":1]', 6],
    ["\uFEFF{}", 0],
    ["NaN", 0],
    ["[" + "[".repeat(100000) + "]".repeat(100000) + "]", -1],
  ];
  it.each(cases)("%j → %i", (text, offset) => {
    expect(jsonErrorOffset(text)).toBe(offset);
    // The scanner and the engine's reader must agree on what is JSON at all.
    let valid = true;
    try {
      JSON.parse(text);
    } catch {
      valid = false;
    }
    expect(offset === -1).toBe(valid);
  });
});
