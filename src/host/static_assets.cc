#include "host/static_assets.h"

#include <array>
#include <cstdint>
#include <string>

namespace quillmark::host {
namespace {

constexpr std::string_view kStylesheet = R"css(:root {
  --ink: #1f2933; --muted: #616e7c; --line: #d9dee3; --accent: #0b5cab;
  --bar: #123456; --bg: #f5f7f9;
}
* { box-sizing: border-box; }
html { font-size: 15px; }
body {
  margin: 0; color: var(--ink); background: var(--bg); line-height: 1.6;
  font-family: "PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", "Noto Sans CJK SC",
    "Source Han Sans SC", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", system-ui, sans-serif;
}
a { color: var(--accent); }
.topbar {
  display: flex; flex-wrap: wrap; align-items: center; gap: .5rem 1.5rem;
  padding: .6rem 1.5rem; background: var(--bar); color: #fff;
}
.topbar .site { font-weight: 600; font-size: 1.1rem; letter-spacing: .05em; }
.topbar nav { display: flex; gap: .25rem; flex: 1; }
.topbar nav a { color: #dce6f0; text-decoration: none; padding: .3rem .8rem; border-radius: 4px; }
.topbar nav a:hover { background: rgba(255,255,255,.12); color: #fff; }
.topbar nav a[aria-current="page"] { background: rgba(255,255,255,.2); color: #fff; }
.topbar .who { color: #dce6f0; }
.topbar form { margin: 0; }
.topbar button {
  font: inherit; color: #fff; background: transparent; border: 1px solid rgba(255,255,255,.5);
  border-radius: 4px; padding: .2rem .8rem; cursor: pointer;
}
main { max-width: 1100px; margin: 1.5rem auto; padding: 0 1rem; }
main table { background: #fff; border-color: var(--line); margin-bottom: 1.2rem; }
main td, main th { padding: .35rem .5rem; border-color: var(--line); }
input[type="text"], input[type="password"], select, textarea {
  font: inherit; padding: .25rem .4rem; border: 1px solid #b8c2cc; border-radius: 3px;
  max-width: 100%;
}
input[type="submit"], button.primary {
  font: inherit; padding: .3rem 1.4rem; border: 0; border-radius: 4px;
  background: var(--accent); color: #fff; cursor: pointer;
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
.notices { margin: 0 0 1rem; padding: .4rem .9rem; color: #05603a; background: #ecfdf3;
  border: 1px solid #abefc6; border-radius: 4px; }
.notices p { margin: .2rem 0; }
.question { max-width: 640px; background: #fff; padding: 1rem 1.4rem;
  border: 1px solid var(--line); border-radius: 6px; }
.question h2, .unattached h2 { font-size: 1.15rem; margin: 0 0 .6rem; }
.question form { display: flex; align-items: center; gap: 1.5rem; margin-top: 1rem; }
button.danger {
  font: inherit; padding: .3rem 1.4rem; border: 0; border-radius: 4px;
  background: #b42318; color: #fff; cursor: pointer;
}
.unattached { margin-top: 1.5rem; }
.unattached > p { color: var(--muted); }
)css";

constexpr std::string_view kScript = R"js(// The layout's behaviour. It runs before the page's own markup, so that
// the pages' alerts become banners above the content instead of dialogs.
(function () {
  'use strict';

  function addClose(banner) {
    if (banner.querySelector('button.close')) return;
    var button = document.createElement('button');
    button.type = 'button';
    button.className = 'close';
    button.setAttribute('aria-label', '关闭');
    button.textContent = '×';
    button.addEventListener('click', function () { banner.remove(); });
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

  document.addEventListener('DOMContentLoaded', function () {
    document.querySelectorAll('#banners .banner').forEach(addClose);

    // The skip link leads to the page's form and into its first field.
    var skip = document.querySelector('a.skip');
    var form = document.querySelector('main form');
    if (skip && form) {
      if (!form.id) form.id = 'page-form';
      skip.href = '#' + form.id;
      skip.addEventListener('click', function (event) {
        var field = form.querySelector('input:not([type=hidden]), select, textarea');
        if (!field) return;
        event.preventDefault();
        field.focus();
      });
    } else if (skip) {
      skip.remove();
    }

    // On a narrow screen the navigation folds behind one button.
    var bar = document.querySelector('.topbar');
    var toggle = bar && bar.querySelector('button.menu');
    if (toggle) {
      toggle.addEventListener('click', function () {
        var open = toggle.getAttribute('aria-expanded') !== 'true';
        toggle.setAttribute('aria-expanded', String(open));
        bar.classList.toggle('open', open);
      });
    }
  });
})();
)js";

// FNV-1a, 64 bits: an asset's version needs to change with its bytes, not
// to withstand anyone, and so is known when the program is built.
constexpr uint64_t Fnv1a64(std::string_view bytes) {
  // The standard starting value of 64-bit FNV-1a, and also the result for empty input. The
  // multiplier below is the standard prime that goes with it.
  uint64_t hash = 0xcbf29ce484222325;
  for (char c : bytes) {
    // Whether char is signed depends on the platform. Without the cast a byte such as 0xE5, common
    // in the Chinese texts of the script, could be widened with its upper bits set, and the same
    // asset would get different versions on different platforms. The xor comes before the
    // multiplication; the other order is plain FNV-1, with other results.
    hash ^= static_cast<unsigned char>(c);
    // The product wraps modulo 2^64, which the algorithm counts on and which is well defined for
    // an unsigned type.
    hash *= 0x100000001b3;
  }
  return hash;
}

// Gives exactly 16 lower-case digits with leading zeros kept, so the length is known to the type
// and WeakTag can build on it. There is no terminating NUL, so the array can't be used as a C
// string.
constexpr std::array<char, 16> Hex16(uint64_t value) {
  std::array<char, 16> hex{};
  // Fills from the right: each turn writes the lowest four bits and shifts them out. 0x1f puts f
  // at index 15 and 1 at index 14, and the remaining turns write zeros.
  for (int i = 15; i >= 0; --i, value >>= 4) hex[i] = "0123456789abcdef"[value & 0xf];
  return hex;
}

// A weak tag: the plain and the gzip bytes are the same asset.
template <size_t N>
constexpr std::array<char, N + 4> WeakTag(const std::array<char, N>& version) {
  // The four extra characters are the W, the slash and the two quotes. For a version of 16 digits
  // the prefix takes indices 0 to 2, the digits 3 to 18, and the closing quote index 19, which
  // makes 20 characters. The quotes belong to the tag: NamesTag compares with them included.
  std::array<char, N + 4> tag{'W', '/', '"'};
  for (size_t i = 0; i < N; ++i) tag[3 + i] = version[i];
  tag[N + 3] = '"';
  return tag;
}

// These four arrays are named constants, not temporaries, because kAssets keeps views into them
// and they have to live as long as the program.
constexpr std::array<char, 16> kStylesheetVersion = Hex16(Fnv1a64(kStylesheet));
constexpr std::array<char, 16> kScriptVersion = Hex16(Fnv1a64(kScript));
// The 20 is the version's 16 digits and the 4 characters WeakTag adds. If the version's length
// changes, this type has to change with it, or the build fails.
constexpr std::array<char, 20> kStylesheetTag = WeakTag(kStylesheetVersion);
constexpr std::array<char, 20> kScriptTag = WeakTag(kScriptVersion);

// The length is passed along because the arrays end without a NUL. The view owns nothing: given a
// temporary, such as the direct result of Hex16, it would dangle after the statement.
std::string_view View(const auto& chars) { return {chars.data(), chars.size()}; }

// The order of the entries matters: StylesheetAsset and ScriptAsset pick theirs by index, so a new
// asset goes at the end. The values in an entry follow the order of StaticAsset's fields; all five
// are string views, so two swapped by mistake would still compile. View is not constexpr, so the
// table may be filled at start-up, and static initialisers in other source files can't rely on
// finding it ready.
const StaticAsset kAssets[] = {
    {kStylesheetPath, "text/css; charset=utf-8", kStylesheet, View(kStylesheetVersion),
     View(kStylesheetTag)},
    {kScriptPath, "text/javascript; charset=utf-8", kScript, View(kScriptVersion),
     View(kScriptTag)},
};

}  // namespace

// Compares the whole path, case included, so a query such as ?v= and the version has to be cut off
// before the call. The version asked for plays no part: an old address gets the present bytes. The
// pointer leads into the static table, so the caller neither frees it nor needs to copy the entry.
const StaticAsset* FindStaticAsset(std::string_view path) {
  for (const StaticAsset& asset : kAssets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

// For callers that know which asset they want and so have no null to handle. The index must match
// the order in kAssets.
const StaticAsset& StylesheetAsset() { return kAssets[0]; }
const StaticAsset& ScriptAsset() { return kAssets[1]; }

// Reads the header value from left to right, one tag a turn, until one matches or nothing readable
// is left. Take the tag W/"ab" and the value "x", W/"ab". The first turn cuts out "x", finds it
// different and drops it. The second skips the comma and the blank, takes off W/, and finds "ab"
// equal. A value that can't be read counts as no match from that point on, though a match found
// earlier in it stands.
bool NamesTag(std::string_view if_none_match, std::string_view tag) {
  // Drops the two characters W/, so `tag` must be a weak tag, as WeakTag makes them. A strong one
  // would lose its opening quote here, and a text shorter than two characters makes substr throw.
  const std::string_view opaque = tag.substr(2);  // a weak comparison
  std::string_view rest = if_none_match;
  for (;;) {
    // Commas are skipped along with blanks, so empty list members do no harm. An empty value, or
    // one used up without a match, ends here with false.
    const size_t start = rest.find_first_not_of(" \t,");
    if (start == std::string_view::npos) return false;
    rest = rest.substr(start);
    // A star matches whatever the tag is, and what follows it is not looked at. It is tested at
    // the start of each member, so one inside quotes is an ordinary character.
    if (rest.starts_with('*')) return true;
    // The prefix comes off the browser's tag as well, so "ab" and W/"ab" are equal here. Only the
    // capital W is accepted, since the prefix is case-sensitive.
    if (rest.starts_with("W/")) rest = rest.substr(2);
    if (!rest.starts_with('"')) return false;  // not a list of tags
    // The search starts at 1 because index 0 is the opening quote. It looks for a quote, not a
    // comma, so a comma inside a tag doesn't split it.
    const size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return false;
    // Both quotes are part of the comparison, so a tag that merely begins like ours, "abc" against
    // "ab", doesn't match.
    if (rest.substr(0, close + 1) == opaque) return true;
    // Each turn removes at least the two quotes, so the loop comes to an end on any input.
    rest = rest.substr(close + 1);
  }
}

}  // namespace quillmark::host
