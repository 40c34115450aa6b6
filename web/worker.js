// Converts one file in the background: reads it as a stream (through gzip, every member in turn,
// when it is compressed), feeds the converter block by block and keeps the output as a Blob, so
// that the input is never held whole. Messages out: progress {done, total, memory (the
// WebAssembly memory's bytes)}, done {blob, stats}, failed.
import {Gunzip, GzipError, TRAILING_GARBAGE} from "./gunzip.js";
import {MORVEX_E_COLUMNS} from "./morvex/constants.js";
import {Converter, memoryBytes, MorvexError, UnknownTagError} from "./morvex/index.js";

// Output gathered before it goes into the Blob, where the browser keeps it (on disk if need be).
const PART_BYTES = 1 << 22;

const startsWith = (head, magic) => magic.every((byte, i) => head[i] === byte);
const GZIP_MAGIC = [0x1f, 0x8b];
const XZ_MAGIC = [0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00];

async function convertFile(file, options) {
    const head = new Uint8Array(await file.slice(0, XZ_MAGIC.length).arrayBuffer());
    if (startsWith(head, XZ_MAGIC)) {
        throw new Error(
            `${file.name} is compressed with xz, which this page does not read: ` +
            "decompress it first (xz -dk) and choose the decompressed file");
    }
    let done = 0;
    let shown = 0;
    const counted = new TransformStream({
        transform(chunk, controller) {
            done += chunk.length;
            controller.enqueue(chunk);
        },
    });
    const stream = file.stream().pipeThrough(counted);
    const gzip = startsWith(head, GZIP_MAGIC);

    // The output goes through one staging buffer into Blob parts, where the browser keeps it
    // (on disk when it is large): no allocation per piece, and no output held twice.
    const parts = [];
    const staging = new Uint8Array(PART_BYTES);
    let staged = 0;
    const flushStaging = () => {
        if (staged > 0) parts.push(new Blob([staging.subarray(0, staged)]));
        staged = 0;
    };
    const keep = (view) => {
        for (let at = 0; at < view.length;) {
            const count = Math.min(view.length - at, staging.length - staged);
            staging.set(view.subarray(at, at + count), staged);
            staged += count;
            at += count;
            if (staged === staging.length) flushStaging();
        }
    };
    const output = () => {
        flushStaging();
        return new Blob(parts, {type: "text/plain"});
    };

    const converter = new Converter({...options, onOutput: keep, outputView: true});
    const gunzip = gzip ? new Gunzip((view) => converter.feed(view)) : null;
    const reader = stream.getReader();
    try {
        for (;;) {
            const {value, done: end} = await reader.read();
            if (end) break;
            if (gunzip === null) {
                converter.feed(value);
            } else {
                gunzip.push(value);
                // Past trailing garbage nothing more is read, as the command reads no more.
                if (gunzip.garbage) {
                    reader.cancel().catch(() => {});
                    break;
                }
            }
            const now = performance.now();
            if (now - shown > 100) {
                shown = now;
                postMessage({type: "progress", done, total: file.size, memory: memoryBytes()});
            }
        }
        gunzip?.finish();
        converter.finish();
        postMessage({type: "progress", done: file.size, total: file.size, memory: memoryBytes()});
        if (gunzip?.garbage) {
            // What was decoded is converted and stands, as the command writes it; the file is
            // still in fault, as the command's status says.
            postMessage({
                type: "failed",
                message: `${file.name}: ${TRAILING_GARBAGE}`,
                stopped: false,
                blob: output(),
                stats: converter.stats()
            });
            return;
        }
        postMessage({type: "done", blob: output(), stats: converter.stats(), gzip});
    } catch (error) {
        reader.cancel().catch(() => {});
        const stopped = error instanceof UnknownTagError;
        const gzipFault = error instanceof GzipError;
        const refused = error instanceof MorvexError && error.code === MORVEX_E_COLUMNS;
        let stats = null;
        if (refused) {
            // The declaration line and the lines before it are output (onOutput has had them),
            // the rest of the file is skipped, as the command skips it.
            if (!converter.finished) {
                try {
                    converter.finish();
                } catch {
                    // The same refusal again; finish has read the counts.
                }
            }
            stats = converter.stats();
        } else if (gzipFault) {
            // What was decoded before a cut or corrupt member is converted and stands, the last
            // line too, as the command writes it; the file is in fault all the same, and that
            // is what is told.
            try {
                converter.finish();
            } catch (stop) {
                if (stop instanceof UnknownTagError) keep(stop.output);
            }
            stats = converter.stats();
        } else if (stopped) {
            // Every line before the one that stopped the run is output, as the command writes it.
            keep(error.output);
            if (!converter.finished) {
                try {
                    converter.finish();
                } catch {
                    // The same stop again; finish has read the counts.
                }
            }
            stats = converter.stats();
        }
        converter.close();
        postMessage({
            type: "failed",
            // A read error names the file, as the command's does; a refused declaration is an
            // error of the file's first line.
            message: gzipFault ? `${file.name}: ${error.message}` :
                refused        ? `${file.name}:1: ${error.message}` :
                                 String(error.message ?? error),
            stopped,
            refused,
            // Nothing decoded, nothing to offer.
            blob: stopped || refused || (gzipFault && (staged > 0 || parts.length > 0)) ?
                output() : null,
            stats
        });
    }
}

onmessage = (event) => {
    const {file, options} = event.data;
    // Whatever fails before the conversion runs (the file cannot be read, say) is told too.
    convertFile(file, options).catch((error) => {
        postMessage({
            type: "failed",
            message: String(error?.message ?? error),
            stopped: false,
            blob: null,
            stats: null
        });
    });
};
postMessage({type: "ready"});
