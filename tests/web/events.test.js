import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { useBrowser } from './common.js';
import { linesOf } from './harness.js';

const env = useBrowser();
const STARTED = '🚀 Zorvex Client démarré';
const AUTO = '🟢 Watcher auto-démarré';

// Waits for the auto-start to finish so later lines land on a known list.
const started = (panel) => panel.eventually((s) => assert.deepEqual(linesOf(s), [AUTO, STARTED]));

describe('watcher-event lines', () => {
  test('each payload becomes one line of text, newest first; the status stays', () =>
    env.withPanel({}, async (panel) => {
      await started(panel);
      const cases = [
        ['app-ready', '🚀 Application prête'],
        ['cfg loaded — log_dir: C:\\Users\\p\\AppData\\Roaming\\Ryujinx\\logs', null],
        ['🏁 saison active: s3', null],
        ['file <b>x</b>.log → 3 PlayReports', null],
        ['❌ push error: {"message":"Document with the requested ID already exists.","code":409}', null],
        ['<img src=x onerror="window.pwned=1"> & &amp; \'single\' "double"', null],
        ['line one\nline two', null],
        ['<script>window.pwned=2</script>', null],
        ['', null],
        [null, ''],
        // An absent payload counts as the empty text.
        [undefined, ''],
        ['app-ready ', null],
      ];
      const expected = [AUTO, STARTED];
      for (const [payload, line] of cases) {
        await panel.emit('watcher-event', payload);
        expected.unshift(line ?? payload);
      }
      const state = await panel.read();
      assert.deepEqual(linesOf(state), expected);
      for (const [i, item] of state.items.entries()) {
        // Exactly the time span, then one text node: no element came from a payload.
        assert.equal(item.tag, 'DIV', `line ${i}`);
        assert.equal(item.className, 'event-item', `line ${i}`);
        assert.deepEqual(item.elements, ['SPAN.event-time', '#text.'], `line ${i}`);
      }
      assert.equal(await panel.page.evaluate(() => window.pwned), undefined);
      assert.equal(state.status, 'Actif ✅');
      assert.equal(state.statusClass, 'status-value status-running');
    }));

  const caps = [
    // Two lines are on the list after load; the list keeps the 30 newest.
    { emitted: 27, kept: 29 },
    { emitted: 28, kept: 30 },
    { emitted: 29, kept: 30 },
    { emitted: 45, kept: 30 },
  ];
  for (const { emitted, kept } of caps) {
    test(`${emitted} more lines: the ${kept} newest are kept, newest first`, () =>
      env.withPanel({}, async (panel) => {
        await started(panel);
        const all = [AUTO, STARTED];
        for (let i = 1; i <= emitted; i++) {
          await panel.emit('watcher-event', `line ${i}`);
          all.unshift(`line ${i}`);
        }
        const state = await panel.read();
        assert.equal(state.items.length, kept);
        assert.deepEqual(linesOf(state), all.slice(0, kept));
      }));
  }
});

describe('time of each line', () => {
  const times = [
    { zone: 'Europe/Paris', instant: '2024-01-02T08:05:07Z', shown: '09:05:07' },
    { zone: 'Europe/Paris', instant: '2024-07-01T19:30:00Z', shown: '21:30:00' },
    { zone: 'Europe/Paris', instant: '2024-03-09T23:00:05Z', shown: '00:00:05' },
    { zone: 'Asia/Tokyo', instant: '2024-01-01T14:59:59Z', shown: '23:59:59' },
    { zone: 'America/New_York', instant: '2024-01-01T17:00:00Z', shown: '12:00:00' },
  ];
  for (const { zone, instant, shown } of times) {
    test(`${instant} in ${zone} shows ${shown}`, () =>
      env.withPanel({ timezoneId: zone }, async (panel) => {
        await started(panel);
        await panel.page.clock.setFixedTime(new Date(instant));
        await panel.emit('watcher-event', 'x');
        const { items } = await panel.read();
        assert.equal(items[0].time, shown);
        assert.equal(items[0].text, `${shown} x`);
      }));
  }
});

describe('races sent', () => {
  test('the count comes from get_sent_count and each race status; no text moves it', () =>
    env.withPanel({ rules: { get_sent_count: { value: 7 } } }, async (panel) => {
      await started(panel);
      let state = await panel.eventually((s) => assert.equal(s.sent, '7'));

      const status = (key, state, sent) => JSON.stringify({ key, state, time: 1766000000, sent, waiting: 0, refused: 0 });
      const reports = [
        ['watcher-event', '✅ sent 1700000000-rainbow-road-1', '7'],
        ['race-status', status('K1', 'sent', 8), '8'],
        ['race-status', status('K2', 'already_stored', 9), '9'],
        // Not a count: the counter stays.
        ['race-status', status('K3', 'refused', -1), '9'],
        ['race-status', '{"sent": 40', '9'],
        ['race-status', 'not json', '9'],
        ['watcher-event', '✅ sent 1700000003-x', '9'],
      ];
      for (const [event, payload, count] of reports) {
        await panel.emit(event, payload);
        state = await panel.read();
        assert.equal(state.sent, count, payload);
        assert.equal(state.status, 'Actif ✅', payload);
      }

      // A refresh takes the back end's count again.
      await panel.setRule('get_sent_count', { value: 12 });
      await panel.click('#panelToggle');
      await panel.click('#refreshBtn');
      await panel.eventually((s) => assert.equal(s.sent, '12'));

      // A failed or malformed answer keeps the last count.
      for (const rule of [{ error: 'x' }, { value: 'abc' }, { value: -1 }, { value: 1.5 }, { value: null }]) {
        await panel.setRule('get_sent_count', rule);
        const before = (await panel.calls()).length;
        await panel.click('#refreshBtn');
        await panel.flush();
        assert.ok((await panel.calls()).length > before);
        assert.equal((await panel.read()).sent, '12', JSON.stringify(rule));
      }
    }));

  test('of two overlapping count reads the later one wins', () =>
    env.withPanel({}, async (panel) => {
      await started(panel);
      await panel.setRule('get_sent_count', { hold: true });
      await panel.click('#panelToggle');
      await panel.click('#refreshBtn');
      await panel.click('#refreshBtn');
      await panel.settle('get_sent_count', { value: 20 }, 1);
      await panel.eventually((s) => assert.equal(s.sent, '20'));
      await panel.settle('get_sent_count', { value: 3 }, 0);
      await panel.flush();
      assert.equal((await panel.read()).sent, '20');
    }));
});
