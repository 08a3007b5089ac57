import { load } from "./pakex.mjs";
// The page: pakex.mjs driven by a person. It keeps one image handle; every edit goes through it,
// and everything shown is drawn again from it after each edit. window.pakexReady gives the loaded
// pakex object to tests and to users' own scripts.

const pakexReady = load();
window.pakexReady = pakexReady;

const $ = (id) => document.getElementById(id);
const hex = (n, digits = 0) => n.toString(16).toUpperCase().padStart(digits, "0");
const sizeText = (n) => `${n.toLocaleString("en")} bytes`;

// What the page holds: the image handle, the file's name and the selected member's index.
const state = { pakex: null, image: null, fileName: "", selected: null, logoRequest: null };

// --- Messages

function say(text, kind = "info") {
    const message = $("message");
    message.textContent = text;
    message.className = kind;
}

// pakex's words as a sentence of the page's.
const sentence = (text) => (/[.!?)]$/.test(text) ? text : `${text}.`);

// An edit's outcome in words, and the page drawn again when it changed the image.
function report(outcome, doneText) {
    if (!outcome.done) {
        say(`pakex did not do it: ${sentence(outcome.message)} The image is unchanged.`, "refused");
    } else if (!outcome.changed) {
        say(`Nothing needed changing: ${doneText.nothing ?? "the image already has that."}`, "info");
    } else {
        say(`${doneText.done} Undo takes it back.`, "done");
    }
    if (outcome.done && outcome.changed) render();
    return outcome;
}

// --- Reading files

const readFile = (file) => file.arrayBuffer().then((buffer) => new Uint8Array(buffer));

