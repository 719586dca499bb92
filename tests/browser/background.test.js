// The extension's background logic under node's own test runner, with the browser's API stubbed:
// the script runs as the browser runs it, a classic script in a context whose only browser object is
// the stub, once as Chromium's `chrome` and once as Firefox's `browser`.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const crypto = require("node:crypto");
const vm = require("node:vm");

const SOURCE = fs.readFileSync(path.join(__dirname, "..", "..", "browser", "background.js"), "utf8");
const MANIFEST = JSON.parse(
  fs.readFileSync(path.join(__dirname, "..", "..", "browser", "manifest.json"), "utf8"),
);

// Objects made inside the script's context have that context's prototypes; compare plain copies.
const plain = (value) => JSON.parse(JSON.stringify(value));

// A stub of the calls the script makes. `nativeAnswer(host, message)` plays the host: it returns
// the answer or throws the browser's error.
function stubBrowser(nativeAnswer) {
  const listeners = { installed: [], clicked: [] };
  const stub = {
    menus: [],
    nativeMessages: [],
    notifications: [],
    listeners,
    api: {
      runtime: {
        onInstalled: { addListener: (f) => listeners.installed.push(f) },
        getURL: (p) => `chrome-extension://ondrelle/${p}`,
        sendNativeMessage: async (host, message) => {
          stub.nativeMessages.push(plain({ host, message }));
          return nativeAnswer(host, message);
        },
      },
      contextMenus: {
        create: (item) => stub.menus.push(plain(item)),
        onClicked: { addListener: (f) => listeners.clicked.push(f) },
      },
      notifications: {
        create: async (id, options) => {
          stub.notifications.push(plain({ id, options }));
          return id;
        },
      },
    },
  };
  return stub;
}

function load(namespace, nativeAnswer = () => ({ result: "added", message: "" })) {
  const stub = stubBrowser(nativeAnswer);
  vm.runInNewContext(SOURCE, { [namespace]: stub.api }, { filename: "background.js" });
  return stub;
}

function click(stub, info) {
  assert.equal(stub.listeners.clicked.length, 1);
  return stub.listeners.clicked[0](info);
}

const IMAGE = "https://pictures.example/harbour.jpg";

for (const namespace of ["chrome", "browser"]) {
  test(`${namespace}: the menu item is made on install, for images only`, () => {
    const stub = load(namespace);
    assert.deepEqual(stub.menus, []);
    assert.equal(stub.listeners.installed.length, 1);
    stub.listeners.installed[0]({ reason: "install" });
    assert.deepEqual(stub.menus, [
      { id: "ondrelle-add-image", title: "Add Image to Ondrelle…", contexts: ["image"] },
    ]);
  });

  test(`${namespace}: a click sends the image's address to the host`, async () => {
    const stub = load(namespace);
    await click(stub, { menuItemId: "ondrelle-add-image", srcUrl: IMAGE, pageUrl: "https://p/" });
    assert.deepEqual(stub.nativeMessages, [{ host: "ondrelle.add_image", message: { url: IMAGE } }]);
  });

  test(`${namespace}: another menu's click sends nothing`, async () => {
    const stub = load(namespace);
    await click(stub, { menuItemId: "someone-else", srcUrl: IMAGE });
    assert.deepEqual(stub.nativeMessages, []);
    assert.deepEqual(stub.notifications, []);
  });
}

