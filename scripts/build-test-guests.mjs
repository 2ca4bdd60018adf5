// Makes every plug-in host test guest from its source with the pinned toolchain.
//
//   node scripts/build-test-guests.mjs [--out DIR] [--check]
//
// Sources are plugin-host/tests/guests/*.c and *.wat; each starts with a line
//   // build: core
//   // build: component [wit=PATH] [world=NAME] [manifest=top|nested:FILE]...
//                       [custom=top|nested:NAME:FILE]...  (a custom section of another name)
//                       [define=NAME]...                  (a C preprocessor name)
//                       [memory=NAME]                     (the C guest's memory export)
//                       [no-export=IFACE]...              (the world without that export)
//                       [no-func=IFACE#FUNC]...           (the interface without that function)
//   // build: dummy [wit=PATH] world=NAME        (the toolchain's stand-in core module)
//   // build: none                               (a shared part, linked into the C guests)
// (";;" instead of "//" in WAT). PATH and FILE are relative to the guests folder; the
// default wit is plugin-host/wit. The WASI 0.3.0 packages come from the pinned toolchain,
// and a test world's folder gets the plug-in interface's packages beside it too.
// A component directive without wit or world takes a WAT file as a whole component.
// With --check the guests are made in a temporary folder and compared byte for byte with
// the committed ones; any difference fails.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const guests = path.join(root, "plugin-host/tests/guests");
const committed = path.join(guests, "bin");
const wasiWit = path.join(root, "node_modules/@bytecodealliance/jco/lib/wit/builtin/0.3.0");
const wasiPackages = ["wasi-cli", "wasi-clocks", "wasi-filesystem", "wasi-random", "wasi-sockets"];

const args = process.argv.slice(2);
const check = args.includes("--check");
const outIndex = args.indexOf("--out");
let out = outIndex >= 0 ? path.resolve(args[outIndex + 1]) : committed;

const { parse, componentEmbed, componentNew } = await import("@bytecodealliance/jco");

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-guests-"));
process.on("exit", () => fs.rmSync(tmp, { recursive: true, force: true }));
if (check) out = path.join(tmp, "out");
fs.mkdirSync(out, { recursive: true });

function directive(source, file) {
    const first = source.split("\n", 1)[0];
    const m = first.match(/^(?:\/\/|;;) build: (\S+)(.*)$/);
    if (!m) throw new Error(`${file}: first line must be a build directive`);
    const options = { kind: m[1], manifests: [], defines: [], noExports: [], noFuncs: [] };
    for (const word of m[2].trim().split(/\s+/).filter(Boolean)) {
        const [key, value] = word.split(/=(.*)/s, 2);
        if (key === "define") {
            options.defines.push(value);
        } else if (key === "no-export") {
            options.noExports.push(value);
        } else if (key === "no-func") {
            options.noFuncs.push(value);
        } else if (key === "manifest") {
            const [where, file] = value.split(":", 2);
            options.manifests.push({ where, name: "manifest", file });
        } else if (key === "custom") {
            const [where, name, file] = value.split(":", 3);
            options.manifests.push({ where, name, file });
        } else {
            options[key] = value;
        }
    }
    return options;
}

// A WIT folder with the WASI packages beside it, as the toolchain resolves them; a test
// world also gets the plug-in interface's packages. `opt` may cut exports and functions.
const pluginWit = path.join(root, "plugin-host/wit");
const witDirs = new Map();
function witFolder(witPath, opt = { noExports: [], noFuncs: [] }) {
    const source = witPath ? path.join(guests, witPath) : pluginWit;
    const key = JSON.stringify([source, opt.noExports, opt.noFuncs]);
    if (witDirs.has(key)) return witDirs.get(key);
    const dir = path.join(tmp, `wit${witDirs.size}`);
    if (fs.statSync(source).isDirectory()) {
        fs.cpSync(source, dir, { recursive: true });
    } else {
        fs.mkdirSync(dir, { recursive: true });
        fs.copyFileSync(source, path.join(dir, path.basename(source)));
    }
    fs.mkdirSync(path.join(dir, "deps"), { recursive: true });
    for (const pkg of wasiPackages) {
        fs.cpSync(path.join(wasiWit, pkg), path.join(dir, "deps", pkg), { recursive: true });
    }
    if (source !== pluginWit) {
        for (const pkg of fs.readdirSync(path.join(pluginWit, "deps"))) {
            fs.cpSync(path.join(pluginWit, "deps", pkg), path.join(dir, "deps", pkg), { recursive: true });
        }
    }
    const witFiles = (d) => fs.readdirSync(d, { recursive: true }).filter((f) => f.endsWith(".wit")).map((f) => path.join(d, f));
    const edit = (pattern, what) => {
        const hits = witFiles(dir).filter((f) => pattern.test(fs.readFileSync(f, "utf8")));
        if (hits.length !== 1) throw new Error(`${what}: found in ${hits.length} files`);
        fs.writeFileSync(hits[0], fs.readFileSync(hits[0], "utf8").replace(pattern, ""));
    };
    for (const iface of opt.noExports) edit(new RegExp(`\\s*export ${iface.replace(/[/:]/g, "\\$&")};`), `no-export=${iface}`);
    for (const cut of opt.noFuncs) {
        const [iface, func] = cut.split("#");
        const name = iface.split("/")[1];
        // The function's declaration inside that interface, up to its closing semicolon.
        edit(new RegExp(`(?<=interface ${name} \\{[^]*?)\\s*${func}: [^;]*;`), `no-func=${cut}`);
    }
    witDirs.set(key, dir);
    return dir;
}

