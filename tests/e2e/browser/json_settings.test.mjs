// The JSON settings page in headless Chromium: its script POSTs the
// settings as JSON with fetch() and shows the answer; refused members are
// marked with the program's reasons; another origin's page cannot change
// them: a fetch() it sends as a simple request (no preflight, the page's
// cookies included) is answered 403, and one it sends as application/json
// never gets past the preflight. Nothing refused changes the settings.
//
//   node json_settings.test.mjs SETTINGS_URL CHROMIUM SCREENSHOT
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

import { startOtherOrigin } from './other_origin.mjs';

const [settingsUrl, executablePath, screenshot] = process.argv.slice(2);
if (!screenshot) {
  console.error('usage: node json_settings.test.mjs SETTINGS_URL CHROMIUM SCREENSHOT');
  process.exit(2);
}

let passed = 0;
let failed = 0;
async function step(name, body) {
  try {
    await body();
    passed += 1;
    console.log(`ok ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`FAIL ${name}: ${error.message}`);
  }
}

// What the page shows: the name, the band, the channel, the radio.
async function shown(page) {
  return {
    ssid: await page.inputValue('#ssid'),
    band: await page.inputValue('#band'),
    channel: await page.inputValue('#channel'),
    enabled: await page.isChecked('#enabled'),
  };
}

async function fill(page, settings) {
  await page.fill('#ssid', settings.ssid);
  await page.selectOption('#band', settings.band);
  await page.fill('#channel', settings.channel);
  await page.setChecked('#enabled', settings.enabled);
}

// Saves through the page's own script; resolves with the POST's response.
async function save(page) {
  await page.evaluate(() => {
    document.getElementById('note').textContent = '';
  });
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === 'POST' && r.url() === settingsUrl),
    page.click('#save'),
  ]);
  // The script shows the answer once it has read it.
  await page.waitForFunction(() => document.getElementById('note').textContent !== '');
  return response;
}

// A page of the other origin that sends `wanted` to the settings with
// fetch() as soon as it loads, as a page elsewhere would; `init` is
// fetch()'s own. It writes how the fetch ended into its body.
function fetchingPage(init, wanted) {
  return `<!DOCTYPE html><meta charset="utf-8"><title>win a prize</title>
<p id="result">pending</p>
<script>
fetch(${JSON.stringify(settingsUrl)}, Object.assign(${JSON.stringify(init)},
    { method: 'POST', credentials: 'include', body: ${JSON.stringify(JSON.stringify(wanted))} }))
  .then((r) => { document.getElementById('result').textContent = 'answered ' + r.status; },
        (e) => { document.getElementById('result').textContent = 'failed'; });
</script>`;
}

const other = await startOtherOrigin();
const browser = await chromium.launch({ executablePath, headless: true });
try {
  const page = await browser.newPage();
  const dialogs = [];
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.dismiss();
  });

  const saved = { ssid: 'Café <"home">', band: '5', channel: '11', enabled: false };
  await step('the page loads and fetch() saves the settings as JSON', async () => {
    const response = await page.goto(settingsUrl);
    assert.match(response.headers()['content-type'], /^text\/html; charset=utf-8$/i);
    await fill(page, saved);
    const answer = await save(page);
    assert.equal(answer.status(), 200);
    assert.equal(answer.request().headers()['content-type'], 'application/json');
    assert.deepEqual(JSON.parse(answer.request().postData()), {
      ssid: saved.ssid, band: '5', channel: 11, enabled: false,
    });
    assert.match(answer.headers()['content-type'], /^application\/json$/i);
    assert.deepEqual(await answer.json(), {
      saved: true, settings: { ssid: saved.ssid, band: '5', channel: 11, enabled: false },
    });
    assert.equal(await page.textContent('#note'), 'Settings saved.');
    assert.deepEqual(await shown(page), saved);
    await page.reload();
    assert.deepEqual(await shown(page), saved, 'the settings were not kept');
  });

  await step('refused members are marked with the reasons, nothing saved', async () => {
    await fill(page, { ssid: '', band: '2.4', channel: '14', enabled: true });
    const answer = await save(page);
    assert.equal(answer.status(), 400);
    assert.equal(await page.textContent('#ssid-error'), 'A string of 1 to 32 bytes, no control character.');
    assert.equal(await page.textContent('#channel-error'), 'A whole number from 1 to 13.');
    assert.equal(await page.textContent('#band-error'), '');
    assert.equal(await page.textContent('#enabled-error'), '');
    assert.deepEqual((await answer.json()).members.channel, {
      error: 'A whole number from 1 to 13.', sent: 14,
    });
    await page.screenshot({ path: screenshot });
    await page.reload();
    assert.deepEqual(await shown(page), saved, 'a refused POST changed the settings');
  });

  const forged = { ssid: 'pwned', band: '2.4', channel: 1, enabled: true };
  await step('a simple-request fetch() from another origin is answered 403', async () => {
    other.serve(fetchingPage({ mode: 'no-cors', headers: { 'Content-Type': 'text/plain' } }, forged));
    const posted = page.waitForResponse(
      (r) => r.request().method() === 'POST' && r.url() === settingsUrl,
    );
    await page.goto(other.url);
    assert.equal((await posted).status(), 403);
    await page.goto(settingsUrl);
    assert.deepEqual(await shown(page), saved);
  });

  await step('an application/json fetch() from another origin stops at its preflight', async () => {
    // The POST is created, but the browser fails it without sending it
    // once the preflight (OPTIONS, which the program answers 405 with no
    // CORS header) has failed: no answer to it arrives.
    const answered = [];
    const listener = (response) => {
      if (response.url() === settingsUrl) answered.push(response.request().method());
    };
    page.on('response', listener);
    other.serve(fetchingPage({ headers: { 'Content-Type': 'application/json' } }, forged));
    await page.goto(other.url);
    await page.waitForFunction(() => document.getElementById('result').textContent !== 'pending');
    page.off('response', listener);
    assert.equal(await page.textContent('#result'), 'failed');
    assert.ok(!answered.includes('POST'), 'the POST was answered');
    await page.goto(settingsUrl);
    assert.deepEqual(await shown(page), saved);
  });

  await step('no markup of a member ran', async () => {
    assert.deepEqual(dialogs, []);
  });
} finally {
  await browser.close();
  await other.close();
}

console.log(`browser json_settings: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
