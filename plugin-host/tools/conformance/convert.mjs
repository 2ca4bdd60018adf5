// Turns the component model's conformance scripts (.wast) into binaries and a list of
// commands for the host's conformance runner, with the pinned toolchain's text parser.
//
//   node convert.mjs TESTDIR OUTDIR DIR...      e.g. ... test build/conformance binary validation
//
// For each script DIR/NAME.wast it writes OUTDIR/DIR/NAME/N.wasm and OUTDIR/DIR/NAME.jsonl,
// one command a line: {"line", "kind", "file", "expect", "status", "why", ...}. `kind` is
// valid, invalid, malformed, instance, invoke, return, trap, instantiate_trap or other; `status` is "ok"
// or "unconvertible" (the toolchain cannot encode the command).
//   valid: "define" names a definition ("$C"); "instantiate" when the component is also
//          instantiated as the current instance.
//   instance: "name" and "of", the definition.
//   invoke, return, trap: "invoke" {"name", "args"}; return: "results"; trap: "expect".
//   instantiate_trap: "file" and "expect", the trap of its instantiation.
// Values are {"t": kind, ...}: numbers as text in "v", strings as hex in "hex", lists,
// tuples and records in "v", variants and enums with "case", flags with "v" labels.

import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const { parse } = await import(path.join(root, "node_modules/@bytecodealliance/jco/dist/api.js"));

const [testDir, outDir, ...dirs] = process.argv.slice(2);

// ---- S-expressions, as far as the scripts need them

