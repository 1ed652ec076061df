// Saving an export: the response's body goes to a file named as the server
// names it, with its progress told as it arrives. A large download goes
// straight to a file of the user's choice where the browser lets a page
// write one (the File System Access API, while the user's click still
// counts), written as it comes; any other is gathered in a Blob, which the
// browser keeps in its own storage rather than in the page (spilling to
// disk when large), and handed to the browser's downloads.
import { formatBytes } from './messages.js';

// The body ended before it was whole: the connection broke, or fewer bytes
// came than the server announced. Nothing is saved then.
export class BrokenDownload extends Error {
  constructor(received, total) {
    super('the download broke off after ' + formatBytes(received) +
      (total ? ' of ' + formatBytes(total) : ''));
    this.received = received;
    this.total = total;
  }
}

// The file name a Content-Disposition value gives (RFC 6266: filename*
// before filename; the appliance percent-encodes its plain filename), as a
// name without a directory part, or |fallback|.
export function fileNameOf(disposition, fallback) {
  const text = disposition || '';
  let name = '';
  const extended = /filename\*\s*=\s*([^']*)'[^']*'([^;]+)/i.exec(text);
  const plain = /filename\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^;\s]+))/i.exec(text);
  try {
    if (extended) name = decodeURIComponent(extended[2].trim());
    else if (plain) name = decodeURIComponent((plain[1] ?? plain[2]).replace(/\\(.)/g, '$1'));
  } catch {
    name = plain ? (plain[1] ?? plain[2]) : '';
  }
  // eslint-disable-next-line no-control-regex
  name = name.replace(/^.*[/\\]/, '').replace(/[\u0000-\u001f\u007f]/g, '').trim();
  return name && name !== '.' && name !== '..' ? name : fallback;
}

// "1.2 MB of 3.4 MB (35%)", or "1.2 MB received" when the size is unknown.
export function progressText(received, total) {
  if (total) {
    const percent = Math.min(100, Math.floor((received / total) * 100));
    return formatBytes(received) + ' of ' + formatBytes(total) + ' (' + percent + '%)';
  }
  return formatBytes(received) + ' received';
}

// The size a response announces, or 0 when it does not say.
export function announcedSize(response) {
  const length = Number(response.headers.get('Content-Length'));
  return Number.isSafeInteger(length) && length > 0 ? length : 0;
}

// A stream of |response|'s body that reports each chunk to |onProgress|
// (bytes so far) and fails with BrokenDownload when the body breaks off or
// ends short of its announced size.
function countedBody(response, total, onProgress) {
  const reader = response.body.getReader();
  let received = 0;
  return new ReadableStream({
    async pull(controller) {
      let chunk;
      try {
        chunk = await reader.read();
      } catch (e) {
        if (e && e.name === 'AbortError') throw e;
        throw new BrokenDownload(received, total);
      }
      if (chunk.done) {
        if (total && received !== total) throw new BrokenDownload(received, total);
        controller.close();
        return;
      }
      received += chunk.value.byteLength;
      onProgress(received);
      controller.enqueue(chunk.value);
    },
    cancel(reason) {
      return reader.cancel(reason);
    },
  });
}

// Chunks are folded into one Blob at this size, so that the page holds at
// most this much of the download at a time.
const FOLD_BYTES = 8 << 20;

async function gatherBlob(stream, type) {
  const reader = stream.getReader();
  let parts = [];
  let pending = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(value);
    pending += value.byteLength;
    if (pending >= FOLD_BYTES) {
      parts = [new Blob(parts, { type })];
      pending = 0;
    }
  }
  return new Blob(parts, { type });
}

function handToBrowser(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The browser has taken the download once the click is handled.
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// From this size on a download is written to a file as it comes, where the
// browser allows it; smaller ones take the browser's downloads, with no
// question asked.
export const STREAM_BYTES = 64e6;

// Whether this page may ask for a file to write to now.
function canPickFile() {
  return typeof window.showSaveFilePicker === 'function' &&
    Boolean(navigator.userActivation && navigator.userActivation.isActive);
}

// Saves the body of |response| as |name|; answers how it was saved ('file'
// or 'browser') and the bytes. |onProgress(received, total)| follows it.
// Throws BrokenDownload, an AbortError (cancelled, also by closing the
// picker) or what writing the file threw.
export async function saveResponse(response, name, { onProgress = () => {} } = {}) {
  const total = announcedSize(response);
  let received = 0;
  const body = countedBody(response, total, (n) => {
    received = n;
    onProgress(n, total);
  });
  if (total >= STREAM_BYTES && canPickFile()) {
    const handle = await window.showSaveFilePicker({ suggestedName: name });
    const writable = await handle.createWritable();
    // pipeTo aborts the file on a failure, so no partial file is kept.
    await body.pipeTo(writable);
    return { how: 'file', bytes: received };
  }
  const type = response.headers.get('Content-Type') || 'application/octet-stream';
  const blob = await gatherBlob(body, type);
  handToBrowser(blob, name);
  return { how: 'browser', bytes: received };
}
