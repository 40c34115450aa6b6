// What the tests share: the package under test (MORVEX_JS names the built index.js), the fixture
// and the native command when MORVEX_COMMAND names it.
import {execFileSync} from "node:child_process";
import {createHash} from "node:crypto";
import {readFileSync} from "node:fs";
import {fileURLToPath} from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const built = new URL("../../../build/wasm/js/src/index.js", import.meta.url);

export const packageUrl = process.env.MORVEX_JS ?
    new URL(process.env.MORVEX_JS, `file://${process.cwd()}/`).href :
    built.href;
export const morvex = await import(packageUrl);

export const fixturePath = `${here}../../../tests/data/pud-2000.conllu`;
export const fixture = new Uint8Array(readFileSync(fixturePath));

// The command's output for the fixture, recorded by record_expected.sh: option set -> sha256.
export const expected = JSON.parse(readFileSync(`${here}expected.json`, "utf8"));

export const command = process.env.MORVEX_COMMAND || null;

export function sha256(bytes) {
    return createHash("sha256").update(bytes).digest("hex");
}

// The command line of an option set: {conllu: true, misc: "Compact"} -> --conllu --misc Compact.
export function commandArguments(options) {
    const args = [];
    for (const [name, value] of Object.entries(options)) {
        if (value === true)
            args.push(`--${name}`);
        else
            args.push(`--${name}`, String(value));
    }
    return args;
}

export function runCommand(options, input) {
    return new Uint8Array(
        execFileSync(command, ["-q", ...commandArguments(options)], {input, maxBuffer: 1 << 28}));
}

export const text = (bytes) => new TextDecoder().decode(bytes);

// The first line where two outputs differ, for a message that shows it.
export function firstDifference(a, b) {
    const x = text(a).split("\n");
    const y = text(b).split("\n");
    for (let i = 0; i < Math.max(x.length, y.length); ++i) {
        if (x[i] !== y[i])
            return `line ${i + 1}: ${JSON.stringify(x[i])} != ${JSON.stringify(y[i])}`;
    }
    return null;
}
