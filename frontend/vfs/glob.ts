// Name patterns for `find`: "*" matches any run of characters, "?" exactly one, and every
// other character only itself. Matching walks the name once per pattern position at worst
// (the usual last-star backtracking), so long names and many stars stay cheap; building a
// regular expression from the pattern could backtrack exponentially and freeze the page.

export type GlobMatcher = (name: string) => boolean;

export function compileGlob(pattern: string): GlobMatcher {
  // Code points, so that "?" takes a whole character even outside the basic plane.
  const pat = Array.from(pattern);
  const simple = !pat.some((c) => c === "*" || c === "?");
  if (simple) return (name) => name === pattern;
  return (name) => matchChars(pat, Array.from(name));
}

export function globMatch(pattern: string, name: string): boolean {
  return compileGlob(pattern)(name);
}

function matchChars(pat: readonly string[], text: readonly string[]): boolean {
  let p = 0;
  let t = 0;
  let star = -1; // position of the last "*" seen in the pattern
  let resume = 0; // where in the text that star's run ends for now
  while (t < text.length) {
    const c = pat[p];
    if (p < pat.length && c !== "*" && (c === "?" || c === text[t])) {
      p++;
      t++;
    } else if (c === "*") {
      star = p++;
      resume = t;
    } else if (star >= 0) {
      // Let the last star swallow one more character and retry from just after it.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (pat[p] === "*") p++;
  return p === pat.length;
}
