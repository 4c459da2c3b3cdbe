import { describe, expect, it } from "vitest";
import { runOnStdin } from "../testing/runCommand";
import { base64 } from "./base64";
import { head } from "./head";
import { tail } from "./tail";

// A leading U+FEFF is ordinary text: commands that cut or decode bytes give it back.
describe("byte-cutting and decoding commands keep a leading U+FEFF", () => {
  it.each([
    ["head -c", head, ["-c", "4"], "\ufeffab", "\ufeffa"],
    ["head -c of the mark alone", head, ["-c", "3"], "\ufeffab", "\ufeff"],
    ["tail -c", tail, ["-c", "5"], "\ufeffab", "\ufeffab"],
    ["tail -c +1", tail, ["-c", "+1"], "\ufeffab", "\ufeffab"],
    ["base64 -d", base64, ["-d"], btoa("\xef\xbb\xbfhi"), "\ufeffhi"],
  ])("%s", async (_name, command, args, stdin, expected) => {
    expect(await runOnStdin(command, args, stdin)).toBe(expected);
  });
});
