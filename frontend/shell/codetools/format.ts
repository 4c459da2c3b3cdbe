import { checkSource, fileTypeOf, type FileType } from "./check";
import { diagnosticText } from "./diagnosticText";
import { formatWithPrettier, type FormatReply, type PrettierParser } from "./prettierRunner";

const PARSERS: Record<FileType, PrettierParser> = {
  html: "html",
  javascript: "babel",
  json: "json",
  css: "css",
};

/** The part of a Worker the format client needs (so tests can hand in a stand-in). */
export interface FormatWorkerLike {
  postMessage(message: unknown): void;
  terminate(): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
}

export type FormatFunction = (text: string, parser: PrettierParser) => Promise<string>;

function makeModuleWorker(): FormatWorkerLike | null {
  if (typeof Worker === "undefined") return null;
  // The literal form lets the bundler emit the worker as its own chunk.
  return new Worker(new URL("./formatWorker.ts", import.meta.url), { type: "module" });
}

/**
 * Formats in a worker when one can be started, else on this thread (test environments have no
 * Worker). A worker that fails to start or dies hands its jobs back to this thread, where a
 * real load failure then surfaces with the loader's own message.
 */
export function createFormatClient(makeWorker: () => FormatWorkerLike | null = makeModuleWorker): FormatFunction {
  let worker: FormatWorkerLike | null | undefined;
  let nextId = 1;
  const jobs = new Map<
    number,
    { text: string; parser: PrettierParser; resolve: (text: string) => void; reject: (err: Error) => void }
  >();

  const abandonWorker = () => {
    worker?.terminate();
    worker = null;
    const waiting = [...jobs.values()];
    jobs.clear();
    for (const job of waiting) formatWithPrettier(job.text, job.parser).then(job.resolve, job.reject);
  };

  const start = (): FormatWorkerLike | null => {
    if (worker !== undefined) return worker;
    try {
      worker = makeWorker();
    } catch {
      worker = null;
    }
    if (worker) {
      worker.onmessage = (event: MessageEvent) => {
        const reply = event.data as FormatReply;
        const job = jobs.get(reply.id);
        if (!job) return;
        jobs.delete(reply.id);
        if (reply.ok) job.resolve(reply.text);
        else job.reject(new Error(reply.message));
      };
      worker.onerror = (event: ErrorEvent) => {
        event.preventDefault?.();
        abandonWorker();
      };
    }
    return worker;
  };

  return (text, parser) => {
    const w = start();
    if (!w) return formatWithPrettier(text, parser);
    return new Promise<string>((resolve, reject) => {
      const id = nextId++;
      jobs.set(id, { text, parser, resolve, reject });
      w.postMessage({ id, text, parser });
    });
  };
}

let defaultClient: FormatFunction | null = null;

/** Formats text already known to parse. */
export function formatParsed(text: string, type: FileType): Promise<string> {
  defaultClient ??= createFormatClient();
  return defaultClient(text, PARSERS[type]);
}

/**
 * Reformats a source with prettier (print width 100, every other option at its default).
 * A source that does not parse is refused with the rendering of its errors.
 */
export async function formatSource(path: string, text: string, type?: FileType): Promise<string> {
  const diagnostics = checkSource(path, text, type);
  if (diagnostics.length > 0) throw new Error(diagnosticText(diagnostics, text));
  return formatParsed(text, (type ?? fileTypeOf(path))!);
}
