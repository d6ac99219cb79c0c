// The page in a real browser: Debian's chromium, headless, driven by puppeteer-core.
// The program runs already, with --page (scripts/test-page starts it); PAGE_BASE names it,
// as http://127.0.0.1:PORT. Every step says what it checks; any failure ends with exit code 1.

import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './browser.mjs';

const cHere = path.dirname(fileURLToPath(import.meta.url));
const cBase = process.env.PAGE_BASE;
if (!cBase) throw new Error('PAGE_BASE is not set: run scripts/test-page');
// The picture uploaded: the window's own screenshot.
const cPicturePath = path.join(cHere, '..', '..', 'docs', 'screenshot.png');
// A 1x1 PNG for the pastes and the many rows.
const cTiny = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64');

let FFailures = 0;
async function step(pName, pCheck) {
  const lStart = Date.now();
  try {
    await pCheck();
    console.log(`ok    ${pName} (${Date.now() - lStart} ms)`);
  } catch (lError) {
    FFailures++;
    console.log(`FAIL  ${pName}: ${lError.stack || lError}`);
  }
}

function expect(pCondition, pWhat) {
  if (!pCondition) throw new Error(pWhat);
}

function equal(pActual, pExpected, pWhat) {
  if (pActual !== pExpected)
    throw new Error(`${pWhat}: ${JSON.stringify(pActual)}, expected ${JSON.stringify(pExpected)}`);
}

// The API as another client uses it.
async function upload(pBytes, pType = 'image/png') {
  const lAnswer = await fetch(`${cBase}/bitmap/`, { method: 'POST', body: pBytes, headers: { 'Content-Type': pType } });
  equal(lAnswer.status, 201, 'POST /bitmap/');
  return Number(await lAnswer.text());
}

async function listRows(pOffset, pLimit) {
  const lAnswer = await fetch(`${cBase}/page/api/rows?offset=${pOffset}&limit=${pLimit}`,
    { headers: { 'X-Requested-With': 'Base64Bitmap' } });
  equal(lAnswer.status, 200, 'the listing');
  return lAnswer.json();
}

