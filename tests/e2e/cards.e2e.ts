// The cards that wait on the user, through the real page and the real runners: a question the
// model asks and the answer it gets back, a sandbox refusal accepted on its card and taken to
// the native consent, a running command moved to the background from its card, and the root's
// keys that unfold and fold the tool cards; a new file's preview counts its lines as the file has
// them, and a blocking question takes the focus into its answer field.
import { beforeAll, describe, expect, it } from 'vitest';
import { sseChunks, textReplyEvents, type MakerApiStandIn } from '../standins/maker-api/server.mjs';
import { toolCallChunks, keyGivenOnce, openProjectInActiveTab } from './agentPage';
import { pageRig, projectIn } from './rigs';

const KEY = 'zk-e2e-cartes';

/** The tool result the model received for `id` in the last request. */
function toolResultOf(api: MakerApiStandIn, id: string): any {
  // The conversation's title request can come last: it is not the turn.
  const r = api.chatRequests().filter((q) => (q.full ?? q.json).conv_id !== 'auto-title-gen').at(-1)!;
  const content = (r.full ?? r.json).messages.at(-1).content;
  return Array.isArray(content) ? content.find((b: any) => b.type === 'tool_result' && b.tool_use_id === id) : undefined;
}

const resultText = (block: any): string =>
  typeof block?.content === 'string' ? block.content : (block?.content ?? []).map((b: any) => b.text ?? '').join('');

