// Saved views of the Log tab: a view's filters, sort and page size kept
// under a name in this browser (localStorage), to be opened again with
// one choice. The URL stays the way to share a view with someone else.
import * as store from './store.js';
import { defaultView, readView, viewUrl } from './view.js';

const $ = (id) => document.getElementById(id);
const STORAGE_KEY = 'qumo.console.savedViews';
// What a saved view holds: not the page, nor auto-refresh.
const SAVED_KEYS = ['keyword', 'levels', 'range', 'from', 'to', 'sortBy', 'sortDir', 'size'];
const MAX_NAME = 80;

// The saved views, { NAME: QUERY }; none when the browser keeps nothing.
function savedViews() {
  try {
    const saved = JSON.parse(localStorage.getItem(STORAGE_KEY) || '{}');
    return saved && typeof saved === 'object' && !Array.isArray(saved) ? saved : {};
  } catch {
    return {};
  }
}

function keep(saved) {
  localStorage.setItem(STORAGE_KEY, JSON.stringify(saved));
}

function savedPart(view) {
  return Object.fromEntries(SAVED_KEYS.map((key) => [key, view[key]]));
}

function showList(chosen = '') {
  const select = $('sv-list');
  const first = select.options[0];
  const names = Object.keys(savedViews()).sort((a, b) => a.localeCompare(b));
  select.replaceChildren(first, ...names.map((name) => {
    const option = document.createElement('option');
    option.value = name;
    option.textContent = name;
    return option;
  }));
  select.value = names.includes(chosen) ? chosen : '';
  $('sv-delete').disabled = !select.value;
}

function say(text) {
  $('sv-status').textContent = text;
}

function saveCurrent() {
  const name = $('sv-name').value.trim();
  if (!name) {
    say('Give the view a name first.');
    $('sv-name').focus();
    return;
  }
  if (name.length > MAX_NAME) {
    say('A name of at most ' + MAX_NAME + ' characters, please.');
    return;
  }
  const saved = savedViews();
  const replaced = Object.hasOwn(saved, name);
  saved[name] = viewUrl(Object.assign(defaultView(), savedPart(store.view())), '');
  try {
    keep(saved);
  } catch {
    say('This browser keeps no saved views (its storage is off or full); the URL still leads to this view.');
    return;
  }
  $('sv-name').value = '';
  showList(name);
  say((replaced ? 'Replaced the saved view "' : 'Saved the view "') + name + '".');
}

function openSaved(name) {
  const query = savedViews()[name];
  if (typeof query !== 'string') return;
  store.navigate({ ...savedPart(readView(query)), page: 1, live: false });
  $('sv-delete').disabled = false;
  say('Showing the saved view "' + name + '".');
}

function deleteSaved() {
  const name = $('sv-list').value;
  if (!name) return;
  const saved = savedViews();
  delete saved[name];
  try {
    keep(saved);
  } catch {
    return;
  }
  showList();
  say('Deleted the saved view "' + name + '".');
}

export function bindSavedViews() {
  showList();
  $('sv-save').addEventListener('click', saveCurrent);
  $('sv-name').addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    saveCurrent();
  });
  $('sv-list').addEventListener('change', () => {
    if ($('sv-list').value) openSaved($('sv-list').value);
    else $('sv-delete').disabled = true;
  });
  $('sv-delete').addEventListener('click', deleteSaved);
  // Another tab of the console may save or delete one.
  window.addEventListener('storage', (ev) => {
    if (ev.key === STORAGE_KEY) showList($('sv-list').value);
  });
}
