/**
 * Where strict JSON breaks: the offset of the first character that cannot continue a valid
 * document (the text's length when it ends too early), or -1 when the text is valid JSON.
 *
 * The web view's JSON reader names no position in its messages, so this scanner supplies the
 * place while the reader keeps supplying the wording. It is iterative so that deep nesting
 * cannot overflow the stack.
 */
export function jsonErrorOffset(text: string): number {
  const n = text.length;
  let i = 0;
  // Open containers: true for an object, false for an array.
  const stack: boolean[] = [];

  const skipWs = () => {
    while (i < n) {
      const c = text.charCodeAt(i);
      if (c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d) i++;
      else break;
    }
  };
  const isDigit = (c: number) => c >= 0x30 && c <= 0x39;
  const isHex = (c: number) => isDigit(c) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66);

  // Each scanner returns -1 on success (with i past the token) or the offending offset.
  const scanString = (): number => {
    i++; // opening quote
    while (i < n) {
      const c = text.charCodeAt(i);
      if (c === 0x22) {
        i++;
        return -1;
      }
      if (c < 0x20) return i;
      if (c === 0x5c) {
        const e = text.charCodeAt(i + 1);
        if (i + 1 >= n) return n;
        if (e === 0x75) {
          for (let k = 2; k < 6; k++) {
            if (i + k >= n) return n;
            if (!isHex(text.charCodeAt(i + k))) return i + k;
          }
          i += 6;
        } else if ('"\\/bfnrt'.includes(text[i + 1])) {
          i += 2;
        } else {
          return i + 1;
        }
      } else {
        i++;
      }
    }
    return n;
  };
  const scanDigits = (): number => {
    if (i >= n) return n;
    if (!isDigit(text.charCodeAt(i))) return i;
    while (i < n && isDigit(text.charCodeAt(i))) i++;
    return -1;
  };
  const scanNumber = (): number => {
    if (text.charCodeAt(i) === 0x2d) i++;
    if (i >= n) return n;
    if (text.charCodeAt(i) === 0x30) i++;
    else {
      const bad = scanDigits();
      if (bad !== -1) return bad;
    }
    if (text.charCodeAt(i) === 0x2e) {
      i++;
      const bad = scanDigits();
      if (bad !== -1) return bad;
    }
    const e = text.charCodeAt(i);
    if (e === 0x65 || e === 0x45) {
      i++;
      const s = text.charCodeAt(i);
      if (s === 0x2b || s === 0x2d) i++;
      const bad = scanDigits();
      if (bad !== -1) return bad;
    }
    return -1;
  };
  const scanWord = (word: string): number => {
    for (let k = 0; k < word.length; k++) {
      if (i + k >= n) return n;
      if (text[i + k] !== word[k]) return i + k;
    }
    i += word.length;
    return -1;
  };
  // After "{" or ",": a key string and its colon.
  const scanKey = (): number => {
    skipWs();
    if (i >= n) return n;
    if (text.charCodeAt(i) !== 0x22) return i;
    const bad = scanString();
    if (bad !== -1) return bad;
    skipWs();
    if (i >= n) return n;
    if (text.charCodeAt(i) !== 0x3a) return i;
    i++;
    return -1;
  };

  for (;;) {
    // A value is expected at i.
    skipWs();
    if (i >= n) return n;
    const c = text[i];
    let bad = -1;
    if (c === "{") {
      i++;
      skipWs();
      if (text[i] === "}") i++;
      else {
        stack.push(true);
        bad = scanKey();
        if (bad !== -1) return bad;
        continue;
      }
    } else if (c === "[") {
      i++;
      skipWs();
      if (text[i] === "]") i++;
      else {
        stack.push(false);
        continue;
      }
    } else if (c === '"') bad = scanString();
    else if (c === "-" || isDigit(text.charCodeAt(i))) bad = scanNumber();
    else if (c === "t") bad = scanWord("true");
    else if (c === "f") bad = scanWord("false");
    else if (c === "n") bad = scanWord("null");
    else return i;
    if (bad !== -1) return bad;

    // A value is complete: close containers or move to the next member.
    for (;;) {
      skipWs();
      if (stack.length === 0) return i === n ? -1 : i;
      if (i >= n) return n;
      const inObject = stack[stack.length - 1];
      const ch = text[i];
      if (ch === ",") {
        i++;
        if (inObject) {
          bad = scanKey();
          if (bad !== -1) return bad;
        }
        break;
      }
      if (ch === (inObject ? "}" : "]")) {
        i++;
        stack.pop();
        continue;
      }
      return i;
    }
  }
}
