// Size of the built page (ui/dist): every script and stylesheet raw and
// Brotli-compressed at quality 11 (as the application stores them), in all
// and per window. The entry script loads one role's chunks by window label:
// the quick-add window the quickadd chunk, the companion window every other
// chunk the entry imports dynamically, each with what they import in turn.
// Chunks neither window loads at first (the outbox's sending code) count in
// the total and are shown apart.
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

/** The page script and stylesheet the size targets are set against. */
export const REFERENCE = { script: { raw: 292056, brotli: 84041 }, style: { raw: 11234, brotli: 2418 } };

const brotli = (buf) =>
  brotliCompressSync(buf, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: buf.length } }).length;

export function pageSize(dist) {
  const html = join(dist, "index.html");
  if (!existsSync(html)) throw new Error(`no built page in ${dist}: build it first (cd ui && npx vite build)`);
  const assets = join(dist, "assets");
  const files = new Map();
  for (const name of readdirSync(assets).sort()) {
    if (!/\.(js|css)$/.test(name)) continue;
    const buf = readFileSync(join(assets, name));
    files.set(name, { name, raw: buf.length, brotli: brotli(buf), text: buf.toString("utf8") });
  }
  const entry = /<script[^>]*src="\/?assets\/([^"]+\.js)"/.exec(readFileSync(html, "utf8"))?.[1];
  if (!entry || !files.has(entry)) throw new Error("index.html names no entry script among the built assets");

  // Static imports ("./x.js" after from/import) close over a chunk's dependencies.
  const closure = (names) => {
    const seen = new Set();
    const visit = (n) => {
      if (seen.has(n) || !files.has(n)) return;
      seen.add(n);
      for (const m of files.get(n).text.matchAll(/(?:from|import)\s*["']\.\/([^"']+\.js)["']/g)) visit(m[1]);
    };
    names.forEach(visit);
    return seen;
  };
  const loaded = [...new Set([...files.get(entry).text.matchAll(/import\(\s*["'`]\.\/([^"'`]+\.js)["'`]\s*\)/g)].map((m) => m[1]))];
  const quickAdd = loaded.filter((n) => n.startsWith("quickadd-"));
  if (quickAdd.length !== 1) throw new Error("the entry script does not load one quickadd chunk");
  const roles = { quickadd: quickAdd, companion: loaded.filter((n) => !quickAdd.includes(n)) };
  const sum = (names) =>
    [...names].reduce((t, n) => ({ raw: t.raw + files.get(n).raw, brotli: t.brotli + files.get(n).brotli }), { raw: 0, brotli: 0 });

  const scripts = [...files.keys()].filter((n) => n.endsWith(".js"));
  const styles = [...files.keys()].filter((n) => n.endsWith(".css"));
  const windows = Object.fromEntries(Object.entries(roles).map(([role, names]) => [role, sum(closure([entry, ...names]))]));
  const first = new Set(Object.values(roles).flatMap((names) => [...closure([entry, ...names])]));
  return {
    files: [...files.values()].map(({ name, raw, brotli: b }) => ({ name, raw, brotli: b })),
    script: sum(scripts),
    style: sum(styles),
    windows,
    later: sum(scripts.filter((n) => !first.has(n))),
  };
}