function download(bytes, name) {
    const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    // Once the browser has surely taken the bytes.
    setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// A stored name as a file name: the last part of the path, nothing a file system refuses.
function fileNameOf(stored, fallback) {
    const base = stored.split(/[\\/:]/).pop().replace(/[^\w.\-]+/g, "_");
    return base || fallback;
}

// --- Opening

const refusalWords = {
    not_this_family: "is not a BIOS image of the family pakex edits",
    too_short: "is too short to be a BIOS image",
    damaged: "looks like a BIOS image of this family, but its layout is damaged",
};

// No image of this family comes near this: a larger file is not read at all.
const largestImage = 64 << 20;

function refuseOpening(text) {
    $("status").textContent = text;
    $("status").className = "refused";
}

async function openFile(file) {
    const pakex = await pakexReady;
    if (file.size > largestImage) {
        return refuseOpening(`“${file.name}” is ${sizeText(file.size)}, far larger than any BIOS image pakex edits, so it was not read.`);
    }
    const image = pakex.open(await readFile(file), file.name);
    if (!image.opened.done) {
        const words = refusalWords[image.opened.refusal] ?? "cannot be opened";
        return refuseOpening(`“${file.name}” ${words}, so nothing can be done with it here. (${image.opened.message})`);
    }
    state.image = image;
    state.fileName = file.name;
    state.selected = null;
    $("download-name").value = file.name;
    $("status").textContent = `Opened “${file.name}”.`;
    $("status").className = "done";
    say("");
    $("workspace").hidden = false;
    cancelLogo();
    render();
}

// --- Drawing the page from the handle

function render() {
    const list = state.image.list();
    const verify = state.image.verify();
    if (!list.members.some((m) => m.index === state.selected)) state.selected = null;
    renderFacts(list);
    renderHealth(verify);
    renderMap(verify);
    renderMembers(list, verify);
    renderSelection();
    renderLogo();
    renderMicrocode(state.image.microcode());
    $("undo").disabled = !state.image.canUndo;
    $("redo").disabled = !state.image.canRedo;
}

function renderFacts(list) {
    $("image-title").textContent = state.fileName;
    const free = list.free === null ? "" : `, ${sizeText(list.free)} free for modules`;
    $("image-facts").textContent = `A ${list.layout} image of ${sizeText(list.size)}${free}.`;
}

function renderHealth(verify) {
    const problems = $("health-problems");
    problems.replaceChildren();
    const health = $("health");
    if (verify.sound) {
        const updates = verify.microcode_updates;
        $("health-summary").textContent =
            `The image looks sound: all ${verify.members} modules unpack without an error` +
            (verify.checksum_present ? " and its checksum is right" : "") +
            `. It carries ${updates} CPU microcode update${updates === 1 ? "" : "s"}.`;
        health.className = "sound";
        return;
    }
    const count = verify.problems.length;
    $("health-summary").textContent =
        `This image has ${count} problem${count === 1 ? "" : "s"}. A board flashed with it as it is may not start. ` +
        "Damaged modules are marked in red in the map and the table.";
    health.className = "problems";
    for (const problem of verify.problems) {
        const item = document.createElement("li");
        item.textContent = problem;
        problems.append(item);
    }
}

// The map's SVG, made by pakex, put into the page. Its own style element is cut out before it is
// parsed: the page's policy allows only the page's style, which styles the map too.
function renderMap(verify) {
    const text = state.image.map().replace(/<style>[\s\S]*?<\/style>/g, "");
    // Imported before anything listens to it: a copy keeps no listeners.
    const svg = document.importNode(new DOMParser().parseFromString(text, "image/svg+xml").documentElement, true);
    svg.removeAttribute("width");
    svg.removeAttribute("height");
    svg.setAttribute("role", "group");
    svg.setAttribute("aria-label", "Map of the image: its modules along the file, to scale");
    for (const box of svg.querySelectorAll("rect.member")) {
        const index = Number(box.dataset.index);
        box.setAttribute("tabindex", "0");
        box.setAttribute("role", "button");
        box.setAttribute("aria-label", `Module ${box.querySelector("title")?.textContent ?? index}`);
        if (verify.member_problems[index]) box.classList.add("has-problems");
        if (index === state.selected) box.classList.add("selected");
        box.addEventListener("pointerenter", () => showDetails(index));
        box.addEventListener("focus", () => showDetails(index));
        const again = () => $("map").querySelector(`rect.member[data-index="${index}"]`);
        box.addEventListener("click", () => select(index, again));
        box.addEventListener("keydown", (event) => {
            if (event.key === "Enter" || event.key === " ") {
                event.preventDefault();
                select(index, again);
            }
        });
    }
    $("map").replaceChildren(svg);
}

function memberOf(index) {
    return state.image.list().members.find((m) => m.index === index);
}

function memberWords(m) {
    const kind = m.kind ?? `load address ${m.load_address}`;
    const health = m.error ? `damaged: ${m.error}` : m.crc_ok === false ? "its data fails its check" : "sound";
    return `Module ${m.index}: ${m.item} (${kind}), “${m.name}”, at ${hex(m.offset, 5)}h, ` +
           `${sizeText(m.footprint)} in the image, ${sizeText(m.original_size)} unpacked; ${health}.`;
}

function showDetails(index) {
    const m = memberOf(index);
    if (m) $("map-details").textContent = memberWords(m);
}

function renderMembers(list, verify) {
    const body = $("members").tBodies[0];
    body.replaceChildren();
    for (const m of list.members) {
        const row = body.insertRow();
        row.dataset.index = m.index;
        if (verify.member_problems[m.index]) row.classList.add("has-problems");
        if (m.index === state.selected) row.classList.add("selected");
        const button = document.createElement("button");
        button.type = "button";
        button.className = "select-member";
        button.textContent = String(m.index);
        button.setAttribute("aria-label", `Select module ${m.index}, ${m.name}`);
        button.setAttribute("aria-pressed", String(m.index === state.selected));
        button.addEventListener("click", () => select(m.index, () => $("members").querySelector(`tr[data-index="${m.index}"] button`)));
        row.insertCell().append(button);
        const problems = verify.member_problems[m.index];
        for (const text of [m.kind ?? m.item, m.name, `${hex(m.offset, 5)}h`, String(m.footprint), String(m.original_size),
                            problems ? problems.join("; ") : "sound"]) {
            row.insertCell().textContent = text;
        }
        row.addEventListener("click", (event) => {
            if (event.target === row || event.target.tagName === "TD") select(m.index);
        });
    }
}

// Selects a member; `focusAgain` finds the element that had the focus in the page drawn anew, so
// that the keyboard stays where it was.
function select(index, focusAgain) {
    state.selected = index;
    render();
    showDetails(index);
    focusAgain?.()?.focus();
}

// The selected member: what it is, and the actions it takes (the system BIOS is no module of
// the chain: it is neither released nor replaced).
function renderSelection() {
    const m = state.selected === null ? null : memberOf(state.selected);
    $("selected-label").textContent = m ? `Selected: ${memberWords(m)}` : "No module is selected.";
    $("extract").disabled = !m;
    const inChain = !!m && m.index > 0;
    $("release").disabled = !inChain;
    $("replace-file").disabled = !inChain;
}

// --- Members: extract, release, replace, add

function extractSelected() {
    const m = memberOf(state.selected);
    const outcome = state.image.extract(m.index);
    if (!outcome.done) return report(outcome, {});
    download(outcome.bytes, fileNameOf(m.name, `module-${m.index}.bin`));
    say(`Module ${m.index} unpacked: ${sizeText(outcome.bytes.length)} downloaded.`, "done");
}

function releaseSelected() {
    const m = memberOf(state.selected);
    report(state.image.release(m.index), { done: `Module ${m.index} (${m.name}) released; the modules after it moved up.` });
}

// The kind word of a member as the add takes it: its kind's, else an "other" module at its own
// load address.
function kindOf(m) {
    const kind = state.pakex.kinds().find((k) => k.label.toLowerCase() === (m.kind ?? "").toLowerCase());
    return kind ? { kind: kind.name } : { kind: "other", address: m.load_address };
}

async function replaceSelected(file) {
    const m = memberOf(state.selected);
    const { kind, address } = kindOf(m);
    const outcome = state.image.replace(m.index, kind, file.name, await readFile(file), { address });
    report(outcome, { done: `Module ${m.index} (${m.name}) replaced by ${file.name}.` });
}

function renderKinds() {
    const menu = $("add-kind");
    for (const kind of state.pakex.kinds()) {
        const option = document.createElement("option");
        option.value = kind.name;
        option.textContent = `${kind.label} (${kind.name})`;
        option.dataset.address = kind.address;
        menu.append(option);
    }
    menu.addEventListener("change", kindChosen);
    kindChosen();
}

function kindChosen() {
    const option = $("add-kind").selectedOptions[0];
    const address = $("add-address");
    address.disabled = option.dataset.address === "none";
    address.required = option.dataset.address === "required";
    $("add-hint").textContent = option.dataset.address === "required"
        ? "A module of this kind needs the load address it goes to, SEG:OFF in hexadecimal."
        : option.dataset.address === "optional"
            ? "An ISA ROM may be given its load segment (SEG:0); without one it takes a numbered slot."
            : "A module of a kind the image already has replaces it.";
}

async function addModule(event) {
    event.preventDefault();
    const file = $("add-file").files[0];
    if (!file) return say("Choose the file to add first.", "refused");
    const kind = $("add-kind").value;
    const address = $("add-address").disabled || $("add-address").value === "" ? undefined : $("add-address").value;
    const options = { address, best: $("add-best").checked };
    report(state.image.add(kind, file.name, await readFile(file), options), { done: `${file.name} added as ${kind}.` });
}

// --- The logo

function drawRgb(canvas, picture) {
    canvas.width = picture.width;
    canvas.height = picture.height;
    const pixels = new ImageData(picture.width, picture.height);
    for (let i = 0, j = 0; i < picture.rgb.length; i += 3, j += 4) {
        pixels.data.set(picture.rgb.subarray(i, i + 3), j);
        pixels.data[j + 3] = 255;
    }
    canvas.getContext("2d").putImageData(pixels, 0, 0);
}

function renderLogo() {
    const epa = $("logo-epa").checked;
    const logo = state.image.logo({ epa });
    const canvas = $("logo-now");
    canvas.hidden = !logo.done;
    if (logo.done) drawRgb(canvas, logo);
    const what = epa ? "EPA pattern" : "logo";
    $("logo-now-caption").textContent = logo.done
        ? `The ${what} now (module ${logo.index}, ${logo.width} × ${logo.height} pixels).`
        : logo.refusal === "not_found_in_chain"
            ? `This image has no ${what}.`
            : `The ${what} module holds no picture that can be shown: ${logo.message}.`;
}

const isPngOrBmp = (b) => (b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) || (b[0] === 0x42 && b[1] === 0x4d);

// A picture as setLogo takes it: a PNG or BMP file as it is (libpng reads a PNG as pakex-image
// does), any other picture decoded by the browser into RGBA pixels.
async function pictureOf(file) {
    const bytes = await readFile(file);
    if (isPngOrBmp(bytes)) return bytes;
    let bitmap;
    try {
        bitmap = await createImageBitmap(file);
    } catch {
        return null;
    }
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d");
    context.drawImage(bitmap, 0, 0);
    return context.getImageData(0, 0, bitmap.width, bitmap.height);
}

async function previewLogo() {
    const file = $("logo-file").files[0];
    if (!file) return;
    const picture = await pictureOf(file);
    if (!picture) return say(`${file.name} is no picture this browser can read.`, "refused");
    const options = { name: file.name, epa: $("logo-epa").checked };
    const preview = state.image.setLogo(picture, { ...options, preview: true });
    if (!preview.done) {
        cancelLogo();
        return report(preview, {});
    }
    state.logoRequest = { picture, options };
    drawRgb($("logo-preview"), preview.logo);
    $("logo-preview-caption").textContent =
        `${file.name} as the board will show it (${preview.logo.width} × ${preview.logo.height} pixels, 16 colours). Not applied yet.`;
    $("logo-preview-figure").hidden = false;
    $("logo-apply").disabled = false;
    $("logo-cancel").disabled = false;
    say("Look at the preview, then choose “Use this picture” or “Cancel”.", "info");
}

function applyLogo() {
    const { picture, options } = state.logoRequest;
    cancelLogo();
    report(state.image.setLogo(picture, options), { done: `${options.name} is now the ${options.epa ? "EPA pattern" : "logo"}.` });
}

function cancelLogo() {
    state.logoRequest = null;
    $("logo-preview-figure").hidden = true;
    $("logo-apply").disabled = true;
    $("logo-cancel").disabled = true;
    $("logo-file").value = "";
}

// --- CPU microcode

function renderMicrocode(document_) {
    const body = $("microcode").tBodies[0];
    body.replaceChildren();
    for (const u of document_.microcode) {
        const row = body.insertRow();
        const where = u.where === "module" ? `module ${u.member}` : "boot block";
        const stateText = !u.update ? `not an update: ${u.problem}` : u.checksum_ok ? "sound" : `damaged: ${u.problem}`;
        for (const text of [where, u.cpuid_hex ?? "", u.platform_flags_hex ?? "", u.revision === undefined ? "" : hex(u.revision, 8),
                            u.date ?? "", stateText]) {
            row.insertCell().textContent = text;
        }
        const cell = row.insertCell();
        // The boot block's updates are not the module's to remove.
        if (u.where !== "module" || !u.update) continue;
        const button = document.createElement("button");
        button.type = "button";
        button.textContent = "Remove";
        button.setAttribute("aria-label", `Remove the update for CPUID ${u.cpuid_hex}, platforms ${u.platform_flags_hex}`);
        button.addEventListener("click", () =>
            report(state.image.microcodeRemove(u.cpuid, u.platform_flags),
                   { done: `The update for CPUID ${u.cpuid_hex} removed.`, nothing: "no such update." }));
        cell.append(button);
    }
}

async function addMicrocode(file) {
    const outcome = state.image.microcodeAdd(await readFile(file), { name: file.name });
    report(outcome, { done: `The updates of ${file.name} added.`, nothing: "the image's updates are as new as these." });
}

// --- Undo, redo, download

function undo() {
    if (!state.image?.canUndo) return;
    state.image.undo();
    cancelLogo();
    say("The last edit was undone.", "info");
    render();
}

function redo() {
    if (!state.image?.canRedo) return;
    state.image.redo();
    cancelLogo();
    say("The edit was made again.", "info");
    render();
}

function downloadImage() {
    const name = $("download-name").value.trim() || state.fileName;
    download(state.image.bytes(), name);
    say(`The image as it now is was downloaded as “${name}”.`, "done");
}

// --- Wiring

function onFiles(input, handler) {
    input.addEventListener("change", () => {
        const file = input.files[0];
        if (file) handler(file);
    });
}

// An input that opens or adds at once is emptied after, so that the same file chosen again is
// taken again.
function onceEach(input, handler) {
    onFiles(input, async (file) => {
        await handler(file);
        input.value = "";
    });
}

function wire() {
    onceEach($("open-file"), openFile);
    document.addEventListener("dragover", (event) => {
        event.preventDefault();
        $("drop-zone").classList.add("dropping");
    });
    document.addEventListener("dragleave", () => $("drop-zone").classList.remove("dropping"));
    document.addEventListener("drop", (event) => {
        event.preventDefault();
        $("drop-zone").classList.remove("dropping");
        const file = event.dataTransfer?.files[0];
        if (file) openFile(file);
    });
    $("undo").addEventListener("click", undo);
    $("redo").addEventListener("click", redo);
    document.addEventListener("keydown", (event) => {
        if (!(event.ctrlKey || event.metaKey) || event.target.matches("input[type=text]")) return;
        const key = event.key.toLowerCase();
        if (key === "z" && !event.shiftKey) undo();
        else if (key === "y" || (key === "z" && event.shiftKey)) redo();
        else return;
        event.preventDefault();
    });
    $("download").addEventListener("click", downloadImage);
    $("extract").addEventListener("click", extractSelected);
    $("release").addEventListener("click", releaseSelected);
    onceEach($("replace-file"), replaceSelected);
    $("add-form").addEventListener("submit", addModule);
    onFiles($("logo-file"), previewLogo);
    $("logo-epa").addEventListener("change", () => {
        if (!state.image) return;
        renderLogo();
        if (state.logoRequest) previewLogo();
    });
    $("logo-apply").addEventListener("click", applyLogo);
    $("logo-cancel").addEventListener("click", () => {
        cancelLogo();
        say("The new picture was not used.", "info");
    });
    onceEach($("microcode-file"), addMicrocode);
}

wire();
pakexReady.then((pakex) => {
    state.pakex = pakex;
    renderKinds();
    $("status").textContent = "Ready: choose an image, or drop one on the page.";
}, (error) => {
    $("status").textContent = `pakex could not start in this browser: ${error.message}`;
    $("status").className = "refused";
});
