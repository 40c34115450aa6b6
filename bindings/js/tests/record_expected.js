// Records the command's output for the fixture under each option set of the tests, as sha256:
//   MORVEX_COMMAND=build/release/cli/morvex node bindings/js/tests/record_expected.js
// Run it when the command's output changes on purpose; the tests compare the package with it.
import {execFileSync} from "node:child_process";
import {createHash} from "node:crypto";
import {readFileSync, writeFileSync} from "node:fs";
import {fileURLToPath} from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const command = process.env.MORVEX_COMMAND;
if (!command) throw new Error("MORVEX_COMMAND names the morvex command");
const input = readFileSync(`${here}../../../tests/data/pud-2000.conllu`);

const OPTION_SETS = [
    {conllu: true},
    {conllu: true, misc: "Compact"},
    {conllu: true, all: true},
    {conllu: true, misc: "Compact", all: true},
    {conllu: true, unknown: "keep", all: true, separator: " "},
    {field: 5},
    {field: 5, insert: true, unknown: "empty"},
    {field: 5, reverse: true, mark: "??"},
];

const records = OPTION_SETS.map((options) => {
    const args = Object.entries(options).flatMap(
        ([k, v]) => v === true ? [`--${k}`] : [`--${k}`, String(v)]);
    const out = execFileSync(command, ["-q", ...args], {input, maxBuffer: 1 << 28});
    return {options, sha256: createHash("sha256").update(out).digest("hex"), bytes: out.length};
});
writeFileSync(`${here}expected.json`, JSON.stringify(records, null, 1) + "\n");
console.log(`recorded ${records.length} option sets`);
