// The page in a real browser: Debian's Chromium (MORVEX_CHROMIUM, or chromium on PATH) driven by
// puppeteer-core, serving the built page (MORVEX_WEB, default build/wasm/web) from 127.0.0.1.
// Types tags and reads the answers and explanations, converts the committed CoNLL-U fixture
// (plain, gzip, gzip of several members, with trailing garbage, cut or corrupt) through the file
// box and compares the downloaded bytes with the command's, all by keyboard; refuses xz; keeps a
// screenshot (MORVEX_SCREENSHOT, default build/wasm/web-test.png).
import assert from "node:assert/strict";
import {execFileSync, spawnSync} from "node:child_process";
import {createHash} from "node:crypto";
import {existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync} from "node:fs";
import {createServer} from "node:http";
import {tmpdir} from "node:os";
import {delimiter, extname, join, resolve, sep} from "node:path";
import {after, before, test} from "node:test";
import {fileURLToPath, pathToFileURL} from "node:url";
import {constants, gunzipSync, gzipSync} from "node:zlib";
import puppeteer from "puppeteer-core";

const root = fileURLToPath(new URL("../../", import.meta.url));
const site = resolve(process.env.MORVEX_WEB ?? join(root, "build/wasm/web"));
const screenshot = process.env.MORVEX_SCREENSHOT ?? join(root, "build/wasm/web-test.png");
const fixturePath = join(root, "tests/data/pud-2000.conllu");
const expected = JSON.parse(readFileSync(join(root, "bindings/js/tests/expected.json"), "utf8"));
const command = process.env.MORVEX_COMMAND || null;
// The JavaScript package the page is built with (MORVEX_JS), for what the page should give.
const packageUrl =
    pathToFileURL(resolve(process.env.MORVEX_JS ?? join(root, "build/wasm/js/src/index.js"))).href;

function findChromium() {
    if (process.env.MORVEX_CHROMIUM) return process.env.MORVEX_CHROMIUM;
    for (const dir of (process.env.PATH ?? "").split(delimiter)) {
        for (const name of ["chromium", "chromium-browser"]) {
            const path = join(dir, name);
            if (dir !== "" && existsSync(path)) return path;
        }
    }
    throw new Error("no chromium on PATH: set MORVEX_CHROMIUM");
}

const TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".png": "image/png",
    ".svg": "image/svg+xml"
};

