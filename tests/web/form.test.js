import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { useBrowser } from './common.js';
import { linesOf } from './harness.js';

const env = useBrowser();
const withPanel = (options, body) => env.withPanel(options, body);
const STARTED = '🚀 Zorvex Client démarré';
const NO_CONFIG = 'watcher.config.json not found. Searched: /home/player/.config/zorvex-client/watcher.config.json';

const VALUES = {
  appwrite_endpoint: 'https://db.example.io/v1', appwrite_project: 'proj', db_id: 'db',
  collection_id: 'races', ryujinx_log_dir: '', player_name: 'Mario', tournament_id: 'cup',
  season_id: 'season-0',
};
const FIRST_RUN = {
  values: { season_id: 'season-0' }, key_set: false, source: null, searched: ['/a', '/b'], warnings: [],
  folders: [
    { path: '/home/player/.config/Ryujinx/Logs', origin: 'Ryujinx', exists: true, logs: 3, races: 12 },
    { path: '/home/player/.var/app/org.ryujinx.Ryujinx/config/Ryujinx/Logs', origin: 'Flatpak', exists: false, logs: 0, races: 0 },
  ],
  join: null, join_error: null,
};

// What the player sees in the form.
function readForm() {
  const form = document.getElementById('settingsForm');
  const fields = document.getElementById('settingsFields');
  const errors = {};
  for (const field of fields.querySelectorAll('.field')) {
    const text = field.querySelector('.field-error').textContent;
    if (text) errors[field.dataset.field] = text;
  }
  const visible = (id) => !document.getElementById(id).hidden;
  return {
    open: !form.hidden,
    source: document.getElementById('settingsSource').textContent,
    values: Object.fromEntries([...fields.querySelectorAll('input')].map((i) => [i.name, i.value])),
    keyPlaceholder: fields.elements.namedItem('appwrite_api_key').placeholder,
    keyState: document.getElementById('keyState').textContent,
    folders: [...document.querySelectorAll('#logFolders button')].map((b) => [b.textContent, b.disabled]),
    errors,
    formError: visible('formError') ? document.getElementById('formError').textContent : '',
    checks: [...document.querySelectorAll('#checkLines li')].map((li) => li.textContent),
    join: visible('joinPreview') ? document.getElementById('joinSummary').textContent : null,
    joinValues: [...document.querySelectorAll('#joinValues dt, #joinValues dd')].map((n) => n.textContent),
    joinError: visible('joinError') ? document.getElementById('joinError').textContent : '',
    warnings: [...document.querySelectorAll('#settingsWarnings li')].map((li) => li.textContent),
  };
}

const form = (panel) => panel.page.evaluate(readForm);
async function eventuallyForm(panel, check, limitMs = 20000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const state = await form(panel);
    try {
      check(state);
      return state;
    } catch (err) {
      if (Date.now() > deadline) throw err;
    }
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}
const argsOf = (panel, command) => panel.page.evaluate(
  (c) => window.__stub.calls.filter((call) => call.command === c).map((call) => call.args[0]), command);

