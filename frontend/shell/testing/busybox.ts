// Runs one line through BusyBox sh and through this shell over the same files, each in a
// fresh folder, so a test can compare what they print and how they end. Only tests import
// this module.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { makeFixture } from "./fixture";

export const BUSYBOX = "/bin/busybox";

export const busyboxAvailable = existsSync(BUSYBOX);

export interface Outcome {
  stdout: string;
  exitCode: number | null;
}

export interface BusyboxRunner {
  /** Both shells run `line` in a new folder holding `files` (names relative to it). */
  run: (line: string, files: Record<string, string>) => Promise<{ ours: Outcome; reference: Outcome }>;
  remove: () => void;
}

/**
 * A temporary folder with a PATH of applet links first, so every command of the reference
 * is BusyBox's own: the `applets` named, or every applet BusyBox lists.
 */
export function makeBusyboxRunner(prefix: string, applets?: string[]): BusyboxRunner {
  const root = realpathSync(mkdtempSync(join(tmpdir(), prefix)));
  const bin = join(root, "bin");
  mkdirSync(bin);
  const names = applets ?? spawnSync(BUSYBOX, ["--list"], { encoding: "utf8" }).stdout.split("\n").filter(Boolean);
  for (const name of names) symlinkSync(BUSYBOX, join(bin, name));

  let counter = 0;
  return {
    run: async (line, files) => {
      const dir = join(root, `case${counter++}`);
      mkdirSync(dir);
      for (const [name, text] of Object.entries(files)) {
        mkdirSync(dirname(join(dir, name)), { recursive: true });
        writeFileSync(join(dir, name), text);
      }
      const reference = spawnSync(join(bin, "sh"), ["-c", line], {
        cwd: dir,
        env: { PATH: bin, LC_ALL: "C", HOME: dir },
        encoding: "utf8",
        timeout: 10_000,
      });
      const shell = makeFixture(
        Object.fromEntries(Object.entries(files).map(([name, text]) => [`${dir}/${name}`, text])),
      );
      shell.fs.cd(dir);
      const ours = await shell.run(line);
      return {
        ours: { stdout: ours.stdout, exitCode: ours.exitCode },
        reference: { stdout: reference.stdout, exitCode: reference.status },
      };
    },
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}
