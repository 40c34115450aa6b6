// The page: the tag box answers on the main thread as you type (the tag functions are fast and
// synchronous); a file is converted by worker.js, off the main thread.
import * as morvex from "./morvex/index.js";
import {OPTIONS} from "./morvex/options.js";

const $ = (id) => document.getElementById(id);

// Builds an element: el("td", {class: "num"}, "12", child...).
function el(name, attributes = {}, ...children) {
    const node = document.createElement(name);
    for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
    for (const child of children) node.append(child);
    return node;
}

const WORDS = {
    en: {position: "Position", category: "Category", value: "Value", meaning: "Meaning"},
    cs: {position: "Pozice", category: "Kategorie", value: "Hodnota", meaning: "Význam"},
};

function explanationTable(reading, language, title) {
    const words = WORDS[language];
    const table = el("table", {lang: language}, el("caption", {}, title));
    table.append(
        el("thead", {},
           el("tr", {}, el("th", {scope: "col"}, words.position),
              el("th", {scope: "col"}, words.category), el("th", {scope: "col"}, words.value),
              el("th", {scope: "col"}, words.meaning))));
    const body = el("tbody");
    for (const p of reading.positions) {
        body.append(
            el("tr", {}, el("td", {class: "num"}, String(p.position)), el("td", {}, p.category),
               el("td", {class: "value"}, p.value), el("td", {}, p.meaning)));
    }
    table.append(body);
    return table;
}

function answerList(rows, show) {
    const list = el("ol", {class: "answers"});
    for (const r of rows.slice(0, 200)) {
        list.append(el("li", {}, el("code", {}, show(r)), ` (row ${r.row})`));
    }
    if (rows.length <= 200) return list;
    const more = el("p", {}, `The first 200 of ${rows.length} are shown.`);
    return el("div", {}, list, more);
}

// What the tag box shows for its tag: a positional tag (15 characters, or a prefix) is answered
// with compact tags, any other tag is looked up as a compact tag.
function answerTag() {
    const tag = $("tag").value;
    const language = $("language").value;
    const prefix = $("tag-prefix").checked;
    const answer = $("answer");
    const details = $("details");
    answer.replaceChildren();
    details.replaceChildren();
    answer.classList.remove("unknown");
    if (tag === "") return;

    const positional = tag.length === 15 || (prefix && tag.length < 15);
    if (positional) {
        const rows = morvex.compactRows(tag, {prefix});
        if (rows.length === 0) {
            answer.classList.add("unknown");
            answer.append(`No row accepts ${tag}.`);
        } else {
            answer.append(
                "Compact tag: ", el("strong", {}, rows[0].compact), ` (row ${rows[0].row})`,
                rows.length > 1 ? `; ${rows.length} answers in all` : "");
            details.append(
                el("h3", {}, "Every answer, in table order"), answerList(rows, (r) => r.compact));
        }
    } else {
        const rows = morvex.positionalRows(tag);
        if (rows.length === 0) {
            answer.classList.add("unknown");
            answer.append(`No row has the compact tag ${tag}.`);
        } else {
            answer.append(
                "Positional tag: ", el("strong", {}, rows[0].positional), ` (row ${rows[0].row})`,
                rows.length > 1 ? `; ${rows.length} rows carry it` : "");
        }
    }
    if (tag.length > 15 || (prefix && positional && tag.length < 15)) return;
    for (const reading of morvex.explain(tag, {language})) {
        const title = reading.row === null ? `What ${tag} means` :
                                             `Row ${reading.row}: ${reading.positional}`;
        details.append(explanationTable(reading, language, title));
    }
}

// The command's options as controls, with the command's own help. The layout options are the
// radio buttons above; jobs does not apply (one thread here).
function buildOptions() {
    const box = $("options");
    for (const o of OPTIONS) {
        if (o.name === "conllu" || o.name === "field") {
            $(`help-${o.name}`).textContent = o.help;
            continue;
        }
        if (o.name === "jobs" || (o.option === undefined && o.text === undefined)) continue;
        const id = `option-${o.name}`;
        const help = el("small", {id: `${id}-help`}, o.help);
        const label = el("label", {for: id
        }, el("code", {}, `--${o.name}`));
        let control;
        if (o.values !== undefined) {
            control = el("select", {id, "data-option": o.name, "aria-describedby": help.id});
            for (const word of Object.keys(o.values))
                control.append(el("option", {value: word}, word));
            control.value = "mark";
            box.append(el("div", {class: "choice"}, label, " ", control, help));
        } else if (o.argument === undefined) {
            control =
                el("input",
                   {type: "checkbox", id, "data-option": o.name, "aria-describedby": help.id});
            box.append(el("div", {class: "choice"}, control, " ", label, help));
        } else if (o.argument === "TEXT") {
            // An empty TEXT is a value (--mark ''), so whether the option is given is a
            // checkbox of its own, checked by typing; the box shows the default meanwhile.
            const given = el("input", {
                type: "checkbox",
                id: `${id}-given`,
                "aria-describedby": help.id
            });
            control = el("input", {
                type: "text",
                id,
                "data-option": o.name,
                "data-given": given.id,
                "aria-label": `--${o.name} ${o.argument}`,
                "aria-describedby": help.id,
                placeholder: /\(default "([^"]*)"/.exec(o.help)?.[1] ?? "",
                autocomplete: "off",
                spellcheck: "false"
            });
            control.addEventListener("input", () => {
                given.checked = true;
            });
            const givenLabel = el("label", {for: given.id}, el("code", {}, `--${o.name}`));
            box.append(el("div", {class: "choice"}, given, " ", givenLabel, " ", control, help));
        } else {
            // A key (--misc KEY, never empty), or a number (--unknown-kept N): empty is the
            // option not given.
            control = el("input", {
                type: o.text !== undefined ? "text" : "number",
                min: "0",
                id,
                "data-option": o.name,
                "aria-describedby": help.id,
                autocomplete: "off",
                spellcheck: "false"
            });
            box.append(el("div", {class: "choice"}, label, control, help));
        }
    }
}

