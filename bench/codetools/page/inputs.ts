// Seeded inputs, so every run measures the same texts.

function prng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const WORDS = ["alpha", "beta", "gamma", "delta", "omega", "sigma", "kappa", "theta", "lambda", "zeta"];

/** About `size` characters of varied, valid JavaScript. */
export function makeScript(size: number, seed = 1): string {
  const rnd = prng(seed);
  const word = () => WORDS[Math.floor(rnd() * WORDS.length)] + Math.floor(rnd() * 1000);
  const parts: string[] = ['"use strict";\n'];
  let length = parts[0].length;
  for (let k = 0; length < size; k++) {
    const a = word();
    const b = word();
    let chunk: string;
    switch (k % 5) {
      case 0:
        chunk = `function ${a}_${k}(${b}, options = {}) {\n  const list = [${b}, ${Math.floor(rnd() * 100)}, "${a}"];\n  for (let i = 0; i < list.length; i++) {\n    if (typeof list[i] === "number" && list[i] > ${Math.floor(rnd() * 50)}) return list[i] * 2;\n  }\n  return options.fallback ?? null;\n}\n`;
        break;
      case 1:
        chunk = `const ${a}_${k} = { name: "${b}", size: ${Math.floor(rnd() * 1e6)}, tags: ["${a}", "${b}"], nested: { ok: true, ratio: ${rnd().toFixed(4)} } };\n`;
        break;
      case 2:
        chunk = `class ${a.toUpperCase()}_${k} {\n  #count = 0;\n  constructor(value) { this.value = value; }\n  get double() { return this.value * 2; }\n  async load(url) { const r = await fetch(url); return r.ok ? r.json() : { error: \`failed \${r.status}\` }; }\n}\n`;
        break;
      case 3:
        chunk = `const ${a}_${k} = (xs) => xs.filter((x) => x % ${1 + Math.floor(rnd() * 9)} === 0).map((x) => ({ x, y: x ** 2 })).reduce((s, p) => s + p.y, 0);\n`;
        break;
      default:
        chunk = `// ${a} ${b}: a comment to keep the mix realistic\nlet ${a}_${k} = /^[a-z]+\\d{2,}$/i.test("${b}") ? \`\${${k}} items\` : [..."${a}"].join("-");\n`;
    }
    parts.push(chunk);
    length += chunk.length;
  }
  return parts.join("");
}

/** About `size` characters of an HTML page with inline styles and scripts. */
export function makeHtml(size: number, seed = 2): string {
  const rnd = prng(seed);
  const word = () => WORDS[Math.floor(rnd() * WORDS.length)];
  const head = `<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n<title>Benchmark page</title>\n<style>\nbody{margin:0;font-family:sans-serif}\n.card{padding:8px;border:1px solid #ccc}\n</style>\n</head>\n<body>\n`;
  const parts: string[] = [head];
  let length = head.length;
  for (let k = 0; length < size; k++) {
    const w = word();
    const chunk =
      k % 10 === 9
        ? `<script>\ndocument.querySelectorAll(".${w}").forEach(function(el){el.addEventListener("click",function(){el.classList.toggle("open")})});\n</script>\n`
        : k % 10 === 4
          ? `<style>.${w}-${k}{color:#${Math.floor(rnd() * 0xffffff).toString(16).padStart(6, "0")};margin:${k % 7}px}</style>\n`
          : `<section class="card ${w}" id="s${k}"><h2>${w} ${k}</h2><p>Some <b>bold</b> and <i>italic</i> text about ${w}, with a <a href="#s${k + 1}">link</a>.</p><ul><li>${word()}</li><li>${word()}</li></ul></section>\n`;
    parts.push(chunk);
    length += chunk.length;
  }
  parts.push("</body>\n</html>\n");
  return parts.join("");
}
