import { useEffect, useRef, useState, type FormEvent } from "react";
import { Button } from "../../foundation/ui/Button";
import { Dialog } from "../../foundation/ui/Dialog";
import { Notice } from "../../foundation/ui/Notice";
import type { ChatUser } from "../controllers/records";
import { ENTER_VALID_EMAIL, changeEmailFromDialog, resendFromDialog } from "../accounts/emailVerification";
import "./accounts.css";

export interface VerifyEmailModalProps {
  isOpen: boolean;
  onClose: () => void;
  user: ChatUser | null;
  onEmailUpdated?: (email: string) => void;
  tierLabel?: string;
  /** How "Refresh the page" reloads; tests hand in their own. */
  reload?: () => void;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

/** Asks the signed-in user to confirm the address, send the link again or correct the address. */
export function VerifyEmailModal({
  isOpen,
  onClose,
  user,
  onEmailUpdated,
  tierLabel = "Advanced",
  reload = () => window.location.reload(),
}: VerifyEmailModalProps) {
  const email = text(user?.email);
  const [sending, setSending] = useState(false);
  const [resent, setResent] = useState("");
  const [updated, setUpdated] = useState("");
  const [error, setError] = useState("");
  const [editing, setEditing] = useState(false);
  const [typed, setTyped] = useState(email);
  const [updating, setUpdating] = useState(false);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!isOpen) return;
    setResent("");
    setUpdated("");
    setError("");
    setEditing(false);
  }, [isOpen]);
  useEffect(() => setTyped(email), [email]);
  useEffect(() => {
    if (editing) input.current?.focus();
  }, [editing]);

  if (!isOpen) return null;

  async function resend() {
    setSending(true);
    setError("");
    setResent("");
    const outcome = await resendFromDialog(user?.email);
    setSending(false);
    if (outcome.ok) setResent(outcome.text);
    else setError(outcome.text);
  }

  async function change(event: FormEvent) {
    event.preventDefault();
    if (updating) return;
    const next = typed.trim();
    if (next === "") {
      setError(ENTER_VALID_EMAIL);
      return;
    }
    if (next.toLowerCase() === email.toLowerCase()) {
      setEditing(false);
      return;
    }
    setUpdating(true);
    setError("");
    setResent("");
    setUpdated("");
    const outcome = await changeEmailFromDialog(next);
    setUpdating(false);
    if (outcome.ok) {
      setUpdated(outcome.text);
      setEditing(false);
      onEmailUpdated?.(next);
    } else setError(outcome.text);
  }

  const title = `Verify your email to unlock ${tierLabel}`;
  return (
    <Dialog label={title} onClose={onClose} closeButton={false} className="verify-email-dialog">
      <button type="button" className="verify-email-close" aria-label="Close modal" onClick={onClose}>
        ×
      </button>
      <div className="verify-email-icon" aria-hidden="true">
        📧
      </div>
      <h2>{title}</h2>
      <p>
        Free accounts get access to {tierLabel} models once your email address is confirmed. Please verify your email to
        continue.
      </p>
      <div className="verify-email-card">
        <span>Account</span>
        <span>✓ {text(user?.username)}</span>
        <span>Current Email</span>
        <span>
          {email}
          <span className="verify-email-badge">Unverified</span>
        </span>
      </div>
      {resent && <Notice kind="success">{resent}</Notice>}
      {updated && <Notice kind="success">{updated}</Notice>}
      {error && <Notice kind="error">{error}</Notice>}
      {!editing ? (
        <>
          <Button variant="primary" onClick={resend} disabled={sending}>
            {sending ? "Sending verification email..." : "Resend verification email"}
          </Button>
          <p>
            Mistyped your email or want to use a different one?{" "}
            <Button
              variant="link"
              onClick={() => {
                setEditing(true);
                setError("");
                setResent("");
              }}
            >
              Edit email address →
            </Button>
          </p>
        </>
      ) : (
        <form className="accounts-form verify-email-form" onSubmit={change}>
          <h3>Update Email Address</h3>
          <p>We&apos;ll send a fresh verification link to this new address.</p>
          <fieldset disabled={updating}>
            <input
              ref={input}
              className="ui-field-control"
              type="email"
              name="email"
              autoComplete="email"
              placeholder="Enter your correct email"
              required
              value={typed}
              onChange={(e) => setTyped(e.target.value)}
            />
            <Button type="submit" variant="primary" disabled={updating}>
              {updating ? "Updating..." : "Save & Send Verification"}
            </Button>
            <Button
              disabled={updating}
              onClick={() => {
                setEditing(false);
                setTyped(email);
              }}
            >
              Cancel
            </Button>
          </fieldset>
        </form>
      )}
      <div className="verify-email-footer">
        <p>
          Already clicked the link?{" "}
          <Button variant="link" onClick={reload}>
            Refresh the page
          </Button>
        </p>
        <p>Tip: Don&apos;t forget to check your spam/junk folder.</p>
      </div>
    </Dialog>
  );
}
