// The test session's keyring (tests/with-keyring.sh), locked and unlocked from outside as the user
// would. An unlock replaces the daemon with an unlocked one over the same keyring files; a call of
// the program's that comes while the old daemon has gone and the new one is not yet there starts
// another by D-Bus activation, with the keyring still locked, so the unlock is checked and done
// again until the default keyring reads as unlocked.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";

const BUS = ["--session", "--dest", "org.freedesktop.secrets"];
const call = (path, method, ...args) =>
  execFileSync("gdbus", ["call", ...BUS, "--object-path", path, "--method", method, ...args], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });

// The object path of the default keyring.
function defaultKeyring() {
  const alias = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias", "default");
  const path = /objectpath '([^']+)'/.exec(alias)?.[1];
  assert.ok(path && path !== "/", alias);
  return path;
}

export function lockKeyring() {
  call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock", `['${defaultKeyring()}']`);
}

const unlocked = () => {
  try {
    return /<false>/.test(call(defaultKeyring(), "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Collection", "Locked"));
  } catch {
    return false;
  }
};

export async function unlockKeyring({ tries = 10 } = {}) {
  for (let i = 0; i < tries; i++) {
    execFileSync("gnome-keyring-daemon", ["--replace", "--unlock", "--components=secrets"], { input: "corvl-test\n", stdio: ["pipe", "ignore", "ignore"] });
    if (unlocked()) return;
    await sleep(500);
  }
  assert.fail("the keyring did not unlock");
}
