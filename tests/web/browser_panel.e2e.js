// The panel served by the program itself on 127.0.0.1, in headless Chromium: the real page, the
// real bridge over HTTP, the real watcher against the stand-in backend. The program is the Linux
// panel host (ZORVEX_PANEL_PROGRAM=host, ZORVEX_PANEL_HOST), zorvex-client --browser on Linux
// (linux: ZORVEX_LINUX_CLIENT, ZORVEX_DESKTOP_MODULE, run by ZORVEX_BROWSER_HOST under
// ZORVEX_SYSTEM_PYTHON), or zorvex-client.exe under
// Wine (ZORVEX_PANEL_PROGRAM=wine, ZORVEX_CLIENT_EXE, ZORVEX_TRAY_POKER_EXE), whose browser is a
// script that writes down the address it was handed.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { appendFileSync, chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { createInterface } from 'node:readline';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';

const MODE = process.env.ZORVEX_PANEL_PROGRAM ?? 'host';
const CHROMIUM = process.env.ZORVEX_CHROMIUM || '/usr/bin/chromium';
const WEBSITE = process.env.ZORVEX_WEBSITE_URL;
// The page's content policy as its rules state it, from the build's four addresses.
const POLICY = (({ ZORVEX_BACKEND_ORIGIN: backend, ZORVEX_FONT_CSS_HOST: fontCss, ZORVEX_FONT_FILE_HOST: fontFile }) => [
  `default-src 'self' ${WEBSITE} ${backend} ${fontCss} ${fontFile}`,
  "script-src 'self' 'unsafe-inline' 'unsafe-eval'",
  `style-src 'self' 'unsafe-inline' ${fontCss}`,
  `frame-src ${WEBSITE}`,
  `img-src 'self' ${WEBSITE} ${backend} data: blob:`,
  `connect-src 'self' ${WEBSITE} ${backend} ${WEBSITE.replace(/^https:/, 'wss:')}`,
  `font-src 'self' ${fontFile} data:`,
].join('; '))(process.env);
const SECRET_HEADER = 'X-Zorvex-Secret';
const KEY = 'T1-20261214190753-Sunset Harbor-P';
const ACTIVE = 'Actif ✅';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Generous: under Wine on a loaded machine a start or an upload can take tens of seconds.
async function until(what, probe, limitMs = 60000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// Lines of a child's stream, kept as they come.
function linesOf(stream) {
  const lines = [];
  createInterface({ input: stream }).on('line', (line) => lines.push(line));
  return lines;
}

function raceEntry(course, endTime) {
  return '00:03:12.905 |I| HLE.OsThread.22 ServicePrepo ProcessPlayReport: \n' +
    'PlayReport log:\n Kind: Normal\n Report: {\n' +
    `    "Mode": "Offline",\n    "Course": "${course}",\n    "Rank": 2,\n` +
    `    "FinishReason": "Finish",\n    "EndTime": ${endTime},\n    "RunTimeFrame": 90\n}\n\n`;
}

function winPath(unix) {
  return `Z:${path.resolve(unix).replaceAll('/', '\\')}`;
}

async function startStandin(dir, { port = 0, args = [] } = {}) {
  const seasons = path.join(dir, 'seasons.json');
  writeFileSync(seasons, JSON.stringify([{ seasonId: 'S1', status: 'active' }]));
  const child = spawn(process.env.ZORVEX_STANDIN, ['--port', String(port), '--seasons', seasons, ...args],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = linesOf(child.stdout);
  const first = await until('the stand-in backend', () => lines[0]);
  return { child, endpoint: `http://127.0.0.1:${JSON.parse(first).port}/v1` };
}

// The program, started in a folder that holds it and its settings.
async function startProgram(dir, endpoint, { settings: withSettings = true } = {}) {
  const prog = path.join(dir, 'prog');
  const logs = path.join(dir, 'logs');
  mkdirSync(prog);
  mkdirSync(logs);
  const log = path.join(logs, 'Ryujinx_1.log');
  copyFileSync(path.join(process.env.ZORVEX_FIXTURE_LOGS, 'Ryujinx_1.3.2_2026-12-14_19-00-00.log'), log);
  const settings = {
    appwrite_endpoint: endpoint, appwrite_project: 'zorvex-test', appwrite_api_key: 'test-key',
    db_id: 'zorvex', collection_id: 'races', ryujinx_log_dir: MODE === 'wine' ? winPath(logs) : logs,
    player_name: 'P', tournament_id: 'T1',
  };
  if (withSettings) writeFileSync(path.join(prog, 'watcher.config.json'), JSON.stringify(settings));

  if (MODE === 'host' || MODE === 'linux') {
    // The panel host, or the Linux program with --browser run by a driver that speaks the same
    // lines: its tray is clicked over D-Bus and its browser writes the addresses down.
    let command;
    if (MODE === 'host') {
      command = [path.join(prog, 'panel_host')];
      copyFileSync(process.env.ZORVEX_PANEL_HOST, command[0]);
    } else {
      const exe = path.join(prog, 'zorvex-client');
      copyFileSync(process.env.ZORVEX_LINUX_CLIENT, exe);
      copyFileSync(process.env.ZORVEX_DESKTOP_MODULE, path.join(prog, path.basename(process.env.ZORVEX_DESKTOP_MODULE)));
      command = [process.env.ZORVEX_SYSTEM_PYTHON, process.env.ZORVEX_BROWSER_HOST, exe];
    }
    chmodSync(path.join(prog, MODE === 'host' ? 'panel_host' : 'zorvex-client'), 0o755);
    // Per-user folders of its own: the settings the program copies there must not be found by
    // another run.
    const env = { ...process.env, XDG_CONFIG_HOME: path.join(dir, 'config'), XDG_DATA_HOME: path.join(dir, 'data') };
    const child = spawn(command[0], command.slice(1), { cwd: dir, env, stdio: ['pipe', 'pipe', 'inherit'] });
    const exited = new Promise((resolve) => child.on('exit', resolve));
    const lines = linesOf(child.stdout);
    const first = await until('the panel host', () => lines[0]);
    const opened = () => lines.slice(1).map((l) => JSON.parse(l).open).filter(Boolean);
    return {
      log,
      logs,
      config: path.join(dir, 'config', 'zorvex-client', 'watcher.config.json'),
      url: JSON.parse(first).url,
      opened,
      tray: async (id) => { child.stdin.write(`tray ${id}\n`); },
      stop: async () => {
        child.stdin.end();
        const code = await exited;
        if (MODE === 'linux') assert.equal(code, 0, '"Quitter" ends the program with 0');
      },
    };
  }

  // Wine's browser launcher runs xdg-open from PATH: ours writes the address down.
  const bin = path.join(dir, 'bin');
  const opened = path.join(dir, 'opened.txt');
  mkdirSync(bin);
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
  const exe = path.join(prog, 'zorvex-client.exe');
  copyFileSync(process.env.ZORVEX_CLIENT_EXE, exe);
  // No display: the prefix's null driver holds the program's windows (tools/test-windows.sh).
  const env = { ...process.env, PATH: `${bin}:${process.env.PATH}`, WINEDEBUG: '-all', DISPLAY: '' };
  delete env.APPDATA;
  // The settings the program copies to the per-user folder must not be found by another run.
  const prefix = process.env.WINEPREFIX ?? path.join(process.env.HOME, '.wine');
  for (const user of readdirSync(path.join(prefix, 'drive_c/users'))) {
    rmSync(path.join(prefix, 'drive_c/users', user, 'AppData/Roaming/zorvex-client'), { recursive: true, force: true });
  }
  const wine = process.env.ZORVEX_WINE || 'wine';
  const child = spawn(wine, [exe], { cwd: dir, env, stdio: ['ignore', 'inherit', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  // No pipes: a wineserver this start may launch would hold them open, and spawnSync wait on it.
  const poke = (...args) => spawnSync(wine, [process.env.ZORVEX_TRAY_POKER_EXE, ...args], { env, stdio: ['ignore', 'ignore', 'inherit'] });
  const readOpened = () => {
    try {
      return readFileSync(opened, 'utf8').split('\n').filter(Boolean);
    } catch {
      return [];
    }
  };
  // The menu's items by position, top to bottom.
  const items = ['show', 'watcher_start', 'watcher_stop', 'open_website', 'quit'];
  assert.equal(poke('wait-window', '60').status, 0, 'the tray window did not appear');
  assert.equal(poke('mouse', 'left-up').status, 0);
  const url = await until('the panel address', () => readOpened()[0]);
  return {
    log,
    url,
    opened: readOpened,
    tray: async (id) => { assert.equal(poke('command', String(items.indexOf(id))).status, 0); },
    stop: async () => {
      poke('command', String(items.indexOf('quit')));
      assert.equal(await exited, 0, '"Quitter" ends the program with 0');
    },
  };
}

// A raw request, so that Host and Origin can be anything a hostile page could make them.
function raw(url, { method = 'GET', headers = {}, body } = {}) {
  const target = new URL(url);
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: target.port, path: target.pathname, method, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

describe(`the panel in the browser (${MODE})`, () => {
  const env = {};

  before(async () => {
    env.dir = mkdtempSync(path.join(tmpdir(), 'zorvex-panel-'));
    env.standin = await startStandin(env.dir);
    env.program = await startProgram(env.dir, env.standin.endpoint);
    const url = new URL(env.program.url);
    env.origin = url.origin;
    env.host = url.host;
    // The address holds a one-time token; the test trades it for the session's secret as the
    // page would, and every tab gets an address of its own.
    const traded = await raw(`${env.origin}/session`, {
      method: 'POST', headers: { Host: env.host, 'X-Zorvex-Token': url.hash.slice(1) },
    });
    assert.equal(traded.status, 200, traded.text);
    env.secret = JSON.parse(traded.text).secret;
    env.browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'],
    });
  });

  after(async () => {
    await env.browser?.close();
    await env.program?.stop();
    env.standin?.child.kill();
    rmSync(env.dir, { recursive: true, force: true });
  });

  // A new address from "Afficher", as the browser is handed it.
  async function freshAddress() {
    const before_ = env.program.opened().length;
    await env.program.tray('show');
    return until('the address', () => env.program.opened()[before_]);
  }

  // A tab on the panel, with the website in its frame answered by the test.
  async function openTab(address) {
    const context = await env.browser.newContext();
    await context.route(`${WEBSITE}/**`, (route) => route.fulfill({
      contentType: 'text/html', body: '<!DOCTYPE html><title>site</title><p>site</p>',
    }));
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    await page.goto(address ?? await freshAddress());
    const read = () => page.evaluate(() => ({
      status: document.getElementById('watcherStatus').textContent,
      lines: [...document.getElementById('eventLog').childNodes].map((n) => n.textContent.slice(n.firstChild.textContent.length + 1)),
    }));
    let last;
    const until_ = (what, check) => until(what, async () => { const s = last = await read(); return check(s) && s; })
      .catch((error) => { throw new Error(`${error.message}; the panel showed ${JSON.stringify(last)}`); });
    return { context, page, errors, read, until: until_ };
  }

  const status = () => raw(`${env.origin}/call`, {
    method: 'POST',
    headers: { Host: env.host, [SECRET_HEADER]: env.secret, 'Content-Type': 'application/json' },
    body: JSON.stringify({ command: 'watcher_status', args: null }),
  }).then((r) => JSON.parse(r.text).value);

  test('starts the watcher on load, shows its events in every tab and takes the tray\'s orders', async () => {
    const first = await openTab();
    const second = await openTab();
    try {
      // The secret leaves the address bar as soon as the page has it.
      assert.equal(new URL(first.page.url()).hash, '');
      for (const tab of [first, second]) {
        await tab.until('the auto-start', (s) => s.status === ACTIVE &&
          s.lines.includes('🟢 Watcher auto-démarré') && s.lines.includes('🚀 Zorvex Client démarré'));
      }
      // The Windows program starts its watcher at launch, before any tab can listen.
      if (MODE === 'host') await first.until('the first upload report', (s) => s.lines.includes(`✅ sent ${KEY}`));
      // A race finished now reaches every open tab.
      appendFileSync(env.program.log, raceEntry('Star Cup', 20261214194000));
      for (const tab of [first, second]) {
        await tab.until('the new upload report', (s) => s.lines.includes('✅ sent T1-20261214194000-Star Cup-P'));
      }

      await env.program.tray('watcher_stop');
      for (const tab of [first, second]) {
        await tab.until('the tray\'s stop', (s) => s.lines.includes('🔴 Watcher arrêté (via tray)') && s.status === 'Arrêté');
      }
      await until('the watcher to stop', async () => (await status()) === 'stopped');
      await env.program.tray('watcher_start');
      await first.until('the tray\'s start', (s) => s.lines.includes('🟢 Watcher démarré (via tray)') && s.status === ACTIVE);
      assert.deepEqual([...first.errors, ...second.errors], []);
    } finally {
      await first.context.close();
      await second.context.close();
    }
  });

  test('refuses what the capabilities do not grant, as the window does', async () => {
    const tab = await openTab();
    try {
      const outcomes = await tab.page.evaluate(async () => {
        const outcome = (p) => p.then((v) => `value ${JSON.stringify(v)}`,
          (e) => (e instanceof Error ? `refused ${e.message}` : `failed ${e}`));
        return {
          show: await outcome(window.zorvex.invoke('window_show')),
          emit: await outcome(window.zorvex.invoke('event_emit', { event: 'tray-action', payload: 'stop_watcher' })),
          status: await outcome(window.zorvex.invoke('watcher_status')),
        };
      });
      assert.deepEqual(outcomes, {
        show: 'refused Command window_show not allowed by ACL',
        emit: 'refused Command event_emit not allowed by ACL',
        status: 'value "running"',
      });
    } finally {
      await tab.context.close();
    }
  });

  test('lets no frame reach the bridge, even one that knows the secret', async () => {
    const tab = await openTab();
    try {
      const frame = await until('the website frame', () => tab.page.frames().find((f) => f.url().startsWith(WEBSITE)));
      const tried = await frame.evaluate(async ([origin, secret, header]) => {
        let parentBridge;
        try {
          parentBridge = typeof window.parent.zorvex;
        } catch (error) {
          parentBridge = error.name;
        }
        let call;
        try {
          const r = await fetch(`${origin}/call`, {
            method: 'POST', headers: { [header]: secret, 'Content-Type': 'application/json' },
            body: JSON.stringify({ command: 'stop_watcher', args: null }),
          });
          call = `answered ${r.status}`;
        } catch (error) {
          call = error.name;
        }
        return { parentBridge, ownBridge: typeof window.zorvex, call };
      }, [env.origin, env.secret, SECRET_HEADER]);
      assert.deepEqual(tried, { parentBridge: 'SecurityError', ownBridge: 'undefined', call: 'TypeError' });
      assert.equal(await status(), 'running');
    } finally {
      await tab.context.close();
    }
  });

  test('answers with the content policy, no CORS, and refuses calls without the secret, the Host or the Origin', async () => {
    const page = await raw(`${env.origin}/`, { headers: { Host: env.host } });
    assert.equal(page.status, 200);
    assert.equal(page.headers['content-security-policy'], `${POLICY}; frame-ancestors 'none'`);
    assert.deepEqual(Object.keys(page.headers).filter((h) => h.startsWith('access-control-')), []);

    const stop = JSON.stringify({ command: 'stop_watcher', args: null });
    const cases = [
      ['no secret', '/call', 'POST', { Host: env.host }],
      ['a wrong secret', '/call', 'POST', { Host: env.host, [SECRET_HEADER]: '0'.repeat(64) }],
      ['the secret in a cookie', '/call', 'POST', { Host: env.host, Cookie: `${SECRET_HEADER}=${env.secret}` }],
      ['another Host', '/call', 'POST', { Host: `stats.attacker.example:${new URL(env.origin).port}`, [SECRET_HEADER]: env.secret }],
      ['localhost as Host', '/call', 'POST', { Host: `localhost:${new URL(env.origin).port}`, [SECRET_HEADER]: env.secret }],
      ['a foreign Origin', '/call', 'POST', { Host: env.host, Origin: 'https://attacker.example', [SECRET_HEADER]: env.secret }],
      ['an event stream without the secret', '/events', 'GET', { Host: env.host }],
    ];
    for (const [label, target, method, headers] of cases) {
      const r = await raw(`${env.origin}${target}`, { method, headers: { 'Content-Type': 'application/json', ...headers }, body: method === 'POST' ? stop : undefined });
      assert.equal(r.status, 403, label);
      assert.equal(r.headers['content-security-policy'], `${POLICY}; frame-ancestors 'none'`, label);
      assert.deepEqual(Object.keys(r.headers).filter((h) => h.startsWith('access-control-')), [], label);
    }
    assert.equal(await status(), 'running', 'a refused call had an effect');
  });

  test('"Afficher" hands the browser an address that opens one page load', async () => {
    const first = await freshAddress();
    const second = await freshAddress();
    for (const address of [first, second]) assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/#[0-9a-f]{64}$/);
    assert.equal(new Set([env.program.url, first, second]).size, 3, 'an address was handed out twice');
    assert.ok(![env.program.url, first, second].some((a) => a.includes(env.secret)), 'the secret is in an address');

    const tab = await openTab(first);
    let spent;
    try {
      await tab.until('the panel to run', (s) => s.status === ACTIVE);
      assert.equal(new URL(tab.page.url()).hash, '');
      // A reload keeps the session the tab traded for.
      await tab.page.reload();
      await tab.until('the panel after a reload', (s) => s.status === ACTIVE && s.lines.includes('🟢 Watcher auto-démarré'));
      // The same address again, as from the history or a command line read later: it opens nothing.
      spent = await openTab(first);
      await spent.until('the spent address to say so', (s) => s.status === 'Non connecté' &&
        s.lines.some((l) => l.startsWith('⚡ Watcher: Adresse du panneau périmée')));
      const taken = await raw(`${env.origin}/session`, {
        method: 'POST', headers: { Host: env.host, 'X-Zorvex-Token': new URL(first).hash.slice(1) },
      });
      assert.equal(taken.status, 403);
      assert.ok(!taken.text.includes(env.secret));
      assert.deepEqual(tab.errors, []);
    } finally {
      await tab.context.close();
      await spent?.context.close();
    }
  });
});

// A first start with no settings anywhere: the form opens by itself, and saving it starts the
// watcher, which uploads the race already in the log. The key goes in and never comes back.
if (MODE === 'host' || MODE === 'linux') {
  describe(`the settings form on a first start (${MODE})`, () => {
    const env = {};
    before(async () => {
      env.dir = mkdtempSync(path.join(tmpdir(), 'zorvex-form-'));
      env.standin = await startStandin(env.dir);
      env.program = await startProgram(env.dir, env.standin.endpoint, { settings: false });
      env.browser = await chromium.launch({
        executablePath: CHROMIUM,
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
          '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'],
      });
    });
    after(async () => {
      await env.browser?.close();
      await env.program?.stop();
      env.standin?.child.kill();
      rmSync(env.dir, { recursive: true, force: true });
    });

    test('opens by itself, and saving it starts the watcher, which uploads', async () => {
      const context = await env.browser.newContext();
      await context.route(`${WEBSITE}/**`, (route) => route.fulfill({ contentType: 'text/html', body: '<p>site</p>' }));
      try {
        const page = await context.newPage();
        const errors = [];
        page.on('pageerror', (err) => errors.push(err.message));
        await page.goto(env.program.url);
        await page.waitForSelector('#settingsForm:not([hidden])', { timeout: 60000 });
        const key = 'test-key';  // the one the stand-in takes
        const values = {
          player_name: 'P', ryujinx_log_dir: env.program.logs, appwrite_endpoint: env.standin.endpoint,
          appwrite_project: 'zorvex-test', appwrite_api_key: key, db_id: 'zorvex', collection_id: 'races',
          tournament_id: 'T1',
        };
        for (const [name, value] of Object.entries(values)) await page.fill(`input[name=${name}]`, value);
        await page.click('#saveSettings');
        await page.waitForSelector('#settingsForm[hidden]', { state: 'attached', timeout: 60000 });
        const lines = () => page.evaluate(() => [...document.querySelectorAll('#eventLog .event-item')].map((n) => n.textContent));
        await until('the upload after the save', async () => (await lines()).some((l) => l.endsWith(`✅ sent ${KEY}`)))
          .catch(async (error) => { throw new Error(`${error.message}; the panel showed ${JSON.stringify(await lines())}`); });
        assert.equal(await page.textContent('#watcherStatus'), ACTIVE);
        // Saved for this user; the page learns only that a key is set.
        assert.equal(JSON.parse(readFileSync(env.program.config, 'utf8')).player_name, 'P');
        const form = await page.evaluate(() => window.zorvex.invoke('settings_form'));
        assert.equal(form.key_set, true);
        assert.equal(JSON.stringify(form).includes(key), false);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  });
}

// A race the backend refuses waits in the uploads view with Appwrite's reason; once the organiser
// has fixed the key, one press of "Réessayer" sends it, without a restart.
if (MODE === 'host' || MODE === 'linux') {
  describe(`the uploads view against the stand-in (${MODE})`, () => {
    const env = {};
    before(async () => {
      env.dir = mkdtempSync(path.join(tmpdir(), 'zorvex-uploads-'));
      // A key that may read but not write: every upload is refused with 401.
      env.standin = await startStandin(env.dir, { args: ['--scopes', 'rows.read,documents.read'] });
      env.program = await startProgram(env.dir, env.standin.endpoint);
      env.browser = await chromium.launch({
        executablePath: CHROMIUM,
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
          '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'],
      });
    });
    after(async () => {
      await env.browser?.close();
      await env.program?.stop();
      env.standin?.child.kill();
      rmSync(env.dir, { recursive: true, force: true });
    });

    test('a refused race goes out with one press of Réessayer once the backend accepts', async () => {
      const context = await env.browser.newContext();
      await context.route(`${WEBSITE}/**`, (route) => route.fulfill({ contentType: 'text/html', body: '<p>site</p>' }));
      try {
        const page = await context.newPage();
        const errors = [];
        page.on('pageerror', (err) => errors.push(err.message));
        await page.goto(env.program.url);
        const view = () => page.evaluate(() => ({
          header: document.getElementById('uploadsHeader').textContent,
          states: [...document.querySelectorAll('#uploadsList .upload-item')].map((n) => `${n.title} ${n.querySelector('.upload-state').textContent}`),
          reasons: [...document.querySelectorAll('#uploadsList .upload-reason')].map((n) => n.textContent),
        }));
        const shown = async (what, check) => {
          let last;
          await until(what, async () => check(last = await view()))
            .catch((error) => { throw new Error(`${error.message}; the view showed ${JSON.stringify(last)}`); });
          return last;
        };
        const refused = await shown('the refusal', (v) => v.states.includes(`${KEY} refusée`));
        assert.match(refused.header, /1 refusée/);
        assert.ok(refused.reasons.some((r) => r.length > 0), JSON.stringify(refused));

        // The organiser gives the key its write scope: the backend comes back on the same port.
        const port = new URL(env.standin.endpoint).port;
        env.standin.child.kill('SIGKILL');
        await new Promise((resolve) => env.standin.child.once('exit', resolve));
        env.standin = await startStandin(env.dir, { port });
        await page.click('#panelToggle');
        await page.click('#retryNowBtn');
        const sent = await shown('the upload after the press', (v) => v.states.includes(`${KEY} envoyée`));
        assert.equal(sent.header, 'Tout est envoyé');
        assert.equal(await page.textContent('#sentCount'), '1');
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  });
}

