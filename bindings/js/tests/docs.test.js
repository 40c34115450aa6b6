// The JavaScript blocks of docs/javascript.md and docs/web.md, run against the package from the
// source tree's top: a line `EXPRESSION //=> VALUE` asserts that the expression gives the value.
import assert from "node:assert/strict";
import {existsSync, readFileSync} from "node:fs";
import {test} from "node:test";

import {packageUrl} from "./helpers.js";

const docs =
    ["javascript.md", "web.md"].map((name) => new URL(`../../../docs/${name}`, import.meta.url));

function blocks(text) {
    return [...text.matchAll(/^```js\n([\s\S]*?)^```$/gm)].map((m) => m[1]);
}

function program(block) {
    const body = block.replace(/from "morvex"/g, `from ${JSON.stringify(packageUrl)}`)
                     .split("\n")
                     .map((line) => {
                         const m = line.match(/^(.*?)\s*\/\/=>\s*(.+)$/);
                         return m ? `assert.deepStrictEqual((${m[1]}), (${m[2]}));` : line;
                     });
    return `import assert from "node:assert/strict";\n${body.join("\n")}\n`;
}

test("the documentation's examples", async () => {
    // Paths in the examples are the source tree's.
    process.chdir(new URL("../../../", import.meta.url).pathname);
    let ran = 0;
    for (const doc of docs) {
        if (!existsSync(doc)) continue;
        for (const block of blocks(readFileSync(doc, "utf8"))) {
            await import(`data:text/javascript,${encodeURIComponent(program(block))}`);
            ++ran;
        }
    }
    assert.ok(ran >= 3, `${ran} blocks ran`);
});
