// A second origin for the cross-site request forgery checks: a small HTTP
// server on 127.0.0.1 and a free port, another origin than the web server
// under test (the same host, another port: to the browser the same site,
// another origin), serving one page at a time that the test sets. Stopped
// by the test that started it.
import http from 'node:http';

export async function startOtherOrigin() {
  let page = '<!DOCTYPE html><title>empty</title>';
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(page);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;
  return {
    url,
    // The page the next request gets.
    serve(html) {
      page = html;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// A page that posts `fields` to `action` as soon as it loads, as a page
// elsewhere would to make the visitor's browser change the router's state.
export function autoSubmittingForm(action, fields) {
  const inputs = Object.entries(fields)
    .flatMap(([name, values]) => [values].flat().map((value) => [name, value]))
    .map(([name, value]) => `<input type="hidden" name="${name}" value="${value}">`)
    .join('');
  return `<!DOCTYPE html><meta charset="utf-8"><title>win a prize</title>
<form id="forged" method="post" action="${action}">${inputs}</form>
<script>document.getElementById('forged').submit();</script>`;
}

// Builds the same form in the page that is open (of the server's own
// origin) and submits it; resolves with the answer to the POST.
export async function submitFromPage(page, action, fields) {
  const [response] = await Promise.all([
    page.waitForNavigation(),
    page.evaluate(
      ([target, pairs]) => {
        const form = document.createElement('form');
        form.method = 'post';
        form.action = target;
        for (const [name, value] of pairs) {
          const input = document.createElement('input');
          input.type = 'hidden';
          input.name = name;
          input.value = value;
          form.append(input);
        }
        document.body.append(form);
        form.submit();
      },
      [
        action,
        Object.entries(fields).flatMap(([name, values]) =>
          [values].flat().map((value) => [name, value]),
        ),
      ],
    ),
  ]);
  return response;
}
