// A live `quillmark serve` on a temporary site database, and a fresh
// headless Chromium (Debian's) driven by playwright-core. The database is a
// SQLite file, or with QUILLMARK_TEST_ENGINE=postgresql a database created
// for the site on the server QUILLMARK_TEST_PG_URL names.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const repoRoot = path.resolve(__dirname, '..', '..', '..');
const screenshotDir = path.join(__dirname, '..', 'screenshots');

function quillmarkBin() {
  const bin = process.env.QUILLMARK_BIN || path.join(repoRoot, 'build', 'bin', 'quillmark');
  if (!fs.existsSync(bin)) {
    throw new Error(`quillmark not found at ${bin}: build it, or set QUILLMARK_BIN`);
  }
  return bin;
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('chromium not found: install it (apt-get install chromium) or set CHROMIUM');
}

// `url` (a postgresql:// URI) naming the database `name` instead.
function withDatabase(url, name) {
  const m = /^([a-z]+:\/\/[^/?#]*)(\/[^?#]*)?(.*)$/i.exec(url);
  if (!m) throw new Error('QUILLMARK_TEST_PG_URL must be a postgresql:// URI');
  return m[1] + '/' + name + m[3];
}

// The site's database: its connection string, and how to remove it.
function siteDatabase(dir) {
  if (process.env.QUILLMARK_TEST_ENGINE !== 'postgresql') {
    const file = path.join(dir, 'site.db');
    return {
      db: 'sqlite:' + file,
      // The host may hold the write lock for a moment; the shell waits for it.
      query: (sql) => execFileSync('sqlite3',
        ['-batch', '-noheader', '-separator', '\t', '-cmd', '.timeout 5000', file, sql],
        { encoding: 'utf8' }),
      drop() {},
    };
  }
  const server = process.env.QUILLMARK_TEST_PG_URL;
  if (!server) throw new Error('QUILLMARK_TEST_ENGINE=postgresql needs QUILLMARK_TEST_PG_URL');
  const name = 'quillmark_browser_' + crypto.randomBytes(8).toString('hex');
  const psql = (sql) => execFileSync('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-c', sql, server]);
  psql(`CREATE DATABASE "${name}"`);
  const db = withDatabase(server, name);
  return {
    db,
    query: (sql) => execFileSync('psql',
      ['-X', '-q', '-A', '-t', '-F', '\t', '-v', 'ON_ERROR_STOP=1', '-c', sql, db],
      { encoding: 'utf8' }),
    // FORCE: the host may still hold connections when it is killed.
    drop() { psql(`DROP DATABASE IF EXISTS "${name}" WITH (FORCE)`); },
  };
}

// Creates a site with one system administrator "admin" and serves it on a
// free loopback port. `demo` adds the demonstration branches and tree.
async function startSite({ org = '测试单位', demo = false, defaultPassword = '123456' } = {}) {
  const bin = quillmarkBin();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-browser-'));
  const database = siteDatabase(dir);
  const db = database.db;
  // No registry of the developer's: the module beside the binary serves.
  const env = { ...process.env, QUILLMARK_REGISTRY: path.join(dir, 'registry') };
  const initArgs = ['init', '--db', db, '--admin', 'admin'];
  if (demo) initArgs.push('--demo');
  const out = execFileSync(bin, initArgs, { env, encoding: 'utf8' });
  const match = /with the password (\S+) /.exec(out);
  if (!match) throw new Error('init printed no password:\n' + out);

  const child = spawn(
    bin,
    ['serve', '--db', db, '--listen', '127.0.0.1:0', '--org', org,
      '--default-password', defaultPassword],
    { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const log = [];
  const url = await new Promise((resolve, reject) => {
    let pending = '';
    const timer = setTimeout(() => reject(new Error('serve did not start:\n' + log.join('\n'))), 15000);
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => {
      pending += chunk;
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, nl);
        pending = pending.slice(nl + 1);
        log.push(line);
        const m = /serving (http:\/\/127\.0\.0\.1:\d+)\//.exec(line);
        if (m) {
          clearTimeout(timer);
          resolve(m[1]);
        }
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`serve exited with ${code}:\n` + log.join('\n')));
    });
  });
  child.removeAllListeners('exit');

  return {
    url,
    password: match[1],
    log,
    // Runs one statement on the site's database, beside the host: the rows
    // it returns, each an array of texts (a null reads as '').
    sql(statement) {
      return database.query(statement).split('\n').filter((line) => line !== '')
        .map((line) => line.split('\t'));
    },
    // Stops the host as an operator does; it must end cleanly.
    async stop() {
      let code = child.exitCode;
      if (code === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        code = await exited;
      }
      fs.rmSync(dir, { recursive: true, force: true });
      database.drop();
      if (code !== 0) throw new Error(`serve exited with ${code}:\n` + log.join('\n'));
    },
  };
}

