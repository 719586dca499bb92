// Add to Ondrelle: a context-menu item on images that hands the image's address to Ondrelle's
// native messaging host, which asks the user for a friendly name and adds the image to the
// wallpaper catalogue. The outcome comes back as a notification.
//
// One source for Chromium (a service worker) and Firefox (an event page); both offer the promise
// form of the calls used here, under `chrome` and `browser` respectively.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;

const MENU_ID = "ondrelle-add-image";
const HOST = "ondrelle.add_image";
const NOTIFICATION_ID = "ondrelle-add-image";
const ICON = "icons/ondrelle-128.png";

const NOT_ADDED = "Not added to Ondrelle";

// What the user sees for each answer of the host ({result, message}), or for a failed exchange.
function outcomeOf(answer) {
  const message = typeof answer?.message === "string" ? answer.message : "";
  switch (answer?.result) {
    case "added":
      return { kind: "added", title: "Added to Ondrelle", message };
    case "cancelled":
      return {
        kind: "cancelled",
        title: NOT_ADDED,
        message: "No friendly name was given, so the image was not added.",
      };
    case "failed":
      return { kind: "failed", title: NOT_ADDED, message: message || "Ondrelle gave no reason." };
    default:
      return {
        kind: "failed",
        title: NOT_ADDED,
        message: "Ondrelle's helper gave an answer this extension does not understand.",
      };
  }
}

// The browsers' words when no host manifest names our host, or when it does not list this
// extension: both mean the helper is not (properly) installed.
const HOST_MISSING = /not found|no such native application|forbidden/i;

function outcomeOfError(error) {
  const text = String(error?.message ?? error);
  if (HOST_MISSING.test(text)) {
    return {
      kind: "missing",
      title: "Ondrelle's helper is not installed",
      message:
        "Install Ondrelle (its Debian package, or \"make install\" in its source folder), " +
        "then try again.",
    };
  }
  return { kind: "failed", title: NOT_ADDED, message: `Ondrelle's helper failed: ${text}` };
}

// Sends `srcUrl` to the host and shows the outcome; returns it, for whoever wants to know.
async function addImage(srcUrl) {
  let outcome;
  try {
    outcome = outcomeOf(await api.runtime.sendNativeMessage(HOST, { url: srcUrl ?? "" }));
  } catch (error) {
    outcome = outcomeOfError(error);
  }
  await api.notifications.create(NOTIFICATION_ID, {
    type: "basic",
    iconUrl: api.runtime.getURL(ICON),
    title: outcome.title,
    message: outcome.message,
  });
  return outcome;
}

function onMenuClicked(info) {
  if (info.menuItemId === MENU_ID) return addImage(info.srcUrl);
  return undefined;
}

// Menu items outlive the background's sleeps; they are made once, when the extension is installed
// or updated.
api.runtime.onInstalled.addListener(() => {
  api.contextMenus.create({ id: MENU_ID, title: "Add Image to Ondrelle…", contexts: ["image"] });
});
api.contextMenus.onClicked.addListener(onMenuClicked);
