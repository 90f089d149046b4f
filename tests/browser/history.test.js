'use strict';

// The departments page, the history it and the other pages leave, and a
// deleted category brought back from its history entry.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  startSite, launchBrowser, signIn, submit, notices, refusals, confirmDelete, clickInRow, idOfRow,
  screenshot,
} = require('./support/site');

let site;
let browser;

before(async () => {
  site = await startSite({ org: '示范新闻网', demo: true });
  browser = await launchBrowser();
  await signIn(browser.page, site, 'admin', site.password);
});

after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

// The sentences of the history page's entries, newest first.
async function sentences(page) {
  return page.$$eval('.history-entries > li > p:first-child', (ps) =>
    ps.map((p) => p.textContent));
}

// Submits the form in the department's row that holds `field`.
async function changeInRow(page, name, field, value, button) {
  const row = page.locator('#branch-list tr').filter({
    has: page.locator('td', { hasText: new RegExp('^' + name + '$') }),
  });
  await row.locator(`input[name=${field}]`).fill(value);
  return submit(page, `#branch-list tr:has(td:text-is("${name}")) input[value="${button}"]`);
}

test('departments are added, renamed, reordered and removed, and one in use stays', async () => {
  const { page } = browser;
  await submit(page, 'nav >> text=部门管理');
  assert.equal(await page.textContent('title'), '部门管理 - 示范新闻网');

  await page.fill('#branch-name', '后勤处');
  await page.fill('#branch-order', '5');
  await submit(page, '.add-branch input[type=submit]');
  assert.deepEqual(await notices(page), ['部门「后勤处」已添加。']);
  assert.ok(await idOfRow(page, '后勤处'), 'the new department is listed');

  await changeInRow(page, '后勤处', 'name', '后勤保障处', '改名');
  assert.deepEqual(await notices(page), ['部门已改名为「后勤保障处」。']);
  await changeInRow(page, '后勤保障处', 'order', '50', '保存');
  assert.deepEqual(await notices(page), ['排序已保存。']);
  // The highest order comes first.
  const first = await page.$eval('#branch-list tr:nth-child(2) td:nth-child(2)', (td) => td.textContent);
  assert.equal(first, '后勤保障处');

  await clickInRow(page, '后勤保障处', '删除');
  await confirmDelete(page);
  assert.deepEqual(await notices(page), ['部门「后勤保障处」已删除。']);
  assert.equal(await idOfRow(page, '后勤保障处'), null);

  // 办公室 holds categories: its delete link explains instead of asking.
  await clickInRow(page, '办公室', '删除');
  const [refusal] = await refusals(page);
  assert.match(refusal, /^部门「办公室」还有 2 个栏目、0 个管理员在用，不能删除。$/);
  assert.deepEqual(site.sql("select count(*) from branch where branch_name='办公室'"), [['1']]);
});

test('the history shows each change and brings a deleted category back', async () => {
  const { page } = browser;
  await page.goto(site.url + '/class');
  const id = await idOfRow(page, '行业动态');
  site.sql(`insert into article (class_id, title) values (${id}, '一篇')`);
  await clickInRow(page, '行业动态', '删除');
  await confirmDelete(page);
  assert.equal(await idOfRow(page, '行业动态'), null);

  await submit(page, 'nav >> text=操作记录');
  assert.equal(await page.textContent('title'), '操作记录 - 示范新闻网');
  const listed = await sentences(page);
  assert.match(listed[0], /^admin 在 \d{4}-\d\d-\d\d \d\d:\d\d 删除栏目「行业动态」，1 篇文章移到栏目 0/);
  assert.ok(listed.some((s) => s.includes('新增部门「后勤处」')), 'the department add is there');
  assert.ok(listed.some((s) => s.includes('登录')), 'so is the sign-in');

  // The fields of the delete, on demand.
  const details = page.locator('.history-entries > li').first().locator('details');
  assert.equal(await details.getAttribute('open'), null);
  await details.locator('summary').click();
  assert.ok(await details.locator('td', { hasText: '行业动态' }).first().isVisible());

  await submit(page, '.history-entries > li:first-child a:text("恢复")');
  assert.match(await page.textContent('.question'), /确定要恢复栏目「行业动态」/);
  await screenshot(page, 'history-restore-question');
  await submit(page, '.question button:text("确认恢复")');
  assert.deepEqual(await notices(page), [
    `栏目「行业动态」（编号 ${id}）已恢复。`, '1 篇文章已移回这个栏目。']);
  assert.match((await sentences(page))[0], /恢复了栏目「行业动态」/);

  // Back in the tree where it was, under 新闻中心.
  await submit(page, 'nav >> text=栏目管理');
  assert.equal(await idOfRow(page, '行业动态'), id);
  assert.deepEqual(site.sql(`select count(*) from article where class_id=${id}`), [['1']]);

  // Filtered by kind: only departments.
  await page.goto(site.url + '/history?kind=department');
  const departments = await sentences(page);
  assert.ok(departments.length >= 4);
  assert.ok(departments.every((s) => s.includes('部门')), departments.join('\n'));
  await screenshot(page, 'history');
});
