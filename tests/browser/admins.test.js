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
  site = await startSite({ demo: true, defaultPassword: '654321' });
  browser = await launchBrowser();
  await signIn(browser.page, site, 'admin', site.password);
});

after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

async function openAdminPage(page) {
  await submit(page, 'nav >> text=管理员管理');
}

// Creates accounts from the text area, as typed (a line break per Enter).
async function createAccounts(page, names, power) {
  await openAdminPage(page);
  await submit(page, 'text=新增管理员');
  assert.equal(await page.inputValue('input[name=T1]'), '654321', 'the default password prefills');
  await page.fill('textarea[name=S1]', names);
  if (power) await page.selectOption('select[name=power]', String(power));
  await submit(page, 'input[type=submit]');
  assert.match(page.url(), /\/admin$/, 'a batch leads back to the list');
}

// An account's stored row, as texts.
function storedAccount(name) {
  return site.sql('select user_id, user_name, user_order, true_name, user_power from ywusers ' +
    `where user_name='${name}'`);
}

// The text of one cell of the account row whose user name is `name`.
async function cellOf(page, name, column) {
  return page.evaluate(([wanted, index]) => {
    for (const tr of document.querySelectorAll('#table2 tr')) {
      const cells = tr.querySelectorAll('td');
      if (cells.length > 7 && cells[2].textContent === wanted) return cells[index].textContent;
    }
    return null;
  }, [name, column]);
}

async function pagerText(page) {
  return page.textContent('#table2 tr:last-child td');
}

test('accounts are created in a batch, renamed, promoted and deleted', async () => {
  const { page, dialogs } = browser;
  await createAccounts(page, '张三\n李四|王五');
  assert.deepEqual(await notices(page), ['新建完毕！']);
  for (const name of ['张三', '李四', '王五']) {
    assert.ok(await idOfRow(page, name), name + ' is listed');
    assert.equal(await cellOf(page, name, 7), '普通管理员');
  }

  // New accounts have no order yet; the form wants one before it saves,
  // and the host refuses the save naming the field, writing nothing.
  const before = storedAccount('李四');
  await clickInRow(page, '李四', '修改');
  assert.equal(await page.inputValue('input[name=T4]'), '');
  await page.fill('input[name=T2]', '张三');
  await page.fill('input[name=T5]', '李四的真名');
  const refused = await submit(page, 'input[type=submit]');
  assert.equal(refused.status(), 400);
  assert.match(await page.textContent('body'), /排序必须是 -32768 到 32767 之间的整数/);
  assert.equal(await page.getAttribute('a:text("返回")', 'href'), 'javascript:history.back()');
  assert.deepEqual(storedAccount('李四'), before);
  assert.equal(before[0][2], '', 'the batch stored no order');
  await submit(page, 'a:text("返回")');
  assert.match(page.url(), /\/admin\?act=edit&/);

  // A taken name is refused; the rest of the save goes through. Both
  // messages show once, on the list the save led back to.
  await page.fill('input[name=T4]', '5');
  await page.fill('input[name=T2]', '张三');
  await page.fill('input[name=T5]', '李四的真名');
  await submit(page, 'input[type=submit]');
  assert.match(page.url(), /\/admin\?page=1$/);
  assert.deepEqual(await notices(page), ['这个用户名已经有人使用！', '保存完毕！']);
  assert.equal(await cellOf(page, '李四', 3), '李四的真名');
  assert.equal((await page.reload()).request().method(), 'GET');
  assert.deepEqual(await notices(page), [], 'shown once');
  assert.equal(await cellOf(page, '李四', 3), '李四的真名');
  assert.equal(storedAccount('张三').length, 1, 'the name stays with one account');
  assert.equal(await cellOf(page, '张三', 3), '张三', 'the other account keeps its own');
  assert.deepEqual(dialogs, []);

  // Another's power is changed by a system administrator.
  await clickInRow(page, '王五', '修改');
  await page.fill('input[name=T4]', '3');
  await page.selectOption('select[name=power]', '9');
  await submit(page, 'input[type=submit]');
  assert.deepEqual(await notices(page), ['保存完毕！']);
  assert.equal(await cellOf(page, '王五', 7), '系统管理员');

  // One's own account cannot be deleted (the page refuses without asking),
  // nor its power changed.
  await clickInRow(page, 'admin', '删除');
  assert.deepEqual(await refusals(page), ['用户不能删除自己！']);
  assert.equal(await page.locator('.question').count(), 0);
  assert.ok(await idOfRow(page, 'admin'));
  await clickInRow(page, 'admin', '修改');
  await page.selectOption('select[name=power]', '7');
  await submit(page, 'input[type=submit]');
  assert.deepEqual(await notices(page), ['用户不能自己修改自己的权限！', '保存完毕！']);
  assert.equal(await cellOf(page, 'admin', 7), '系统管理员');

  const id = await idOfRow(page, '张三');
  await clickInRow(page, '张三', '删除');
  assert.equal(await page.textContent('.question h2'), '删除管理员');
  assert.equal(await page.textContent('.question p'), `确定要删除管理员「张三」（编号 ${id}）吗？`);
  assert.deepEqual(storedAccount('张三').length, 1, 'the question changes nothing');
  await confirmDelete(page);
  assert.match(page.url(), /\/admin\?page=1$/, 'back to the list page the link was on');
  assert.equal(await idOfRow(page, '张三'), null);
  assert.deepEqual(dialogs, []);
});

test('45 accounts page by twenty', async () => {
  const { page, dialogs } = browser;
  await openAdminPage(page);
  const count = Number(/(\d+)人\]/.exec(await pagerText(page))[1]);
  const names = [];
  for (let i = count + 1; i <= 45; ++i) names.push('用户' + String(i).padStart(2, '0'));
  await createAccounts(page, names.join('\n'));
  assert.deepEqual(await notices(page), ['新建完毕！']);

  await openAdminPage(page);
  assert.match(await pagerText(page), /\[第1页,共3页,45人\]/);
  assert.equal(await page.locator('#table2 a:text("修改")').count(), 20);
  await screenshot(page, 'administrators');
  await submit(page, 'text=下一页');
  assert.match(page.url(), /\/admin\?page=2$/);
  assert.match(await pagerText(page), /\[第2页,共3页,45人\]/);
  await submit(page, 'text=下一页');
  assert.match(await pagerText(page), /\[第3页,共3页,45人\]/);
  assert.equal(await page.locator('#table2 a:text("修改")').count(), 5);
  // Past the last page the list stays on it.
  await submit(page, 'text=下一页');
  assert.match(await pagerText(page), /\[第3页,共3页,45人\]/);
  await submit(page, 'text=上一页');
  assert.match(await pagerText(page), /\[第2页,共3页,45人\]/);

  // A save from the second page leads back to it.
  await submit(page, '#table2 a:text("修改")');
  await page.fill('input[name=T4]', '0');
  await submit(page, 'input[type=submit]');
  assert.match(page.url(), /\/admin\?page=2$/);
  assert.deepEqual(await notices(page), ['保存完毕！']);
  assert.match(await pagerText(page), /\[第2页,共3页,45人\]/);
  assert.deepEqual(dialogs, []);
});
