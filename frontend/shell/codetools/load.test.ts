import { contextFor } from "../command";
import { describe, expect, it } from "vitest";
import { makeFixture } from "../testing/fixture";
import { guardedView } from "../view";
import { CODE_TOOL_NAMES, codeToolCommand, loadCodeTools } from "./load";

describe("lazy code tools", () => {
  it("loads the module once and runs a command through the table's shape", async () => {
    expect(await loadCodeTools()).toBe(await loadCodeTools());
    const fx = makeFixture({ "/home/user/a.json": '{"a": [1,]}' });
    const command = codeToolCommand("check");
    const result = await command.run(
      contextFor(command, {
        name: "check",
        args: ["a.json"],
        stdin: "",
        options: {},
        view: guardedView(fx.fs).view,
        dispatch: async () => ({ stdout: "", stderr: "", exitCode: 0 }),
      }),
    );
    expect(result.exitCode).toBe(1);
    expect(result.stdout).toMatch(/^a\.json:1:10: error: JSON: /);
    expect(CODE_TOOL_NAMES.map((name) => codeToolCommand(name).name)).toEqual(["check", "format", "beautify", "edit"]);
  });
});
