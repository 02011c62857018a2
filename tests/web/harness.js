// Serves web/ on loopback and opens it in headless Chromium with a fake
// bridge in place of the one the desktop shell injects.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const WEB_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
const CHROMIUM = process.env.ZORVEX_CHROMIUM || '/usr/bin/chromium';
const URL_TOKEN = '__ZORVEX_WEBSITE_URL__';

// Stricter than the shell's policy: no inline script or style at all, so any
// inline code in the page shows up as a violation.
export const TEST_POLICY = "default-src 'self'; script-src 'self'; style-src 'self'; frame-src 'self'";

export async function startServer() {
  const files = {
    '/assets/main.js': ['text/javascript; charset=utf-8', await readFile(path.join(WEB_DIR, 'main.js'))],
    '/assets/uploads.js': ['text/javascript; charset=utf-8', await readFile(path.join(WEB_DIR, 'uploads.js'))],
    '/assets/offline.js': ['text/javascript; charset=utf-8', await readFile(path.join(WEB_DIR, 'offline.js'))],
    '/assets/style.css': ['text/css; charset=utf-8', await readFile(path.join(WEB_DIR, 'style.css'))],
    '/site': ['text/html; charset=utf-8', Buffer.from('<!DOCTYPE html><title>site</title><p>site</p>')],
  };
  const template = await readFile(path.join(WEB_DIR, 'index.html'), 'utf8');
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const pathname = url.pathname;
    let entry = files[pathname];
    if (pathname === '/site-down') {
      // A site out of reach: the connection ends without an answer.
      req.socket.destroy();
      return;
    }
    if (pathname === '/') {
      const site = url.searchParams.get('site') === 'down' ? 'site-down' : 'site';
      const html = template.replaceAll(URL_TOKEN, `${origin}/${site}`);
      entry = ['text/html; charset=utf-8', Buffer.from(html)];
    }
    if (pathname === '/favicon.ico') {
      // Chromium asks for it by itself; the page has none.
      res.writeHead(204).end();
      return;
    }
    if (!entry) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': entry[0], 'Content-Security-Policy': TEST_POLICY });
    res.end(entry[1]);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, close: () => new Promise((resolve) => server.close(resolve)) };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
    ],
  });
}

