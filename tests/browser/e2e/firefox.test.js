// End to end in a real Firefox: Debian's firefox-esr, headless, with the extension installed as a
// temporary add-on over Firefox's remote protocol (Marionette, spoken here directly: Debian has no
// geckodriver). The test opens a page with a picture served on loopback, right-clicks the picture
// in the page and picks "Add Image to Ondrelle…" in Firefox's own context menu. `make install`
// (dist/install.sh) puts Ondrelle into a temporary prefix and the host's manifest into
// ~/.mozilla/native-messaging-hosts, where Firefox looks for the user's hosts; Firefox starts the
// installed host, xdotool types the friendly name into the real input box on a private Xvfb, and
// the entry lands in the installation's Ondrelle.ini.
//
// Needs: firefox-esr, xvfb, xdotool (Debian); nothing from npm. `make browser-e2e` runs it.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const path = require("node:path");
const {
  EXTENSION, HOST_NAME, WAIT, requireTools, answerInputBox, prepareUser, installOndrelle,
} = require("./common.js");

const FIREFOX = "/usr/bin/firefox-esr";

requireTools([
  [FIREFOX, "firefox-esr"],
  ["/usr/bin/Xvfb", "xvfb"],
  ["/usr/bin/xdotool", "xdotool"],
]);

// A quiet profile: no first-run pages, no updates, no reports, no calls home; Marionette on a
// port of the system's choosing, which Firefox writes into the profile as MarionetteActivePort.
const PREFERENCES = {
  "marionette.port": 0,
  "app.update.disabledForTesting": true,
  "app.normandy.enabled": false,
  "browser.aboutwelcome.enabled": false,
  "browser.shell.checkDefaultBrowser": false,
  "browser.startup.homepage_override.mstone": "ignore",
  "browser.startup.page": 0,
  "browser.newtabpage.enabled": false,
  "browser.safebrowsing.malware.enabled": false,
  "browser.safebrowsing.phishing.enabled": false,
  "browser.safebrowsing.downloads.enabled": false,
  "browser.search.update": false,
  "datareporting.policy.dataSubmissionEnabled": false,
  "datareporting.healthreport.uploadEnabled": false,
  "extensions.update.enabled": false,
  "extensions.getAddons.cache.enabled": false,
  "extensions.blocklist.enabled": false,
  "network.captive-portal-service.enabled": false,
  "network.connectivity-service.enabled": false,
  "toolkit.telemetry.reportingpolicy.firstRun": false,
  "toolkit.startup.max_resumed_crashes": -1,
};

