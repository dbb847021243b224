/*
 * Builds the JavaScript source that a driver runs in the page. One constant holds the lookup
 * helpers, all hung on the object K: they find nodes by role, name or text, measure the log and
 * check the layout. with_page_helpers puts that text in front of a snippet, and waiting_script
 * wraps a condition in a bounded asynchronous wait and hands the result to with_page_helpers, so
 * both kinds of script see the same K. The C++ side keeps no state, and K is a local constant of
 * each script, so nothing from one call is left for the next.
 */
#include "page_script.hpp"

namespace kivo_scenarios {
namespace {

// Roles follow the page's markup: an explicit role attribute wins, else the element's own.
constexpr std::string_view helpers = R"js(
const K = {};
K.norm = (s) => String(s ?? '').replace(/\s+/g, ' ').trim();
K.visible = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
K.roleOf = (e) => {
  const explicit = e.getAttribute('role');
  if (explicit) return explicit.split(' ')[0];
  const tag = e.tagName;
  if (tag === 'BUTTON' || (tag === 'INPUT' && ['button', 'submit', 'reset'].includes(e.type))) return 'button';
  if (tag === 'A' && e.hasAttribute('href')) return 'link';
  if (/^H[1-6]$/.test(tag)) return 'heading';
  if (tag === 'NAV') return 'navigation';
  if (tag === 'MAIN') return 'main';
  if (tag === 'HR') return 'separator';
  if (tag === 'DIALOG') return 'dialog';
  if (tag === 'UL' || tag === 'OL') return 'list';
  if (tag === 'LI') return 'listitem';
  if (tag === 'INPUT' && e.type === 'checkbox') return 'checkbox';
  if (tag === 'INPUT' && e.type === 'radio') return 'radio';
  if (tag === 'TEXTAREA' || (tag === 'INPUT' && !['button', 'submit', 'reset', 'checkbox', 'radio', 'hidden'].includes(e.type)))
    return 'textbox';
  if (e.isContentEditable && !(e.parentElement && e.parentElement.isContentEditable)) return 'textbox';
  return '';
};
K.nameOf = (e) => {
  const label = e.getAttribute('aria-label');
  if (label) return label;
  const by = e.getAttribute('aria-labelledby');
  if (by) return by.split(' ').map((id) => document.getElementById(id)?.innerText ?? '').join(' ');
  // A control named by its label: one pointing at it, or one around it.
  const control = /^(INPUT|BUTTON|SELECT|TEXTAREA)$/.test(e.tagName) || K.roleOf(e) === 'textbox';
  if (control && e.id) { const l = document.querySelector('label[for="' + CSS.escape(e.id) + '"]'); if (l) return l.innerText; }
  if (['textbox', 'checkbox', 'radio'].includes(K.roleOf(e)) && e.closest('label')) return e.closest('label').innerText;
  if (K.roleOf(e) === 'textbox') return e.getAttribute('placeholder') ?? '';
  return e.innerText ?? '';
};
K.matches = (actual, loc) => (loc.exact ? K.norm(actual) === loc.text : K.norm(actual).includes(loc.text));
// Every visible node `loc` describes, in document order. Plain text finds the innermost nodes
// whose visible text matches.
K.find = (loc) => {
  const roots = loc.within ? K.find(loc.within) : [document.body];
  const found = [];
  for (const root of roots) {
    let all = [...root.querySelectorAll(loc.css || '*')];
    if (loc.role) all = all.filter((e) => K.roleOf(e) === loc.role);
    if (loc.text !== undefined) {
      // What it is called or what it shows: a row marked "#sea, unread" still shows "#sea".
      if (loc.role || loc.css) all = all.filter((e) => K.matches(K.nameOf(e), loc) || K.matches(e.innerText, loc));
      else {
        all = all.filter((e) => (e.textContent ?? '').replace(/\s+/g, ' ').includes(loc.exact ? loc.text : loc.text.trim()))
                 .filter((e) => K.matches(e.innerText, loc));
        all = all.filter((e) => !all.some((o) => o !== e && e.contains(o)));
      }
    }
    for (const e of all) if (!found.includes(e) && K.visible(e)) found.push(e);
  }
  return found;
};
K.one = (loc) => K.find(loc)[0] ?? null;
K.log = () => document.querySelector('[role="log"]');
K.rows = () => { const log = K.log(); return log ? [...log.querySelectorAll('[data-line]')] : []; };
K.row = (r) => ({ key: r.getAttribute('data-line'), text: K.norm(r.innerText) });
K.rowKeyed = (key) => K.rows().find((r) => r.getAttribute('data-line') === key) ?? null;
K.offset = (r) => r.getBoundingClientRect().top - K.log().getBoundingClientRect().top;
K.rowWith = (text) => K.rows().find((r) => K.norm(r.innerText).includes(text)) ?? null;
// Where the log stands: the first row whose bottom is inside the visible part, and how far its
// top is below the log's top edge.
K.place = () => {
  const log = K.log();
  if (!log) return null;
  const top = log.getBoundingClientRect().top;
  const first = K.rows().find((r) => r.getBoundingClientRect().bottom > top + 1);
  return {
    scrollTop: log.scrollTop, scrollHeight: log.scrollHeight, clientHeight: log.clientHeight,
    atBottom: log.scrollHeight - log.scrollTop - log.clientHeight < 2,
    firstKey: first ? first.getAttribute('data-line') : null,
    firstOffset: first ? first.getBoundingClientRect().top - top : 0,
    rows: K.rows().length,
  };
};
// How the words `text` of a row are shown: the innermost node holding them and its style.
K.look = (rowText, text) => {
  const row = K.rowWith(rowText);
  if (!row) return null;
  const nodes = [...row.querySelectorAll('*')].filter((e) => K.norm(e.textContent).includes(text));
  const node = nodes.length ? nodes[nodes.length - 1] : row;
  const style = getComputedStyle(node);
  const rowStyle = getComputedStyle(row);
  const link = node.closest('a[href]');
  return {
    tag: node.tagName.toLowerCase(), weight: Number(style.fontWeight), italic: style.fontStyle === 'italic',
    decoration: style.textDecorationLine, color: style.color, background: style.backgroundColor,
    rowColor: rowStyle.color, href: link ? link.getAttribute('href') : null,
  };
};
// What a person would see as broken in the window's own layout (not in the floating layers:
// dialogs, menus, toasts and tooltips are drawn above it on purpose): a control or a text of the
// layout that another part of the layout covers, and a field too short for one line of its text.
// Only what is in sight is checked: the part of an element its scrolling ancestors clip away is
// left out. The panel toggles sit on their column's edge above its content by design.
K.layoutFaults = () => {
  const root = document.getElementById('kivo-root');
  if (!root) return ['the layout is not on the page'];
  const faults = [];
  const says = (e) => (K.roleOf(e) ? K.roleOf(e) + ' ' : '') + '"' + K.norm(K.nameOf(e) || e.innerText).slice(0, 40) + '"';
  const inSight = (e) => {
    let r = e.getBoundingClientRect();
    let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
      if (getComputedStyle(a).overflow === 'visible') continue;
      const c = a.getBoundingClientRect();
      box = { left: Math.max(box.left, c.left), top: Math.max(box.top, c.top),
              right: Math.min(box.right, c.right), bottom: Math.min(box.bottom, c.bottom) };
    }
    box.right = Math.min(box.right, innerWidth); box.bottom = Math.min(box.bottom, innerHeight);
    return box.right - box.left >= 2 && box.bottom - box.top >= 2 ? box : null;
  };
  const own = (e) => [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
  const targets = [...root.querySelectorAll('*')].filter((e) => K.visible(e) && (/^(BUTTON|A|INPUT|TEXTAREA|SELECT)$/.test(e.tagName) || own(e)));
  for (const e of targets) {
    const box = inSight(e);
    if (!box) continue;
    const y = (box.top + box.bottom) / 2;
    for (const x of [box.left + 1, (box.left + box.right) / 2, box.right - 1]) {
      const hit = document.elementFromPoint(x, y);
      if (!hit || !root.contains(hit) || hit === e || e.contains(hit) || hit.contains(e)) continue;
      if (hit.closest('[data-panel-toggle]')) continue;
      faults.push(says(e) + ' is covered by ' + says(hit.closest('button, a, [role]') || hit));
      break;
    }
  }
  for (const e of [...root.querySelectorAll('textarea, input')].filter(K.visible)) {
    if (['checkbox', 'radio', 'range', 'hidden'].includes(e.type)) continue;
    const style = getComputedStyle(e);
    const line = style.lineHeight === 'normal' ? parseFloat(style.fontSize) * 1.2 : parseFloat(style.lineHeight);
    const inner = e.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
    if (inner < line - 1) faults.push(says(e) + ' is ' + Math.round(inner) + ' px high inside, less than its line of ' + Math.round(line) + ' px');
  }
  return [...new Set(faults)];
};
)js";

}  // namespace

