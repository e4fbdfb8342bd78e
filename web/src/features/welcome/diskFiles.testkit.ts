// The welcome journey's file access over the real disk, for tests.
import { existsSync, promises as fsp } from "node:fs";
import type { WelcomeFiles } from "./welcomeRoot";

export const diskWelcomeFiles: WelcomeFiles = {
  exists: async (p) => existsSync(p),
  readText: (p) => fsp.readFile(p, "utf8"),
  writeText: (p, t) => fsp.writeFile(p, t),
  mkdir: async (p) => void (await fsp.mkdir(p, { recursive: true })),
  remove: (p) => fsp.rm(p, { recursive: true, force: true }),
  list: async (p) => (await fsp.readdir(p, { withFileTypes: true })).map((e) => ({ name: e.name, isDirectory: e.isDirectory() })),
};
