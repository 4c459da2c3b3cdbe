import { describe, expect, it } from "vitest";
import { OUTPUT_LIMIT_MESSAGE } from "./helpers";
import { READ_ONLY_REFUSED } from "../vfs/constants";
import { TOO_MANY_COMMANDS } from "./executor";
import { makeFixture, mountMemory } from "./testing/fixture";

describe("runVirtualShell lists and pipelines", () => {
  const cases: Array<[string, string, string, number]> = [
    ["false && echo a || echo b", "b\n", "", 0],
    ["true || echo skipped; echo ran", "ran\n", "", 0],
    ["false || false && echo skipped", "", "", 1],
    ["echo one; echo two | cat", "one\ntwo\n", "", 0],
    ["echo abc | tr a-z A-Z | cut -c 2-", "BC\n", "", 0],
    ["", "", "", 0],
    ["# nothing but a comment", "", "", 0],
    ["nope; echo after", "after\n", "nope: command not found. Use help for available commands.\n", 0],
    ["nope", "", "nope: command not found. Use help for available commands.\n", 127],
    ["cat /x; cat /y", "", "cat: /x: No such file\ncat: /y: No such file\n", 1],
    // No pipefail: the last command of the pipeline decides.
    ["cat /x | echo still", "still\n", "cat: /x: No such file\n", 0],
    ["echo 'open", "", "shell: Unterminated quote", 2],
    ["> a.txt; echo hi", "", "shell: Expected a command", 2],
    ["constructor", "", "constructor: command not found. Use help for available commands.\n", 127],
  ];
  it.each(cases)("%j", async (line, stdout, stderr, exitCode) => {
    const { run } = makeFixture();
    expect(await run(line)).toEqual({ stdout, stderr, exitCode });
  });

  it("keeps the directory that cd chose for the next line", async () => {
    const { run } = makeFixture();
    await run("cd /tmp");
    expect((await run("pwd")).stdout).toBe("/tmp\n");
  });

  it("refuses a line of more than 10,000 commands before running any", async () => {
    const f = makeFixture();
    expect(await f.run("touch /tmp/ran;" + " true;".repeat(10_000))).toEqual({
      stdout: "",
      stderr: TOO_MANY_COMMANDS,
      exitCode: 2,
    });
    expect(f.fs.exists("/tmp/ran")).toBe(false);
    expect((await f.run(Array(10_000).fill("true").join(";"))).exitCode).toBe(0);
  });
});

describe("runVirtualShell redirections", () => {
  it("feeds here-documents, files and the last input redirection over the pipe", async () => {
    const { run } = makeFixture({ "/tmp/in.txt": "from file\n" });
    expect((await run("cat <<'E'\nliteral $x\nE")).stdout).toBe("literal $x\n");
    expect((await run("echo piped | cat < /tmp/in.txt")).stdout).toBe("from file\n");
    expect((await run("cat < /tmp/in.txt <<'E'\nlast\nE")).stdout).toBe("last\n");
    expect(await run("cat < /tmp/none")).toEqual({ stdout: "", stderr: "cat: /tmp/none: No such file\n", exitCode: 1 });
  });

  it("writes only on success and leaves targets alone otherwise", async () => {
    const f = makeFixture({ "/tmp/keep.txt": "old\n" });
    const failed = await f.run("cat /tmp/none > /tmp/keep.txt; cat /tmp/none > /tmp/new.txt");
    expect(failed.exitCode).toBe(1);
    expect(f.text("/tmp/keep.txt")).toBe("old\n");
    expect(f.fs.exists("/tmp/new.txt")).toBe(false);

    await f.run("echo more >> /tmp/keep.txt; echo fresh >> /tmp/fresh.txt");
    expect(f.text("/tmp/keep.txt")).toBe("old\nmore\n");
    expect(f.text("/tmp/fresh.txt")).toBe("fresh\n");
  });

  it("gives the output to the last target and the empty text to the earlier ones", async () => {
    const f = makeFixture({ "/tmp/app.txt": "kept\n" });
    expect((await f.run("echo x > /tmp/a > /tmp/b; echo y >> /tmp/app.txt > /tmp/c")).stdout).toBe("");
    expect([f.text("/tmp/a"), f.text("/tmp/b"), f.text("/tmp/app.txt"), f.text("/tmp/c")]).toEqual([
      "",
      "x\n",
      "kept\n",
      "y\n",
    ]);
  });

  it("passes the empty text on from a redirected command in the middle of a pipeline", async () => {
    const f = makeFixture();
    expect((await f.run("echo x > /tmp/m | wc -c")).stdout).toBe("0\n");
    expect(f.text("/tmp/m")).toBe("x\n");
  });

  it("never creates parent folders for a redirection", async () => {
    const f = makeFixture();
    const answer = await f.run("echo x > /tmp/no/such.txt");
    expect(answer).toEqual({
      stdout: "",
      stderr: "write: /tmp/no/such.txt: Parent directory does not exist\n",
      exitCode: 1,
    });
  });

  it("refuses read-only mounts and protected roots before the command runs", async () => {
    const f = makeFixture();
    await mountMemory(f, "/chat_logs", { readOnly: true, files: { "a.txt": "log" } });
    await mountMemory(f, "/home/user/workspace");
    for (const target of ["/chat_logs/x.txt", "/chat_logs", "/home/user", "/home/user/workspace"]) {
      expect(await f.run(`touch /tmp/ran > ${target}`)).toEqual({
        stdout: "",
        stderr: READ_ONLY_REFUSED + "\n",
        exitCode: 1,
      });
    }
    expect(f.fs.exists("/tmp/ran")).toBe(false);
    expect((await f.run("echo ok > /home/user/workspace/w.txt; cat /home/user/workspace/w.txt")).stdout).toBe("ok\n");
  });
});

