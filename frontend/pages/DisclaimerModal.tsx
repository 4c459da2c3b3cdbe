import { WEB_NAME } from "./siteNames";
import "./accountPages.css";

/** The first-run notice: it stands before the chat until it is acknowledged, and has no other way out. */
export function DisclaimerModal({ onAccept }: { onAccept: () => void }) {
  return (
    <div className="disclaimer-modal-overlay">
      <div className="disclaimer-modal-box" role="dialog" aria-modal="true" aria-labelledby="disclaimer-title">
        <h2 id="disclaimer-title">Before You Chat</h2>
        <p>
          {WEB_NAME} is a utility, like a calculator for words. It&apos;s not a therapist, friend, or replacement for
          human connection.
        </p>
        <p className="disclaimer-faint">
          Use it to think through ideas, get quick answers, or draft text. Then bring your thoughts to real people.
        </p>
        {/* The only control of the notice: it takes the focus at once. */}
        <button type="button" className="disclaimer-accept" autoFocus onClick={onAccept}>
          I Understand, Let&apos;s Chat
        </button>
      </div>
    </div>
  );
}
