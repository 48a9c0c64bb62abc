/*
 * Word of a lost destination travels through a pipe: the listener makes both ends, a setting
 * carries the write end's number as text, and each notice adds a byte that heard() drains.
 */
#include "platform/midi/output_loss_notice.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/host_settings.h"

namespace platform::midi {

int outputLossNoticeFd() {
    const std::optional<std::string> text = platform::setting(kOutputLossVariable);
    if (!text || text->empty()) return -1;
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(text->c_str(), &end, 10);
    // "7x" stops at the x and fails on *end; the INT_MAX bound keeps the cast from yielding a
    // different descriptor.
    if (errno != 0 || *end != '\0' || fd < 0 || fd > INT_MAX) return -1;
    struct stat status {};
    if (fstat(static_cast<int>(fd), &status) != 0 || !S_ISFIFO(status.st_mode)) return -1;
    return static_cast<int>(fd);
}

void noticeOutputLoss(int fd) {
    if (fd < 0) return;
    const char byte = 1;
    // Non-blocking: a full pipe (EAGAIN) holds word of a loss already; nothing else is to do.
    ssize_t written;
    do {
        written = write(fd, &byte, 1);
    } while (written < 0 && errno == EINTR);
}

OutputLossListener::OutputLossListener() {
    int ends[2];
    // Without O_NONBLOCK, heard() would hang on an empty pipe whose write end is still open.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_ = ends[0];
    write_ = ends[1];
}

bool OutputLossListener::heard() {
    if (read_ < 0) return false;
    bool any = false;
    char bytes[64];
    // Drains everything, so several losses give one true: 70 bytes take reads of 64 and 6, then
    // EAGAIN ends the loop.
    for (;;) {
        const ssize_t n = read(read_, bytes, sizeof bytes);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return any;  // empty (EAGAIN) or closed
    }
}

}  // namespace platform::midi
