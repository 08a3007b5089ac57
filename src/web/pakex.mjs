// pakex for JavaScript, in the browser and in Node: the same edits as pakex-image, from memory.
//
//   import { load } from "./pakex.mjs";
//   const pakex = await load();
//   const image = pakex.open(bytes, "BIOS.BIN");     // bytes: a Uint8Array of the image file
//   image.list();                                    // the document of `pakex-image list --json`
//   const outcome = image.add("vga", "VGA.BIN", vgaBytes);
//   if (!outcome.done) console.log(outcome.refusal, outcome.message);
//   image.bytes();                                   // the image as it now is
//
// Every edit starts from the image as it stands, as one run of pakex-image starts from its file,
// so an edit gives the bytes pakex-image gives for the same command. A refusal is an outcome
// ({done: false, refusal, message}), never an exception, and leaves the image as it was; an edit
// that was done can be undone and redone. An exception means a wrong call (a kind that does not
// exist, a missing argument).
//
// The build puts the WebAssembly part in front of this file: createPakexWasm, the factory of
// emscripten's making, and pakexWasmGzipBase64, the WebAssembly itself, gzip-compressed.

const encoder = new TextEncoder();
const decoder = new TextDecoder();

// One call into the WebAssembly part: the request as JSON, the image and one input as bytes.
// Gives the reply's document and bytes.
function callWasm(wasm, request, image, input) {
    const text = encoder.encode(JSON.stringify(request) + "\0");
    const blocks = [text, image ?? new Uint8Array(0), input ?? new Uint8Array(0)];
    const pointers = blocks.map((block) => wasm._malloc(Math.max(block.length, 1)));
    if (pointers.includes(0)) {
        pointers.forEach((at) => wasm._free(at));
        throw new RangeError(`pakex: no memory for inputs of ${blocks[1].length + blocks[2].length} bytes`);
    }
    blocks.forEach((block, i) => wasm.HEAPU8.set(block, pointers[i]));
    const reply = wasm._pakex_call(pointers[0], pointers[1], blocks[1].length, pointers[2], blocks[2].length);
    pointers.forEach((at) => wasm._free(at));
    // The heap may have grown during the call: HEAPU8 is read afresh.
    const textAt = wasm._pakex_reply_text(reply);
    const document = JSON.parse(decoder.decode(wasm.HEAPU8.subarray(textAt, textAt + wasm._pakex_reply_text_size(reply))));
    const bytesAt = wasm._pakex_reply_bytes(reply);
    const bytes = wasm.HEAPU8.slice(bytesAt, bytesAt + wasm._pakex_reply_bytes_size(reply));
    wasm._pakex_reply_free(reply);
    if (document.error) throw new Error(`pakex: ${document.error}`);
    return { document, bytes };
}

function asBytes(data, what) {
    if (data instanceof Uint8Array) return data;
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    throw new TypeError(`pakex: ${what} must be a Uint8Array or an ArrayBuffer`);
}

// A picture for setLogo: the bytes of a file (PNG or BMP), or pixels another decoder read
// ({width, height, data} with 8-bit RGBA, as canvas ImageData holds them).
function pictureInput(picture) {
    if (picture && typeof picture.width === "number" && picture.data) {
        return { fields: { rgba: true, width: picture.width, height: picture.height }, bytes: asBytes(picture.data, "the pixels") };
    }
    return { fields: {}, bytes: asBytes(picture, "the picture") };
}

function addRequest(kind, name, options) {
    return { op: "add", kind, module_name: name, address: options.address ?? null, best: !!options.best };
}

// An image opened for editing, with its history of states.
class ImageHandle {
    #wasm;
    #name;
    #states;  // every state the edits made, the first the image as opened
    #at = 0;  // the state shown now
    #reportCache = new Map();  // state -> its reports, made when first asked for

