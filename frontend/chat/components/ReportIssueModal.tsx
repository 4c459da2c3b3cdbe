import { useState, type FormEvent } from "react";
import { Button } from "../../foundation/ui/Button";
import { Dialog } from "../../foundation/ui/Dialog";
import { FormField } from "../../foundation/ui/FormField";
import { Icon } from "../../foundation/ui/Icon";
import {
  EMPTY_TEXT,
  REPORT_FAILED,
  reportBody,
  reportModeOf,
  sendFeedbackBody,
  type ReportInput,
} from "../accounts/feedback";
import "./accounts.css";

const MODES = {
  feedback: {
    title: "Send Feedback",
    icon: "comment-dots",
    placeholder: "What's on your mind? Bugs, ideas, suggestions...",
    submit: "Send Feedback",
    heading: "Thanks for the feedback!",
    text: "Your feedback has been submitted successfully.",
  },
  report: {
    title: "Report an Issue",
    icon: "triangle-exclamation",
    placeholder: "What happened? (optional)",
    submit: "Send Report",
    heading: "Thanks for the report!",
    text: "We'll look into this issue.",
  },
} as const;

export { EMPTY_TEXT };

export interface ReportIssueModalProps extends ReportInput {
  onClose?: () => void;
}

/** General feedback, or a report about a failed reply with its error details attached. */
export function ReportIssueModal({ onClose, ...input }: ReportIssueModalProps) {
  const mode = reportModeOf(input.errorType);
  const texts = MODES[mode];
  const [text, setText] = useState("");
  const [sent, setSent] = useState(false);
  const [error, setError] = useState("");
  const [sending, setSending] = useState(false);

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (sending) return;
    setError("");
    setSending(true);
    const failure = await sendFeedbackBody(reportBody(text, input), "plain", REPORT_FAILED);
    setSending(false);
    if (failure === null) setSent(true);
    else setError(failure);
  }

  const title = (
    <>
      <Icon name={texts.icon} className={`report-issue-icon-${mode}`} /> {texts.title}
    </>
  );

  return (
    <Dialog
      title={sent ? undefined : title}
      label={texts.title}
      onClose={onClose}
      className={`report-issue-dialog report-issue-${mode}`}
      overlayClassName="report-issue-overlay"
    >
      {sent ? (
        <div className="report-issue-done">
          <div className="report-issue-check" aria-hidden="true">
            {"\u2713"}
          </div>
          <h3>{texts.heading}</h3>
          <p>{texts.text}</p>
          <Button variant="primary" onClick={onClose}>
            Close
          </Button>
        </div>
      ) : (
        <form className="accounts-form report-issue-form" onSubmit={submit}>
          {mode === "report" && input.jobId && (
            <p className="report-issue-badge">
              Job ID: {input.jobId} • Error: {input.errorType || "Unknown"}
            </p>
          )}
          {input.errorDetails && <p className="report-issue-note">The error details will be included automatically.</p>}
          <fieldset disabled={sending}>
            <FormField
              label={texts.title}
              hideLabel
              multiline
              name="message"
              rows={3}
              placeholder={texts.placeholder}
              value={text}
              onChange={(e) => setText(e.target.value)}
            />
            {error && <p className="report-issue-error">{error}</p>}
            <Button type="submit" variant="primary" icon="paper-plane" disabled={sending}>
              {texts.submit}
            </Button>
          </fieldset>
        </form>
      )}
    </Dialog>
  );
}
