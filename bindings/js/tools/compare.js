// Converts a file with the package and with the command under the same options and says whether
// the bytes are the same:
//   node compare.js PACKAGE/src/index.js COMMAND FILE [--conllu --misc Compact --all ...]
// Exits 0 when they are, 1 with the first differing line when not.
import {execFileSync} from "node:child_process";
import {readFileSync} from "node:fs";

const [modulePath, command, file, ...args] = process.argv.slice(2);
const base = new URL(modulePath, `file://${process.cwd()}/`);
const morvex = await import(base.href);
const {OPTIONS} = await import(new URL("options.js", base).href);

// The command's long options as the package's: --misc Compact -> {misc: "Compact"}.
const options = {};
for (let i = 0; i < args.length; ++i) {
    const entry = OPTIONS.find((o) => `--${o.name}` === args[i]);
    if (entry === undefined) throw new Error(`no option ${args[i]}`);
    if (entry.argument === undefined) {
        options[entry.name] = true;
    } else {
        const value = args[++i];
        const number = entry.text === undefined && entry.values === undefined;
        options[entry.name] = number ? Number(value) : value;
    }
}

const input = readFileSync(file);
const ours = Buffer.from(morvex.convert(input, options));
const theirs = execFileSync(command, ["-q", ...args, file], {maxBuffer: 1 << 30});
if (ours.equals(theirs)) {
    console.log(
        `same bytes: ${args.join(" ") || "(no options)"} on ${file} (${theirs.length} bytes)`);
} else {
    const a = ours.toString("latin1").split("\n");
    const b = theirs.toString("latin1").split("\n");
    let line = 0;
    while (line < Math.max(a.length, b.length) && a[line] === b[line]) ++line;
    console.log(`differs: ${args.join(" ")} on ${file}, line ${line + 1}:`);
    console.log(`  package: ${JSON.stringify(a[line])}\n  command: ${JSON.stringify(b[line])}`);
    process.exitCode = 1;
}
