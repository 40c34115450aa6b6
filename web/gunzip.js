// A streaming gzip reader that reads a file as the command does: every member in turn, each
// inflated and checked against its CRC-32 and length. After a member, zero bytes up to the end
// are padding; any other bytes that start no member are trailing garbage, skipped and told. The
// browser's DecompressionStream stops at the end of the first member, and the end of a deflate
// stream can only be found by inflating it, so the inflating is done here.

// The command's messages, word for word.
export const CORRUPT = "read error: corrupt gzip data";
export const TRUNCATED = "read error: unexpected end of gzip data";
export const TRAILING_GARBAGE = "decompression OK, trailing garbage ignored";

export class GzipError extends Error {
    constructor(message) {
        super(message);
        this.name = "GzipError";
    }
}

const WINDOW = 32768;       // the farthest a deflate match reaches back
const OUT_BYTES = 1 << 18;  // output handed on at a time, at most
const MAX_MATCH = 258;
const TABLE_AHEAD = 1024;      // more than the longest block header (about 570 bytes)
const SYMBOL_AHEAD = 12;       // more than one literal/length and distance with extra bits
const PAD = TABLE_AHEAD + 16;  // zero bytes after the last input, read instead of nothing

const LENGTH_BASE = Uint16Array.of(
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131,
    163, 195, 227, 258);
const LENGTH_EXTRA = Uint8Array.of(
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0);
const DIST_BASE = Uint16Array.of(
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049,
    3073, 4097, 6145, 8193, 12289, 16385, 24577);
const DIST_EXTRA = Uint8Array.of(
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13,
    13);
const CODE_LENGTH_ORDER =
    Uint8Array.of(16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15);

// CRC-32 eight bytes a step: table k gives the CRC of a byte followed by k zero bytes.
const CRC_TABLES = (() => {
    const tables = new Int32Array(8 * 256);
    for (let n = 0; n < 256; ++n) {
        let c = n;
        for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        tables[n] = c;
    }
    for (let n = 0; n < 256; ++n) {
        for (let k = 1; k < 8; ++k) {
            const c = tables[(k - 1) * 256 + n];
            tables[k * 256 + n] = tables[c & 0xff] ^ (c >>> 8);
        }
    }
    return tables;
})();

export function crc32(crc, bytes) {
    const t = CRC_TABLES;
    let c = ~crc;
    let i = 0;
    for (const stop = bytes.length - 8; i <= stop; i += 8) {
        const low =
            c ^ (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24));
        c = t[1792 + (low & 0xff)] ^ t[1536 + ((low >>> 8) & 0xff)] ^
            t[1280 + ((low >>> 16) & 0xff)] ^ t[1024 + (low >>> 24)] ^ t[768 + bytes[i + 4]] ^
            t[512 + bytes[i + 5]] ^ t[256 + bytes[i + 6]] ^ t[bytes[i + 7]];
    }
    for (; i < bytes.length; ++i) c = t[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return ~c >>> 0;
}

// Fills `table` (indexed by the next `bits` input bits, least significant first) for the
// canonical code of `lengths`: each entry is symbol << 4 | code length, 0 where no code is.
// Returns `bits`, or -1 for lengths that make no code: over-subscribed, or incomplete unless it
// is a single code of one bit (or, as `complete` asks for code-length codes, any incomplete).
function buildCode(lengths, count, table, complete) {
    const perLength = new Uint16Array(16);
    for (let i = 0; i < count; ++i) ++perLength[lengths[i]];
    perLength[0] = 0;
    let bits = 15;
    while (bits > 0 && perLength[bits] === 0) --bits;
    table.fill(0, 0, 1 << bits);
    if (bits === 0) return 0;  // no symbol: any use of the code is an error
    let left = 1;
    for (let length = 1; length <= 15; ++length) {
        left = (left << 1) - perLength[length];
        if (left < 0) return -1;
    }
    if (left > 0 && (complete || bits !== 1)) return -1;
    const next = new Uint16Array(16);
    for (let length = 1, code = 0; length <= 15; ++length) {
        code = (code + perLength[length - 1]) << 1;
        next[length] = code;
    }
    const size = 1 << bits;
    for (let symbol = 0; symbol < count; ++symbol) {
        const length = lengths[symbol];
        if (length === 0) continue;
        let code = next[length]++;
        let reversed = 0;
        for (let i = 0; i < length; ++i, code >>= 1) reversed = (reversed << 1) | (code & 1);
        for (let i = reversed; i < size; i += 1 << length) table[i] = (symbol << 4) | length;
    }
    return bits;
}

const FIXED_LITERALS = new Int32Array(1 << 9);
const FIXED_DISTANCES = new Int32Array(1 << 5);
const FIXED_LITERAL_BITS = buildCode(
    Uint8Array.from(
        {length: 288},
        (_, i) =>
            (i < 144     ? 8 :
                 i < 256 ? 9 :
                 i < 280 ? 7 :
                           8)),
    288, FIXED_LITERALS, false);
