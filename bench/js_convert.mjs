// Converts FILE with the JavaScript package and writes the output to standard output, as the
// command does: node bench/js_convert.mjs PACKAGE/src/index.js FILE [--copy | --whole] [--conllu]
// [--field N] [--misc KEY] [--all]. By default the converter reads the file straight into its
// own memory a mebibyte at a time (feedFrom) and hands the output over as views; --copy reads
// into a buffer of the script's and feeds copies, with output copies, the plain way; --whole is
// one convert() of the file read whole, the output written at once (and the time convert() took
// on standard error).
import {closeSync, openSync, readFileSync, readSync, writeSync} from "node:fs";
import {pathToFileURL} from "node:url";

const [modulePath, file, ...args] = process.argv.slice(2);
const {Converter, convert} = await import(pathToFileURL(modulePath).href);

let mode = "stream";
const options = {};
for (let i = 0; i < args.length; ++i) {
    const name = args[i].slice(2);
    if (name === "whole" || name === "copy")
        mode = name;
    else if (name === "field")
        options.field = Number(args[++i]);
    else if (name === "misc")
        options.misc = args[++i];
    else
        options[name] = true;
}

function writeAll(bytes) {
    for (let at = 0; at < bytes.length;) at += writeSync(1, bytes, at, bytes.length - at);
}

if (mode === "whole") {
    const input = readFileSync(file);
    const started = performance.now();
    const output = convert(input, options);
    // What convert() itself takes, the file being in memory already.
    console.error(`convert: ${((performance.now() - started) / 1000).toFixed(3)} s`);
    writeAll(output);
} else {
    const fd = openSync(file, "r");
    if (mode === "copy") {
        const converter = new Converter({...options, onOutput: writeAll});
        const buffer = new Uint8Array(1 << 20);
        for (;;) {
            const size = readSync(fd, buffer, 0, buffer.length, null);
            if (size === 0) break;
            converter.feed(buffer.subarray(0, size));
        }
        converter.finish();
    } else {
        const converter = new Converter({...options, onOutput: writeAll, outputView: true});
        while (converter.feedFrom((view) => readSync(fd, view)) > 0)
            ;
        converter.finish();
    }
    closeSync(fd);
}