describe('cards through the real page', () => {
  const rig = pageRig();
  const giveKey = keyGivenOnce(KEY);
  beforeAll(async () => {
    const project = projectIn(rig.app, 'cartes');
    await openProjectInActiveTab(rig.page, project);
  });

  async function send(text: string): Promise<void> {
    await rig.page.locator('[aria-label="Zone de saisie chat"] textarea').fill(text);
    await rig.page.getByRole('button', { name: 'Envoyer' }).click();
    // The page has no key yet: the first send waits on the key dialog.
    await giveKey(rig.page);
  }

  const idle = () => expect.poll(() => rig.page.locator('.chat-view').getAttribute('data-chat-state'), { timeout: 20_000 }).toBe('idle');

  async function allowPendingCall(): Promise<void> {
    const bar = rig.page.getByRole('group', { name: "Décision d'autorisation" });
    await bar.waitFor({ timeout: 15_000 });
    await bar.getByRole('button', { name: 'Autoriser' }).click();
  }

  it('shows the question card of ask_user and gives the model the option chosen with its digit', async () => {
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_q1', 'ask_user', { question: 'Quelle **couleur** ?', options: [{ label: 'Rouge' }, { label: 'Vert' }, { label: 'Bleu' }] }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Va pour le vert.'])) });
    await send('Choisis une couleur avec moi');
    const card = rig.page.getByRole('dialog', { name: "Question de l'agent" });
    await card.waitFor({ timeout: 15_000 });
    expect(await card.locator('.ask-user-option').count()).toBe(3);
    expect(await rig.page.locator('.chat-view').getAttribute('data-chat-state')).toBe('awaiting_user');
    await rig.page.keyboard.press('2');
    await idle();
    expect(resultText(toolResultOf(rig.api, 'toolu_q1'))).toBe('Vert');
    expect(await card.count()).toBe(0);
    expect(await rig.page.locator('.tool-card[data-tool-id="toolu_q1"]').getAttribute('data-status')).toBe('success');
  });

  it('answers a question skipped with Escape as skipped, not as never shown', async () => {
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_q2', 'ask_user', { question: 'On continue ?', options: ['Oui', 'Non'] }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Je continue sans réponse.'])) });
    await send('Demande-moi');
    await rig.page.getByRole('dialog', { name: "Question de l'agent" }).waitFor({ timeout: 15_000 });
    await rig.page.keyboard.press('Escape');
    await idle();
    const text = resultText(toolResultOf(rig.api, 'toolu_q2'));
    expect(text).not.toContain("n'a pas pu être affichée");
    expect(text).not.toBe('');
    expect(await rig.page.locator('.tool-card[data-tool-id="toolu_q2"] .status').textContent()).toBe('passé');
  });

  it('counts the lines of a new file as the file has them in its approval preview', async () => {
    const content = `${Array.from({ length: 31 }, (_, i) => `ligne ${i + 1}`).join('\n')}\n`;
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_c1', 'create_file', { path: 'notes.txt', content }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Fichier créé.'])) });
    await send('Crée les notes');
    const bar = rig.page.getByRole('group', { name: "Décision d'autorisation" });
    await bar.waitFor({ timeout: 15_000 });
    await expect.poll(() => rig.page.locator('.approval-more').textContent()).toBe('Voir tout (1 lignes restantes)');
    await rig.page.locator('.approval-more').click();
    expect(await rig.page.locator('.approval-more').textContent()).toBe('Masquer (31 lignes)');
    await bar.getByRole('button', { name: 'Autoriser' }).click();
    await idle();
  });

  it('puts the focus in the answer field of a blocking question as its card appears', async () => {
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_q3', 'ask_user', { question: 'Il manque la clé du serveur.', options: ['Abandonner'], stop_question: true }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Merci, je reprends.'])) });
    await send('Déploie');
    await rig.page.getByRole('dialog', { name: "Question de l'agent" }).waitFor({ timeout: 15_000 });
    const field = rig.page.getByLabel('Réponse au blocage');
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    await rig.page.keyboard.type('La clé est dans le coffre');
    await rig.page.getByRole('button', { name: 'Répondre' }).click();
    await idle();
    expect(resultText(toolResultOf(rig.api, 'toolu_q3'))).toContain('La clé est dans le coffre');
  });

  it('takes a sandbox refusal accepted on its card to the native consent, which a headless window refuses', async () => {
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_s1', 'run_bash', { command: 'touch /etc/zv-e2e-probe' }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Compris.'])) });
    await send('Écris dans /etc');
    await allowPendingCall();
    const card = rig.page.getByRole('dialog', { name: 'Cette commande a été bloquée par la sandbox' });
    await card.waitFor({ timeout: 20_000 });
    expect(await card.textContent()).toContain('touch /etc/zv-e2e-probe');
    // Enter on the card would refuse: only the button (or the three-modifier chord) goes on.
    await card.getByRole('button', { name: /Exécuter sans sandbox/ }).click();
    await idle();
    const text = resultText(toolResultOf(rig.api, 'toolu_s1'));
    expect(text).toContain('Autorisation ponctuelle hors sandbox » annulée');
    expect(text).toContain('commande NON relancée');
  });

  it('refuses the escalation on Enter', async () => {
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_s2', 'run_bash', { command: 'touch /etc/zv-e2e-probe-2' }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Tant pis.'])) });
    await send('Réessaie dans /etc');
    await allowPendingCall();
    await rig.page.getByRole('dialog', { name: 'Cette commande a été bloquée par la sandbox' }).waitFor({ timeout: 20_000 });
    await rig.page.keyboard.press('Enter');
    await idle();
    expect(resultText(toolResultOf(rig.api, 'toolu_s2'))).toContain('Exécution hors sandbox refusée par l’utilisateur');
  });

  it('moves a running command to the background from its card', async () => {
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_b1', 'run_bash', { command: 'echo debut; sleep 4; echo fin' }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Elle tourne en fond.'])) });
    await send('Lance la commande longue');
    await allowPendingCall();
    const card = rig.page.locator('.tool-card[data-tool-id="toolu_b1"]');
    await expect.poll(() => card.getAttribute('data-status'), { timeout: 15_000 }).toBe('pending');
    await expect.poll(() => card.locator('.live-tail').textContent().catch(() => ''), { timeout: 10_000 }).toContain('debut');
    await card.getByRole('button', { name: /Passer en arrière-plan/ }).click();
    await idle();
    expect(resultText(toolResultOf(rig.api, 'toolu_b1'))).toContain('Moved to background by user');
    // Its end folds into the transcript; the next test starts after it.
    await rig.page.locator('.bg-toast[data-status="done"]').first().waitFor({ timeout: 20_000 });
  });

  it('unfolds and folds the tool cards with the root keys', async () => {
    const open = () => rig.page.locator('.tool-card.open').count();
    const closedBefore = await rig.page.locator('.tool-card:not(.open)').count();
    expect(closedBefore).toBeGreaterThan(0);
    await rig.page.locator('body').click();
    await rig.page.keyboard.press('Control+ArrowDown');
    await rig.page.keyboard.press('Control+ArrowDown');
    // Opened cards push older ones out of the rendered window: every card still shown is open,
    // every activity group unfolded with the call and output rows of its lines.
    await expect.poll(() => rig.page.locator('.tool-card:not(.open)').count()).toBe(0);
    expect(await open()).toBeGreaterThan(0);
    expect(await rig.page.locator('.tool-group[data-open="false"]').count()).toBe(0);
    expect(await rig.page.locator('.tool-io').count()).toBeGreaterThan(0);
    await rig.page.keyboard.press('Control+ArrowUp');
    await expect.poll(open).toBe(0);
    expect(await rig.page.locator('.tool-io').count()).toBe(0);
  });
});