const FIXED_DISTANCE_BITS = buildCode(new Uint8Array(32).fill(5), 32, FIXED_DISTANCES, false);

const HEADER = 0, BLOCK = 1, STORED_LENGTH = 2, STORED = 3, CODES = 4, TRAILER = 5, AFTER = 6,
      ZEROS = 7, GARBAGE = 8;

export class Gunzip {
    // `onOutput(view)` is given the decompressed bytes in order; the view is valid only during
    // the call.
    constructor(onOutput) {
        this.onOutput = onOutput;
        this.state = HEADER;
        this.input = new Uint8Array(0);  // what the last push left unread
        this.buf = null;
        this.pos = 0;
        this.end = 0;
        this.final = false;
        this.bits = 0;  // input bits taken but not used, `count` of them
        this.count = 0;
        this.window = new Uint8Array(WINDOW + OUT_BYTES);
        this.at = 0;    // where the next output byte goes in the window
        this.from = 0;  // the first output byte not handed on
        this.size = 0;  // bytes of this member handed on
        this.crc = 0;
        this.last = false;  // the block being read is the member's last
        this.stored = 0;
        this.literals = new Int32Array(1 << 15);
        this.distances = new Int32Array(1 << 15);
        this.literalTable = null;
        this.literalBits = 0;
        this.distanceTable = null;
        this.distanceBits = 0;
        this.lengths = new Uint8Array(320);
    }

    // True once bytes that start no member followed one: the rest of the input is not needed.
    get garbage() {
        return this.state === GARBAGE;
    }

    // Decompresses `chunk` (a Uint8Array) as far as it goes; throws a GzipError on corrupt data
    // after handing on the bytes decoded before the fault.
    push(chunk) {
        if (this.state === GARBAGE) return;
        let buf = chunk;
        if (this.input.length > 0) {
            buf = new Uint8Array(this.input.length + chunk.length);
            buf.set(this.input);
            buf.set(chunk, this.input.length);
        }
        this.run(buf, buf.length, false);
    }

    // No input follows: throws a GzipError when the data ended inside a member.
    finish() {
        if (this.state === GARBAGE) return;
        const buf = new Uint8Array(this.input.length + PAD);
        buf.set(this.input);
        this.run(buf, this.input.length, true);
        if (this.state < AFTER) throw new GzipError(TRUNCATED);
    }

    run(buf, end, final) {
        this.buf = buf;
        this.pos = 0;
        this.end = end;
        this.final = final;
        try {
            this.step();
            this.flush();
        } finally {
            // Whole bytes taken into the bit buffer go back to the input, which is kept for the
            // next push.
            this.pos -= this.count >> 3;
            this.count &= 7;
            this.bits &= (1 << this.count) - 1;
            this.input = this.pos < end ? buf.slice(this.pos, end) : new Uint8Array(0);
            this.buf = null;
        }
    }

    // Reads what the input holds; returns when it needs more.
    step() {
        for (;;) {
            switch (this.state) {
                case HEADER:
                    if (!this.header()) return;
                    break;
                case BLOCK:
                    if (!this.final && this.end - this.pos < TABLE_AHEAD) return;
                    this.block();
                    break;
                case STORED_LENGTH: {
                    const {buf, pos} = this;
                    if (this.end - pos < 4) return;
                    const length = buf[pos] | (buf[pos + 1] << 8);
                    if ((length ^ (buf[pos + 2] | (buf[pos + 3] << 8))) !== 0xffff) this.fail();
                    this.pos += 4;
                    this.stored = length;
                    this.state = STORED;
                    break;
                }
                case STORED:
                    while (this.stored > 0) {
                        if (this.pos === this.end) return;
                        this.room();
                        const n = Math.min(
                            this.stored, this.end - this.pos, this.window.length - this.at);
                        this.window.set(this.buf.subarray(this.pos, this.pos + n), this.at);
                        this.at += n;
                        this.pos += n;
                        this.stored -= n;
                    }
                    this.state = this.last ? TRAILER : BLOCK;
                    break;
                case CODES:
                    if (!this.codes()) return;
                    break;
                case TRAILER: {
                    this.flush();
                    this.pos -= this.count >> 3;
                    this.bits = this.count = 0;
                    if (this.end - this.pos < 8) return;
                    const {buf, pos} = this;
                    const word = (i) =>
                        (buf[i] | (buf[i + 1] << 8) | (buf[i + 2] << 16) | (buf[i + 3] << 24)) >>>
                        0;
                    if (word(pos) !== this.crc || word(pos + 4) !== this.size % 2 ** 32)
                        this.fail();
                    this.pos += 8;
                    this.state = AFTER;
                    break;
                }
                case AFTER: {
                    const {buf, pos} = this;
                    const left = this.end - pos;
                    if (left >= 2 && buf[pos] === 0x1f && buf[pos + 1] === 0x8b) {
                        this.state = HEADER;
                        break;
                    }
                    if (left === 0 || (left === 1 && buf[pos] === 0x1f && !this.final)) return;
                    this.state = buf[pos] === 0 ? ZEROS : GARBAGE;
                    break;
                }
                case ZEROS:
                    while (this.pos < this.end && this.buf[this.pos] === 0) ++this.pos;
                    if (this.pos === this.end) return;
                    this.state = GARBAGE;
                    break;
                case GARBAGE:
                    this.pos = this.end;
                    return;
            }
        }
    }

