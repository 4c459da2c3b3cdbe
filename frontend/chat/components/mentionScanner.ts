// Finds the path-like words of a text in one pass. A regular expression with
// nested repeats over the same characters tries every start again after a
// failed attempt, which takes seconds on a long word without blanks (a base64
// or hex blob); here each run of characters is measured once, from the right,
// and every start is then decided in constant time.
//
// A mention is either
//   a path: an optional "~/", "./", "../" or "/", then two or more parts of
//   [\w@.-] joined by single "/", and an optional "/" at the end; or
//   a dotted name: a part of [\w@-], then one or more "." with a part of [\w-].
// The longest such word at the leftmost start wins, the path first.

// Character classes, one flag each.
const PART = 1; // [\w@.-]
const NAME = 2; // [\w@-]
const EXT = 4; // [\w-]

function classesOf(text: string): Uint8Array {
  const classes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    const word =
      (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95 /* _ */ || c === 45; /* - */
    if (word) classes[i] = PART | NAME | EXT;
    else if (c === 64 /* @ */) classes[i] = PART | NAME;
    else if (c === 46 /* . */) classes[i] = PART;
  }
  return classes;
}

/** Lengths of the runs of a class starting at each index (0 where the class does not hold). */
function runs(classes: Uint8Array, flag: number): Int32Array {
  const out = new Int32Array(classes.length + 1);
  for (let i = classes.length - 1; i >= 0; i--) out[i] = classes[i] & flag ? out[i + 1] + 1 : 0;
  return out;
}

export interface Mention {
  start: number;
  end: number;
}

export class MentionScanner {
  private readonly text: string;
  private readonly part: Int32Array;
  private readonly name: Int32Array;
  private readonly ext: Int32Array;
  /** For a start of a path part: the end of the chain of "/"-joined parts from it; -1 not yet known. */
  private readonly pathEnd: Int32Array;
  /** For an index: the end of the chain of ".ext" pieces starting there; -1 not yet known. */
  private readonly dotEnd: Int32Array;

  constructor(text: string) {
    this.text = text;
    const classes = classesOf(text);
    this.part = runs(classes, PART);
    this.name = runs(classes, NAME);
    this.ext = runs(classes, EXT);
    this.pathEnd = new Int32Array(text.length + 1).fill(-1);
    this.dotEnd = new Int32Array(text.length + 1).fill(-1);
  }

  // Both chains are filled from their far end back, so no index is worked out twice.
  private chainOfParts(start: number): number {
    const stack: number[] = [];
    let at = start;
    while (this.pathEnd[at] < 0) {
      const end = at + this.part[at];
      if (this.text[end] === "/" && this.part[end + 1] > 0) {
        stack.push(at);
        at = end + 1;
      } else {
        this.pathEnd[at] = end;
      }
    }
    const last = this.pathEnd[at];
    for (const index of stack) this.pathEnd[index] = last;
    return last;
  }

  private chainOfDots(start: number): number {
    const stack: number[] = [];
    let at = start;
    while (this.dotEnd[at] < 0) {
      if (this.text[at] === "." && this.ext[at + 1] > 0) {
        stack.push(at);
        at = at + 1 + this.ext[at + 1];
      } else {
        this.dotEnd[at] = at;
      }
    }
    const last = this.dotEnd[at];
    for (const index of stack) this.dotEnd[index] = last;
    return last;
  }

  private pathFrom(at: number): number {
    if (this.part[at] === 0) return -1;
    const first = at + this.part[at];
    if (this.text[first] !== "/" || this.part[first + 1] === 0) return -1;
    const end = this.chainOfParts(at);
    return this.text[end] === "/" ? end + 1 : end;
  }

  /** The end of the mention starting at `start`, or -1 when none starts there. */
  matchAt(start: number): number {
    const text = this.text;
    for (const prefix of ["~/", "./", "../", "/"]) {
      if (!text.startsWith(prefix, start)) continue;
      const end = this.pathFrom(start + prefix.length);
      if (end >= 0) return end;
    }
    const path = this.pathFrom(start);
    if (path >= 0) return path;
    if (this.name[start] === 0) return -1;
    const first = start + this.name[start];
    const end = this.chainOfDots(first);
    return end > first ? end : -1;
  }

  /** The leftmost mention at or after `from`, or null. */
  next(from: number): Mention | null {
    for (let start = from; start < this.text.length; start++) {
      const end = this.matchAt(start);
      if (end >= 0) return { start, end };
    }
    return null;
  }
}