describe("runVirtualShell when the workspace mounts are reset", () => {
  it("fails the running command and every later one of the line", async () => {
    const f = makeFixture();
    const provider = await mountMemory(f, "/home/user/workspace", { files: { "a.txt": "A" } });
    provider.resetDuring(f.fs.mounts, "readBytes");
    const answer = await f.run("cat /home/user/workspace/a.txt; echo after; touch /tmp/later");
    expect(answer).toEqual({
      stdout: "",
      stderr: "Workspace session changed\nWorkspace session changed\nWorkspace session changed\n",
      exitCode: 1,
    });
    expect(f.fs.exists("/tmp/later")).toBe(false);
  });

  it("starts afresh on the next line", async () => {
    const f = makeFixture();
    await mountMemory(f, "/home/user/workspace");
    f.fs.mounts.reset();
    expect((await f.run("echo fine")).stdout).toBe("fine\n");
  });
});

describe("runVirtualShell limits", () => {
  it("stops a line at its time budget with exit 124", async () => {
    const f = makeFixture();
    const started = Date.now();
    const answer = await f.run("sleep 5; touch /tmp/after", { timeout: 0.05 });
    expect(answer).toEqual({ stdout: "", stderr: "shell: time limit of 0.05 s reached\n", exitCode: 124 });
    expect(Date.now() - started).toBeLessThan(2000);
    expect(f.fs.exists("/tmp/after")).toBe(false);
  });

  it("takes a very long budget as long, not as an overflowing timer", async () => {
    expect((await makeFixture().run("sleep 0.01; echo ok", { timeout: 1e9 })).stdout).toBe("ok\n");
  });

  it("does not let a command that ran past the budget write its redirection later", async () => {
    const f = makeFixture();
    expect((await f.run("sleep 0.2 > /tmp/late", { timeout: 0.02 })).exitCode).toBe(124);
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(f.fs.exists("/tmp/late")).toBe(false);
  });

  it("caps what a command reads and what the line collects", async () => {
    const nine = "x".repeat(9 * 1024 * 1024);
    const f = makeFixture({ "/tmp/big.txt": nine });
    expect(await f.run("cat /tmp/big.txt /tmp/big.txt | wc -c")).toEqual({
      stdout: "0\n",
      stderr: OUTPUT_LIMIT_MESSAGE + "\n",
      exitCode: 0,
    });
    const twice = await f.run("cat /tmp/big.txt; cat /tmp/big.txt");
    expect(twice.stdout.length).toBe(nine.length);
    expect(twice.stderr).toBe(OUTPUT_LIMIT_MESSAGE + "\n");
    expect(twice.exitCode).toBe(1);
  });
});

describe("runVirtualShell and the stored tree", () => {
  it("stores the local tree once per line", async () => {
    const f = makeFixture();
    const before = f.storage.writes;
    const line = Array.from({ length: 200 }, (_, i) => `touch /tmp/f${i}`).join("; ");
    expect((await f.run(line + "; echo x > /tmp/o; ls /tmp | wc -l")).stdout).toBe("201\n");
    expect(f.storage.writes - before).toBe(1);
    expect(JSON.parse(f.storage.data.get("ostrilon_vfs")!)["/tmp/f199"]).toEqual({ type: "file", content: "" });
  });

  it("fails a line whose changes could not be stored, and takes them back", async () => {
    const f = makeFixture();
    f.storage.full = true;
    const answer = await f.run("touch /tmp/a; echo done");
    expect(answer.stdout).toBe("done\n");
    expect(answer.stderr).toMatch(/Storage full; change not saved\n$/);
    expect(answer.exitCode).toBe(1);
    expect(f.fs.exists("/tmp/a")).toBe(false);
  });
});
