// What a MIDI backend's operations answer besides 0 (success): one set of codes with the same
// meaning in every backend.
#pragma once

#include <cstdint>

namespace platform::midi {

enum BackendError : int32_t {
    kNoSuchEndpoint = -10,  // the endpoint is not (or no longer) there
    kNoPort = -11,          // the operation needs a port that was not created
    kNoClient = -12,        // the operation needs the client, which was not created
    kAlreadyCreated = -13,  // the client or port exists already
    kBadMessage = -14,      // not one complete short message
    kRingFull = -15,        // no room to hand the message on; it is dropped
    kTooManySources = -16,  // every input connection is in use
    kSystemFailed = -17,    // the system's MIDI service refused the request
};

}  // namespace platform::midi
