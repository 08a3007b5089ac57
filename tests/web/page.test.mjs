// The page in Debian's headless Chromium, opened straight from the file system and used as a
// person uses it: files go in through its own file inputs, the image comes out through its
// "Download image" button, and what it shows is held against pakex-image on the same files.
// Every page must leave no error in the browser's console and send no request anywhere.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { after, afterEach, before, describe, test } from "node:test";

import { launchChromium } from "./browser.mjs";
import { editCases, listedImages } from "./cases.mjs";
import { Fixtures, webDir } from "./fixtures.mjs";
import { png } from "./files.mjs";

let browser;
let fixtures;
const opened = [];  // every page of the test, checked after it

before(async () => {
    browser = await launchChromium();
    fixtures = new Fixtures();
});
after(async () => {
    await browser?.close();
    fixtures?.remove();
});

// A fresh page, watched for console errors, uncaught exceptions and requests.
async function newPage() {
    const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const watched = { page, context, errors: [], requests: [], blocked: new Set() };
    page.on("console", (message) => {
        if (message.type() === "error" || message.type() === "warning") watched.errors.push(message.text());
    });
    page.on("pageerror", (error) => watched.errors.push(error.message));
    page.on("request", (request) => watched.requests.push(request.url()));
    // Stopped by the page's policy before it left (the console says so too).
    page.on("requestfailed", (request) => {
        if (/^csp$|ERR_BLOCKED_BY_CSP/.test(request.failure()?.errorText ?? "")) watched.blocked.add(request.url());
    });
    opened.push(watched);
    await page.goto(pathToFileURL(join(webDir(), "index.html")).href);
    await page.waitForSelector("#status:text('Ready')");
    return page;
}

afterEach(async () => {
    for (const { context, errors, requests, blocked } of opened.splice(0)) {
        await context.close();
        assert.deepEqual(errors, [], "the browser's console shows errors");
        const page = pathToFileURL(join(webDir(), "index.html")).href;
        // The page itself, and the downloads it hands the browser as blob: URLs: nothing else.
        const left = requests.filter((url) => url !== page && !url.startsWith("blob:") && !blocked.has(url));
        assert.deepEqual(left, [], "requests left the page");
    }
});

async function openImage(name) {
    const page = await newPage();
    await page.setInputFiles("#open-file", fixtures.path(name));
    await page.waitForSelector("#workspace:not([hidden])");
    return page;
}

// The bytes "Download image" gives, under the name it gives them.
async function downloaded(page, button = "#download") {
    const [download] = await Promise.all([page.waitForEvent("download"), page.click(button)]);
    return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()) };
}

const edited = async (page) => (await downloaded(page)).bytes;
const same = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;

// The page's answer to an edit.
async function outcome(page) {
    await page.waitForSelector("#message.done, #message.refused");
    return { done: await page.locator("#message.done").count() === 1, text: await page.textContent("#message") };
}

async function selectMember(page, index) {
    await page.click(`#members tr[data-index="${index}"] button.select-member`);
}

// The steps a person takes for each kind of edit of cases.mjs.
const steps = {
    async add(page, { kind, file, address, best }) {
        await page.selectOption("#add-kind", kind);
        if (address) await page.fill("#add-address", address);
        if (best) await page.check("#add-best");
        await page.setInputFiles("#add-file", fixtures.path(file));
        await page.click("#add");
    },
    async release(page, index) {
        await selectMember(page, index);
        await page.click("#release");
    },
    async logo(page, { file, epa }) {
        if (epa) await page.check("#logo-epa");
        await page.setInputFiles("#logo-file", fixtures.path(file));
        await page.waitForSelector("#logo-preview-figure:not([hidden])");
        await page.click("#logo-apply");
    },
    async microcodeAdd(page, { file }) {
        await page.setInputFiles("#microcode-file", fixtures.path(file));
    },
    async microcodeRemove(page, { cpuid }) {
        const hex = cpuid.toString(16).toUpperCase().padStart(8, "0");
        await page.click(`#microcode button[aria-label^="Remove the update for CPUID ${hex}"]`);
    },
};

async function runSteps(page, pageSteps) {
    for (const [step, argument] of Object.entries(pageSteps)) await steps[step](page, argument);
}

