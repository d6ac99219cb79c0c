#pragma once

// The longest queue of connection requests waiting to be accepted that the running
// system allows, for listen(): the system's current setting where it has one (Linux:
// net.core.somaxconn), else the headers' SOMAXCONN (on Windows, a value that asks for
// the system's own maximum). The system cuts a longer queue down to this anyway; asking
// for less than it would drop connection requests in a burst that it could have kept.
int SystemListenBacklog();
