'use strict';

// Another site's pages post forms and offer a delete link to the
// administration site, in the browser of a signed-in administrator.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const {
  startSite, launchBrowser, signIn, submit, confirmDelete, idOfRow,
} = require('./support/site');

let site;
let browser;
let foreign;
let foreignUrl;
let categoryId;

// A page that posts `fields` to `action` as soon as it loads.
function postingPage(action, fields) {
  const inputs = Object.entries(fields).map(([k, v]) => `<input name="${k}" value="${v}">`);
  return `<!DOCTYPE html><meta charset="utf-8"><title>抽奖</title>
<form id="f" method="post" action="${action}">${inputs.join('')}</form>
<script>document.getElementById('f').submit();</script>`;
}

function foreignPages(target) {
  return {
    '/form.html': postingPage(`${target}/admin?act=savenew`,
      { S1: 'planted', T1: '1', branch: '0', power: '9' }),
    // What the delete question's 确认删除 sends.
    '/delete.html': postingPage(`${target}/class?act=del&id=${categoryId}`, {}),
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
  const cases = [
    { form: '/form.html', target: '/admin' },
    { form: '/delete.html', target: '/class' },
  ];
  for (const { form, target } of cases) {
    const refused = page.waitForResponse((r) => r.url().startsWith(site.url + target));
    await page.goto(foreignUrl + form);
    const response = await refused;
    assert.equal(response.status(), 403, form);
    await page.waitForLoadState('load');
    assert.match(await page.textContent('h1'), /403 禁止访问/, form);
  }

  await page.goto(site.url + '/admin');
  assert.equal(await idOfRow(page, 'planted'), null);
  assert.match(await page.textContent('#table2 tr:last-child td'), /1人\]/);
  await page.goto(site.url + '/class');
  assert.equal(await idOfRow(page, '要闻'), categoryId);
});

test('a cross-site delete link changes nothing', async () => {
  const { page } = browser;
  await page.goto(foreignUrl + '/link.html');
  const [response] = await Promise.all([page.waitForNavigation(), page.click('#l')]);
  // Refused outright, or the question, which only a same-origin POST answers.
  if (response.status() !== 403) {
    assert.equal(response.status(), 200);
    assert.equal(await page.textContent('.question h2'), '删除栏目');
  }
  await page.goto(site.url + '/class');
  assert.equal(await idOfRow(page, '要闻'), categoryId);
  // The same link on the site's own page leads to the question, and its
  // answer deletes.
  await page.evaluate((id) => {
    const a = document.createElement('a');
    a.id = 'own';
    a.href = `?act=del&id=${id}`;
    a.textContent = 'own';
    document.body.append(a);
  }, categoryId);
  await Promise.all([page.waitForNavigation(), page.click('#own')]);
  assert.equal(await page.textContent('.question p'),
    `确定要删除栏目「要闻」（编号 ${categoryId}）吗？`);
  await confirmDelete(page);
  assert.match(page.url(), /\/class$/);
  assert.equal(await idOfRow(page, '要闻'), null);
});
