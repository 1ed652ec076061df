// Where a keyword stands in a text, as the appliance matches it: the two
// upper-cased, each character on its own (a character whose upper case
// would be several, such as "ß", stays as it is). No page access here, so
// that it can be tested outside the browser.

// The upper-case form of |text| and, for each of its UTF-16 units, the
// index in |text| where the character it comes from starts and ends.
function upperWithMap(text) {
  let upper = '';
  const starts = [];
  const ends = [];
  let at = 0;
  for (const ch of text) {
    let u = ch.toUpperCase();
    if ([...u].length !== 1) u = ch;
    for (let i = 0; i < u.length; i++) {
      starts.push(at);
      ends.push(at + ch.length);
    }
    upper += u;
    at += ch.length;
  }
  return { upper, starts, ends };
}

// The [start, end) ranges of |text| that match |keyword|, in order and not
// overlapping; none for an empty keyword.
export function matchRanges(text, keyword) {
  if (!text || !keyword) return [];
  const part = upperWithMap(keyword).upper;
  const { upper, starts, ends } = upperWithMap(text);
  const ranges = [];
  let from = 0;
  for (;;) {
    const at = upper.indexOf(part, from);
    if (at < 0) break;
    const start = starts[at];
    const end = ends[at + part.length - 1];
    if (!ranges.length || start >= ranges[ranges.length - 1][1]) ranges.push([start, end]);
    from = at + part.length;
  }
  return ranges;
}

// |text| cut into pieces [{text, match}] by the ranges of |keyword|.
export function highlightPieces(text, keyword) {
  const pieces = [];
  let at = 0;
  for (const [start, end] of matchRanges(text, keyword)) {
    if (start > at) pieces.push({ text: text.slice(at, start), match: false });
    pieces.push({ text: text.slice(start, end), match: true });
    at = end;
  }
  if (at < text.length || pieces.length === 0) pieces.push({ text: text.slice(at), match: false });
  return pieces;
}
