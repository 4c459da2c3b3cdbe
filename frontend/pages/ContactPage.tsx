import { useState, type FormEvent } from "react";
import { Link } from "react-router-dom";
import { FormField } from "../foundation/ui/FormField";
import { Icon } from "../foundation/ui/Icon";
import { CONTACT_FAILED, contactBody, sendFeedbackBody } from "../chat/accounts/feedback";
import { SUPPORT_EMAIL, WEB_NAME_CAPS } from "./siteNames";
import "./accountPages.css";

function ContactNav() {
  return (
    <nav className="contact-nav">
      <Link to="/" className="contact-brand">
        {WEB_NAME_CAPS}
      </Link>
      <span className="contact-links">
        <Link to="/chat">Chat</Link>
        <Link to="/about">About</Link>
        <Link to="/contact" className="contact-current" aria-current="page">
          Contact
        </Link>
      </span>
    </nav>
  );
}

/** A message to the service's team. */
export function ContactPage() {
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [subject, setSubject] = useState("");
  const [message, setMessage] = useState("");
  const [sent, setSent] = useState(false);
  const [error, setError] = useState("");
  const [sending, setSending] = useState(false);

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (sending) return;
    setError("");
    setSending(true);
    const failure = await sendFeedbackBody(contactBody({ name, email, subject, message }), "service", CONTACT_FAILED);
    setSending(false);
    if (failure === null) setSent(true);
    else setError(failure);
  }

  if (sent) {
    return (
      <div className="contact-page">
        <ContactNav />
        <main className="contact-panel contact-sent">
          <h1 className="contact-display">Message Sent!</h1>
          <p>Thanks for reaching out. We&apos;ll get back to you as soon as possible.</p>
          <Link to="/chat">← Back to Chat</Link>
        </main>
      </div>
    );
  }

  return (
    <div className="contact-page">
      <ContactNav />
      <main className="contact-panel">
        <Link to="/chat" className="contact-back">
          <Icon name="arrow-left" /> Back
        </Link>
        <h1 className="contact-display">Contact Us</h1>
        <p>Have a question? We&apos;d love to hear from you.</p>
        <form className="contact-form" onSubmit={submit}>
          <fieldset disabled={sending}>
            <FormField
              label="Name"
              type="text"
              name="name"
              autoComplete="name"
              required
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
            <FormField
              label="Email"
              type="email"
              name="email"
              autoComplete="email"
              required
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
            <FormField
              label="Subject"
              type="text"
              name="subject"
              required
              value={subject}
              onChange={(e) => setSubject(e.target.value)}
            />
            <FormField
              label="Message"
              multiline
              name="message"
              rows={5}
              required
              value={message}
              onChange={(e) => setMessage(e.target.value)}
            />
            {error && <p className="contact-error">{error}</p>}
            <button type="submit" className="contact-send">
              <Icon name="envelope" /> Send Message
            </button>
          </fieldset>
        </form>
        <p className="contact-direct">
          Or email us directly at{" "}
          <a href={`mailto:${SUPPORT_EMAIL}`} target="_blank" rel="noopener noreferrer">
            {SUPPORT_EMAIL}
          </a>
        </p>
      </main>
    </div>
  );
}
