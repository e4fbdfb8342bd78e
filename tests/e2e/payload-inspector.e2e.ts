// The developer flavour's payload inspector on the real page: its shortcut opens the dumps of the
// current conversation from the maker-API stand-in in a frame sandboxed without the page's origin,
// and its JSON export lands in the downloads folder through the shell; the export event writes the
// conversation to the home folder's fixed file.
import { describe, expect, it } from 'vitest';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pageRig } from './rigs';

const json = (body: unknown) => ({ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
const dump = (index: number, system: string) => ({
  status: 'ok',
  started_at: '2026-12-15T10:00:00Z',
  context: { provider: 'anthropic', conv_id: 'c', message_index: index, iteration: 1 },
  request: { call_params: { model: 'claude-x', system, messages: [{ role: 'user', content: '<script>parent.pwned=1</script>Bonjour' }] }, extra_headers: { authorization: '***' } },
  response: { text: 'Salut', usage: { input_tokens: 12, output_tokens: 3 } },
});

describe('the payload inspector (developer flavour)', () => {
  // No downloads folder yet: the export makes it.
  const rig = pageRig({ signedIn: 'kvk-e2e-inspector-key', env: { ZENTROVA_FLAVOR: 'developer' } });

  it('opens on Ctrl+Shift+I with the turns of the conversation and exports the provider calls', { timeout: 90_000 }, async () => {
    const composer = rig.page.locator('[aria-label="Zone de saisie chat"] textarea');
    await composer.fill('Bonjour');
    await composer.press('Enter');
    await expect.poll(() => rig.api.chatRequests().filter((r: any) => (r.full ?? r.json)?.conv_id !== 'auto-title-gen').length, { timeout: 30_000 }).toBeGreaterThan(0);
    const convId = (rig.api.chatRequests().find((r: any) => (r.full ?? r.json)?.conv_id !== 'auto-title-gen') as any).json.conv_id as string;
    const list = `/admin-c5e7a2/dump/by-conv/${encodeURIComponent(convId)}`;
    rig.api.queue(list, json({ dumps: [{ filename: 'd-002.json', date_dir: '2026-12-15' }, { filename: 'd-001.json', date_dir: '2026-12-15' }] }));
    rig.api.queue('/admin-c5e7a2/dump/file/d-001.json', json(dump(0, 'Tu es utile.')));
    rig.api.queue('/admin-c5e7a2/dump/file/d-002.json', json(dump(1, 'Tu es utile !')));

    await rig.page.keyboard.press('Control+Shift+I');
    const panel = rig.page.getByRole('complementary', { name: 'Payload brut envoyé au LLM' });
    await panel.waitFor({ timeout: 15_000 });
    const frame = panel.locator('iframe');
    await frame.waitFor({ timeout: 15_000 });
    expect(await frame.getAttribute('sandbox')).toBe('allow-scripts');
    const inner = rig.page.frameLocator('.payload-inspector iframe');
    await expect.poll(() => inner.locator('header h1').innerText(), { timeout: 10_000 }).toBe(`DUMP ${convId.slice(0, 8)}`);
    expect(await inner.getByRole('button', { name: 'Diffs (1)' }).count()).toBe(1);
    expect(await rig.page.evaluate(() => (window as any).pwned)).toBeUndefined();
    const sent = rig.api.requests.filter((r: any) => r.path.startsWith('/admin-c5e7a2/dump/'));
    expect(sent.every((r: any) => r.headers.authorization === 'Bearer kvk-e2e-inspector-key')).toBe(true);

    await panel.getByRole('button', { name: '⬇ JSON appels' }).click();
    await panel.getByRole('status').filter({ hasText: '✓ enregistré : ' }).waitFor({ timeout: 10_000 });
    const downloads = join(rig.app.home, 'Downloads');
    await expect.poll(() => (existsSync(downloads) ? readdirSync(downloads) : []).length).toBe(1);
    const name = readdirSync(downloads)[0]!;
    expect(name).toMatch(new RegExp(`^provider-calls-${convId.slice(0, 8)}-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.json$`));
    const calls = JSON.parse(readFileSync(join(downloads, name), 'utf8'));
    expect(calls.map((c: any) => c.source)).toEqual(['d-001.json', 'd-002.json']);

    await rig.page.keyboard.press('Control+Shift+I');
    await expect.poll(() => panel.count()).toBe(0);

    // The export event writes the newest dump to the home folder's fixed file and says where.
    rig.api.queue(list, json({ dumps: [{ filename: 'd-002.json', date_dir: '2026-12-15' }] }));
    rig.api.queue('/admin-c5e7a2/dump/file/d-002.json', json(dump(1, 'Tu es utile !')));
    await rig.page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:export-conversation')));
    const target = join(rig.app.home, 'tcr_desktop_export.md');
    await expect.poll(() => existsSync(target), { timeout: 10_000 }).toBe(true);
    expect(readFileSync(target, 'utf8')).toContain('d-002.json');
    await expect
      .poll(() => rig.page.getByText(`debug: convId=${convId} | DUMP_FOUND d-002.json`).count(), { timeout: 10_000 })
      .toBe(1);
  });
});
