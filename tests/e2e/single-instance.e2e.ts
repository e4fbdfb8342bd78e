// One instance per data folder: a second start on the same folder says so in one line and leaves
// without writing anything, while the first keeps serving; another data folder starts beside it.
import { afterAll, describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { binDir, callCommand, startApp, type RunningApp } from './harness';

describe('one instance per data folder', () => {
  const apps: RunningApp[] = [];
  afterAll(async () => {
    for (const app of apps) await app.stop();
  });

  it('refuses a second start on the same folder and keeps the first untouched', async () => {
    const first = await startApp();
    apps.push(first);
    const endpointBefore = readFileSync(join(first.dataDir, 'shell-endpoint.json'), 'utf8');

    const env = { ...process.env, HOME: first.home, XDG_DATA_HOME: join(first.home, 'xdg-data') } as Record<string, string>;
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    delete env.APPDATA;
    const second = spawnSync(join(binDir, 'zentrova-desktop'), [], { env, encoding: 'utf8', timeout: 60_000 });
    expect(second.status).toBe(0);
    const lines = second.stderr.split('\n').filter((l) => l.trim() !== '');
    expect(lines).toEqual([`[app] an instance is already running on ${first.dataDir}; this one exits`]);

    expect(readFileSync(join(first.dataDir, 'shell-endpoint.json'), 'utf8')).toBe(endpointBefore);
    // The first still answers.
    const r = await callCommand(first, 'js_boot_probe', {});
    expect(r.status).toBe(200);
  });

  it('starts beside it on another data folder', async () => {
    const other = await startApp();
    apps.push(other);
    expect(other.proc.exitCode).toBeNull();
    expect((await callCommand(other, 'js_boot_probe', {})).status).toBe(200);
  });
});
