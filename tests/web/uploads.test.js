import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { useBrowser } from './common.js';

const env = useBrowser();

// Retries an async check until it passes, and gives what it returned.
async function until(check, limitMs = 20000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    try {
      return await check();
    } catch (err) {
      if (Date.now() > deadline) throw err;
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const NOW = 1766000000;
const status = (fields) => JSON.stringify({ time: NOW, course: 'Moon Road', rank: 2, sent: 0, waiting: 0, refused: 0, ...fields });

// What the uploads view shows: its header, whether "Réessayer" shows, and each line as
// "state | course | reason".
function readUploads() {
  const list = document.getElementById('uploadsList');
  return {
    header: document.getElementById('uploadsHeader').textContent,
    retry: !document.getElementById('retryNowBtn').hidden,
    lines: [...list.children].map((item) =>
      [item.querySelector('.upload-state').textContent, item.querySelector('.upload-course').textContent,
        [...item.querySelectorAll('.upload-reason, .upload-hint')].map((e) => e.textContent).join(' ')].join(' | ')),
    elements: [...list.querySelectorAll('*')].map((e) => e.tagName).filter((t) => t !== 'DIV' && t !== 'SPAN'),
  };
}

describe('the uploads view', () => {
  test('shows the history of earlier runs, waiting and refused races on top, as plain text', () =>
    env.withPanel({
      rules: {
        race_history: {
          value: [
            { key: 'K3', state: 'refused', time: NOW - 10, course: 'Sky <b>Garden</b>', rank: 1, reason: 'Invalid document structure', hint: 'check collection_id' },
            { key: 'K2', state: 'sent', time: NOW - 20, course: 'Moon Road', rank: 4 },
            { key: 'K1', state: 'waiting', time: NOW - 30, course: 'Old Port', rank: 9, reason: '503', next_try: NOW + 40 },
            { key: 'bad', state: 'exploded', time: 1 },
            'not a race',
          ],
        },
      },
    }, async (panel) => {
      const view = await until(async () => {
        const v = await panel.page.evaluate(readUploads);
        assert.equal(v.lines.length, 3);
        return v;
      });
      assert.deepEqual(view.lines, [
        'refusée | Sky <b>Garden</b> — 1e | Invalid document structure → check collection_id',
        'en attente | Old Port — 9e | 503',
        'envoyée | Moon Road — 4e | ',
      ]);
      assert.deepEqual(view.elements, [], 'no element came from a value');
      assert.ok(view.retry);
      assert.match(view.header, /^hors ligne — 1 en attente .* · 1 refusée$/);
      // Asked at load and again once the start answered.
      const asked = (await panel.allCalls()).filter((c) => c === 'race_history').length;
      assert.ok(asked >= 1, `race_history asked ${asked} times`);
    }));

  test('an outage shows the waiting header, then the recovery; Réessayer asks once per press', () =>
    env.withPanel({}, async (panel) => {
      await until(async () => assert.equal((await panel.page.evaluate(readUploads)).header, 'Aucune course'));
      await panel.emit('race-status', status({ key: 'K1', state: 'waiting', reason: '503 Service Unavailable', next_try: Math.floor(Date.now() / 1000) + 40, waiting: 1 }));
      await panel.emit('race-status', status({ key: 'K2', state: 'waiting', reason: '503 Service Unavailable', next_try: Math.floor(Date.now() / 1000) + 40, waiting: 2 }));
      let view = await panel.page.evaluate(readUploads);
      assert.match(view.header, /^hors ligne — 2 en attente \(nouvel essai dans (39|40) s\)$/);
      assert.ok(view.retry);

      await panel.click('#panelToggle');
      await panel.click('#retryNowBtn');
      await until(async () => assert.deepEqual((await panel.calls()).filter((c) => c === 'retry_now'), ['retry_now']));
      // The button rests while the try goes out: a second press at once asks nothing more.
      await panel.page.click('#retryNowBtn', { force: true }).catch(() => {});
      assert.deepEqual((await panel.calls()).filter((c) => c === 'retry_now'), ['retry_now']);

      await panel.emit('race-status', status({ key: 'K1', state: 'sent', sent: 1, waiting: 1 }));
      await panel.emit('race-status', status({ key: 'K2', state: 'sent', sent: 2, waiting: 0 }));
      view = await panel.page.evaluate(readUploads);
      assert.equal(view.header, 'Tout est envoyé');
      assert.equal(view.retry, false);
      assert.deepEqual(view.lines, ['envoyée | Moon Road — 2e | ', 'envoyée | Moon Road — 2e | ']);
      assert.equal((await panel.read()).sent, '2');
    }));

  test('hostile statuses change nothing', () =>
    env.withPanel({}, async (panel) => {
      await until(async () => assert.equal((await panel.page.evaluate(readUploads)).header, 'Aucune course'));
      for (const payload of ['', 'null', '[]', '{"key":"","state":"sent"}', '{"key":"K","state":"__proto__"}',
        `{"key":"${'k'.repeat(600)}","state":"sent"}`, '{"key":"K","state":"toString"}']) {
        await panel.emit('race-status', payload);
      }
      assert.deepEqual((await panel.page.evaluate(readUploads)).lines, []);
    }));
});

describe('the site out of reach', () => {
  test('a frame whose site does not answer is covered by the message; the panel still works', () =>
    env.withPanel({ siteDown: true }, async (panel) => {
      await until(async () =>
        assert.equal(await panel.page.evaluate(() => document.getElementById('siteOffline').hidden), false));
      const text = await panel.page.evaluate(() => document.getElementById('siteOffline').innerText);
      assert.match(text, /Le site du tournoi est injoignable\./);
      assert.match(text, /Réessayer/);
      // The panel stays above it.
      await panel.click('#panelToggle');
      await panel.click('#stopWatcherBtn');
      await panel.eventually((s) => assert.equal(s.status, 'Arrêté'));
      // The browser says so for each failed request: that is what the test is about.
      panel.errors = panel.errors.filter((e) => !e.includes('ERR_EMPTY_RESPONSE') && !e.includes('Failed to load'));
    }));

  test('a site that answers shows no message', () =>
    env.withPanel({}, async (panel) => {
      await panel.eventually((s) => assert.equal(s.status, 'Actif ✅'));
      await panel.page.waitForTimeout(300);
      assert.equal(await panel.page.evaluate(() => document.getElementById('siteOffline').hidden), true);
    }));
});
