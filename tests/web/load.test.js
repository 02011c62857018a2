import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { useBrowser } from './common.js';
import { linesOf } from './harness.js';

const env = useBrowser();
const withPanel = (options, body) => env.withPanel(options, body);
const STARTED = '🚀 Zorvex Client démarré';

describe('document', () => {
  test('holds the frame and the closed panel with every control', () =>
    withPanel({ rules: { watcher_status: { hold: true } } }, async ({ page }) => {
      const doc = await page.evaluate(() => ({
        lang: document.documentElement.lang,
        charset: document.characterSet,
        title: document.title,
        viewport: document.querySelector('meta[name=viewport]').content,
        body: [...document.body.children].map((e) => `${e.tagName}#${e.id}.${e.className}`),
        frameAllow: document.getElementById('webFrame').getAttribute('allow'),
        frameSrc: document.getElementById('webFrame').src,
        scripts: [...document.scripts].map((s) => `${s.type} ${s.getAttribute('src')}`),
        sheets: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href')),
        inlineHandlers: [...document.querySelectorAll('*')].flatMap((e) =>
          [...e.attributes].filter((a) => a.name.startsWith('on')).map((a) => a.name)),
      }));
      assert.deepEqual(doc, {
        lang: 'fr',
        charset: 'UTF-8',
        title: 'Zorvex Client',
        viewport: 'width=device-width, initial-scale=1.0',
        body: ['IFRAME#webFrame.', 'DIV#siteOffline.site-offline', 'DIV#watcherPanel.panel collapsed',
          'SECTION#settingsForm.settings'],
        frameAllow: 'clipboard-write',
        frameSrc: `${env.server.origin}/site`,
        scripts: ['module /assets/main.js'],
        sheets: ['/assets/style.css'],
        inlineHandlers: [],
      });

      // Every element of the panel in document order, the event and upload lines aside:
      // tag#id.classes [title] "own text".
      const panelTree = await page.evaluate(() =>
        [...document.querySelectorAll('#watcherPanel *')].filter((e) =>
          !e.parentElement.closest('#eventLog') && !e.parentElement.closest('#uploadsList')).map((e) => {
          const own = [...e.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE)
            .map((n) => n.textContent.trim()).join('');
          const title = e.getAttribute('title');
          return `${e.tagName.toLowerCase()}#${e.id}.${e.className}${title ? ` [${title}]` : ''}${own ? ` "${own}"` : ''}`;
        }));
      assert.deepEqual(panelTree, [
        'button#panelToggle.panel-toggle [Watcher Zorvex]',
        'span#.toggle-icon "🏁"',
        // The badge's state class is set at load.
        'span#statusBadge.toggle-badge badge-idle',
        'div#.panel-body',
        'div#.panel-header',
        'h3#. "Zorvex Watcher"',
        'div#.panel-actions',
        'button#settingsBtn.icon-btn [Réglages] "⚙"',
        'button#refreshBtn.icon-btn [Rafraîchir] "↻"',
        'button#minimizePanel.icon-btn [Réduire] "─"',
        'div#.panel-content',
        'div#.info-row',
        'span#.label "Statut"',
        'span#watcherStatus.status-value status-idle "Initialisation..."',
        'div#.controls',
        'button#startWatcherBtn.btn btn-primary "▶ Démarrer"',
        'button#stopWatcherBtn.btn btn-danger "■ Arrêter"',
        'div#.events-section',
        'span#.label "Derniers événements"',
        'div#eventLog.event-log',
        'div#.uploads-section',
        'div#.uploads-top',
        'span#.label "Courses"',
        'button#retryNowBtn.btn btn-small "Réessayer"',
        'div#uploadsHeader.uploads-header uploads-ok "Aucune course"',
        'div#uploadsList.uploads-list',
        'div#.info-row',
        'span#.label "Courses envoyées"',
        'span#sentCount.stat-value "0"',
      ]);
    }));

  test('runs under a policy without inline script or style', () =>
    withPanel({}, async (panel) => {
      await panel.eventually((s) => assert.equal(s.status, 'Actif ✅'));
      const violations = await panel.page.evaluate(() => window.__stub.violations);
      assert.deepEqual(violations, []);
    }));

  test('the static markup shows a dash before the script runs', async () => {
    // With the script blocked, the document is as written.
    const context = await env.browser.newContext({ javaScriptEnabled: false });
    try {
      const page = await context.newPage();
      await page.goto(`${env.server.origin}/`);
      assert.equal(await page.textContent('#watcherStatus'), '—');
      assert.equal(await page.getAttribute('#watcherStatus', 'class'), 'status-value');
      assert.equal(await page.getAttribute('#statusBadge', 'class'), 'toggle-badge');
      assert.equal(await page.textContent('#eventLog'), '');
    } finally {
      await context.close();
    }
  });

  test('style sheet defines the palette and the state colours', () =>
    withPanel({}, async ({ page }) => {
      const variables = await page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        return Object.fromEntries(['--bg-dark', '--bg-panel', '--bg-card', '--border', '--border-hover',
          '--text', '--text-muted', '--accent', '--accent-hover', '--danger', '--success', '--warning',
          '--radius', '--panel-width'].map((v) => [v, root.getPropertyValue(v).trim()]));
      });
      assert.deepEqual(variables, {
        '--bg-dark': '#0d1220', '--bg-panel': '#131a2e', '--bg-card': '#161f35', '--border': '#2b3654',
        '--border-hover': '#3f5a9a', '--text': '#eaf1ff', '--text-muted': '#8899bb', '--accent': '#3f74ff',
        '--accent-hover': '#5588ff', '--danger': '#e84057', '--success': '#2ecc71', '--warning': '#f39c12',
        '--radius': '10px', '--panel-width': '360px',
      });

      const cases = [
        ['status-value status-running', 'color', 'rgb(46, 204, 113)'],
        ['status-value status-stopped', 'color', 'rgb(232, 64, 87)'],
        ['status-value status-error', 'color', 'rgb(243, 156, 18)'],
        ['status-value status-idle', 'color', 'rgb(136, 153, 187)'],
        ['toggle-badge badge-running', 'background-color', 'rgb(46, 204, 113)'],
        ['toggle-badge badge-stopped', 'background-color', 'rgb(232, 64, 87)'],
        ['toggle-badge badge-error', 'background-color', 'rgb(243, 156, 18)'],
        ['toggle-badge badge-idle', 'background-color', 'rgb(136, 153, 187)'],
      ];
      for (const [className, property, expected] of cases) {
        const actual = await page.evaluate(([c, p]) => {
          const probe = document.createElement('span');
          probe.className = c;
          // No transition, so the colour reads at once.
          probe.style.transition = 'none';
          document.body.append(probe);
          const value = getComputedStyle(probe)[p === 'color' ? 'color' : 'backgroundColor'];
          probe.remove();
          return value;
        }, [className, property]);
        assert.equal(actual, expected, className);
      }

      const layout = await page.evaluate(() => {
        const panel = getComputedStyle(document.getElementById('watcherPanel'));
        const body = getComputedStyle(document.querySelector('.panel-body'));
        const frame = getComputedStyle(document.getElementById('webFrame'));
        return {
          panel: [panel.position, panel.bottom, panel.right, panel.zIndex, panel.flexDirection],
          bodyWidth: body.width,
          closedBodyPointer: body.pointerEvents,
          frame: [frame.position, frame.zIndex, frame.borderStyle],
        };
      });
      assert.deepEqual(layout, {
        panel: ['fixed', '16px', '16px', '1000', 'column'],
        bodyWidth: '360px',
        closedBodyPointer: 'none',
        frame: ['fixed', '1', 'none'],
      });
    }));
});

