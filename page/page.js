// The page: pictures stored by drop, paste or pick; the stored rows, a page at a time;
// the preview of the row picked, its copies, its download and its deletion.

import { copyText, deleteRow, pasteText, pictureAddress, uploadFile } from './api.js';
import { TRowList, cPageSize } from './rows.js';
import { cTexts } from './texts.js';

const $ = (pId) => document.getElementById(pId);
const cNumber = new Intl.NumberFormat('en');

// The row picked (its id and serial name it).
let FPicked = null;

function say(pText) {
  $('status').textContent = pText;
}

function sayError(pError) {
  // fetch fails with a TypeError when nothing answers at all.
  if (pError instanceof TypeError) say('The program does not answer: it was stopped or has ended.');
  else say(pError.message || String(pError));
}

// ---- The rows ---------------------------------------------------------------------

const FList = new TRowList(showRows, sayError);

function sameRow(pA, pB) {
  return pA !== null && pB !== null && pA.id === pB.id && pA.serial === pB.serial;
}

function rowElements() {
  return Array.from($('rows').tBodies[0].rows);
}

function rowsHaveFocus() {
  return $('rows').tBodies[0].contains(document.activeElement);
}

function showRows() {
  const lFocused = rowsHaveFocus();
  const lBody = $('rows').tBodies[0];
  const lNew = document.createDocumentFragment();
  for (const lRow of FList.rows) {
    const lTr = document.createElement('tr');
    lTr.dataset.id = lRow.id;
    lTr.dataset.serial = lRow.serial;
    lTr.tabIndex = -1;
    lTr.setAttribute('aria-selected', 'false');
    for (const [lText, lClass] of [
      [String(lRow.id), 'number'],
      [lRow.type, ''],
      [lRow.contentType, ''],
      [cNumber.format(lRow.size), 'number'],
    ]) {
      const lTd = document.createElement('td');
      lTd.textContent = lText;
      if (lClass) lTd.className = lClass;
      lTr.append(lTd);
    }
    lNew.append(lTr);
  }
  lBody.replaceChildren(lNew);

  const lFirst = FList.pageIndex * cPageSize;
  $('rows-range').textContent = FList.total === 0
    ? (FList.active ? 'No rows' : 'The server is stopped')
    : `Rows ${cNumber.format(lFirst + 1)}–${cNumber.format(lFirst + FList.rows.length)} of ${cNumber.format(FList.total)}`;
  $('rows-empty').hidden = FList.total > 0;
  $('page-number').max = FList.pageCount;
  if (document.activeElement !== $('page-number')) $('page-number').value = FList.pageIndex + 1;
  $('page-count').textContent = `of ${cNumber.format(FList.pageCount)}`;
  $('first-page').disabled = $('previous-page').disabled = FList.pageIndex === 0;
  $('next-page').disabled = $('last-page').disabled = FList.pageIndex >= FList.pageCount - 1;

  // The row picked stays picked while it is on the page; one tab stop leads into the rows.
  const lPickedIndex = FList.rows.findIndex((pRow) => sameRow(pRow, FPicked));
  markPicked(lPickedIndex >= 0 ? lPickedIndex : 0, lPickedIndex >= 0, lFocused);
}

// Makes row pIndex the one tab stop of the rows; pPicked: it is the row picked too.
function markPicked(pIndex, pPicked, pFocus) {
  const lRows = rowElements();
  lRows.forEach((pTr, pAt) => {
    pTr.tabIndex = pAt === pIndex ? 0 : -1;
    pTr.setAttribute('aria-selected', String(pPicked && pAt === pIndex));
  });
  if (pFocus && lRows[pIndex]) lRows[pIndex].focus();
  else if (pFocus) $('rows').focus();
}

// Picks the row at pIndex of the page: its preview, its actions.
function pick(pIndex, pFocus = true) {
  const lRow = FList.rows[pIndex];
  if (!lRow) return;
  FPicked = lRow;
  markPicked(pIndex, true, pFocus);
  showPreview(lRow);
}

function showPreview(pRow) {
  const lPicture = $('picture');
  if (pRow === null) {
    $('picked').textContent = 'No row is picked.';
    lPicture.hidden = true;
    lPicture.removeAttribute('src');
  } else {
    $('picked').textContent =
      `Row ${pRow.id}: ${pRow.type}, ${pRow.contentType || 'no content type'}, ${cNumber.format(pRow.size)} bytes`;
    lPicture.alt = `The picture of row ${pRow.id}`;
    lPicture.src = pictureAddress(pRow);
    lPicture.hidden = false;
  }
  const lDownload = $('download');
  if (pRow === null) {
    lDownload.removeAttribute('href');
    lDownload.removeAttribute('download');
    lDownload.setAttribute('aria-disabled', 'true');
  } else {
    lDownload.href = pictureAddress(pRow);
    lDownload.download = pRow.file;
    lDownload.removeAttribute('aria-disabled');
    lDownload.setAttribute('aria-label', `Download as ${pRow.file}`);
  }
  for (const lButton of $('actions').querySelectorAll('button')) lButton.disabled = pRow === null;
}

