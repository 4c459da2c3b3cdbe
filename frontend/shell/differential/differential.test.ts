// @vitest-environment node
// Runs every line of the corpus through this shell and through BusyBox sh over the same
// files and compares what they print and how they end. See DIFFERENCES.md for what is
// deliberately left out.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { BUSYBOX, busyboxAvailable, makeBusyboxRunner } from "../testing/busybox";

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

if (!busyboxAvailable) console.warn(`differential shell tests skipped: ${BUSYBOX} is not installed`);

describe.skipIf(!busyboxAvailable)("the shell against BusyBox sh", () => {
  const busybox = busyboxAvailable ? makeBusyboxRunner("shell-differential-") : undefined;
  afterAll(() => busybox?.remove());

  it.each(readCorpus())("%s", async (line) => {
    const { ours, reference } = await busybox!.run(line, FILES);
    expect(ours).toEqual(reference);
  });
});
