'use strict';

// The layout around the pages: banners, a phone's width, long names, the
// help beside the forms, the keyboard's way in, and a session that lapses.
// One signed-in browser serves throughout: a desktop page, and a second
// page of 375 px for the phone.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const {
  startSite, launchBrowser, newPage, inFront, signIn, signInHere, submit, notices, refusals,
  confirmDelete, clickInRow, idOfRow, screenshot,
} = require('./support/site');

const phoneSize = { width: 375, height: 812 };

let site;
let browser;
let phone;

before(async () => {
  site = await startSite({ org: '示范新闻网', demo: true });
  browser = await launchBrowser();
  await signIn(browser.page, site, 'admin', site.password);
  phone = await newPage(browser, phoneSize);
});

after(async () => {
  if (browser) await browser.close();
  if (site) await site.stop();
});

// The element's box in the viewport, as a plain object.
async function box(locator) {
  const b = await locator.boundingBox();
  assert.ok(b, 'the element is shown');
  return b;
}

// How many lines the text of the element's own text nodes takes.
async function lines(locator) {
  return locator.evaluate((el) => {
    const tops = new Set();
    for (const node of el.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE || !node.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const rect of range.getClientRects()) tops.add(Math.round(rect.top));
    }
    return tops.size;
  });
}

// Whether the document scrolls sideways.
async function scrollsSideways(page) {
  return page.evaluate(() =>
    document.documentElement.scrollWidth > document.documentElement.clientWidth);
}

// What the sign-in page says of why the visitor is there.
async function signinNotices(page) {
  return page.locator('.card .notice[role=status]').allTextContents();
}

// A banner's background as [red, green, blue].
async function background(locator) {
  const color = await locator.evaluate((el) => getComputedStyle(el).backgroundColor);
  return color.match(/\d+/g).slice(0, 3).map(Number);
}

test('a done save and a refusal are banners of their own kinds, each closed by its button',
  async () => {
    const { dialogs } = browser;
    const page = await inFront(browser.page);
    const cases = [
      {
        kind: 'done', role: 'status', texts: ['保存完毕！'], field: 'input[name=T5]',
        hue: ([r, g]) => g > r,
        async reach() {
          await page.goto(site.url + '/profile');
          await submit(page, 'input[type=submit]');
        },
      },
      {
        // A category can't move under its own child: the page's alert.
        kind: 'refused', role: 'alert', texts: ['不能把栏目移到它自己的下级栏目之下！'],
        field: 'input[name=T1]', hue: ([r, g]) => r > g,
        async reach() {
          await page.goto(site.url + '/class');
          await clickInRow(page, '新闻中心', '修改');
          await page.selectOption('select[name=parent_id]', { label: '┃┠图片新闻' });
          await submit(page, 'input[type=submit]');
          assert.match(page.url(), /\/class\?act=save&id=\d+$/, 'no redirect');
        },
      },
    ];
    for (const { kind, role, texts, field, hue, reach } of cases) {
      await reach();
      const banner = page.locator('#banners .banner');
      assert.equal(await banner.count(), 1, kind);
      assert.equal(await banner.getAttribute('class'), `banner ${kind}` +
        (kind === 'done' ? ' notices' : ''));
      assert.equal(await banner.getAttribute('role'), role);
      assert.deepEqual(await banner.locator('p').allTextContents(), texts);
      assert.ok(hue(await background(banner)), kind + ': its colour');
      const shown = await box(banner);
      const content = await box(page.locator('main table').first());
      assert.ok(shown.y + shown.height <= content.y, kind + ': above the content');
      await screenshot(page, 'banner-' + kind);

      // It stays while the visitor works on the form, and goes with its
      // button; the keyboard stays by the content.
      await page.fill(field, await page.inputValue(field));
      assert.equal(await banner.count(), 1, kind + ': it stays');
      await banner.locator('button.close[aria-label="关闭"]').click();
      assert.equal(await banner.count(), 0, kind + ': closed');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'banners');
    }
    assert.deepEqual(dialogs, [], 'no dialog opens');
  });

