import { Component, type ErrorInfo, type ReactNode } from "react";
import "./ErrorBoundary.css";

export const ERROR_HEADING = "Something went wrong in the UI.";
export const ERROR_LOG = "React Error Boundary Caught:";

interface Props {
  children?: ReactNode;
  reload?: () => void;
}

interface State {
  error: unknown;
  componentStack: string;
}

// Once tripped it stays until the page is reloaded: a screen that threw
// while rendering is unlikely to render on a second try.
export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, componentStack: "" };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error ?? new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error(ERROR_LOG, error, info.componentStack);
    this.setState({ componentStack: info.componentStack ?? "" });
  }

  render() {
    const { error, componentStack } = this.state;
    if (!error) return this.props.children;
    const reload = this.props.reload ?? (() => window.location.reload());
    return (
      <div role="alert" className="error-boundary">
        <h2>{ERROR_HEADING}</h2>
        <details>
          <summary>Click for error details</summary>
          {String(error)}
          {componentStack}
        </details>
        <button type="button" onClick={reload}>
          Reload App
        </button>
      </div>
    );
  }
}