describe("what the page shows", () => {
    for (const name of listedImages) {
        test(`the module table of ${name} is pakex-image's list --json`, async () => {
            const page = await openImage(name);
            const rows = await page.$$eval("#members tbody tr", (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
            const listed = fixtures.list(name).members.map((m) => [
                String(m.index), m.kind ?? m.item, m.name, `${m.offset.toString(16).toUpperCase().padStart(5, "0")}h`,
                String(m.footprint), String(m.original_size)]);
            assert.deepEqual(rows.map((cells) => cells.slice(0, 6)), listed);
            assert.equal(await page.locator("#map rect.member").count(), listed.length);
        });
    }

    test("a damaged image shows its problems, in the words of pakex-image verify, and marks the member", async () => {
        const page = await openImage("damaged.bin");
        const run = fixtures.pakexImage(["verify", "damaged.bin"]);
        const findings = run.stdout.trim().split("\n").slice(0, -1).map((line) => line.replace(/^damaged\.bin: /, ""));
        assert.ok(findings.length > 0);
        assert.deepEqual(await page.$$eval("#health-problems li", (items) => items.map((li) => li.textContent)), findings);
        assert.match(await page.textContent("#health-summary"), /This image has \d+ problems?\. A board flashed with it as it is may not start/);
        assert.equal(await page.locator('#members tr.has-problems[data-index="1"]').count(), 1);
        assert.equal(await page.locator('#map rect.member.has-problems[data-index="1"]').count(), 1);
        // The damaged member is pointed at and selected through its hatching.
        await page.click('#map rect.member[data-index="1"]');
        assert.match(await page.textContent("#map-details"), /^Module 1: .*damaged|its data fails its check/);
        assert.match(await page.textContent("#selected-label"), /^Selected: Module 1: /);
    });

    test("a sound image is said to be sound", async () => {
        const page = await openImage("sample.bin");
        assert.match(await page.textContent("#health-summary"), /The image looks sound: all 5 modules unpack without an error and its checksum is right\. It carries 4 CPU microcode updates\./);
    });

    test("a file that is no image of this family is named as such, and nothing opens", async () => {
        const page = await newPage();
        await page.setInputFiles("#open-file", fixtures.path("notes.txt"));
        await page.waitForSelector("#status.refused");
        assert.match(await page.textContent("#status"), /“notes\.txt” is not a BIOS image of the family pakex edits/);
        assert.equal(await page.isHidden("#workspace"), true);
    });

    test("a file far larger than any image is not read", async () => {
        const page = await newPage();
        fixtures.write("video.mp4", Buffer.alloc(65 << 20));
        await page.setInputFiles("#open-file", fixtures.path("video.mp4"));
        await page.waitForSelector("#status.refused");
        assert.match(await page.textContent("#status"), /“video\.mp4” is 68,157,440 bytes, far larger than any BIOS image pakex edits/);
    });

    test("an image dropped on the page opens", async () => {
        const page = await newPage();
        const bytes = [...fixtures.read("sample-2mbit.bin")];
        const drop = await page.evaluateHandle((content) => {
            const transfer = new DataTransfer();
            transfer.items.add(new File([new Uint8Array(content)], "dropped.bin"));
            return transfer;
        }, bytes);
        await page.dispatchEvent("#drop-zone", "drop", { dataTransfer: drop });
        await page.waitForSelector("#workspace:not([hidden])");
        assert.equal(await page.textContent("#image-title"), "dropped.bin");
        assert.match(await page.textContent("#image-facts"), /A 2 Mbit image of 262,144 bytes/);
    });

    test("the page's policy refuses every request, even one a script of the page's would make", async () => {
        const page = await newPage();
        const refused = await page.evaluate(async () => {
            const violations = [];
            document.addEventListener("securitypolicyviolation", (event) => violations.push(event.effectiveDirective));
            const fetched = await fetch("http://127.0.0.1:9/").then(() => "sent", () => "refused");
            const image = new Image();
            const loaded = await new Promise((resolve) => {
                image.onload = () => resolve("loaded");
                image.onerror = () => resolve("refused");
                image.src = "http://127.0.0.1:9/logo.png";
            });
            await new Promise((resolve) => setTimeout(resolve, 50));
            return { fetched, loaded, violations };
        });
        assert.deepEqual(refused, { fetched: "refused", loaded: "refused", violations: ["connect-src", "img-src"] });
        // The browser says so in its console: those words are expected here, and only those.
        const watched = opened.at(-1);
        watched.errors = watched.errors.filter((text) => !/violates the (following|document's) Content Security Policy/.test(text));
    });

    test("window.pakexReady gives users' own scripts the module the page runs on", async () => {
        const page = await newPage();
        const listed = await page.evaluate(async (bytes) => {
            const pakex = await window.pakexReady;
            return pakex.open(new Uint8Array(bytes), "sample.bin").list();
        }, [...fixtures.read("sample.bin")]);
        assert.deepEqual(listed, fixtures.list("sample.bin"));
    });

    test("pointing at a member in the map tells what it is; clicking selects it", async () => {
        const page = await openImage("sample.bin");
        await page.hover('#map rect.member[data-index="3"]');
        assert.match(await page.textContent("#map-details"), /^Module 3: .*CPUCODE\.BIN/);
        await page.click('#map rect.member[data-index="3"]');
        assert.match(await page.textContent("#selected-label"), /^Selected: Module 3: /);
        assert.equal(await page.locator('#members tr.selected[data-index="3"]').count(), 1);
    });

    test("on a narrow screen only the map and the tables scroll sideways, not the page", async () => {
        const page = await openImage("sample-2mbit.bin");
        await page.setViewportSize({ width: 400, height: 800 });
        assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 400);
    });

    test("the logo is shown as the board shows it", async () => {
        const page = await openImage("sample.bin");
        // The sample's logo module holds bytes of a pattern, no picture.
        assert.match(await page.textContent("#logo-now-caption"), /^The logo module holds no picture that can be shown: /);
        await steps.logo(page, { file: "bands.png" });
        assert.equal((await outcome(page)).done, true);
        assert.match(await page.textContent("#logo-now-caption"), /The logo now \(module \d+, 96 × 64 pixels\)/);
        // The canvas holds the bands' colours at the places the picture has them.
        const shown = await page.$eval("#logo-now", (canvas) => [...canvas.getContext("2d").getImageData(0, 0, 96, 64).data]);
        const pixel = (x, y) => shown.slice((y * 96 + x) * 4, (y * 96 + x) * 4 + 4);
        assert.deepEqual(pixel(0, 0), [0, 0, 0, 255]);
        assert.deepEqual(pixel(40, 0), [255, 255, 255, 255]);
        // The board's palette has 6 bits a channel: 200, 30, 30 shows as 203, 28, 28.
        assert.deepEqual(pixel(70, 0), [203, 28, 28, 255]);
    });
});

describe("edits give pakex-image's bytes", () => {
    for (const c of editCases) {
        test(c.title, async () => {
            const page = await openImage(c.image);
            await runSteps(page, c.page);
            const result = await outcome(page);
            assert.equal(result.done, true, result.text);
            assert.ok(same(await edited(page), fixtures.edited(c.image, c.cli).bytes), "the bytes differ from pakex-image's");
        });
    }

    test("a member replaced by a file is released and the file added, as two pakex-image runs", async () => {
        const page = await openImage("sample.bin");
        await selectMember(page, 1);
        await page.setInputFiles("#replace-file", fixtures.path("vgabios-stdvga.bin"));
        assert.equal((await outcome(page)).done, true);
        const expected = fixtures.editedInSteps("sample.bin", [["release", "IMAGE", "--index", "1"],
                                                               ["add", "IMAGE", "vga", "vgabios-stdvga.bin"]]);
        assert.ok(same(await edited(page), expected));
    });

    test("a member extracted downloads its decoded data", async () => {
        const page = await openImage("sample.bin");
        await selectMember(page, 3);
        const file = await downloaded(page, "#extract");
        assert.equal(fixtures.pakexImage(["extract", "sample.bin", "--index", "3", "out.bin"]).status, 0);
        assert.equal(file.name, "CPUCODE.BIN");
        assert.ok(same(file.bytes, fixtures.read("out.bin")));
    });

    test("a picture the browser decodes (a JPEG) becomes the logo pakex-image makes of its pixels", async () => {
        const page = await openImage("sample.bin");
        // A JPEG drawn and encoded by the browser, and the pixels its own decoder reads from it.
        const { jpeg, width, height, rgba } = await page.evaluate(async () => {
            const canvas = new OffscreenCanvas(120, 80);
            const context = canvas.getContext("2d");
            const gradient = context.createLinearGradient(0, 0, 120, 80);
            gradient.addColorStop(0, "#102080");
            gradient.addColorStop(1, "#f0c020");
            context.fillStyle = gradient;
            context.fillRect(0, 0, 120, 80);
            context.fillStyle = "#ffffff";
            context.fillRect(20, 20, 40, 30);
            const blob = await canvas.convertToBlob({ type: "image/jpeg", quality: 0.9 });
            const bitmap = await createImageBitmap(blob);
            const reader = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
            reader.drawImage(bitmap, 0, 0);
            const pixels = reader.getImageData(0, 0, bitmap.width, bitmap.height);
            return { jpeg: [...new Uint8Array(await blob.arrayBuffer())], width: bitmap.width, height: bitmap.height, rgba: [...pixels.data] };
        });
        fixtures.write("drawing.jpg", Buffer.from(jpeg));
        await steps.logo(page, { file: "drawing.jpg" });
        assert.equal((await outcome(page)).done, true);
        // The same pixels as a PNG under the same name (the member carries the picture's name),
        // which pakex-image reads by its content.
        const pixel = (x, y) => rgba.slice((y * width + x) * 4, (y * width + x) * 4 + 3);
        fixtures.write("drawing.jpg", png(width, height, pixel));
        const expected = fixtures.edited("sample.bin", ["logo", "IMAGE", "--set", "drawing.jpg"]).bytes;
        assert.ok(same(await edited(page), expected));
    });
});

describe("undo, redo and the download", () => {
    test("undo gives the original bytes back, redo the edit, and the download takes the name given", async () => {
        const page = await openImage("sample.bin");
        await runSteps(page, editCases[0].page);
        assert.equal((await outcome(page)).done, true);
        const afterEdit = await edited(page);
        await page.click("#undo");
        assert.ok(same(await edited(page), fixtures.read("sample.bin")));
        assert.equal(await page.isDisabled("#undo"), true);
        await page.click("#redo");
        assert.ok(same(await edited(page), afterEdit));
        await page.fill("#download-name", "MYBOARD.ROM");
        const file = await downloaded(page);
        assert.equal(file.name, "MYBOARD.ROM");
        assert.ok(same(file.bytes, afterEdit));
    });

    test("a refused edit says why and leaves the image as it was", async () => {
        const page = await openImage("sample.bin");
        await steps.add(page, { kind: "vga", file: "notes.txt" });
        const result = await outcome(page);
        assert.equal(result.done, false);
        assert.match(result.text, /^pakex did not do it: the file is no option ROM .* The image is unchanged\.$/);
        assert.ok(same(await edited(page), fixtures.read("sample.bin")));
        assert.equal(await page.isDisabled("#undo"), true);
    });
});

describe("by keyboard alone", () => {
    test("a member is selected, released and the release undone without the mouse", async () => {
        const page = await openImage("sample.bin");
        await page.focus('#map rect.member[data-index="2"]');
        await page.keyboard.press("Enter");
        assert.match(await page.textContent("#selected-label"), /^Selected: Module 2: /);
        // The focus stays on the member, drawn anew.
        assert.equal(await page.evaluate(() => document.activeElement.dataset.index), "2");
        // Tab leads through the map's members to the table and on to the selected member's actions.
        for (let i = 0; i < 40 && (await page.evaluate(() => document.activeElement.id)) !== "release"; i++) {
            await page.keyboard.press("Tab");
        }
        assert.equal(await page.evaluate(() => document.activeElement.id), "release");
        await page.keyboard.press("Enter");
        assert.equal((await outcome(page)).done, true);
        assert.ok(same(await edited(page), fixtures.edited("sample.bin", ["release", "IMAGE", "--index", "2"]).bytes));
        await page.keyboard.press("Control+z");
        assert.ok(same(await edited(page), fixtures.read("sample.bin")));
    });
});