describe('settings form', () => {
  test('first run: no settings anywhere, the form opens by itself with the folders found', () =>
    withPanel({ rules: { settings_form: { value: FIRST_RUN }, start_watcher: { error: NO_CONFIG } } }, async (panel) => {
      const state = await eventuallyForm(panel, (s) => assert.equal(s.open, true));
      assert.match(state.source, /^Aucun réglage trouvé/);
      assert.equal(state.values.appwrite_api_key, '');
      assert.equal(state.keyState, 'Aucune clé enregistrée.');
      assert.deepEqual(state.folders, [
        ['/home/player/.config/Ryujinx/Logs (Ryujinx — 3 logs, 12 courses)', false],
        ['/home/player/.var/app/org.ryujinx.Ryujinx/config/Ryujinx/Logs (Flatpak — absent)', true],
      ]);
      // The panel's own start still reports the missing settings.
      await panel.eventually((s) => assert.deepEqual(linesOf(s), [`⚡ Watcher: ${NO_CONFIG}`, STARTED]));
      await panel.click('#logFolders button');
      assert.equal((await form(panel)).values.ryujinx_log_dir, '/home/player/.config/Ryujinx/Logs');
    }));

  test('settings in use: the form stays closed, opens on ⚙ and shows the source and warnings; the key only as set', () =>
    withPanel({
      rules: {
        settings_form: {
          value: {
            values: VALUES, key_set: true, folders: [], searched: [], join: null, join_error: null,
            source: { path: 'C:\\Program Files\\Zorvex\\watcher.config.json', per_user: false },
            warnings: ['Le journal de Ryujinx est coupé : activez « Logs to file ».'],
          },
        },
      },
    }, async (panel) => {
      await panel.eventually((s) => assert.equal(s.status, 'Actif ✅'));
      assert.equal((await form(panel)).open, false);
      await panel.click('#panelToggle');
      await panel.click('#settingsBtn');
      const state = await eventuallyForm(panel, (s) => assert.equal(s.values.player_name, 'Mario'));
      assert.equal(state.open, true);
      assert.match(state.source, /C:\\Program Files\\Zorvex\\watcher\.config\.json\. Enregistrer crée votre copie personnelle, qui passera avant ce fichier/);
      assert.deepEqual(state.warnings, ['⚠️ Le journal de Ryujinx est coupé : activez « Logs to file ».']);
      assert.equal(state.values.appwrite_api_key, '');
      assert.equal(state.keyPlaceholder, '•••••••• (enregistrée)');
      await panel.click('#closeSettings');
      assert.equal((await form(panel)).open, false);
    }));

  test('a wrong key: the check lines show, and the failed one sits under its field with its hint', () =>
    withPanel({
      rules: {
        settings_form: { value: { ...FIRST_RUN, values: VALUES, key_set: true } },
        check_settings: {
          value: {
            ok: false,
            lines: [
              { passed: true, field: 'ryujinx_log_dir', text: 'log folder: 3 logs, 12 races', hint: '' },
              { passed: false, field: 'appwrite_api_key', text: 'the key was refused (401)', hint: 'give the key the rows.write scope' },
            ],
          },
        },
      },
    }, async (panel) => {
      await eventuallyForm(panel, (s) => assert.equal(s.open, true));
      await panel.click('#checkSettings');
      const state = await eventuallyForm(panel, (s) => assert.equal(s.checks.length, 2));
      assert.deepEqual(state.checks, ['✅ log folder: 3 logs, 12 races',
        '❌ the key was refused (401)give the key the rows.write scope']);
      assert.deepEqual(state.errors, { appwrite_api_key: 'the key was refused (401) — give the key the rows.write scope' });
      // The key field was empty: the check ran with the key in use, which was never sent.
      const [args] = await argsOf(panel, 'check_settings');
      assert.equal('appwrite_api_key' in args.draft, false);
      assert.equal(args.join, false);
    }));

  test('saving: per-field errors inline and nothing else; then saved, the watcher started and the form closed', () =>
    withPanel({
      rules: {
        settings_form: { value: FIRST_RUN },
        start_watcher: { error: NO_CONFIG },
        save_settings: { value: { saved: false, errors: [{ field: 'player_name', message: 'Donnez votre nom de joueur.' }, { field: '', message: 'Rien n’a été écrit.' }] } },
      },
    }, async (panel) => {
      await eventuallyForm(panel, (s) => assert.equal(s.open, true));
      await panel.page.fill('input[name=appwrite_api_key]', 'secret-key-typed');
      await panel.click('#saveSettings');
      let state = await eventuallyForm(panel, (s) => assert.equal(s.errors.player_name, 'Donnez votre nom de joueur.'));
      assert.equal(state.formError, 'Rien n’a été écrit.');
      assert.equal(state.open, true);

      await panel.setRule('save_settings', { value: { saved: true, started: true, key_set: true } });
      await panel.page.fill('input[name=player_name]', 'Mario <b>&</b>');
      await panel.click('#saveSettings');
      state = await eventuallyForm(panel, (s) => assert.equal(s.open, false));
      assert.deepEqual(state.errors, {});
      assert.equal(state.values.appwrite_api_key, '');  // the typed key does not stay in the page
      const s = await panel.eventually((p) => assert.equal(p.status, 'Actif ✅'));
      assert.deepEqual(linesOf(s).slice(0, 2), ['🟢 Watcher démarré', '💾 Réglages enregistrés']);
      const sent = await argsOf(panel, 'save_settings');
      assert.equal(sent.length, 2);
      assert.equal(sent[1].draft.appwrite_api_key, 'secret-key-typed');
      assert.equal(sent[1].draft.player_name, 'Mario <b>&</b>');
      assert.deepEqual(Object.keys(sent[1].draft).sort(), ['appwrite_api_key', 'appwrite_endpoint', 'appwrite_project',
        'collection_id', 'db_id', 'player_name', 'ryujinx_log_dir', 'season_id', 'tournament_id']);
    }));

  test('a saved form whose watcher cannot start says why', () =>
    withPanel({
      rules: {
        settings_form: { value: FIRST_RUN },
        save_settings: { value: { saved: true, started: false, start_error: 'another copy watches' } },
      },
    }, async (panel) => {
      await eventuallyForm(panel, (s) => assert.equal(s.open, true));
      await panel.click('#saveSettings');
      const s = await panel.eventually((p) => assert.equal(p.status, 'Erreur: another copy watches'));
      assert.equal(linesOf(s)[0], '🔴 Erreur démarrage: another copy watches');
    }));

  test('the folder picker fills the field; without one the field takes the typing', () =>
    withPanel({ rules: { settings_form: { value: FIRST_RUN }, pick_folder: { value: 'D:/Ryujinx/Logs' } } }, async (panel) => {
      await eventuallyForm(panel, (s) => assert.equal(s.open, true));
      await panel.click('#pickFolder');
      await eventuallyForm(panel, (s) => assert.equal(s.values.ryujinx_log_dir, 'D:/Ryujinx/Logs'));
      await panel.setRule('pick_folder', { error: 'pas de sélecteur de dossier ici' });
      await panel.click('#pickFolder');
      await panel.flush();
      assert.equal(await panel.page.evaluate(() => document.activeElement.name), 'ryujinx_log_dir');
      assert.equal((await form(panel)).formError, '');
    }));
});

