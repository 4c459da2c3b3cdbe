// @vitest-environment node
// Runs every line of the corpus through this shell and through BusyBox sh over the same
// files and compares what they print and how they end. See DIFFERENCES.md for what is
// deliberately left out.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { makeFixture } from "../testing/fixture";

const BUSYBOX = "/bin/busybox";

const FILES: Record<string, string> = {
  "a.txt": "one\ntwo\nthree\n",
  "csv.txt": "a,b,c\nnocomma\n1,2,3\n",
  "nolf.txt": "x\ny",
  "sub/inner.txt": "inner\n",
  "words.txt": "pear\napple\nfig\napple\nbanana\nfig\n",
};

function readCorpus(): string[] {
  const text = readFileSync(join(__dirname, "corpus.txt"), "utf8");
  const [, ...entries] = text.split(/^%%\n/m);
  return entries.map((entry) => entry.replace(/\n$/, ""));
}

const available = existsSync(BUSYBOX);
if (!available) console.warn(`differential shell tests skipped: ${BUSYBOX} is not installed`);

describe.skipIf(!available)("the shell against BusyBox sh", () => {
  const root = available ? realpathSync(mkdtempSync(join(tmpdir(), "shell-differential-"))) : "";
  // A PATH of applet links, so every command of the reference is BusyBox's own.
  const bin = join(root, "bin");
  if (available) {
    mkdirSync(bin);
    const list = spawnSync(BUSYBOX, ["--list"], { encoding: "utf8" }).stdout.split("\n").filter(Boolean);
    for (const name of list) symlinkSync(BUSYBOX, join(bin, name));
  }
  afterAll(() => {
    if (root) rmSync(root, { recursive: true, force: true });
  });

  let counter = 0;
  it.each(readCorpus())("%s", async (line) => {
    const dir = join(root, `case${counter++}`);
    for (const [name, text] of Object.entries(FILES)) {
      mkdirSync(dirname(join(dir, name)), { recursive: true });
      writeFileSync(join(dir, name), text);
    }
    const reference = spawnSync(join(bin, "sh"), ["-c", line], {
      cwd: dir,
      env: { PATH: bin, LC_ALL: "C", HOME: dir },
      encoding: "utf8",
      timeout: 10_000,
    });

    const shell = makeFixture(Object.fromEntries(Object.entries(FILES).map(([name, text]) => [`${dir}/${name}`, text])));
    shell.fs.cd(dir);
    const ours = await shell.run(line);
    expect({ stdout: ours.stdout, exitCode: ours.exitCode }).toEqual({
      stdout: reference.stdout,
      exitCode: reference.status,
    });
  });
});
