// The disaster-recovery console: the log and the retention policies of the
// appliance, through its web API. The view (store.js) is the one state of
// the page; each tab (log-tab.js, retention-tab.js) draws itself from it.
import { bindDialogs } from './dialogs.js';
import * as logTab from './log-tab.js';
import { onRetryAll, showingTab } from './notices.js';
import * as retentionTab from './retention-tab.js';
import * as store from './store.js';

const $ = (id) => document.getElementById(id);

// Tabs: the usual pattern, arrow keys, Home and End move between them.
function tabButtons() {
  return [...document.querySelectorAll('[role="tab"]')];
}

function showTab(name) {
  showingTab(name);
  for (const tab of tabButtons()) {
    const selected = tab.id === 'tab-' + name;
    tab.setAttribute('aria-selected', String(selected));
    tab.tabIndex = selected ? 0 : -1;
    $(tab.getAttribute('aria-controls')).hidden = !selected;
  }
}

function bindTabs() {
  const all = tabButtons();
  all.forEach((tab, i) => {
    tab.addEventListener('click', () => store.navigate({ tab: tab.id.slice(4) }));
    tab.addEventListener('keydown', (ev) => {
      const next = { ArrowRight: i + 1, ArrowLeft: i - 1, Home: 0, End: all.length - 1 }[ev.key];
      if (next === undefined) return;
      ev.preventDefault();
      const target = all[(next + all.length) % all.length];
      target.focus();
      target.click();
    });
  });
}

bindDialogs();
// After the server was lost, Retry loads again whatever could not be loaded.
onRetryAll(() => {
  logTab.retry();
  retentionTab.retry();
});
bindTabs();
logTab.bind();
retentionTab.bind();
store.subscribe((view, previous, how) => {
  showTab(view.tab);
  logTab.show(view, previous, how);
  retentionTab.show(view);
});
store.start();
