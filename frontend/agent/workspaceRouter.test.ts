import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../foundation/testing/fakeBridge";
import { WORKSPACE_ROOT } from "../vfs/constants";
import { createEntryPoints } from "./workspaceRouter";
import { makeFixture, mountMemory, type Fixture } from "../shell/testing/fixture";
import { SETTINGS_KEY } from "../foundation/storageKeys";

const NATIVE_ANSWER = { stdout: "from host\n", stderr: "", exitCode: 0 };

let bridge: FakeBridge;
let fixture: Fixture;
let entry: ReturnType<typeof createEntryPoints>;

function settings(values: Record<string, string>) {
  localStorage.setItem(SETTINGS_KEY, JSON.stringify(values));
}
const hostCalls = (cmd: string) => bridge.invocations.filter((i) => i.cmd === cmd).map((i) => i.args);

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  bridge = installFakeBridge({
    commands: {
      exec_command: () => NATIVE_ANSWER,
      read_file: () => ({ content: "host text" }),
      write_file: () => "Written",
      append_file: () => null,
    },
  });
  fixture = makeFixture({ "/tmp/a.txt": "local\n" });
  entry = createEntryPoints(fixture.fs);
});

afterEach(() => {
  bridge.uninstall();
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("runShellCommand: which shell runs the line", () => {
  it.each([
    ["ls -la", true],
    ["cat a.js | check a.js", false],
    ["true && format -w a.js", false],
    ["beautify x.html; ls", false],
    ["edit f --replace a b", false],
    ["ls /chat_logs/", false],
    ["ls /chat_logs", false],
    ["cat '/chat_logs/room.md'", false],
    ['ls "/chat_logs"', false],
    ["ls\t/chat_logs", false],
    ["ls xchat_logs", true],
    ["ls /tmp/chat_logs", true],
    ["ls /chat_logs2", true],
    ["echo check", true],
    // Lines the page's grammar refuses are still the host's to run.
    ["(cd /tmp && ls)", true],
    ["echo $(check a.js)", true],
    ["ls &", true],
  ])("%j in native shell mode runs natively: %s", async (line, native) => {
    settings({ shellMode: "native" });
    await entry.runShellCommand(line);
    expect(hostCalls("exec_command")).toEqual(native ? [{ cmd: line, timeout: 30 }] : []);
  });

  it("stays in the page without the native mode, and outside the desktop web view", async () => {
    expect(await entry.runShellCommand("cat /tmp/a.txt")).toEqual({ stdout: "local\n", stderr: "", exitCode: 0 });
    bridge.uninstall();
    settings({ shellMode: "native" });
    expect((await entry.runShellCommand("cat /tmp/a.txt")).stdout).toBe("local\n");
    expect(bridge.invocations).toEqual([]);
  });
});

describe("runShellCommand on the host", () => {
  beforeEach(() => settings({ shellMode: "native" }));

  it.each([
    [undefined, 30],
    [{}, 30],
    [{ timeout: 0 }, 30],
    [{ timeout: 5 }, 5],
  ])("options %j give the host a timeout of %i", async (options, timeout) => {
    await entry.runShellCommand("ls", options);
    expect(hostCalls("exec_command")).toEqual([{ cmd: "ls", timeout }]);
  });

  it("answers the host's result unchanged, after listing the workspace again", async () => {
    const provider = await mountMemory(fixture, WORKSPACE_ROOT, { files: { "old.txt": "o" } });
    const failed = { stdout: "", stderr: "sh: nope: not found\n", exitCode: 127 };
    bridge.commands.exec_command = () => {
      provider.putFile("made.txt", "new");
      return failed;
    };
    expect(await entry.runShellCommand("touch made.txt; nope")).toBe(failed);
    expect(fixture.fs.exists(`${WORKSPACE_ROOT}/made.txt`)).toBe(true);
  });

  it("a failed refresh is only a warning", async () => {
    const provider = await mountMemory(fixture, WORKSPACE_ROOT);
    provider.failNext("list", new Error("disk gone"));
    expect(await entry.runShellCommand("ls")).toEqual(NATIVE_ANSWER);
    expect(console.warn).toHaveBeenCalledWith(expect.stringMatching(/^Workspace refresh failed: .*disk gone/));
  });

  it.each([
    [
      "the host's refusal",
      () => {
        throw "Failed to create workspace directory";
      },
      "Failed to create workspace directory",
    ],
    [
      "a bridge failure",
      () => {
        throw new Error("channel closed");
      },
      "channel closed",
    ],
  ])("%s becomes exit code 1 with its text", async (_title, handler, text) => {
    bridge.commands.exec_command = handler;
    expect(await entry.runShellCommand("ls")).toEqual({ stdout: "", stderr: text, exitCode: 1 });
  });

  it("logs the line with its mode, and the result", async () => {
    await entry.runShellCommand("ls");
    settings({ shellMode: "vfs" });
    await entry.runShellCommand("pwd");
    const lines = vi.mocked(console.log).mock.calls.map((args) => args.join(" "));
    expect(lines).toEqual([
      "[ShellAPI] Executing: ls (Native (host shell))",
      expect.stringMatching(/^\[ShellAPI\] Result:/),
      "[ShellAPI] Executing: pwd (VFS (Sandbox))",
      expect.stringMatching(/^\[ShellAPI\] Result:/),
    ]);
  });
});

describe("runShellCommand in the page", () => {
  it("gives curl the fetch bridge", async () => {
    bridge.service = (url) => new Response(`got ${new URL(url).pathname}`, { status: 200 });
    expect(await entry.runShellCommand("curl -s http://127.0.0.1:8080/x")).toEqual({
      stdout: "got /x",
      stderr: "",
      exitCode: 0,
    });
    expect(bridge.fetches[0].init).toMatchObject({ credentials: "omit", maxRedirections: 0 });
  });

  it("keeps to the caller's timeout", async () => {
    const started = Date.now();
    expect(await entry.runShellCommand("sleep 5", { timeout: 0.1 })).toEqual({
      stdout: "",
      stderr: "shell: time limit of 0.1 s reached\n",
      exitCode: 124,
    });
    expect(Date.now() - started).toBeLessThan(2000);
  });

  it("greps recursively over a mounted store", async () => {
    await mountMemory(fixture, WORKSPACE_ROOT, { files: { "src/a.js": "// TODO one\nok\n", "b.txt": "x TODO\n" } });
    expect(await entry.runShellCommand(`grep -rn TODO ${WORKSPACE_ROOT}`)).toEqual({
      stdout: `${WORKSPACE_ROOT}/b.txt:1:x TODO\n${WORKSPACE_ROOT}/src/a.js:1:// TODO one\n`,
      stderr: "",
      exitCode: 0,
    });
  });
});

describe("text files in native file mode", () => {
  beforeEach(() => settings({ fsMode: "native" }));

  it.each([
    [{ content: "host text" }, "host text"],
    ["bare text", "bare text"],
    [{ content: "" }, ""],
    [null, ""],
  ])("reads %j from the host as %j", async (answer, content) => {
    bridge.commands.read_file = () => answer;
    expect(await entry.readWorkspaceFile("/etc/hostname")).toEqual({ content, error: null });
    expect(hostCalls("read_file")).toEqual([{ path: "/etc/hostname" }]);
  });

  it("writes and appends through the host, succeeding whatever it answers", async () => {
    expect(await entry.writeWorkspaceFile("notes.txt", "a")).toEqual({ success: true, error: null });
    expect(await entry.appendWorkspaceFile("notes.txt", "b")).toEqual({ success: true, error: null });
    expect(hostCalls("write_file")).toEqual([{ path: "notes.txt", content: "a" }]);
    expect(hostCalls("append_file")).toEqual([{ path: "notes.txt", content: "b" }]);
  });

  it("answers the host's refusals as errors", async () => {
    const refuse = () => {
      throw "Path is outside the workspace";
    };
    bridge.commands = { read_file: refuse, write_file: refuse, append_file: refuse };
    expect(await entry.readWorkspaceFile("x")).toEqual({ content: "", error: "Path is outside the workspace" });
    expect(await entry.writeWorkspaceFile("x", "t")).toEqual({
      success: false,
      error: "Path is outside the workspace",
    });
    expect(await entry.appendWorkspaceFile("x", "t")).toEqual({
      success: false,
      error: "Path is outside the workspace",
    });
  });

  it("leaves mounted paths to the file system", async () => {
    const provider = await mountMemory(fixture, WORKSPACE_ROOT, { files: { "m.txt": "mounted\n" } });
    expect(await entry.readWorkspaceFile(`${WORKSPACE_ROOT}/m.txt`)).toEqual({ content: "mounted\n", error: null });
    expect(await entry.appendWorkspaceFile(`${WORKSPACE_ROOT}/m.txt`, "more\n")).toEqual({
      success: true,
      error: null,
    });
    expect(provider.text("m.txt")).toBe("mounted\nmore\n");
    expect(bridge.invocations).toEqual([]);
  });
});

describe("text files in the page", () => {
  it("reads, and answers a failed read with its message", async () => {
    expect(await entry.readWorkspaceFile("/tmp/a.txt")).toEqual({ content: "local\n", error: null });
    const missing = await entry.readWorkspaceFile("/tmp/none.txt");
    expect(missing.content).toBe("");
    expect(missing.error).toMatch(/none\.txt/);
  });

  it("writes with missing parents created", async () => {
    expect(await entry.writeWorkspaceFile("/tmp/new/dir/f.txt", "x")).toEqual({ success: true, error: null });
    expect(fixture.text("/tmp/new/dir/f.txt")).toBe("x");
    expect((await entry.writeWorkspaceFile("/tmp", "x")).success).toBe(false);
  });

  it("appends to an existing file, and creates a missing one", async () => {
    expect(await entry.appendWorkspaceFile("/tmp/a.txt", "more\n")).toEqual({ success: true, error: null });
    expect(fixture.text("/tmp/a.txt")).toBe("local\nmore\n");
    expect(await entry.appendWorkspaceFile("/tmp/fresh.txt", "first\n")).toEqual({ success: true, error: null });
    expect(fixture.text("/tmp/fresh.txt")).toBe("first\n");
  });

  it("does not append over a file it could not read", async () => {
    const provider = await mountMemory(fixture, WORKSPACE_ROOT, { files: { "pic.png": new Uint8Array([1, 2]) } });
    expect(await entry.appendWorkspaceFile(`${WORKSPACE_ROOT}/pic.png`, "t")).toEqual({
      success: false,
      error: "Binary file; use byte download",
    });
    expect(provider.calledWith("writeBytes")).toEqual([]);
  });

  it("stops when the workspace session changes during the read", async () => {
    const provider = await mountMemory(fixture, WORKSPACE_ROOT, { files: { "d.txt": "x" } });
    provider.resetDuring(fixture.fs.mounts, "readBytes");
    expect(await entry.appendWorkspaceFile(`${WORKSPACE_ROOT}/d.txt`, "y")).toEqual({
      success: false,
      error: "Workspace session changed",
    });
    expect(provider.text("d.txt")).toBe("x");
  });

  it("keeps every one of overlapping appends and writes to one path", async () => {
    const provider = await mountMemory(fixture, WORKSPACE_ROOT, { files: { "DIARY.txt": "" }, latencyMs: 5 });
    const diary = `${WORKSPACE_ROOT}/DIARY.txt`;
    const answers = await Promise.all([
      entry.appendWorkspaceFile(diary, "agent\n"),
      entry.appendWorkspaceFile(diary, "user\n"),
      entry.writeWorkspaceFile(diary, "reset\n"),
      entry.appendWorkspaceFile(diary, "after\n"),
    ]);
    expect(answers.every((a) => a.success)).toBe(true);
    expect(provider.text("DIARY.txt")).toBe("reset\nafter\n");
    const [first, second] = await Promise.all([
      entry.appendWorkspaceFile(diary, "1\n"),
      entry.appendWorkspaceFile("/home/user/workspace/./DIARY.txt", "2\n"),
    ]);
    expect([first.success, second.success]).toEqual([true, true]);
    expect(provider.text("DIARY.txt")).toBe("reset\nafter\n1\n2\n");
  });

  it("logs each file call with its path", async () => {
    await entry.readWorkspaceFile("/tmp/a.txt");
    await entry.writeWorkspaceFile("/tmp/b.txt", "x");
    await entry.appendWorkspaceFile("/tmp/b.txt", "y");
    expect(vi.mocked(console.log).mock.calls).toEqual([
      ["[ShellAPI] Reading:", "/tmp/a.txt"],
      ["[ShellAPI] Writing:", "/tmp/b.txt"],
      ["[ShellAPI] Appending:", "/tmp/b.txt"],
    ]);
  });
});
