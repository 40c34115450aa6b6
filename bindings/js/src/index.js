// morvex for JavaScript: the library and its corpus converter, built to WebAssembly, behind the
// same functions as the Python package. Tag functions are synchronous and reentrant; the module is
// ready once this module has been imported (its WebAssembly is inside morvex_wasm.js).
//
// Tags are strings matched literally: no trimming, no case folding. As the command does, only a
// whole positional tag of 15 characters is translated; with {prefix: true} a shorter tag is a
// pattern matched as a prefix of the rows' tags (the empty tag is accepted by every row), as the
// C functions match it. A tag that cannot be in the table has no row: one that is not ASCII,
// holds a NUL character or is longer than 15 characters.
//
// The converter crosses into WebAssembly once per chunk of up to a mebibyte, never once per line.
// It runs on one thread: the WebAssembly build has no worker threads.

import * as C from "./constants.js";
import createMorvexModule from "./morvex_wasm.js";
import {LAYOUT, OPTIONS} from "./options.js";

const wasm = await createMorvexModule();
const encoder = new TextEncoder();
const decoder = new TextDecoder();

// The most bytes handed to the converter in one call, and the buffer they are copied into.
const FEED_BYTES = 1 << 20;
const PAGE = 4096;
let feedBuffer = 0;

// Scratch memory for a tag (at most 15 bytes and a NUL), a row index and the outputs of
// CMorvexConverter_unknownTag; 8-byte aligned as malloc's memory is.
const scratch = wasm._malloc(96);
const ROW = scratch + 24;
const OUT = scratch + 32;

const heap = () => wasm.HEAPU8;

function u32(address) {
    return wasm.HEAPU32[address >>> 2];
}

function u64(address) {
    return u32(address) + u32(address + 4) * 2 ** 32;
}

// A NUL-terminated ASCII string of the table.
function asciiAt(address) {
    const bytes = heap();
    let end = address;
    while (bytes[end] !== 0) ++end;
    return String.fromCharCode.apply(null, bytes.subarray(address, end));
}

// A NUL-terminated UTF-8 string.
function textAt(address) {
    const bytes = heap();
    let end = address;
    while (bytes[end] !== 0) ++end;
    return decoder.decode(bytes.subarray(address, end));
}

// Copies a tag into the scratch memory; false when no row can hold it.
const TAG_CHARACTERS = /^[\x01-\x7f]*$/;
function putTag(tag) {
    if (typeof tag !== "string") throw new TypeError(`a tag is a string, not ${typeof tag}`);
    if (tag.length > C.MORVEX_MAX_TAG_LENGTH || !TAG_CHARACTERS.test(tag)) return false;
    const bytes = heap();
    for (let i = 0; i < tag.length; ++i) bytes[scratch + i] = tag.charCodeAt(i);
    bytes[scratch + tag.length] = 0;
    return true;
}

// The rows' tags, read from the table once.
const rowCountValue = wasm._CMorvex_rowCount();
let positionals = null;
let compacts = null;
function table() {
    if (positionals === null) {
        positionals = [];
        compacts = [];
        for (let row = 0; row < rowCountValue; ++row) {
            positionals.push(asciiAt(wasm._CMorvex_rowPositional(row)));
            compacts.push(asciiAt(wasm._CMorvex_rowCompact(row)));
        }
    }
}

// Every row one search function finds for `tag`, in table order, one call per row.
function walk(find, tag, first) {
    const found = [];
    if (!putTag(tag)) return found;
    for (let start = 0;;) {
        if (find(scratch, start, ROW) === 0) return found;
        const row = wasm.HEAP32[ROW >>> 2];
        found.push(row);
        if (first) return found;
        start = row + 1;
    }
}

function rowObject(row) {
    table();
    return {row, positional: positionals[row], compact: compacts[row]};
}

/** The version of the library inside, "2.0.0.1". */
export const version = asciiAt(wasm._CMorvex_version());

/** The bytes of WebAssembly memory the module holds now: it grows as needed, never shrinks. */
export function memoryBytes() {
    return heap().length;
}

/** The number of rows in the table. */
export const rowCount = rowCountValue;

