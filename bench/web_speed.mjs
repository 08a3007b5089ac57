// How fast the page opens and lists a 2 Mbit image and adds a 64 KB module, in headless Chromium
// (performance.now() over 20 runs after one to warm up, medians), and how large its files are.
// The image is the 2 Mbit sample filled with real code, packed, as a board's image is:
//   node bench/web_speed.mjs [BUILD_WASM_DIR [BUILD_DIR]]     (defaults build-wasm, build)
// It needs the page built (cmake --preset wasm && cmake --build --preset wasm), make-sample-image
// from the plain build, and tests/web's npm client (tools/install-deps.sh --test).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

import { launchChromium } from "../tests/web/browser.mjs";
import { codeLike } from "../tests/web/files.mjs";

const [wasmBuild = "build-wasm", plainBuild = "build"] = process.argv.slice(2);
const web = resolve(wasmBuild, "web");
const scratch = mkdtempSync(join(tmpdir(), "pakex-web-speed-"));
execFileSync(resolve(plainBuild, "make-sample-image"), ["--2mbit", join(scratch, "sample-2mbit.bin")]);
const image = [...readFileSync(join(scratch, "sample-2mbit.bin"))];
rmSync(scratch, { recursive: true });
// Real code from Debian's seabios package: the VGA BIOSes, and the system BIOS cut into modules.
const seabios = "/usr/share/seabios";
const vgaBioses = ["vgabios-stdvga.bin", "vgabios-cirrus.bin"].map((name) => [...readFileSync(join(seabios, name))]);
const systemBios = readFileSync(join(seabios, "bios-256k.bin"));
const oemModules = [0].map((i) => [...systemBios.subarray(0x10000 * (i + 1), 0x10000 * (i + 2))]);
const modules64k = { code: [...systemBios.subarray(0x20000, 0x30000)], text: [...codeLike(64 * 1024)] };

const browser = await launchChromium();
const page = await browser.newPage();
// From asking for the page to its module being ready (the WebAssembly unpacked and compiled),
// as the test's clock sees it: a little more than the page takes.
const asked = performance.now();
await page.goto(pathToFileURL(join(web, "index.html")).href);
await page.evaluate(() => window.pakexReady.then(() => true));
const ready = performance.now() - asked;
const timings = await page.evaluate(async ([imageBytes, vgas, oems, contents]) => {
    const pakex = await window.pakexReady;
    // The sample filled up as a real image is: two VGA BIOSes and a 64 KB module of code,
    // packed with pakex's encoder.
    const filling = pakex.open(new Uint8Array(imageBytes), "sample-2mbit.bin");
    const refused = (outcome) => { if (!outcome.done) throw new Error(outcome.message); };
    vgas.forEach((rom, i) => refused(filling.add("vga", `vga${i}.bin`, new Uint8Array(rom))));
    oems.forEach((code, i) => refused(filling.add(`oem${i + 2}`, `oem${i + 2}.bin`, new Uint8Array(code))));
    const bytes = filling.bytes();
    const members = filling.list().members.length;
    const free = filling.list().free;
    const median = (runs) => runs.sort((a, b) => a - b)[Math.floor(runs.length / 2)];
    const time = (setUp, step) => {
        const runs = [];
        for (let i = 0; i <= 20; i++) {
            const input = setUp();
            const start = performance.now();
            step(input);
            if (i > 0) runs.push(performance.now() - start);
        }
        return { median: median(runs), min: runs[0], max: runs[runs.length - 1] };
    };
    const opened = () => pakex.open(bytes, "full-2mbit.bin");
    const adding = (content, options = {}) =>
        time(opened, (handle) => refused(handle.add("oem1", "module-64k.bin", content, options)));
    return {
        size: bytes.length, members, free,
        openAndList: time(() => null, () => pakex.open(bytes, "full-2mbit.bin").list()),
        addCode: adding(new Uint8Array(contents.code)),
        addText: adding(new Uint8Array(contents.text)),
        addCodeBest: adding(new Uint8Array(contents.code), { best: true }),
        addCodeAndList: time(opened, (handle) => {
            refused(handle.add("oem1", "module-64k.bin", new Uint8Array(contents.code)));
            handle.list();
        }),
    };
}, [image, vgaBioses, oemModules, modules64k]);
await browser.close();

const ms = (t) => `median ${t.median.toFixed(2)} ms (min ${t.min.toFixed(2)}, max ${t.max.toFixed(2)})`;
console.log(`the page loaded and its module ready within ${ready.toFixed(1)} ms`);
console.log(`the image: ${timings.size} bytes, ${timings.members} members, ${timings.free} bytes free`);
console.log(`open and list it:                         ${ms(timings.openAndList)}`);
console.log(`add 64 KB of code (seabios) as a module:  ${ms(timings.addCode)}`);
console.log(`add 64 KB of text as a module:            ${ms(timings.addText)}`);
console.log(`add 64 KB of code, then list again:       ${ms(timings.addCodeAndList)}`);
console.log(`add 64 KB of code, optimising encoder:    ${ms(timings.addCodeBest)}`);
const sizes = ["index.html", "pakex.mjs"].map((name) => [name, statSync(join(web, name)).size]);
for (const [name, size] of sizes) console.log(`${name}: ${size} bytes`);
