import { expect, it } from "vitest";
import { vfs } from "../vfs";
import { runVirtualShell } from "./index";

it("runs over the page's one file system and keeps its current directory", async () => {
  expect(await runVirtualShell("cd /tmp && pwd")).toEqual({ stdout: "/tmp\n", stderr: "", exitCode: 0 });
  expect(vfs.cwd).toBe("/tmp");
  expect((await runVirtualShell("pwd")).stdout).toBe("/tmp\n");
});
