import { describe, expect, it } from "vitest";
import { readOptions, type OptionSpec } from "./options";

const SPEC: OptionSpec = {
  flags: "rfv",
  valued: {
    "-e": { missing: "-e needs a value", attached: true, inCluster: true },
    "-o": { missing: (word) => `${word} needs a file` },
    "--width": { missing: "--width needs a number", attached: true },
  },
  long: { "--recursive": "-r", "--output": "-o" },
};

const read = (words: string[], spec: OptionSpec = SPEC) => {
  const { flags, values, operands } = readOptions(words, spec);
  return { flags: [...flags].sort().join(""), values: Object.fromEntries(values), operands };
};

describe("readOptions", () => {
  it.each([
    ["clusters and flags among operands", ["a", "-rf", "b", "-v"], { flags: "frv", values: {}, operands: ["a", "b"] }],
    ["'--' ends the options; '-' is an operand", ["-", "--", "-r"], { flags: "", values: {}, operands: ["-", "-r"] }],
    [
      "a valued letter ending a cluster, or holding its value",
      ["-ve", "x", "-ey"],
      { flags: "v", values: { "-e": ["x", "y"] }, operands: [] },
    ],
    [
      "long words standing for short ones",
      ["--recursive", "--output", "f"],
      { flags: "r", values: { "-o": ["f"] }, operands: [] },
    ],
    [
      "a long valued option with '='",
      ["--width=7", "--width", "8"],
      { flags: "", values: { "--width": ["7", "8"] }, operands: [] },
    ],
  ])("reads %s", (_what, words, expected) => {
    expect(read(words)).toEqual(expected);
  });

  it.each([
    [["-x"], "unsupported option: -x"],
    [["-rx"], "unsupported option: -rx"],
    [["--nope"], "unsupported option: --nope"],
    [["-e"], "-e needs a value"],
    [["--output"], "--output needs a file"],
    [["-ofile"], "unsupported option: -ofile"],
    [["-ro", "f"], "unsupported option: -ro"],
    [["--recursive=1"], "unsupported option: --recursive=1"],
  ])("refuses %j: %s", (words, message) => {
    expect(() => read(words)).toThrow(message);
  });

  it("can treat '--' and '-' as unknown options, with its own text", () => {
    const strict: OptionSpec = { flags: "s", endMarker: false, dashIsOperand: false, unsupported: (w) => `bad ${w}` };
    expect(() => read(["--"], strict)).toThrow("bad --");
    expect(() => read(["-"], strict)).toThrow("bad -");
    expect(read(["-s", "url"], strict)).toEqual({ flags: "s", values: {}, operands: ["url"] });
  });
});
