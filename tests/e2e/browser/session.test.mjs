// Logs in through session.cgi in headless Chromium, sees the name on the
// next page, checks in Chromium's own cookie store that the cookie has the
// attributes the program asked for, logs out and checks that it is gone.
//
//   node session.test.mjs SESSION_URL CHROMIUM SCREENSHOT
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const [sessionUrl, executablePath, screenshot] = process.argv.slice(2);
if (!screenshot) {
  console.error('usage: node session.test.mjs SESSION_URL CHROMIUM SCREENSHOT');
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

// A name a cookie value cannot hold as it is: the program URL-encodes it.
const name = 'Zoë <b>&amp; "Co"';

const browser = await chromium.launch({ executablePath, headless: true });
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  const dialogs = [];
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.dismiss();
  });

  await step('login form shown without a cookie', async () => {
    await page.goto(sessionUrl);
    assert.equal(await page.locator('#login').count(), 1);
  });

  let loggedInAt = 0;
  await step('login redirects to a page that greets by name', async () => {
    await page.fill('#name', name);
    loggedInAt = Date.now() / 1000;
    const [response] = await Promise.all([page.waitForNavigation(), page.click('#login')]);
    // The POST was answered with 303, and the browser went on with a GET.
    const redirect = response.request().redirectedFrom();
    assert.ok(redirect, 'the POST was not redirected');
    assert.equal(redirect.method(), 'POST');
    assert.equal((await redirect.response()).status(), 303);
    assert.equal(response.request().method(), 'GET');
    assert.equal(await page.textContent('#greeting'), `Hello, ${name}!`);
  });

  await step('the cookie has the attributes asked for', async () => {
    const cookies = await context.cookies();
    assert.equal(cookies.length, 1, JSON.stringify(cookies));
    const [cookie] = cookies;
    assert.equal(cookie.name, 'plaincgi_session');
    assert.equal(decodeURIComponent(cookie.value.replace(/\+/g, ' ')), name);
    assert.equal(cookie.path, '/');
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.secure, false);
    assert.equal(cookie.sameSite, 'Lax');
    // Max-Age=3600, measured from the login (a few seconds of slack).
    assert.ok(Math.abs(cookie.expires - (loggedInAt + 3600)) < 30, `expires ${cookie.expires}`);
    // HttpOnly: no script on the page can read it.
    assert.equal(await page.evaluate(() => document.cookie), '');
  });

  await step('the greeting survives a reload', async () => {
    await page.reload();
    assert.equal(await page.textContent('#greeting'), `Hello, ${name}!`);
    await page.screenshot({ path: screenshot });
  });

  await step('logout deletes the cookie', async () => {
    await Promise.all([page.waitForNavigation(), page.click('#logout')]);
    assert.equal(await page.locator('#login').count(), 1);
    assert.deepEqual(await context.cookies(), []);
  });

  await step('no markup of the name ran', async () => {
    assert.deepEqual(dialogs, []);
  });
} finally {
  await browser.close();
}

console.log(`browser session: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
