#pragma once

#include <QStringList>

class THorse;
class TRequestStore;

// The page's routes under /page/ (registered only with the page on): its own files, and
// what it needs beyond the API, which takes the store's steps as the window does:
//
//   GET    /page/                              the page (index.html); its files by name
//   GET    /page/texts.js                      the texts it shares with the window
//   GET    /page/api/rows?offset=O&limit=L     a page of rows, newest first (JSON)
//   GET    /page/api/picture?id=I&serial=S     a row's bytes, with its content type
//   GET    /page/api/copy?id=I&serial=S&as=K   a row copied as Base64, data URL, <img>, CSS
//   POST   /page/api/paste                     pasted text (data URL or Base64) stored
//   DELETE /page/api/row?id=I&serial=S         a row deleted
//
// A row is named by its ID and its serial, so that a row that took a deleted row's ID is
// never read or deleted in its place. Requests are served only under the names in
// pListenHosts, localhost, an address or this machine's name (its Host header), and from
// the page itself (the Origin header, X-Requested-With).
void PageRouters(THorse &pHorse, TRequestStore &pStore, const QStringList &pListenHosts);

// The first segment of the page's paths: the one that TCorsPolicy keeps closed.
inline constexpr char cPageSegment[] = "page";
