'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  startSite, launchBrowser, signIn, submit, clickInRow, idOfRow, screenshot,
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
  assert.deepEqual(dialogs.splice(0), ['新建完毕！']);
  for (const name of ['张三', '李四', '王五']) {
    assert.ok(await idOfRow(page, name), name + ' is listed');
    assert.equal(await cellOf(page, name, 7), '普通管理员');
  }

  // A taken name is refused; the rest of the save goes through.
  // New accounts have no order yet; the form wants one before it saves.
  await clickInRow(page, '李四', '修改');
  assert.equal(await page.inputValue('input[name=T4]'), '');
  await page.fill('input[name=T4]', '5');
  await page.fill('input[name=T2]', '张三');
  await page.fill('input[name=T5]', '李四的真名');
  await submit(page, 'input[type=submit]');
  assert.deepEqual(dialogs.splice(0), ['这个用户名已经有人使用！保存完毕！']);
  assert.equal(await cellOf(page, '李四', 3), '李四的真名');

  // Another's power is changed by a system administrator.
  await clickInRow(page, '王五', '修改');
  await page.fill('input[name=T4]', '3');
  await page.selectOption('select[name=power]', '9');
  await submit(page, 'input[type=submit]');
  assert.deepEqual(dialogs.splice(0), ['保存完毕！']);
  assert.equal(await cellOf(page, '王五', 7), '系统管理员');

  // One's own account cannot be deleted, nor its power changed.
  await clickInRow(page, 'admin', '删除');
  assert.deepEqual(dialogs.splice(0), ['用户不能删除自己！']);
  assert.ok(await idOfRow(page, 'admin'));
  await clickInRow(page, 'admin', '修改');
  await page.selectOption('select[name=power]', '7');
  await submit(page, 'input[type=submit]');
  assert.deepEqual(dialogs.splice(0), ['用户不能自己修改自己的权限！保存完毕！']);
  assert.equal(await cellOf(page, 'admin', 7), '系统管理员');

  await clickInRow(page, '张三', '删除');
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
  assert.deepEqual(dialogs.splice(0), ['新建完毕！']);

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
});