// A browser with a fresh profile. Every alert is accepted and its message
// kept in `dialogs`, in order.
async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    locale: 'zh-CN',
    viewport: { width: 1280, height: 900 },
    args: [
      '--headless',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const page = context.pages()[0] || (await context.newPage());
  const dialogs = [];
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.accept();
  });
  return {
    context,
    page,
    dialogs,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Another page of the same browser (so already signed in, if it is) with
// its own viewport: a phone's, say. Only the page in front gets frames
// drawn, which every click and fill waits for: bring a page to the front
// (inFront) before working on it.
async function newPage(browser, viewport) {
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport);
  return page;
}

async function inFront(page) {
  await page.bringToFront();
  return page;
}

async function signIn(page, site, name, password) {
  await page.goto(site.url + '/login');
  await signInHere(page, name, password);
}

// Signs in on the sign-in page the browser is on, where a lapsed session
// led it, say; it goes where that page's form sends it.
async function signInHere(page, name, password) {
  await page.fill('#username', name);
  await page.fill('#password', password);
  await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
}

async function signOut(page) {
  await Promise.all([page.waitForURL(/\/login$/), page.click('text=退出登录')]);
}

// Submits the form holding `selector` and waits for the page it loads; the
// response of that page (after any redirect).
async function submit(page, selector) {
  const [response] = await Promise.all([page.waitForNavigation(), page.click(selector)]);
  return response;
}

// The messages a done change left for the page it led to, in order.
async function notices(page) {
  return page.$$eval('.notices p', (ps) => ps.map((p) => p.textContent));
}

// The texts of the refusal banners the layout's script made of the page's
// alerts (no dialog opens any more); each is read out as an alert.
async function refusals(page) {
  return page.$$eval('#banners .banner.refused[role=alert] p', (ps) => ps.map((p) => p.textContent));
}

// Answers the host's delete question with 确认删除 and waits for the page
// the deletion leads to.
async function confirmDelete(page) {
  await submit(page, '.question button:text("确认删除")');
}

// Follows a link in the table row whose cell (indent glyphs removed)
// equals `name`.
async function clickInRow(page, name, linkText) {
  const row = page.locator('tr').filter({
    has: page.locator('td').filter({ hasText: new RegExp('^[┃┠]*' + escapeRegExp(name) + '$') }),
  });
  const [response] = await Promise.all([
    page.waitForNavigation(), row.locator('a', { hasText: linkText }).first().click()]);
  return response;
}

// The first cell (the id) of the row whose name cell equals `name`, or null.
async function idOfRow(page, name) {
  return page.evaluate((wanted) => {
    for (const tr of document.querySelectorAll('tr')) {
      const cells = tr.querySelectorAll('td');
      for (const td of cells) {
        if (td.textContent.replace(/^[┃┠]*/, '') === wanted && /^\d+$/.test(cells[0].textContent)) {
          return Number(cells[0].textContent);
        }
      }
    }
    return null;
  }, name);
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

async function screenshot(page, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, name + '.png'), fullPage: true });
}

module.exports = {
  startSite, launchBrowser, newPage, inFront, signIn, signInHere, signOut, submit, notices,
  refusals, confirmDelete, clickInRow, idOfRow, screenshot,
};
