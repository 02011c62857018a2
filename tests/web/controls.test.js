import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { useBrowser } from './common.js';
import { linesOf } from './harness.js';

const env = useBrowser();
const STARTED = '🚀 Zorvex Client démarré';
const AUTO = '🟢 Watcher auto-démarré';
const NO_CONFIG = 'watcher.config.json not found. Searched: /opt/zorvex/watcher.config.json';
const ACL = 'Command stop_watcher not allowed by ACL';

function assertStatus(state, text, name, label) {
  assert.equal(state.status, text, label);
  assert.equal(state.statusClass, `status-value status-${name}`, label);
  assert.equal(state.badgeClass, `toggle-badge badge-${name}`, label);
}

describe('panel buttons', () => {
  // Each case starts after a successful auto-start: "Actif ✅" and two lines.
  const cases = [
    { press: 'startWatcherBtn', rule: ['start_watcher', { value: null }],
      status: ['En cours...', 'running'], line: '🟢 Watcher démarré' },
    { press: 'startWatcherBtn', rule: ['start_watcher', { error: NO_CONFIG }],
      status: [`Erreur: ${NO_CONFIG}`, 'error'], line: `🔴 Erreur démarrage: ${NO_CONFIG}` },
    { press: 'startWatcherBtn', rule: ['start_watcher', { error: 'Command start_watcher not allowed by ACL', asError: true }],
      status: ['Erreur: Command start_watcher not allowed by ACL', 'error'],
      line: '🔴 Erreur démarrage: Command start_watcher not allowed by ACL' },
    { press: 'stopWatcherBtn', rule: ['stop_watcher', { value: null }],
      status: ['Arrêté', 'stopped'], line: '🔴 Watcher arrêté' },
    { press: 'stopWatcherBtn', rule: ['stop_watcher', { error: ACL, asError: true }],
      status: [`Erreur: ${ACL}`, 'error'], line: null },
    { press: 'refreshBtn', rule: ['watcher_status', { value: 'stopped' }], status: ['Arrêté', 'stopped'], line: null },
    // Only the exact word means running.
    { press: 'refreshBtn', rule: ['watcher_status', { value: 'Running' }], status: ['Arrêté', 'stopped'], line: null },
    { press: 'refreshBtn', rule: ['watcher_status', { error: 'gone' }], status: ['Non connecté', 'idle'], line: null },
  ];
  for (const c of cases) {
    test(`${c.press} with ${c.rule[0]} answering ${JSON.stringify(c.rule[1])}`, () =>
      env.withPanel({}, async (panel) => {
        await panel.eventually((s) => assert.deepEqual(linesOf(s), [AUTO, STARTED]));
        await panel.setRule(...c.rule);
        const before = (await panel.calls()).length;
        await panel.click('#panelToggle');
        await panel.click(`#${c.press}`);
        const state = await panel.eventually((s) => assert.equal(s.status, c.status[0]));
        assertStatus(state, ...c.status, c.press);
        assert.deepEqual(linesOf(state), c.line ? [c.line, AUTO, STARTED] : [AUTO, STARTED]);
        const calls = (await panel.calls()).slice(before).filter((cmd) => cmd !== 'get_sent_count');
        assert.deepEqual(calls, [c.rule[0]]);
      }));
  }

  test('buttons stay enabled and every press makes its own call', () =>
    env.withPanel({}, async (panel) => {
      await panel.eventually((s) => assert.deepEqual(linesOf(s), [AUTO, STARTED]));
      await panel.setRule('start_watcher', { hold: true });
      await panel.click('#panelToggle');
      await panel.click('#startWatcherBtn');
      await panel.click('#startWatcherBtn');
      assert.deepEqual(await panel.pending(), ['start_watcher', 'start_watcher']);
      await panel.settle('start_watcher', { error: 'first' });
      await panel.settle('start_watcher', { value: null });
      const state = await panel.eventually((s) => assert.equal(linesOf(s).length, 4));
      // The last answer wins the status.
      assertStatus(state, 'En cours...', 'running');
      assert.deepEqual(linesOf(state), ['🟢 Watcher démarré', '🔴 Erreur démarrage: first', AUTO, STARTED]);
    }));

  test('toggle switches the panel, minimise only closes it', () =>
    env.withPanel({}, async (panel) => {
      const steps = [
        // [what, how, closed after]
        ['load', null, true],
        ['toggle', 'click', false],
        ['toggle', 'click', true],
        // Closed, the body ignores the pointer: the button is reached by script.
        ['minimise', 'dispatch', true],
        ['toggle', 'click', false],
        ['minimise', 'click', true],
        ['toggle', 'click', false],
        ['toggle', 'click', true],
      ];
      const ids = { toggle: '#panelToggle', minimise: '#minimizePanel' };
      for (const [i, [what, how, closed]] of steps.entries()) {
        if (how === 'click') await panel.click(ids[what]);
        if (how === 'dispatch') await panel.page.dispatchEvent(ids[what], 'click');
        const label = `step ${i}: ${what}`;
        assert.equal((await panel.read()).collapsed, closed, label);
        const pointer = await panel.page.$eval('.panel-body', (b) => getComputedStyle(b).pointerEvents);
        assert.equal(pointer, closed ? 'none' : 'auto', label);
      }
      // Opening and closing never touch the bridge.
      assert.deepEqual(await panel.calls(), ['get_sent_count', 'watcher_status', 'settings_form', 'start_watcher']);
    }));
});

