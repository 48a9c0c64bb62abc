// The notifier task: calls the movie's "qxMIDIInWaiting" handler while unread input waits and
// notification is on.
#pragma once

#include "frame/host_services.h"
#include "frame/instance_record.h"
#include "platform/task.h"

namespace playback {

// The host interfaces the notifier posts through, each holding its own reference.
struct NotifierHost {
    moa::Symbol handler = 0;
    moa::HostPlayer* player = nullptr;
    moa::IMoaUnknown* movie = nullptr;
    moa::MovieContext* context = nullptr;
};

// Obtains them through the host services of script. Done on the starting thread, while the
// instance that starts the engine is certainly alive (a song instance may go away later). What
// cannot be had stays null, and the task then never posts.
NotifierHost acquireNotifierHost(frame::InstanceRecord& script);

// Gives up host's references (a task that could not be started never takes them over).
void releaseNotifierHost(NotifierHost& host);

// The task's body: runs until a quit message arrives on queue, or the engine stops running, in
// which case it waits for the quit message before it returns. Releases host's references.
void notifierTaskMain(NotifierHost host, platform::MessageQueue& queue);

}  // namespace playback
