// Runs the bundled benchmark in a WebKitGTK page (the application's engine) and prints its
// figures as JSON. Usage: node webkit.mjs BUNDLE.js
import fs from 'node:fs';
import { quick } from '../lib/rounds.mjs';
import { printFromWebKit } from '../lib/webkit.mjs';

await printFromWebKit({
  bundle: fs.readFileSync(process.argv[2], 'utf8'),
  title: 'chat merge bench',
  script: `const done = arguments[arguments.length - 1];
    try { done(JSON.stringify(chatMergeBench.run(${quick ? 1 : ''}))); }
    catch (error) { done(JSON.stringify({ error: String(error && error.stack || error) })); }`,
});
