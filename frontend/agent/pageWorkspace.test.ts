import { expect, it, vi } from "vitest";
import { vfs } from "../vfs/VirtualFileSystem";
import { runShellCommand } from "./workspaceRouter";

it("runs over the page's one file system and keeps its current directory", async () => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  expect(await runShellCommand("cd /tmp && pwd")).toEqual({ stdout: "/tmp\n", stderr: "", exitCode: 0 });
  expect(vfs.cwd).toBe("/tmp");
  expect((await runShellCommand("pwd")).stdout).toBe("/tmp\n");
});
