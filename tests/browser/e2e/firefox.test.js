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

// Waits for `probe` to give something other than undefined/null/false, within WAIT.
async function waitFor(what, probe) {
  const deadline = Date.now() + WAIT;
  for (;;) {
    const value = await probe();
    if (value !== undefined && value !== null && value !== false) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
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

  send(name, params = {}) {
    const id = this.nextId++;
    const body = Buffer.from(JSON.stringify([0, id, name, params]));
    this.socket.write(`${body.length}:`);
    this.socket.write(body);
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
  }

  close() {
    this.socket.destroy();
  }
}

// Starts Firefox on a fresh profile; resolves with the process and a Marionette session.
async function startFirefox(t, profile, env) {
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
  t.after(async () => {
    if (firefox.exitCode === null) firefox.kill();
    await exited;
  });
  const portFile = path.join(profile, "MarionetteActivePort");
  const port = await waitFor(`Marionette's port (Firefox said: ${output})`, () =>
    fs.existsSync(portFile) && Number(fs.readFileSync(portFile, "utf8").trim()));
  const client = await Marionette.connect(port);
  t.after(() => client.close());
  await client.send("WebDriver:NewSession", {});
  return client;
}

test("a right-click in Firefox adds the picture through the native host", async (t) => {
  const user = await prepareUser(t);
  const { env, app, pictureUrl } = user;
  // Firefox takes its time to start on a fresh profile: Ondrelle is installed meanwhile.
  const [firefox] = await Promise.all([
    startFirefox(t, path.join(user.temp, "firefox-profile"), env),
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
  // The menu item is made when the extension is installed; the right-click waits for it.
  await firefox.send("Marionette:SetContext", { value: "chrome" });
  const pickItem = `
    const menu = document.getElementById("contentAreaContextMenu");
    if (menu.state !== "open") return null;
    const item = [...menu.querySelectorAll("menuitem")]
      .find((candidate) => candidate.id.endsWith("-menuitem-_ondrelle-add-image"));
    if (!item) { menu.hidePopup(); return false; }
    menu.activateItem(item);
    return item.label;`;
  const label = await waitFor("the extension's item in the context menu", async () => {
    await firefox.send("Marionette:SetContext", { value: "content" });
    await firefox.send("WebDriver:PerformActions", {
      actions: [{
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", origin: picture, x: 0, y: 0 },
          { type: "pointerDown", button: 2 },
          { type: "pointerUp", button: 2 },
        ],
      }],
    });
    await firefox.send("WebDriver:ReleaseActions");
    await firefox.send("Marionette:SetContext", { value: "chrome" });
    return waitFor("the context menu", async () => {
      const picked = (await firefox.send("WebDriver:ExecuteScript",
        { script: pickItem, args: [] })).value;
      return picked === false ? "retry" : picked;
    }).then((picked) => (picked === "retry" ? null : picked));
  });
  assert.equal(label, "Add Image to Ondrelle…");

  await answerInputBox(env, "Meadow");
  const settings = path.join(app, "Ondrelle.ini");
  const expected = `[RES1]\nFNAME=Meadow\nURL=${pictureUrl}\nUF=5\n`;
  await waitFor("the entry in Ondrelle.ini", () =>
    fs.existsSync(settings) && fs.readFileSync(settings, "utf8") === expected);
});
