// The one reader of command options. A command describes its options as data (`OptionSpec`)
// beside its code; the command table reads the words with it before the command runs, so
// every command treats clusters, values, "--" and unknown options the same way.

export const unsupportedOption = (word: string) => `unsupported option: ${word}`;

/** An option that takes a value, written as its own word ("-e", "--max-time"). */
export interface ValuedOption {
  /** The failure when no value follows; given the option as written. */
  missing: string | ((word: string) => string);
  /** Whether the value may follow in the same word: "-eX", "--wrap=76". */
  attached?: boolean;
  /** Whether a one-letter valued option may end a cluster of flags: "-ie PATTERN". */
  inCluster?: boolean;
}

export interface OptionSpec {
  /** One-letter flags; they may be clustered ("-rf"). */
  flags?: string;
  /** Options that take a value, by their short word ("-e") or long word ("--max-time"). */
  valued?: Readonly<Record<string, ValuedOption>>;
  /** Long words and what they stand for: a short flag ("--head" → "-I") or a valued option. */
  long?: Readonly<Record<string, string>>;
  /** The failure for a word that looks like an option but is none (default `unsupportedOption`). */
  unsupported?: (word: string) => string;
  /** Whether "--" ends the options (default yes); otherwise it is an unknown option. */
  endMarker?: boolean;
  /** Whether a lone "-" is an operand, the standard input (default yes); otherwise unknown. */
  dashIsOperand?: boolean;
}

export interface ParsedOptions {
  /** The one-letter flags given (long ones as the letter they stand for). */
  flags: Set<string>;
  /** The values of each valued option, in order, under the option's key in the spec. */
  values: Map<string, string[]>;
  /** Every flag and valued option in the order given (for "the later one wins"). */
  sequence: Array<{ option: string; value?: string }>;
  operands: string[];
}

const NO_OPTIONS: OptionSpec = {};

function missingValue(option: ValuedOption, word: string): string {
  return typeof option.missing === "function" ? option.missing(word) : option.missing;
}

/**
 * Reads options anywhere among the operands, until "--". A lone "-" is an operand (it names
 * the standard input for text commands).
 */
export function readOptions(words: readonly string[], spec: OptionSpec = NO_OPTIONS): ParsedOptions {
  const parsed: ParsedOptions = { flags: new Set(), values: new Map(), sequence: [], operands: [] };
  const allowed = spec.flags ?? "";
  const valued = spec.valued ?? {};
  const unknown = spec.unsupported ?? unsupportedOption;
  const endMarker = spec.endMarker ?? true;
  const dashIsOperand = spec.dashIsOperand ?? true;
  const addValue = (key: string, value: string) => {
    const list = parsed.values.get(key);
    if (list) list.push(value);
    else parsed.values.set(key, [value]);
    parsed.sequence.push({ option: key, value });
  };
  const addFlag = (letter: string) => {
    parsed.flags.add(letter);
    parsed.sequence.push({ option: letter });
  };

  let optionsEnded = false;
  for (let i = 0; i < words.length; i++) {
    const word = words[i];
    if (optionsEnded || !word.startsWith("-") || (word === "-" && dashIsOperand)) {
      parsed.operands.push(word);
      continue;
    }
    if (word === "--" && endMarker) {
      optionsEnded = true;
      continue;
    }
    if (word === "-") throw new Error(unknown(word));

    if (word.startsWith("--")) {
      const equals = word.indexOf("=");
      const name = equals < 0 ? word : word.slice(0, equals);
      const target = spec.long?.[name] ?? name;
      const option = valued[target];
      if (option) {
        if (equals >= 0) {
          if (!option.attached) throw new Error(unknown(word));
          addValue(target, word.slice(equals + 1));
        } else if (i + 1 < words.length) addValue(target, words[++i]);
        else throw new Error(missingValue(option, word));
        continue;
      }
      if (equals < 0 && spec.long?.[name] !== undefined && /^-[^-]$/.test(target) && allowed.includes(target[1])) {
        addFlag(target[1]);
        continue;
      }
      throw new Error(unknown(word));
    }

    for (let j = 1; j < word.length; j++) {
      const letter = word[j];
      const option = valued[`-${letter}`];
      if (option) {
        if (j > 1 && !option.inCluster) throw new Error(unknown(word));
        const rest = word.slice(j + 1);
        if (rest !== "") {
          if (!option.attached) throw new Error(unknown(word));
          addValue(`-${letter}`, rest);
        } else if (i + 1 < words.length) addValue(`-${letter}`, words[++i]);
        else throw new Error(missingValue(option, word));
        break;
      }
      if (!allowed.includes(letter)) throw new Error(unknown(word));
      addFlag(letter);
    }
  }
  return parsed;
}
