// Until the page shell with its routes is in place, the app shows a plain
// start screen so the host can be exercised end to end.
export function App() {
  return (
    <main id="app-start" style={{ fontFamily: "sans-serif", padding: "2rem" }}>
      <h1>Ostrilon AI</h1>
      <p>The chat page is not built yet.</p>
    </main>
  );
}