/** Row `index` as {row, positional, compact}, or null outside 0 .. rowCount - 1. */
export function row(index) {
    return Number.isInteger(index) && index >= 0 && index < rowCountValue ? rowObject(index) : null;
}

/** The whole table in order, each row as {row, positional, compact}. */
export function rows() {
    return Array.from({length: rowCountValue}, (_, i) => rowObject(i));
}

// The rows that accept a positional tag: the first or all of them.
function accepting(tag, options, first) {
    const prefix = options?.prefix ?? false;
    if (typeof prefix !== "boolean") throw new TypeError("prefix is true or false");
    if (typeof tag !== "string") throw new TypeError(`a tag is a string, not ${typeof tag}`);
    if (!prefix && tag.length !== C.MORVEX_MAX_TAG_LENGTH) return [];
    return walk(wasm._CMorvex_findFrom, tag, first);
}

/**
 * The compact tag of the first row that accepts a positional tag, or null; a tag shorter than
 * 15 characters has none unless {prefix: true}.
 */
export function toCompact(tag, options) {
    const found = accepting(tag, options, true);
    return found.length === 0 ? null : rowObject(found[0]).compact;
}

/** Every compact tag the table gives for a positional tag, in table order ({prefix} as above). */
export function compactTags(tag, options) {
    return compactRows(tag, options).map((r) => r.compact);
}

/** Every row that accepts a positional tag, in table order, as {row, positional, compact}. */
export function compactRows(tag, options) {
    return accepting(tag, options, false).map(rowObject);
}

/** The positional tag of the first row whose compact tag is exactly `compact`, or null. */
export function toPositional(compact) {
    const found = walk(wasm._CMorvex_findPosFrom, compact, true);
    return found.length === 0 ? null : rowObject(found[0]).positional;
}

/** The positional tags of every row whose compact tag is exactly `compact`, in table order. */
export function positionalTags(compact) {
    return positionalRows(compact).map((r) => r.positional);
}

/** Every row whose compact tag is exactly `compact`, as {row, positional, compact}. */
export function positionalRows(compact) {
    return walk(wasm._CMorvex_findPosFrom, compact, false).map(rowObject);
}

// Explanations.

const LANGUAGES = {
    en: C.MORVEX_LANGUAGE_ENGLISH,
    cs: C.MORVEX_LANGUAGE_CZECH
};
const UNKNOWN_VALUE = {
    en: "unknown value",
    cs: "neznámá hodnota"
};
const categoryNames = {};

function languageOf(options) {
    const language = options?.language ?? "en";
    if (!Object.hasOwn(LANGUAGES, language)) {
        throw new RangeError(`language is "en" or "cs", not ${JSON.stringify(language)}`);
    }
    return language;
}

// A byte as the command shows it: a backslash doubled, a control byte, DEL or a byte past
// ASCII as \xNN, any other as it is.
function shownByte(byte) {
    if (byte === 0x5c) return "\\\\";
    if (byte < 0x20 || byte >= 0x7f) return `\\x${byte.toString(16).padStart(2, "0")}`;
    return String.fromCharCode(byte);
}

// The 15 entries of a positional tag's bytes; a byte the tagset does not define at its position
// is said to be unknown.
function positionsOf(bytes, language) {
    const code = LANGUAGES[language];
    const names =
        (categoryNames[language] ??= Array.from(
             {length: C.MORVEX_MAX_TAG_LENGTH},
             (_, i) => textAt(wasm._CMorvex_positionName(i + 1, code))));
    return names.map((category, i) => {
        const byte = bytes[i];
        const meaning = wasm._CMorvex_valueMeaning(i + 1, byte, code);
        const value = shownByte(byte);
        return {
            position: i + 1,
            category,
            value,
            meaning: meaning === 0 ? UNKNOWN_VALUE[language] : textAt(meaning)
        };
    });
}

/**
 * What a tag means, as a list of readings {row, positional, positions}, each position as
 * {position, category, value, meaning}. A tag of exactly 15 bytes is positional: one reading of
 * its own (row null). Any other tag is compact: one reading per row that carries it, in table
 * order. No reading at all: an unknown tag. {language: "en"} (default) or "cs".
 */
