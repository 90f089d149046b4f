'use strict';

// Another site's page posts a form and offers a delete link to the
// administration site, in the browser of a signed-in administrator.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const {
  startSite, launchBrowser, signIn, submit, idOfRow,
} = require('./support/site');

let site;
let browser;
let foreign;
let foreignUrl;
let categoryId;

function foreignPages(target) {
  return {
    '/form.html': `<!DOCTYPE html><meta charset="utf-8"><title>抽奖</title>
<form id="f" method="post" action="${target}/admin?act=savenew">
<input name="S1" value="planted"><input name="T1" value="1">
<input name="branch" value="0"><input name="power" value="9"></form>
<script>document.getElementById('f').submit();</script>`,
    '/link.html': `<!DOCTYPE html><meta charset="utf-8"><title>新闻</title>
<a id="l" href="${target}/class?act=del&id=${categoryId}">点这里看新闻</a>`,
  };
}

before(async () => {
  site = await startSite();
  browser = await launchBrowser();
  const { page } = browser;
  await signIn(page, site, 'admin', site.password);
  await page.fill('#table1 input[name=T1]', '要闻');
  await submit(page, '#table1 input[type=submit]');
  categoryId = await idOfRow(page, '要闻');
  assert.ok(categoryId);

  // Same host, another port: the strict cookie still goes along, so only
  // the origin check stands in the way.
  foreign = http.createServer((req, res) => {
    const body = foreignPages(site.url)[req.url];
    res.writeHead(body ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(body || '');
  });
  await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
  foreignUrl = `http://127.0.0.1:${foreign.address().port}`;
});

after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
  if (foreign) await new Promise((resolve) => foreign.close(resolve));
});

test('a cross-site form post changes nothing', async () => {
  const { page } = browser;
  const refused = page.waitForResponse((r) => r.url().startsWith(site.url + '/admin'));
  await page.goto(foreignUrl + '/form.html');
  const response = await refused;
  assert.equal(response.status(), 403);
  await page.waitForLoadState('load');
  assert.match(await page.textContent('h1'), /403 禁止访问/);

  await page.goto(site.url + '/admin');
  assert.equal(await idOfRow(page, 'planted'), null);
  assert.match(await page.textContent('#table2 tr:last-child td'), /1人\]/);
});

test('a cross-site delete link changes nothing', async () => {
  const { page } = browser;
  await page.goto(foreignUrl + '/link.html');
  const [response] = await Promise.all([page.waitForNavigation(), page.click('#l')]);
  assert.equal(response.status(), 403);
  await page.goto(site.url + '/class');
  assert.equal(await idOfRow(page, '要闻'), categoryId);
  // The same link on the site's own page works.
  await page.evaluate((id) => {
    const a = document.createElement('a');
    a.id = 'own';
    a.href = `?act=del&id=${id}`;
    a.textContent = 'own';
    document.body.append(a);
  }, categoryId);
  await Promise.all([page.waitForNavigation(), page.click('#own')]);
  assert.equal(await idOfRow(page, '要闻'), null);
});
