// One file in its tab: the highlighted source, the plain editor over the file's buffer, a
// picture from a mount, or the live sandboxed preview of an HTML page.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { callNative } from "../foundation/nativeCommands";
import { loadCodeTools } from "../shell/codetools/load";
import { SESSION_CHANGED } from "../vfs/constants";
import type { MountedNode } from "../vfs/types";
import { useVfs } from "../vfs/useVfs";
import { documents, useDocuments } from "./documents";
import { languageForPath, sourceChunks } from "./highlight";
import { fillSource } from "./sourceChunks";
import { Menu } from "../foundation/ui/Menu";
import { Notice } from "../foundation/ui/Notice";
import { buildPreviewDocument, type PreviewResult } from "./preview/buildPreviewDocument";
import { HOST_FILE_LIMIT } from "../foundation/limits";

export const DISPLAY_CAP = 200_000;
export const HIGHLIGHT_LIMIT = 50_000;
export const EDIT_LIMIT = 2_000_000;
export const EXPORT_LIMIT = HOST_FILE_LIMIT;
export const PREVIEW_DELAY_MS = 150;

export const EXPORT_TOO_LARGE = "Export exceeds 4 MB.";
export const FORMAT_RACE = "The buffer changed while formatting; try again.";
export const FORMATTED_TEXT = "Formatted draft. Save to write it to the filesystem.";
export const SYNTAX_OK = "Syntax OK. This does not test runtime behavior.";
export const RELOAD_CONFIRM = "Discard your unsaved edits and reload the saved file?";
export const LARGE_FILE_NOTICE = "Large file: highlighting is disabled for a responsive preview.";
export const UNAVAILABLE_TEXT = "This file is no longer available. Close its tab or return to the folder. ";

const IMAGE_TYPES: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  ico: "image/x-icon",
};

type Mode = "view" | "edit" | "preview";

interface Diagnostics {
  forText: string;
  message: string;
}

const messageOf = (err: unknown): string =>
  err instanceof Error ? err.message : typeof err === "string" ? err : String(err);

const fileName = (path: string) => path.slice(path.lastIndexOf("/") + 1) || "/";
const folderOf = (path: string) => {
  const cut = path.lastIndexOf("/");
  return cut <= 0 ? "/" : path.slice(0, cut);
};

export interface FilePreviewProps {
  path: string;
  onDirectory: (path: string) => void;
  onMenu: () => void;
}

