// One server and one browser per test file; one fresh page per test.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { launchBrowser, Panel, startServer } from './harness.js';

export function useBrowser() {
  const env = {};
  before(async () => {
    env.server = await startServer();
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  // Opens the page, runs the body and checks that the page raised no error.
  env.withPanel = async (options, body) => {
    const panel = await Panel.open(env.browser, env.server.origin, options);
    try {
      await body(panel);
      assert.deepEqual(panel.errors, [], 'the page reported errors');
    } finally {
      await panel.close();
    }
  };
  return env;
}
