// End to end in a real browser: Debian's Chromium, headless, loads the unpacked extension; the test
// drives it over the DevTools protocol and calls the menu's click handler inside the extension's
// service worker with the address of a picture served on loopback. `make install` (dist/install.sh)
// puts Ondrelle into a temporary prefix and the host's manifest into the user's Chromium folder,
// which is the browser's profile here; Chromium starts the installed host, which creates the
// installed control; xdotool types the friendly name into the real input box on a private Xvfb; the
// entry lands in the installation's Ondrelle.ini.
//
// Needs: chromium, xvfb, xdotool (Debian) and puppeteer-core (npm, tests/browser/e2e/package.json;
// it drives /usr/bin/chromium and never downloads a browser). `make browser-e2e` runs it.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { execFile, spawn } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");

const ROOT = path.resolve(__dirname, "..", "..", "..");
const EXTENSION = path.join(ROOT, "browser");
const BUILD = process.env.ONDRELLE_BUILD_DIR ?? path.join(ROOT, "build");
const CHROMIUM = "/usr/bin/chromium";
const HOST_NAME = "ondrelle.add_image";
const WAIT = 30000;

for (const [tool, pkg] of [
  [CHROMIUM, "chromium"],
  ["/usr/bin/Xvfb", "xvfb"],
  ["/usr/bin/xdotool", "xdotool"],
]) {
  if (!fs.existsSync(tool)) throw new Error(`${tool} is missing: apt-get install -y ${pkg}`);
}
const puppeteer = require("puppeteer-core");

// Chromium's id for an extension whose manifest carries `key`: the first 128 bits of the key's
// SHA-256, one letter a-p per hex digit.
function extensionId(key) {
  const hex = crypto.createHash("sha256").update(Buffer.from(key, "base64")).digest("hex");
  return [...hex.slice(0, 32)].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join("");
}

// A private X server; resolves with its display name once it accepts clients.
function startXvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-noreset", "-screen", "0", "1024x768x24"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    let number = "";
    xvfb.stdio[3].on("data", (chunk) => {
      number += chunk;
      if (number.includes("\n")) resolve({ process: xvfb, display: `:${number.trim()}` });
    });
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
}

// Runs a program to its end, within WAIT; the event loop keeps running meanwhile, so the browser's
// messages keep flowing.
function run(command, args, env) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { env, timeout: WAIT }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${command} ${args.join(" ")}: ${error.message} ${stderr}`));
      else resolve(stdout);
    });
  });
}

// Types `name` into the input box once it shows (xdotool waits for it; the call is bounded).
async function answerInputBox(env, name) {
  await run("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Ondrelle - Add Image$",
    "windowfocus", "--sync"], env);
  await run("xdotool", ["type", "--delay", "10", name], env);
  await run("xdotool", ["key", "Return"], env);
}

test("a right-click's handler adds the picture through the native host", async (t) => {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), "ondrelle-e2e-"));
  t.after(() => fs.rmSync(temp, { recursive: true, force: true }));
  const home = path.join(temp, "home");
  const prefix = path.join(temp, "prefix");
  const app = path.join(prefix, "lib", "ondrelle");
  const config = path.join(home, "config");
  // The user's Chromium folder, where Chromium looks for the user's native messaging hosts.
  const profile = path.join(config, "chromium");
  fs.mkdirSync(profile, { recursive: true });

  const x = await startXvfb();
  t.after(() => x.process.kill());
  // Chromium hands its environment to the host: a private registry and the test's display.
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: config,
    DISPLAY: x.display,
    QT_QPA_PLATFORM: "xcb",
  };

  const picture = fs.readFileSync(path.join(ROOT, "assets", "sample-meadow.png"));
  const server = http.createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "image/png" });
    response.end(picture);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => server.close());
  const pictureUrl = `http://127.0.0.1:${server.address().port}/meadow.png`;

  const manifest = JSON.parse(fs.readFileSync(path.join(EXTENSION, "manifest.json"), "utf8"));
  const id = extensionId(manifest.key);
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    ignoreDefaultArgs: true,
    pipe: true,
    env,
    timeout: WAIT,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      `--user-data-dir=${profile}`,
      `--load-extension=${EXTENSION}`,
      `--disable-extensions-except=${EXTENSION}`,
      "about:blank",
    ],
  });
  t.after(() => browser.close());

  const target = await browser.waitForTarget(
    (candidate) => candidate.type() === "service_worker" &&
      candidate.url() === `chrome-extension://${id}/background.js`,
    { timeout: WAIT },
  );
  const worker = await target.worker();
  const click = (srcUrl = pictureUrl) =>
    worker.evaluate(
      (address) => onMenuClicked({ menuItemId: "ondrelle-add-image", srcUrl: address }),
      srcUrl,
    );

  // Ondrelle not installed yet: the browser cannot find the host.
  const missing = await click();
  assert.equal(missing.kind, "missing", JSON.stringify(missing));

  await run(path.join(ROOT, "dist", "install.sh"), ["install", BUILD],
    { ...env, PREFIX: prefix, AUTOSTART: "0" });
  assert.ok(fs.existsSync(path.join(profile, "NativeMessagingHosts", `${HOST_NAME}.json`)));

  // An image inlined in its page has no address that Ondrelle could fetch again: the host says so.
  const inlined = await click("data:image/png;base64,iVBORw0KGgo=");
  assert.equal(inlined.kind, "failed", JSON.stringify(inlined));
  assert.match(inlined.message, /^Only http, https and file addresses can be added/);

  const [added] = await Promise.all([click(), answerInputBox(env, "Meadow")]);
  assert.equal(added.kind, "added", JSON.stringify(added));
  assert.equal(added.message, '"Meadow" is in the Ondrelle catalogue.');
  assert.equal(fs.readFileSync(path.join(app, "Ondrelle.ini"), "utf8"),
    `[RES1]\nFNAME=Meadow\nURL=${pictureUrl}\nUF=5\n`);
});