    constructor(wasm, bytes, name) {
        this.#wasm = wasm;
        this.#name = name;
        this.#states = [bytes];
        const reports = this.#reportsOf(bytes);
        this.opened = reports.ok ? { done: true } : { done: false, refusal: reports.problem, message: reports.message };
    }

    get name() { return this.#name; }
    get canUndo() { return this.#at > 0; }
    get canRedo() { return this.#at < this.#states.length - 1; }

    // The image as it now is: a copy, which the caller may keep.
    bytes() { return new Uint8Array(this.#current()); }

    // The document of `pakex-image list --json`.
    list() { return this.#ifOpened(() => this.#reports().list); }
    // What `pakex-image verify` finds: {sound, problems, member_problems, members, kbc_rom_length,
    // checksum_present, microcode_updates}.
    verify() { return this.#ifOpened(() => this.#reports().verify); }
    // The document of `pakex-image microcode IMAGE list --json`.
    microcode() { return this.#ifOpened(() => this.#reports().microcode); }
    // The SVG text of `pakex-image map`.
    map() {
        return this.#ifOpened(() => {
            const { document, bytes } = this.#call({ op: "map" });
            return document.done ? decoder.decode(bytes) : document;
        });
    }

    // Adds `bytes` as a module of `kind` ("vga", "pci", "isa", "logo", "cpucode", "oem0", "other",
    // ...), its member named `name`; options.address: the load address of an "other" module
    // (SEG:OFF) or an ISA ROM's segment; options.best: packed by the optimising encoder, as
    // `pakex-image add --best` packs it.
    add(kind, name, bytes, options = {}) {
        return this.#edit(addRequest(kind, name, options), asBytes(bytes, "the module"));
    }

    // Releases the module of a kind (a string) or with the listing's index (a number).
    release(kindOrIndex) { return this.#edit({ op: "release", ...this.#member(kindOrIndex) }); }

    // Releases a member (by its index or kind) and adds `bytes` as a module of `kind` in its place,
    // as pakex-image release and then add do (options as for add): one edit, which one undo takes
    // back. When either step is refused the image stays as it was.
    replace(indexOrKind, kind, name, bytes, options = {}) {
        return this.#ifOpened(() => {
            const released = this.#call({ op: "release", ...this.#member(indexOrKind) });
            if (!released.document.done) return released.document;
            const request = { name: this.#name, ...addRequest(kind, name, options) };
            const added = callWasm(this.#wasm, request, released.bytes, asBytes(bytes, "the module"));
            if (added.document.done) this.#push(added.bytes);
            return added.document;
        });
    }

    // The decoded data of the member with the listing's index (or of a kind): {done, bytes, index}.
    extract(indexOrKind) {
        return this.#ifOpened(() => {
            const { document, bytes } = this.#call({ op: "extract", ...this.#member(indexOrKind) });
            return document.done ? { ...document, bytes } : document;
        });
    }

    // The logo as pakex-image logo --set makes it: a PNG or BMP file's bytes, or RGBA pixels
    // ({width, height, data}); options.name: the picture's file name, which the member carries;
    // options.epa: the EPA pattern instead; options.preview: make it without applying it (the
    // outcome then holds the picture as the board would show it, see logo()).
    setLogo(picture, options = {}) {
        const { fields, bytes } = pictureInput(picture);
        const request = { op: "set_logo", picture_name: options.name ?? "logo.png", epa: !!options.epa, ...fields };
        if (!options.preview) return this.#edit(request, bytes);
        return this.#ifOpened(() => {
            const reply = this.#call(request, bytes);
            if (!reply.document.done) return reply.document;
            const shown = this.#logoOf(reply.bytes, !!options.epa);
            return { ...reply.document, logo: shown.done ? shown : null };
        });
    }

    // The logo (or with options.epa the EPA pattern) as the board shows it: {done, width, height,
    // rgb} with 8-bit RGB pixels, the top row first.
    logo(options = {}) { return this.#ifOpened(() => this.#logoOf(this.#current(), !!options.epa)); }

    // Adds the updates of a microcode update file (the processor maker's published form);
    // options.name: its file name, options.force: replace newer revisions too.
    microcodeAdd(bytes, options = {}) {
        return this.#edit({ op: "microcode_add", update_name: options.name ?? "microcode.dat", force: !!options.force },
                          asBytes(bytes, "the update file"));
    }

    // Removes the updates for the processor `cpuid`; with `flags` only those whose platform flags
    // share a bit with them.
    microcodeRemove(cpuid, flags) {
        return this.#edit({ op: "microcode_remove", cpuid, flags: flags ?? null });
    }

    undo() {
        if (!this.canUndo) return { done: false, refusal: "nothing_to_undo", message: "there is no edit to undo" };
        this.#at -= 1;
        return { done: true, changed: true };
    }

    redo() {
        if (!this.canRedo) return { done: false, refusal: "nothing_to_redo", message: "there is no undone edit to redo" };
        this.#at += 1;
        return { done: true, changed: true };
    }

    #current() { return this.#states[this.#at]; }

    #call(request, input) {
        return callWasm(this.#wasm, { name: this.#name, ...request }, this.#current(), input);
    }

    #reportsOf(bytes) {
        if (!this.#reportCache.has(bytes)) {
            const { document } = callWasm(this.#wasm, { op: "reports", name: this.#name }, bytes);
            this.#reportCache.set(bytes, document);
        }
        return this.#reportCache.get(bytes);
    }

    #reports() { return this.#reportsOf(this.#current()); }

    #ifOpened(run) { return this.opened.done ? run() : this.opened; }

    #member(kindOrIndex) {
        if (typeof kindOrIndex === "number") return { index: kindOrIndex };
        if (typeof kindOrIndex === "string") return { kind: kindOrIndex };
        throw new TypeError("pakex: name a member by its kind (a string) or its index (a number)");
    }

    #logoOf(bytes, epa) {
        const { document, bytes: rgb } = callWasm(this.#wasm, { op: "logo", name: this.#name, epa }, bytes);
        return document.done ? { ...document, rgb } : document;
    }

    // An edit: the new state follows the current one (an undone edit is dropped) when it was done
    // and changed the image.
    #edit(request, input) {
        return this.#ifOpened(() => {
            const { document, bytes } = this.#call(request, input);
            if (document.done && document.changed) this.#push(bytes);
            return document;
        });
    }

    #push(bytes) {
        this.#states.splice(this.#at + 1, Infinity, bytes);
        this.#at += 1;
    }
}

