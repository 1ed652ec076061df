// Where the console tells of a failure: a sentence, the appliance's detail
// behind a "Details" disclosure, and Retry where trying again may work. A
// failure that stops the whole page (the server lost) goes to the banner.
import { errorSentence } from './messages.js';

const $ = (id) => document.getElementById(id);

// Fills |more| (an element) with the disclosure of |info.detail| and, when
// |retry| is given and the failure may pass, a Retry button; empties it
// for no |info|.
export function showMore(more, info, retry) {
  const parts = [];
  if (info && info.detail) {
    const details = document.createElement('details');
    details.className = 'details';
    const summary = document.createElement('summary');
    summary.textContent = 'Details';
    const text = document.createElement('p');
    text.textContent = info.detail;
    details.append(summary, text);
    parts.push(details);
  }
  if (info && info.retry && retry) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'secondary retry';
    if (more.id) button.id = more.id.replace(/-more$/, '') + '-retry';
    button.textContent = 'Retry';
    button.addEventListener('click', () => retry());
    parts.push(button);
  }
  more.replaceChildren(...parts);
  more.hidden = parts.length === 0;
}

// A status line |id| (with its "|id|-more" beside it): |text| alone, or
// the failure |e| told with |context| and a retry.
export function setStatus(id, text, { error, context, retry, prefix = '' } = {}) {
  const status = $(id);
  const info = error ? errorSentence(error, context) : null;
  status.textContent = info ? prefix + info.text : text;
  status.classList.toggle('error', Boolean(info));
  const more = $(id + '-more');
  if (more) showMore(more, info, retry);
}

let retryAll = null;

// |retry| loads again everything that could not be loaded.
export function onRetryAll(retry) {
  retryAll = retry;
}

let bannerTab = '';

// The banner: for a server that cannot be reached, once for the page; its
// Retry loads again what failed. A banner of one tab's failure names that
// |tab|, and is gone when another tab is shown.
export function showBanner(info, { tab = '' } = {}) {
  bannerTab = tab;
  $('banner-text').textContent = info.text;
  showMore($('banner-more'), info, () => {
    hideBanner();
    if (retryAll) retryAll();
  });
  $('banner').hidden = false;
}

export function hideBanner() {
  $('banner').hidden = true;
  bannerTab = '';
}

// Hides the banner of a tab other than |tab|.
export function showingTab(tab) {
  if (bannerTab && bannerTab !== tab) hideBanner();
}
