'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  startSite, launchBrowser, signIn, submit, clickInRow, idOfRow, screenshot,
} = require('./support/site');

let site;
let browser;

before(async () => {
  site = await startSite({ org: '示范新闻网' });
  browser = await launchBrowser();
  await signIn(browser.page, site, 'admin', site.password);
});

after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

// Fills the new-category form at the foot of the page and submits it. (The
// form element stands directly in its table, so the browser keeps the
// fields outside it in the tree, though they still belong to it.)
// The parent choices of a page that just saved are those from before the
// save, so the form is taken from a fresh page, through the navigation bar.
async function addCategory(page, name, order, parentId = 0) {
  await submit(page, 'nav >> text=栏目管理');
  assert.equal(await page.getAttribute('#table1 form', 'action'), '?act=save&id=0');
  await page.fill('#table1 input[name=T1]', name);
  await page.fill('#table1 input[name=T2]', String(order));
  await page.selectOption('#table1 select[name=parent_id]', String(parentId));
  await submit(page, '#table1 input[type=submit]');
}

// The names of the table's rows, indent glyphs included, in order.
async function listedNames(page) {
  return page.$$eval('#table2 tr', (rows) =>
    rows.slice(1).map((tr) => tr.querySelectorAll('td')[1].textContent));
}

test('a three-level tree built, edited and pruned through the forms', async () => {
  const { page, dialogs } = browser;
  await page.goto(site.url + '/class');
  assert.equal(await page.textContent('title'), '栏目管理 - 示范新闻网');

  await addCategory(page, '国内新闻', 20);
  const top = await idOfRow(page, '国内新闻');
  assert.ok(top, 'the new category is listed');
  await addCategory(page, '经济', 10, top);
  const middle = await idOfRow(page, '经济');
  await addCategory(page, '股市', 10, middle);
  const leaf = await idOfRow(page, '股市');
  await addCategory(page, '国际新闻', 10);
  assert.deepEqual(await listedNames(page), ['国内新闻', '┠经济', '┃┠股市', '国际新闻']);
  assert.match(page.url(), /\/class\?act=save&id=0$/, 'the fragment links stay relative');

  // Edit one: its name.
  await clickInRow(page, '经济', '修改');
  assert.match(page.url(), new RegExp(`/class\\?act=edit&id=${middle}$`));
  assert.equal(await page.inputValue('input[name=T1]'), '经济');
  await page.fill('input[name=T1]', '经济新闻');
  await submit(page, 'input[type=submit]');
  assert.deepEqual(await listedNames(page), ['国内新闻', '┠经济新闻', '┃┠股市', '国际新闻']);

  // A category cannot move under its own child.
  await clickInRow(page, '国内新闻', '修改');
  await page.selectOption('select[name=parent_id]', String(leaf));
  await submit(page, 'input[type=submit]');
  assert.deepEqual(dialogs.splice(0), ['不能把栏目移到它自己的下级栏目之下！']);
  assert.deepEqual(await listedNames(page), ['国内新闻', '┠经济新闻', '┃┠股市', '国际新闻']);

  // A legal move: the foreign news go under the domestic ones.
  await clickInRow(page, '国际新闻', '修改');
  await page.selectOption('select[name=parent_id]', String(top));
  await submit(page, 'input[type=submit]');
  assert.deepEqual(await listedNames(page), ['国内新闻', '┠经济新闻', '┃┠股市', '┠国际新闻']);
  await screenshot(page, 'categories');

  // Delete the leaf.
  await clickInRow(page, '股市', '删除');
  assert.deepEqual(await listedNames(page), ['国内新闻', '┠经济新闻', '┠国际新闻']);
  assert.equal(await idOfRow(page, '股市'), null);
  assert.deepEqual(dialogs, []);
});
