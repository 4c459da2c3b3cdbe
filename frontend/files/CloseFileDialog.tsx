// Asks what to do with the unsaved edits of a tab being closed.
import { useState } from "react";
import { documents } from "./documents";
import { tabName } from "./tabs";

export const CLOSE_BODY_TEXT = "Your unsaved edits will be lost if you close this file without saving.";
export const SAVE_FAILED_TEXT = "The file could not be saved.";

export interface CloseFileDialogProps {
  path: string;
  onClose: () => void;
  onCancel: () => void;
}

export function CloseFileDialog({ path, onClose, onCancel }: CloseFileDialogProps) {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const name = tabName(path);

  async function saveAndClose() {
    setSaving(true);
    setError("");
    const saved = await documents.save(path);
    setSaving(false);
    if (saved) onClose();
    else setError(documents.get(path)?.error || SAVE_FAILED_TEXT);
  }

  return (
    <div className="modal-backdrop">
      <div role="dialog" aria-modal="true" aria-labelledby="close-file-title" className="close-file-dialog">
        <h2 id="close-file-title">Save changes to {name}?</h2>
        <p>{CLOSE_BODY_TEXT}</p>
        {error && <p role="alert">{error}</p>}
        <div className="dialog-buttons">
          <button type="button" className="primary" disabled={saving} onClick={() => void saveAndClose()}>
            {saving ? "Saving…" : "Save and close"}
          </button>
          <button type="button" disabled={saving} onClick={onClose}>
            Discard changes
          </button>
          <button type="button" disabled={saving} onClick={onCancel}>
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}
