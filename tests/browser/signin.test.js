'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSite, launchBrowser, signIn, signOut, screenshot } = require('./support/site');

let site;
let browser;

before(async () => {
  site = await startSite();
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

test('a wrong password is refused with one generic message', async () => {
  const { page } = browser;
  await signIn(page, site, 'admin', site.password + 'x');
  assert.match(page.url(), /\/login$/);
  assert.match(await page.textContent('.message'), /用户名或密码错误/);
  assert.equal(await page.inputValue('#username'), 'admin');
  assert.equal(await page.inputValue('#password'), '');

  await signIn(page, site, 'nobody', site.password);
  assert.match(await page.textContent('.message'), /用户名或密码错误/);
  await screenshot(page, 'login');
});

test('the right password signs in; signing out ends the session', async () => {
  const { page, context } = browser;
  await page.goto(site.url + '/class');
  assert.match(page.url(), /\/login\?next=%2Fclass$/, 'unsigned visitors go to the sign-in page');

  await signIn(page, site, 'admin', site.password);
  assert.match(page.url(), /\/class$/);
  assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
  assert.equal(await page.textContent('nav a[aria-current=page]'), '栏目管理');
  const [cookie] = (await context.cookies()).filter((c) => c.name === 'qm_session');
  assert.ok(cookie, 'a session cookie is set');
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, 'Strict');
  assert.equal(await page.evaluate(() => document.cookie), '', 'scripts cannot read the cookie');

  await page.goto(site.url + '/');
  assert.match(page.url(), /\/class$/);

  await signOut(page);
  assert.match(page.url(), /\/login$/);
  await page.goto(site.url + '/profile');
  assert.match(page.url(), /\/login\?next=%2Fprofile$/);
});