// Answers a complete script: the helpers, then `body` as it stands. `body` is a function body, not
// an expression, so a synchronous caller needs its own `return` to get a value back: `return
// K.rows().length;` answers a number, while `K.rows().length;` answers null. It must not declare
// another K at its top level, since a second `const K` is a syntax error that stops the whole
// script.
std::string with_page_helpers(std::string_view body) {
  // The helpers come first because a `const` cannot be used before its declaration has run.
  // K.matches squeezes white space in the page's text but not in the locator's, so a locator's
  // words need single spaces and no blanks at the ends: "a  b" with two spaces never matches.
  std::string script(helpers);
  script += body;
  return script;
}

// Builds a script for WebDriver's asynchronous execution, which appends its callback after the
// caller's arguments: with one argument, `arguments[0]` is the caller's and `arguments[1]` the
// callback. The answer is `{ ok: value }` once `condition` is truthy, or `{ timeout: true, seen:
// diagnosis }` after `limit_ms`. Zero, null and an empty string count as not yet, but an empty
// array is truthy: `K.rows()` succeeds at once with no rows, `K.rows().length` waits for one. The
// session's script timeout must be longer than `limit_ms`, or the driver gives up before this
// answer comes.
std::string waiting_script(std::string_view condition, std::string_view diagnosis, long limit_ms) {
  // `check` is an arrow function so that `arguments` inside the condition still means the script's
  // own arguments. The opening bracket stays on the line of `return`, otherwise a condition
  // starting on a new line would be cut off and yield undefined.
  std::string body = "const done = arguments[arguments.length - 1];\nconst check = () => { try { return (";
  // Pasted in as source, so it has to be one expression without a closing semicolon; a syntax
  // error here fails the whole script and is not caught by the `try`.
  body += condition;
  // A condition that throws counts as not yet true, so it may reach into nodes still to come, as
  // `K.offset(K.rowKeyed(key))` does while the row is missing.
  body += "); } catch (e) { return undefined; } };\nconst diagnose = () => { try { return (";
  body += diagnosis;
  // The diagnosis runs only when time is up, so it shows the page as it was then; if it throws,
  // the error's text takes its place.
  body += "); } catch (e) { return String(e); } };\nconst limit = " + std::to_string(limit_ms) + ";\n";
  // Mutations wake the check on DOM changes, frames on what changes without one, such as scrolling
  // or layout. `finished` lets only the first outcome through and ends the frame loop. `test()`
  // comes last because a condition that already holds calls `finish` at once, which needs
  // `observer` and `timer` to exist; it also means the condition is tried once even with a limit
  // of 0.
  body += R"js(
let finished = false;
const finish = (answer) => {
  if (finished) return;
  finished = true;
  observer.disconnect();
  clearTimeout(timer);
  done(answer);
};
const test = () => { const v = check(); if (v) finish({ ok: v }); else if (!finished) requestAnimationFrame(test); };
const observer = new MutationObserver(() => { const v = check(); if (v) finish({ ok: v }); });
const timer = setTimeout(() => finish({ timeout: true, seen: diagnose() }), limit);
observer.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
test();
)js";
  return with_page_helpers(body);
}

}  // namespace kivo_scenarios
