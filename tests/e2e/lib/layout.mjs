// What a person would find wrong with the layout of a page as it is drawn:
// the page wider than the window, an element that sticks out of the box
// that holds it, text clipped by its box, and a word or number broken
// across two lines. Text for screen readers only is not looked at.

// The problems found in the shown part of the page under |root| (a
// selector), each naming the element.
export function layoutProblems(page, root = 'body') {
  return page.evaluate((rootSelector) => {
    const problems = [];
    const name = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') +
      (el.classList.length ? '.' + [...el.classList].join('.') : '');
    const path = (el) => {
      const parts = [];
      for (let node = el; node && node !== document.body && parts.length < 4; node = node.parentElement) {
        parts.unshift(name(node));
      }
      return parts.join(' > ');
    };
    // What only a screen reader reads (.sr-only, clipped to a pixel) is
    // not drawn for anyone to see.
    const shown = (el) => el.checkVisibility({ checkOpacity: false, checkVisibilityCSS: true }) &&
      !el.closest('.sr-only');
    const scrolls = (el) => /(auto|scroll)/.test(getComputedStyle(el).overflowX);
    if (document.documentElement.scrollWidth > innerWidth) {
      problems.push(`the page is ${document.documentElement.scrollWidth} px wide in a window of ${innerWidth} px`);
    }
    const top = document.querySelector(rootSelector);
    for (const el of [top, ...top.querySelectorAll('*')]) {
      if (!shown(el) || ['SCRIPT', 'STYLE', 'OPTION', 'BR'].includes(el.tagName)) continue;
      const box = el.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) continue;
      const parent = el.parentElement;
      if (parent && parent !== document.documentElement && !scrolls(parent) &&
          getComputedStyle(el).position !== 'fixed' && getComputedStyle(el).position !== 'absolute') {
        const outer = parent.getBoundingClientRect();
        if (box.right > outer.right + 1 || box.left < outer.left - 1) {
          problems.push(`${path(el)} (${Math.round(box.left)} to ${Math.round(box.right)} px) sticks out of ` +
            `${name(parent)} (${Math.round(outer.left)} to ${Math.round(outer.right)} px)`);
        }
      }
      const style = getComputedStyle(el);
      if (/(hidden|clip)/.test(style.overflowX) && el.scrollWidth > el.clientWidth + 1) {
        problems.push(`${path(el)} clips its content (${el.scrollWidth} px in ${el.clientWidth} px)`);
      }
      if (scrolls(el) && el.scrollWidth > el.clientWidth + 1) {
        problems.push(`${path(el)} scrolls sideways (${el.scrollWidth} px in ${el.clientWidth} px)`);
      }
    }
    // Words and numbers (with their inner separators: 2026/12/24,
    // 2026-12-24, 18:17:23, 1,000,360) that take more than one line.
    const walker = document.createTreeWalker(top, NodeFilter.SHOW_TEXT);
    const token = /[\p{L}\p{N}](?:[\p{L}\p{N}]|[/:.,](?=[\p{L}\p{N}])|(?<=\p{N})-(?=\p{N}))*/gu;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const holder = node.parentElement;
      if (!holder || !shown(holder) || holder.closest('select, option, script, style')) continue;
      for (const m of node.data.matchAll(token)) {
        const range = document.createRange();
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (lines.size > 1) problems.push(`"${m[0]}" in ${path(holder)} is broken across ${lines.size} lines`);
      }
    }
    return [...new Set(problems)];
  }, root);
}