describe('join file', () => {
  const JOIN = {
    tournament_name: 'Coupe <d’hiver>', host: 'org.example.net', key_given: true,
    values: { appwrite_endpoint: 'https://org.example.net/v1', appwrite_project: 'p2', db_id: 'd2', collection_id: 'c2', tournament_id: 't2' },
  };

  test('waiting at load: the form opens with what it sets and the organiser’s host; saving confirms it', () =>
    withPanel({ rules: { settings_form: { value: { ...FIRST_RUN, join: JOIN } }, save_settings: { value: { saved: true, started: true } } } }, async (panel) => {
      const state = await eventuallyForm(panel, (s) => assert.notEqual(s.join, null));
      assert.equal(state.join, 'Ce fichier vous inscrit à « Coupe <d’hiver> », organisé par org.example.net.');
      assert.deepEqual(state.joinValues, ['Serveur', 'https://org.example.net/v1', 'Projet', 'p2', 'Base de données', 'd2',
        'Collection', 'c2', 'Tournoi', 't2', 'Clé d’API', 'fournie (elle sera enregistrée sans être affichée)']);
      assert.equal(state.values.appwrite_endpoint, 'https://org.example.net/v1');
      assert.equal(state.values.appwrite_api_key, '');  // the key stays in the back end
      assert.equal(await panel.page.evaluate(() => document.querySelector('#joinSummary b')), null);
      await panel.page.fill('input[name=player_name]', 'Mario');
      await panel.click('#saveSettings');
      await eventuallyForm(panel, (s) => assert.equal(s.open, false));
      const [args] = await argsOf(panel, 'save_settings');
      assert.equal(args.join, true);
      assert.equal(args.draft.player_name, 'Mario');
    }));

  test('ignored: the back end forgets it and a save no longer uses it', () =>
    withPanel({ rules: { settings_form: { value: { ...FIRST_RUN, join: JOIN } }, discard_join_file: { value: null } } }, async (panel) => {
      await eventuallyForm(panel, (s) => assert.notEqual(s.join, null));
      await panel.click('#joinDiscard');
      await eventuallyForm(panel, (s) => assert.equal(s.join, null));
      await panel.click('#saveSettings');
      await panel.flush();
      const [args] = await argsOf(panel, 'save_settings');
      assert.equal(args.join, false);
      assert.deepEqual(await panel.calls().then((c) => c.filter((n) => n === 'discard_join_file')), ['discard_join_file']);
    }));

  test('arriving later ("join-file"): the form asks the back end again and opens; a refused file says why', () =>
    withPanel({}, async (panel) => {
      await panel.eventually((s) => assert.equal(s.status, 'Actif ✅'));
      assert.equal((await form(panel)).open, false);
      await panel.setRule('settings_form', { value: { ...FIRST_RUN, source: { path: '/x', per_user: true }, join: null, join_error: 'appwrite_endpoint: not a text' } });
      await panel.emit('join-file', '');
      const state = await eventuallyForm(panel, (s) => assert.equal(s.open, true));
      assert.equal(state.joinError, 'Fichier d’inscription refusé : appwrite_endpoint: not a text');
      assert.equal(state.join, null);
    }));

  test('dropped on the page: its text goes to open_join_file and the preview shows', () =>
    withPanel({ rules: { open_join_file: { value: JOIN } } }, async (panel) => {
      await panel.eventually((s) => assert.equal(s.status, 'Actif ✅'));
      await panel.page.evaluate(() => {
        const transfer = new DataTransfer();
        transfer.items.add(new File(['{"appwrite_endpoint":"https://org.example.net/v1"}'], 'cup.zorvex'));
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      });
      const state = await eventuallyForm(panel, (s) => assert.notEqual(s.join, null));
      assert.equal(state.open, true);
      const [args] = await argsOf(panel, 'open_join_file');
      assert.equal(args.text, '{"appwrite_endpoint":"https://org.example.net/v1"}');
    }));
});
