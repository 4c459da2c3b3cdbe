// Stand-ins for the screens that are not written yet. Each says so plainly and
// offers nothing that looks like it works; the real screens replace them in
// the table at the bottom.
import type { ReactNode } from "react";
import { useParams } from "react-router-dom";
import { ShareRoute } from "../chat/components/ShareRoute";
import { Button } from "../foundation/ui/Button";
import { Dialog } from "../foundation/ui/Dialog";
import type { AppScreens } from "./App";
import { FilesPage } from "./FilesPage";
import "./placeholders.css";

export const NOT_BUILT = "This page is not built yet.";

function Placeholder({ name, children }: { name: string; children?: ReactNode }) {
  return (
    <main className="placeholder-page" data-placeholder={name}>
      <h1>{name}</h1>
      <p>{NOT_BUILT}</p>
      {children}
    </main>
  );
}

export function ChatPage() {
  const { sessionId } = useParams();
  return <Placeholder name="Chat">{sessionId && <p>Room: {sessionId}</p>}</Placeholder>;
}

export function ContactPage() {
  return <Placeholder name="Contact" />;
}

export function VerifyEmailPage() {
  return <Placeholder name="E-mail verification" />;
}

export function ResetPasswordPage() {
  return <Placeholder name="Password reset" />;
}

export function BanPage() {
  return <Placeholder name="Restriction" />;
}

export function DisclaimerModal(_props: { onAccept: () => void }) {
  return <Placeholder name="First-run notice" />;
}

export function SettingsPanel({ onClose }: { onClose: () => void }) {
  return (
    <Dialog title="Settings" onClose={onClose}>
      <div className="placeholder-panel" data-placeholder="Settings">
        <p>{NOT_BUILT}</p>
        <Button onClick={onClose}>Close</Button>
      </div>
    </Dialog>
  );
}

export const placeholderScreens: AppScreens = {
  ChatPage,
  ContactPage,
  VerifyEmailPage,
  ResetPasswordPage,
  ShareRoute: () => <ShareRoute />,
  BanPage,
  DisclaimerModal,
  SettingsPanel,
  FilesPage,
};