describe('load sequence', () => {
  test('status goes Initialisation..., Arrêté, Actif ✅ as the calls answer', () =>
    withPanel({ rules: { watcher_status: { hold: true }, start_watcher: { hold: true } } }, async (panel) => {
      let state = await panel.read();
      assert.equal(state.status, 'Initialisation...');
      assert.equal(state.statusClass, 'status-value status-idle');
      assert.equal(state.badgeClass, 'toggle-badge badge-idle');
      assert.deepEqual(linesOf(state), [STARTED]);
      // The start waits for the first status answer.
      assert.deepEqual(await panel.pending(), ['watcher_status']);

      await panel.settle('watcher_status', { value: 'stopped' });
      state = await panel.eventually((s) => assert.equal(s.status, 'Arrêté'));
      assert.equal(state.statusClass, 'status-value status-stopped');
      assert.equal(state.badgeClass, 'toggle-badge badge-stopped');
      assert.deepEqual(await panel.pending(), ['start_watcher']);

      await panel.settle('start_watcher', { value: null });
      state = await panel.eventually((s) => assert.equal(s.status, 'Actif ✅'));
      assert.equal(state.statusClass, 'status-value status-running');
      assert.equal(state.badgeClass, 'toggle-badge badge-running');
      assert.deepEqual(linesOf(state), ['🟢 Watcher auto-démarré', STARTED]);
      assert.deepEqual(await panel.calls(), ['get_sent_count', 'watcher_status', 'settings_form', 'start_watcher']);

      // Both subscriptions are in place; nothing else was asked of the bridge.
      const subscribed = await panel.page.evaluate(() => Object.keys(window.__stub.listeners).sort());
      assert.deepEqual(subscribed, ['join-file', 'race-status', 'tray-action', 'watcher-event']);
    }));

  test('reload while the watcher runs shows Actif ✅ and auto-starts again', () =>
    withPanel({ rules: { watcher_status: { value: 'running' }, get_sent_count: { value: 4 } } }, async (panel) => {
      await panel.eventually((s) => assert.deepEqual(linesOf(s), ['🟢 Watcher auto-démarré', STARTED]));
      await panel.page.reload();
      const state = await panel.eventually((s) => {
        assert.deepEqual(linesOf(s), ['🟢 Watcher auto-démarré', STARTED]);
        assert.equal(s.sent, '4');
      });
      assert.equal(state.status, 'Actif ✅');
      assert.equal(state.collapsed, true);
    }));

  const failures = [
    {
      name: 'settings missing: the start fails, the status stays as read',
      rules: { start_watcher: { error: 'watcher.config.json not found. Searched: /a/watcher.config.json, /b/watcher.config.json' } },
      status: ['Arrêté', 'stopped'],
      lines: ['⚡ Watcher: watcher.config.json not found. Searched: /a/watcher.config.json, /b/watcher.config.json', STARTED],
    },
    {
      name: 'status call fails, the start still runs',
      rules: { watcher_status: { error: 'no back end' } },
      status: ['Actif ✅', 'running'],
      lines: ['🟢 Watcher auto-démarré', STARTED],
    },
    {
      name: 'both fail',
      rules: { watcher_status: { error: 'x' }, start_watcher: { error: 'bad watcher.config.json at /c/w.json: <oops> & "q"' } },
      status: ['Non connecté', 'idle'],
      lines: ['⚡ Watcher: bad watcher.config.json at /c/w.json: <oops> & "q"', STARTED],
    },
    {
      name: 'a refused call rejects with an Error: its message is shown',
      rules: { start_watcher: { error: 'Command start_watcher not allowed by ACL', asError: true } },
      status: ['Arrêté', 'stopped'],
      lines: ['⚡ Watcher: Command start_watcher not allowed by ACL', STARTED],
    },
    {
      name: 'an Error without a message is shown as text',
      rules: { start_watcher: { error: '', asError: true } },
      status: ['Arrêté', 'stopped'],
      lines: ['⚡ Watcher: Error', STARTED],
    },
    {
      name: 'no bridge at all: the page still runs',
      noBridge: true,
      status: ['Non connecté', 'idle'],
      lines: ['⚡ Watcher: pont de commandes indisponible', STARTED],
    },
  ];
  for (const c of failures) {
    test(c.name, () =>
      withPanel({ rules: c.rules, noBridge: c.noBridge }, async (panel) => {
        const state = await panel.eventually((s) => assert.deepEqual(linesOf(s), c.lines));
        assert.equal(state.status, c.status[0]);
        assert.equal(state.statusClass, `status-value status-${c.status[1]}`);
        assert.equal(state.badgeClass, `toggle-badge badge-${c.status[1]}`);
        // Failure texts are lines of text, never markup.
        for (const item of state.items) assert.deepEqual(item.elements, ['SPAN.event-time', '#text.']);
      }));
  }
});
