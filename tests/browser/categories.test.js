'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  startSite, launchBrowser, signIn, submit, notices, refusals, confirmDelete, clickInRow, idOfRow,
  screenshot,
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

// Fills the new-category form at the foot of the list and submits it. (The
// form element stands directly in its table, so the browser keeps the
// fields outside it in the tree, though they still belong to it.) A save
// leads back to the list, so its form is the one used next: its parent
// choices must already hold the category just saved.
async function addCategory(page, name, order, parentId = 0) {
  if (!/\/class$/.test(page.url())) await submit(page, 'nav >> text=栏目管理');
  assert.equal(await page.getAttribute('#table1 form', 'action'), '?act=save&id=0');
  await page.fill('#table1 input[name=T1]', name);
  await page.fill('#table1 input[name=T2]', String(order));
  await page.selectOption('#table1 select[name=parent_id]', String(parentId));
  const response = await submit(page, '#table1 input[type=submit]');
  const post = response.request().redirectedFrom();
  assert.equal(post && post.method(), 'POST', 'the save answers with a redirect');
  assert.match(page.url(), /\/class$/);
}

// The names of the table's rows, indent glyphs included, in order.
async function listedNames(page) {
  return page.$$eval('#table2 tr', (rows) =>
    rows.slice(1).map((tr) => tr.querySelectorAll('td')[1].textContent));
}

// The rows of the host's table of unattached categories, as texts.
async function unattachedRows(page) {
  return page.$$eval('section.unattached tr', (rows) =>
    rows.slice(1).map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)));
}

// The parent choices of the new-category form, as [value, label] pairs.
async function parentChoices(page) {
  return page.$$eval('#table1 select[name=parent_id] option', (options) =>
    options.map((o) => [o.value, o.textContent]));
}

test('a three-level tree built, edited and pruned through the forms', async () => {
  const { page, dialogs } = browser;
  await page.goto(site.url + '/class');
  assert.equal(await page.textContent('title'), '栏目管理 - 示范新闻网');

  await addCategory(page, '国内新闻', 20);
  const top = await idOfRow(page, '国内新闻');
  assert.ok(top, 'the new category is listed');
  assert.ok((await parentChoices(page)).some(([value, label]) =>
    value === String(top) && label.includes('国内新闻')), 'the form offers the new category');
  // The list after a save is a plain GET: reloading it saves nothing again.
  const reloaded = await page.reload();
  assert.equal(reloaded.request().method(), 'GET');
  assert.deepEqual(await listedNames(page), ['国内新闻']);
  assert.deepEqual(site.sql("select count(*) from jwclass where class_name='国内新闻'"), [['1']]);

  await addCategory(page, '经济', 10, top);
  const middle = await idOfRow(page, '经济');
  await addCategory(page, '股市', 10, middle);
  const leaf = await idOfRow(page, '股市');
  await addCategory(page, '国际新闻', 10);
  assert.deepEqual(await listedNames(page), ['国内新闻', '┠经济', '┃┠股市', '国际新闻']);
  assert.deepEqual(await notices(page), [], 'a category save has nothing to report');

  // Edit one: its name. The fragment's relative links work from the list
  // the saves led back to.
  await clickInRow(page, '经济', '修改');
  assert.match(page.url(), new RegExp(`/class\\?act=edit&id=${middle}$`));
  assert.equal(await page.inputValue('input[name=T1]'), '经济');
  await page.fill('input[name=T1]', '经济新闻');
  await submit(page, 'input[type=submit]');
  assert.match(page.url(), /\/class$/);
  assert.deepEqual(await listedNames(page), ['国内新闻', '┠经济新闻', '┃┠股市', '国际新闻']);

  // A category cannot move under its own child: the page itself refuses.
  await clickInRow(page, '国内新闻', '修改');
  await page.selectOption('select[name=parent_id]', String(leaf));
  await submit(page, 'input[type=submit]');
  assert.deepEqual(await refusals(page), ['不能把栏目移到它自己的下级栏目之下！']);
  assert.match(page.url(), new RegExp(`/class\\?act=save&id=${top}$`), 'no redirect');
  assert.deepEqual(await listedNames(page), ['国内新闻', '┠经济新闻', '┃┠股市', '国际新闻']);

  // A legal move: the foreign news go under the domestic ones.
  await clickInRow(page, '国际新闻', '修改');
  await page.selectOption('select[name=parent_id]', String(top));
  await submit(page, 'input[type=submit]');
  assert.deepEqual(await listedNames(page), ['国内新闻', '┠经济新闻', '┃┠股市', '┠国际新闻']);
  await screenshot(page, 'categories');

  // Delete the leaf, through the question.
  await clickInRow(page, '股市', '删除');
  await confirmDelete(page);
  assert.match(page.url(), /\/class$/);
  assert.deepEqual(await listedNames(page), ['国内新闻', '┠经济新闻', '┠国际新闻']);
  assert.equal(await idOfRow(page, '股市'), null);
  assert.equal(await page.locator('section.unattached').count(), 0, 'a leaf leaves no orphans');
  assert.deepEqual(dialogs, []);
});

