// The page in Debian's chromium, headless, for bench_page.sh. PAGE_BASE names the server.
//   node page_bench.mjs paint [RUNS]   each run a fresh tab: the first contentful paint and
//                                      the rows shown (the first page read and drawn), in ms
//                                      from navigation start; medians and ranges
//   node page_bench.mjs watch [PAGES]  PAGES tabs of the page, open and following the table,
//                                      until SIGTERM; prints "watching" once they are ready
//   node page_bench.mjs poll [PAGES]   no browser: the requests of PAGES pages alone, as rows.js
//                                      makes them (the count every 0.4 s, the first page of 100
//                                      rows read again when it moved), until SIGTERM
// Runs with the test's packages (tests/page: npm ci).

import { launchBrowser } from '../tests/page/browser.mjs';

const [lMode = 'paint', lCountText] = process.argv.slice(2);
const cBase = process.env.PAGE_BASE;

if (lMode === 'poll') {
  const lCall = { headers: { 'X-Requested-With': 'Base64Bitmap' } };
  const lList = async (pLimit) =>
    (await fetch(`${cBase}/page/api/rows?offset=0&limit=${pLimit}`, lCall)).json();
  let lRunning = true;
  process.on('SIGTERM', () => { lRunning = false; });
  process.on('SIGINT', () => { lRunning = false; });
  const lPollers = Array.from({ length: Number(lCountText || 1) }, async () => {
    let lChanges = -1;
    while (lRunning) {
      const lState = await lList(0);
      if (lState.changes !== lChanges) lChanges = (await lList(100)).changes;
      await new Promise((pResolve) => setTimeout(pResolve, 400));
    }
  });
  console.log('watching');
  await Promise.all(lPollers);
  process.exit(0);
}

const lChromium = await launchBrowser();

async function openPage() {
  const lPage = await lChromium.browser.newPage();
  await lPage.setViewport({ width: 1200, height: 900 });
  await lPage.goto(`${cBase}/page/`);
  await lPage.waitForSelector('body[data-ready="true"]', { timeout: 60000 });
  return lPage;
}

function median(pValues) {
  const lSorted = [...pValues].sort((pA, pB) => pA - pB);
  return lSorted[Math.floor((lSorted.length - 1) / 2)];
}

try {
  if (lMode === 'paint') {
    const lRuns = Number(lCountText || 7);
    const lPaints = [];
    const lShown = [];
    for (let lRun = 0; lRun < lRuns; lRun++) {
      // Shown: when the first page's rows are in the document and the frame after it is drawn.
      const lPage = await lChromium.browser.newPage();
      await lPage.setViewport({ width: 1200, height: 900 });
      await lPage.evaluateOnNewDocument(() => {
        new MutationObserver((pChanges, pObserver) => {
          if (document.querySelector('#rows tbody tr')) {
            pObserver.disconnect();
            requestAnimationFrame(() => { window.__shown = performance.now(); });
          }
        }).observe(document, { childList: true, subtree: true });
      });
      await lPage.goto(`${cBase}/page/`);
      await lPage.waitForFunction(() => window.__shown !== undefined, { timeout: 60000 });
      const [lPaint, lRows] = await lPage.evaluate(() => [
        performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
        window.__shown,
      ]);
      lPaints.push(lPaint);
      lShown.push(lRows);
      await lPage.close();
    }
    const lText = (pValues) => `${median(pValues).toFixed(0)} ms (${Math.min(...pValues).toFixed(0)}..${Math.max(...pValues).toFixed(0)})`;
    console.log(`first contentful paint ${lText(lPaints)}, rows shown ${lText(lShown)}, median of ${lRuns}`);
  } else {
    const lPages = [];
    for (let lAt = 0; lAt < Number(lCountText || 1); lAt++) lPages.push(await openPage());
    console.log('watching');
    await new Promise((pResolve) => {
      process.on('SIGTERM', pResolve);
      process.on('SIGINT', pResolve);
    });
  }
} finally {
  await lChromium.close();
}
