import { StrictMode, useEffect, useRef, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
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

/**
 * Renders the page's top element inside the providers every screen relies on.
 * What that element is (the route table and its screens) is decided by the
 * caller, at the top of the page.
 */
export function renderRoot(container: Element, app: ReactNode): Root {
  markStartup("react-entry");
  exposeDebugTools();
  const root = createRoot(container);
  root.render(
    <StrictMode>
      <AppSettingsProvider>
        <ErrorBoundary>{app}</ErrorBoundary>
      </AppSettingsProvider>
      <CommitMarker />
    </StrictMode>,
  );
  return root;
}
