// Debian's chromium, headless, with a profile of its own that goes with it: nothing is
// downloaded, and nothing reaches the network beyond what a test asks for.

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

export async function launchBrowser() {
  const lProfile = await mkdtemp(path.join(tmpdir(), 'page-chromium-'));
  const lBrowser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    userDataDir: lProfile,
    args: [
      // As root, chromium runs only without its sandbox.
      ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
      '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
      '--font-render-hinting=none',
    ],
  });
  return {
    browser: lBrowser,
    async close() {
      await lBrowser.close();
      await rm(lProfile, { recursive: true, force: true });
    },
  };
}
