// Without a display there is no windowed module: the desktop commands answer that the host has no
// screen, through the page's IPC and through zv-invoke, the default shortcut is logged as refused,
// and the process maps no X, GTK or WebKit library.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { binDir, callCommand, startApp, waitFor, type RunningApp } from './harness';

const noDisplay = 'affichage indisponible (hôte sans écran)';

const cases: { name: string; args: unknown; error: string }[] = [
  { name: 'dictation_send_keystroke', args: { kind: 'paste' }, error: noDisplay },
  { name: 'dictation_return_previous_app', args: {}, error: noDisplay },
  { name: 'dictation_adopt_press_target', args: {}, error: noDisplay },
  { name: 'dictation_popup_ready', args: {}, error: noDisplay },
  { name: 'dictation_show_ready', args: {}, error: noDisplay },
  { name: 'dictation_window_hide', args: {}, error: noDisplay },
  { name: 'dictation_glass_set', args: { on: true }, error: noDisplay },
  { name: 'dictation_set_theme', args: { choice: 'Dark' }, error: 'thème inconnu : Dark' },
  {
    name: 'set_global_dictation_shortcut',
    args: { accel: 'CommandOrControl+Alt+K' },
    error: `impossible d'enregistrer « CommandOrControl+Alt+K » : ${noDisplay} — combinaison invalide ou déjà prise par une autre application`,
  },
];

describe('desktop commands on the headless host', () => {
  let app: RunningApp;
  beforeAll(async () => {
    app = await startApp();
  });
  afterAll(async () => {
    await app?.stop();
  });

  it('logs the default focus shortcut as refused and maps no X, GTK or WebKit library', async () => {
    await waitFor('the shortcut line', () =>
      app.stderr().includes(`[global_shortcuts] failed to register ${noDisplay}`) ? true : undefined,
    );
    const maps = readFileSync(`/proc/${app.proc.pid}/maps`, 'utf8');
    expect(maps).not.toMatch(/libX11|libXtst|libgtk|libgdk|libwebkit2gtk|libjavascriptcoregtk|libzv-windowed/);
  });

  it('answers every window and keystroke command with the no-display text', async () => {
    for (const c of cases) {
      const answer = await callCommand(app, c.name, c.args);
      expect(await answer.text(), c.name).toBe(JSON.stringify(c.error));
      expect(answer.ok, c.name).toBe(false);
    }
    // Removing a dictation shortcut that was never registered changes nothing and succeeds.
    const removed = await callCommand(app, 'set_global_dictation_shortcut', { accel: null });
    expect(removed.ok).toBe(true);
    expect(await callCommand(app, 'dictation_set_theme', { choice: 'dark' }).then((r) => r.ok)).toBe(true);
  });

  it('answers the same through zv-invoke', () => {
    const home = mkdtempSync(join(tmpdir(), 'zv-e2e-invoke-'));
    try {
      const env: Record<string, string> = { ...(process.env as Record<string, string>), HOME: home, XDG_DATA_HOME: join(home, 'xdg') };
      delete env.DISPLAY;
      for (const c of cases.slice(0, 2)) {
        const run = spawnSync(join(binDir, 'zv-invoke'), [c.name, JSON.stringify(c.args)], { env, encoding: 'utf8', timeout: 30_000 });
        expect(run.stdout.trim(), c.name).toBe(`ERR ${c.error}`);
        expect(run.status).toBe(1);
      }
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
});
