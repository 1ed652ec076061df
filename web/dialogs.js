// The one confirmation dialog of the console (#confirm in index.html), for
// every question that guards something that cannot be undone: clearing the
// log, losing unsaved edits.

const $ = (id) => document.getElementById(id);

let answering = null;

// Asks |title| with |text|; answers true when the user chose |ok|. A
// question asked while another is open answers false at once.
export function confirmDialog({ title, text, ok, cancel = 'Cancel', danger = false }) {
  const dialog = $('confirm');
  if (answering || dialog.open) return Promise.resolve(false);
  $('confirm-title').textContent = title;
  $('confirm-text').textContent = text;
  $('confirm-ok').textContent = ok;
  $('confirm-ok').className = danger ? 'danger' : '';
  $('confirm-cancel').textContent = cancel;
  return new Promise((resolve) => {
    answering = resolve;
    dialog.returnValue = '';
    dialog.showModal();
    $('confirm-cancel').focus();
  });
}

export function bindDialogs() {
  const dialog = $('confirm');
  dialog.addEventListener('close', () => {
    const resolve = answering;
    answering = null;
    if (resolve) resolve(dialog.returnValue === 'ok');
  });
}
