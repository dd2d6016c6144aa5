// Uploads two files through the upload form in headless Chromium: types a
// title and a comment, sets two files on the file input, sends the form and
// checks the answer line by line against one worked out here (the example's
// encoder and hash re-implemented, so that the test checks the library).
//
//   node upload.test.mjs UPLOAD_URL CHROMIUM SCREENSHOT
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const [uploadUrl, executablePath, screenshot] = process.argv.slice(2);
if (!screenshot) {
  console.error('usage: node upload.test.mjs UPLOAD_URL CHROMIUM SCREENSHOT');
  process.exit(2);
}

// Letters, digits and !$()*,-./_`~ stay, a space becomes '+', every other
// byte '%' and two lowercase hexadecimal digits.
function encode(bytes) {
  const kept = /[A-Za-z0-9!$()*,\-./_`~]/;
  let text = '';
  for (const byte of bytes) {
    const c = String.fromCharCode(byte);
    if (byte < 128 && kept.test(c)) text += c;
    else if (byte === 32) text += '+';
    else text += `%${byte.toString(16).padStart(2, '0')}`;
  }
  return text;
}
const encodeText = (text) => encode(Buffer.from(text, 'utf8'));

function fnv1a(bytes) {
  let hash = 0x811c9dc5;
  for (const byte of bytes) hash = Math.imul(hash ^ byte, 16777619) >>> 0;
  return hash.toString(16).padStart(8, '0');
}

const title = 'Zoë & co: a+b=c 100% <b>';
// Typed with line breaks; the browser sends each as CR LF.
const comment = ['first line', 'é € 語 😀', '--', '-- not a boundary'].join('\n');
const everyByte = Buffer.alloc(256 * 40 + 3, 0).map((_, i) => i % 256);
const files = [
  {
    name: 'notes é 語.txt',
    mimeType: 'text/plain',
    buffer: Buffer.from('line one\r\n--\r\n\r\nlast line\r\n', 'utf8'),
  },
  { name: 'every-byte.bin', mimeType: 'application/octet-stream', buffer: everyByte },
];
const expected = [
  `field title ${encodeText(title)}`,
  `field comment ${encodeText(comment.replace(/\n/g, '\r\n'))}`,
  ...files.map(
    (file) =>
      `file files ${encodeText(file.name)} ${encodeText(file.mimeType)} ` +
      `${file.buffer.length} ${fnv1a(file.buffer)}`,
  ),
  'end',
];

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

  await step('the upload page has a multipart form with a multiple file input', async () => {
    await page.goto(uploadUrl);
    assert.equal(await page.title(), 'Upload');
    const form = page.locator('form');
    assert.equal(await form.count(), 1);
    assert.equal(await form.getAttribute('method'), 'post');
    assert.equal(await form.getAttribute('enctype'), 'multipart/form-data');
    assert.equal(await page.locator('input[type="file"][multiple]').count(), 1);
  });

  await step('two files and the text fields arrive as sent', async () => {
    await page.goto(uploadUrl);
    await page.locator('input[name="title"]').fill(title);
    await page.locator('textarea[name="comment"]').fill(comment);
    await page.locator('input[type="file"]').setInputFiles(files);
    const [response] = await Promise.all([
      page.waitForResponse((r) => r.url().includes('upload.cgi') && r.request().method() === 'POST'),
      page.locator('button[type="submit"]').click(),
    ]);
    assert.equal(response.status(), 200);
    assert.match(response.headers()['content-type'], /^text\/plain/);
    assert.match(response.request().headers()['content-type'], /^multipart\/form-data; boundary=/);
    const answer = (await response.body()).toString('latin1');
    assert.deepEqual(answer.split('\n'), [...expected, '']);
    await page.waitForLoadState('load');
    await page.screenshot({ path: screenshot, fullPage: true });
  });
} finally {
  await browser.close();
}

console.log(`browser upload: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