    // A member's header, read whole or not at all; its fields are judged as they come, as zlib
    // judges them.
    header() {
        const {buf, end} = this;
        let p = this.pos;
        const need = (n) => end - p >= n;
        if (!need(2)) return false;
        if (buf[p] !== 0x1f || buf[p + 1] !== 0x8b) this.fail();
        if (!need(3)) return false;
        if (buf[p + 2] !== 8) this.fail();  // deflate is the only method
        if (!need(4)) return false;
        const flags = buf[p + 3];
        if (flags & 0xe0) this.fail();
        if (!need(10)) return false;
        p += 10;
        if (flags & 4) {
            if (!need(2)) return false;
            const extra = buf[p] | (buf[p + 1] << 8);
            if (!need(2 + extra)) return false;
            p += 2 + extra;
        }
        for (const flag of [8, 16]) {  // name, comment: zero-terminated
            if (!(flags & flag)) continue;
            while (p < end && buf[p] !== 0) ++p;
            if (p === end) return false;
            ++p;
        }
        if (flags & 2) {
            if (!need(2)) return false;
            const crc = crc32(0, buf.subarray(this.pos, p)) & 0xffff;
            if ((buf[p] | (buf[p + 1] << 8)) !== crc) this.fail();
            p += 2;
        }
        this.pos = p;
        this.state = BLOCK;
        this.last = false;
        this.crc = 0;
        this.size = 0;
        this.from = this.at;
        return true;
    }

    need(n) {
        while (this.count < n) {
            this.bits |= (this.buf[this.pos++] ?? 0) << this.count;
            this.count += 8;
        }
    }

    take(n) {
        this.need(n);
        const value = this.bits & ((1 << n) - 1);
        this.bits >>>= n;
        this.count -= n;
        return value;
    }

    // A symbol of the code in `table` (of `bits` bits).
    symbol(table, bits) {
        this.need(bits);
        const entry = table[this.bits & ((1 << bits) - 1)];
        if (entry === 0) this.fail();
        this.bits >>>= entry&15;
        this.count -= entry & 15;
        return entry >>> 4;
    }

    // A block's header, with its codes when they are its own.
    block() {
        this.last = this.take(1) === 1;
        const type = this.take(2);
        if (type === 0) {
            // A stored block starts at a byte: the bits up to it are dropped, whole bytes taken
            // into the bit buffer go back.
            this.checkEnd();
            this.pos -= this.count >> 3;
            this.bits = this.count = 0;
            this.state = STORED_LENGTH;
        } else if (type === 1) {
            this.literalTable = FIXED_LITERALS;
            this.literalBits = FIXED_LITERAL_BITS;
            this.distanceTable = FIXED_DISTANCES;
            this.distanceBits = FIXED_DISTANCE_BITS;
            this.state = CODES;
        } else if (type === 2) {
            this.dynamicCodes();
            this.state = CODES;
        } else {
            this.fail();
        }
        this.checkEnd();
    }

    dynamicCodes() {
        const literalCount = this.take(5) + 257;
        const distanceCount = this.take(5) + 1;
        const codeLengthCount = this.take(4) + 4;
        if (literalCount > 286 || distanceCount > 30) this.fail();
        const lengths = this.lengths;
        lengths.fill(0, 0, 19);
        for (let i = 0; i < codeLengthCount; ++i) lengths[CODE_LENGTH_ORDER[i]] = this.take(3);
        const codeLengthTable = new Int32Array(1 << 7);
        const codeLengthBits = buildCode(lengths, 19, codeLengthTable, true);
        if (codeLengthBits < 0) this.fail();
        const total = literalCount + distanceCount;
        lengths.fill(0);
        for (let i = 0; i < total;) {
            const symbol = this.symbol(codeLengthTable, codeLengthBits);
            if (symbol < 16) {
                lengths[i++] = symbol;
                continue;
            }
            let value = 0;
            let repeat;
            if (symbol === 16) {
                if (i === 0) this.fail();
                value = lengths[i - 1];
                repeat = 3 + this.take(2);
            } else if (symbol === 17) {
                repeat = 3 + this.take(3);
            } else {
                repeat = 11 + this.take(7);
            }
            if (i + repeat > total) this.fail();
            lengths.fill(value, i, i + repeat);
            i += repeat;
        }
        if (lengths[256] === 0) this.fail();  // no end of block
        this.literalBits = buildCode(lengths, literalCount, this.literals, false);
        if (this.literalBits < 0) this.fail();
        this.distanceBits =
            buildCode(lengths.subarray(literalCount), distanceCount, this.distances, false);
        if (this.distanceBits < 0) this.fail();
        this.literalTable = this.literals;
        this.distanceTable = this.distances;
    }

