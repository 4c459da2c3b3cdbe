// @vitest-environment node
// grep and sed lines in the subset both dialects agree on, run through BusyBox (libc POSIX
// regex underneath) and through this shell over the same files: the same standard output and
// the same exit code. Known differences on purpose, kept out of this list:
// - matching is the engine's leftmost-first, not POSIX leftmost-longest: `echo ab | sed -E
//   's/(a|ab)/X/'` gives "Xb" here and "X" there;
// - \w \s \d are plain letters here, \< \> \b are not word anchors;
// - sed numbers the lines of each file on its own ("$" is each file's last line), and output
//   without a final line feed follows the input as a whole (`sed 2d` on "x\ny" prints "x");
// - grep -r prints absolute paths.
import { afterAll, describe, expect, it } from "vitest";
import { busyboxAvailable, makeBusyboxRunner } from "../testing/busybox";

const FILES: Record<string, string> = {
  "a.txt": "apple pie\nBanana\ncherry\n\nfoo12 bar\naa+b\nabab\nk=v1 x=22\n(p) [q] {r}\n",
  "b.txt": "tab\there\nend.\nfoo bar baz\n",
  "nolf.txt": "x\ny",
};

const LINES = [
  "grep apple a.txt",
  "grep -n an a.txt b.txt",
  "grep -v a a.txt",
  "grep -c a a.txt b.txt",
  "grep -vc a a.txt",
  "grep -i BANANA a.txt",
  "grep -l foo a.txt b.txt nolf.txt",
  "grep -q cherry a.txt",
  "grep -q durian a.txt",
  "grep durian a.txt",
  "grep -F 'a+' a.txt",
  "grep -F '(p)' a.txt",
  "grep 'a+' a.txt",
  "grep 'a\\+b' a.txt",
  "grep -E 'a+b' a.txt",
  "grep -E '^(ab)+$' a.txt",
  "grep '^\\(ab\\)*$' a.txt",
  "grep '\\(ab\\)\\1' a.txt",
  "grep -E '(b)a\\1' a.txt",
  "grep 'foo\\|cherry' a.txt",
  "grep -E 'foo|cherry' a.txt",
  "grep 'o\\{2\\}' a.txt",
  "grep -E 'o{2}[0-9]+' a.txt",
  "grep '[[:digit:]][[:digit:]]' a.txt",
  "grep '^[[:upper:]]' a.txt",
  "grep '[[:space:]]here' b.txt",
  "grep -n '^$' a.txt",
  "grep -c '' nolf.txt",
  "grep 'end\\.' b.txt",
  "grep 'e.d' b.txt",
  "grep '\\[q\\]' a.txt",
  "grep '[(]p[)]' a.txt",
  "grep -e foo -e '^k' a.txt",
  "grep -ce x -e y nolf.txt",
  "grep -- -x a.txt",
  "cat a.txt | grep -n rr",
  "grep -in 'FOO' a.txt b.txt",
  "sed s/a/A/ a.txt",
  "sed s/a/A/g a.txt",
  "sed -n 2p a.txt",
  "sed -n '2,4p' a.txt",
  "sed '1p;1d' a.txt",
  "sed '$d' a.txt",
  "sed 2,3d b.txt",
  "sed 's|/|-|g' a.txt",
  "sed 's,a,[&],g' a.txt",
  "sed 's/a/\\&/' a.txt",
  "sed 's/\\([a-z]*\\)=\\([0-9]*\\)/\\2=\\1/g' a.txt",
  "sed -E 's/([a-z]+)=([0-9]+)/\\2=\\1/g' a.txt",
  "sed -r 's/(ab)+/X/' a.txt",
  "sed 's/x*/-/g' nolf.txt",
  "sed 's/a*/X/g' a.txt",
  "sed 's/b*/<&>/g' a.txt",
  "sed 's/o\\+/0/g' b.txt",
  "sed 's/$/;/' nolf.txt",
  "sed 's/^/> /' b.txt",
  "sed 's/\\./!/' b.txt",
  "sed -e s/a/b/ -e s/b/c/ a.txt",
  "sed 's/[[:digit:]]\\{2\\}/NN/' a.txt",
  "sed -n -e 3p -e 1p b.txt",
  "sed 's/a/b/' nolf.txt",
  "sed -i 's/e/E/g' b.txt; cat b.txt",
  "sed -i 1d a.txt b.txt; cat a.txt b.txt",
];

describe.skipIf(!busyboxAvailable)("grep and sed against BusyBox", () => {
  const busybox = busyboxAvailable ? makeBusyboxRunner("patterns-busybox-", ["sh", "cat", "grep", "sed"]) : undefined;
  afterAll(() => busybox?.remove());

  it.each(LINES)("%s", async (line) => {
    const { ours, reference } = await busybox!.run(line, FILES);
    expect(ours).toEqual(reference);
  });
});
