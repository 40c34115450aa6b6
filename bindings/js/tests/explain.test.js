// Explanations: every character of every row has a meaning, compact tags are read through their
// rows, and the command's --explain (when the command named by MORVEX_COMMAND has it) says the
// same for every row's tags.
import assert from "node:assert/strict";
import {spawnSync} from "node:child_process";
import {test} from "node:test";

import {command, morvex} from "./helpers.js";

const {explain, rows} = morvex;

test("a positional tag, a compact tag, an unknown one", () => {
    const [own] = explain("NNFS1-----A----");
    assert.equal(own.row, null);
    assert.equal(own.positional, "NNFS1-----A----");
    assert.deepEqual(
        own.positions[4], {position: 5, category: "case", value: "1", meaning: "nominative"});
    assert.deepEqual(
        explain("NNFS1-----A----", {language: "cs"})[0].positions[4],
        {position: 5, category: "pád", value: "1", meaning: "nominativ (1. pád)"});

    const readings = explain("CBP2");
    assert.deepEqual(
        readings.map((r) => [r.row, r.positional]),
        [[728, "Cn-P2----------"], [729, "Cn--2----------"]]);
    assert.equal(readings[1].positions[3].meaning, "not applicable");

    // A value the tagset does not define is unknown, never guessed.
    const [odd] = explain("NNFS1-----A---#");
    assert.equal(odd.positions[14].meaning, "unknown value");
    assert.equal(
        explain("NNFS1-----A---#", {language: "cs"})[0].positions[14].meaning, "neznámá hodnota");
    // 15 bytes with a two-byte character: positional, its bytes shown as they are.
    const [wide] = explain("NNFS1-----A--\u00e9");
    assert.deepEqual(wide.positions.slice(13).map((p) => [p.value, p.meaning]),
                     [["\\xc3", "unknown value"], ["\\xa9", "unknown value"]]);
    // Control bytes, DEL and the backslash are shown escaped too, as the command shows them.
    const [control] = explain("NNFS1-----\0\x01\t\\\x7f");
    assert.deepEqual(
        control.positions.slice(10).map((p) => p.value),
        ["\\x00", "\\x01", "\\x09", "\\\\", "\\x7f"]);
    assert.deepEqual(
        explain("NNFS1-----A-\"~ ")[0].positions.slice(12).map((p) => p.value), ["\"", "~", " "]);
    assert.deepEqual(explain("JUNK"), []);
    assert.deepEqual(explain(""), []);
    assert.throws(() => explain("NFS1A", {language: "de"}), RangeError);
    assert.throws(() => explain(7), TypeError);
});

test("every value of every row has a meaning, in both languages", () => {
    let checked = 0;
    for (const {row, positional, compact} of rows()) {
        for (const language of ["en", "cs"]) {
            const [own] = explain(positional, {language});
            assert.equal(own.positions.length, 15);
            for (const p of own.positions) {
                assert.ok(
                    p.category !== "" && p.meaning !== "" && !p.meaning.includes("unknown value") &&
                        p.meaning !== "neznámá hodnota",
                    `${positional} position ${p.position}`);
                assert.equal(p.value, positional[p.position - 1]);
            }
            assert.ok(explain(compact, {language}).some((r) => r.row === row), compact);
            ++checked;
        }
    }
    assert.equal(checked, 2 * 1872);
});

// The command's --explain lines for some tags, from the readings: "# row N: POSITIONAL" before a
// compact reading, one line per position, a blank line after each tag.
function asCommandWrites(tags, language) {
    let out = "";
    for (const tag of tags) {
        for (const reading of explain(tag, {language})) {
            if (reading.row !== null) out += `# row ${reading.row}: ${reading.positional}\n`;
            for (const p of reading.positions)
                out += `${p.position}\t${p.category}\t${p.value}\t${p.meaning}\n`;
        }
        out += "\n";
    }
    return out;
}

test(
    "the command's --explain says the same", {skip: command === null && "no MORVEX_COMMAND"},
    (t) => {
        const probe = spawnSync(command, ["--explain"], {input: ""});
        if (probe.status !== 0) {
            t.skip("the command has no --explain");
            return;
        }
        const table = rows();
        const tags = [
            ...table.map((r) => r.positional), ...new Set(table.map((r) => r.compact)),
            "NNFS1-----A---#", "NNFS1-----\0\x01\t\\\x7f", "NNFS1-----A-\x1b\"~", "JUNK"
        ];
        for (const language of ["en", "cs"]) {
            const theirs = spawnSync(
                command, ["-q", "--explain", "--language", language],
                {input: tags.join("\n") + "\n", maxBuffer: 1 << 28});
            assert.equal(theirs.stdout.toString("utf8"), asCommandWrites(tags, language), language);
        }
    });
