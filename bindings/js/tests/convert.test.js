// The converter: the command's bytes on the fixture for each recorded option set, however the
// input is cut; streaming, stats, events and errors.
import assert from "node:assert/strict";
import {spawnSync} from "node:child_process";
import {mkdtempSync, readFileSync, rmSync, writeFileSync} from "node:fs";
import {tmpdir} from "node:os";
import {join} from "node:path";
import {test} from "node:test";

import {command, commandArguments, expected, firstDifference, fixture, morvex, runCommand, sha256, text} from "./helpers.js";

const {Converter, MorvexError, OptionError, UnknownTagError, convert, errorText} = morvex;

test("convert gives the command's bytes", async (t) => {
    assert.ok(expected.length >= 8);
    for (const {options, sha256: want} of expected) {
        const name = commandArguments(options).join(" ");
        await t.test(name, () => {
            const got = convert(fixture, options);
            if (command !== null) {
                const theirs = runCommand(options, fixture);
                assert.equal(firstDifference(got, theirs), null, "the command's output differs");
                assert.equal(
                    sha256(theirs), want,
                    "the command's output changed: run tests/record_expected.js");
            }
            assert.equal(sha256(got), want);
        });
    }
});

test("the output is the same however the input is cut", () => {
    const options = {conllu: true, misc: "Compact", all: true};
    const whole = convert(fixture, options);
    // Cuts of one byte are slow in any binding; a prefix of the fixture shows them.
    for (const size of [1, 2, 7, 64, 4093, 65536]) {
        const input = size < 7 ? fixture.subarray(0, 20000) : fixture;
        const pieces = [];
        const converter = new Converter({...options, onOutput: (bytes) => pieces.push(bytes)});
        for (let at = 0; at < input.length; at += size) {
            assert.equal(converter.feed(input.subarray(at, at + size)).length, 0);
        }
        assert.equal(converter.finish().length, 0);
        const got = Buffer.concat(pieces);
        const want = size < 7 ? convert(input, options) : whole;
        assert.ok(Buffer.from(want).equals(got), `chunks of ${size} bytes`);
    }
    // A chunk larger than one crossing into WebAssembly.
    const large = new Uint8Array(fixture.length * 14);
    for (let i = 0; i < 14; ++i) large.set(fixture, i * fixture.length);
    const out = convert(large, options);
    assert.equal(out.length, whole.length * 14);
    assert.ok(Buffer.from(out.subarray(out.length - whole.length)).equals(whole));
});

test("output as views, and no call back into the converter from its callbacks", () => {
    const options = {conllu: true, all: true};
    const whole = convert(fixture, options);
    const copies = [];
    const converter = new Converter(
        {...options, outputView: true, onOutput: (view) => copies.push(view.slice())});
    for (let at = 0; at < fixture.length; at += 50000)
        converter.feed(fixture.subarray(at, at + 50000));
    converter.finish();
    assert.ok(Buffer.from(whole).equals(Buffer.concat(copies)));
    assert.throws(() => new Converter({outputView: true}), TypeError);

    // close among the refused calls: the call that ran the callback goes on with the converter.
    const input = "NNFS1-----A----\nJUNK\nNNFS1-----A----\n";
    for (const callback of ["onOutput", "onEvent"]) {
        for (const call of ["flush", "close"]) {
            for (const outputView of [false, true]) {
                const name = `${callback} calling ${call}, outputView ${outputView}`;
                let inner = null;
                const reenter = () => {
                    try {
                        reentered[call]();
                    } catch (error) {
                        inner ??= error;
                    }
                };
                const pieces = [];
                const reentered = new Converter({
                    outputView,
                    onOutput: (bytes) => {
                        pieces.push(bytes.slice());
                        if (callback === "onOutput") reenter();
                    },
                    onEvent: callback === "onEvent" ? reenter : undefined
                });
                reentered.feed(input);
                reentered.finish();
                assert.ok(inner instanceof MorvexError && inner.code === -12, `${name}: ${inner}`);
                assert.equal(inner.message, errorText(-12));
                assert.equal(text(Buffer.concat(pieces)), text(convert(input)), name);
            }
        }
    }
});