// The options as the converter takes them, by the command's names.
function chosenOptions() {
    const options = {};
    const layout = document.querySelector("input[name=layout]:checked").value;
    if (layout === "conllu") options.conllu = true;
    if (layout === "field") options.field = Number($("field").value);
    for (const control of document.querySelectorAll("[data-option]")) {
        const name = control.dataset.option;
        if (control.type === "checkbox") {
            if (control.checked) options[name] = true;
        } else if (control.tagName === "SELECT") {
            options[name] = control.value;
        } else if (control.dataset.given !== undefined) {
            if ($(control.dataset.given).checked) options[name] = control.value;
        } else if (control.value !== "") {
            // A text as it is, a number as a number.
            options[name] = control.type === "number" ? Number(control.value) : control.value;
        }
    }
    return options;
}

let chosenFile = null;
let worker = null;
let downloadUrl = null;

function chooseFile(file) {
    chosenFile = file;
    $("file-name").textContent =
        file ? `${file.name} (${file.size.toLocaleString("en")} bytes)` : "";
    if (file && /\.conllu?(\.gz)?$/i.test(file.name)) $("layout-conllu").checked = true;
}

function outputName(name) {
    const base = name.replace(/\.gz$/i, "");
    const dot = base.lastIndexOf(".");
    return dot > 0 ? `${base.slice(0, dot)}.morvex${base.slice(dot)}` : `${base}.morvex`;
}

// " (99.9%)", as the command's --stats writes a share: one decimal, where a share that is not
// the whole is never shown as 100.0 nor one that is not nothing as 0.0.
function percentOf(part, whole) {
    if (whole === 0) return "";
    let share = 100 * part / whole;
    if (part !== whole) share = Math.min(share, 99.9);
    if (part !== 0) share = Math.max(share, 0.1);
    return ` (${oneDecimal(share)}%)`;
}

// As the command's "%.1f": the nearest of one decimal, and of two equally near the one with
// an even last digit, where toFixed takes the larger. Only shares ending in .25 or .75 lie
// exactly half way (no other two-decimal fraction is a binary one).
function oneDecimal(share) {
    if (Number.isInteger(share * 4) && !Number.isInteger(share * 2)) {
        const tenths = Math.floor(share * 10);
        return ((tenths % 2 === 0 ? tenths : tenths + 1) / 10).toFixed(1);
    }
    return share.toFixed(1);
}

function showStats(stats) {
    const share = (n) => percentOf(n, stats.tokens);
    const table = el("table", {}, el("caption", {}, "Counts"));
    const rows = [
        ["lines read", stats.lines],
        ["tokens (lines with a tag)", stats.tokens],
        ["tags translated", `${stats.translated}${share(stats.translated)}`],
        ["tags unknown", `${stats.unknown}${share(stats.unknown)}`],
        ["distinct tags", `${stats.distinctExact ? "" : "more than "}${stats.distinct}`],
        ["lines without a tag", stats.withoutTag],
    ];
    for (const [name, value] of rows) {
        table.append(
            el("tr", {}, el("th", {scope: "row"}, name), el("td", {class: "num"}, String(value))));
    }
    const out = [table];
    if (stats.unknownTags.length > 0) {
        const unknown =
            el("table", {}, el("caption", {}, "Unknown tags, most frequent first"),
               el("tr", {}, el("th", {scope: "col"}, "tag"), el("th", {scope: "col"}, "count"),
                  el("th", {scope: "col"}, "first line")));
        for (const u of stats.unknownTags.slice(0, 50)) {
            unknown.append(
                el("tr", {}, el("td", {class: "value"}, u.tag),
                   el("td", {class: "num"}, String(u.count)),
                   el("td", {class: "num"}, String(u.line))));
        }
        out.push(unknown);
        if (stats.unknownTags.length > 50) {
            out.push(
                el("p", {}, `and ${stats.unknownTags.length - 50} more distinct unknown tags`));
        }
    }
    $("results").replaceChildren(...out);
}

function offerDownload(blob, name) {
    if (downloadUrl !== null) URL.revokeObjectURL(downloadUrl);
    downloadUrl = URL.createObjectURL(blob);
    const link = $("download");
    link.href = downloadUrl;
    link.download = outputName(name);
    link.textContent = `Download ${link.download} (${blob.size.toLocaleString("en")} bytes)`;
    link.hidden = false;
}

