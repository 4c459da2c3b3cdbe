// Asks what to do with the unsaved edits of a tab being closed.
import { useState } from "react";
import { Button } from "../foundation/ui/Button";
import { Dialog } from "../foundation/ui/Dialog";
import { Notice } from "../foundation/ui/Notice";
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
    <Dialog
      title={`Save changes to ${name}?`}
      // Escape and a click beside the box cancel, except while the save runs.
      onClose={saving ? undefined : onCancel}
      closeButton={false}
      className="close-file-dialog"
    >
      <p>{CLOSE_BODY_TEXT}</p>
      {error && <Notice kind="error">{error}</Notice>}
      <div className="dialog-buttons">
        <Button variant="primary" disabled={saving} onClick={() => void saveAndClose()}>
          {saving ? "Saving…" : "Save and close"}
        </Button>
        <Button variant="danger" disabled={saving} onClick={onClose}>
          Discard changes
        </Button>
        <Button disabled={saving} onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </Dialog>
  );
}