class Pakex {
    #wasm;
    #kinds;

    constructor(wasm) {
        this.#wasm = wasm;
    }

    // An image file's bytes opened for editing, `name` naming it in messages and documents as
    // the file name given to pakex-image does. handle.opened says whether it is an image pakex
    // can read; when not, every method of the handle gives that refusal.
    open(bytes, name = "image.bin") {
        // A copy (a Node Buffer's slice() would share the caller's memory).
        return new ImageHandle(this.#wasm, new Uint8Array(asBytes(bytes, "the image")), String(name));
    }

    // The kinds a module can be added as: [{name, label, address: "none"|"optional"|"required"}].
    kinds() {
        this.#kinds ??= callWasm(this.#wasm, { op: "kinds" }).document.kinds;
        return this.#kinds.map((kind) => ({ ...kind }));
    }
}

// The WebAssembly's bytes, from the text the module carries them in (browsers and Node alike
// unpack gzip themselves).
async function embeddedWasm() {
    // eslint-disable-next-line no-undef
    const text = atob(pakexWasmGzipBase64);
    const packed = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) packed[i] = text.charCodeAt(i);
    const unpacked = new Blob([packed]).stream().pipeThrough(new DecompressionStream("gzip"));
    return new Uint8Array(await new Response(unpacked).arrayBuffer());
}

export async function load() {
    // eslint-disable-next-line no-undef
    return new Pakex(await createPakexWasm({ wasmBinary: await embeddedWasm() }));
}
