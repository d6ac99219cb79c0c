// The README's picture of the page: the pictures given are stored through the page's own
// file picker, the last one stays picked and previewed, and the page is saved as a PNG.
// Usage (scripts/screenshot --page runs it): PAGE_BASE=http://127.0.0.1:PORT node screenshot.mjs OUT.png PICTURE...

import { launchBrowser } from './browser.mjs';

const [lOut, ...lPictures] = process.argv.slice(2);
const lChromium = await launchBrowser();
const lBrowser = lChromium.browser;
try {
  const lPage = await lBrowser.newPage();
  await lPage.setViewport({ width: 1100, height: 780 });
  await lPage.goto(`${process.env.PAGE_BASE}/page/`);
  await lPage.waitForSelector('body[data-ready="true"]');
  await (await lPage.$('#pick')).uploadFile(...lPictures);
  await lPage.waitForFunction((pCount) => document.querySelectorAll('#rows tbody tr').length === pCount,
    {}, lPictures.length);
  await lPage.waitForFunction(() => {
    const lImg = document.getElementById('picture');
    return !lImg.hidden && lImg.complete && lImg.naturalWidth > 0;
  });
  await lPage.screenshot({ path: lOut });
} finally {
  await lChromium.close();
}