/** The object address of a mounted picture, released when it is read again or the view goes. */
function useImage(path: string, isImage: boolean, revision: number) {
  const { vfs } = useVfs();
  const [image, setImage] = useState<{ url?: string; error?: string } | null>(null);
  useEffect(() => {
    if (!isImage) {
      setImage(null);
      return;
    }
    let current = true;
    let url: string | undefined;
    void vfs.readBytes(path).then((read) => {
      if (!current) return;
      if (read.error !== undefined) {
        setImage({ error: read.error });
        return;
      }
      const ext = path.slice(path.lastIndexOf(".") + 1).toLowerCase();
      url = URL.createObjectURL(
        new Blob([read.result as BlobPart], { type: IMAGE_TYPES[ext] ?? "application/octet-stream" }),
      );
      setImage({ url });
    });
    return () => {
      current = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [vfs, path, isImage, revision]);
  return image;
}

export function FilePreview({ path, onDirectory, onMenu }: FilePreviewProps) {
  const { vfs, revision } = useVfs();
  const { draftRevision } = useDocuments();
  const name = fileName(path);
  const isHtml = /\.html?$/i.test(path);
  const codeToolsApply = /\.(htm|html|js|mjs|cjs|json|css)$/i.test(path);
  const owner = vfs.mounts.owner(path);
  const node = vfs.get(path);
  const isImage = Boolean(owner && node && node.type === "file" && (node as MountedNode).binary);
  const readOnly = owner?.provider.readOnly === true;
  const buffer = isImage ? undefined : documents.get(path);
  const text = buffer?.text ?? "";
  const textRef = useRef(text);
  textRef.current = text;

  const [mode, setMode] = useState<Mode>(isHtml ? "preview" : "view");
  const [fullscreen, setFullscreen] = useState(false);
  const [diagnostics, setDiagnostics] = useState<Diagnostics | null>(null);
  const [busy, setBusy] = useState(false);
  const [preview, setPreview] = useState<{ result?: PreviewResult; error?: string; scope: unknown } | null>(null);

  // Back to the first mode whenever the file's kind changes under the same tab.
  const kindRef = useRef(isHtml);
  useEffect(() => {
    if (kindRef.current === isHtml) return;
    kindRef.current = isHtml;
    setMode(isHtml ? "preview" : "view");
    setFullscreen(false);
    setDiagnostics(null);
  }, [isHtml]);

  const image = useImage(path, isImage, revision);

  // An unedited open file follows the file system; a draft is never replaced by this.
  useEffect(() => {
    if (!isImage) void documents.load(path);
  }, [path, isImage, revision, owner]);

  const loading = isImage ? image === null : !buffer || buffer.loading;
  const unavailable = isImage
    ? Boolean(image?.error) || !vfs.exists(path)
    : (!vfs.exists(path) && !buffer?.dirty) || Boolean(buffer?.error && !buffer.loaded);
  const dirty = buffer?.dirty === true;
  const language = languageForPath(path);
  const detached = buffer?.loaded ? documents.detachedDraft(path) : undefined;

  // The HTML preview is rebuilt a moment after the last change; a late build is dropped.
  const loaded = buffer?.loaded === true;
  const scope = buffer?.scope;
  useEffect(() => {
    if (!isHtml || mode !== "preview" || !loaded) return;
    let current = true;
    const timer = setTimeout(() => {
      buildPreviewDocument(path, textRef.current).then(
        (result) => current && setPreview({ result, scope }),
        (err) => current && setPreview({ error: messageOf(err), scope }),
      );
    }, PREVIEW_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [isHtml, mode, loaded, path, text, draftRevision, revision, scope]);

  const shown = text.length > DISPLAY_CAP ? text.slice(0, DISPLAY_CAP) : text;
  // The source goes straight into a code element whose children React never owns, as blocks
  // of lines that the engine lays out only when they come near the screen; it is filled
  // before the frame is painted, and again only when its text, language or highlighting changes.
  const code = useRef<HTMLElement>(null);
  const filled = useRef<{ element: HTMLElement; text: string; language: string; highlight: boolean } | null>(null);
  const filling = useRef<(() => void) | null>(null);
  const wantHighlight = shown.length <= HIGHLIGHT_LIMIT && language !== "plain";
  useLayoutEffect(() => {
    const element = code.current;
    if (!element) return;
    const last = filled.current;
    if (
      last &&
      last.element === element &&
      last.text === shown &&
      last.language === language &&
      last.highlight === wantHighlight
    )
      return;
    filling.current?.();
    // Plain text is cheap to build whole; highlighted text builds the lines on screen first.
    const chunks = sourceChunks(shown, language, wantHighlight);
    filling.current = fillSource(element, chunks, wantHighlight ? undefined : chunks.length);
    filled.current = { element, text: shown, language, highlight: wantHighlight };
  });
  useEffect(() => () => filling.current?.(), []);

  const showDiagnostics = (message: string, forText = textRef.current) => setDiagnostics({ forText, message });

  async function checkSyntax() {
    setBusy(true);
    setDiagnostics(null);
    try {
      const tools = await loadCodeTools();
      const current = documents.get(path)?.text ?? "";
      const findings = tools.checkSource(path, current);
      showDiagnostics(findings.length > 0 ? tools.diagnosticText(findings, current) : SYNTAX_OK, current);
    } catch (err) {
      showDiagnostics(messageOf(err));
    } finally {
      setBusy(false);
    }
  }

  async function format() {
    setBusy(true);
    setDiagnostics(null);
    try {
      const tools = await loadCodeTools();
      const before = documents.get(path);
      const original = before?.text ?? "";
      const formatted = await tools.formatSource(path, original);
      const after = documents.get(path);
      if (after !== before || !after || after.text !== original) throw new Error(FORMAT_RACE);
      documents.edit(path, formatted);
      setMode("edit");
      showDiagnostics(FORMATTED_TEXT, formatted);
    } catch (err) {
      showDiagnostics(messageOf(err));
    } finally {
      setBusy(false);
    }
  }

  async function exportFile() {
    setBusy(true);
    setDiagnostics(null);
    const generation = vfs.mounts.generation;
    try {
      const current = documents.get(path);
      let bytes: Uint8Array;
      if (current?.loaded) {
        bytes = new TextEncoder().encode(current.text);
      } else {
        const read = await vfs.readBytes(path);
        if (read.error !== undefined) throw new Error(read.error);
        bytes = read.result;
      }
      if (vfs.mounts.generation !== generation) throw new Error(SESSION_CHANGED);
      if (bytes.length > EXPORT_LIMIT) throw new Error(EXPORT_TOO_LARGE);
      await callNative("export_file", { name, bytes: Array.from(bytes) });
    } catch (err) {
      showDiagnostics(messageOf(err));
    } finally {
      setBusy(false);
    }
  }

  function reload() {
    if (documents.get(path)?.dirty && !window.confirm(RELOAD_CONFIRM)) return;
    void documents.load(path, true);
  }

  function onEditorKey(event: ReactKeyboardEvent<HTMLTextAreaElement>) {
    if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "s") {
      event.preventDefault();
      void documents.save(path);
    }
  }

  const saving = buffer?.saving === true;
  const status = readOnly ? "Read-only" : dirty ? "Unsaved changes" : "Saved";
  const builtPreview = preview && preview.scope === scope ? preview : null;

  let body;
  if (loading) {
    body = <p className="file-body-note">Loading file…</p>;
  } else if (unavailable) {
    body = (
      <p className="file-body-note" role="alert">
        {UNAVAILABLE_TEXT}
        {isImage ? (image?.error ?? "") : (buffer?.error ?? "")}
      </p>
    );
  } else if (isImage) {
    body = (
      <div className="file-image">
        <img src={image?.url} alt={name} />
        <a href={image?.url} download={name}>
          Download image
        </a>
      </div>
    );
  } else if (mode === "edit") {
    body = (
      <textarea
        className="file-editor"
        aria-label="Edit file contents"
        wrap="soft"
        spellCheck={false}
        value={text}
        onChange={(event) => documents.edit(path, event.target.value)}
        onKeyDown={onEditorKey}
      />
    );
  } else if (isHtml && mode === "preview") {
    body = (
      <section className={fullscreen ? "preview-panel fullscreen" : "preview-panel"} aria-label="HTML preview">
        <div className="preview-toolbar">
          <span>HTML preview{dirty ? " · unsaved draft" : ""}</span>
          <button type="button" onClick={() => setFullscreen(!fullscreen)}>
            {fullscreen ? "Exit fullscreen" : "Fullscreen"}
          </button>
        </div>
        {builtPreview?.result && "html" in builtPreview.result && builtPreview.result.warnings.length > 0 && (
          <details className="preview-warnings">
            <summary>Some preview resources could not be loaded</summary>
            <ul>
              {builtPreview.result.warnings.map((warning) => (
                <li key={warning}>{warning}</li>
              ))}
            </ul>
          </details>
        )}
        {builtPreview === null ? (
          <p className="file-body-note">Preparing preview…</p>
        ) : builtPreview.error !== undefined || (builtPreview.result && "error" in builtPreview.result) ? (
          <pre className="preview-error" role="alert">
            {builtPreview.error ?? (builtPreview.result as { error: string }).error}
          </pre>
        ) : (
          <iframe
            key={path}
            className="preview-frame"
            title={"Web preview " + name}
            sandbox="allow-scripts"
            referrerPolicy="no-referrer"
            srcDoc={(builtPreview.result as { html: string }).html}
          />
        )}
      </section>
    );
  } else {
    body = (
      <>
        {text.length > DISPLAY_CAP && (
          <p className="file-notice">Showing the first {DISPLAY_CAP.toLocaleString()} characters.</p>
        )}
        {text.length > HIGHLIGHT_LIMIT && <p className="file-notice">{LARGE_FILE_NOTICE}</p>}
        <pre className={"file-source language-" + language} tabIndex={0} aria-label="File contents">
          <code ref={code} />
        </pre>
        {text.length === 0 && <p className="file-body-note">Empty file</p>}
      </>
    );
  }

  return (
    <section className="file-preview" aria-label={"Preview " + name}>
      <header className="file-header">
        <button type="button" className="menu-button" aria-label="Open workspace tabs" onClick={onMenu}>
          ☰
        </button>
        <div className="file-title">
          <h2>
            {name}
            {dirty ? " •" : ""}
          </h2>
          <div className="file-path">{path}</div>
        </div>
        {!isImage && (
          <button
            type="button"
            className="primary"
            disabled={readOnly || !dirty || saving || unavailable}
            onClick={() => void documents.save(path)}
          >
            {saving ? "Saving…" : "Save"}
          </button>
        )}
      </header>

      <div className="file-actions">
        {!isImage && (
          <div role="group" aria-label="File view" className="segmented">
            <button type="button" aria-pressed={mode !== "edit"} onClick={() => setMode(isHtml ? "preview" : "view")}>
              {isHtml ? "Preview" : "View source"}
            </button>
            <button
              type="button"
              aria-pressed={mode === "edit"}
              disabled={readOnly || loading || unavailable || text.length > EDIT_LIMIT}
              onClick={() => setMode("edit")}
            >
              Edit
            </button>
          </div>
        )}
        <button
          type="button"
          title="Save or share a copy of this file, including unsaved edits"
          disabled={loading || unavailable || busy}
          onClick={() => void exportFile()}
        >
          Export file
        </button>
        <Menu
          trigger="⋯"
          label="More file actions"
          title="More file actions"
          align="right"
          items={[
            { label: "Show in folder", onSelect: () => onDirectory(folderOf(path)) },
            ...(codeToolsApply
              ? [
                  {
                    label: "Check syntax",
                    disabled: loading || unavailable || busy,
                    onSelect: () => void checkSyntax(),
                  },
                  {
                    label: "Format",
                    disabled: readOnly || loading || unavailable || busy,
                    onSelect: () => void format(),
                  },
                ]
              : []),
          ]}
        />
      </div>

      <div className="file-status">
        {status} · {language} · {text.length.toLocaleString()} characters
      </div>

      {diagnostics && diagnostics.forText === text && (
        <pre className="file-diagnostics" role="status">
          {diagnostics.message}
        </pre>
      )}

      {detached && (
        <Notice kind="warning" className="file-alert">
          An unsaved draft of this file was kept when its workspace session ended.{" "}
          <button type="button" disabled={readOnly} onClick={() => documents.restoreDetached(path)}>
            Restore draft
          </button>{" "}
          <button type="button" onClick={() => documents.discardDetached(path)}>
            Discard draft
          </button>
        </Notice>
      )}

      {buffer?.error && buffer.loaded && (
        <Notice kind="error" className="file-alert">
          {buffer.error}{" "}
          <button type="button" onClick={reload}>
            Reload saved file
          </button>
        </Notice>
      )}

      <div className="file-body">{body}</div>
    </section>
  );
}