// Runs in the page before any of its scripts. Each command answers by its
// rule: { value } resolves, { error } rejects with the text (as an Error
// when asError is set, as a refused call does), { hold: true } waits for the
// test to settle it. Events go to listeners synchronously, as { event, payload }.
function installBridge({ rules, noBridge }) {
  const stub = {
    rules: {
      watcher_status: { value: 'stopped' },
      start_watcher: { value: null },
      stop_watcher: { value: null },
      get_sent_count: { value: 0 },
      race_history: { value: [] },
      retry_now: { value: true },
      // Settings in use, from the per-user copy: the form stays closed.
      settings_form: {
        value: {
          values: {}, key_set: true, searched: [], folders: [], warnings: [], join: null, join_error: null,
          source: { path: '/home/player/.config/zorvex-client/watcher.config.json', per_user: true },
        },
      },
      ...rules,
    },
    calls: [],
    pending: [],
    listeners: {},
    violations: [],
  };
  const answer = (outcome, resolve, reject) => {
    if ('error' in outcome) reject(outcome.asError ? new Error(outcome.error) : outcome.error);
    else resolve(outcome.value);
  };
  stub.invoke = (command, ...args) => {
    stub.calls.push({ command, args });
    const rule = stub.rules[command] ?? { error: `unknown command ${command}` };
    return new Promise((resolve, reject) => {
      if (rule.hold) stub.pending.push({ command, resolve, reject });
      else answer(rule, resolve, reject);
    });
  };
  // Settles the index-th held call of a command (oldest first).
  stub.settle = (command, outcome, index = 0) => {
    const held = stub.pending.filter((call) => call.command === command);
    if (index >= held.length) throw new Error(`no held call ${index} of ${command}`);
    const call = held[index];
    stub.pending.splice(stub.pending.indexOf(call), 1);
    answer(outcome, call.resolve, call.reject);
  };
  stub.listen = (event, handler) => {
    (stub.listeners[event] ??= []).push(handler);
    return Promise.resolve(() => {
      stub.listeners[event] = stub.listeners[event].filter((h) => h !== handler);
    });
  };
  stub.emit = (event, payload) => {
    for (const handler of stub.listeners[event] ?? []) handler({ event, payload });
  };
  document.addEventListener('securitypolicyviolation', (e) => {
    stub.violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  window.__stub = stub;
  if (!noBridge) {
    window.zorvex = {
      invoke: (command, ...args) => stub.invoke(command, ...args),
      listen: (event, handler) => stub.listen(event, handler),
    };
  }
}

// Reads what the user sees in the panel.
function readPanel() {
  const byId = (id) => document.getElementById(id);
  return {
    status: byId('watcherStatus').textContent,
    statusClass: byId('watcherStatus').className,
    badgeClass: byId('statusBadge').className,
    collapsed: byId('watcherPanel').classList.contains('collapsed'),
    sent: byId('sentCount').textContent,
    items: [...byId('eventLog').childNodes].map((item) => ({
      tag: item.nodeName,
      className: item.className,
      elements: [...item.childNodes].map((n) => `${n.nodeName}.${n.className ?? ''}`),
      time: item.firstChild?.textContent,
      text: item.textContent,
    })),
  };
}

export class Panel {
  // options: rules (per command), noBridge, siteDown (the frame's site answers
  // nothing), timezoneId, pausedClockAt (a
  // time: the page's timers then run only when the test moves the clock)
  static async open(browser, origin, options = {}) {
    const context = await browser.newContext({ timezoneId: options.timezoneId ?? 'Europe/Paris' });
    const page = await context.newPage();
    const panel = new Panel(context, page);
    await page.addInitScript(installBridge, { rules: options.rules ?? {}, noBridge: !!options.noBridge });
    if (options.pausedClockAt) {
      const at = new Date(options.pausedClockAt);
      await page.clock.install({ time: new Date(at.getTime() - 1000) });
      await page.clock.pauseAt(at);
    }
    await page.goto(options.siteDown ? `${origin}/?site=down` : `${origin}/`);
    return panel;
  }

  constructor(context, page) {
    this.context = context;
    this.page = page;
    this.errors = [];
    page.on('pageerror', (err) => this.errors.push(`pageerror: ${err.message}`));
    page.on('console', (msg) => {
      if (msg.type() === 'error') this.errors.push(`console: ${msg.text()}`);
    });
  }

  read() {
    return this.page.evaluate(readPanel);
  }

  // The commands called, in order; the uploads view's reads of the history are left out (its
  // own tests count them with allCalls).
  calls() {
    return this.allCalls().then((calls) => calls.filter((c) => c !== 'race_history'));
  }

  allCalls() {
    return this.page.evaluate(() => window.__stub.calls.map((call) => call.command));
  }

  pending() {
    return this.page.evaluate(() => window.__stub.pending.map((call) => call.command));
  }

  setRule(command, rule) {
    return this.page.evaluate(([c, r]) => { window.__stub.rules[c] = r; }, [command, rule]);
  }

  settle(command, outcome, index = 0) {
    return this.page.evaluate(([c, o, i]) => window.__stub.settle(c, o, i), [command, outcome, index]);
  }

  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__stub.emit(e, p), [event, payload]);
  }

  // Clicks and waits for the page to come to rest. The panel slides for
  // 0.3 s when it opens or closes, and a click during the slide may land
  // where a button was rather than where it is.
  async click(selector) {
    await this.page.click(selector);
    // A transition replaced by a newer one ends as cancelled: wait for that one too.
    await this.page.evaluate(async () => {
      for (let round = 0; round < 10 && document.getAnimations().length; round++) {
        await Promise.allSettled(document.getAnimations().map((a) => a.finished));
      }
    });
  }

  // Returns after the page has run every promise chain that is ready: a
  // message-channel task comes after all queued microtasks, and unlike
  // setTimeout it is not held back by an installed fake clock.
  flush() {
    return this.page.evaluate(() => new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(null);
    }));
  }

  // Retries `check` on fresh readings until it passes; the page answers
  // asynchronously, so an expected state may take a moment to appear.
  async eventually(check, limitMs = 20000) {
    const deadline = Date.now() + limitMs;
    for (;;) {
      const state = await this.read();
      try {
        check(state);
        return state;
      } catch (err) {
        if (Date.now() > deadline) throw err;
      }
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }

  async close() {
    await this.context.close();
  }
}

// Strips the time stamps from a reading.
export function linesOf(state) {
  return state.items.map((item) => item.text.slice(item.time.length + 1));
}
