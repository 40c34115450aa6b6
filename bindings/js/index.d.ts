// Types of the morvex package (src/index.js).

/** A row of the table. */
export interface Row {
    row: number;
    positional: string;
    compact: string;
}

/** One position of a reading: its number (1 to 15), category, the tag's character, its meaning. */
export interface Position {
    position: number;
    category: string;
    value: string;
    meaning: string;
}

/** One reading of a tag: a positional tag's own (row null), or a table row's. */
export interface Reading {
    row: number | null;
    positional: string;
    positions: Position[];
}

export type Language = "en" | "cs";

/** The version of the library inside, "2.0.0.1". */
export const version: string;
/** The number of rows in the table. */
export const rowCount: number;

/** The bytes of WebAssembly memory the module holds now. */
export function memoryBytes(): number;
export function row(index: number): Row | null;
export function rows(): Row[];
/** prefix: a tag shorter than 15 characters is a pattern matched as a prefix of the rows' tags. */
export interface TagOptions {
    prefix?: boolean;
}

export function toCompact(tag: string, options?: TagOptions): string | null;
export function compactTags(tag: string, options?: TagOptions): string[];
export function compactRows(tag: string, options?: TagOptions): Row[];
export function toPositional(compact: string): string | null;
export function positionalTags(compact: string): string[];
export function positionalRows(compact: string): Row[];
/**
 * What a tag means: a 15-character tag has one reading of its own; any other tag is compact and
 * has one reading per row that carries it. An empty list for an unknown tag.
 */
export function explain(tag: string, options?: {language?: Language}): Reading[];

/** The converter's options, by the morvex command's long names. */
export interface ConvertOptions {
    conllu?: boolean;
    field?: number;
    insert?: boolean;
    misc?: string | Uint8Array;
    all?: boolean;
    separator?: string | Uint8Array;
    reverse?: boolean;
    prefix?: boolean;
    unknown?: "keep" | "empty" | "mark" | "error";
    mark?: string | Uint8Array;
    /** 1 (or 0): the WebAssembly build runs on one thread. */
    jobs?: number;
    /** Distinct unknown tags kept for the stats (default 100000). */
    "unknown-kept"?: number;
    onEvent?: (event: ConverterEvent) => void;
}

export interface ConverterOptions extends ConvertOptions {
    /** Receives each piece of output as it becomes ready; the calls then return empty arrays. */
    onOutput?: (bytes: Uint8Array) => void;
    /** onOutput gets a view into the converter's memory, valid only until it returns. */
    outputView?: boolean;
}

export type ConverterEvent =
    | {type: "unknown"; input: number; line: number; tag: string; bytes: Uint8Array; size: number}
    | {type: "no-column"; input: number; line: number; column: number};

export interface UnknownTag {
    tag: string;
    bytes: Uint8Array;
    size: number;
    count: number;
    input: number;
    line: number;
}

export interface Stats {
    lines: number;
    tokens: number;
    translated: number;
    unknown: number;
    withoutTag: number;
    distinct: number;
    distinctExact: boolean;
    unknownDistinct: number;
    unknownKept: number;
    inputs: number;
    /** After finish: each distinct unknown tag, most frequent first. */
    unknownTags: UnknownTag[];
}

export type Input = Uint8Array | ArrayBuffer | ArrayBufferView | string;

export function convert(input: Input, options?: ConvertOptions): Uint8Array;

export class Converter {
    constructor(options?: ConverterOptions);
    feed(chunk: Input): Uint8Array;
    /** Feeds what read(view) writes into the converter's own memory; returns that count. */
    feedFrom(read: (view: Uint8Array) => number): number;
    flush(): Uint8Array;
    nextInput(): Uint8Array;
    finish(): Uint8Array;
    readonly finished: boolean;
    stats(): Stats;
    close(): void;
}

export function errorText(code: number): string;

export class MorvexError extends Error {
    code: number;
    /**
     * What was converted before the error and not yet returned: for an UnknownTagError the
     * lines before its line, for a refused CoNLL-U Plus declaration (code -13) the lines before
     * it and its own line; empty otherwise.
     */
    output: Uint8Array;
}
export class OptionError extends MorvexError {
    option: string | null;
    value: unknown;
    text: string;
}
export class UnknownTagError extends MorvexError {
    tag: string;
    size: number;
    input: number;
    line: number;
}
