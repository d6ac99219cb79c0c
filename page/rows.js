// The stored rows as the page shows them: one page of them at a time, newest first, and
// read again whenever the server's count of changes moves (another client, the window or
// this page stored or deleted a row, or the server started or stopped).

import { listRows } from './api.js';

export const cPageSize = 100;
// How often the count of changes is asked for: well within the second the page has to
// follow the others.
const cPollMilliseconds = 400;

export class TRowList {
  // pOnShow(list) runs after every page read.
  constructor(pOnShow, pOnError) {
    this.FOnShow = pOnShow;
    this.FOnError = pOnError;
    this.pageIndex = 0;
    this.rows = [];
    this.total = 0;
    this.active = false;
    this.changes = -1;
    this.FLoading = null;
    this.FTimer = 0;
  }

  get pageCount() {
    return Math.max(1, Math.ceil(this.total / cPageSize));
  }

  // Shows the page pIndex (clamped to the pages there are).
  async showPage(pIndex) {
    const lIndex = Math.max(0, Math.min(pIndex, this.pageCount - 1));
    return this.read(lIndex);
  }

  // Reads the page pIndex; a later read supersedes an earlier one still under way.
  async read(pIndex) {
    if (this.FLoading) this.FLoading.abort();
    const lLoading = new AbortController();
    this.FLoading = lLoading;
    try {
      let lPage = await listRows(pIndex * cPageSize, cPageSize, lLoading.signal);
      // Rows deleted meanwhile may have left the page past the end: the last one then.
      if (lPage.rows.length === 0 && pIndex > 0 && lPage.total > 0) {
        pIndex = Math.ceil(lPage.total / cPageSize) - 1;
        lPage = await listRows(pIndex * cPageSize, cPageSize, lLoading.signal);
      }
      if (this.FLoading !== lLoading) return;
      this.pageIndex = pIndex;
      this.rows = lPage.rows;
      this.total = lPage.total;
      this.active = lPage.active;
      this.changes = lPage.changes;
      this.FOnShow(this);
    } catch (lError) {
      if (lError.name !== 'AbortError') this.FOnError(lError);
    } finally {
      if (this.FLoading === lLoading) this.FLoading = null;
    }
  }

  // Asks for the count of changes now and then, and reads the page again when it moved.
  follow() {
    const lPoll = async () => {
      try {
        if (!this.FLoading) {
          const lState = await listRows(0, 0);
          if (lState.changes !== this.changes && !this.FLoading) await this.read(this.pageIndex);
        }
      } catch (lError) {
        this.FOnError(lError);
      }
      this.FTimer = setTimeout(lPoll, cPollMilliseconds);
    };
    this.FTimer = setTimeout(lPoll, cPollMilliseconds);
  }
}