function tokenize(text) {
    const tokens = [];
    let i = 0;
    let line = 1;
    while (i < text.length) {
        const c = text[i];
        if (c === "\n") { line++; i++; continue; }
        if (/\s/.test(c)) { i++; continue; }
        if (c === ";" && text[i + 1] === ";") {
            while (i < text.length && text[i] !== "\n") i++;
            continue;
        }
        if (c === "(" && text[i + 1] === ";") {
            let depth = 1;
            i += 2;
            while (i < text.length && depth > 0) {
                if (text[i] === "\n") line++;
                if (text[i] === "(" && text[i + 1] === ";") { depth++; i += 2; continue; }
                if (text[i] === ";" && text[i + 1] === ")") { depth--; i += 2; continue; }
                i++;
            }
            continue;
        }
        if (c === "(" || c === ")") { tokens.push({ t: c, at: i, line }); i++; continue; }
        if (c === '"') {
            const start = i++;
            while (i < text.length && text[i] !== '"') {
                if (text[i] === "\\") i++;
                if (text[i] === "\n") line++;
                i++;
            }
            i++;
            tokens.push({ t: "str", raw: text.slice(start + 1, i - 1), at: start, end: i, line });
            continue;
        }
        const start = i;
        while (i < text.length && !/[\s()";]/.test(text[i])) i++;
        tokens.push({ t: "atom", v: text.slice(start, i), at: start, end: i, line });
    }
    return tokens;
}

// Builds the tree: a list is {list: [...], at, end, line}.
function tree(tokens) {
    const stack = [{ list: [] }];
    for (const tok of tokens) {
        if (tok.t === "(") {
            stack.push({ list: [], at: tok.at, line: tok.line });
        } else if (tok.t === ")") {
            const done = stack.pop();
            done.end = tok.at + 1;
            stack[stack.length - 1].list.push(done);
        } else {
            stack[stack.length - 1].list.push(tok);
        }
    }
    return stack[0].list;
}

function stringBytes(raw) {
    const out = [];
    for (let i = 0; i < raw.length; i++) {
        const c = raw[i];
        if (c !== "\\") {
            out.push(...Buffer.from(c, "utf8"));
            continue;
        }
        const n = raw[++i];
        if (n === "n") out.push(10);
        else if (n === "t") out.push(9);
        else if (n === "r") out.push(13);
        else if (n === '"') out.push(34);
        else if (n === "'") out.push(39);
        else if (n === "\\") out.push(92);
        else if (n === "u") {
            const close = raw.indexOf("}", i);
            out.push(...Buffer.from(String.fromCodePoint(parseInt(raw.slice(i + 2, close), 16)), "utf8"));
            i = close;
        } else {
            out.push(parseInt(raw.slice(i, i + 2), 16));
            i++;
        }
    }
    return out;
}

const head = (form) => (form.list && form.list[0] && form.list[0].t === "atom" ? form.list[0].v : null);

// The binary of a (component ...) form, or the reason it cannot be had.
async function componentBinary(form, text) {
    const items = form.list.slice(1).filter((x) => !(x.t === "atom" && x.v.startsWith("$")));
    const first = items[0];
    if (first && first.t === "atom" && first.v === "binary") {
        return { bytes: Buffer.from(items.slice(1).flatMap((s) => stringBytes(s.raw))) };
    }
    let source;
    if (first && first.t === "atom" && first.v === "quote") {
        source = "(component " + Buffer.from(items.slice(1).flatMap((s) => stringBytes(s.raw))).toString("utf8") + ")";
    } else {
        source = text.slice(form.at, form.end);
        if (first && first.t === "atom" && first.v === "definition") {
            source = "(component" + text.slice(first.end, form.end);
        }
    }
    try {
        return { bytes: Buffer.from(await parse(source)) };
    } catch (e) {
        return { why: String(e.payload ?? e.message).split("\n")[0] };
    }
}

const hex = (raw) => Buffer.from(stringBytes(raw)).toString("hex");

// A value from its form: a list (head first) or, inside `field`, the rest of the list.
function value(items) {
    const headTok = items[0];
    if (!headTok || headTok.t !== "atom") throw new Error("value without a head");
    const h = headTok.v;
    const args = items.slice(1);
    const sub = (x) => value(x.list);
    const str = (x) => (x && x.t === "str" ? x.raw : null);
    const m = h.match(/^(bool|[us](8|16|32|64)|f32|f64|char|str|list|tuple|record|variant|enum|flags)\.const$/);
    if (m) {
        const t = m[1];
        if (t === "bool") return { t, v: args[0].v };
        if (/^[us]\d+$|^f\d+$/.test(t)) return { t, v: args.map((a) => a.v).join("") };
        if (t === "char" || t === "str") return { t, hex: hex(str(args[0]) ?? "") };
        if (t === "list" || t === "tuple") return { t, v: args.map(sub) };
        if (t === "record") {
            return {
                t,
                v: args.map((f) => ({ name: Buffer.from(stringBytes(f.list[1].raw)).toString("utf8"), v: value(f.list.slice(2)) })),
            };
        }
        if (t === "variant") {
            return { t, case: Buffer.from(stringBytes(args[0].raw)).toString("utf8"), v: args[1] ? sub(args[1]) : null };
        }
        if (t === "enum") return { t, case: Buffer.from(stringBytes(args[0].raw)).toString("utf8") };
        if (t === "flags") return { t, v: args.map((a) => Buffer.from(stringBytes(a.raw)).toString("utf8")) };
    }
    if (h === "option.none") return { t: "option", v: null };
    if (h === "option.some") return { t: "option", v: sub(args[0]) };
    if (h === "result.ok") return { t: "ok", v: args[0] ? sub(args[0]) : null };
    if (h === "result.err") return { t: "err", v: args[0] ? sub(args[0]) : null };
    throw new Error(`unknown value ${h}`);
}

function invocation(form) {
    if (head(form) !== "invoke") throw new Error(`not an invoke: ${head(form)}`);
    const name = Buffer.from(stringBytes(form.list[1].raw)).toString("utf8");
    return { name, args: form.list.slice(2).map((a) => value(a.list)) };
}

async function convert(script) {
    const text = fs.readFileSync(path.join(testDir, script), "utf8");
    const forms = tree(tokenize(text));
    const base = script.replace(/\.wast$/, "");
    fs.mkdirSync(path.join(outDir, base), { recursive: true });
    const commands = [];
    let n = 0;
    for (const form of forms) {
        const kind = head(form);
        const command = { line: form.line, kind: "other", file: null, expect: null, status: "ok" };
        let target = null;
        try {
            if (kind === "component") {
                const second = form.list[1];
                const third = form.list[2];
                if (second && second.t === "atom" && second.v === "instance") {
                    command.kind = "instance";
                    command.name = form.list[2].v;
                    command.of = form.list[3].v;
                } else {
                    command.kind = "valid";
                    target = form;
                    const named = second && second.t === "atom" && second.v.startsWith("$");
                    const definition = (second && second.t === "atom" && second.v === "definition") ||
                        (third && third.t === "atom" && third.v === "definition");
                    if (definition) {
                        const name = [second, third].find((x) => x && x.t === "atom" && x.v.startsWith("$"));
                        command.define = name ? name.v : null;
                    } else {
                        command.instantiate = true;
                        if (named) command.define = second.v;
                    }
                }
            } else if (kind === "assert_invalid" || kind === "assert_malformed") {
                command.kind = kind === "assert_invalid" ? "invalid" : "malformed";
                target = form.list[1];
                const message = form.list[2];
                command.expect = message && message.t === "str" ? Buffer.from(stringBytes(message.raw)).toString("utf8") : "";
            } else if (kind === "assert_return") {
                command.kind = "return";
                command.invoke = invocation(form.list[1]);
                command.results = form.list.slice(2).map((r) => value(r.list));
            } else if (kind === "assert_trap" && head(form.list[1]) === "component") {
                // A component whose instantiation traps (in a start function).
                command.kind = "instantiate_trap";
                target = form.list[1];
                command.expect = Buffer.from(stringBytes(form.list[2].raw)).toString("utf8");
            } else if (kind === "assert_trap") {
                command.kind = "trap";
                command.invoke = invocation(form.list[1]);
                command.expect = Buffer.from(stringBytes(form.list[2].raw)).toString("utf8");
            } else if (kind === "invoke") {
                command.kind = "invoke";
                command.invoke = invocation(form);
            }
        } catch (e) {
            command.status = "unconvertible";
            command.why = e.message;
        }
        if (target) {
            if (head(target) !== "component") {
                command.status = "unconvertible";
                command.why = `not a component: ${head(target)}`;
            } else {
                const made = await componentBinary(target, text);
                if (made.bytes) {
                    command.file = `${n++}.wasm`;
                    fs.writeFileSync(path.join(outDir, base, command.file), made.bytes);
                } else {
                    command.status = "unconvertible";
                    command.why = made.why;
                }
            }
        }
        commands.push(command);
    }
    fs.writeFileSync(path.join(outDir, base + ".jsonl"), commands.map((c) => JSON.stringify(c)).join("\n") + "\n");
}

for (const dir of dirs) {
    const scripts = fs.readdirSync(path.join(testDir, dir)).filter((f) => f.endsWith(".wast")).sort();
    for (const s of scripts) await convert(path.join(dir, s));
}
