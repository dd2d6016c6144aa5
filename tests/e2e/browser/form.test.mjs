// Fills in the echo form in headless Chromium, once through its GET form and
// once through its POST form, and checks that the answer shows exactly what
// was typed, escaped, and that nothing typed ran as a script.
//
//   node form.test.mjs FORM_URL CHROMIUM SCREENSHOT
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const [formUrl, executablePath, screenshot] = process.argv.slice(2);
if (!screenshot) {
  console.error('usage: node form.test.mjs FORM_URL CHROMIUM SCREENSHOT');
  process.exit(2);
}

// Text that a browser has to encode: several lines, non-ASCII letters, a
// character outside the Basic Multilingual Plane, the form encoding's own
// special characters, markup and both kinds of quotes.
const typed = {
  name: 'Zoë € 語 😀 &=+%;# "double" \'single\'',
  comment: [
    'first line',
    'é € 語 😀',
    '&=+%;# a=b&c=d',
    '<script>alert(1)</script><img src=x onerror="alert(2)">',
    '"double" and \'single\' quotes',
  ].join('\n'),
};

// What the program writes for a value: HTML's special characters as
// entities, and each line break (sent by the browser as CR LF) as "<br/>"
// and a line feed.
function escaped(text) {
  const entities = { '"': '&quot;', '&': '&amp;', "'": '&#x27;', '<': '&lt;', '>': '&gt;' };
  return text.replace(/["&'<>]/g, (c) => entities[c]).replace(/\n/g, '<br/>\n');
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

const browser = await chromium.launch({ executablePath, headless: true });
try {
  const page = await browser.newPage();
  const dialogs = [];
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.dismiss();
  });

  // Types the values into one of the two forms, sends it, and returns the
  // program's answer as the browser received it.
  async function send(method, debug) {
    await page.goto(formUrl);
    const form = page.locator(`form[method="${method}"]`);
    await form.locator('input[name="name"]').pressSequentially(typed.name);
    // Enter in a textarea starts a new line.
    await form.locator('textarea[name="comment"]').pressSequentially(typed.comment);
    if (debug) await form.locator('input[name="debug"]').check();
    const [response] = await Promise.all([
      page.waitForResponse((r) => r.url().includes('form.cgi') && r.request().isNavigationRequest()),
      form.locator('button[type="submit"]').click(),
    ]);
    await page.waitForLoadState('load');
    return { response, html: (await response.body()).toString('utf8') };
  }

  // The echo as the page shows it: each name with the text of its value.
  async function shownFields() {
    return page.locator('dl dt').evaluateAll((terms) =>
      terms.map((dt) => [dt.textContent, dt.nextElementSibling.innerText]),
    );
  }

  async function checkAnswer(method, answer, fields) {
    assert.equal(answer.response.status(), 200);
    assert.equal(answer.response.request().method(), method.toUpperCase());
    assert.equal(await page.evaluate(() => document.characterSet), 'UTF-8');
    assert.deepEqual(await shownFields(), fields);
    assert.ok(
      answer.html.includes(`<dd>${escaped(typed.name)}</dd>`),
      'the name is not in the page as the escaper writes it',
    );
    assert.ok(
      answer.html.includes(`<dd>${escaped(typed.comment)}</dd>`),
      'the comment is not in the page as the escaper writes it',
    );
    assert.equal(await page.locator('script, img').count(), 0, 'typed markup became elements');
  }

  await step('the form page has a GET form and a POST form', async () => {
    await page.goto(formUrl);
    assert.equal(await page.title(), 'Echo form');
    assert.equal(await page.locator('form[method="get"]').count(), 1);
    assert.equal(await page.locator('form[method="post"]').count(), 1);
  });

  await step('the GET form echoes exactly what was typed', async () => {
    const answer = await send('get', false);
    assert.match(page.url(), /form\.cgi\?name=/);
    await checkAnswer('get', answer, [
      ['name', typed.name],
      ['comment', typed.comment],
    ]);
  });

  await step('the POST form echoes exactly what was typed, with the debug dumps', async () => {
    const answer = await send('post', true);
    assert.match(page.url(), /form\.cgi$/);
    await checkAnswer('post', answer, [
      ['name', typed.name],
      ['comment', typed.comment],
      ['debug', '1'],
    ]);
    assert.ok(answer.html.includes('REQUEST_METHOD: POST<br>\n'));
    assert.ok(answer.html.includes('CONTENT_TYPE: application/x-www-form-urlencoded<br>\n'));
    assert.ok(answer.html.includes(`comment -- ${escaped(typed.comment)}<br>\n`));
    await page.screenshot({ path: screenshot, fullPage: true });
  });

  await step('nothing that was typed ran as a script', async () => {
    assert.deepEqual(dialogs, []);
  });
} finally {
  await browser.close();
}

console.log(`browser: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
