#include "web/layout/static_assets.h"

#include <array>
#include <cstdint>
#include <string>

namespace quillmark::web {
namespace {

constexpr std::string_view kStylesheet = R"css(:root {
  --ink: #1f2933; --muted: #616e7c; --line: #d9dee3; --accent: #0b5cab;
  --bar: #123456; --bg: #f5f7f9; --focus: #0b5cab; --bar-focus: #ffd166;
}
* { box-sizing: border-box; }
html { font-size: 15px; }
body {
  margin: 0; color: var(--ink); background: var(--bg); line-height: 1.6;
  font-family: "PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", "Noto Sans CJK SC",
    "Source Han Sans SC", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", system-ui, sans-serif;
}
a { color: var(--accent); }
:focus-visible { outline: 3px solid var(--focus); outline-offset: 2px; }
.topbar :focus-visible { outline-color: var(--bar-focus); }

/* Out of sight until a keyboard reaches it, yet never outside the page. */
.skip:not(:focus) {
  position: absolute; width: 1px; height: 1px; overflow: hidden; clip-path: inset(50%);
  white-space: nowrap;
}
.skip:focus {
  position: absolute; top: .5rem; left: .5rem; z-index: 10; padding: .6rem 1rem;
  background: #fff; color: var(--accent); border: 2px solid var(--accent); border-radius: 4px;
}

/* The bar's parts wrap as wholes; none gives up its width letter by letter. */
.topbar {
  display: flex; flex-wrap: wrap; align-items: center; gap: .5rem 1.5rem;
  padding: .6rem 1.5rem; background: var(--bar); color: #fff;
}
.topbar > * { flex-shrink: 0; }
.topbar .site { font-weight: 600; font-size: 1.1rem; letter-spacing: .05em; }
.topbar nav { display: flex; flex-wrap: wrap; gap: .25rem; flex: 1 0 auto; }
.topbar nav a {
  color: #dce6f0; text-decoration: none; padding: .3rem .8rem; border-radius: 4px;
  white-space: nowrap;
}
.topbar nav a:hover { background: rgba(255,255,255,.12); color: #fff; }
.topbar nav a[aria-current="page"] { background: rgba(255,255,255,.2); color: #fff; }
.topbar .who { color: #dce6f0; white-space: nowrap; }
.topbar form { margin: 0; }
.topbar button {
  font: inherit; color: #fff; background: transparent; border: 1px solid rgba(255,255,255,.5);
  border-radius: 4px; padding: .2rem .8rem; cursor: pointer; white-space: nowrap;
}
.topbar .menu { display: none; }

main { max-width: 1100px; margin: 1.5rem auto; padding: 0 1rem; }

/* The pages' tables: each scrolls inside its own box when it is wider
   than the screen, so the page itself never does. */
main table {
  display: block; overflow-x: auto; max-width: 100%; border: 0; margin-bottom: 1.2rem;
}
main table > tbody { display: table; width: 100%; border-collapse: collapse; background: #fff; }
main td, main th { padding: .35rem .5rem; border: 1px solid var(--line); }
main th { text-align: start; font-weight: normal; background: #eef1f4; }
main td > p { margin: 0; }
/* In the lists a cell keeps its text on one line, so a long name can't
   squeeze the other columns; the name cells wrap instead, anywhere. The
   category list and the unattached one hold the name second; the
   account list, whose first cells carry widths, its names third to
   seventh. A list cell spanning the row (the pager) wraps too. */
main table:not(:has(input, select, textarea)) td { white-space: nowrap; }
main table:not(:has(input, select, textarea)) td[colspan],
#table2:not(:has(td[width])) td:nth-child(2),
#table2:has(td[width]) td:nth-child(n+3):nth-child(-n+7),
.unattached td:nth-child(2) {
  white-space: normal; overflow-wrap: anywhere;
}
#table2:not(:has(td[width])) td:nth-child(2), .unattached td:nth-child(2) { min-width: 8em; }
#table2:has(td[width]) td:nth-child(n+3):nth-child(-n+7) { min-width: 5em; }
main td a { display: inline-block; padding: 0 .15rem; white-space: nowrap; }

input[type="text"], input[type="password"], select, textarea {
  font: inherit; padding: .25rem .4rem; border: 1px solid #b8c2cc; border-radius: 3px;
  max-width: 100%;
}
/* A choice as wide as its longest name (a parent of 300 characters) would
   widen its form past the screen; the open list still shows it whole. */
main td select { max-width: 20em; }
input[type="submit"], button.primary {
  font: inherit; padding: .3rem 1.4rem; border: 0; border-radius: 4px;
  background: var(--accent); color: #fff; cursor: pointer;
}

/* Banners: a done change in green as a status, a refusal in red as an
   alert; each stays until its close button. */
#banners:focus { outline: none; }
.banner {
  position: relative; min-height: 46px; margin: 0 0 1rem; padding: .5rem 3.4rem .5rem 2.1rem;
  border: 1px solid; border-left-width: 5px; border-radius: 4px;
}
.banner p { margin: .2rem 0; }
.banner.done { color: #05603a; background: #ecfdf3; border-color: #75e0a7; }
.banner.refused { color: #912018; background: #fef3f2; border-color: #fda29b; }
/* Told apart by a sign as well as by colour; the sign is not read out. */
.banner::before { position: absolute; left: .75rem; top: .7rem; font-weight: 700; line-height: 1; }
.banner.done::before { content: "✓" / ""; }
.banner.refused::before { content: "!" / ""; }
.banner .close {
  position: absolute; top: 0; right: 0; width: 44px; height: 44px; padding: 0;
  font: inherit; font-size: 1.4rem; line-height: 1; color: inherit; background: transparent;
  border: 0; border-radius: 4px; cursor: pointer;
}
.banner .close:hover { background: rgba(0,0,0,.06); }

/* The help beside the form: below it on a narrow screen, in a column of
   its own on a wide one. */
.help {
  margin: 1.5rem 0 0; padding: .8rem 1rem; background: #fff; font-size: .93rem;
  border: 1px solid var(--line); border-left: 4px solid var(--accent); border-radius: 4px;
}
.help h2 { font-size: 1rem; margin: 0 0 .4rem; }
.help dl { margin: 0; }
.help dt { font-weight: 600; }
.help dd { margin: 0 0 .5rem; color: #3e4c59; }
.help dd:last-child { margin-bottom: 0; }
@media (min-width: 1024px) {
  main:has(> .help) { position: relative; max-width: 1360px; padding-right: 20rem; }
  main > .help { position: absolute; top: 0; right: 1rem; width: 18rem; margin: 0; }
}

.card {
  max-width: 380px; margin: 10vh auto; background: #fff; padding: 2rem 2.2rem;
  border: 1px solid var(--line); border-radius: 8px;
}
.card h1 { font-size: 1.3rem; margin: 0 0 1.2rem; }
.card label { display: block; margin: .8rem 0 .2rem; color: var(--muted); }
.card input[type="text"], .card input[type="password"] { width: 100%; }
.card .actions { margin-top: 1.4rem; }
.message { color: #b42318; background: #fef3f2; border: 1px solid #fecdca;
  padding: .5rem .8rem; border-radius: 4px; }
.notice { margin: 0 0 .8rem; padding: .5rem .8rem; color: #854a0e; background: #fffaeb;
  border: 1px solid #fedf89; border-radius: 4px; }
.question { max-width: 640px; background: #fff; padding: 1rem 1.4rem;
  border: 1px solid var(--line); border-radius: 6px; }
.question h2, .unattached h2 { font-size: 1.15rem; margin: 0 0 .6rem; }
.question form { display: flex; flex-wrap: wrap; align-items: center; gap: 1.5rem;
  margin-top: 1rem; }
button.danger {
  font: inherit; padding: .3rem 1.4rem; border: 0; border-radius: 4px;
  background: #b42318; color: #fff; cursor: pointer;
}
.unattached { margin-top: 1.5rem; }
.unattached > p { color: var(--muted); }
/* The history: one entry a line or two, where it came from in grey, the
   changed fields marked. */
.history-entries { padding-left: 2.2em; }
.history-entries > li { margin: 0 0 .7rem; }
.history-entries > li > p { margin: .15rem 0; }
.history-entries .client { color: var(--muted); }
.history-entries details { margin: .2rem 0; }
.history-entries summary { cursor: pointer; color: var(--muted); }
.fields tr.changed td { background: #fffaeb; }
.history-filter form { display: flex; flex-wrap: wrap; align-items: center; gap: .4rem .8rem; }

/* A phone: the bar folds behind its menu button (when the script is there
   to open it), links are targets a finger can hit, and a form's table
   restacks into label and field pairs instead of scrolling. */
@media (max-width: 720px) {
  .topbar { padding: .5rem 1rem; gap: .5rem 1rem; }
  .topbar > * { flex-shrink: 1; min-width: 0; }
  .topbar .site { flex: 1 1 0; }
  .js .topbar .menu { display: block; min-width: 44px; min-height: 44px; }
  .js .topbar:not(.open) > :is(nav, .who, form) { display: none; }
  .topbar nav { flex: 1 1 100%; flex-direction: column; }
  .topbar nav a { display: flex; align-items: center; min-height: 44px; }
  .topbar form button { min-height: 44px; }
  main { margin: 1rem auto; padding: 0 .75rem; }
  main td a {
    display: inline-flex; align-items: center; justify-content: center;
    min-width: 44px; min-height: 44px; padding: 0 .4rem;
  }
  input[type="submit"], button.primary, button.danger { min-height: 44px; }
  .question .cancel { display: inline-flex; align-items: center; min-height: 44px; }
  main table:has(input, select, textarea) > tbody { display: block; }
  main table:has(input, select, textarea) tr {
    display: grid; grid-template-columns: 6.5em minmax(0, 1fr); align-items: center;
    border: 1px solid var(--line); border-top: 0;
  }
  main table:has(input, select, textarea) tr:first-child { border-top: 1px solid var(--line); }
  main table:has(input, select, textarea) td {
    display: block; width: auto; height: auto; min-width: 0; border: 0;
  }
  main table:has(input, select, textarea) td[align="right"] { text-align: start; }
  main table:has(input, select, textarea) td[colspan],
  main table:has(input, select, textarea) td:nth-child(3):last-child { grid-column: 1 / -1; }
  /* The forms' blanks only kept a wide table apart: a row of them, and the
     third cells of the batch form after its first note. */
  main table:has(input, select, textarea) tr:not(:has(input, select, textarea, [colspan])),
  main table:has(textarea) tr:nth-child(n+3) > td:nth-child(3):last-child {
    display: none;
  }
  main table:has(input, select, textarea) :is(input[type="text"], input[type="password"],
    select, textarea) { width: 100%; max-width: 100%; }
}
)css";

constexpr std::string_view kScript =
    R"js(// The layout's behaviour. It runs before the page's own markup, so that
// the pages' alerts become banners above the content instead of dialogs.
(function () {
  'use strict';

  // The stylesheet folds the narrow bar behind its button only when this
  // script is there to open it.
  document.documentElement.classList.add('js');

  // Closing a banner leaves the keyboard where it was: at the next
  // banner's close button, or at the banners' place before the content.
  function addClose(banner) {
    if (banner.querySelector('button.close')) return;
    var button = document.createElement('button');
    button.type = 'button';
    button.className = 'close';
    button.setAttribute('aria-label', '关闭');
    button.textContent = '×';
    button.addEventListener('click', function () {
      var box = banner.parentNode;
      var next = banner.nextElementSibling || banner.previousElementSibling;
      banner.remove();
      var target = next && next.querySelector('button.close');
      if (target) {
        target.focus();
      } else if (box) {
        box.setAttribute('tabindex', '-1');
        box.focus();
      }
    });
    banner.appendChild(button);
  }

  // A page's alert: a refusal unless the host says the action was done.
  window.alert = function (message) {
    var box = document.getElementById('banners');
    if (!box) return;
    var done = document.body && document.body.getAttribute('data-outcome') === 'done';
    var banner = document.createElement('div');
    banner.className = 'banner ' + (done ? 'done' : 'refused');
    banner.setAttribute('role', done ? 'status' : 'alert');
    var text = document.createElement('p');
    text.textContent = String(message);
    banner.appendChild(text);
    addClose(banner);
    box.appendChild(banner);
  };

  // The first field a visitor fills in. The pages' forms stand directly in
  // their tables, so the browser leaves the fields outside the form element
  // in the tree; they are still among its elements.
  function firstField(form) {
    for (var i = 0; i < form.elements.length; ++i) {
      var field = form.elements[i];
      if (!/^(input|select|textarea)$/i.test(field.tagName) || field.disabled) continue;
      if (/^(hidden|submit|button|reset|image)$/i.test(field.type)) continue;
      return field;
    }
    return null;
  }

  // One's own new password needs the current one, which the host checks
  // before the page stores anything: the profile form gets a field for it,
  // required once a new password is typed.
  function addCurrentPassword() {
    if (location.pathname !== '/profile') return;
    var password = document.querySelector('main input[name=T3]');
    var owner = password && password.form;
    var passwordRow = password && password.closest('tr');
    if (!owner || !passwordRow) return;
    if (!owner.id) owner.id = 'page-form';
    var current = document.createElement('input');
    current.type = 'password';
    current.name = 'current_password';
    current.id = 'current-password';
    current.setAttribute('autocomplete', 'current-password');
    current.setAttribute('form', owner.id);
    var label = document.createElement('label');
    label.htmlFor = current.id;
    label.textContent = '当前密码';
    var hint = document.createElement('span');
    hint.className = 'hint';
    hint.textContent = '修改密码时必须填写';
    var labelCell = document.createElement('td');
    labelCell.appendChild(label);
    var fieldCell = document.createElement('td');
    fieldCell.colSpan = 5;
    fieldCell.appendChild(current);
    fieldCell.appendChild(document.createTextNode(' '));
    fieldCell.appendChild(hint);
    var row = document.createElement('tr');
    row.className = 'current-password';
    row.appendChild(labelCell);
    row.appendChild(fieldCell);
    passwordRow.parentNode.insertBefore(row, passwordRow.nextSibling);
    var requireIt = function () { current.required = password.value !== ''; };
    password.addEventListener('input', requireIt);
    requireIt();
  }

  document.addEventListener('DOMContentLoaded', function () {
    document.querySelectorAll('#banners .banner').forEach(addClose);
    addCurrentPassword();

    // The skip link leads to the page's form and into its first field.
    var skip = document.querySelector('a.skip');
    var form = document.querySelector('main form');
    if (skip && form) {
      if (!form.id) form.id = 'page-form';
      skip.href = '#' + form.id;
      skip.addEventListener('click', function (event) {
        var field = firstField(form);
        if (!field) return;
        event.preventDefault();
        field.focus();
      });
    } else if (skip) {
      skip.remove();
    }

    // On a narrow screen the navigation folds behind one button; Escape
    // folds it again.
    var bar = document.querySelector('.topbar');
    var toggle = bar && bar.querySelector('button.menu');
    if (toggle) {
      var setOpen = function (open) {
        toggle.setAttribute('aria-expanded', String(open));
        bar.classList.toggle('open', open);
      };
      toggle.addEventListener('click', function () {
        setOpen(toggle.getAttribute('aria-expanded') !== 'true');
      });
      bar.addEventListener('keydown', function (event) {
        if (event.key !== 'Escape' || !bar.classList.contains('open')) return;
        setOpen(false);
        toggle.focus();
      });
    }
  });
})();
)js";

// FNV-1a, 64 bits: an asset's version needs to change with its bytes, not
// to withstand anyone, and so is known when the program is built.
constexpr uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3;
  }
  return hash;
}

constexpr std::array<char, 16> Hex16(uint64_t value) {
  std::array<char, 16> hex{};
  for (int i = 15; i >= 0; --i, value >>= 4) hex[i] = "0123456789abcdef"[value & 0xf];
  return hex;
}

// A weak tag: the plain and the gzip bytes are the same asset.
template <size_t N>
constexpr std::array<char, N + 4> WeakTag(const std::array<char, N>& version) {
  std::array<char, N + 4> tag{'W', '/', '"'};
  for (size_t i = 0; i < N; ++i) tag[3 + i] = version[i];
  tag[N + 3] = '"';
  return tag;
}

constexpr std::array<char, 16> kStylesheetVersion = Hex16(Fnv1a64(kStylesheet));
constexpr std::array<char, 16> kScriptVersion = Hex16(Fnv1a64(kScript));
constexpr std::array<char, 20> kStylesheetTag = WeakTag(kStylesheetVersion);
constexpr std::array<char, 20> kScriptTag = WeakTag(kScriptVersion);

std::string_view View(const auto& chars) { return {chars.data(), chars.size()}; }

const StaticAsset kAssets[] = {
    {kStylesheetPath, "text/css; charset=utf-8", kStylesheet, View(kStylesheetVersion),
     View(kStylesheetTag)},
    {kScriptPath, "text/javascript; charset=utf-8", kScript, View(kScriptVersion),
     View(kScriptTag)},
};

}  // namespace

const StaticAsset* FindStaticAsset(std::string_view path) {
  for (const StaticAsset& asset : kAssets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

const StaticAsset& StylesheetAsset() { return kAssets[0]; }
const StaticAsset& ScriptAsset() { return kAssets[1]; }

bool NamesTag(std::string_view if_none_match, std::string_view tag) {
  const std::string_view opaque = tag.substr(2);  // a weak comparison
  std::string_view rest = if_none_match;
  for (;;) {
    const size_t start = rest.find_first_not_of(" \t,");
    if (start == std::string_view::npos) return false;
    rest = rest.substr(start);
    if (rest.starts_with('*')) return true;
    if (rest.starts_with("W/")) rest = rest.substr(2);
    if (!rest.starts_with('"')) return false;  // not a list of tags
    const size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return false;
    if (rest.substr(0, close + 1) == opaque) return true;
    rest = rest.substr(close + 1);
  }
}

}  // namespace quillmark::web
