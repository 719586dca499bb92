// What the browsers' end-to-end runs share: a private Xvfb, bounded runs of programs, the answer
// typed into Ondrelle's input box, a picture served on loopback, and a temporary user whose
// Ondrelle is installed by `make install` (dist/install.sh) into a prefix of the test's own.
"use strict";

const { execFile, spawn } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");

const ROOT = path.resolve(__dirname, "..", "..", "..");
const EXTENSION = path.join(ROOT, "browser");
const BUILD = process.env.ONDRELLE_BUILD_DIR ?? path.join(ROOT, "build");
const HOST_NAME = "ondrelle.add_image";
const WAIT = 30000;

// Fails at once, with the install line, when a tool is missing.
function requireTools(tools) {
  for (const [tool, pkg] of tools) {
    if (!fs.existsSync(tool)) throw new Error(`${tool} is missing: apt-get install -y ${pkg}`);
  }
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

// Steps to run when test `t` ends, the last added first (a browser ends before its profile
// folder goes); each runs even when one before it failed. Gives the function that adds a step.
function endSteps(t) {
  const steps = [];
  t.after(async () => {
    let first;
    for (const step of steps.reverse()) {
      try {
        await step();
      } catch (error) {
        first ??= error;
      }
    }
    if (first) throw first;
  });
  return (step) => steps.push(step);
}

// A temporary user on a private Xvfb, with a picture and a page showing it served on loopback.
// Everything started is ended when the test ends; `onEnd` adds a step of the caller's, run before
// those of this user.
async function prepareUser(t) {
  const onEnd = endSteps(t);
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), "ondrelle-e2e-"));
  onEnd(() => fs.rmSync(temp, { recursive: true, force: true }));
  const home = path.join(temp, "home");
  const config = path.join(home, "config");
  fs.mkdirSync(config, { recursive: true });

  const x = await startXvfb();
  onEnd(() => x.process.kill());
  // The browser hands its environment to the host: a private registry and the test's display.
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
    if (request.url === "/page.html") {
      response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      response.end('<!DOCTYPE html><title>Meadow</title><body style="margin:0">' +
        '<img id="meadow" src="/meadow.png" style="width:400px;height:300px">');
      return;
    }
    response.writeHead(200, { "Content-Type": "image/png" });
    response.end(picture);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  onEnd(() => server.close());
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    onEnd,
    temp,
    home,
    config,
    env,
    prefix: path.join(temp, "prefix"),
    app: path.join(temp, "prefix", "lib", "ondrelle"),
    pictureUrl: `${origin}/meadow.png`,
    pageUrl: `${origin}/page.html`,
  };
}

// `make install` of the build into the user's prefix, which also writes the host's manifests
// where the user's browsers look for them.
function installOndrelle(user) {
  return run(path.join(ROOT, "dist", "install.sh"), ["install", BUILD],
    { ...user.env, PREFIX: user.prefix, AUTOSTART: "0" });
}

module.exports = {
  ROOT,
  EXTENSION,
  HOST_NAME,
  WAIT,
  requireTools,
  run,
  answerInputBox,
  prepareUser,
  installOndrelle,
};