export function explain(tag, options) {
    const language = languageOf(options);
    if (typeof tag !== "string") throw new TypeError(`a tag is a string, not ${typeof tag}`);
    const bytes = encoder.encode(tag);
    if (bytes.length === C.MORVEX_MAX_TAG_LENGTH) {
        return [{row: null, positional: tag, positions: positionsOf(bytes, language)}];
    }
    return positionalRows(tag).map(
        (r) => ({
            row: r.row,
            positional: r.positional,
            positions: positionsOf(encoder.encode(r.positional), language)
        }));
}

// Errors.

/**
 * A conversion the converter ended with an error: `code` is its result, the message its text.
 * `output` holds what was converted before it and not yet returned: for a refused CoNLL-U Plus
 * declaration (MORVEX_E_COLUMNS) the lines before it and the declaration line, as the command
 * writes them; empty for other errors.
 */
export class MorvexError extends Error {
    constructor(message, code, options) {
        super(message, options);
        this.name = "MorvexError";
        this.code = code;
        this.output = new Uint8Array(0);
    }
}

/** An option the converter refused: `option` (null for options that cannot go together). */
export class OptionError extends MorvexError {
    constructor(option, value, text, code = C.MORVEX_E_VALUE) {
        super(option === null ? text : `${option}=${JSON.stringify(value)}: ${text}`, code);
        this.name = "OptionError";
        this.option = option;
        this.value = value;
        this.text = text;
    }
}

/**
 * An unknown tag under {unknown: "error"} stopped the conversion before its line: `tag` (its
 * first 64 bytes at most, as text), `size` (its whole size in bytes), `input` (0 for the first),
 * `line` (1-based within it) and `output` (what was converted before that line and not yet
 * returned).
 */
export class UnknownTagError extends MorvexError {
    constructor(tag, size, input, line, output) {
        super(
            `line ${line}: no row accepts the tag ${JSON.stringify(tag)}` +
                (size > encoder.encode(tag).length ? ` (${size} bytes)` : ""),
            C.MORVEX_STOPPED);
        this.name = "UnknownTagError";
        this.tag = tag;
        this.size = size;
        this.input = input;
        this.line = line;
        this.output = output;
    }
}

/** The converter's text for a result code. */
export function errorText(code) {
    return asciiAt(wasm._CMorvexConverter_errorText(code));
}

// Options.

const optionsByName = new Map(OPTIONS.map((o) => [o.name, o]));

function textBytes(name, value) {
    if (typeof value === "string") return encoder.encode(value);
    if (value instanceof Uint8Array) return value;
    throw new TypeError(`${name} is a string, not ${typeof value}`);
}

// The options by the command's long names as [name, value, MORVEX_OPTION_*, number] and
// [name, value, MORVEX_TEXT_*, bytes]; the converter judges the values.
function converterSettings(options) {
    if (options === null || typeof options !== "object") {
        throw new TypeError("the options are an object such as {conllu: true}");
    }
    const numbers = [];
    const texts = [];
    let layoutName = null;
    for (const [name, value] of Object.entries(options)) {
        if (value === undefined) continue;
        const entry = optionsByName.get(name);
        if (entry === undefined)
            throw new OptionError(name, value, "no such option", C.MORVEX_E_OPTION);
        if (entry.layout === undefined && entry.option === undefined && entry.text === undefined) {
            throw new OptionError(
                name, value, "an option of the command, not of the converter", C.MORVEX_E_OPTION);
        }
        const flag = entry.argument === undefined;
        if (flag && typeof value !== "boolean") {
            throw new TypeError(`${name} is true or false, not ${JSON.stringify(value)}`);
        }
        if (entry.layout !== undefined) {
            if (flag && !value) continue;
            if (layoutName !== null) {
                throw new OptionError(
                    null, null, `${layoutName} and ${name} cannot be combined`,
                    C.MORVEX_E_COMBINATION);
            }
            layoutName = name;
            numbers.push([name, value, LAYOUT, entry.layout]);
            if (entry.option === undefined) continue;
        }
        if (entry.text !== undefined) {
            const bytes = textBytes(name, value);
            // As the command: an empty key ("--misc needs a KEY") is refused, not taken for no
            // key at all; an empty TEXT is a value like any other.
            if (bytes.length === 0 && entry.argument === "KEY") {
                throw new OptionError(name, value, `needs a ${entry.argument}`);
            }
            texts.push([name, value, entry.text, bytes]);
        } else if (entry.values !== undefined) {
            if (!Object.hasOwn(entry.values, value)) {
                // In the command's words: "takes keep, empty, mark or error".
                const words = Object.keys(entry.values);
                const listed = words.length < 2 ? words.join("") :
                    `${words.slice(0, -1).join(", ")} or ${words.at(-1)}`;
                throw new OptionError(name, value, `takes ${listed}`);
            }
            numbers.push([name, value, entry.option, entry.values[value]]);
        } else if (flag && entry.option !== undefined) {
            numbers.push([name, value, entry.option, value ? 1 : 0]);
        } else {
            if (!Number.isSafeInteger(value)) {
                throw new TypeError(`${name} is a whole number, not ${JSON.stringify(value)}`);
            }
            // 0 stands for one thread per core, which is one here.
            if (entry.option === C.MORVEX_OPTION_JOBS && value > 1) {
                throw new OptionError(name, value, "the WebAssembly build runs on one thread");
            }
            numbers.push([name, value, entry.option, value]);
        }
    }
    return {numbers, texts};
}