const lChromium = await launchBrowser();
const lBrowser = lChromium.browser;
const lForeign = createServer();
try {
  const lPage = await lBrowser.newPage();
  await lPage.setViewport({ width: 1200, height: 900 });
  // The page may read and write the clipboard, as a person lets it.
  await lBrowser.defaultBrowserContext().overridePermissions(new URL(cBase).origin,
    ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
  const lPageErrors = [];
  lPage.on('pageerror', (pError) => lPageErrors.push(String(pError)));
  lPage.on('console', (pMessage) => {
    if (pMessage.type() === 'error') lPageErrors.push(pMessage.text());
  });

  const lPicture = await readFile(cPicturePath);
  const lRowsText = () => lPage.$$eval('#rows tbody tr', (pRows) => pRows.map((pRow) => pRow.dataset.id));
  const lStatus = () => lPage.$eval('#status', (pStatus) => pStatus.textContent);
  const lWaitForStatus = (pText) => lPage.waitForFunction(
    (pWanted) => document.getElementById('status').textContent.includes(pWanted), { timeout: 10000 }, pText);
  const lStoredID = async () => Number((await lStatus()).match(/row (\d+)/)[1]);

  await step('the page loads under its policy, with nothing from elsewhere', async () => {
    const lAnswer = await lPage.goto(`${cBase}/page/`, { waitUntil: 'load' });
    equal(lAnswer.status(), 200, 'GET /page/');
    const lPolicy = lAnswer.headers()['content-security-policy'] || '';
    expect(lPolicy.includes("default-src 'none'") && lPolicy.includes("frame-ancestors 'none'"),
      `the policy: ${lPolicy}`);
    await lPage.waitForSelector('body[data-ready="true"]', { timeout: 10000 });
    const lTitles = await lPage.$$eval('#rows th', (pTh) => pTh.map((lTh) => lTh.textContent));
    equal(lTitles.join('|'), 'ID|TYPE BITMAP|CONTENT TYPE|SIZE', 'the column titles');
    const lCopies = await lPage.$$eval('[data-copy]', (pButtons) => pButtons.map((lButton) => lButton.textContent));
    equal(lCopies.join('|'),
      'Copy as Base64|Copy as data URL|Copy as HTML <img> tag|Copy as CSS background-image', 'the copy buttons');
  });

  let lUploadedID = 0;
  await step('upload by file: the picked file becomes the newest row, picked and previewed', async () => {
    const lInput = await lPage.$('#pick');
    await lInput.uploadFile(cPicturePath);
    await lWaitForStatus('Stored as row');
    lUploadedID = await lStoredID();
    await lPage.waitForFunction((pID) => document.querySelector('#rows tbody tr')?.dataset.id === String(pID),
      { timeout: 5000 }, lUploadedID);
    const lBack = Buffer.from(await (await fetch(`${cBase}/bitmap/${lUploadedID}`)).arrayBuffer());
    expect(lBack.equals(lPicture), 'GET /bitmap/ gives the file back');
    const lPicked = await lPage.$eval('#rows tbody tr[aria-selected="true"]', (pRow) => pRow.dataset.id);
    equal(Number(lPicked), lUploadedID, 'the row picked');
    const lFocused = await lPage.evaluate(() => document.activeElement?.dataset?.id);
    equal(Number(lFocused), lUploadedID, 'the row with the focus');
  });

  await step('preview: the row picked is drawn at the picture\'s own size', async () => {
    await lPage.waitForFunction(() => {
      const lImg = document.getElementById('picture');
      return !lImg.hidden && lImg.complete && lImg.naturalWidth > 0;
    }, { timeout: 5000 });
    const lSize = await lPage.$eval('#picture', (pImg) => [pImg.naturalWidth, pImg.naturalHeight]);
    // The PNG's header holds its width and height.
    equal(lSize.join('x'), `${lPicture.readUInt32BE(16)}x${lPicture.readUInt32BE(20)}`, 'the picture\'s size');
  });

  await step('copy as a data URL: the window\'s text of the row goes to the clipboard', async () => {
    await lPage.evaluate(() => navigator.clipboard.writeText('before'));
    const [lButton] = await lPage.$$('xpath/.//button[text()="Copy as data URL"]');
    await lButton.click();
    await lWaitForStatus('copied (Copy as data URL)');
    const lCopied = await lPage.evaluate(() => navigator.clipboard.readText());
    equal(lCopied, `data:image/png;base64,${lPicture.toString('base64')}`, 'the data URL copied');
  });

  await step('download: the row\'s bytes as ID.ext', async () => {
    const [lName, lHref] = await lPage.$eval('#download', (pLink) => [pLink.download, pLink.href]);
    equal(lName, `${lUploadedID}.png`, 'the file name');
    const lBytes = Buffer.from(await (await fetch(lHref)).arrayBuffer());
    expect(lBytes.equals(lPicture), 'the download is the upload');
  });

  await step('drop: a dropped file is stored', async () => {
    await lPage.evaluate(() => { document.getElementById('status').textContent = ''; });
    await lPage.evaluate((pBase64) => {
      const lBytes = Uint8Array.from(atob(pBase64), (pChar) => pChar.charCodeAt(0));
      const lTransfer = new DataTransfer();
      lTransfer.items.add(new File([lBytes], 'dropped.png', { type: 'image/png' }));
      document.getElementById('drop').dispatchEvent(
        new DragEvent('drop', { dataTransfer: lTransfer, bubbles: true, cancelable: true }));
    }, cTiny.toString('base64'));
    await lWaitForStatus('Stored as row');
    const lID = await lStoredID();
    const lBack = Buffer.from(await (await fetch(`${cBase}/bitmap/${lID}`)).arrayBuffer());
    expect(lBack.equals(cTiny), 'the dropped bytes are stored');
  });

  // Ctrl+V pressed on the page, with the system's clipboard holding a picture, then text.
  await step('paste (Ctrl+V) from the clipboard: a picture and a data URL are stored', async () => {
    const lPaste = async () => {
      await lPage.evaluate(() => { document.getElementById('status').textContent = ''; });
      await lPage.click('h1');
      await lPage.keyboard.down('Control');
      await lPage.keyboard.press('KeyV', { commands: ['Paste'] });
      await lPage.keyboard.up('Control');
      await lWaitForStatus('Stored as row');
      return lStoredID();
    };
    await lPage.evaluate(async (pBase64) => {
      const lBytes = Uint8Array.from(atob(pBase64), (pChar) => pChar.charCodeAt(0));
      await navigator.clipboard.write([new ClipboardItem({ 'image/png': new Blob([lBytes], { type: 'image/png' }) })]);
    }, cTiny.toString('base64'));
    const lPictureID = await lPaste();
    const lRow = (await listRows(0, 1)).rows[0];
    equal(lRow.id, lPictureID, 'the newest row');
    equal(lRow.type, 'PNG', 'the pasted picture\'s type');

    await lPage.evaluate((pText) => navigator.clipboard.writeText(pText),
      `data:image/x-from-clipboard;base64,${cTiny.toString('base64')}`);
    const lTextID = await lPaste();
    equal((await listRows(0, 1)).rows[0].contentType, 'image/x-from-clipboard', 'the data URL\'s content type');
    equal(await (await fetch(`${cBase}/base64/${lTextID}`)).text(), cTiny.toString('base64'), 'the pasted bytes');
  });

  await step('paste events: a pasted file and a pasted data URL are stored', async () => {
    await lPage.evaluate(() => { document.getElementById('status').textContent = ''; });
    await lPage.evaluate((pBase64) => {
      const lBytes = Uint8Array.from(atob(pBase64), (pChar) => pChar.charCodeAt(0));
      const lTransfer = new DataTransfer();
      lTransfer.items.add(new File([lBytes], 'image.png', { type: 'image/png' }));
      document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: lTransfer, bubbles: true, cancelable: true }));
    }, cTiny.toString('base64'));
    await lWaitForStatus('Stored as row');
    const lFileID = await lStoredID();
    expect((await (await fetch(`${cBase}/base64/${lFileID}`)).text()) === cTiny.toString('base64'),
      'the pasted picture is stored');

    await lPage.evaluate(() => { document.getElementById('status').textContent = ''; });
    await lPage.evaluate((pBase64) => {
      const lTransfer = new DataTransfer();
      lTransfer.setData('text/plain', `data:image/x-pasted;base64,${pBase64}`);
      document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: lTransfer, bubbles: true, cancelable: true }));
    }, cTiny.toString('base64'));
    await lWaitForStatus('Stored as row');
    const lTextID = await lStoredID();
    const lRow = (await listRows(0, 1)).rows[0];
    equal(lRow.id, lTextID, 'the newest row');
    equal(lRow.contentType, 'image/x-pasted', 'the data URL\'s content type');
  });

  await step('paste Base64 as text into the field: stored as the window stores it', async () => {
    await lPage.click('#paste-text');
    const lText = cTiny.toString('base64').replace(/(.{20})/g, '$1\n');
    await lPage.$eval('#paste-text', (pArea, pText) => { pArea.value = pText; }, lText);
    // The status still names the row stored by the step before: wait for a new one, and for
    // the field to be emptied, which follows it.
    const lBefore = await lStatus();
    await lPage.click('#paste-store');
    await lPage.waitForFunction((pOld) => {
      const lNow = document.getElementById('status').textContent;
      return lNow !== pOld && lNow.includes('Stored as row');
    }, { timeout: 10000 }, lBefore);
    const lRow = (await listRows(0, 1)).rows[0];
    equal(lRow.id, await lStoredID(), 'the newest row');
    equal(lRow.contentType, 'image/png', 'the detected content type');
    equal(lRow.type, 'PNG', 'the picture type');
    await lPage.waitForFunction(() => document.getElementById('paste-text').value === '',
      { timeout: 5000 }).catch(() => {});
    equal(await lPage.$eval('#paste-text', (pArea) => pArea.value), '', 'the field after storing');

    await lPage.$eval('#paste-text', (pArea) => { pArea.value = 'not Base64 at all!'; });
    await lPage.click('#paste-store');
    await lWaitForStatus('neither a data URL nor valid Base64');
  });

  await step('delete: asked "Delete record?", Escape keeps the row, OK deletes it, the focus stays in the rows', async () => {
    const [lFirst, lSecond] = await lRowsText();
    await lPage.focus(`#rows tbody tr[data-id="${lFirst}"]`);
    await lPage.keyboard.press('Delete');
    await lPage.waitForSelector('#confirm[open]', { timeout: 5000 });
    equal(await lPage.$eval('#confirm-question', (pText) => pText.textContent), 'Delete record?', 'the question');
    await lPage.keyboard.press('Escape');
    await lPage.waitForFunction(() => !document.getElementById('confirm').open);
    equal((await lRowsText())[0], lFirst, 'the row after Cancel');
    expect(await lPage.evaluate(() => document.activeElement.closest('#rows') !== null), 'the focus back in the rows');

    await lPage.keyboard.press('Delete');
    await lPage.waitForSelector('#confirm[open]', { timeout: 5000 });
    await lPage.keyboard.press('Enter');
    await lPage.waitForFunction((pID) => document.querySelector('#rows tbody tr')?.dataset.id !== pID,
      { timeout: 5000 }, lFirst);
    equal((await lRowsText())[0], lSecond, 'the row that took its place');
    equal((await fetch(`${cBase}/page/api/rows?offset=0&limit=1`, { headers: { 'X-Requested-With': 'Base64Bitmap' } })
      .then((pAnswer) => pAnswer.json())).rows[0].id, Number(lSecond), 'the newest row on the server');
    const lFocused = await lPage.evaluate(() => document.activeElement?.dataset?.id);
    equal(lFocused, lSecond, 'the focus on the row that took its place');
  });

  await step('the page follows what other clients store and delete within a second', async () => {
    const lID = await upload(cTiny);
    const lStart = Date.now();
    await lPage.waitForFunction((pID) => document.querySelector('#rows tbody tr')?.dataset.id === String(pID),
      { timeout: 1000, polling: 20 }, lID);
    console.log(`      stored elsewhere, shown after ${Date.now() - lStart} ms`);
    const lRow = (await listRows(0, 1)).rows[0];
    await fetch(`${cBase}/page/api/row?id=${lRow.id}&serial=${lRow.serial}`,
      { method: 'DELETE', headers: { 'X-Requested-With': 'Base64Bitmap' } });
    const lDeleted = Date.now();
    await lPage.waitForFunction((pID) => document.querySelector('#rows tbody tr')?.dataset.id !== String(pID),
      { timeout: 1000, polling: 20 }, lID);
    console.log(`      deleted elsewhere, gone after ${Date.now() - lDeleted} ms`);
  });

  await step('paging past 1,000 rows: the last pages, by button, by number and by key', async () => {
    const lBefore = (await listRows(0, 0)).total;
    const lNeeded = Math.max(0, 1150 - lBefore);
    for (let lAt = 0; lAt < lNeeded; lAt += 25)
      await Promise.all(Array.from({ length: Math.min(25, lNeeded - lAt) }, () => upload(cTiny)));
    const lTotal = (await listRows(0, 0)).total;
    expect(lTotal >= 1150, `the rows stored: ${lTotal}`);
    await lPage.waitForFunction((pTotal) => document.getElementById('rows-range').textContent.endsWith(
      `of ${new Intl.NumberFormat('en').format(pTotal)}`), { timeout: 3000 }, lTotal);

    await lPage.click('#last-page');
    const lLastOffset = Math.floor((lTotal - 1) / 100) * 100;
    const lLast = await listRows(lLastOffset, 100);
    await lPage.waitForFunction((pID) => document.querySelector('#rows tbody tr')?.dataset.id === String(pID),
      { timeout: 3000 }, lLast.rows[0].id);
    equal((await lRowsText()).length, lLast.rows.length, 'the rows of the last page');

    await lPage.$eval('#page-number', (pInput) => { pInput.value = ''; });
    await lPage.type('#page-number', '11');
    await lPage.keyboard.press('Enter');
    const lEleventh = await listRows(1000, 100);
    await lPage.waitForFunction((pRange) => document.getElementById('rows-range').textContent.startsWith(pRange),
      { timeout: 3000 }, 'Rows 1,001–1,100');
    equal((await lRowsText())[0], String(lEleventh.rows[0].id), 'the first row of page 11');

    // Page Down from a row: the next page, its first row picked and focused.
    await lPage.click('#rows tbody tr');
    await lPage.keyboard.press('PageDown');
    await lPage.waitForFunction(() => document.getElementById('rows-range').textContent.startsWith('Rows 1,101'),
      { timeout: 3000 });
    const lFocused = await lPage.evaluate(() => document.activeElement?.dataset?.id);
    equal(lFocused, (await lRowsText())[0], 'the focus on the first row of the next page');
  });

  await step('every action is reached by the keyboard', async () => {
    // A page in the middle, where every button of the pager leads somewhere.
    await lPage.$eval('#page-number', (pInput) => { pInput.value = ''; });
    await lPage.type('#page-number', '2');
    await lPage.keyboard.press('Enter');
    await lPage.waitForFunction(() => document.getElementById('rows-range').textContent.startsWith('Rows 101–'),
      { timeout: 3000 });
    await lPage.click('#rows tbody tr');
    await lPage.evaluate(() => document.activeElement.blur());
    const lReached = new Set();
    for (let lPress = 0; lPress < 40; lPress++) {
      await lPage.keyboard.press('Tab');
      lReached.add(await lPage.evaluate(() => {
        const lActive = document.activeElement;
        return lActive.id || lActive.dataset.copy || (lActive.closest('#rows') ? 'a row' : lActive.tagName);
      }));
    }
    for (const lWanted of ['pick', 'paste-text', 'paste-store', 'a row', 'first-page', 'previous-page',
      'next-page', 'last-page', 'page-number', 'base64', 'dataurl', 'img', 'css', 'download', 'delete'])
      expect(lReached.has(lWanted), `${lWanted} not reached by Tab: ${[...lReached].join(', ')}`);
  });

  await step('accessibility: axe-core finds nothing serious', async () => {
    const lAxe = await readFile(path.join(cHere, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');
    // Evaluated through the debugging protocol, which the page's policy does not govern.
    await lPage.evaluate(lAxe);
    const lRuns = [];
    lRuns.push(await lPage.evaluate(() => axe.run(document)));
    await lPage.click('#rows tbody tr');
    await lPage.click('#delete');
    await lPage.waitForSelector('#confirm[open]');
    lRuns.push(await lPage.evaluate(() => axe.run(document)));
    await lPage.keyboard.press('Escape');
    const lSerious = lRuns.flatMap((pRun) => pRun.violations)
      .filter((pFinding) => pFinding.impact === 'serious' || pFinding.impact === 'critical');
    for (const lFinding of lRuns.flatMap((pRun) => pRun.violations))
      console.log(`      axe: ${lFinding.impact}: ${lFinding.id}: ${lFinding.help} (${lFinding.nodes.length})`);
    equal(lSerious.length, 0, 'serious or critical findings');
  });

  await step('a page of another origin is refused: its calls fail, its form stores nothing', async () => {
    const lTotal = (await listRows(0, 0)).total;
    const lRow = (await listRows(0, 1)).rows[0];
    lForeign.on('request', (pReq, pRes) => {
      pRes.setHeader('Content-Type', 'text/html');
      pRes.end('<!DOCTYPE html><title>elsewhere</title><p>elsewhere</p>');
    });
    await new Promise((pResolve) => lForeign.listen(0, '127.0.0.1', pResolve));
    const lOther = await lBrowser.newPage();
    // localhost and 127.0.0.1 are two origins to a browser.
    await lOther.goto(`http://localhost:${lForeign.address().port}/`);
    const lResults = await lOther.evaluate(async (pBase, pRow) => {
      const lTry = async (pPath, pOptions) => {
        try {
          const lAnswer = await fetch(pBase + pPath, pOptions);
          return `answered ${lAnswer.status}`;
        } catch (lError) {
          return 'refused';
        }
      };
      const lCall = { 'X-Requested-With': 'Base64Bitmap' };
      return {
        list: await lTry('/page/api/rows', { headers: lCall }),
        copy: await lTry(`/page/api/copy?as=base64&id=${pRow.id}&serial=${pRow.serial}`, { headers: lCall }),
        remove: await lTry(`/page/api/row?id=${pRow.id}&serial=${pRow.serial}`, { method: 'DELETE', headers: lCall }),
        // A request a form could send needs no preflight: it goes, and is refused there.
        paste: await lTry('/page/api/paste', { method: 'POST', mode: 'no-cors', body: 'data:,x',
          headers: { 'Content-Type': 'text/plain' } }),
        listPlain: await lTry('/page/api/rows'),
      };
    }, cBase, lRow);
    await lOther.close();
    equal(lResults.list, 'refused', 'the listing');
    equal(lResults.copy, 'refused', 'the copy');
    equal(lResults.remove, 'refused', 'the delete');
    equal(lResults.listPlain, 'refused', 'the listing without the header');
    equal((await listRows(0, 0)).total, lTotal, 'the rows after the other page\'s calls');
    equal((await listRows(0, 1)).rows[0].serial, lRow.serial, 'the newest row after the other page\'s calls');
  });

  await step('the page raised no error of its own', async () => {
    const lOwn = lPageErrors.filter((pText) => !pText.includes('Failed to load resource'));
    equal(lOwn.length, 0, `errors: ${lOwn.join(' | ')}`);
  });
} finally {
  lForeign.close();
  await lChromium.close();
}

console.log(FFailures === 0 ? 'All steps passed.' : `${FFailures} step(s) failed.`);
process.exit(FFailures === 0 ? 0 : 1);
