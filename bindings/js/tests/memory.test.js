// A line that the converter has to hold and that outgrows the WebAssembly memory (at most 2 GiB)
// ends that converter with "out of memory", as a native one ends; the module goes on. Grows the
// module's memory to about 1 GiB, so it runs in a process of its own.
import assert from "node:assert/strict";
import {test} from "node:test";

import {morvex, text} from "./helpers.js";

const {Converter, MorvexError, convert, errorText} = morvex;

test("memory that cannot be had ends the converter, not the module", () => {
    // With the tag in column 1, a line starting with "<" is held until a tab or its end.
    const converter = new Converter({field: 1});
    converter.feed("<");
    const chunk = new Uint8Array(1 << 20).fill(0x78);
    let failure = null;
    for (let i = 0; i < 2100 && failure === null; ++i) {
        try {
            converter.feed(chunk);
        } catch (error) {
            failure = error;
        }
    }
    assert.ok(failure instanceof MorvexError, String(failure));
    assert.equal(failure.code, -9);
    assert.equal(failure.message, errorText(-9));
    assert.ok(failure.cause instanceof WebAssembly.RuntimeError);
    assert.throws(() => converter.feed("x\n"), (e) => e === failure);
    assert.throws(() => converter.finish(), (e) => e === failure);
    converter.close();
    assert.equal(text(convert("NNFS1-----A----\n", {all: true})), "NFS1A|NFSXA|NFXXA\n");
    assert.equal(morvex.toCompact("NNFS1-----A----"), "NFS1A");
});