// The worker is started with the page, so that its scripts are loaded before they are needed
// (and files can be converted offline once the page is loaded), and it converts one file after
// another. A cancelled conversion, or one whose worker broke down, ends it and starts another.
let idle = null;

function startWorker() {
    const started = new Worker(new URL("worker.js", import.meta.url), {type: "module"});
    const entry = {worker: started, failed: false};
    entry.ready = new Promise((resolve, reject) => {
        started.addEventListener("message", () => resolve(), {once: true});
        started.addEventListener("error", (e) => {
            entry.failed = true;
            reject(e);
        }, {once: true});
    });
    entry.ready.catch(() => {});  // told when it is used
    return entry;
}

// Ends the conversion under way: the worker waits for the next file, or is ended (`end`).
function stopWorker(end) {
    if (worker !== null) {
        worker.worker.onmessage = worker.worker.onerror = null;
        if (end) {
            worker.worker.terminate();
            idle = startWorker();
        } else {
            idle = worker;
        }
    }
    worker = null;
    $("cancel").hidden = true;
    $("convert").disabled = false;
    $("progress").hidden = true;
}

function convertChosen(event) {
    event.preventDefault();
    const status = $("status");
    if (chosenFile === null) {
        status.textContent = "Choose a file first.";
        $("file").focus();
        return;
    }
    let options;
    try {
        options = chosenOptions();
        // The converter judges the options at once, before any byte is read.
        new morvex.Converter(options).close();
    } catch (error) {
        status.textContent = `Options: ${error.message}`;
        return;
    }
    if (worker !== null) stopWorker(true);
    $("download").hidden = true;
    $("results").replaceChildren();
    const file = chosenFile;
    const progress = $("progress");
    progress.hidden = false;
    progress.value = 0;
    $("convert").disabled = true;
    $("cancel").hidden = false;
    status.textContent = `Converting ${file.name}…`;
    const started = performance.now();
    const next = idle !== null && !idle.failed ? idle : startWorker();
    idle = null;
    worker = next;
    next.ready.then(() => next.worker.postMessage({file, options}), () => {
        if (worker !== next) return;
        stopWorker(true);
        status.textContent = "Failed: the converter could not be loaded";
    });
    next.worker.onmessage = ({data}) => {
        if (data.type === "progress") {
            progress.value = data.total === 0 ? 1 : data.done / data.total;
            progress.dataset.memory = String(data.memory);
        } else if (data.type === "done") {
            const seconds = ((performance.now() - started) / 1000).toFixed(1);
            stopWorker(false);
            status.textContent = `Converted ${data.stats.lines.toLocaleString("en")} lines in ` +
                `${seconds} s; ${data.stats.unknown.toLocaleString("en")} unknown tags.`;
            showStats(data.stats);
            offerDownload(data.blob, file.name);
        } else if (data.type === "failed") {
            stopWorker(false);
            if (data.stopped) {
                status.textContent =
                    `Stopped: ${data.message}. The lines before it can be downloaded.`;
            } else if (data.refused) {
                status.textContent = `Failed: ${data.message}. The rest of the file is skipped; ` +
                    "what the command writes for it can be downloaded.";
            } else if (data.blob) {
                status.textContent =
                    `Failed: ${data.message}. What was read is converted and can be downloaded.`;
            } else {
                status.textContent = `Failed: ${data.message}`;
            }
            if (data.stats) showStats(data.stats);
            if (data.blob) offerDownload(data.blob, file.name);
        }
    };
    next.worker.onerror = (error) => {
        stopWorker(true);
        status.textContent = `Failed: ${error.message ?? "the converter could not run"}`;
    };
}

function setUp() {
    $("version").textContent = `morvex ${morvex.version}, ${morvex.rowCount} rows`;
    idle = startWorker();
    for (const id of ["tag", "language", "tag-prefix"]) $(id).addEventListener("input", answerTag);
    $("language").addEventListener("change", answerTag);
    buildOptions();
    $("file").addEventListener("change", () => chooseFile($("file").files[0] ?? null));
    const drop = $("drop");
    drop.addEventListener("dragover", (e) => {
        e.preventDefault();
        drop.classList.add("over");
    });
    drop.addEventListener("dragleave", () => drop.classList.remove("over"));
    drop.addEventListener("drop", (e) => {
        e.preventDefault();
        drop.classList.remove("over");
        if (e.dataTransfer.files.length > 0) chooseFile(e.dataTransfer.files[0]);
    });
    // Typing a column number chooses that layout; passing through with Tab does not.
    $("field").addEventListener("input", () => {
        $("layout-field").checked = true;
    });
    $("convert-form").addEventListener("submit", convertChosen);
    $("cancel").addEventListener("click", () => {
        stopWorker(true);
        $("status").textContent = "Cancelled.";
    });
    const fromAddress = new URLSearchParams(location.search).get("tag");
    if (fromAddress) $("tag").value = fromAddress;
    answerTag();
}

setUp();
