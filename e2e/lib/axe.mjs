// Accessibility checks in the real window: axe-core (installed with the web UI's packages)
// injected into the page and run over the whole document as it stands.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const AXE_SOURCE = path.resolve(
  here,
  "..",
  "..",
  "frontend",
  "node_modules",
  "axe-core",
  "axe.min.js",
);

let source;
function axeSource() {
  if (source === undefined) {
    if (!fs.existsSync(AXE_SOURCE))
      throw new Error(
        `axe-core is not installed (${AXE_SOURCE}); run ./scripts/install-deps.sh`,
      );
    source = fs.readFileSync(AXE_SOURCE, "utf8");
  }
  return source;
}

/**
 * The serious and critical violations of the page as it is now, as
 * { rule, impact, help, targets: [{ target, summary }] }. `exclude` lists
 * { rule, selector } pairs: that rule is not held against elements matching
 * the selector (each pair carries its reason where it is defined).
 */
export async function seriousViolations(session, { exclude = [] } = {}) {
  const loaded = await session.execute("return !!window.axe");
  if (!loaded) await session.execute(`${axeSource()}\n;return true;`);
  const answer = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const exclude = arguments[0];
     window.axe.run(document, { resultTypes: ['violations'] }).then((result) => {
       const out = [];
       for (const v of result.violations) {
         if (v.impact !== 'serious' && v.impact !== 'critical') continue;
         const nodes = v.nodes.filter((n) => {
           const el = document.querySelector(n.target[0]);
           return !exclude.some((x) => x.rule === v.id && el && el.closest(x.selector));
         });
         if (nodes.length === 0) continue;
         out.push({ rule: v.id, impact: v.impact, help: v.help,
           targets: nodes.map((n) => ({ target: n.target.join(' '), summary: n.failureSummary })) });
       }
       done({ out });
     }, (e) => done({ failure: String(e && e.message || e) }));`,
    [exclude],
  );
  if (answer.failure) throw new Error(`axe-core failed: ${answer.failure}`);
  return answer.out;
}