    // The symbols of a block up to its end; false when the input runs short first. Past the last
    // input byte the bits read are padding: a symbol that needs any of them is not written, so
    // a cut file gives the bytes of the symbols it holds whole, as zlib gives them.
    codes() {
        const {buf, end, window, literalTable, distanceTable} = this;
        const literalMask = (1 << this.literalBits) - 1;
        const distanceMask = (1 << this.distanceBits) - 1;
        const limit = this.final ? this.end + 4 : this.end - SYMBOL_AHEAD;
        let {pos, bits, count, at} = this;
        let seen = this.size - this.from;  // + at: this member's output so far
        const save = () => {
            this.pos = pos;
            this.bits = bits;
            this.count = count;
            this.at = at;
        };
        for (;;) {
            if (pos > limit) {
                save();
                this.checkEnd();
                return false;
            }
            if (at > window.length - MAX_MATCH) {
                save();
                this.room();
                at = this.at;
                seen = this.size - this.from;
            }
            if (count < 20) {
                do {
                    bits |= buf[pos++] << count;
                    count += 8;
                } while (count <= 24);
            }
            let entry = literalTable[bits & literalMask];
            if (entry === 0) {
                // No code: its bits are taken, so that a cut there is told as one.
                bits >>>= this.literalBits;
                count -= this.literalBits;
                break;
            }
            let n = entry & 15;
            bits >>>= n;
            count -= n;
            let symbol = entry >>> 4;
            if (symbol < 256) {
                if (pos > end && pos * 8 - count > end * 8) break;
                window[at++] = symbol;
                continue;
            }
            if (symbol === 256) {
                save();
                this.checkEnd();
                this.state = this.last ? TRAILER : BLOCK;
                return true;
            }
            symbol -= 257;
            if (symbol >= 29) break;
            let length = LENGTH_BASE[symbol];
            n = LENGTH_EXTRA[symbol];
            if (n > 0) {
                length += bits & ((1 << n) - 1);
                bits >>>= n;
                count -= n;
            }
            if (count < 15) {
                do {
                    bits |= buf[pos++] << count;
                    count += 8;
                } while (count <= 24);
            }
            entry = distanceTable[bits & distanceMask];
            if (entry === 0) {
                bits >>>= this.distanceBits;
                count -= this.distanceBits;
                break;
            }
            n = entry & 15;
            bits >>>= n;
            count -= n;
            symbol = entry >>> 4;
            if (symbol >= 30) break;
            let distance = DIST_BASE[symbol];
            n = DIST_EXTRA[symbol];
            if (n > 0) {
                if (count < n) {
                    do {
                        bits |= buf[pos++] << count;
                        count += 8;
                    } while (count <= 24);
                }
                distance += bits & ((1 << n) - 1);
                bits >>>= n;
                count -= n;
            }
            if (pos > end && pos * 8 - count > end * 8) break;
            if (distance > seen + at) break;  // before the member's first byte
            let from = at - distance;
            if (distance >= length && length > 16) {
                window.copyWithin(at, from, from + length);
                at += length;
            } else {
                while (length-- > 0) window[at++] = window[from++];
            }
        }
        save();
        this.fail();
    }

    // Room in the window for a match: the output is handed on and the last 32 KiB kept.
    room() {
        if (this.at <= this.window.length - MAX_MATCH) return;
        this.flush();
        this.window.copyWithin(0, this.at - WINDOW, this.at);
        this.at = this.from = WINDOW;
    }

    flush() {
        if (this.at === this.from) return;
        const view = this.window.subarray(this.from, this.at);
        this.crc = crc32(this.crc, view);
        this.size += view.length;
        this.from = this.at;
        this.onOutput(view);
    }

    // Bits used past the last input byte: the data ends inside a member.
    overrun() {
        return this.final && this.pos * 8 - this.count > this.end * 8;
    }

    // A cut member: the bytes decoded before the cut are handed on first.
    checkEnd() {
        if (!this.overrun()) return;
        this.flush();
        throw new GzipError(TRUNCATED);
    }

    fail() {
        this.checkEnd();
        this.flush();
        throw new GzipError(CORRUPT);
    }
}