$('picture').addEventListener('error', () => {
  if (FPicked !== null) $('picked').textContent = `Row ${FPicked.id} shows no picture the browser can draw.`;
});

function indexOfElement(pTr) {
  return rowElements().indexOf(pTr);
}

$('rows').addEventListener('click', (pEvent) => {
  const lTr = pEvent.target.closest('tbody tr');
  if (lTr) pick(indexOfElement(lTr));
});

$('rows').addEventListener('keydown', async (pEvent) => {
  const lTr = pEvent.target.closest('tbody tr');
  if (!lTr) return;
  const lIndex = indexOfElement(lTr);
  const lLast = FList.rows.length - 1;
  let lTarget = null;
  switch (pEvent.key) {
    case 'ArrowDown': lTarget = Math.min(lIndex + 1, lLast); break;
    case 'ArrowUp': lTarget = Math.max(lIndex - 1, 0); break;
    case 'Home': lTarget = 0; break;
    case 'End': lTarget = lLast; break;
    case 'Enter': case ' ': lTarget = lIndex; break;
    case 'PageDown':
      pEvent.preventDefault();
      await turnTo(FList.pageIndex + 1, 'first');
      return;
    case 'PageUp':
      pEvent.preventDefault();
      await turnTo(FList.pageIndex - 1, 'last');
      return;
    case 'Delete':
      pEvent.preventDefault();
      pick(lIndex);
      await askDelete();
      return;
    default:
      return;
  }
  pEvent.preventDefault();
  pick(lTarget);
});

// Turns to page pIndex and, with pWhere ('first' or 'last'), picks that row of it and
// puts the focus there.
async function turnTo(pIndex, pWhere) {
  if (pIndex < 0 || pIndex >= FList.pageCount) return;
  await showPageSaid(pIndex);
  if (pWhere) pick(pWhere === 'first' ? 0 : FList.rows.length - 1);
}

// A page turned by hand is announced; the range shown beside the buttons changes silently
// as other clients store rows, which would otherwise be read out every time.
async function showPageSaid(pIndex) {
  await FList.showPage(pIndex);
  say($('rows-range').textContent);
}

$('first-page').addEventListener('click', () => showPageSaid(0));
$('previous-page').addEventListener('click', () => showPageSaid(FList.pageIndex - 1));
$('next-page').addEventListener('click', () => showPageSaid(FList.pageIndex + 1));
$('last-page').addEventListener('click', () => showPageSaid(FList.pageCount - 1));
$('page-form').addEventListener('submit', (pEvent) => {
  pEvent.preventDefault();
  showPageSaid(Number($('page-number').value) - 1);
});

// ---- The row's actions --------------------------------------------------------------

function copyButtons() {
  for (const { key, label } of cTexts.copyAs) {
    const lButton = document.createElement('button');
    lButton.type = 'button';
    lButton.textContent = label;
    lButton.dataset.copy = key;
    lButton.disabled = true;
    lButton.addEventListener('click', () => copyPicked(key, label));
    $('copy-buttons').append(lButton);
  }
}

// Where the clipboard's own interface is missing (a page not on this machine nor on
// https), the text goes through a selection that the browser copies.
async function writeClipboard(pText) {
  if (navigator.clipboard && window.isSecureContext) {
    await navigator.clipboard.writeText(pText);
    return;
  }
  const lArea = document.createElement('textarea');
  lArea.value = pText;
  lArea.setAttribute('readonly', '');
  lArea.className = 'offscreen';
  document.body.append(lArea);
  lArea.select();
  const lDone = document.execCommand('copy');
  lArea.remove();
  if (!lDone) throw new Error('The browser did not let the page copy.');
}

async function copyPicked(pKind, pLabel) {
  const lRow = FPicked;
  if (lRow === null) return;
  try {
    await writeClipboard(await copyText(lRow, pKind));
    say(`Row ${lRow.id} copied (${pLabel}).`);
  } catch (lError) {
    sayError(lError);
  }
}

$('download').addEventListener('click', (pEvent) => {
  if (FPicked === null) pEvent.preventDefault();
});

// Asks as the window asks before a row is deleted; OK is the default, Escape cancels.
function confirmDelete() {
  const lDialog = $('confirm');
  $('confirm-question').textContent = cTexts.deleteQuestion;
  return new Promise((pResolve) => {
    lDialog.returnValue = 'cancel';
    lDialog.addEventListener('close', () => pResolve(lDialog.returnValue === 'ok'), { once: true });
    lDialog.showModal();
    $('confirm-ok').focus();
  });
}