test("a callback that throws with outputView stops the converter; copied output waits", () => {
    // 70,000 unknown tags, one event each, fed in pieces: the first callback throws once.
    const data = new TextEncoder().encode("NNFS1-----A----\nJUNK\n".repeat(70000));
    const whole = convert(data);
    const cases = [
        {throwing: "onEvent", outputView: true, stops: true},
        {throwing: "onOutput", outputView: true, stops: true},
        {throwing: "onEvent", outputView: false, stops: false},
        {throwing: "onEvent", outputView: null, stops: false}  // the calls return the output
    ];
    for (const {throwing, outputView, stops} of cases) {
        const name = `${throwing} throws, outputView ${outputView}`;
        const pieces = [];
        const thrown = new RangeError("the sink is full");
        let threw = false;
        const once = () => {
            if (threw) return;
            threw = true;
            throw thrown;
        };
        const options = {onEvent: throwing === "onEvent" ? once : () => {}};
        if (outputView !== null) {
            options.outputView = outputView;
            options.onOutput = (bytes) => {
                if (throwing === "onOutput") once();
                pieces.push(bytes.slice());
            };
        }
        const converter = new Converter(options);
        let first = null;
        const feedAll = () => {
            for (let at = 0; at < data.length; at += 100000) {
                try {
                    pieces.push(converter.feed(data.subarray(at, at + 100000)));
                } catch (error) {
                    if (first !== null) throw error;
                    first = error;
                }
            }
            pieces.push(converter.finish());
        };
        if (!stops) {
            feedAll();
            assert.equal(first, thrown, name);
            assert.ok(Buffer.from(whole).equals(Buffer.concat(pieces)), name);
            continue;
        }
        assert.throws(feedAll, (error) => {
            assert.equal(first, thrown, name);
            assert.ok(error instanceof MorvexError && error.code === -8, `${name}: ${error}`);
            assert.match(
                error.message,
                /^an earlier callback threw \(RangeError: the sink is full\) and the converter stopped there/);
            assert.equal(error.cause, thrown);
            return true;
        });
        const later = {
            feed: () => converter.feed("NNFS1-----A----\n"),
            feedFrom: () => converter.feedFrom(() => 0),
            flush: () => converter.flush(),
            nextInput: () => converter.nextInput(),
            finish: () => converter.finish(),
            stats: () => converter.stats()
        };
        for (const [call, run] of Object.entries(later))
            assert.throws(run, (e) => e.code === -8 && e.cause === thrown, `${name}: ${call}`);
        converter.close();
    }
});

test("feedFrom reads into the converter's own memory", () => {
    const options = {conllu: true, misc: "Compact"};
    const pieces = [];
    const converter = new Converter({...options, onOutput: (bytes) => pieces.push(bytes)});
    let at = 0;
    const reads = [];
    const read = (view) => {
        reads.push(view.length);
        const size = Math.min(view.length, fixture.length - at, 77777);
        view.set(fixture.subarray(at, at + size));
        at += size;
        return size;
    };
    while (converter.feedFrom(read) > 0)
        ;
    converter.finish();
    assert.ok(Buffer.from(convert(fixture, options)).equals(Buffer.concat(pieces)));
    assert.equal(reads[0], 1 << 20);

    const bad = new Converter();
    assert.throws(() => bad.feedFrom(() => 2 ** 21), TypeError);
    assert.throws(() => bad.feedFrom(() => bad.feed("x")), (e) => e.code === -12);
    assert.throws(() => bad.feedFrom(() => bad.close()), (e) => e.code === -12);
    bad.feed("NNFS1-----A----\n");
    assert.equal(text(bad.flush()), "NFS1A\n");
    assert.throws(() => bad.feedFrom("x"), TypeError);
    bad.close();
});

test("stats, unknown tags and events", () => {
    const events = [];
    const converter = new Converter({conllu: true, onEvent: (e) => events.push(e)});
    converter.feed(fixture);
    const before = converter.stats();
    converter.finish();
    const stats = converter.stats();
    assert.equal(stats.lines, 2000);
    assert.ok(before.lines <= stats.lines);
    assert.deepEqual(before.unknownTags, []);
    assert.equal(stats.tokens, stats.translated + stats.unknown);
    assert.ok(stats.unknown > 0);
    assert.equal(events.length, stats.unknown);
    assert.deepEqual(events[0], {
        type: "unknown",
        input: 0,
        line: 40,
        tag: "NNXXX-----A----",
        bytes: new TextEncoder().encode("NNXXX-----A----"),
        size: 15
    });
    assert.equal(stats.unknownTags.reduce((sum, u) => sum + u.count, 0), stats.unknown);
    assert.equal(stats.unknownTags.length, stats.unknownDistinct);
    assert.equal(stats.unknownTags[0].tag, "Vc-------------");
    const few = new Converter({conllu: true, "unknown-kept": 1});
    few.feed(fixture);
    few.finish();
    assert.deepEqual(
        few.stats().unknownTags.map((u) => u.tag), ["NNXXX-----A----"]);  // the first seen
    if (command !== null) {
        const list = join(tmpdir(), `morvex-js-unknown-${process.pid}.tsv`);
        runCommand({conllu: true, "unknown-list": list}, fixture);
        const rows = readFileSync(list, "utf8").trim().split("\n").map((l) => l.split("\t"));
        assert.deepEqual(
            stats.unknownTags.map((u) => [String(u.count), u.tag]), rows.map((r) => [r[0], r[1]]));
    }

    const lines = [];
    convert("a\tNNFS1-----A----\nc\n<s>\n", {field: 2, onEvent: (e) => lines.push(e)});
    assert.deepEqual(lines, [{type: "no-column", input: 0, line: 2, column: 2}]);
});

