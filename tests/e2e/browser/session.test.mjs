// Logs in through session.cgi in headless Chromium, sees the name on the
// next page, checks in Chromium's own cookie store that the cookie holds an
// opaque token with the attributes the program asked for, lets a page of
// another origin post a logout and a login to the program (refused with
// 403, nothing changed), posts the same form from the program's own origin
// (which works), logs out and checks that the cookie is gone and its token
// no longer logs in.
//
//   node session.test.mjs SESSION_URL CHROMIUM SCREENSHOT
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

import { autoSubmittingForm, startOtherOrigin, submitFromPage } from './other_origin.mjs';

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

const other = await startOtherOrigin();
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

  let token = '';
  await step('the cookie holds an opaque token with the attributes asked for', async () => {
    const cookies = await context.cookies();
    assert.equal(cookies.length, 1, JSON.stringify(cookies));
    const [cookie] = cookies;
    assert.equal(cookie.name, 'plaincgi_session');
    // 128 random bits as hexadecimal digits, never the name.
    assert.match(cookie.value, /^[0-9a-f]{32}$/);
    token = cookie.value;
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

  // Another origin's page posts to the program as soon as it loads. The
  // browser sends the session cookie along (127.0.0.1 on another port is
  // the same site), and the program must refuse by the origin alone.
  for (const [what, fields] of [
    ['logout', { action: 'logout' }],
    ['login as someone else', { action: 'login', name: 'Mallory' }],
  ]) {
    await step(`a ${what} posted from another origin is refused`, async () => {
      other.serve(autoSubmittingForm(sessionUrl, fields));
      const posted = page.waitForResponse(
        (r) => r.request().method() === 'POST' && r.url().startsWith(sessionUrl),
      );
      await page.goto(other.url);
      const response = await posted;
      assert.equal(response.status(), 403);
      const site = await response.request().headerValue('sec-fetch-site');
      console.log(`  Chromium sent Sec-Fetch-Site: ${site}, Origin: ${await response.request().headerValue('origin')}`);
      assert.notEqual(site, 'same-origin');
      assert.equal(await response.headerValue('set-cookie'), null);
      const cookies = await context.cookies();
      assert.deepEqual(
        cookies.map((c) => c.value),
        [token],
      );
      await page.goto(sessionUrl);
      assert.equal(await page.textContent('#greeting'), `Hello, ${name}!`);
    });
  }

  const secondName = 'Grace';
  await step('the same login posted from the page\'s own origin works', async () => {
    const response = await submitFromPage(page, 'session.cgi', { action: 'login', name: secondName });
    assert.equal(response.status(), 200);
    assert.equal((await response.request().redirectedFrom().response()).status(), 303);
    assert.equal(await page.textContent('#greeting'), `Hello, ${secondName}!`);
    const [cookie] = await context.cookies();
    assert.match(cookie.value, /^[0-9a-f]{32}$/);
    assert.notEqual(cookie.value, token, 'a login must give a new token');
    // The token of the session before no longer logs in.
    const stale = await browser.newContext();
    await stale.addCookies([{ ...cookie, value: token }]);
    const stalePage = await stale.newPage();
    await stalePage.goto(sessionUrl);
    assert.equal(await stalePage.locator('#login').count(), 1);
    await stale.close();
    token = cookie.value;
  });

  await step('logout deletes the cookie, and its token no longer logs in', async () => {
    const [cookie] = await context.cookies();
    await Promise.all([page.waitForNavigation(), page.click('#logout')]);
    assert.equal(await page.locator('#login').count(), 1);
    assert.deepEqual(await context.cookies(), []);
    // The old token, sent again as a stolen cookie would be: nobody.
    await context.addCookies([cookie]);
    await page.goto(sessionUrl);
    assert.equal(await page.locator('#login').count(), 1);
    assert.equal(await page.locator('#greeting').count(), 0);
    await context.clearCookies();
  });

  await step('no markup of the name ran', async () => {
    assert.deepEqual(dialogs, []);
  });
} finally {
  await browser.close();
  await other.close();
}

console.log(`browser session: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