// Waits for `probe` to give something other than undefined/null/false, within WAIT. `what` (text,
// or a function giving it) names what was waited for.
async function waitFor(what, probe) {
  const deadline = Date.now() + WAIT;
  for (;;) {
    const value = await probe();
    if (value !== undefined && value !== null && value !== false) return value;
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${typeof what === "function" ? what() : what}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The client side of Marionette: packets are "<length>:<JSON>", commands [0, id, name, params]
// and answers [1, id, error, result].
class Marionette {
  static async connect(port) {
    const socket = net.connect(port, "127.0.0.1");
    await new Promise((resolve, reject) => {
      socket.once("connect", resolve);
      socket.once("error", reject);
    });
    const client = new Marionette(socket);
    await client.greeting;
    return client;
  }

  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.pending = new Map();
    this.nextId = 1;
    this.greeting = new Promise((resolve) => { this.greeted = resolve; });
    socket.on("data", (chunk) => this.receive(chunk));
    socket.on("close", () => {
      for (const { reject } of this.pending.values()) reject(new Error("Marionette closed"));
      this.pending.clear();
    });
  }

  receive(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      const colon = this.buffer.indexOf(":");
      if (colon < 0) return;
      const length = Number(this.buffer.subarray(0, colon).toString());
      if (this.buffer.length < colon + 1 + length) return;
      const packet = JSON.parse(this.buffer.subarray(colon + 1, colon + 1 + length).toString());
      this.buffer = this.buffer.subarray(colon + 1 + length);
      if (!Array.isArray(packet)) {
        this.greeted(packet);
        continue;
      }
      const [, id, error, result] = packet;
      const waiting = this.pending.get(id);
      if (!waiting) continue;
      this.pending.delete(id);
      if (error) waiting.reject(new Error(`${error.error}: ${error.message}`));
      else waiting.resolve(result);
    }
  }

  // Every command has WAIT to be answered.
  send(name, params = {}) {
    const id = this.nextId++;
    const body = Buffer.from(JSON.stringify([0, id, name, params]));
    this.socket.write(`${body.length}:`);
    this.socket.write(body);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${name}: no answer from Firefox within ${WAIT} ms`));
      }, WAIT);
      const settle = (how) => (value) => {
        clearTimeout(timer);
        how(value);
      };
      this.pending.set(id, { resolve: settle(resolve), reject: settle(reject) });
    });
  }

  close() {
    this.socket.destroy();
  }
}

// What the context menu offers, in the browser's own window: "closed" while it is not open;
// otherwise the extension's item is picked as a click would pick it and its label given, or the
// menu is closed again and "no item" given.
const PICK_ITEM = `
  const menu = document.getElementById("contentAreaContextMenu");
  if (menu.state !== "open") return "closed";
  const item = [...menu.querySelectorAll("menuitem")]
    .find((candidate) => candidate.id.endsWith("-menuitem-_ondrelle-add-image"));
  if (!item) {
    menu.hidePopup();
    return "no item";
  }
  menu.activateItem(item);
  return item.label;`;

// Right-clicks `element` in the page and picks the extension's item from Firefox's context menu;
// its label. A right-click that opened no menu, or one without the item (the extension makes it
// as it is installed), is tried again, within WAIT.
async function pickFromContextMenu(firefox, element) {
  const deadline = Date.now() + WAIT;
  for (;;) {
    await firefox.send("Marionette:SetContext", { value: "content" });
    await firefox.send("WebDriver:PerformActions", {
      actions: [{
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", origin: element, x: 0, y: 0 },
          { type: "pointerDown", button: 2 },
          { type: "pointerUp", button: 2 },
        ],
      }],
    });
    await firefox.send("WebDriver:ReleaseActions");
    await firefox.send("Marionette:SetContext", { value: "chrome" });
    const attemptEnd = Math.min(deadline, Date.now() + 5000);
    let state;
    for (;;) {
      state = (await firefox.send("WebDriver:ExecuteScript", { script: PICK_ITEM, args: [] }))
        .value;
      if (state !== "closed" || Date.now() > attemptEnd) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    if (state !== "closed" && state !== "no item") return state;
    if (Date.now() > deadline) throw new Error(`the context menu gave no item to pick (${state})`);
  }
}

// Starts Firefox on a fresh profile; resolves with a Marionette session. Both end with `user`.
async function startFirefox(user, profile) {
  const { env } = user;
  fs.mkdirSync(profile, { recursive: true });
  fs.writeFileSync(path.join(profile, "user.js"), Object.entries(PREFERENCES)
    .map(([name, value]) => `user_pref(${JSON.stringify(name)}, ${JSON.stringify(value)});\n`)
    .join(""));
  let output = "";
  const firefox = spawn(FIREFOX, ["--headless", "--marionette", "--remote-allow-system-access", "--no-remote",
    "--profile",
    profile, "about:blank"], { env: { ...env, MOZ_HEADLESS: "1" } });
  firefox.stdout.on("data", (chunk) => { output += chunk; });
  firefox.stderr.on("data", (chunk) => { output += chunk; });
  const exited = new Promise((resolve) => firefox.once("exit", resolve));
  user.onEnd(async () => {
    if (firefox.exitCode !== null) return;
    firefox.kill();
    const killer = setTimeout(() => firefox.kill("SIGKILL"), 5000);
    await exited;
    clearTimeout(killer);
  });
  const portFile = path.join(profile, "MarionetteActivePort");
  const port = await waitFor(() => `Marionette's port (Firefox said: ${output})`, () =>
    fs.existsSync(portFile) && Number(fs.readFileSync(portFile, "utf8").trim()));
  const client = await Marionette.connect(port);
  user.onEnd(() => client.close());
  await client.send("WebDriver:NewSession", {});
  return client;
}

test("a right-click in Firefox adds the picture through the native host", async (t) => {
  const user = await prepareUser(t);
  const { env, app, pictureUrl } = user;
  // Firefox takes its time to start on a fresh profile: Ondrelle is installed meanwhile.
  const [firefox] = await Promise.all([
    startFirefox(user, path.join(user.temp, "firefox-profile")),
    installOndrelle(user),
  ]);
  const hostManifest = path.join(user.home, ".mozilla", "native-messaging-hosts",
    `${HOST_NAME}.json`);
  assert.ok(fs.existsSync(hostManifest), hostManifest);
  const manifest = JSON.parse(fs.readFileSync(path.join(EXTENSION, "manifest.json"), "utf8"));
  const extensionId = manifest.browser_specific_settings.gecko.id;
  assert.deepEqual(JSON.parse(fs.readFileSync(hostManifest, "utf8")).allowed_extensions,
    [extensionId]);

  const installed = await firefox.send("Addon:Install", { path: EXTENSION, temporary: true });
  assert.equal(installed.value, extensionId);

  await firefox.send("WebDriver:Navigate", { url: user.pageUrl });
  const picture = (await firefox.send("WebDriver:FindElement",
    { using: "css selector", value: "#meadow" })).value;
  const label = await pickFromContextMenu(firefox, picture);
  assert.equal(label, "Add Image to Ondrelle…");

  await answerInputBox(env, "Meadow");
  const settings = path.join(app, "Ondrelle.ini");
  const expected = `[RES1]\nFNAME=Meadow\nURL=${pictureUrl}\nUF=5\n`;
  await waitFor("the entry in Ondrelle.ini", () =>
    fs.existsSync(settings) && fs.readFileSync(settings, "utf8") === expected);
});
