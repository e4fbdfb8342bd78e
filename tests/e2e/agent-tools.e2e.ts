// The agent's shell, image and writing tools through the real page and back end: run_bash through
// the resource guard's supervisor script in the sandbox, read_image's byte checks and JPEG
// downscale ladder where Chromium's canvas encodes, and create_file and write_file writing real
// files, a replacement only with overwrite and after a backup.
import { describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { scriptedTurn, textOf } from './agentPage';
import { agentRig } from './rigs';

describe('agent tools through the real page', () => {
  const rig = agentRig('outils');

  const turn = (text: string, calls: Array<[string, object]>, final: string, approvals: number) => scriptedTurn(rig.api, rig.tab, text, calls, final, approvals);
  /** Writing calls, each approved; their tool results in order. */
  const writes = async (text: string, calls: Array<[string, object]>, final: string) =>
    (await turn(text, calls, final, calls.length)).map((content) => content.find((b: any) => b.type === 'tool_result'));

  it('runs run_bash inside the guard: a broad grep is refused, a cd is kept as the final folder, the output is the command’s own', async () => {
    const results = await turn(
      'Cherche partout puis va dans sous',
      [
        ['run_bash', { command: 'grep -rn motdepasse ~' }],
        ['run_bash', { command: 'mkdir -p sous && cd sous && echo arrivé' }],
        ['run_bash', { command: 'pwd' }],
      ],
      'Fait.',
      3,
    );
    const [grep, cd, pwd] = results.map((c) => c.find((b: any) => b.type === 'tool_result'));
    expect(grep.is_error).toBe(true);
    expect(textOf(grep.content)).toContain('Recherche récursive refusée sur une racine large.');
    expect(cd.is_error).toBeFalsy();
    expect(textOf(cd.content)).toContain('--- stdout ---\narrivé');
    expect(textOf(cd.content)).not.toContain('__kesg');
    expect(textOf(pwd.content)).toContain(`--- stdout ---\n${join(rig.project, 'sous')}`);
  });

  it('checks image bytes before sending them and brings a heavy image under the budget as JPEG', { timeout: 150_000 }, async () => {
    // A noise image compresses badly: its PNG is far above 60,000 estimated tokens.
    const noise = await rig.tab.page.evaluate(async () => {
      const canvas = new OffscreenCanvas(1000, 700);
      const ctx = canvas.getContext('2d')!;
      const img = ctx.createImageData(1000, 700);
      for (let i = 0; i < img.data.length; i++) img.data[i] = i % 4 === 3 ? 255 : Math.floor(Math.random() * 256);
      ctx.putImageData(img, 0, 0);
      // A photo-like image: smooth gradients with grain, heavy as PNG, light as JPEG.
      const photo = new OffscreenCanvas(1200, 900);
      const pctx = photo.getContext('2d')!;
      const grain = pctx.createImageData(1200, 900);
      for (let y = 0; y < 900; y++)
        for (let x = 0; x < 1200; x++) {
          const i = (y * 1200 + x) * 4;
          const jitter = () => Math.floor(Math.random() * 13) - 6;
          grain.data[i] = (x / 1200) * 255 + jitter();
          grain.data[i + 1] = (y / 900) * 255 + jitter();
          grain.data[i + 2] = 128 + jitter();
          grain.data[i + 3] = 255;
        }
      pctx.putImageData(grain, 0, 0);
      const small = new OffscreenCanvas(8, 8);
      small.getContext('2d')!.fillRect(0, 0, 8, 8);
      const bytes = async (c: OffscreenCanvas, type: string) => {
        const raw = new Uint8Array(await (await c.convertToBlob({ type })).arrayBuffer());
        let text = '';
        for (let i = 0; i < raw.length; i += 32_768) text += String.fromCharCode(...raw.subarray(i, i + 32_768));
        return btoa(text);
      };
      return { photo: await bytes(photo, 'image/png'), png: await bytes(canvas, 'image/png'), jpeg: await bytes(small, 'image/jpeg'), tinyPng: await bytes(small, 'image/png') };
    });
    const png = Buffer.from(noise.png, 'base64');
    expect(png.length).toBeGreaterThan(1_000_000);
    console.log('[e2e] image written', png.length);
    expect(png.length).toBeLessThan(5_000_000);
    const tiny = Buffer.from(noise.tinyPng, 'base64');
    writeFileSync(join(rig.project, 'bruit.png'), png);
    const photo = Buffer.from(noise.photo, 'base64');
    console.log('[e2e] photo written', photo.length);
    expect(photo.length).toBeLessThan(5_000_000);
    writeFileSync(join(rig.project, 'dégradé.png'), photo);
    writeFileSync(join(rig.project, 'vide.png'), '');
    writeFileSync(join(rig.project, 'texte.png'), 'Error: capture failed\n');
    writeFileSync(join(rig.project, 'coupé.png'), tiny.subarray(0, tiny.length - 12));
    writeFileSync(join(rig.project, 'photo.png'), Buffer.from(noise.jpeg, 'base64'));

    const results = await turn(
      'Regarde ces images',
      ['dégradé.png', 'bruit.png', 'vide.png', 'texte.png', 'coupé.png', 'photo.png'].map((path) => ['read_image', { path }] as [string, object]),
      'Images vues.',
      0,
    );
    const [heavy, tooHeavy, empty, text, cut, jpegAsPng] = results.map((content) => ({
      result: content.find((b: any) => b.type === 'tool_result'),
      images: [...content, ...content.flatMap((b: any) => (Array.isArray(b.content) ? b.content : []))].filter((b: any) => b.type === 'image'),
    }));

    expect(textOf(heavy.result.content)).toMatch(/\[Image réduite automatiquement : 1200×900 → \d+×\d+, \d+k tokens estimés\]/);
    expect(heavy.images).toHaveLength(1);
    expect(heavy.images[0].source.media_type).toBe('image/jpeg');
    expect(Buffer.from(heavy.images[0].source.data, 'base64').subarray(0, 3)).toEqual(Buffer.from([0xff, 0xd8, 0xff]));
    expect(heavy.images[0].source.data.length / 3).toBeLessThanOrEqual(60_000);

    // Pure noise stays too heavy at every rung: refused, nothing sent.
    expect(textOf(tooHeavy.result.content)).toMatch(/^\[Image · bruit\.png\] analyse visuelle automatique refusée : image trop lourde pour read_image/);
    expect(tooHeavy.images).toHaveLength(0);

    for (const refused of [empty, text, cut]) {
      expect(refused.result.is_error).toBe(true);
      expect(textOf(refused.result.content)).toMatch(/^\[read_image · .+\] image non envoyée au modèle : /);
      expect(refused.images).toHaveLength(0);
    }
    expect(textOf(jpegAsPng.result.content)).toContain('[Type réel image/jpeg (extension : image/png)]');
    expect(jpegAsPng.images[0].source.media_type).toBe('image/jpeg');
  });

  it('reads a misnamed Markdown file from where it is, one section of it, and its outline', async () => {
    mkdirSync(join(rig.project, 'docs'), { recursive: true });
    writeFileSync(join(rig.project, 'docs', 'Guide.md'), '# Install\n## Linux\napt\n# Usage\n```sh\n# commentaire\n```\n## Linux\nlancer');
    const results = await turn(
      'Lis la section Linux de l’usage',
      [
        // The near-name search looks under the shell's folder, which the first test left in "sous".
        ['run_bash', { command: `cd ${rig.project}` }],
        ['read_file', { path: 'guide.md', sections: ['Usage > Linux'] }],
        ['read_file', { path: 'docs/Guide.md', heading_depth: 1 }],
      ],
      'Lu.',
      1,
    );
    const [section, outline] = results.slice(1).map((c) => c.find((b: any) => b.type === 'tool_result'));
    const path = join(rig.project, 'docs', 'Guide.md');
    expect(section.is_error).toBeFalsy();
    expect(textOf(section.content)).toBe(`[read_file · sections Markdown · Usage > Linux (lignes 8-9 · 15 caractères)]\n${path}\n\n## Linux\nlancer`);
    expect(textOf(outline.content)).toContain(`${path}\n\nColonnes : titre | lignes inclusives | caractères, sous-sections incluses\n\n# Install | 1-3 | 22\n# Usage | 4-9 | 47\n`);
  });

  it('creates a note, a Word document and a mail draft, then replaces the document with a backup', { timeout: 150_000 }, async () => {
    // Absolute paths: the shell's folder, where relative paths start, moved in an earlier test.
    const at = (name: string) => join(rig.project, name);
    const [note, docx, eml] = await writes(
      'Prépare les livrables',
      [
        ['create_file', { path: at('notes.md'), content: '# Notes\nligne 2' }],
        ['write_file', { path: at('rapport.docx'), markdown: '# Rapport\n\nTout va bien.' }],
        ['write_file', { path: at('envoi.eml'), title: 'Rapport été', markdown: 'Ci-joint.', to: 'anne@exemple.fr', attachments: [at('rapport.docx')] }],
      ],
      'Livrables prêts.',
    );
    expect(note.is_error).toBeFalsy();
    expect(textOf(note.content)).toBe(`${at('notes.md')} créé (15c, 2 lignes)`);
    expect(readFileSync(join(rig.project, 'notes.md'), 'utf8')).toBe('# Notes\nligne 2');
    expect(textOf(docx.content).startsWith(`${at('rapport.docx')} écrit (`)).toBe(true);
    const parts = execFileSync('python3', ['-c', 'import sys, zipfile; print("\\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))', join(rig.project, 'rapport.docx')], { encoding: 'utf8' });
    expect(parts.split('\n')).toContain('word/document.xml');
    expect(textOf(eml.content)).toContain('- PJ rapport.docx (');
    const subject = execFileSync('python3', ['-c', 'import sys, email; from email import policy; m = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=policy.default); print(m["Subject"], m["X-Unsent"])', join(rig.project, 'envoi.eml')], { encoding: 'utf8' });
    expect(subject.trim()).toBe('Rapport été 1');

    const [refused, replaced] = await writes(
      'Remplace le rapport',
      [
        ['write_file', { path: at('rapport.docx'), markdown: '# Rapport v2' }],
        ['write_file', { path: at('rapport.docx'), markdown: '# Rapport v2', overwrite: true }],
      ],
      'Rapport remplacé.',
    );
    expect(refused.is_error).toBe(true);
    expect(textOf(refused.content)).toBe(`write_file : ${at('rapport.docx')} existe déjà. Autre nom, ou overwrite:true (une copie de sauvegarde est faite avant).`);
    const backups = join(rig.app.home, '.kelvra', 'sauvegardes');
    expect(textOf(replaced.content)).toContain(`sauvegarde de l'ancien fichier : ${backups}/rapport.sauvegarde-`);
    expect(existsSync(backups) && readdirSync(backups).some((n) => /^rapport\.sauvegarde-\d{8}-\d{6}\.docx$/.test(n))).toBe(true);

    // The same tool edits the document where it is, and sends a new table to the spreadsheet writer.
    const [edited, table] = await writes(
      'Corrige le rapport et fais le tableau',
      [
        ['write_file', { path: at('rapport.docx'), ops: [{ op: 'replace_text', find: 'Rapport v2', replace: 'Rapport final' }] }],
        ['write_file', { path: at('ventes.xlsx'), sheets: [{ name: 'Ventes', columns: ['mois', 'total'], rows: [['janvier', 3]] }] }],
      ],
      'Fait.',
    );
    expect(edited.is_error).toBeFalsy();
    const body = execFileSync('python3', ['-c', 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read("word/document.xml").decode())', join(rig.project, 'rapport.docx')], { encoding: 'utf8' });
    expect(body).toContain('Rapport final');
    expect(body).not.toContain('Rapport v2');
    // The "Fichiers déposés" module is off in a fresh installation.
    expect(table.is_error).toBe(true);
    expect(textOf(table.content)).toContain('Module « Fichiers déposés » désactivé');
    expect(existsSync(join(rig.project, 'ventes.xlsx'))).toBe(false);
  });

  it('writes a PDF whose Polish, Greek and Cyrillic letters read back as written, and French text in the standard fonts', { timeout: 150_000 }, async () => {
    const at = (name: string) => join(rig.project, name);
    const foreign = 'Łódź, Ελλάδα et Москва';
    const french = 'Élodie a payé 12 € à Noël';
    const [villes, note] = await writes(
      'Écris les deux PDF',
      [
        ['create_file', { path: at('villes.pdf'), content: `# Villes\n\n${foreign}` }],
        ['create_file', { path: at('note.pdf'), content: `# Note\n\n${french}` }],
      ],
      'Écrits.',
    );
    const read = (name: string) => execFileSync('pdftotext', [at(name), '-'], { encoding: 'utf8' });
    const fonts = (name: string) => execFileSync('pdffonts', [at(name)], { encoding: 'utf8' });
    // The page fetched the fonts its build carries.
    expect(villes.is_error).toBeFalsy();
    expect(textOf(villes.content)).toContain('relu : 1 page');
    expect(read('villes.pdf')).toContain(foreign);
    expect(fonts('villes.pdf')).toMatch(/\+DejaVuSans +CID TrueType +Identity-H +yes yes yes/);
    // Text the standard fonts can write keeps them.
    expect(note.is_error).toBeFalsy();
    expect(read('note.pdf')).toContain(french);
    expect(fonts('note.pdf')).toContain('Helvetica');
    expect(fonts('note.pdf')).not.toContain('DejaVu');
  });

  it('profiles a 40 MB CSV in a worker from slices of its head, and a small one whole', { timeout: 150_000 }, async () => {
    const big = join(rig.project, 'gros.csv');
    const block = Array.from({ length: 20_000 }, (_v, i) => `${i},client ${i % 97},${(i % 1000) / 10}`).join('\n') + '\n';
    writeFileSync(big, 'id,client,montant\n');
    while (statSync(big).size < 40 * 1024 * 1024) appendFileSync(big, block);
    writeFileSync(join(rig.project, 'petit.csv'), 'id,ville\n1,Lyon\n2,Nantes\n');
    const workers: string[] = [];
    rig.tab.page.on('worker', (w) => workers.push(w.url()));
    const [gros, petit] = (await turn('Lis les deux', [['read_file', { path: big }], ['read_file', { path: join(rig.project, 'petit.csv') }]], 'Lus.', 0)).map((c) =>
      c.find((b: any) => b.type === 'tool_result'),
    );
    expect(gros.is_error).toBeFalsy();
    expect(textOf(gros.content)).toMatch(/Profil calculé sur les 16 premiers Mo du fichier \(4\d(,\d)? Mo\)/);
    expect(textOf(gros.content)).toMatch(/## gros\.csv — [1-9][\d ]* lignes × 3 colonnes/);
    expect(workers.filter((u) => /profile\.worker/.test(u)).length).toBeGreaterThanOrEqual(1);
    expect(textOf(petit.content)).toContain('## petit.csv — 2 lignes × 2 colonnes');
    expect(textOf(petit.content)).not.toContain('premiers Mo');
  });
});
