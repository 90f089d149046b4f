'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  startSite, launchBrowser, signIn, signOut, submit, notices, screenshot,
} = require('./support/site');

let site;
let browser;

before(async () => {
  site = await startSite({ defaultPassword: '246810' });
  browser = await launchBrowser();
  // A system administrator creates an ordinary one, then leaves.
  const { page } = browser;
  await signIn(page, site, 'admin', site.password);
  await page.goto(site.url + '/admin?act=addnew');
  await page.fill('textarea[name=S1]', '小编');
  await submit(page, 'input[type=submit]');
  assert.deepEqual(await notices(page), ['新建完毕！']);
  await signOut(page);
});

after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

test('an ordinary administrator has no administrator page', async () => {
  const { page } = browser;
  await signIn(page, site, '小编', '246810');
  assert.match(page.url(), /\/class$/);
  assert.deepEqual(await page.$$eval('nav a', (links) => links.map((a) => a.textContent)),
    ['栏目管理', '个人资料']);
  const response = await page.goto(site.url + '/admin');
  assert.equal(response.status(), 403);
  assert.match(await page.textContent('h1'), /403 禁止访问/);
  const del = await page.goto(site.url + '/admin?act=del&id=1');
  assert.equal(del.status(), 403);
  assert.equal((await page.goto(site.url + '/class')).status(), 200);
});

test('one edits one\'s own profile, but not one\'s own power', async () => {
  const { page, dialogs } = browser;
  await submit(page, 'nav >> text=个人资料');
  assert.equal(await page.inputValue('input[name=T2]'), '小编');
  await page.fill('input[name=T4]', '1');
  await page.fill('input[name=T5]', '王小编');
  await page.fill('input[name=T9]', 'editor@example.org');
  await submit(page, 'input[type=submit]');
  assert.deepEqual(await notices(page), ['保存完毕！']);
  assert.match(page.url(), /\/profile$/, 'the save leads back to the form');
  assert.equal(await page.inputValue('input[name=T5]'), '王小编');
  assert.equal(await page.inputValue('input[name=T9]'), 'editor@example.org');
  assert.equal(await page.textContent('.who'), '王小编');
  await screenshot(page, 'profile');

  await page.selectOption('select[name=power]', '9');
  await submit(page, 'input[type=submit]');
  assert.deepEqual(await notices(page), ['用户不能自己修改自己的权限！', '保存完毕！']);
  assert.equal(await page.inputValue('select[name=power]'), '7');

  // A new password asks for the current one (the layout adds the field and
  // requires it once a new password is typed); a wrong one changes nothing.
  const current = page.locator('input[name=current_password]');
  assert.equal(await current.evaluate((input) => input.required), false);
  await page.fill('input[name=T3]', ' 新 密码 加长 ');
  assert.equal(await current.evaluate((input) => input.required), true);
  await current.fill('wrong one');
  const refused = await submit(page, 'input[type=submit]');
  assert.equal(refused.status(), 400);
  assert.match(await page.textContent('main'), /当前密码不正确/);
  await page.goBack();
  await page.fill('input[name=T3]', ' 新 密码 加长 ');
  await current.fill('246810');
  await submit(page, 'input[type=submit]');
  assert.deepEqual(await notices(page), ['保存完毕！']);
  assert.deepEqual(dialogs, []);
  // The new password works at the next sign-in, exactly as typed.
  await signOut(page);
  await signIn(page, site, '小编', '246810');
  assert.match(page.url(), /\/login$/);
  await signIn(page, site, '小编', '新 密码 加长');
  assert.match(page.url(), /\/login$/);
  await signIn(page, site, '小编', ' 新 密码 加长 ');
  assert.match(page.url(), /\/class$/);

  await signOut(page);
  await page.goto(site.url + '/profile');
  assert.match(page.url(), /\/login\?next=%2Fprofile$/);
});