test('on a phone the bar folds behind 菜单, which opens and closes it', async () => {
  await inFront(phone);
  await phone.goto(site.url + '/class');
  const nav = phone.locator('#site-nav');
  const menu = phone.locator('.topbar button.menu');
  assert.equal(await nav.isVisible(), false, 'the navigation waits behind the button');
  assert.equal(await phone.locator('.topbar .who').isVisible(), false);
  assert.equal(await menu.getAttribute('aria-expanded'), 'false');
  assert.equal(await lines(phone.locator('.topbar .site')), 1, 'the site\'s name on one line');
  const closed = await box(phone.locator('.topbar'));
  assert.ok(closed.height < 80, 'the bar is one row');
  const button = await box(menu);
  assert.ok(button.width >= 44 && button.height >= 44);

  await menu.click();
  assert.equal(await menu.getAttribute('aria-expanded'), 'true');
  const links = await phone.$$eval('#site-nav a', (as) => as.map((a) => {
    const r = a.getBoundingClientRect();
    return { text: a.textContent, left: r.left, right: r.right, height: r.height };
  }));
  assert.deepEqual(links.map((l) => l.text), ['栏目管理', '管理员管理', '部门管理', '操作记录', '个人资料']);
  for (const link of links) {
    assert.ok(link.left >= 0 && link.right <= phoneSize.width, link.text);
    assert.ok(link.height >= 44, link.text);
  }
  assert.ok(await phone.locator('.topbar button:text("退出登录")').isVisible());
  await screenshot(phone, 'phone-menu');
  await phone.keyboard.press('Escape');
  assert.equal(await nav.isVisible(), false, 'Escape folds it');
  assert.equal(await phone.evaluate(() => document.activeElement.className), 'menu');
  await menu.click();
  await menu.click();
  assert.equal(await nav.isVisible(), false);
  assert.equal(await menu.getAttribute('aria-expanded'), 'false');
  assert.equal(await scrollsSideways(phone), false);

  // On a wide screen there is no button: the navigation shows.
  await inFront(browser.page);
  assert.equal(await browser.page.locator('.topbar button.menu').isVisible(), false);
  assert.ok(await browser.page.locator('#site-nav').isVisible());
});

test('on a phone the category list scrolls in its box and its links are finger-sized',
  async () => {
    await inFront(phone);
    await phone.goto(site.url + '/class');
    assert.equal(await scrollsSideways(phone), false, 'the page itself does not');
    const list = phone.locator('#table2');
    const frame = await box(list);
    assert.ok(frame.x >= 0 && frame.x + frame.width <= phoneSize.width);
    assert.ok(await list.evaluate((t) => t.scrollWidth > t.clientWidth), 'the table scrolls');

    const pairs = await phone.$$eval('#table2 tr', (rows) => rows.slice(1).map((tr) =>
      [...tr.querySelectorAll('a')].map((a) => {
        const r = a.getBoundingClientRect();
        return { text: a.textContent, left: r.left, right: r.right, top: r.top, width: r.width,
          height: r.height };
      })));
    assert.equal(pairs.length, 7);
    for (const [del, edit] of pairs) {
      assert.deepEqual([del.text, edit.text], ['删除', '修改']);
      for (const link of [del, edit]) {
        assert.ok(link.width >= 44 && link.height >= 44,
          `${link.text}: ${link.width}x${link.height}`);
      }
      assert.equal(del.top, edit.top, 'side by side, not wrapped');
      assert.ok(edit.left >= del.right && edit.left - del.left >= 44, 'the targets apart');
    }
    assert.equal(await lines(phone.locator('#table2 tr:first-child td').nth(5)), 1,
      'a heading keeps its line');

    // The add form restacks into the screen, its 提交 included.
    for (const selector of ['#table1 input[name=T1]', '#table1 select[name=parent_id]',
      '#table1 input[type=submit]']) {
      const b = await box(phone.locator(selector));
      assert.ok(b.x >= 0 && b.x + b.width <= phoneSize.width, selector);
    }
    await screenshot(phone, 'phone-categories');
  });

