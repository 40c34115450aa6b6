// The page's gzip reader in node, against members made here: every member in turn whatever the
// pieces the input comes in, what follows a member (padding, garbage), cuts at every byte (each
// giving what zlib gives) and corrupt members, with the command's messages.
import assert from "node:assert/strict";
import {readFileSync} from "node:fs";
import {test} from "node:test";
import {constants, crc32, deflateRawSync, gunzipSync} from "node:zlib";

import {CORRUPT, Gunzip, TRUNCATED} from "../gunzip.js";

const fixture = readFileSync(new URL("../../tests/data/pud-2000.conllu", import.meta.url));

function le32(n) {
    const b = Buffer.alloc(4);
    b.writeUInt32LE(n >>> 0);
    return b;
}

// A gzip member of `data`, with the optional header fields.
function member(data, {level = 6, name, comment, extra, headerCrc, dictionary} = {}) {
    const flags = (headerCrc ? 2 : 0) | (extra ? 4 : 0) | (name ? 8 : 0) | (comment ? 16 : 0);
    const header = [Buffer.from([0x1f, 0x8b, 8, flags, 0, 0, 0, 0, 0, 3])];
    if (extra) header.push(Buffer.from([extra.length & 0xff, extra.length >> 8]), extra);
    if (name) header.push(Buffer.from(`${name}\0`, "latin1"));
    if (comment) header.push(Buffer.from(`${comment}\0`, "latin1"));
    if (headerCrc) {
        const crc = crc32(Buffer.concat(header)) & 0xffff;
        header.push(Buffer.from([crc & 0xff, crc >> 8]));
    }
    const body = deflateRawSync(data, dictionary ? {level, dictionary} : {level});
    return Buffer.concat([...header, body, le32(crc32(data)), le32(data.length)]);
}

// Decompresses `input` handed over in pieces of `piece` bytes: the output, whether trailing
// garbage was met, and the message of the error thrown (null when none).
function gunzip(input, piece = input.length || 1) {
    const out = [];
    const reader = new Gunzip((view) => out.push(Buffer.from(view)));
    let error = null;
    try {
        for (let at = 0; at < input.length; at += piece)
            reader.push(input.subarray(at, at + piece));
        reader.finish();
    } catch (e) {
        error = e.message;
    }
    return {output: Buffer.concat(out), garbage: reader.garbage, error};
}

const random = Buffer.alloc(100000);
for (let i = 0, x = 1; i < random.length; ++i) {
    x = (x * 1103515245 + 12345) >>> 0;
    random[i] = x >>> 24;
}

test("every member is read in turn, whatever the pieces", () => {
    const parts = [
        [fixture.subarray(0, 30000), {level: 9, name: "a.conllu", comment: "c", headerCrc: true}],
        [Buffer.alloc(0), {extra: Buffer.from("BC\x02\x00\x1b\x00", "latin1")}],
        [random, {level: 0}],  // stored blocks, one past 64 KiB
        [random, {level: 6}],  // incompressible: stored blocks under a level
        [fixture.subarray(30000), {level: 1}],
        [Buffer.from("NNFS1-----A----\n".repeat(40)), {}],  // fixed codes, long matches
    ];
    const input = Buffer.concat(parts.map(([data, how]) => member(data, how)));
    const whole = Buffer.concat(parts.map(([data]) => data));
    for (const piece of [1, 2, 3, 7, 100, 4096, 65536, input.length]) {
        const got = gunzip(input, piece);
        assert.equal(got.error, null, `pieces of ${piece}`);
        assert.equal(got.garbage, false);
        assert.ok(got.output.equals(whole), `pieces of ${piece}`);
    }
});

test("after a member, zeros are padding and anything else is trailing garbage", () => {
    const data = fixture.subarray(0, 5000);
    const one = member(data);
    const cases = [
        [Buffer.alloc(3), false],
        [Buffer.from("junk"), true],
        [Buffer.from([0, 0, 0x78]), true],
        [Buffer.concat([Buffer.alloc(1), one]), true],  // a member after padding is not read
        [Buffer.from([0x1f]), true],
        [Buffer.from([0x1f, 0x8c]), true],
    ];
    for (const [after, garbage] of cases) {
        for (const piece of [1, one.length + after.length]) {
            const got = gunzip(Buffer.concat([one, after]), piece);
            assert.deepEqual([got.error, got.garbage], [null, garbage], `${after.toString("hex")}`);
            assert.ok(got.output.equals(data));
        }
    }
});

test("input cut at any byte ends the data, except where a member ends", () => {
    // Fixed codes, dynamic codes, stored blocks.
    const parts = [
        [Buffer.from("NNFS1-----A----\nAAFS1----1A----\n".repeat(8)), {name: "n"}],
        [fixture.subarray(0, 3000), {level: 9}],
        [fixture.subarray(0, 300), {level: 0}],
    ];
    const input = Buffer.concat(parts.map(([data, how]) => member(data, how)));
    // Where each member ends, and what was decoded there.
    const ends = new Map();
    for (let i = 0, at = 0; i < parts.length; ++i) {
        at += member(...parts[i]).length;
        ends.set(at, Buffer.concat(parts.slice(0, i + 1).map(([data]) => data)));
    }
    let cut = 0;
    for (; cut <= input.length; ++cut) {
        const got = gunzip(input.subarray(0, cut), Math.max(1, cut >> 1));
        if (ends.has(cut)) {
            assert.equal(got.error, null, `cut at ${cut}`);
            assert.ok(got.output.equals(ends.get(cut)));
        } else if (ends.has(cut - 1)) {
            assert.equal(got.garbage, true, "a lone 1f after a member");
        } else {
            // The bytes of every symbol the cut leaves whole, as zlib gives them.
            assert.equal(got.error, TRUNCATED, `cut at ${cut}`);
            const zlib = gunzipSync(input.subarray(0, cut), {finishFlush: constants.Z_SYNC_FLUSH});
            assert.ok(got.output.equals(zlib), `cut at ${cut}`);
        }
    }
    assert.equal(cut, input.length + 1);
});

test("a corrupt member is an error, after the bytes decoded before it", () => {
    const data = fixture.subarray(0, 20000);
    const good = member(data);
    const stored = member(data.subarray(0, 1000), {level: 0});
    const changed = (bytes, at, value) => {
        const copy = Buffer.from(bytes);
        copy[at < 0 ? copy.length + at : at] = value;
        return copy;
    };
    const cases = [
        ["not gzip", Buffer.concat([Buffer.from([0x1f, 0x8c]), good.subarray(2)])],
        ["a method other than deflate", changed(good, 2, 7)],
        ["reserved flags", changed(good, 3, 0x20)],
        ["the header's CRC", changed(member(data, {headerCrc: true}), 10, 0)],
        ["the data's CRC", changed(good, -8, good.at(-8) ^ 1)],
        ["the length", changed(good, -1, 1)],
        ["block type 3", changed(good, 10, 0x07)],
        ["a stored length and its complement", changed(stored, 13, 0)],
        [
            "a match before the member's start",
            member(data, {dictionary: Buffer.from(fixture.subarray(20000, 40000))})
        ],
        ["the second member", Buffer.concat([good, changed(good, -5, 0xff)])],
    ];
    for (const [what, input] of cases) {
        for (const piece of [1, 1000, input.length]) {
            const got = gunzip(input, piece);
            assert.equal(got.error, CORRUPT, what);
            const whole = Buffer.concat([data, data]);
            assert.ok(whole.subarray(0, got.output.length).equals(got.output), what);
        }
    }
});