test("inputs, flush and finish", () => {
    // When a call returns output is the converter's business; flush returns every whole line.
    const converter = new Converter();
    let out = text(converter.feed("NNFS1-----A----\nNNFS1"));
    out += text(converter.flush());
    assert.equal(out, "NFS1A\n");
    out += text(converter.feed("-----A----"));
    out += text(converter.nextInput());  // the input's last line gets a newline
    out += text(converter.feed(new TextEncoder().encode("JUNK").buffer));
    out += text(converter.finish());
    assert.equal(out, "NFS1A\nNFS1A\n?");
    assert.equal(converter.finished, true);
    assert.equal(converter.stats().inputs, 2);
    assert.throws(() => converter.feed("x"), (e) => e instanceof MorvexError && e.code === -7);
    assert.throws(() => converter.feed(42), TypeError);
});

test("errors carry the converter's texts", () => {
    const cases = [
        // options, error class, code or null, text in the message
        [{field: 0}, OptionError, -3, errorText(-3)],
        [{field: 1000001}, OptionError, -3, errorText(-3)],
        [{"unknown-kept": -1}, OptionError, -3, errorText(-3)],
        [{misc: "K"}, OptionError, -5, errorText(-5)],
        [{insert: true}, OptionError, -5, errorText(-5)],
        [{conllu: true, misc: "a=b"}, OptionError, -4, errorText(-4)],
        [{separator: "a\nb"}, OptionError, -4, errorText(-4)],
        [{conllu: true, misc: ""}, OptionError, -3, 'misc="": needs a KEY'],
        [{conllu: true, misc: new Uint8Array(0)}, OptionError, -3, "needs a KEY"],
        [{conllu: true, field: 3}, OptionError, -5, "cannot be combined"],
        [{unknown: "drop"}, OptionError, -3, 'unknown="drop": takes keep, empty, mark or error'],
        [{bogus: true}, OptionError, -2, "no such option"],
        [{quiet: true}, OptionError, -2, "of the command"],
        [{language: "cs"}, OptionError, -2, "of the command"],
        [{jobs: 4}, OptionError, null, "one thread"],
        [{all: "yes"}, TypeError, null, "true or false"],
        [{field: "3"}, TypeError, null, "whole number"],
    ];
    for (const [options, kind, code, words] of cases) {
        assert.throws(() => convert("NN\n", options), (e) => {
            assert.ok(e instanceof kind, `${JSON.stringify(options)}: ${e}`);
            if (code !== null) assert.equal(e.code, code);
            assert.ok(e.message.includes(words), `${JSON.stringify(options)}: ${e.message}`);
            return true;
        });
    }
    assert.equal(text(convert("NNFS1-----A----\n", {jobs: 0})), "NFS1A\n");
    // An empty separator or mark is a value, as for the command; only an empty key is refused.
    assert.equal(text(convert("NNFS1-----A----\nJUNK\n", {all: true, separator: "", mark: ""})),
                 "NFS1ANFSXANFXXA\n\n");
});

test("CoNLL-U Plus: the columns its first line declares", () => {
    const plus = "# global.columns = ID FORM XPOS MISC\n1\tkočka\tNNFS1-----A----\t_\n";
    const out = convert(plus, {conllu: true, misc: "Compact"});
    assert.equal(
        text(out),
        "# global.columns = ID FORM XPOS MISC\n1\tkočka\tNNFS1-----A----\tCompact=NFS1A\n");
    if (command !== null) {
        assert.ok(Buffer.from(out).equals(runCommand({conllu: true, misc: "Compact"}, plus)));
    }
});

