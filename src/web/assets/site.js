// The layout's behaviour. It runs before the page's own markup, so that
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
