// Lint holds the page's architecture: which folder may import which, no import
// cycles, and one way into a folder. Formatting is Prettier's (`npm run format:check`).
import fs from "node:fs";
import path from "node:path";
import babelParser from "@babel/eslint-parser";
import importPlugin from "eslint-plugin-import";

// Lowest first. A folder imports only from the folders before it (and itself).
const LAYERS = ["foundation", "vfs", "shell", "agent", "files", "chat", "pages"];

const layerZones = LAYERS.slice(0, -1).map((layer, index) => ({
  target: `./${layer}`,
  from: LAYERS.slice(index + 1).map((upper) => `./${upper}`),
  message: `${layer} sits below ${LAYERS.slice(index + 1).join(", ")}: shared code goes down, never up.`,
}));

// Inside the chat wing the same rule, lowest first: the service client, pure functions,
// the stores that wait and the state modules over them, the store bindings, the components.
const CHAT_LAYERS = ["api", "model", "transcripts", "accounts", "controllers", "hooks", "components"];

const chatZones = CHAT_LAYERS.slice(0, -1).map((layer, index) => ({
  target: `./chat/${layer}`,
  from: CHAT_LAYERS.slice(index + 1).map((upper) => `./chat/${upper}`),
  message: `chat/${layer} sits below chat/${CHAT_LAYERS.slice(index + 1).join(", chat/")}.`,
}));

// A component renders records and calls callbacks: requests go through the state modules.
const componentZones = [
  {
    target: "./chat/components",
    from: ["./chat/api/service.ts", "./chat/api/http.ts", "./foundation/native.ts"],
    message: "A component never talks to the service itself: the state modules do, the page hands over a callback.",
  },
];

const servicePathImports = {
  group: ["**/api/http"],
  importNames: ["servicePath", "queryString", "serviceFetch", "plainFetch"],
  message: "Only chat/api builds service paths and sends service requests.",
};

const globalFileSystemImports = {
  group: ["**/vfs/VirtualFileSystem", "**/vfs/useVfs"],
  importNames: ["vfs", "useVfs"],
  message: "A component never reaches the page's file system itself: the page hands it one as a prop.",
};

const SOURCE_EXTENSIONS = [".ts", ".tsx", ".js", ".jsx"];

// Folders are entered through their files, never through an index: the reader
// finds a module by its name, and the lazily loaded parts (code tools, the
// fetch bridge, the formatter) stay out of any chunk that merely names a folder.
const fileImports = {
  meta: {
    type: "problem",
    messages: {
      folder: "Import the file that holds what you need, not the folder {{source}}.",
      index: "Import the file that holds what you need, not an index module ({{source}}).",
    },
    schema: [],
  },
  create(context) {
    const directory = path.dirname(context.filename);
    function check(node) {
      const source = node.source?.value;
      if (typeof source !== "string" || !source.startsWith(".")) return;
      const target = path.resolve(directory, source);
      if (/(^|\/)index(\.[jt]sx?)?$/.test(source)) {
        context.report({ node: node.source, messageId: "index", data: { source } });
        return;
      }
      const isFile = SOURCE_EXTENSIONS.some((extension) => fs.existsSync(target + extension));
      if (!isFile && fs.existsSync(target) && fs.statSync(target).isDirectory()) {
        context.report({ node: node.source, messageId: "folder", data: { source } });
      }
    }
    return {
      ImportDeclaration: check,
      ExportNamedDeclaration: check,
      ExportAllDeclaration: check,
      ImportExpression: check,
    };
  },
};

export default [
  // Test fixtures are deliberately broken or foreign sources.
  { ignores: ["dist/**", "node_modules/**", "**/fixtures/**"] },
  // Service paths and queries are built in one place: the chat service client.
  {
    files: ["**/*.{ts,tsx}"],
    // The debug page hands the protocol layer itself to the console and the end-to-end tests.
    ignores: ["chat/api/**", "chat/debug.ts"],
    rules: { "no-restricted-imports": ["error", { patterns: [servicePathImports] }] },
  },
  // A component is handed the file system it shows, so a test or a preview gives it its
  // own; the page's global one is reached from pages/ only.
  {
    files: ["chat/components/**/*.{ts,tsx}"],
    ignores: ["**/*.test.{ts,tsx}"],
    rules: { "no-restricted-imports": ["error", { patterns: [servicePathImports, globalFileSystemImports] }] },
  },
  {
    files: ["**/*.{ts,tsx,js,mjs}"],
    languageOptions: {
      parser: babelParser,
      ecmaVersion: "latest",
      sourceType: "module",
      parserOptions: {
        requireConfigFile: false,
        babelOptions: {
          babelrc: false,
          configFile: false,
          presets: [
            ["@babel/preset-typescript", { isTSX: true, allExtensions: true }],
            ["@babel/preset-react", { runtime: "automatic" }],
          ],
        },
      },
    },
    plugins: {
      import: importPlugin,
      local: { rules: { "file-imports": fileImports } },
    },
    settings: {
      "import/parsers": { "@babel/eslint-parser": SOURCE_EXTENSIONS },
      "import/resolver": { node: { extensions: SOURCE_EXTENSIONS } },
      "import/extensions": SOURCE_EXTENSIONS,
    },
    rules: {
      "import/no-restricted-paths": [
        "error",
        { basePath: import.meta.dirname, zones: [...layerZones, ...chatZones, ...componentZones] },
      ],
      "import/no-cycle": ["error", { ignoreExternal: true }],
      "import/no-self-import": "error",
      "local/file-imports": "error",
      // One styling rule: classes and CSS files with the theme's custom properties.
      "no-restricted-syntax": [
        "error",
        {
          selector: "JSXAttribute[name.name='style']",
          message: "Give the element a class and style it in the component's CSS file.",
        },
      ],
    },
  },
];