test("a refused CoNLL-U Plus declaration keeps its line and those before, as the command", () => {
    // `morvex --conllu plus.conllu word.conllu`: the refused input's declaration line is
    // written, the rest of it skipped, and the next input converted.
    const declaration = "# global.columns = ID FORM UPOS\n";
    const plus = `${declaration}1\tx\tNOUN\n`;
    const word = "1\tw\tl\tNOUN\tNNFS1-----A----\t_\t_\t_\t_\tA=b\n";
    const want = `${declaration}${word.replace("NNFS1-----A----", "NFS1A")}`;
    if (command !== null) {
        const dir = mkdtempSync(join(tmpdir(), "morvex-js-plus-"));
        writeFileSync(join(dir, "plus.conllu"), plus);
        writeFileSync(join(dir, "word.conllu"), word);
        const theirs = spawnSync(command, ["--conllu", "plus.conllu", "word.conllu"], {cwd: dir});
        rmSync(dir, {recursive: true});
        assert.equal(theirs.status, 2);
        assert.equal(theirs.stdout.toString(), want);
        assert.equal(theirs.stderr.toString(), `morvex: plus.conllu:1: ${errorText(-13)}\n`);
    }
    const ways = {
        "returned": {},
        "onOutput": {onOutput: (bytes) => handed.push(bytes.slice())},
        "outputView": {onOutput: (bytes) => handed.push(bytes.slice()), outputView: true},
    };
    let handed;
    for (const [way, extra] of Object.entries(ways)) {
        handed = [];
        const converter = new Converter({conllu: true, ...extra});
        let refusals = 0;
        for (const call of [() => converter.feed(plus), () => converter.nextInput(),
                            () => converter.feed(word), () => converter.finish()]) {
            try {
                handed.push(call());
            } catch (error) {
                assert.ok(error instanceof MorvexError && error.code === -13, `${way}: ${error}`);
                handed.push(error.output);
                ++refusals;
            }
        }
        assert.equal(refusals, 1, way);
        assert.equal(text(Buffer.concat(handed)), want, way);
    }
    assert.throws(() => convert(plus, {conllu: true}), (e) => {
        assert.ok(e instanceof MorvexError && e.code === -13 && e.message === errorText(-13));
        assert.equal(text(e.output), declaration);
        return true;
    });
});

test("a string cut anywhere, between the halves of a character too, is fed as it is whole", () => {
    const cases = [
        // input, options: cut at every UTF-16 unit
        ["a😀b\tNNFS1-----A----\n😀\tJUNK\n", {field: 2}],
        ["x\t\uD83D", {field: 2, unknown: "keep"}],  // a lone high half at the end
        ["\uDE00\uD83D\uD83D\uDE00\n", {unknown: "keep"}],  // lone halves inside
    ];
    for (const [input, options] of cases) {
        const whole = Buffer.from(convert(input, options));
        if (command !== null) assert.ok(whole.equals(runCommand(options, input)));
        for (let cut = 0; cut <= input.length; ++cut) {
            const converter = new Converter(options);
            const got = Buffer.concat(
                [converter.feed(input.slice(0, cut)), converter.feed(input.slice(cut)),
                 converter.finish()]);
            assert.ok(got.equals(whole), `${JSON.stringify(input)} cut at ${cut}`);
        }
    }
    // A high half followed by bytes or by the end of an input has no other half.
    const converter = new Converter({unknown: "keep"});
    const got = [
        converter.feed("a\uD83D"), converter.feed(new TextEncoder().encode("\uDE00\n")),
        converter.feed("b\uD83D"), converter.nextInput(), converter.feed("\uDE00"),
        converter.finish()
    ];
    assert.equal(text(Buffer.concat(got)), "a\uFFFD\uFFFD\nb\uFFFD\n\uFFFD");
});

test("an unknown tag under unknown=error stops before its line", () => {
    const converter = new Converter({unknown: "error"});
    assert.equal(text(converter.feed("NNFS1-----A----\n")), "");
    // Lines are converted a block at a time: the stop shows at the call that converts the line.
    converter.feed("JUNK\nNNFS1-----A----\n");
    assert.throws(() => converter.flush(), (e) => {
        assert.ok(e instanceof UnknownTagError);
        assert.equal(e.line, 2);
        assert.equal(e.tag, "JUNK");
        assert.equal(text(e.output), "NFS1A\n");
        return true;
    });
    assert.throws(
        () => converter.feed("NNFS1-----A----\n"),
        (e) => e instanceof UnknownTagError && e.output.length === 0);
    assert.throws(() => converter.finish(), UnknownTagError);
    assert.equal(converter.stats().unknown, 1);

    const long = "X".repeat(100);
    assert.throws(
        () => convert(`${long}\n`, {unknown: "error"}),
        (e) => e.tag === long.slice(0, 64) && e.size === 100 && e.message.includes("(100 bytes)"));
});
