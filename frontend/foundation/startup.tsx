import { StrictMode, useEffect, useRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { App, type AppScreens } from "./App";
import { AppSettingsProvider } from "./AppSettingsContext";
import { exposeDebugTools } from "./debug";
import { ErrorBoundary } from "./ErrorBoundary";

/** Reports a start-up milestone to a timing probe, when one is present. */
export function markStartup(name: "react-entry" | "react-commit"): void {
  const probe = window.__OSTRILON_STARTUP__;
  if (typeof probe?.mark === "function") probe.mark(name);
}

// Strict mode runs effects twice in development; the ref survives that, so
// the first commit is marked once.
function CommitMarker() {
  const marked = useRef(false);
  useEffect(() => {
    if (marked.current) return;
    marked.current = true;
    markStartup("react-commit");
  }, []);
  return null;
}

export function startApp(container: Element, screens: AppScreens): Root {
  markStartup("react-entry");
  exposeDebugTools();
  const root = createRoot(container);
  root.render(
    <StrictMode>
      <AppSettingsProvider>
        <ErrorBoundary>
          <App screens={screens} />
        </ErrorBoundary>
      </AppSettingsProvider>
      <CommitMarker />
    </StrictMode>,
  );
  return root;
}
