// Files the web tests feed to the page, to the module and to pakex-image alike, made here so that
// each case shows what it is made of: PNG pictures, CPU microcode updates, damaged images.
import { deflateSync } from "node:zlib";

const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});

function crc32(bytes) {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "latin1");
    Buffer.from(data).copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
}

// An 8-bit RGB (or with `alpha` RGBA) PNG of `width` x `height` pixels, `pixel(x, y)` giving
// [r, g, b] or [r, g, b, a].
export function png(width, height, pixel, { alpha = false } = {}) {
    const channels = alpha ? 4 : 3;
    const rows = Buffer.alloc((width * channels + 1) * height);
    for (let y = 0; y < height; y++) {
        const row = y * (width * channels + 1);
        for (let x = 0; x < width; x++) {
            const p = pixel(x, y);
            for (let c = 0; c < channels; c++) rows[row + 1 + x * channels + c] = p[c];
        }
    }
    const header = Buffer.alloc(13);
    header.writeUInt32BE(width, 0);
    header.writeUInt32BE(height, 4);
    header[8] = 8;
    header[9] = alpha ? 6 : 2;
    return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header),
                          chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

// A few flat colours in bands: a logo as people draw one.
export const bandsPicture = () =>
    png(96, 64, (x, y) => [[0, 0, 0], [255, 255, 255], [200, 30, 30], [30, 60, 200], [250, 210, 0]][Math.floor((x + y) / 32) % 5]);

// Smooth gradients with thousands of colours: a photograph as far as the quantiser can tell.
export const photoPicture = () =>
    png(160, 100, (x, y) => [Math.round((x * 255) / 159), Math.round((y * 255) / 99), (x * y) % 256]);

// A picture with transparent parts, which are laid over black.
export const translucentPicture = () =>
    png(40, 30, (x, y) => [255, 128, 0, (x * 255) / 39], { alpha: true });

// A CPU microcode update in the processor maker's published form: a 48-byte header, 2000 bytes
// of data, its 32-bit words adding up to 0.
export function microcodeUpdate({ signature, revision, flags = 0x01, date = 0x06152024 }) {
    const update = Buffer.alloc(2048);
    update.writeUInt32LE(1, 0);         // header version
    update.writeUInt32LE(revision, 4);
    update.writeUInt32LE(date, 8);
    update.writeUInt32LE(signature, 12);
    update.writeUInt32LE(1, 20);        // loader revision
    update.writeUInt32LE(flags, 24);
    update.writeUInt32LE(2000, 28);     // data size
    update.writeUInt32LE(2048, 32);     // total size
    for (let at = 48; at < 2048; at += 4) update.writeUInt32LE((at * 2654435761) >>> 0, at);
    let sum = 0;
    for (let at = 0; at < 2048; at += 4) sum = (sum + update.readUInt32LE(at)) >>> 0;
    update.writeUInt32LE((0x100000000 - sum) >>> 0, 16);
    return update;
}

// Compressible content of `size` bytes: words of an instruction set's listing, as option ROMs and
// tables are compressible.
export function codeLike(size) {
    const words = ["mov", "ax,", "bx", "int", "10h", "call", "near", "ret", "push", "pop", "jmp", "short", "cx", "dx"];
    const out = Buffer.alloc(size);
    let state = 12345;
    for (let at = 0; at < size;) {
        state = (state * 1103515245 + 12345) >>> 0;
        const word = words[(state >>> 16) % words.length] + " ";
        out.write(word, at, "latin1");
        at += word.length;
    }
    return out;
}
