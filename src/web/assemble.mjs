// Makes the page's files from the WebAssembly build and the page's sources:
//   node assemble.mjs PAKEX_WEB_JS PAKEX_WEB_WASM SOURCE_DIR OUT_DIR
// OUT_DIR/pakex.mjs: the ES module, the WebAssembly part (its script, and the WebAssembly itself,
// gzip-compressed, as base64 text) in front of pakex.mjs. OUT_DIR/index.html: page.html with page.css and the script inside it, the script
// being pakex.mjs followed by page.js. A browser runs no module it would have to fetch from the
// file system, so the page is one file that works opened from there; its Content-Security-Policy
// allows exactly its own script and style (by their hashes) and no request at all.
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";

const [wasmScript, wasmBinary, sourceDir, outDir] = process.argv.slice(2);
if (!outDir) {
    console.error("usage: node assemble.mjs PAKEX_WEB_JS PAKEX_WEB_WASM SOURCE_DIR OUT_DIR");
    process.exit(2);
}

function fail(message) {
    console.error(`assemble.mjs: ${message}`);
    process.exit(1);
}

const source = (name) => readFileSync(join(sourceDir, name), "utf8");
const hash = (text) => `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;

// gzip takes the WebAssembly to two fifths of its size; the module unpacks it when it loads.
const wasmText = gzipSync(readFileSync(wasmBinary), { level: 9 }).toString("base64");
const module = `${readFileSync(wasmScript, "utf8")}\nconst pakexWasmGzipBase64 = "${wasmText}";\n${source("pakex.mjs")}`;

// The page's script imports the module, which the page holds itself.
const pageImport = 'import { load } from "./pakex.mjs";\n';
const pageScript = source("page.js");
if (!pageScript.startsWith(pageImport)) fail(`page.js must begin with ${pageImport.trim()}`);
const script = `\n${module}\n${pageScript.slice(pageImport.length)}`;
const style = `\n${source("page.css")}`;
if (/<\/script/i.test(script)) fail("the script holds </script, which would end it inside the page");
if (/<\/style/i.test(style)) fail("page.css holds </style, which would end it inside the page");

const policy = [
    "default-src 'none'",
    `script-src ${hash(script)} 'wasm-unsafe-eval'`,
    `style-src ${hash(style)}`,
    "connect-src 'none'",
    "form-action 'none'",
    "base-uri 'none'",
].join("; ");

const slots = { "<!-- policy -->": `<meta http-equiv="Content-Security-Policy" content="${policy}">`,
                "<!-- style -->": `<style>${style}</style>`,
                "<!-- script -->": `<script type="module">${script}</script>` };
let page = source("page.html");
for (const [slot, content] of Object.entries(slots)) {
    if (page.split(slot).length !== 2) fail(`page.html must hold ${slot} once`);
    // A function, so that no "$" of the content is taken for a replacement pattern.
    page = page.replace(slot, () => content);
}

mkdirSync(outDir, { recursive: true });
writeFileSync(join(outDir, "pakex.mjs"), module);
writeFileSync(join(outDir, "index.html"), page);
