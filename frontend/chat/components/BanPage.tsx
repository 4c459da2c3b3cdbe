import { useEffect, useRef, useState, type FormEvent } from "react";
import { readItem } from "../../foundation/storage";
import { CLIENT_ID_KEY } from "../../foundation/storageKeys";
import type { BanInfo } from "../api/restriction";
import {
  FALLBACK_BAN,
  appealSent,
  durationText,
  firstCheck,
  flagsOf,
  generalHeading,
  pageIdentity,
  pageNickname,
  pageRestrictionPort,
  recheck,
  storedBan,
  submitAppeal,
  viewOf,
  type RestrictionPort,
} from "../accounts/restriction";
import "./BanPage.css";

export const ALREADY_APPEALED = "You have already submitted an appeal for this restriction.";
export const STILL_RESTRICTED = "Your access is still restricted.";

export function CrisisResources() {
  return (
    <div className="ban-box ban-crisis">
      <h3>If you&apos;re in crisis, please reach out:</h3>
      <ul>
        <li>
          <strong>988</strong> — Suicide &amp; Crisis Lifeline (call or text 988)
        </li>
        <li>
          <strong>Crisis Text Line</strong> — Text HOME to 741741
        </li>
        <li>
          <strong>The Trevor Project</strong> — 1-866-488-7386 (LGBTQ+ youth)
        </li>
        <li>
          <strong>911</strong> — If you&apos;re in immediate danger
        </li>
      </ul>
      <p>You deserve support from real people. These services are free, confidential, and available 24/7.</p>
    </div>
  );
}

export function WelfareResources() {
  return (
    <div className="ban-box ban-welfare">
      <h3>Need help, or feel unsafe?</h3>
      <ul>
        <li>Talk to a trusted adult — like a parent, guardian, or teacher.</li>
        <li>
          <strong>911</strong> — if you are in immediate danger.
        </li>
        <li>
          <strong>Childhelp</strong> — call 1-800-422-4453 or visit childhelphotline.org. Free and private.
        </li>
      </ul>
    </div>
  );
}

export interface AppealFormProps {
  record: BanInfo;
  clientId: string | null;
  nickname: string | null;
  onSubmitted: () => void;
}

export function AppealForm({ record, clientId, nickname, onSubmitted }: AppealFormProps) {
  const [email, setEmail] = useState("");
  const [message, setMessage] = useState("");
  const [error, setError] = useState("");
  const [sending, setSending] = useState(false);

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (sending) return;
    if (message.trim() !== "") {
      setError("");
      setSending(true);
    }
    const failure = await submitAppeal(record, { message, email, clientId, nickname });
    setSending(false);
    if (failure === null) onSubmitted();
    else setError(failure);
  }

  return (
    <form className="ban-appeal" onSubmit={submit}>
      <h3>Submit an Appeal</h3>
      <p>Tell us why you believe this action should be reconsidered. Be honest — we review every appeal.</p>
      <fieldset disabled={sending}>
        <input
          type="email"
          name="email"
          autoComplete="email"
          placeholder="Your email (optional, for response)"
          value={email}
          onChange={(e) => setEmail(e.target.value)}
        />
        <textarea
          name="message"
          rows={4}
          placeholder="Why should this ban be lifted?"
          value={message}
          onChange={(e) => setMessage(e.target.value)}
        />
        {error && <p className="ban-error">{error}</p>}
        <button type="submit" className="ban-primary" disabled={sending}>
          {sending ? "Submitting..." : "Submit Appeal"}
        </button>
      </fieldset>
    </form>
  );
}

export interface AccessRecheckProps {
  running: boolean;
  onCheck: () => void;
  result: "still-restricted" | null;
}

export function AccessRecheck({ running, onCheck, result }: AccessRecheckProps) {
  return (
    <div className="ban-recheck">
      <button type="button" className="ban-faint" disabled={running} onClick={onCheck}>
        {running ? "Checking..." : "Check if my access has been restored"}
      </button>
      {result === "still-restricted" && <p>{STILL_RESTRICTED}</p>}
    </div>
  );
}

