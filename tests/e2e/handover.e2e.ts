// A conversation handed over to a new tab through the real page and back end: the model asks for
// the handover, the target writes its plan in the chat, the source validates it in lower case and
// the target is freed; a second handover whose target never writes a plan is blocked and
// cancelled, which gives the source its title and state back and closes the target tab; a third
// takes a plan written through the tool through one correction round.
import { describe, expect, it } from 'vitest';
import { callCommand } from './harness';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { KEY, lastUserContent, toolCallChunks } from './agentPage';
import { pageRig } from './rigs';

const PLAN = "## Contexte compris\nRefonte de l'API de réservation.\n## Déjà réalisé\nRoutes v1 livrées.\n## À réaliser\nRoutes v2 et leurs tests.";

describe('a handover between two tabs', () => {

  const rig = pageRig();

  const text = (pieces: string) => ({ chunks: sseChunks(textReplyEvents([pieces])) });
  let calls = 0;
  const tool = (name: string, input: object) => ({ chunks: toolCallChunks(`toolu_${name}_${++calls}`, name, input) });
  const tabIds = () => rig.page.locator('.tab-mount[data-tab-id]').evaluateAll((els) => els.map((e) => e.getAttribute('data-tab-id')!));
  const tabLabel = (id: string) => rig.page.locator(`[role="tab"][data-tab-id="${id}"]`).getAttribute('aria-label');
  const view = (id: string) => rig.page.locator(`.tab-mount[data-tab-id="${id}"] .chat-view`);
  const viewText = (id: string) => view(id).textContent();
  const chats = () => rig.api.chatRequests().filter((r) => (r.full ?? r.json).conv_id !== 'auto-title-gen');
  const convOfRequestWith = (marker: string) => chats().find((r) => JSON.stringify(lastUserContent(r)).includes(marker))?.json.conv_id as string | undefined;
  const lastSentTo = (conv: string) => JSON.stringify(lastUserContent(chats().filter((r) => r.json.conv_id === conv).at(-1)!));
  const invoke = async (name: string, args: object) => (await callCommand(rig.app, name, args)).json();

  async function sendIn(tabId: string, message: string): Promise<void> {
    // The tab bar shows once a second tab is open.
    if ((await tabIds()).length > 1) await rig.page.locator(`[role="tab"][data-tab-id="${tabId}"]`).click();
    await view(tabId).locator('[aria-label="Zone de saisie chat"] textarea').fill(message);
    await view(tabId).getByRole('button', { name: 'Envoyer' }).click();
  }

  it('hands over, stores the plan written in the chat, and frees the target on the source’s lower-case verdict', async () => {
    const [source] = await tabIds();
    rig.api.queue('/ai/proxy', tool('session_state_update', { operation: 'set_field', field: 'sujet', value: 'Refonte API' }));
    rig.api.queue('/ai/proxy', tool('conversation_handover', {}));
    // The source's closing round and the target's first round race for the next answer.
    rig.api.queue('/ai/proxy', text(PLAN));
    rig.api.queue('/ai/proxy', text(PLAN));
    rig.api.queue('/ai/proxy', text('plan validé'));
    rig.api.queue('/ai/proxy', text('Je reprends les routes v2.'));
    await sendIn(source!, 'Passe la main à une nouvelle conversation.');
    const dialog = rig.page.getByRole('dialog', { name: 'Démarrer avec Zentrova' });
    await dialog.getByLabel("J'ai déjà une clé API").fill(KEY);
    await dialog.getByRole('button', { name: 'Enregistrer' }).click();

    await expect.poll(async () => (await tabIds()).length, { timeout: 30_000 }).toBe(2);
    const target = (await tabIds())[1]!;
    await expect.poll(() => viewText(target), { timeout: 60_000 }).toContain('✅ Plan validé par la conversation source. La cible est maintenant libérée.');
    expect(await viewText(target)).toContain('⏳ Document de passation v1 soumis à la conversation source.');
    // The source is the group's first page, named after the subject it had.
    expect(await viewText(source!)).toContain('- Conversation renommée ♻️ 1 - Refonte API');

    // The review went to the source, the release to the target, with the fallback advice.
    await expect.poll(() => convOfRequestWith('# Plan validé par la source')).toBeTruthy();
    const sourceConv = convOfRequestWith('# Validation obligatoire du document de reprise v1')!;
    const targetConv = convOfRequestWith('# Plan validé par la source')!;
    expect(sourceConv).not.toBe(targetConv);
    const release = lastSentTo(targetConv);
    expect(release).toContain('# Plan validé par la source');
    expect(release).toContain('Ce conseil est un fallback prudent');

    const plan = await invoke('handover_plan_read', { convId: targetConv });
    expect(plan.plan).toMatchObject({
      revision: 1,
      sections: { context: "Refonte de l'API de réservation.", completed: 'Routes v1 livrées.', remaining: 'Routes v2 et leurs tests.' },
      validation: { revision: 1, source_conv_id: sourceConv },
    });
  });

  it('blocks a target that writes no plan after one reminder, and cancelling gives the source back', async () => {
    const [, first] = await tabIds();
    rig.api.queue('/ai/proxy', tool('conversation_handover', {}));
    rig.api.queue('/ai/proxy', text('Je regarde le code.'));
    rig.api.queue('/ai/proxy', text('Je regarde le code.'));
    rig.api.queue('/ai/proxy', text('Toujours pas de plan.'));
    await sendIn(first!, 'Passe la main à une nouvelle conversation.');

    await expect.poll(async () => (await tabIds()).length, { timeout: 30_000 }).toBe(3);
    const second = (await tabIds())[2]!;
    await expect.poll(() => viewText(second), { timeout: 60_000 }).toContain(
      '⚠️ Validation du plan bloquée — la cible n’a pas produit le plan structuré attendu après relance',
    );
    // The first target is now the second page of the group.
    expect(await viewText(first!)).toContain('- Conversation renommée ♻️ 2 - Refonte API');
    expect(chats().some((r) => JSON.stringify(lastUserContent(r)).includes('# Plan requis — aucun tool'))).toBe(true);

    await rig.page.locator(`[role="tab"][data-tab-id="${second}"]`).click();
    await view(second).getByRole('button', { name: 'Annuler la passation' }).click();
    await expect.poll(async () => (await tabIds()).length, { timeout: 30_000 }).toBe(2);
    await expect.poll(() => tabLabel(first!)).toMatch(/^Onglet 2 — Refonte API \(/);
    const firstConv = convOfRequestWith('# Plan validé par la source')!;
    const doc = await invoke('session_state_read', { convId: firstConv });
    // The first target is the live end of the group again, without a page.
    expect(doc.state.convgroup_page ?? null).toBeNull();
    expect(doc.state.convgroup_members.at(-1)).toBe(firstConv);
  });

  it('takes a plan the target wrote through the tool, runs one correction round, and validates the corrected revision', async () => {
    const [, first] = await tabIds();
    rig.api.queue('/ai/proxy', tool('conversation_handover', {}));
    rig.api.queue('/ai/proxy', text('Je prépare la reprise.'));
    rig.api.queue('/ai/proxy', text('Je prépare la reprise.'));
    // After the reminder the target writes the plan through its tool.
    rig.api.queue('/ai/proxy', tool('session_state_update', { operation: 'handover_plan_initialize', context: 'Refonte API.', completed: 'Routes v1.', remaining: 'Routes v2.' }));
    rig.api.queue('/ai/proxy', text('Plan enregistré.'));
    rig.api.queue('/ai/proxy', text('CORRECTIONS REQUISES\n1. Ajoute les tests des routes v2.'));
    rig.api.queue('/ai/proxy', tool('session_state_update', { operation: 'handover_plan_update_section', section: 'remaining', value: 'Routes v2 et leurs tests.', expected_revision: 1 }));
    rig.api.queue('/ai/proxy', text('Section corrigée.'));
    rig.api.queue('/ai/proxy', text('PLAN VALIDÉ\nRELECTURE: inutile\nMOTIF: plan complet'));
    rig.api.queue('/ai/proxy', text('Je reprends.'));
    await sendIn(first!, 'Passe la main à une nouvelle conversation.');

    await expect.poll(async () => (await tabIds()).length, { timeout: 30_000 }).toBe(3);
    const third = (await tabIds())[2]!;
    await expect.poll(() => viewText(third), { timeout: 60_000 }).toContain('✅ Plan validé par la conversation source.');
    expect(await viewText(third)).toContain('⏳ Document de passation v2 soumis à la conversation source.');
    const correction = convOfRequestWith('# Document de passation à corriger — révision actuelle 2');
    await expect.poll(() => lastSentTo(correction!)).toContain('# Plan validé par la source');
    const release = lastSentTo(correction!);
    expect(release).toContain('Conseil de relecture : INUTILE');
    expect(release).toContain('Ne relis pas la conversation source par défaut');
    expect(release).not.toContain('Écart de validation');
    const plan = await invoke('handover_plan_read', { convId: correction });
    expect(plan.plan).toMatchObject({ revision: 2, sections: { remaining: 'Routes v2 et leurs tests.' }, validation: { revision: 2 } });
  });

});