async function askDelete() {
  const lRow = FPicked;
  if (lRow === null) return;
  const lIndex = FList.rows.findIndex((pRow) => sameRow(pRow, lRow));
  if (!(await confirmDelete())) {
    focusPicked();
    return;
  }
  try {
    const lDeleted = await deleteRow(lRow);
    say(lDeleted ? `Row ${lRow.id} deleted.` : `Row ${lRow.id} had been deleted already.`);
    await FList.read(FList.pageIndex);
    // The row that took its place is picked, else the one before it.
    if (FList.rows.length > 0) pick(Math.min(Math.max(lIndex, 0), FList.rows.length - 1));
    else {
      FPicked = null;
      showPreview(null);
      $('pick').focus();
    }
  } catch (lError) {
    sayError(lError);
  }
}

function focusPicked() {
  const lIndex = FList.rows.findIndex((pRow) => sameRow(pRow, FPicked));
  if (lIndex >= 0) rowElements()[lIndex].focus();
}

$('delete').addEventListener('click', askDelete);

// ---- Storing ----------------------------------------------------------------------

// After a store: the first page, the new row picked (the newest with its ID), and the
// focus on it.
async function showStored(pID, pText) {
  say(pText);
  await FList.read(0);
  const lIndex = FList.rows.findIndex((pRow) => pRow.id === pID);
  if (lIndex >= 0) pick(lIndex);
}

async function storeFiles(pFiles) {
  const lFiles = Array.from(pFiles);
  if (lFiles.length === 0) return;
  const lFailed = [];
  let lLastID = null;
  for (const lFile of lFiles) {
    try {
      say(`Storing ${lFile.name || 'the picture'}…`);
      lLastID = await uploadFile(lFile);
    } catch (lError) {
      lFailed.push(`${lFile.name || 'the picture'} (${lError.message})`);
    }
  }
  const lStored = lFiles.length - lFailed.length;
  const lText = lFailed.length === 0
    ? (lStored === 1 ? `Stored as row ${lLastID}.` : `${lStored} pictures stored.`)
    : `${lFailed.length} of ${lFiles.length} not stored: ${lFailed.join('; ')}.`;
  if (lLastID !== null) await showStored(lLastID, lText);
  else say(lText);
}

async function storeText(pText) {
  try {
    const lID = await pasteText(pText);
    await showStored(lID, `Stored as row ${lID}.`);
    return true;
  } catch (lError) {
    sayError(lError);
    return false;
  }
}

$('pick').addEventListener('change', async () => {
  await storeFiles($('pick').files);
  $('pick').value = '';
});

$('paste-form').addEventListener('submit', async (pEvent) => {
  pEvent.preventDefault();
  const lText = $('paste-text').value;
  if (lText.trim() === '') {
    say('There is no text to store: paste Base64 or a data URL first.');
    $('paste-text').focus();
    return;
  }
  if (await storeText(lText)) $('paste-text').value = '';
  else $('paste-text').focus();
});

// Ctrl+V anywhere but in a field that takes text itself: files and pictures are stored as
// uploads, text as pasted text.
document.addEventListener('paste', async (pEvent) => {
  const lTarget = pEvent.target;
  if (lTarget instanceof HTMLTextAreaElement || lTarget instanceof HTMLInputElement) return;
  const lData = pEvent.clipboardData;
  if (!lData) return;
  pEvent.preventDefault();
  if (lData.files.length > 0) {
    await storeFiles(lData.files);
    return;
  }
  const lText = lData.getData('text/plain');
  if (lText.trim() !== '') await storeText(lText);
  else say('The clipboard holds nothing to store: no picture, no file and no text.');
});

const lDrop = $('drop');
for (const lEvent of ['dragenter', 'dragover']) {
  document.addEventListener(lEvent, (pEvent) => {
    pEvent.preventDefault();
    lDrop.classList.add('dragging');
  });
}
document.addEventListener('dragleave', (pEvent) => {
  if (pEvent.relatedTarget === null) lDrop.classList.remove('dragging');
});
document.addEventListener('drop', async (pEvent) => {
  pEvent.preventDefault();
  lDrop.classList.remove('dragging');
  const lData = pEvent.dataTransfer;
  if (lData.files.length > 0) await storeFiles(lData.files);
  else if (lData.getData('text/plain').trim() !== '') await storeText(lData.getData('text/plain'));
});
// ---- Start --------------------------------------------------------------------------

const [lIdTitle, lTypeTitle, lContentTypeTitle] = cTexts.columns;
$('col-id').textContent = lIdTitle;
$('col-type').textContent = lTypeTitle;
$('col-content-type').textContent = lContentTypeTitle;
copyButtons();
showPreview(null);
await FList.read(0);
FList.follow();
document.body.dataset.ready = 'true';
