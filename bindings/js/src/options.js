// The morvex command's options as the converter takes them, in the command's order: `name` (the
// long name), `argument` (what the value is, absent for a flag), `values` (for a choice: each
// word's number), `help` (the command's text), and where the converter takes the option:
// `layout` (the MORVEX_OPTION_LAYOUT value it sets), `option` (a MORVEX_OPTION_* number: the
// flag's 0 or 1, the integer or the choice's number) or `text` (a MORVEX_TEXT_* number). An entry
// with none of the three is the command's alone (reporting, the table, help).
//
// Written by hand until the command's option table writes it; keep it in step with cli/.

export const LAYOUT = 1;

export const OPTIONS = [
    {name: "field", argument: "N", layout: 1, option: 2,
     help: "tab-separated input: column N (1-based) holds the tag and is replaced, every other " +
           "byte is written unchanged; lines starting with \"<\" that hold no tab (structure " +
           "lines) pass through"},
    {name: "conllu", layout: 2,
     help: "CoNLL-U: the XPOS column (5) of word lines (ID N) and of empty nodes (ID N.M); " +
           "comments, blank lines and multiword tokens (ID N-M) pass through"},
    {name: "insert", option: 7,
     help: "with --field: the tag column stays and the answer goes into a new column right " +
           "after it"},
    {name: "misc", argument: "KEY", text: 3,
     help: "with --conllu: the XPOS stays and the answer is added to the MISC column (10) as " +
           "KEY=ANSWER; a word line without that column gets none"},
    {name: "all", option: 3,
     help: "every answer the table gives, in table order, joined by the separator"},
    {name: "separator", argument: "TEXT", text: 1, help: "separator for --all (default \"|\")"},
    {name: "reverse", option: 4,
     help: "the other direction: compact tag in, positional tag out (with --all, every row " +
           "that carries the compact tag)"},
    {name: "prefix", option: 6,
     help: "a positional tag shorter than 15 bytes is a pattern (NN is answered by the first " +
           "row it begins); by default only a whole 15-byte tag is translated"},
    {name: "unknown", argument: "POLICY", option: 5, values: {keep: 0, empty: 1, mark: 2, error: 3},
     help: "a tag that no row accepts is kept as it is (keep), made empty (empty; \"_\" in " +
           "CoNLL-U), replaced by the mark (mark, the default), or stops the command with " +
           "status 1 before that line, after writing every line before it (error)"},
    {name: "mark", argument: "TEXT", text: 2, help: "the mark for unknown tags (default \"?\")"},
    {name: "quiet", help: "no message about tags or lines (unknown tags, a missing column); " +
                          "errors still show"},
    {name: "max-errors", argument: "N",
     help: "report at most N unknown tags (default 20), then one line telling how many more " +
           "were not shown; 0: none of either"},
    {name: "stats", help: "at the end, a summary on standard error"},
    {name: "unknown-list", argument: "FILE",
     help: "write every distinct unknown tag to FILE, most frequent first"},
    {name: "jobs", argument: "N", option: 8,
     help: "convert with N threads (default 1; 0: one for each core); the output is the same"},
    {name: "list", help: "write the whole table: row index, positional tag, compact tag"},
    {name: "help", help: "print this help and exit"},
    {name: "version", help: "print the library version and exit"},
];
