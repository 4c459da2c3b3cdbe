// Stand-ins for the screens that are not written yet. Each says so plainly and
// offers nothing that looks like it works; the real screens replace them in
// the table at the bottom.
import type { ReactNode } from "react";
import { ShareRoute } from "../chat/components/ShareRoute";
import { BanPage } from "../chat/components/BanPage";
import { SettingsPanel } from "../chat/components/SettingsPanel";
import type { AppScreens } from "./App";
import { ContactPage } from "./ContactPage";
import { DisclaimerModal } from "./DisclaimerModal";
import { ResetPasswordPage } from "./ResetPasswordPage";
import { VerifyEmailPage } from "./VerifyEmailPage";
import { ChatPage } from "./ChatPage";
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

export const placeholderScreens: AppScreens = {
  ChatPage,
  ContactPage,
  VerifyEmailPage,
  ResetPasswordPage,
  ShareRoute: () => <ShareRoute />,
  BanPage: () => <BanPage />,
  DisclaimerModal,
  SettingsPanel: ({ onClose }) => <SettingsPanel onClose={onClose} />,
};
