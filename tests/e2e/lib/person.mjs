// What a person does at the keyboard and on screen, through xdotool and
// ImageMagick on the virtual display.
import { run, sleep, waitFor } from "./harness.mjs";

/** The X window id of the application's window with this exact title. */
export async function windowId(title) {
  const { stdout } = await run("xdotool", ["search", "--name", `^${title}$`]);
  const ids = stdout.trim().split("\n").filter(Boolean);
  if (!ids.length) throw new Error(`no window titled ${title}`);
  return ids[ids.length - 1];
}

export async function focusWindow(title) {
  const id = await windowId(title);
  await run("xdotool", ["windowfocus", "--sync", id]);
  return id;
}

export async function type(text) {
  await run("xdotool", ["type", "--delay", "8", text]);
}

export async function key(...keys) {
  await run("xdotool", ["key", ...keys]);
}

/** Where the window (by title) is on the screen: { x, y, width, height } of its own area. */
export async function geometry(title) {
  const { stdout } = await run("xwininfo", ["-id", await windowId(title)]);
  const n = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)[1]);
  return { x: n("Absolute upper-left X"), y: n("Absolute upper-left Y"), width: n("Width"), height: n("Height") };
}

/** Screenshot of one window (by title) or of the whole screen. */
export async function screenshot(file, title) {
  const args = ["-window", "root"];
  if (title) {
    // What is on screen where the window is: with a compositor running,
    // transparent parts show what lies beneath.
    const { x, y, width, height } = await geometry(title);
    args.push("-crop", `${width}x${height}+${x}+${y}`);
  }
  await run("import", [...args, file]);
  return file;
}

/** Signs in on the companion window's sign-in screen by typing, as a person would. */
export async function signInByKeyboard(app, email, password) {
  await waitFor(() => app.eval("main", "return !!document.querySelector('input[type=email]')"), {
    what: "the sign-in screen",
  });
  await focusWindow("Velbrook");
  await app.eval("main", "document.querySelector('input[type=email]').focus(); return true");
  await type(email);
  await key("Tab");
  await type(password);
  await key("Return");
  await sleep(50);
}

/**
 * Clicks, with the real pointer, the element of `label`'s page that the
 * expression `find` (a JS expression yielding an Element) designates.
 */
export async function click(app, label, find, title) {
  const rect = await waitFor(
    () =>
      app.eval(
        label,
        `const el = ${find}; if (!el) return null; el.scrollIntoView({block: 'nearest'});
         const r = el.getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
      ),
    { what: `element ${find}` },
  );
  const id = await windowId(title);
  await run("xdotool", ["mousemove", "--window", id, String(rect.x), String(rect.y), "click", "1"]);
  await sleep(60);
}

/** A JS expression for the element matching `selector` whose text is exactly `text`. */
export function byText(selector, text) {
  return `[...document.querySelectorAll(${JSON.stringify(selector)})].find(e => e.textContent.trim() === ${JSON.stringify(text)})`;
}
