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
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const {
  EXTENSION, HOST_NAME, WAIT, requireTools, answerInputBox, prepareUser, installOndrelle,
} = require("./common.js");

const CHROMIUM = "/usr/bin/chromium";

requireTools([
  [CHROMIUM, "chromium"],
  ["/usr/bin/Xvfb", "xvfb"],
  ["/usr/bin/xdotool", "xdotool"],
]);
const puppeteer = require("puppeteer-core");

// Chromium's id for an extension whose manifest carries `key`: the first 128 bits of the key's
// SHA-256, one letter a-p per hex digit.
function extensionId(key) {
  const hex = crypto.createHash("sha256").update(Buffer.from(key, "base64")).digest("hex");
  return [...hex.slice(0, 32)].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join("");
}

test("a right-click's handler adds the picture through the native host", async (t) => {
  const user = await prepareUser(t);
  const { env, app, pictureUrl } = user;
  // The user's Chromium folder, where Chromium looks for the user's native messaging hosts.
  const profile = path.join(user.config, "chromium");
  fs.mkdirSync(profile, { recursive: true });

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
  user.onEnd(() => browser.close());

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

  await installOndrelle(user);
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