// Each answer of the host, or failure to reach it, and the notification it gives.
const OUTCOMES = [
  {
    name: "added",
    host: () => ({ result: "added", message: '"Harbour" is in the Ondrelle catalogue.' }),
    kind: "added",
    title: "Added to Ondrelle",
    message: '"Harbour" is in the Ondrelle catalogue.',
  },
  {
    name: "cancelled",
    host: () => ({ result: "cancelled", message: "No name was given." }),
    kind: "cancelled",
    title: "Not added to Ondrelle",
    message: "No friendly name was given, so the image was not added.",
  },
  {
    name: "failed, with the host's reason",
    host: () => ({ result: "failed", message: "The Ondrelle control is not registered." }),
    kind: "failed",
    title: "Not added to Ondrelle",
    message: "The Ondrelle control is not registered.",
  },
  {
    name: "an answer of another shape",
    host: () => ["added"],
    kind: "failed",
    title: "Not added to Ondrelle",
    message: "Ondrelle's helper gave an answer this extension does not understand.",
  },
  {
    name: "host missing (Chromium)",
    host: () => {
      throw new Error("Specified native messaging host not found.");
    },
    kind: "missing",
    title: "Ondrelle's helper is not installed",
    message: /make install/,
  },
  {
    name: "host missing (Firefox)",
    host: () => {
      throw new Error("No such native application ondrelle.add_image");
    },
    kind: "missing",
    title: "Ondrelle's helper is not installed",
    message: /Debian package/,
  },
  {
    name: "host not allowing this extension",
    host: () => {
      throw new Error("Access to the specified native messaging host is forbidden.");
    },
    kind: "missing",
    title: "Ondrelle's helper is not installed",
    message: /make install/,
  },
  {
    name: "host ended without an answer",
    host: () => {
      throw new Error("Native host has exited.");
    },
    kind: "failed",
    title: "Not added to Ondrelle",
    message: "Ondrelle's helper failed: Native host has exited.",
  },
];

for (const outcome of OUTCOMES) {
  test(`answer: ${outcome.name}`, async () => {
    const stub = load("chrome", outcome.host);
    const shown = await click(stub, { menuItemId: "ondrelle-add-image", srcUrl: IMAGE });
    assert.equal(shown.kind, outcome.kind);
    assert.equal(stub.notifications.length, 1);
    const { options } = stub.notifications[0];
    assert.equal(options.type, "basic");
    assert.equal(options.title, outcome.title);
    assert.equal(options.iconUrl, "chrome-extension://ondrelle/icons/ondrelle-128.png");
    if (outcome.message instanceof RegExp) assert.match(options.message, outcome.message);
    else assert.equal(options.message, outcome.message);
  });
}

test("the manifest asks for what the script uses, and its icons exist", () => {
  assert.equal(MANIFEST.manifest_version, 3);
  assert.deepEqual([...MANIFEST.permissions].sort(), [
    "contextMenus",
    "nativeMessaging",
    "notifications",
  ]);
  assert.equal(MANIFEST.background.service_worker, "background.js");
  assert.deepEqual(MANIFEST.background.scripts, ["background.js"]);
  for (const icon of ["icons/ondrelle-128.png", ...Object.values(MANIFEST.icons)]) {
    assert.ok(fs.existsSync(path.join(__dirname, "..", "..", "browser", icon)), icon);
  }
});

// The hosts' manifests let exactly this extension in: Chromium by the id that the committed key
// gives (the first 128 bits of its SHA-256, a letter a-p per hex digit), Firefox by the gecko id.
test("the host manifests name this extension", () => {
  const template = (browser) =>
    JSON.parse(
      fs.readFileSync(
        path.join(__dirname, "..", "..", "dist", `ondrelle.add_image.${browser}.json.in`),
        "utf8",
      ),
    );
  const hex = crypto
    .createHash("sha256")
    .update(Buffer.from(MANIFEST.key, "base64"))
    .digest("hex")
    .slice(0, 32);
  const id = [...hex].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join("");
  const chromium = template("chromium");
  const firefox = template("firefox");
  assert.deepEqual(chromium.allowed_origins, [`chrome-extension://${id}/`]);
  assert.deepEqual(firefox.allowed_extensions, [MANIFEST.browser_specific_settings.gecko.id]);
  for (const host of [chromium, firefox]) {
    assert.equal(host.name, "ondrelle.add_image");
    assert.equal(host.type, "stdio");
    assert.equal(host.path, "@ONDRELLE_NATIVE_HOST@");
  }
});