function concat(pieces) {
    if (pieces.length === 1) return pieces[0];
    let size = 0;
    for (const piece of pieces) size += piece.length;
    const out = new Uint8Array(size);
    let at = 0;
    for (const piece of pieces) {
        out.set(piece, at);
        at += piece.length;
    }
    return out;
}

function inputBytes(chunk) {
    if (chunk instanceof Uint8Array) return chunk;
    if (typeof chunk === "string") return encoder.encode(chunk);
    if (chunk instanceof ArrayBuffer) return new Uint8Array(chunk);
    if (ArrayBuffer.isView(chunk))
        return new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength);
    throw new TypeError(`a chunk is a Uint8Array, not ${typeof chunk}`);
}

const COUNTS = {
    lines: C.MORVEX_COUNT_LINES,
    tokens: C.MORVEX_COUNT_TOKENS,
    translated: C.MORVEX_COUNT_TRANSLATED,
    unknown: C.MORVEX_COUNT_UNKNOWN,
    withoutTag: C.MORVEX_COUNT_WITHOUT_TAG,
    distinct: C.MORVEX_COUNT_DISTINCT,
    distinctExact: C.MORVEX_COUNT_DISTINCT_EXACT,
    unknownDistinct: C.MORVEX_COUNT_UNKNOWN_DISTINCT,
    unknownKept: C.MORVEX_COUNT_UNKNOWN_KEPT,
    inputs: C.MORVEX_COUNT_INPUTS,
};

// Events raised during a call, by converter number; handed out once the call has returned, so
// that no JavaScript of the caller runs while the converter is inside a call.
const eventQueues = new Map();
wasm.morvexEvent = (id, event, input, line, tag, shown, size) => {
    const queue = eventQueues.get(id);
    if (queue === undefined) return;
    const bytes = tag === 0 ? new Uint8Array(0) : heap().slice(tag, tag + shown);
    queue.push({event, input, line, bytes, size});
};

// Frees the C converter of a Converter that was dropped without finish or close.
const leftBehind = new FinalizationRegistry(({sink, id, readRaw}) => {
    eventQueues.delete(id);
    wasm._morvexJs_free(sink);
    if (readRaw !== 0) wasm._free(readRaw);
});
let nextId = 1;

/**
 * A streaming converter: feed chunks of any size, then finish. Takes the converter's options by
 * the command's long names ({conllu: true, misc: "Compact", all: true, field: 3, unknown:
 * "keep", ...}), plus `onOutput(bytes)`, called with each piece of output as it becomes ready
 * (then feed, flush, nextInput and finish return empty arrays), `onEvent(event)` for each unknown
 * tag ({type: "unknown", input, line, tag, bytes, size}) and each line without the tag column
 * ({type: "no-column", input, line, column}).
 * With `outputView: true`, onOutput is given a view into the converter's memory, valid only until
 * it returns (copy what is to be kept): no copy and no allocation per piece; a callback that
 * throws then stops the converter, whose later calls throw. During a callback the converter's
 * own calls, close among them, throw (MORVEX_E_BUSY).
 */
