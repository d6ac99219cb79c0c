#pragma once

class THorse;
class TRequestStore;

// The server's routes: GET /ping, GET /base64/:id, GET /bitmap/:id and POST /bitmap/.
// The handlers run on connection threads; each runs exactly one step of pStore and
// never waits for the window. pStore must outlive the server's running.
void Routers(THorse &pHorse, TRequestStore &pStore);