export interface BanPageProps {
  record?: BanInfo | null;
  clientId?: string | null;
  nickname?: string | null;
  /** Tests hand in their own requests, reload and guard. */
  port?: RestrictionPort;
}

/** The full-window restriction notice with its appeal and its re-check. */
export function BanPage({ record, clientId, nickname, port = pageRestrictionPort }: BanPageProps) {
  const [ban] = useState<BanInfo>(() => record ?? storedBan() ?? { ...FALLBACK_BAN });
  const [client] = useState(() => clientId ?? readItem(CLIENT_ID_KEY));
  const [nick] = useState(() => nickname ?? pageNickname(client));
  const [formOpen, setFormOpen] = useState(false);
  const [sent, setSent] = useState(() => appealSent(ban));
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<"still-restricted" | null>(null);
  const checked = useRef(false);

  useEffect(() => {
    if (checked.current) return;
    checked.current = true;
    void firstCheck(pageIdentity(client), port);
  }, [client, port]);

  async function onCheck() {
    if (running) return;
    setRunning(true);
    const outcome = await recheck(ban, pageIdentity(client), port);
    setRunning(false);
    setResult(outcome === "still-restricted" ? "still-restricted" : null);
  }

  const flags = flagsOf(ban);
  const view = viewOf(ban);
  const duration = durationText(ban);
  const appealPart = sent ? (
    <p className="ban-note">{ALREADY_APPEALED}</p>
  ) : formOpen ? (
    <AppealForm record={ban} clientId={client} nickname={nick} onSubmitted={() => setSent(true)} />
  ) : (
    <button type="button" className="ban-primary" onClick={() => setFormOpen(true)}>
      Submit an Appeal →
    </button>
  );
  const recheckPart = <AccessRecheck running={running} onCheck={onCheck} result={result} />;

  return (
    // In a small window the page scrolls by itself (the settings gear keeps a strip below
    // it); the keyboard can scroll it too, even in the view without a control to focus.
    <main className="ban-page" data-view={view} tabIndex={0}>
      <div className="ban-column">
        {view === "underage" && (
          <>
            <div className="ban-symbol" aria-hidden="true">
              {"\u{1F512}"}
            </div>
            <h1>Account Access Restricted</h1>
            <p>
              Our records indicate that you may be under 13 years old. To comply with children&apos;s privacy protection
              laws (COPPA), we&apos;re unable to provide access to this service.
            </p>
            <p>
              Any data associated with your account has been or will be deleted. We encourage you to talk with a parent
              or guardian about age-appropriate online services.
            </p>
            {duration && <p className="ban-duration">{duration}</p>}
            {flags.welfare && <WelfareResources />}
            {flags.resources && <CrisisResources />}
            {sent && <p className="ban-note">{ALREADY_APPEALED}</p>}
          </>
        )}
        {view === "care" && (
          <>
            <div className="ban-symbol" aria-hidden="true">
              {"\u{1F49B}"}
            </div>
            <h1>We Care About You</h1>
            <p>
              We&apos;ve noticed that you&apos;ve been going through a really hard time. While we&apos;ve had to
              restrict access to this service, your wellbeing matters more than anything else.
            </p>
            <CrisisResources />
            <p>
              An AI chat can never replace human connection. Please reach out to someone — a hotline, a friend, a family
              member, or a professional. You don&apos;t have to face this alone.
            </p>
            {duration && <p className="ban-duration">{duration}</p>}
            {appealPart}
            {recheckPart}
          </>
        )}
        {view === "general" && (
          <>
            <div className="ban-symbol" aria-hidden="true">
              {"\u26D4"}
            </div>
            <h1>{generalHeading(ban)}</h1>
            <p>Your access to this service has been restricted due to a violation of our Terms of Service.</p>
            {duration && <p className="ban-duration">{duration}</p>}
            <p>If you believe this was an error, you can submit an appeal below.</p>
            {appealPart}
            {recheckPart}
          </>
        )}
      </div>
    </main>
  );
}