export class Converter {
    #sink = 0;
    #converter = 0;
    #id = 0;
    #events = null;
    #onOutput = null;
    #onEvent = null;
    #pieces = [];
    #firstUnknown = null;
    #stop = null;
    #finished = false;
    #stats = null;
    #view = false;
    #busy = false;
    #readRaw = 0;
    #readBuffer = 0;
    #held = null;
    #failure = null;
    #handlerFailure = null;
    // The high surrogate that ended the last string chunk, waiting for its other half.
    #highSurrogate = "";

    constructor(options = {}) {
        const {onOutput, onEvent, outputView, ...rest} = options ?? {};
        if (onOutput !== undefined && typeof onOutput !== "function") {
            throw new TypeError("onOutput is a function");
        }
        if (outputView !== undefined &&
            (typeof outputView !== "boolean" || onOutput === undefined)) {
            throw new TypeError("outputView is true or false, with onOutput");
        }
        this.#view = outputView === true;
        if (onEvent !== undefined && typeof onEvent !== "function") {
            throw new TypeError("onEvent is a function");
        }
        const {numbers, texts} = converterSettings(rest);
        this.#onOutput = onOutput ?? null;
        this.#onEvent = onEvent ?? null;
        const wantEvents = onEvent !== undefined || rest.unknown === "error";
        this.#id = nextId++;
        this.#sink = wasm._morvexJs_create(this.#id, wantEvents ? 1 : 0);
        if (this.#sink === 0)
            throw new MorvexError(errorText(C.MORVEX_E_MEMORY), C.MORVEX_E_MEMORY);
        this.#converter = wasm._morvexJs_converter(this.#sink);
        this.#held = {sink: this.#sink, id: this.#id, readRaw: 0};
        leftBehind.register(this, this.#held, this);
        if (wantEvents) {
            this.#events = [];
            eventQueues.set(this.#id, this.#events);
        }
        try {
            for (const [name, value, option, number] of numbers) {
                const result =
                    wasm._CMorvexConverter_setOption(this.#converter, option, BigInt(number));
                if (result < 0) throw new OptionError(name, value, errorText(result), result);
            }
            for (const [name, value, option, bytes] of texts) {
                const address = wasm._malloc(bytes.length + 1);
                heap().set(bytes, address);
                const result =
                    wasm._CMorvexConverter_setText(this.#converter, option, address, bytes.length);
                wasm._free(address);
                if (result < 0) throw new OptionError(name, value, errorText(result), result);
            }
            // Options that cannot go together are refused by the first feed: an empty one says
            // so here, where they were given.
            const result = wasm._CMorvexConverter_feed(this.#converter, scratch, 0);
            if (result < 0) throw new OptionError(null, null, errorText(result), result);
        } catch (error) {
            this.close();
            throw error;
        }
    }

    /** Converts the next chunk of the current input; returns the output ready so far. */
    feed(chunk) {
        const text = typeof chunk === "string";
        let data = text ? null : inputBytes(chunk);
        const converter = this.#live();
        if (text) {
            // A string may be cut between the two halves of a character: the high half waits
            // for the next chunk, so that the character is encoded whole.
            let whole = this.#highSurrogate + chunk;
            this.#highSurrogate = "";
            const last = whole.charCodeAt(whole.length - 1);
            if (last >= 0xd800 && last <= 0xdbff) {
                this.#highSurrogate = whole.slice(-1);
                whole = whole.slice(0, -1);
            }
            data = encoder.encode(whole);
        } else {
            this.#feedHighSurrogate(converter);
        }
        this.#feedBytes(converter, data);
        return this.#take();
    }

    #feedBytes(converter, data) {
        if (feedBuffer === 0) feedBuffer = wasm._malloc(FEED_BYTES);
        let offset = 0;
        do {
            const size = Math.min(FEED_BYTES, data.length - offset);
            heap().set(data.subarray(offset, offset + size), feedBuffer);
            const result =
                this.#native(() => wasm._CMorvexConverter_feed(converter, feedBuffer, size));
            offset += size;
            this.#collect(result);
        } while (offset < data.length);
    }

    // A high surrogate with no other half after it: encoded alone, as a whole string holding it
    // is encoded (U+FFFD), before bytes that are not a string or the end of the input.
    #feedHighSurrogate(converter) {
        if (this.#highSurrogate === "") return;
        const data = encoder.encode(this.#highSurrogate);
        this.#highSurrogate = "";
        this.#feedBytes(converter, data);
    }

    /**
     * Feeds what `read(view)` writes into the converter's own input memory, with no copy: `view`
     * is a Uint8Array of a mebibyte, page-aligned, valid during the call; `read` returns how many
     * bytes it wrote, 0 at the end of the input (`(view) => fs.readSync(fd, view)` in node).
     * Returns that number; the output is handed to onOutput, or returned by the next call that
     * returns output.
     */
    feedFrom(read) {
        if (typeof read !== "function") throw new TypeError("read is a function");
        const converter = this.#live();
        this.#feedHighSurrogate(converter);
        if (this.#readBuffer === 0) {
            this.#readRaw = wasm._malloc(FEED_BYTES + PAGE);
            if (this.#readRaw === 0) {
                throw new MorvexError(errorText(C.MORVEX_E_MEMORY), C.MORVEX_E_MEMORY);
            }
            this.#readBuffer = (this.#readRaw + PAGE - 1) & ~(PAGE - 1);
            this.#held.readRaw = this.#readRaw;
        }
        let size;
        this.#busy = true;
        try {
            size = read(heap().subarray(this.#readBuffer, this.#readBuffer + FEED_BYTES));
        } finally {
            this.#busy = false;
        }
        if (!Number.isInteger(size) || size < 0 || size > FEED_BYTES) {
            throw new TypeError(`read returns the number of bytes it wrote, not ${size}`);
        }
        if (size > 0) {
            const buffer = this.#readBuffer;
            this.#collect(this.#native(() => wasm._CMorvexConverter_feed(converter, buffer, size)));
        }
        return size;
    }

    /** Returns the output of every complete line fed so far. */
    flush() {
        const converter = this.#live();
        this.#collect(this.#native(() => wasm._CMorvexConverter_flush(converter)));
        return this.#take();
    }

    /** Ends the current input (its last line gets a newline); line numbers start again at 1. */
    nextInput() {
        const converter = this.#live();
        this.#feedHighSurrogate(converter);
        this.#collect(this.#native(() => wasm._CMorvexConverter_nextInput(converter)));
        return this.#take();
    }

    /** Ends the last input and returns the rest of the output; frees the C converter. */
    finish() {
        this.#refuseWhileBusy();
        if (this.#stop !== null && this.#handlerFailure === null && !this.#finished &&
            this.#sink !== 0) {
            this.#finished = true;
            wasm._CMorvexConverter_finish(this.#converter);
            this.#stats = this.#readStats(true);
            this.close();
            this.#stop.output = new Uint8Array(0);
            throw this.#stop;
        }
        const converter = this.#live();
        this.#feedHighSurrogate(converter);
        this.#finished = true;
        let result;
        try {
            result = this.#native(() => wasm._CMorvexConverter_finish(converter));
        } catch (error) {
            this.close();
            throw error;
        }
        this.#stats = this.#readStats(result >= 0);
        try {
            this.#collect(result);
            return this.#take();
        } finally {
            this.close();
        }
    }

    /** Whether finish was called. */
    get finished() {
        return this.#finished;
    }

    /**
     * The counts so far: lines, tokens, translated, unknown, withoutTag, distinct, distinctExact
     * (boolean), unknownDistinct, unknownKept, inputs, and unknownTags (after finish: each
     * distinct unknown tag, most frequent first, as {tag, bytes, size, count, input, line}).
     */
    stats() {
        if (this.#handlerFailure !== null) throw this.#handlerFailure;
        if (this.#stats !== null) return structuredClone(this.#stats);
        if (this.#sink === 0) throw new MorvexError("the converter is closed", C.MORVEX_E_NULL);
        return this.#readStats(false);
    }

    /**
     * Frees the C converter without finishing; the stats read at finish stay. Refused from inside
     * a callback, as the converter's other calls are: the call that runs it still uses the
     * converter once the callback returns.
     */
    close() {
        this.#refuseWhileBusy();
        if (this.#sink === 0) return;
        leftBehind.unregister(this);
        eventQueues.delete(this.#id);
        try {
            wasm._morvexJs_free(this.#sink);
            if (this.#readRaw !== 0) wasm._free(this.#readRaw);
        } catch (error) {
            // After an abort inside the converter its memory may not be given back.
            if (this.#failure === null) throw error;
        }
        this.#readRaw = this.#readBuffer = 0;
        this.#sink = 0;
        this.#converter = 0;
    }

    #refuseWhileBusy() {
        if (this.#busy) throw new MorvexError(errorText(C.MORVEX_E_BUSY), C.MORVEX_E_BUSY);
    }

    #live() {
        this.#refuseWhileBusy();
        if (this.#handlerFailure !== null) throw this.#handlerFailure;
        if (this.#failure !== null) throw this.#failure;
        if (this.#stop !== null) {
            // Stopped: nothing more is converted, and every later call says why.
            this.#stop.output = new Uint8Array(0);
            throw this.#stop;
        }
        if (this.#sink === 0) {
            const code = this.#finished ? C.MORVEX_E_FINISHED : C.MORVEX_E_NULL;
            throw new MorvexError(
                this.#finished ? errorText(code) : "the converter is closed", code);
        }
        return this.#converter;
    }

    // Runs a call into the C converter. An abort inside it (the WebAssembly memory, at most
    // 2 GiB, cannot grow for a line the converter has to hold) ends this converter, as a failure
    // to get memory ends a native one; the module and other converters go on.
    #native(call) {
        try {
            return call();
        } catch (error) {
            if (!(error instanceof WebAssembly.RuntimeError)) throw error;
            this.#failure =
                new MorvexError(errorText(C.MORVEX_E_MEMORY), C.MORVEX_E_MEMORY, {cause: error});
            throw this.#failure;
        }
    }

    // Takes the output and the events of the call that gave `result`, and hands them to the
    // callbacks, during which the converter refuses calls as the C converter does.
    #collect(result) {
        let view = null;
        if (this.#sink !== 0) {
            const size = wasm._morvexJs_outputSize(this.#sink);
            if (size > 0) {
                const address = wasm._morvexJs_output(this.#sink);
                if (this.#view) {
                    view = heap().subarray(address, address + size);
                } else {
                    this.#pieces.push(heap().slice(address, address + size));
                    wasm._morvexJs_clear(this.#sink);
                }
            }
        }
        this.#busy = true;
        try {
            const events = this.#events;
            if (events !== null && events.length > 0) {
                for (const e of events.splice(0, events.length)) {
                    if (e.event === C.MORVEX_EVENT_UNKNOWN && this.#firstUnknown === null) {
                        this.#firstUnknown = e;
                    }
                    if (this.#onEvent !== null) this.#onEvent(eventObject(e));
                }
            }
            if (view !== null) {
                this.#onOutput(view);
            } else if (this.#onOutput !== null && this.#pieces.length > 0) {
                for (const piece of this.#pieces.splice(0, this.#pieces.length))
                    this.#onOutput(piece);
            }
        } catch (error) {
            // A view's output lives in the converter's memory, cleared below: when a callback
            // throws, onOutput never got those lines or did not finish with them. Going on would
            // end with lines missing and look whole, so the converter stops here; the caller
            // gets the callback's own exception now and a MorvexError from every later call.
            // Copied pieces wait for the next call instead, and nothing of them is lost.
            if (this.#view) {
                this.#handlerFailure = new MorvexError(
                    `an earlier callback threw (${described(error)}) and the converter stopped ` +
                        "there; it converts nothing more",
                    C.MORVEX_E_WRITE, {cause: error});
            }
            throw error;
        } finally {
            this.#busy = false;
            if (view !== null && this.#sink !== 0) wasm._morvexJs_clear(this.#sink);
        }
        if (result === C.MORVEX_STOPPED) {
            const e = this.#firstUnknown ?? {bytes: new Uint8Array(0), size: 0, input: 0, line: 0};
            this.#stop ??= new UnknownTagError(
                decoder.decode(e.bytes), e.size, e.input, e.line, new Uint8Array(0));
            this.#stop.output = this.#take();
            throw this.#stop;
        }
        if (result === C.MORVEX_E_COLUMNS) {
            // The input is skipped from its refused declaration on, and that line is written
            // with every line before it, as the command writes them: the error carries what
            // onOutput has not had. After nextInput the next input is converted.
            const error = new MorvexError(errorText(result), result);
            error.output = this.#take();
            throw error;
        }
        if (result < 0) {
            this.#pieces = [];
            throw new MorvexError(errorText(result), result);
        }
    }

    #take() {
        if (this.#pieces.length === 0) return new Uint8Array(0);
        const out = concat(this.#pieces);
        this.#pieces = [];
        return out;
    }

    #readStats(withTags) {
        const stats = {};
        for (const [name, which] of Object.entries(COUNTS)) {
            stats[name] = Number(wasm._CMorvexConverter_count(this.#converter, which));
        }
        stats.distinctExact = stats.distinctExact !== 0;
        stats.unknownTags = [];
        if (!withTags) return stats;
        for (let index = 0; index < stats.unknownKept; ++index) {
            if (wasm._CMorvexConverter_unknownTag(
                    this.#converter, index, OUT, OUT + 4, OUT + 8, OUT + 16, OUT + 24, OUT + 32) !==
                C.MORVEX_OK) {
                break;
            }
            const address = u32(OUT);
            const bytes = heap().slice(address, address + u32(OUT + 4));
            stats.unknownTags.push({
                tag: decoder.decode(bytes),
                bytes,
                size: u64(OUT + 8),
                count: u64(OUT + 16),
                input: u64(OUT + 24),
                line: u64(OUT + 32)
            });
        }
        return stats;
    }
}

// What a callback threw, in a few words for a message; anything at all may be thrown.
function described(value) {
    try {
        if (value instanceof Error) return `${value.name}: ${value.message}`;
        return String(value);
    } catch {
        return typeof value;
    }
}

function eventObject(e) {
    if (e.event === C.MORVEX_EVENT_UNKNOWN) {
        return {
            type: "unknown",
            input: e.input,
            line: e.line,
            tag: decoder.decode(e.bytes),
            bytes: e.bytes,
            size: e.size
        };
    }
    return {type: "no-column", input: e.input, line: e.line, column: e.size};
}

/**
 * Converts a whole input (a Uint8Array, or a string taken as UTF-8) with the options of
 * Converter; returns the output bytes, which are the command's for the same input and options.
 * The result is a view at the start of a buffer that may be larger: the part past the output
 * was never written, and so takes no memory.
 */
export function convert(input, options = {}) {
    const {onOutput, outputView, ...rest} = options ?? {};
    if (onOutput !== undefined || outputView !== undefined) {
        throw new TypeError("convert returns its output: use a Converter");
    }
    const data = inputBytes(input);
    // The output is written once, into a buffer the size of the input and a quarter, grown when
    // the answers are longer still. Copying it out to a buffer of its own size would touch as
    // much memory again.
    let out = new Uint8Array(Math.max(4096, data.length + (data.length >>> 2)));
    let size = 0;
    const keep = (view) => {
        if (view.length > out.length - size) {
            const grown =
                new Uint8Array(Math.max(out.length + (out.length >>> 1), size + view.length));
            grown.set(out.subarray(0, size));
            out = grown;
        }
        out.set(view, size);
        size += view.length;
    };
    const result = () => out.subarray(0, size);
    const converter = new Converter({...rest, onOutput: keep, outputView: true});
    try {
        converter.feed(data);
        converter.finish();
        return result();
    } catch (error) {
        if (error instanceof UnknownTagError || error?.code === C.MORVEX_E_COLUMNS) {
            error.output = result();
        }
        throw error;
    } finally {
        converter.close();
    }
}
