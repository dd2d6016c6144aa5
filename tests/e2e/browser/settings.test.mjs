// The router settings page in headless Chromium: saves settings through the
// form, shows each refused field's error beside it with the text sent
// escaped, refuses a form that a page of another origin posts as soon as it
// loads (403, nothing saved), and takes the same form from its own origin.
//
//   node settings.test.mjs SETTINGS_URL CHROMIUM SCREENSHOT
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

import { autoSubmittingForm, startOtherOrigin, submitFromPage } from './other_origin.mjs';

const [settingsUrl, executablePath, screenshot] = process.argv.slice(2);
if (!screenshot) {
  console.error('usage: node settings.test.mjs SETTINGS_URL CHROMIUM SCREENSHOT');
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

// What the form shows: the port, the width, the bands ticked, the name.
async function shown(page) {
  return {
    port: await page.inputValue('#port'),
    width: await page.inputValue('#width'),
    bands: await page.$$eval('input[name=band]:checked', (boxes) => boxes.map((b) => b.value)),
    name: await page.inputValue('#name'),
  };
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

  const saved = { port: '8443', width: '80', bands: ['5', '6'], name: 'home <"net">' };
  await step('the form saves valid settings', async () => {
    const response = await page.goto(settingsUrl);
    assert.match(response.headers()['content-type'], /^text\/html; charset=utf-8$/i);
    await page.fill('#port', saved.port);
    await page.selectOption('#width', saved.width);
    for (const box of await page.$$('input[name=band]')) {
      const value = await box.getAttribute('value');
      if (saved.bands.includes(value)) await box.check();
      else await box.uncheck();
    }
    await page.fill('#name', saved.name);
    await Promise.all([page.waitForNavigation(), page.click('#save')]);
    assert.equal(await page.textContent('#note'), 'Settings saved.');
    assert.deepEqual(await shown(page), saved);
  });

  await step('refused fields are marked, the texts sent shown escaped', async () => {
    await page.fill('#port', '65536');
    await page.fill('#name', '<img src=x onerror=alert(1)> far too long for a network name');
    const [response] = await Promise.all([page.waitForNavigation(), page.click('#save')]);
    assert.equal(response.status(), 400);
    const errors = await page.$$eval('.error', (marks) => marks.map((m) => m.textContent));
    assert.deepEqual(errors, ['A whole number from 1 to 65535.', '1 to 32 printable ASCII characters.']);
    assert.equal(await page.inputValue('#port'), '65536');
    assert.equal(
      await page.inputValue('#name'),
      '<img src=x onerror=alert(1)> far too long for a network name',
    );
    assert.equal(await page.locator('img').count(), 0);
    await page.screenshot({ path: screenshot });
    await page.goto(settingsUrl);
    assert.deepEqual(await shown(page), saved, 'a refused form changed the settings');
  });

  const forged = { port: '23', width: '20', band: ['2.4'], name: 'pwned' };
  await step('a form posted from another origin is refused and changes nothing', async () => {
    other.serve(autoSubmittingForm(settingsUrl, forged));
    const posted = page.waitForResponse(
      (r) => r.request().method() === 'POST' && r.url().startsWith(settingsUrl),
    );
    await page.goto(other.url);
    const response = await posted;
    assert.equal(response.status(), 403);
    await page.goto(settingsUrl);
    assert.deepEqual(await shown(page), saved);
  });

  await step('the same form posted from the page\'s own origin works', async () => {
    const response = await submitFromPage(page, 'settings.cgi', forged);
    assert.equal((await response.request().redirectedFrom().response()).status(), 303);
    assert.deepEqual(await shown(page), { port: '23', width: '20', bands: ['2.4'], name: 'pwned' });
  });

  await step('no markup of a field ran', async () => {
    assert.deepEqual(dialogs, []);
  });
} finally {
  await browser.close();
  await other.close();
}

console.log(`browser settings: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