test('on a phone nothing of the profile page is off-screen, a save\'s banner included',
  async () => {
    await inFront(phone);
    await phone.goto(site.url + '/profile');
    await submit(phone, 'input[type=submit]');
    assert.deepEqual(await notices(phone), ['保存完毕！']);
    assert.equal(await scrollsSideways(phone), false);
    const outside = await phone.evaluate((width) => {
      const out = [];
      for (const el of document.body.querySelectorAll('*')) {
        const r = el.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;
        if (r.left < 0 || r.right > width) {
          out.push(`${el.tagName}.${el.className}[${el.getAttribute('name') || ''}] ` +
            `${r.left}..${r.right}`);
        }
      }
      return out;
    }, phoneSize.width);
    assert.deepEqual(outside, []);
    for (const selector of ['input[name=T3][type=password]', 'input[type=submit]',
      'select[name=power]', '.banner .close', 'aside.help']) {
      const b = await box(phone.locator(selector));
      assert.ok(b.x >= 0 && b.x + b.width <= phoneSize.width, selector);
    }
    await screenshot(phone, 'phone-profile');
  });

test('the help stands beside the form on a wide screen and below it on a phone', async () => {
  for (const [p, beside] of [[browser.page, true], [phone, false]]) {
    await inFront(p);
    await p.goto(site.url + '/class');
    const help = p.locator('main > aside.help[aria-label="填写说明"]');
    assert.match(await help.textContent(), /数字大的排在前面/);
    const aside = await box(help);
    const form = await box(p.locator('#table1'));
    const list = await box(p.locator('#table2'));
    if (beside) {
      assert.ok(aside.x >= list.x + list.width && aside.x >= form.x + form.width, 'beside');
      assert.ok(aside.y < form.y + form.height, 'level with the content');
    } else {
      assert.ok(aside.y >= form.y + form.height, 'below');
      assert.ok(aside.x + aside.width <= phoneSize.width);
    }
  }
});

test('the longest name wraps in its cell; the other columns keep their width', async () => {
  const page = await inFront(browser.page);
  // A category name holds at most 100 characters; a long unbroken run of
  // Latin letters must wrap as well as the CJK text does.
  const name = 'Q'.repeat(60) + '很长的栏目名称'.repeat(5) + 'QQQQQ';
  assert.equal([...name].length, 100);
  await page.goto(site.url + '/class');
  await page.fill('#table1 input[name=T1]', name);
  await page.fill('#table1 input[name=T2]', '99');
  await submit(page, '#table1 input[type=submit]');
  const id = await idOfRow(page, name);
  assert.ok(id);

  for (const p of [page, phone]) {
    await inFront(p);
    if (p === phone) await phone.goto(site.url + '/class');
    const list = p.locator('#table2');
    const row = list.locator('tr').filter({ hasText: name });
    const cells = row.locator('td');
    const nameCell = await box(cells.nth(1));
    assert.ok(await lines(cells.nth(1)) > 1, 'the name wraps');
    if (p === page) {
      assert.equal(await list.evaluate((t) => t.scrollWidth > t.clientWidth), false,
        'the list fits a wide screen');
      assert.ok(nameCell.width < (await box(list)).width * 0.6);
    }
    for (const i of [0, 2, 4, 5]) {
      assert.equal(await lines(cells.nth(i)), 1, `cell ${i} of the row`);
    }
    const headings = list.locator('tr:first-child td');
    for (let i = 0; i < 7; ++i) {
      if (i !== 1) assert.equal(await lines(headings.nth(i)), 1, `heading ${i}`);
    }
    const [del, edit] = await Promise.all(
      ['删除', '修改'].map((text) => box(row.locator('a', { hasText: text }))));
    assert.equal(del.y, edit.y, 'the links side by side');
    // The name is a parent choice too: the add form keeps to the screen.
    const form = p.locator('#table1');
    assert.equal(await form.evaluate((t) => t.scrollWidth > t.clientWidth), false, 'the form fits');
    assert.equal(await lines(form.locator('td', { hasText: /^栏目名称$/ })), 1);
    const choice = await box(form.locator('select[name=parent_id]'));
    assert.ok(choice.x + choice.width <= (await box(form)).x + (await box(form)).width);
  }
  assert.equal(await scrollsSideways(phone), false);
  await inFront(page);
  await screenshot(page, 'long-name');

  await clickInRow(page, name, '删除');
  await confirmDelete(page);
  assert.equal(await idOfRow(page, name), null);
});

