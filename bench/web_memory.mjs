// Converts a large file through the page in Chromium and samples, every 50 ms, what the worker
// holds: its JavaScript heap (Runtime.getHeapUsage) and the converter's WebAssembly memory. The
// page must not hold the file, only a few blocks of it:
//   node bench/web_memory.mjs FILE [--conllu]     (bench/web.sh makes a 100 MB CoNLL-U file)
// Needs the page built (build/wasm/web), web/tests/node_modules (npm ci) and /usr/bin/chromium
// (or MORVEX_CHROMIUM).
import {existsSync, mkdtempSync, readFileSync, rmSync, statSync} from "node:fs";
import {createServer} from "node:http";
import {tmpdir} from "node:os";
import {extname, join, resolve, sep} from "node:path";
import {fileURLToPath} from "node:url";
import {createRequire} from "node:module";

const root = fileURLToPath(new URL("../", import.meta.url));
const require = createRequire(join(root, "web/tests/package.json"));
const puppeteer = (await import(require.resolve("puppeteer-core"))).default;

const [file, ...flags] = process.argv.slice(2);
const site = resolve(join(root, "build/wasm/web"));
const types = {".html": "text/html", ".js": "text/javascript", ".css": "text/css"};
const server = createServer((request, response) => {
    const path = new URL(request.url, "http://localhost").pathname;
    const target = resolve(site, `.${path === "/" ? "/index.html" : path}`);
    if (!target.startsWith(site + sep) || !existsSync(target) || !statSync(target).isFile()) {
        response.writeHead(404).end();
        return;
    }
    response.writeHead(200, {"Content-Type": types[extname(target)] ?? "application/octet-stream"});
    response.end(readFileSync(target));
});
await new Promise((done) => server.listen(0, "127.0.0.1", done));

const profile = mkdtempSync(join(tmpdir(), "morvex-bench-profile-"));
const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch(
    {executablePath: process.env.MORVEX_CHROMIUM ?? "/usr/bin/chromium", headless: true, args});
const page = await browser.newPage();
await page.goto(`http://127.0.0.1:${server.address().port}/`);
await page.waitForFunction(() => document.getElementById("version").textContent !== "");
if (flags.includes("--conllu")) await page.click("#layout-conllu");
await (await page.$("#file")).uploadFile(file);

let heap = 0;
let wasm = 0;
const started = performance.now();
await page.click("#convert");
for (;;) {
    await new Promise((done) => setTimeout(done, 50));
    for (const worker of page.workers()) {
        try {
            const usage = await worker.client.send("Runtime.getHeapUsage");
            heap = Math.max(heap, usage.usedSize);
        } catch {
            // The worker has just ended.
        }
    }
    wasm = Math.max(wasm, Number(await page.$eval("#progress", (e) => e.dataset.memory ?? 0)));
    const status = await page.$eval("#status", (e) => e.textContent);
    if (!status.startsWith("Converting")) {
        const seconds = (performance.now() - started) / 1000;
        const size = statSync(file).size;
        const mb = (n) => `${(n / 2 ** 20).toFixed(1)} MiB`;
        console.log(`${status}\nfile ${mb(size)} in ${seconds.toFixed(1)} s ` +
                    `(${mb(size / seconds)}/s); the worker's peak: JavaScript heap ${mb(heap)}, ` +
                    `WebAssembly memory ${mb(wasm)}`);
        break;
    }
}
await browser.close();
server.close();
rmSync(profile, {recursive: true, force: true});