describe('tray actions', () => {
  const cases = [
    { name: 'start succeeds', load: { start_watcher: { error: NO_CONFIG } }, payload: 'start_watcher',
      rule: ['start_watcher', { value: null }],
      status: ['Actif ✅', 'running'], line: '🟢 Watcher démarré (via tray)', call: 'start_watcher' },
    { name: 'start fails, status kept', load: { start_watcher: { error: NO_CONFIG } }, payload: 'start_watcher',
      rule: ['start_watcher', { error: 'bad watcher.config.json at /w.json: EOF' }],
      status: ['Arrêté', 'stopped'], line: '🔴 Erreur: bad watcher.config.json at /w.json: EOF', call: 'start_watcher' },
    { name: 'stop succeeds', payload: 'stop_watcher', rule: ['stop_watcher', { value: null }],
      status: ['Arrêté', 'stopped'], line: '🔴 Watcher arrêté (via tray)', call: 'stop_watcher' },
    { name: 'stop refused, status kept', payload: 'stop_watcher', rule: ['stop_watcher', { error: ACL, asError: true }],
      status: ['Actif ✅', 'running'], line: `🔴 Erreur: ${ACL}`, call: 'stop_watcher' },
  ];
  for (const c of cases) {
    test(c.name, () =>
      env.withPanel({ rules: c.load }, async (panel) => {
        const loaded = await panel.eventually((s) => assert.equal(s.items.length, 2));
        await panel.setRule(...c.rule);
        const before = (await panel.calls()).length;
        await panel.emit('tray-action', c.payload);
        const state = await panel.eventually((s) => assert.equal(s.items.length, 3));
        assertStatus(state, ...c.status, c.name);
        assert.deepEqual(linesOf(state), [c.line, ...linesOf(loaded)]);
        assert.deepEqual((await panel.calls()).slice(before), [c.call]);
      }));
  }

  test('any other payload does nothing', () =>
    env.withPanel({}, async (panel) => {
      const loaded = await panel.eventually((s) => assert.deepEqual(linesOf(s), [AUTO, STARTED]));
      const calls = await panel.calls();
      for (const payload of ['', null, undefined, 'START_WATCHER', 'start_watcher ', ' stop_watcher',
        'show', 'quit', 'open_website', 'watcher_start', '{"action":"start_watcher"}']) {
        await panel.emit('tray-action', payload);
        await panel.flush();
        assert.deepEqual(await panel.read(), loaded, JSON.stringify(payload));
        assert.deepEqual(await panel.calls(), calls, JSON.stringify(payload));
      }
    }));
});

describe('status poll', () => {
  test('asks every 10 000 ms after load, forever, and never restarts the watcher', () =>
    env.withPanel({ pausedClockAt: '2024-05-01T10:00:00Z' }, async (panel) => {
      await panel.eventually((s) => assertStatus(s, 'Actif ✅', 'running'));
      const statusCalls = async () => (await panel.calls()).filter((c) => c === 'watcher_status').length;
      assert.equal(await statusCalls(), 1);

      await panel.page.clock.runFor(9999);
      await panel.flush();
      assert.equal(await statusCalls(), 1, 'no poll before 10 000 ms');

      const polls = [
        // [answer of watcher_status, status shown after the poll]
        [{ value: 'running' }, ['Actif ✅', 'running']],
        [{ value: 'stopped' }, ['Arrêté', 'stopped']],
        [{ error: 'gone' }, ['Non connecté', 'idle']],
        [{ value: 'running' }, ['Actif ✅', 'running']],
        [{ value: 'stopped' }, ['Arrêté', 'stopped']],
      ];
      let expectedCalls = 1;
      for (const [i, [answer, status]] of polls.entries()) {
        await panel.setRule('watcher_status', answer);
        await panel.page.clock.runFor(i === 0 ? 1 : 10000);
        expectedCalls += 1;
        const state = await panel.eventually((s) => assert.equal(s.status, status[0]));
        assertStatus(state, ...status, `poll ${i + 1}`);
        assert.equal(await statusCalls(), expectedCalls, `poll ${i + 1}`);
      }

      // Long quiet stretches keep one poll per 10 000 ms.
      await panel.page.clock.runFor(60000);
      await panel.flush();
      assert.equal(await statusCalls(), expectedCalls + 6);

      const calls = await panel.calls();
      assert.equal(calls.filter((c) => c === 'start_watcher').length, 1, 'no start besides the automatic one');
      assert.equal(calls.filter((c) => c === 'get_sent_count').length, expectedCalls + 6, 'count read with each status');
      assert.deepEqual(linesOf(await panel.read()), [AUTO, STARTED], 'polls add no line');
    }));

  test('a start from the panel shows En cours... until the next poll says Actif ✅', () =>
    env.withPanel({ pausedClockAt: '2024-05-01T10:00:00Z', rules: { watcher_status: { value: 'running' } } },
      async (panel) => {
        await panel.eventually((s) => assert.deepEqual(linesOf(s), [AUTO, STARTED]));
        await panel.page.dispatchEvent('#startWatcherBtn', 'click');
        let state = await panel.eventually((s) => assert.equal(s.status, 'En cours...'));
        assert.deepEqual(linesOf(state), ['🟢 Watcher démarré', AUTO, STARTED]);
        await panel.page.clock.runFor(10000);
        state = await panel.eventually((s) => assert.equal(s.status, 'Actif ✅'));
        assertStatus(state, 'Actif ✅', 'running');
      }));
});