function leb(n) {
    const bytes = [];
    do {
        let b = n & 0x7f;
        n >>>= 7;
        if (n) b |= 0x80;
        bytes.push(b);
    } while (n);
    return bytes;
}

// A custom section holding the file's bytes, appended at the end.
function withSection(binary, { name: sectionName, file }) {
    const payload = fs.readFileSync(path.join(guests, file));
    const name = Buffer.from(sectionName);
    const body = Buffer.concat([Buffer.from(leb(name.length)), name, payload]);
    return Buffer.concat([Buffer.from(binary), Buffer.from([0]), Buffer.from(leb(body.length)), body]);
}

function compileC(file, defines = [], memory = null) {
    const object = path.join(tmp, path.basename(file, ".c") + ".wasm");
    execFileSync("clang-19", [
        "--target=wasm32", "-nostdlib", "-O2", "-std=c11", "-Wall", "-Werror",
        "-fuse-ld=lld", "-Wl,--no-entry", "-Wl,--strip-debug",
        ...defines.map((d) => `-D${d}`),
        ...(memory ? [`-Wl,--export-memory=${memory}`] : []),
        "-I", guests, "-o", object, path.join(guests, file), path.join(guests, "guest_runtime.c"),
    ], { stdio: ["ignore", "inherit", "inherit"] });
    return fs.readFileSync(object);
}

async function build(file) {
    const source = fs.readFileSync(path.join(guests, file), "utf8");
    const opt = directive(source, file);
    if (opt.kind === "none") return;
    const name = file.replace(/\.(c|wat)$/, "");
    let binary;
    if (opt.kind === "dummy") {
        binary = await componentEmbed({ dummy: true, witPath: witFolder(opt.wit), world: opt.world });
        fs.writeFileSync(path.join(out, `${name}.core.wasm`), binary);
        binary = await componentNew(binary);
        fs.writeFileSync(path.join(out, `${name}.wasm`), binary);
        return;
    }
    binary = file.endsWith(".c") ? compileC(file, opt.defines, opt.memory) : await parse(source);
    // A WAT component is written whole; everything else is a core module to wrap.
    const whole = file.endsWith(".wat") && !opt.wit && !opt.world;
    if (opt.kind === "component" && !whole) {
        for (const m of opt.manifests.filter((m) => m.where === "nested")) binary = withSection(binary, m);
        binary = await componentEmbed({ binary, witPath: witFolder(opt.wit, opt), world: opt.world });
        binary = await componentNew(binary);
    }
    for (const m of opt.manifests.filter((m) => m.where === "top")) binary = withSection(binary, m);
    fs.writeFileSync(path.join(out, `${name}.wasm`), binary);
}

const only = args.filter((a, i) => !a.startsWith("--") && args[i - 1] !== "--out");
const sources = fs.readdirSync(guests).filter((f) => /\.(c|wat)$/.test(f)).sort()
    .filter((f) => only.length === 0 || only.some((o) => f.startsWith(o)));
for (const file of sources) {
    try {
        await build(file);
    } catch (e) {
        console.error(`${file}: ${e.payload ?? e.message}`);
        process.exit(1);
    }
}

if (check) {
    const made = fs.readdirSync(out).sort();
    const have = fs.existsSync(committed) ? fs.readdirSync(committed).filter((f) => f.endsWith(".wasm")).sort() : [];
    const problems = [];
    for (const f of made) {
        if (!have.includes(f)) problems.push(`${f}: made but not committed`);
        else if (!fs.readFileSync(path.join(out, f)).equals(fs.readFileSync(path.join(committed, f)))) {
            problems.push(`${f}: committed bytes differ from the regenerated guest`);
        }
    }
    for (const f of have) if (!made.includes(f)) problems.push(`${f}: committed but no source makes it`);
    if (problems.length) {
        console.error(problems.join("\n"));
        console.error("run scripts/build-test-guests to remake them");
        process.exit(1);
    }
    console.log(`${made.length} guests match their sources`);
}
