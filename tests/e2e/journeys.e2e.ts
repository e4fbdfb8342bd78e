// The side panel's business demonstrations in the real page: the tariff panel on the compiled
// presets (its models and databases kept under ~/.kelvra/desktop_coefs), and the quote journey
// run end to end: the agent's devis_prepare draft, the form card writing both files into the
// project's en_cours/, and the print step opening the page with the system opener.
import { beforeAll, describe, expect, it } from 'vitest';
import type { Locator } from 'playwright-core';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { toolCallChunks } from './agentPage';
import { agentRig, recordingOpener } from './rigs';

const NNBSP = '\u202f';
const YEAR = new Date().getFullYear();

describe('the journeys of the side panel in the real page', () => {
  const opener = recordingOpener();
  const rig = agentRig('atelier', { env: opener.env, files: { [`en_cours/DEV-${YEAR}-007_martin.md`]: '# Devis' } });
  let panel: Locator;
  beforeAll(async () => {
    await rig.tab.page.keyboard.press('Control+Shift+P');
    panel = rig.tab.page.getByRole('complementary', { name: 'Panneau latéral' });
    await panel.waitFor();
  });

  it('prices a travel profile on the demo presets and keeps the files in desktop_coefs', async () => {
    await panel.getByRole('tab', { name: 'Tarifs' }).click();
    await panel.getByText('Aucun modèle chargé.').waitFor();
    await panel.getByRole('button', { name: 'Charger les présets démo' }).click();
    const premium = panel.locator('[data-premium]');
    // The motor preset with its database, first modality of every variable.
    await expect.poll(() => premium.textContent()).toBe('471 €');
    await panel.getByRole('combobox', { name: 'Modèle' }).selectOption('tarif_voyage_medex_v1');
    await panel.getByRole('combobox', { name: 'BDD' }).selectOption('bdd_voyage_medex_demo');
    await panel.getByRole('combobox', { name: 'age_categ' }).selectOption('66-75');
    await panel.getByRole('combobox', { name: 'destination_zone' }).selectOption('USA-Canada');
    await panel.getByRole('combobox', { name: 'duree_voyage' }).selectOption('16-30j');
    await panel.getByRole('combobox', { name: 'antecedents_medicaux' }).selectOption('mineur');
    // 0.1 × 1.75 × 1.2 × 1.6 × 1.3 × 4200 × 1.5 × 3 × 1.05 × 1.2 × 1.2 = 12 482.35
    await expect.poll(() => premium.textContent()).toBe(`12${NNBSP}482 €`);
    expect(await panel.locator('.tariff-grid .corner').textContent()).toBe('age_categ \\ destination_zone');
    expect(await panel.getByRole('option', { name: /bdd_voyage_medex_demo · 5\s000 polices/ }).count()).toBe(1);

    const coefs = join(rig.app.home, '.kelvra', 'desktop_coefs');
    await expect.poll(() => existsSync(join(coefs, 'databases', 'bdd_voyage_medex_historique_v1.csv'))).toBe(true);
    expect(JSON.parse(readFileSync(join(coefs, 'tarif_voyage_medex_v1.json'), 'utf8'))).toMatchObject({ type: 'multiplicative_iard', model_name: 'tarif_voyage_medex_v1', base_cm: 4200 });
    expect(readFileSync(join(coefs, 'databases', 'bdd_auto_demo.csv'), 'utf8').split('\n')[0]).toBe('police_id,age_categ,sexe,bonus_malus,puissance_fiscale');
  });

  it('runs the quote journey: the agent prefills, the card writes both files, the print step opens the page', async () => {
    await panel.getByRole('tab', { name: 'Devis' }).click();
    await panel.getByRole('button', { name: 'Préparer le parcours' }).click();
    const quest = panel.getByRole('region', { name: 'Parcours de création de devis' });
    await quest.getByText('Modèles : 5 fichier(s) créé(s).').waitFor();
    expect(readFileSync(join(rig.project, 'doc', 'ref', 'FACTURATION.md'), 'utf8').split('\n')[0]).toContain('vlm_ref@0.1.0');

    rig.api.queue('/ai/proxy', {
      chunks: toolCallChunks('toolu_devis', 'devis_prepare', {
        emetteur_nom: 'Atelier Bois',
        emetteur_siret: '123 456 789 00012',
        client_nom: 'Société Générale & Fils',
        lignes: [{ designation: 'Pose de parquet', qte: 3, pu_ht: 19.99 }],
        taux_tva: 20,
      }),
    });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['J’ai retrouvé le client et la prestation.'])) });
    await quest.locator('[data-step="devis-preparer"]').click();
    await rig.tab.enterKey();
    await expect.poll(() => quest.locator('[data-step="devis-preparer"]').getAttribute('data-status'), { timeout: 60_000 }).toBe('done');

    await quest.locator('[data-step="devis-verifier"]').click();
    const card = quest.getByRole('form', { name: 'Nouveau devis' });
    await expect.poll(() => card.getByLabel('Numéro du devis').inputValue()).toBe(`DEV-${YEAR}-008`);
    expect(await card.getByLabel('Nom / raison sociale *').inputValue()).toBe('Société Générale & Fils');
    expect(await card.locator('[data-total="ttc"]').textContent()).toBe('71,96 €');
    await card.getByLabel('Adresse complète').nth(1).fill('12 rue des Lilas, Lyon');
    await card.getByRole('button', { name: 'Créer le devis' }).click();

    const base = `DEV-${YEAR}-008_societe-generale-fils`;
    await quest.getByText(`Devis courant : ${base}`).waitFor();
    const md = readFileSync(join(rig.project, 'en_cours', `${base}.md`), 'utf8');
    expect(md).toContain('| Pose de parquet | 3 | 19,99 € | 59,97 € |');
    expect(md).toContain('- TVA (20 %) : 11,99 €');
    expect(md).toContain('- 12 rue des Lilas, Lyon');
    const html = readFileSync(join(rig.project, 'en_cours', `${base}.html`), 'utf8');
    expect(html).toContain('Société Générale &amp; Fils');
    expect(html).toContain('71,96 €');

    await quest.locator('[data-step="devis-imprimer"]').click();
    await expect.poll(opener.opened).toBe(
      `${join(rig.project, 'en_cours', `${base}.html`)}\n`,
    );
    await quest.getByText(/^Devis prêt !/).waitFor();
  });
});
