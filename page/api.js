// The server's calls as the page makes them. The page's own calls carry the header that
// only a page of this server can send (a page of another origin would need a preflight,
// which the server never answers for /page/).

const cCallHeaders = { 'X-Requested-With': 'Base64Bitmap' };

// Why a call failed, from its answer: the server's own text, or the message of its error
// page.
async function failureText(pAnswer) {
  const lText = await pAnswer.text();
  if ((pAnswer.headers.get('Content-Type') || '').startsWith('text/html')) {
    const lDocument = new DOMParser().parseFromString(lText, 'text/html');
    const lMessage = lDocument.querySelector('p');
    if (lMessage) return lMessage.textContent;
  }
  return lText || `${pAnswer.status} ${pAnswer.statusText}`;
}

export class TCallError extends Error {
  constructor(pMessage, pStatus) {
    super(pMessage);
    this.status = pStatus;
  }
}

async function call(pPath, pOptions = {}) {
  const lAnswer = await fetch(pPath, {
    ...pOptions,
    headers: { ...cCallHeaders, ...(pOptions.headers || {}) },
    cache: 'no-store',
  });
  if (!lAnswer.ok) throw new TCallError(await failureText(lAnswer), lAnswer.status);
  return lAnswer;
}

function rowQuery(pRow) {
  return `id=${encodeURIComponent(pRow.id)}&serial=${encodeURIComponent(pRow.serial)}`;
}

// A page of rows, newest first: { active, total, changes, offset, rows: [{ id, serial,
// type, contentType, size, file }] }. pLimit 0 asks for the totals alone.
export async function listRows(pOffset, pLimit, pSignal) {
  const lAnswer = await call(`/page/api/rows?offset=${pOffset}&limit=${pLimit}`, { signal: pSignal });
  return lAnswer.json();
}

// The address of a row's bytes, for the preview and the download.
export function pictureAddress(pRow) {
  return `/page/api/picture?${rowQuery(pRow)}`;
}

// The row as text of pKind ("base64", "dataurl", "img" or "css"), as the window copies it.
export async function copyText(pRow, pKind) {
  const lAnswer = await call(`/page/api/copy?${rowQuery(pRow)}&as=${encodeURIComponent(pKind)}`);
  return lAnswer.text();
}

// Deletes the row; false when it had gone already.
export async function deleteRow(pRow) {
  try {
    await call(`/page/api/row?${rowQuery(pRow)}`, { method: 'DELETE' });
    return true;
  } catch (lError) {
    if (lError instanceof TCallError && lError.status === 404) return false;
    throw lError;
  }
}

// Stores a file's bytes as any client uploads them (POST /bitmap/); returns the new ID.
export async function uploadFile(pFile) {
  const lAnswer = await call('/bitmap/', {
    method: 'POST',
    body: pFile,
    headers: { 'Content-Type': pFile.type || 'application/octet-stream' },
  });
  return Number(await lAnswer.text());
}

// Stores pasted text (a data URL or Base64) as the window stores it; returns the new ID.
export async function pasteText(pText) {
  const lAnswer = await call('/page/api/paste', {
    method: 'POST',
    body: pText,
    headers: { 'Content-Type': 'text/plain' },
  });
  return (await lAnswer.json()).id;
}
