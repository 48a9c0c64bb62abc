#pragma once

// The JACK library prints its own lines on stderr when a server is not there or goes away
// ("Cannot connect to server socket", "Cannot read socket fd"). Every question we ask a server
// has an answer of ours that says what happened, so the library's lines are only noise, and they
// would reach the user's terminal from whichever thread asked.
//
// The library's message functions are one setting of the whole process, which nothing can change
// safely while another thread opens a client; they are set once, before our first client, and
// stay. Any thread, any number of times.

namespace platform {

void quietJackMessages();

}  // namespace platform
