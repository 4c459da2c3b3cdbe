/** The one place prettier is loaded and called, shared by the worker and the in-page fallback. */

export type PrettierParser = "html" | "babel" | "json" | "css";

export const PRINT_WIDTH = 100;

export interface FormatRequest {
  id: number;
  text: string;
  parser: PrettierParser;
}

export type FormatReply = { id: number; ok: true; text: string } | { id: number; ok: false; message: string };

// prettier and its plugins are large; they are fetched on the first format only.
async function loadPrettier() {
  const [prettier, html, babel, estree, css] = await Promise.all([
    import("prettier/standalone"),
    import("prettier/plugins/html"),
    import("prettier/plugins/babel"),
    import("prettier/plugins/estree"),
    import("prettier/plugins/postcss"),
  ]);
  return { format: prettier.format, plugins: [html, babel, estree, css] };
}

let loaded: ReturnType<typeof loadPrettier> | null = null;

export async function formatWithPrettier(text: string, parser: PrettierParser): Promise<string> {
  if (loaded === null) {
    loaded = loadPrettier();
    // A failed load (a missing chunk) should not be cached forever.
    loaded.catch(() => {
      loaded = null;
    });
  }
  const { format, plugins } = await loaded;
  return format(text, { parser, plugins, printWidth: PRINT_WIDTH });
}

export async function answerFormatRequest(request: FormatRequest): Promise<FormatReply> {
  try {
    return { id: request.id, ok: true, text: await formatWithPrettier(request.text, request.parser) };
  } catch (err) {
    return { id: request.id, ok: false, message: String((err as Error)?.message ?? err) };
  }
}