// A static server for the built page, on the loopback address only.
function serve() {
    const server = createServer((request, response) => {
        const path = decodeURIComponent(new URL(request.url, "http://localhost").pathname);
        const file = resolve(site, `.${path.endsWith("/") ? `${path}index.html` : path}`);
        if ((file !== site && !file.startsWith(site + sep)) || !existsSync(file) ||
            !statSync(file).isFile()) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(
            200, {"Content-Type": TYPES[extname(file)] ?? "application/octet-stream"});
        response.end(readFileSync(file));
    });
    return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

let server;
let browser;
let page;
let origin;
let downloads;
let profile;
const requests = [];
const problems = [];

before(async () => {
    assert.ok(existsSync(join(site, "index.html")), `no page at ${site}: build the preset wasm`);
    server = await serve();
    origin = `http://127.0.0.1:${server.address().port}`;
    downloads = mkdtempSync(join(tmpdir(), "morvex-web-downloads-"));
    profile = mkdtempSync(join(tmpdir(), "morvex-web-profile-"));
    const args = [
        "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`
    ];
    // Chromium's sandbox cannot start as root.
    if (process.getuid?.() === 0) args.push("--no-sandbox");
    browser = await puppeteer.launch({
        executablePath: findChromium(),
        headless: true,
        args,
        defaultViewport: {width: 1100, height: 900}
    });
    page = await browser.newPage();
    page.on("request", (r) => requests.push(r.url()));
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    page.on("console", (m) => {
        if (m.type() === "error") problems.push(`console: ${m.text()}`);
    });
    const session = await browser.target().createCDPSession();
    await session.send(
        "Browser.setDownloadBehavior",
        {behavior: "allow", downloadPath: downloads, eventsEnabled: true});
    await page.goto(`${origin}/`, {waitUntil: "load"});
    await page.waitForFunction(() => document.getElementById("version").textContent !== "");
});

after(async () => {
    await browser?.close();
    server?.close();
    for (const dir of [downloads, profile]) {
        if (dir) rmSync(dir, {recursive: true, force: true});
    }
});

const text = (selector) => page.$eval(selector, (e) => e.textContent);
const focused = () => page.evaluate(() => document.activeElement?.id ?? "");

// Presses Tab until the element `id` has the focus: it can be reached by keyboard.
async function tabTo(id) {
    for (let i = 0; i < 60; ++i) {
        if (await focused() === id) return;
        await page.keyboard.press("Tab");
    }
    assert.fail(`#${id} cannot be reached with Tab`);
}

async function clearTag() {
    await tabTo("tag");
    await page.keyboard.down("Control");
    await page.keyboard.press("KeyA");
    await page.keyboard.up("Control");
    await page.keyboard.press("Backspace");
}

function explanationRows() {
    return page.$$eval(
        "#details table tbody tr",
        (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
}

test("a tag is answered and explained as it is typed", async () => {
    await clearTag();
    await page.keyboard.type("NNFS1-----A----");
    await page.waitForFunction(
        () => document.getElementById("answer").textContent.includes("NFS1A"));
    assert.match(await text("#answer"), /Compact tag: NFS1A \(row 1061\); 3 answers/);
    assert.equal(await page.$eval("#answer", (e) => e.getAttribute("aria-live")), "polite");
    assert.match(await text("#details ol"), /NFSXA \(row \d+\)/);
    const rows = await explanationRows();
    assert.equal(rows.length, 15);
    assert.deepEqual(rows[0], ["1", "part of speech", "N", "noun"]);
    assert.deepEqual(rows[2], ["3", "gender", "F", "feminine"]);

    // The explanation in Czech, chosen by keyboard.
    await tabTo("language");
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction(() => document.querySelector("#details table")?.lang === "cs");
    assert.deepEqual((await explanationRows())[0], ["1", "slovní druh", "N", "podstatné jméno"]);
    await page.keyboard.press("ArrowUp");

    // The other direction, and a tag no row has.
    await clearTag();
    await page.keyboard.type("NFS1A");
    await page.waitForFunction(
        () => document.getElementById("answer").textContent.includes("NNFS1"));
    assert.match(await text("#answer"), /Positional tag: NNFS1-----A---- \(row 1061\)/);
    assert.match(await text("#details caption"), /Row 1061: NNFS1-----A----/);
    await clearTag();
    await page.keyboard.type("VpFS----R-AA---");
    await page.waitForFunction(
        () => document.getElementById("answer").textContent.includes("No row"));
    assert.equal((await explanationRows()).length, 15);
});

function sha256(bytes) {
    return createHash("sha256").update(bytes).digest("hex");
}

// The command's output for the fixture: live when MORVEX_COMMAND names it, and always as recorded.
function commandOutput(options, args) {
    const record = expected.find((e) => JSON.stringify(e.options) === JSON.stringify(options));
    assert.ok(record, `no recorded output for ${JSON.stringify(options)}`);
    if (command !== null) {
        const theirs = execFileSync(command, ["-q", ...args, fixturePath], {maxBuffer: 1 << 28});
        assert.equal(sha256(theirs), record.sha256, "the command's output changed");
    }
    return record.sha256;
}

async function download(name) {
    for (let i = 0; i < 200; ++i) {
        const files = readdirSync(downloads).filter((f) => !f.endsWith(".crdownload"));
        if (files.includes(name)) return readFileSync(join(downloads, name));
        await new Promise((done) => setTimeout(done, 50));
    }
    assert.fail(`${name} was not downloaded`);
}

async function convertFixture(path, status = /^Converted/) {
    // A file of the same name again would be saved under another.
    for (const name of readdirSync(downloads)) rmSync(join(downloads, name), {force: true});
    const input = await page.$("#file");
    await tabTo("file");  // reachable; the file itself is given as a person picks it in the dialog
    await input.uploadFile(path);
    await page.waitForFunction(() => document.getElementById("file-name").textContent !== "");
    await tabTo("convert");
    await page.keyboard.press("Enter");
    await page.waitForFunction(
        () => !document.getElementById("download").hidden ||
            /^(Options|Failed|Stopped|Choose)/.test(document.getElementById("status").textContent),
        {timeout: 60000});
    assert.match(await text("#status"), status);
    await tabTo("download");
    const name = await page.$eval("#download", (a) => a.download);
    await page.keyboard.press("Enter");
    return download(name);
}

test("a CoNLL-U file converts by keyboard to the command's bytes", async () => {
    // The layout follows the file's name; the options are set by keyboard.
    await tabTo("option-misc");
    await page.keyboard.type("Compact");
    await tabTo("option-all");
    await page.keyboard.press("Space");
    // Once loaded, the page needs no network: the server is out of reach for both conversions.
    await page.setOfflineMode(true);
    const bytes = await convertFixture(fixturePath);
    assert.equal(await page.$eval("#layout-conllu", (e) => e.checked), true);
    assert.equal(sha256(bytes), commandOutput({conllu: true, misc: "Compact", all: true}, [
                     "--conllu", "--misc", "Compact", "--all"
                 ]));
    assert.match(await text("#status"), /Converted 2,000 lines/);
    assert.match(await text("#results"), /NNXXX-----A----/);
    assert.equal(await page.$eval("#progress", (e) => e.hidden), true);

    // The same file gzip-compressed, with the options cleared.
    await tabTo("option-all");
    await page.keyboard.press("Space");
    await tabTo("option-misc");
    for (let i = 0; i < 7; ++i) await page.keyboard.press("Backspace");
    const gz = join(downloads, "..", `morvex-web-${process.pid}.conllu.gz`);
    writeFileSync(gz, gzipSync(readFileSync(fixturePath)));
    try {
        const plain = await convertFixture(gz);
        assert.equal(sha256(plain), commandOutput({conllu: true}, ["--conllu"]));
    } finally {
        rmSync(gz, {force: true});
        await page.setOfflineMode(false);
    }

    // The answers shown again for the screenshot.
    await clearTag();
    await page.keyboard.type("AAFS1----1A----");
    await page.waitForFunction(
        () => document.getElementById("answer").textContent.includes("AFS11A"));
    await page.screenshot({path: screenshot, fullPage: true});
});

test("under --unknown error the lines before the first unknown tag are offered", async () => {
    await tabTo("option-unknown");
    await page.keyboard.press("ArrowDown");  // mark -> error
    assert.equal(await page.$eval("#option-unknown", (e) => e.value), "error");
    const bytes = await convertFixture(fixturePath, /^Stopped: line 40: no row accepts/);
    // The command writes every line before the one that stops it, and nothing of that one.
    const before = readFileSync(fixturePath).subarray(0, nthLineEnd(readFileSync(fixturePath), 39));
    const {convert} = await import(packageUrl);
    assert.ok(Buffer.from(convert(before, {conllu: true})).equals(bytes));
    if (command !== null) {
        const theirs = spawnSync(command, ["-q", "--conllu", "--unknown", "error", fixturePath]);
        assert.equal(theirs.status, 1);
        assert.ok(theirs.stdout.equals(bytes));
    }
    assert.match(await text("#results"), /lines read\s*40/);
    await tabTo("option-unknown");
    await page.keyboard.press("ArrowUp");
});

// The fixture gzip-compressed as three members, as `cat a.gz b.gz c.gz` glues them.
function members(bytes) {
    const third = nthLineEnd(bytes, 700);
    const two = nthLineEnd(bytes, 1400);
    return Buffer.concat([
        gzipSync(bytes.subarray(0, third)), gzipSync(bytes.subarray(third, two), {level: 1}),
        gzipSync(bytes.subarray(two))
    ]);
}

test("a gzip file of several members converts whole, as the command reads it", async () => {
    const fixture = readFileSync(fixturePath);
    const gz = join(downloads, "..", `morvex-web-${process.pid}-members.conllu.gz`);
    // Zero bytes after the last member are padding.
    writeFileSync(gz, Buffer.concat([members(fixture), Buffer.alloc(512)]));
    try {
        const bytes = await convertFixture(gz);
        assert.equal(sha256(bytes), commandOutput({conllu: true}, ["--conllu"]));
        assert.match(await text("#status"), /Converted 2,000 lines/);
        if (command !== null) {
            const theirs = spawnSync(command, ["-q", "--conllu", gz]);
            assert.equal(theirs.status, 0);
            assert.ok(theirs.stdout.equals(bytes));
        }
    } finally {
        rmSync(gz, {force: true});
    }
});

test("trailing garbage after a member fails the file, and what was read is offered", async () => {
    const fixture = readFileSync(fixturePath);
    const gz = join(downloads, "..", `morvex-web-${process.pid}-garbage.conllu.gz`);
    writeFileSync(gz, Buffer.concat([members(fixture), Buffer.from("\0\0garbage\n")]));
    try {
        const bytes = await convertFixture(
            gz,
            /^Failed: morvex-web-\d+-garbage\.conllu\.gz: decompression OK, trailing garbage ignored\. /);
        // Every member before the garbage is converted, as the command converts them.
        assert.equal(sha256(bytes), commandOutput({conllu: true}, ["--conllu"]));
        if (command !== null) {
            const theirs = spawnSync(command, ["-q", "--conllu", gz]);
            assert.equal(theirs.status, 2);
            assert.match(
                theirs.stderr.toString(), /: decompression OK, trailing garbage ignored\n$/);
            assert.ok(theirs.stdout.equals(bytes));
        }
    } finally {
        rmSync(gz, {force: true});
    }
});

test("a cut or corrupt gzip file fails, and what was decoded before it is offered", async () => {
    const fixture = readFileSync(fixturePath);
    const whole = gzipSync(fixture);
    const three = members(fixture);
    const first = gzipSync(fixture.subarray(0, nthLineEnd(fixture, 700)));
    const second =
        gzipSync(fixture.subarray(nthLineEnd(fixture, 700), nthLineEnd(fixture, 1400)), {level: 1});
    const badCrc = Buffer.from(three);
    badCrc[first.length + second.length - 8] ^= 1;
    const {convert} = await import(packageUrl);
    const cases = [
        // Cut inside a line: the part of it that was decoded is converted too.
        [
            "cut", whole.subarray(0, Math.floor(whole.length * 0.6)), "unexpected end of gzip data",
            gunzipSync(
                whole.subarray(0, Math.floor(whole.length * 0.6)),
                {finishFlush: constants.Z_SYNC_FLUSH})
        ],
        // The second member's CRC: both members' bytes were decoded before it was checked.
        ["corrupt", badCrc, "corrupt gzip data", fixture.subarray(0, nthLineEnd(fixture, 1400))],
        // Too little to decode anything: nothing is offered.
        [
            "short", Buffer.concat([whole.subarray(0, 20), Buffer.from("not gzip at all")]),
            "unexpected end of gzip data", Buffer.alloc(0)
        ],
    ];
    for (const [what, input, fault, decoded] of cases) {
        const gz = join(downloads, "..", `morvex-web-${process.pid}-${what}.conllu.gz`);
        writeFileSync(gz, input);
        try {
            const message =
                `Failed: morvex-web-${process.pid}-${what}.conllu.gz: read error: ${fault}`;
            let bytes = Buffer.alloc(0);
            if (decoded.length > 0) {
                bytes = await convertFixture(gz, /^Failed/);
                assert.equal(
                    await text("#status"),
                    `${message}. What was read is converted and can be downloaded.`, what);
                assert.ok(Buffer.from(convert(decoded, {conllu: true})).equals(bytes), what);
            } else {
                await (await page.$("#file")).uploadFile(gz);
                await tabTo("convert");
                await page.keyboard.press("Enter");
                await page.waitForFunction(
                    () => document.getElementById("status").textContent.startsWith("Failed"));
                assert.equal(await text("#status"), message, what);
                assert.equal(await page.$eval("#download", (a) => a.hidden), true, what);
            }
            assert.equal(await page.$eval("#convert", (b) => b.disabled), false, what);
            if (command !== null) {
                const theirs = spawnSync(command, ["-q", "--conllu", gz]);
                assert.equal(theirs.status, 2, what);
                assert.match(
                    theirs.stderr.toString(), new RegExp(`: read error: ${fault}\n$`), what);
                assert.ok(theirs.stdout.equals(bytes), what);
            }
        } finally {
            rmSync(gz, {force: true});
        }
    }
});

test("an xz file is refused, not converted as it is", async () => {
    const xz = join(downloads, "..", `morvex-web-${process.pid}.conllu.xz`);
    writeFileSync(
        xz, Buffer.concat([Buffer.from([0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00]), Buffer.alloc(60)]));
    try {
        await (await page.$("#file")).uploadFile(xz);
        await tabTo("convert");
        await page.keyboard.press("Enter");
        await page.waitForFunction(
            () => document.getElementById("status").textContent.startsWith("Failed"));
        assert.match(
            await text("#status"), /xz, which this page does not read: decompress it first/);
        assert.equal(await page.$eval("#download", (a) => a.hidden), true);
    } finally {
        rmSync(xz, {force: true});
    }
});

test("the counts and an empty mark are the command's", async () => {
    // 2,000 tags and one unknown: shares of 99.95% and 0.05%, which the command writes as 99.9%
    // and 0.1%.
    const known = "NNFS1-----A----\n".repeat(1000);
    const tags = Buffer.from(`${known}JUNK\n${known}`);
    const list = join(downloads, "..", `morvex-web-${process.pid}-tags.txt`);
    const tieList = join(downloads, "..", `morvex-web-${process.pid}-half.txt`);
    writeFileSync(list, tags);
    try {
        // The whole line, the layout the file's name does not choose: the arrows move within
        // the group Tab reaches.
        await tabTo(await page.$eval("input[name=layout]:checked", (e) => e.id));
        while (!await page.$eval("#layout-line", (e) => e.checked)) {
            await page.keyboard.press("ArrowUp");
        }
        // Given, and left empty: the mark is empty, as with --mark ''.
        await tabTo("option-mark-given");
        await page.keyboard.press("Space");
        const bytes = await convertFixture(list);
        await tabTo("option-mark-given");
        await page.keyboard.press("Space");
        const {convert} = await import(packageUrl);
        assert.ok(Buffer.from(convert(tags, {mark: ""})).equals(bytes));
        assert.equal(bytes.toString().split("\n")[1000], "");
        const counts = Object.fromEntries(await page.$$eval(
            "#results table:first-of-type tr",
            (rows) => rows.filter((r) => r.cells.length === 2)
                          .map((r) => [r.cells[0].textContent, r.cells[1].textContent])));
        const want = {
            "lines read": "2001",
            "tokens (lines with a tag)": "2001",
            "tags translated": "2000 (99.9%)",
            "tags unknown": "1 (0.1%)",
            "distinct tags": "2",
            "lines without a tag": "0",
        };
        assert.deepEqual(counts, want);
        if (command !== null) {
            const theirs = spawnSync(command, ["-q", "--stats", "--mark", "", list]);
            assert.equal(theirs.status, 0);
            assert.ok(theirs.stdout.equals(bytes));
            const said = theirs.stderr.toString();
            for (const [name, value] of Object.entries(want)) {
                const line = `morvex: ${name.replace(" (lines with a tag)", "")}: ${value}\n`;
                assert.ok(said.includes(line), `${name}: ${said}`);
            }
        }
        // 351 tags and 49 unknown: 87.75% and 12.25%, half way between two tenths, which the
        // command writes with the even last digit, 87.8% and 12.2%.
        // (Another file: the page may not read a file changed since it was chosen.)
        writeFileSync(tieList, "NNFS1-----A----\n".repeat(351) + "JUNK\n".repeat(49));
        await convertFixture(tieList);
        const shares = Object.fromEntries(await page.$$eval(
            "#results table:first-of-type tr",
            (rows) => rows.filter((r) => r.cells.length === 2)
                          .map((r) => [r.cells[0].textContent, r.cells[1].textContent])));
        assert.equal(shares["tags translated"], "351 (87.8%)");
        assert.equal(shares["tags unknown"], "49 (12.2%)");
        if (command !== null) {
            const said = spawnSync(command, ["-q", "--stats", tieList]).stderr.toString();
            assert.ok(said.includes("morvex: tags unknown: 49 (12.2%)\n"), said);
        }
    } finally {
        rmSync(list, {force: true});
        rmSync(tieList, {force: true});
    }
});

test("a refused CoNLL-U Plus declaration is told and offered as the command does", async () => {
    const declaration = "# global.columns = ID FORM UPOS\n";
    const name = `morvex-web-${process.pid}-plus.conllu`;
    const plus = join(downloads, "..", name);
    writeFileSync(plus, `${declaration}1\tx\tNOUN\n`);
    try {
        const {errorText} = await import(packageUrl);
        const bytes = await convertFixture(plus, /^Failed/);
        assert.equal(
            await text("#status"),
            `Failed: ${name}:1: ${errorText(-13)}. The rest of the file is skipped; what the ` +
                "command writes for it can be downloaded.");
        assert.equal(bytes.toString(), declaration);
        if (command !== null) {
            const theirs =
                spawnSync(command, ["-q", "--conllu", name], {cwd: join(downloads, "..")});
            assert.equal(theirs.status, 2);
            assert.equal(theirs.stderr.toString(), `morvex: ${name}:1: ${errorText(-13)}\n`);
            assert.ok(theirs.stdout.equals(bytes));
        }
    } finally {
        rmSync(plus, {force: true});
    }
});

// The offset just past the newline that ends line `n`.
function nthLineEnd(bytes, n) {
    let at = -1;
    for (let i = 0; i < n; ++i) at = bytes.indexOf(10, at + 1);
    return at + 1;
}

test("nothing was sent anywhere, and nothing went wrong", () => {
    const outside = requests.filter(
        (u) => !u.startsWith(origin) && !u.startsWith("data:") && !u.startsWith("blob:"));
    assert.deepEqual(outside, []);
    assert.deepEqual(problems, []);
});