test('a delete asks first; its orphans wait below the table until re-attached', async () => {
  const { page, dialogs } = browser;
  await submit(page, 'nav >> text=栏目管理');
  await addCategory(page, '体育', 30);
  const sport = await idOfRow(page, '体育');
  await addCategory(page, '足球', 10, sport);
  const football = await idOfRow(page, '足球');
  await addCategory(page, '中超', 10, football);
  const league = await idOfRow(page, '中超');
  await addCategory(page, '专题', 5);
  const features = await idOfRow(page, '专题');
  site.sql(`insert into article (class_id, title)
    values (${sport}, '赛程'), (${sport}, '战报'), (${football}, '转会')`);
  const tree = await listedNames(page);

  // What each question says; 取消 goes back to the list and changes nothing.
  const questions = [
    { name: '体育', id: sport, lines: [
      /^它下面的 2 个子栏目不会删除，但将不再显示在栏目表里；/, /^它的 2 篇文章将移到栏目 0。$/] },
    { name: '中超', id: league, lines: [/^它没有子栏目。$/, /^它没有文章。$/] },
  ];
  for (const { name, id, lines } of questions) {
    await clickInRow(page, name, '删除');
    assert.match(page.url(), new RegExp(`/class\\?act=del&id=${id}$`));
    assert.equal(await page.textContent('.question h2'), '删除栏目');
    assert.equal(await page.textContent('.question p'), `确定要删除栏目「${name}」（编号 ${id}）吗？`);
    const items = await page.$$eval('.question li', (lis) => lis.map((li) => li.textContent));
    assert.equal(items.length, lines.length, name);
    lines.forEach((line, i) => assert.match(items[i], line, name));
    await submit(page, '.question a:text("取消")');
    assert.match(page.url(), /\/class$/);
    assert.deepEqual(await listedNames(page), tree, name + ' is still there');
  }
  assert.deepEqual(site.sql(`select count(*) from article where class_id=${sport}`), [['2']]);

  await clickInRow(page, '体育', '删除');
  await confirmDelete(page);
  assert.match(page.url(), /\/class$/);
  assert.deepEqual(await listedNames(page), tree.filter((n) => !/体育|足球|中超/.test(n)));
  assert.deepEqual(
    site.sql('select class_id, count(*) from article group by class_id order by class_id'),
    [['0', '2'], [String(football), '1']], 'only the deleted category\'s articles move');
  // Its subtree stays, out of the table: each with the parent it records.
  assert.deepEqual((await unattachedRows(page)).sort(), [
    [String(football), '足球', String(sport), '修改 记录'],
    [String(league), '中超', String(football), '修改 记录'],
  ].sort());
  // A delete link of the site's own, left on a page opened before.
  const [gone] = await Promise.all([page.waitForNavigation(),
    page.evaluate((id) => { location.assign(`/class?act=del&id=${id}`); }, sport)]);
  assert.equal(gone.status(), 404);
  assert.match(await page.textContent('.question'),
    new RegExp(`没有找到编号为 ${sport} 的栏目，它可能已被删除。`));

  // Re-attaching the orphan brings its own child back with it.
  await page.goto(site.url + '/class');
  await Promise.all([page.waitForNavigation(),
    page.locator('section.unattached tr', { hasText: '足球' }).locator('a:text("修改")').click()]);
  assert.match(page.url(), new RegExp(`/class\\?act=edit&id=${football}$`));
  assert.equal(await page.locator('section.unattached').count(), 0, 'not on the edit form');
  assert.equal(await page.inputValue('input[name=T1]'), '足球');
  await page.selectOption('select[name=parent_id]', String(features));
  await submit(page, 'input[type=submit]');
  assert.match(page.url(), /\/class$/);
  const names = await listedNames(page);
  const at = names.indexOf('专题');
  assert.deepEqual(names.slice(at, at + 3), ['专题', '┠足球', '┃┠中超']);
  assert.equal(await page.locator('section.unattached').count(), 0);
  assert.deepEqual(dialogs, []);
});
