// The one place that holds the console's view (view.js). A change goes
// through navigate(), which writes the URL and tells every subscriber; the
// tabs draw their controls from the view they are given, never from the URL
// or from each other.
import { readView, viewUrl } from './view.js';

let current = null;
const subscribers = [];

export function view() {
  return current;
}

// |listener(view, previous, { reload })| is called after every change.
export function subscribe(listener) {
  subscribers.push(listener);
}

function publish(next, reload) {
  const previous = current;
  current = next;
  for (const listener of subscribers) listener(next, previous, { reload });
}

// Shows |changes| applied to the current view, as a new history entry
// unless |replace|; |reload| asks the tabs to load again what they show
// even when the view stays the same.
export function navigate(changes, { replace = false, reload = false } = {}) {
  const next = Object.assign({}, current, changes);
  const url = viewUrl(next, location.pathname);
  if (replace) history.replaceState(null, '', url);
  else if (url !== location.pathname + location.search) history.pushState(null, '', url);
  publish(next, reload);
}

// Reads the view of the URL, now and after back and forward.
export function start() {
  const first = readView(location.search);
  history.replaceState(null, '', viewUrl(first, location.pathname));
  window.addEventListener('popstate', () => publish(readView(location.search), false));
  publish(first, false);
}
