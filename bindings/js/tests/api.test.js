// The tag functions against the table, and the shape of what they return.
import assert from "node:assert/strict";
import {readFileSync} from "node:fs";
import {test} from "node:test";

import {morvex} from "./helpers.js";

test("tags in both directions", () => {
    const cases = [
        // tag, first compact tag, every compact tag
        ["NNFS1-----A----", "NFS1A", ["NFS1A", "NFSXA", "NFXXA"]],
        ["Cn-P2----------", "CBP2", ["CBP2", "CBP2"]],
        ["VpFS----R-AA---", null, []],   // a newer tag form that no row holds
        ["NNFS1-----A-----", null, []],  // 16 characters
        ["NNFS1\0----A----", null, []], ["NNFS1-----A---é", null, []],
        ["NN", null, []],  // whole tags only, unless prefix
    ];
    for (const [tag, first, all] of cases) {
        assert.equal(morvex.toCompact(tag), first, tag);
        assert.deepEqual(morvex.compactTags(tag), all, tag);
    }
    assert.equal(morvex.toCompact("NN", {prefix: true}), "NFD7A");
    assert.equal(morvex.compactTags("", {prefix: true}).length, morvex.rowCount);
    assert.deepEqual(
        morvex.compactTags("NNFS1-----A----", {prefix: true}), ["NFS1A", "NFSXA", "NFXXA"]);
    assert.throws(() => morvex.toCompact("NN", {prefix: 1}), TypeError);
    assert.equal(morvex.toPositional("NFS1A"), "NNFS1-----A----");
    assert.deepEqual(morvex.positionalTags("CBP2"), ["Cn-P2----------", "Cn--2----------"]);
    assert.deepEqual(morvex.positionalRows("CBP2").map((r) => r.row), [728, 729]);
    assert.equal(morvex.toPositional("NFS1"), null);  // whole compact tags only
    assert.equal(morvex.toPositional("nfs1a"), null);
    for (const bad of [undefined, null, 15, ["NN"]]) {
        assert.throws(() => morvex.toCompact(bad), TypeError);
        assert.throws(() => morvex.toPositional(bad), TypeError);
    }
});

test("every row answers its own tags", () => {
    let checked = 0;
    for (const {row, positional, compact} of morvex.rows()) {
        assert.deepEqual(morvex.row(row), {row, positional, compact});
        assert.ok(morvex.compactRows(positional).some((r) => r.row <= row), positional);
        assert.ok(morvex.positionalRows(compact).some((r) => r.row === row), compact);
        ++checked;
    }
    assert.equal(checked, 1872);
    assert.equal(morvex.row(-1), null);
    assert.equal(morvex.row(morvex.rowCount), null);
    assert.equal(morvex.row(1.5), null);
    assert.match(morvex.version, /^\d+\.\d+\.\d+\.\d+$/);
});

test("the package's version is the library's", () => {
    // npm's versions have three parts: the fourth goes after a "+".
    const json = JSON.parse(readFileSync(new URL("../package.json", import.meta.url), "utf8"));
    assert.equal(json.version.replace("+", "."), morvex.version);
    assert.equal(json.name, "morvex");
});
