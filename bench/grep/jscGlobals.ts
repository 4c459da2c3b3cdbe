// Stand-ins for the page globals the jsc shell lacks (TextEncoder, TextDecoder, console). Imported
// before anything else, because several shell modules build an encoder when they load.

declare const print: (text: string) => void;

const g = globalThis as Record<string, unknown>;

function utf8Encode(text: string): Uint8Array {
  const out: number[] = [];
  for (let i = 0; i < text.length; i++) {
    let c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        c = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
        i++;
      }
    }
    if (c < 0x80) out.push(c);
    else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
    else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
  }
  return new Uint8Array(out);
}

// The corpus is ASCII, so decoding is one unit per byte; anything else is refused loudly.
function asciiDecode(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += 8192) {
    const chunk = bytes.subarray(i, i + 8192);
    for (const b of chunk) if (b > 127) throw new TypeError("non-ASCII input in the benchmark stand-in");
    parts.push(String.fromCharCode.apply(null, chunk as unknown as number[]));
  }
  return parts.join("");
}

if (typeof g.TextEncoder === "undefined") {
  g.TextEncoder = class {
    encode(text: string) {
      return utf8Encode(text);
    }
  };
}
if (typeof g.TextDecoder === "undefined") {
  g.TextDecoder = class {
    decode(bytes: Uint8Array) {
      return asciiDecode(bytes);
    }
  };
}
if (typeof g.console === "undefined") g.console = { log: print, warn: print, error: print };


if (typeof g.clearTimeout === "undefined") {
  // The shell's timers cannot be cancelled; a cleared timer only loses its callback.
  const setTimer = g.setTimeout as (callback: () => void, ms: number) => unknown;
  const cancelled = new Set<number>();
  let next = 1;
  g.setTimeout = (callback: () => void, ms: number) => {
    const handle = next++;
    setTimer(() => {
      if (!cancelled.delete(handle)) callback();
    }, ms);
    return handle;
  };
  g.clearTimeout = (handle: number) => {
    cancelled.add(handle);
  };
}
if (typeof g.AbortController === "undefined") {
  class Signal {
    aborted = false;
    reason: unknown = undefined;
    onabort: (() => void) | null = null;
    private listeners: Array<() => void> = [];
    addEventListener(_type: string, listener: () => void) {
      this.listeners.push(listener);
    }
    removeEventListener(_type: string, listener: () => void) {
      this.listeners = this.listeners.filter((l) => l !== listener);
    }
    throwIfAborted() {
      if (this.aborted) throw this.reason;
    }
    fire(reason: unknown) {
      if (this.aborted) return;
      this.aborted = true;
      this.reason = reason;
      this.onabort?.();
      for (const listener of this.listeners) listener();
    }
  }
  g.AbortController = class {
    signal = new Signal();
    abort(reason?: unknown) {
      this.signal.fire(reason ?? new Error("aborted"));
    }
  };
}

export {};