test('the skip link is the first Tab stop and leads into the page\'s form', async () => {
  const page = await inFront(browser.page);
  const cases = [
    { path: '/class', field: '#table1 input[name=T1]' },
    { path: '/profile', field: 'input[name=T2]' },
    { path: '/admin?act=addnew', field: 'textarea[name=S1]' },
  ];
  for (const { path, field } of cases) {
    await page.goto(site.url + path);
    await page.keyboard.press('Tab');
    const skip = page.locator('a.skip');
    assert.equal(await skip.evaluate((a) => a === document.activeElement), true, path);
    assert.equal(await skip.textContent(), '跳到表单');
    const b = await box(skip);
    assert.ok(b.width > 20 && b.height > 20 && b.x >= 0 && b.y >= 0, path + ': shown when focused');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator(field).evaluate((f) => f === document.activeElement), true,
      path);
  }
  // A page without a form has no skip link.
  await page.goto(site.url + '/admin');
  assert.equal(await page.locator('a.skip').count(), 0);
});

test('every Tab stop shows its focus', async () => {
  for (const [p, path] of [[browser.page, '/class'], [phone, '/profile']]) {
    await inFront(p);
    await p.goto(site.url + path);
    let stops = 0;
    for (; stops < 80; ++stops) {
      await p.keyboard.press('Tab');
      // Null once focus leaves the page or comes round again.
      const stop = await p.evaluate(() => {
        const el = document.activeElement;
        if (!el || el === document.body || el.dataset.tabStop) return null;
        el.dataset.tabStop = 'seen';
        const style = getComputedStyle(el);
        return { what: el.tagName + (el.name ? '[' + el.name + ']' : '') + ' ' + el.textContent,
          outline: style.outlineStyle, width: parseFloat(style.outlineWidth) };
      });
      if (!stop) break;
      assert.ok(stop.outline !== 'none' && stop.width >= 2, `${path}: ${stop.what}`);
    }
    assert.ok(stops > 10, `${path}: ${stops} stops`);
  }
});

test('a lapsed session says so and signs in back to the page and query; a lost submit too',
  async () => {
    const page = await inFront(browser.page);
    const expire = () => site.sql('update qm_sessions set last_seen = last_seen - 3600');
    await page.goto(site.url + '/class');
    const id = await idOfRow(page, '行业动态');

    expire();
    await clickInRow(page, '行业动态', '修改');
    assert.match(page.url(), /\/login\?/);
    assert.deepEqual(await signinNotices(page), ['登录已过期，请重新登录']);
    await screenshot(page, 'session-expired');
    await signInHere(page, 'admin', site.password);
    assert.equal(new URL(page.url()).pathname + new URL(page.url()).search,
      `/class?act=edit&id=${id}`);
    assert.equal(await page.inputValue('input[name=T1]'), '行业动态');

    // A submit the lapsed session can't take: nothing is saved, the sign-in
    // page says so, and signing in leads to the page, never to the change.
    await page.fill('input[name=T1]', '行业新闻');
    expire();
    await submit(page, 'input[type=submit]');
    assert.deepEqual(await signinNotices(page),
      ['登录已过期，请重新登录', '刚才提交的内容没有保存，登录后请重新填写。']);
    assert.deepEqual(site.sql(`select class_name from jwclass where class_id=${id}`), [['行业动态']]);
    await signInHere(page, 'admin', site.password);
    assert.match(page.url(), /\/class$/);
    assert.equal(await idOfRow(page, '行业动态'), id);
  });
